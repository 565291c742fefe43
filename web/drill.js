// A drill's page: the preview behind the start button, the canvas, full
// screen, the taps on the picture, the screen-reader region, the log links,
// the run kept in the app's storage. The sound output (audio.js), the key
// pad (pad.js), the drills' screen layout (screen.js) and what is said
// about an error stop (errors.js) are modules of their own. The drill
// itself is the program in DRILL.js/.wasm; this only connects it to the
// page.
//
// Page options, for the tests: ?debug keeps a tone log, counts key waits
// and keeps the canvas and the spoken text at each in window.drillsDebug;
// &hold holds typed keys back and gives them to the program one at a time
// (quizrun's --keys), &keydelay=N after N units.
import app from './app.js';
import {closeAudio, openAudio, resumeInGesture, wantAudio} from './audio.js';
import {bindPad} from './pad.js';
import {explain, loadMessages, pictureDamaged, pictureMissing, showSpace} from './errors.js';
import {createScreen} from './screen.js';

// The whole page of one drill: the program's host page (what the program
// asks of it) and the page's own parts around the canvas.
function drillPage() {
  var body = document.body;
  var drill = body.dataset.drill;
  var logName = body.dataset.log;

  var params = new URLSearchParams(location.search);
  var debug = null;
  if (params.has('debug')) {
    debug = window.drillsDebug = {
      keyWaits: 0, tones: [], frames: [], frameData: [], screens: [], spoken: [], presents: 0, presentTimes: [],
      keyTimes: [], startMs: null, firstFrameMs: null, finished: false, errorLine: null, storage: null,
      audioBuffers: 0, soundBuffers: 0,
      unit: function () { return module ? module._drills_now_unit() : 0; },
      lateUnits: function () { return module ? module._drills_late_units() : 0; },
      // The log as the browser's storage keeps it (base64), or null.
      storedLog: function () {
        var bytes = module && module.drillsHost.readFile(logName);
        return bytes ? btoa(String.fromCharCode.apply(null, bytes)) : null;
      },
      latency: function () {
        var c = audio && audio.context;
        return {base: c && c.baseLatency || 0, output: c && c.outputLatency || 0, rate: c ? c.sampleRate : 0,
                buffer: module._drills_audio_buffer_samples(), lookahead: module._drills_lookahead(),
                unitSeconds: module._drills_unit_seconds()};
      },
    };
  }

  function element(id) { return document.getElementById(id); }
  var screen = element('screen');
  var canvas = element('canvas');
  var cover = element('cover');
  var startButton = element('start');
  var status = element('status');
  var messageBox = element('message');
  var noticeBox = element('notice');
  var spoken = element('spoken');
  var confirmBox = element('confirm');

  function say(text) { status.textContent = text; }
  function warn(text) {
    messageBox.textContent = text;
    messageBox.hidden = false;
  }
  function notice(text) {
    noticeBox.textContent = text;
    noticeBox.hidden = !text;
  }
  if (app.newBuildLoaded) notice('Die Übungen sind auf dem neuesten Stand.');
  app.onUpdating = function () { say('Eine neue Version der Übungen wird geladen …'); };

  var AudioContextClass = window.AudioContext || window.webkitAudioContext;
  if (typeof WebAssembly !== 'object' || !AudioContextClass) {
    say('');
    warn('Dieser Browser kann die Übung leider nicht ausführen: Es fehlt ' +
         (typeof WebAssembly !== 'object' ? 'WebAssembly' : 'die Tonausgabe (Web Audio)') +
         '. Bitte verwenden Sie einen aktuellen Browser, zum Beispiel Firefox, Chrome, Edge oder Safari.');
    startButton.hidden = true;
    return;
  }

  var module = null;
  var audio = null;          // {context, node, wanted}
  var storageProblem = null;  // why the browser's storage failed
  var storageCleared = false;
  var running = false;        // from the start until the program has ended
  var ended = false;          // a run has ended in this page: its result is shown
  var run = null;             // the run as the app's storage keeps it
  var saving = Promise.resolve();
  var releaseLock = null;
  var takenOver = false;

  // A run in progress or a result on show keeps the page from reloading
  // into a new build.
  app.busy = function () { return running || ended; };

  // The drill's known layout (screen.js): taps and what is read out.
  var screenText = createScreen(drill);

  // A point of the page in the drill's pixels; the canvas shows them scaled
  // with their aspect kept (object-fit: contain).
  function drillPoint(event) {
    var box = canvas.getBoundingClientRect();
    var scale = Math.min(box.width / 640, box.height / canvas.height);
    if (!(scale > 0)) return null;
    var x = (event.clientX - box.left - (box.width - 640 * scale) / 2) / scale;
    var y = (event.clientY - box.top - (box.height - canvas.height * scale) / 2) / scale;
    return x >= 0 && x < 640 && y >= 0 && y < canvas.height ? {x: x, y: y} : null;
  }

  // A tap answers only while the program waits for a key: taps during a
  // reward or a tune are not kept for the next question.
  canvas.addEventListener('pointerdown', function (event) {
    if (!running || !module._drills_waiting() || !confirmBox.hidden) return;
    var point = drillPoint(event);
    var code = point ? screenText.tap(point.x, point.y) : 0;
    if (!code) return;
    event.preventDefault();
    answered(code);
    module._drills_key(code);
  });

  // The keys the child gives to the questions, in order (sent beside the
  // log; the log itself is the drill's): one key for each wait on a
  // question.
  var waitAnswered = true;
  function answered(code) {
    if (!run || !running || waitAnswered || !module._drills_waiting()) return;
    var question = screenText.question();
    var key = String.fromCharCode(code);
    if (!question || key < '1' || key > (drill === 'dayquiz' ? '7' : '3')) return;
    waitAnswered = true;
    run.answers.push({question: question, key: key});
  }
  window.addEventListener('keydown', function (event) {
    if (event.key && event.key.length === 1 && !event.repeat) answered(event.key.charCodeAt(0));
  }, true);

  // The screen-reader region reads each screen that waits as the drill
  // printed it; the same text again (a question asked again) is read again.
  var speaking = null;
  function speak(text) {
    if (debug) debug.spoken.push(text);
    spoken.textContent = '';
    clearTimeout(speaking);
    speaking = setTimeout(function () { spoken.textContent = text; }, 100);
  }

  // ---- what the program's host asks of the page ----

  var page = {
    canvas: canvas,
    resized: function () {},
    presented: function () {
      if (!debug) return;
      var now = performance.now();
      debug.presents++;
      debug.presentTimes.push(now);
      if (debug.firstFrameMs === null) debug.firstFrameMs = now - debug.startMs;
    },
    audio: function (on) { wantAudio(audio, on); },
    storageFailed: function (name) {
      storageProblem = name;
      if (debug) debug.storage = name;
    },
    // The browser's storage was emptied during the run (site data cleared);
    // `kept`: the log has been written again from what the drill holds.
    storageCleared: function (kept) {
      storageCleared = true;
      if (kept) {
        notice('Der Speicher dieses Browsers wurde während der Übung gelöscht. Das Protokoll wird neu geschrieben; ' +
               'frühere Durchgänge sind nicht mehr da.');
      }
    },
    // The drill has written its log and waits for the commit: the run goes
    // into the journal first, synchronously, so a page closed now keeps it.
    logWritten: function () { journalRun(); },
    logCommitted: function () { keepRun(); },
    tone: function (start, divisor, sound, silent) {
      if (debug) debug.tones.push([start, divisor, sound, silent]);
    },
    // The program waits for a key with none queued: where quizrun takes its
    // shots.
    keyWait: function (count, text) {
      speak(screenText.shown(text));
      waitAnswered = false;
      if (!debug) return;
      var pixels = canvas.getContext('2d').getImageData(0, 0, 640, canvas.height).data;
      debug.frames.push({height: canvas.height, hash: frameHash(pixels)});
      debug.frameData.push(pixels);
      debug.screens.push(text);
      debug.keyWaits = count;
    },
    errorLine: function (line, explanation) {
      if (debug) debug.errorLine = line;
      warn(explain(line, explanation, {storageCleared: storageCleared, storageProblem: storageProblem}));
      if (/^Error 61 /.test(line)) showSpace(app, run && run.id);
    },
    finished: finished,
    toggleFullScreen: toggleFullScreen,
  };

  // FNV-1a, as the tests compute it over quizrun's shots.
  function frameHash(bytes) {
    var h = 0x811c9dc5;
    for (var i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
    return h;
  }

  // ---- loading ----

  function loadScript(src) {
    return new Promise(function (resolve, reject) {
      var script = document.createElement('script');
      script.src = src;
      script.onload = resolve;
      script.onerror = reject;
      document.body.appendChild(script);
    });
  }

  // sumquiz's picture goes into the drill's folder at every start, as
  // bild.dat lies beside the program on the desktop; a picture that cannot
  // be loaded is left out, and the drill stops with its error.
  // It is checked first (there, not empty, the picture format's first
  // byte 0xFD): without it Start is not offered. Resolves with what is
  // wrong, or null.
  function loadPicture() {
    module.drillsHost.removeFile('bild.dat');
    return fetch('bild.dat', {cache: 'no-cache'}).then(function (response) {
      if (!response.ok) return pictureMissing;
      return response.arrayBuffer().then(function (buffer) {
        var bytes = new Uint8Array(buffer);
        if (bytes.length === 0 || bytes[0] !== 0xFD) return pictureDamaged;
        module.drillsHost.writeFile('bild.dat', bytes);
        return null;
      });
    }, function () {
      return 'Die Bilddatei bild.dat ließ sich nicht vom Server laden. Bitte prüfen Sie die Verbindung zum Netz ' +
             'und laden Sie die Seite neu.';
    });
  }
  var pictureProblem = null;

  // The drill's first screen behind the start button, as the drill will
  // draw it (web/previews, made with quizrun).
  function showPreview() {
    var image = new Image();
    image.onload = function () {
      if (running || ended) return;
      canvas.getContext('2d', {alpha: false}).drawImage(image, 0, 0);
    };
    image.src = 'previews/' + drill + '.png';
  }
  showPreview();

  // ---- the class: who practises ----

  var current = null;  // the class this device belongs to, or null
  var child = null;    // the child who practises, in a class
  var classKnown = app.classroom.get().then(function (value) {
    current = value;
    child = app.child.get();
    if (current && !(child && current.children.some(function (c) { return c.id === child.id; }))) child = null;
  });

  function showChild() {
    element('who').hidden = !current || !child;
    if (child) element('child-name').textContent = child.name;
    element('change-child').hidden = running || ended;
  }
  // In a class the drill starts only for a chosen child.
  function pickChild() {
    element('pick').hidden = false;
    startButton.hidden = true;
    app.childButtons(element('children'), current.children, function (chosen) {
      child = chosen;
      app.child.set(chosen);
      element('pick').hidden = true;
      startButton.hidden = false;
      showChild();
      startButton.focus();
    });
  }
  element('change-child').addEventListener('click', function () {
    if (running || ended) return;
    child = null;
    app.child.clear();
    showChild();
    pickChild();
  });

  function showUploads() {
    if (!current) return;
    app.uploads.status().then(function (status) {
      var text = app.uploads.words(status);
      element('uploads').textContent = text;
      element('uploads').hidden = !text;
    });
  }
  app.uploads.onChange(showUploads);

  // While runs wait, they are tried every 10 s or so (each tablet at its
  // own moment, so that a class's tablets do not all come at once when
  // the server is back), and at once when the network comes back.
  function tryWaiting() {
    setTimeout(function () {
      app.uploads.status().then(function (status) {
        if (status.waiting > 0) return app.uploads.send(true);
        return null;
      }).then(tryWaiting, tryWaiting);
    }, 8000 + Math.random() * 4000);
  }
  tryWaiting();

  function ready() {
    say('');
    return Promise.all([app.runningElsewhere(drill), classKnown]).then(function (got) {
      var elsewhere = got[0];
      if (pictureProblem) {
        startButton.hidden = true;
        warn(pictureProblem);
        return;
      }
      element('elsewhere').hidden = !elsewhere;
      startButton.disabled = elsewhere;
      showChild();
      if (current) {
        showUploads();
        app.uploads.send();
      }
      if (current && !child) {
        pickChild();
      } else if (!elsewhere) {
        startButton.focus();
      }
    });
  }

  var loaded = loadScript(drill + '.js').then(function () {
    return window.createDrill({
      noInitialRun: true,
      print: function () {},
      printErr: function () {},
    });
  }).then(function (m) {
    module = m;
    module.drillsPage = page;
    return module.drillsHost.prepareFiles('/' + drill);
  }).then(function () {
    storageProblem = module.drillsHost.storageRefused;
    if (debug) debug.storage = storageProblem;
    return Promise.all([drill === 'sumquiz' ? loadPicture() : null, loadMessages()]);
  }).then(function (got) {
    pictureProblem = got[0];
    var hold = params.has('hold') ? 1 : 0;
    var keyDelay = Math.max(0, Math.min(1000000, parseInt(params.get('keydelay'), 10) || 0));
    module._drills_prepare(hold, keyDelay, debug ? 1 : 0);
    return ready();
  });
  loaded.catch(function () {
    say('');
    // A file of this build kept wrong: the worker fetches it again, and the
    // page loads once more.
    app.worker.repair().then(function (replaced) {
      var again = false;
      try {
        again = replaced > 0 && sessionStorage.getItem('drills-repaired') !== '1';
        if (again) sessionStorage.setItem('drills-repaired', '1');
      } catch (error) {
        again = false;
      }
      if (again) {
        location.reload();
      } else {
        warn('Die Übung konnte nicht geladen werden. Bitte laden Sie die Seite neu.');
      }
    });
  });
  loaded.then(function () {
    try {
      sessionStorage.removeItem('drills-repaired');
    } catch (error) {
      // nothing to forget
    }
  }, function () {});

  // ---- one tab at a time ----

  // Another tab runs this drill: it is asked to stop, and this one may
  // start once it has.
  element('take-over').addEventListener('click', function () {
    element('elsewhere').hidden = true;
    say('Die Übung wird im anderen Tab beendet …');
    if (app.channel) app.channel.postMessage({type: 'take-over', drill: drill});
    navigator.locks.request(app.lockName(drill), function () {}).then(function () {
      say('');
      startButton.disabled = false;
      startButton.focus();
    });
  });
  if (app.channel) {
    app.channel.addEventListener('message', function (event) {
      var m = event.data || {};
      if (m.type === 'take-over' && m.drill === drill && running) {
        takenOver = true;
        module._drills_stop();
      }
    });
  }

  // ---- the start ----

  function openAudioOutput() { audio = openAudio(AudioContextClass, module, debug); }

  // Each key or tap is a gesture, in which the audio may resume.
  function gesture() { resumeInGesture(audio); }
  window.addEventListener('keydown', function (event) {
    if (debug) debug.keyTimes.push(event.timeStamp);
    gesture();
  }, true);
  window.addEventListener('pointerdown', gesture, true);

  function takeLog() {
    var bytes = module.drillsHost.readFile(logName);
    if (bytes) {
      run.log = new Uint8Array(bytes);
      run.wrong = app.wrongAnswers(drill, run.log);
    }
    run.updated = new Date().toISOString();
  }

  function journalRun() {
    if (!run) return;
    takeLog();
    app.journal.write(run);
  }

  // The run as the app's storage keeps it: saved at the start, after each
  // log write and at the end, one save after the other.
  function keepRun() {
    if (!run) return saving;
    takeLog();
    var copy = {id: run.id, drill: run.drill, started: run.started, ended: run.ended, stopped: run.stopped,
                updated: run.updated, log: run.log, wrong: run.wrong, child: run.child, classroom: run.classroom,
                answers: run.answers, finished: run.finished, endedAfter: run.endedAfter};
    saving = saving.then(function () { return app.runs.save(copy); }).then(function () {
      app.journal.saved(drill, copy.id, copy.log ? copy.log.length : 0);
    }).catch(function () {
      // No storage: the run is not kept; the page still offers its log.
    });
    return saving;
  }

  function begin() {
    running = true;
    cover.hidden = true;
    screen.classList.add('running');
    messageBox.hidden = true;
    if (debug) debug.startMs = performance.now();
    run = {id: app.uuid(), drill: drill, started: new Date().toISOString(), ended: null, stopped: false, log: null,
           wrong: 0, child: current && child ? {id: child.id, name: child.name} : null, answers: [],
           classroom: current && child ? {server: current.server, token: current.token, name: current.name} : null};
    if (debug) debug.runId = run.id;
    showChild();
    if (current) app.uploads.send();
    keepRun();
    // Returns when the program first waits; it goes on from the page's
    // events until it ends.
    module.callMain([]);
  }

  function start() {
    if (running || ended || !module || startButton.disabled || (current && !child)) return;
    startButton.disabled = true;
    startButton.blur();
    // Inside the gesture: browsers allow sound and full screen only there.
    openAudioOutput();
    enterFullScreen();
    if (!app.locks) {
      begin();
      return;
    }
    navigator.locks.request(app.lockName(drill), {ifAvailable: true}, function (lock) {
      if (!lock) {
        // Another tab started it in the meantime.
        closeAudioOutput();
        leaveFullScreen();
        element('elsewhere').hidden = false;
        return null;
      }
      begin();
      return new Promise(function (resolve) { releaseLock = resolve; });
    });
  }
  startButton.addEventListener('click', start);

  // Leaving in the middle of a run asks first; when the page does go, that
  // is a stop request, as closing the window is.
  window.addEventListener('beforeunload', function (event) {
    if (!running) return;
    event.preventDefault();
    event.returnValue = '';
  });
  // The program runs on to its stop at once, so the log line after a tune
  // still playing is written (and journalled) before the page is gone.
  window.addEventListener('pagehide', function () {
    if (module && running) module._drills_close_page();
  });

  // ---- the key pad ----

  function press(code) {
    if (!running) return;
    answered(code);
    module._drills_key(code);
  }

  bindPad(press, function () { return running; });

  // ---- full screen ----

  function isFullScreen() { return !!(document.fullscreenElement || document.webkitFullscreenElement); }

  function enterFullScreen() {
    var request = screen.requestFullscreen || screen.webkitRequestFullscreen;
    if (!request) return;
    try {
      var done = request.call(screen, {navigationUI: 'hide'});
      if (done && done.then) {
        done.then(function () {
          // ESC is a key of the drills: held, it still leaves full screen.
          if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock(['Escape']).catch(function () {});
        }, function () {});
      }
    } catch (error) {
      // Full screen refused: the drill runs in the page.
    }
  }

  function leaveFullScreen() {
    var exit = document.exitFullscreen || document.webkitExitFullscreen;
    if (exit && isFullScreen()) {
      var done = exit.call(document);
      if (done && done.catch) done.catch(function () {});
    }
  }

  function toggleFullScreen() {
    if (isFullScreen()) leaveFullScreen(); else enterFullScreen();
  }

  var fullScreenButtons = document.querySelectorAll('.full-screen');
  function fullScreenChanged() {
    Array.prototype.forEach.call(fullScreenButtons, function (b) {
      b.textContent = isFullScreen() ? 'Vollbild beenden' : 'Vollbild';
    });
  }
  document.addEventListener('fullscreenchange', fullScreenChanged);
  document.addEventListener('webkitfullscreenchange', fullScreenChanged);
  Array.prototype.forEach.call(fullScreenButtons, function (b) {
    b.tabIndex = -1;
    b.addEventListener('click', function () {
      b.blur();
      toggleFullScreen();
    });
  });

  // ---- the end ----

  // A log shown as text: code page 437 read through the program's own table.
  function logText(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i++) {
      var code = bytes[i];
      text += String.fromCharCode(code < 32 ? code : module._drills_cp437_unicode(code));
    }
    return text;
  }

  // How the run went, in large text after it: the right and wrong answers,
  // or that it was cut short.
  function answers(n, adjective) { return n + ' ' + adjective + (n === 1 ? ' Antwort' : ' Antworten'); }
  function resultText(bytes) {
    var wrong = app.wrongAnswers(drill, bytes);
    if (!screenText.completed() || run.stopped) return 'Abgebrochen, bis dahin ' + answers(wrong, 'falsche') + '.';
    var footer = bytes && /RICHTIGE ANTWORTEN:\s*(\d+)/.exec(String.fromCharCode.apply(null, bytes));
    var shown = screenText.rightShown();
    var right = footer ? parseInt(footer[1], 10) : shown !== null ? shown : 9;
    return 'Geschafft: ' + answers(right, 'richtige') + ', ' + answers(wrong, 'falsche') + '.';
  }

  function closeAudioOutput() {
    closeAudio(audio);
    audio = null;
  }

  function finished() {
    running = false;
    ended = true;
    confirmBox.hidden = true;
    screen.classList.remove('running');
    leaveFullScreen();
    // As the window closes on the desktop; an error line stays in sight.
    var bytes = module.drillsHost.readFile(logName);
    if (messageBox.hidden) {
      screen.hidden = true;
      element('ended').textContent = resultText(bytes);
      element('ended').hidden = false;
    }
    if (takenOver) notice('Die Übung wurde in einem anderen Tab übernommen.');
    closeAudioOutput();
    run.ended = new Date().toISOString();
    run.stopped = !!module._drills_stop_requested();
    run.finished = screenText.completed() && !run.stopped;
    run.endedAfter = run.finished ? 9 : screenText.reached();
    // The last commit (a log closed as the program stopped with an error),
    // then the run kept; only then may another tab write the log.
    module.drillsHost.commit().then(keepRun).then(function () {
      // In a class the log goes to the class server (it waits here while
      // the server is away).
      if (!run.classroom || !run.child) return null;
      return app.uploads.add(run, current).then(function () { app.uploads.send(); });
    }).then(function () {
      return app.runs.trim(drill).catch(function () {});
    }).then(function () {
      if (releaseLock) releaseLock();
      releaseLock = null;
      showChild();
      if (debug) debug.finished = true;
    });
    var after = element('after');
    after.hidden = false;
    var download = element('download');
    var read = element('read');
    if (bytes) {
      download.href = app.downloadUrl(bytes);
      read.onclick = function (event) {
        event.preventDefault();
        var log = element('log');
        log.textContent = logText(bytes);
        log.hidden = !log.hidden;
      };
    } else {
      download.hidden = true;
      read.hidden = true;
    }
    element('again').onclick = function () {
      say('');
      app.worker.reload();
    };
  }
}

drillPage();
