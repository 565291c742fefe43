// The pages around the drills: the service worker on every page, and on a
// drill's page the start button, the canvas, the audio output, full screen,
// the key pad and the log links. The drill itself is the program in
// DRILL.js/.wasm; this only connects it to the page.
//
// Page options, for the tests: ?debug keeps a tone log and counts key waits
// in window.drillsDebug; &hold holds typed keys back and gives them to the
// program one at a time (quizrun's --keys), &keydelay=N after N units.
(function () {
  'use strict';

  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').catch(function () {
      // Without it the drills still run; they only need the network.
    });
  }

  var body = document.body;
  var drill = body.dataset.drill;
  if (!drill) return;  // the start page
  var logName = body.dataset.log;

  var params = new URLSearchParams(location.search);
  var debug = null;
  if (params.has('debug')) {
    debug = window.drillsDebug = {
      keyWaits: 0, tones: [], frames: [], frameData: [], presents: 0, presentTimes: [], keyTimes: [],
      startMs: null, firstFrameMs: null, finished: false, errorLine: null, storage: null,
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
  var startButton = element('start');
  var status = element('status');
  var messageBox = element('message');
  var fullScreenButton = element('full-screen');

  function say(text) { status.textContent = text; }
  function warn(text) {
    messageBox.textContent = text;
    messageBox.hidden = false;
  }

  var AudioContextClass = window.AudioContext || window.webkitAudioContext;
  if (typeof WebAssembly !== 'object' || !AudioContextClass) {
    say('');
    warn('Dieser Browser kann die Übung leider nicht abspielen: Es fehlt ' +
         (typeof WebAssembly !== 'object' ? 'WebAssembly' : 'die Tonausgabe (Web Audio)') +
         '. Bitte einen aktuellen Browser verwenden, zum Beispiel Firefox, Chrome, Edge oder Safari.');
    startButton.hidden = true;
    return;
  }

  var module = null;
  var audio = null;      // {context, wanted}
  var storageProblem = null;
  var running = false;

  // ---- what the program's host asks of the page ----

  var page = {
    canvas: canvas,
    resized: function (height) { canvas.style.aspectRatio = '640 / ' + height; },
    presented: function () {
      if (!debug) return;
      var now = performance.now();
      debug.presents++;
      debug.presentTimes.push(now);
      if (debug.firstFrameMs === null) debug.firstFrameMs = now - debug.startMs;
    },
    audio: function (on) {
      if (!audio) return;
      audio.wanted = on;
      // Never waited for: before a gesture the Promise would not settle.
      var done = on ? audio.context.resume() : audio.context.suspend();
      if (done && done.catch) done.catch(function () {});
    },
    storageFailed: function (name) {
      storageProblem = name;
      if (debug) debug.storage = name;
    },
    tone: function (start, divisor, sound, silent) {
      if (debug) debug.tones.push([start, divisor, sound, silent]);
    },
    // The canvas as the program waits for a key with none queued, where
    // quizrun takes its shots.
    keyWait: function (count) {
      if (!debug) return;
      var pixels = canvas.getContext('2d').getImageData(0, 0, 640, canvas.height).data;
      debug.frames.push({height: canvas.height, hash: frameHash(pixels)});
      debug.frameData.push(pixels);
      debug.keyWaits = count;
    },
    errorLine: function (line) {
      if (debug) debug.errorLine = line;
      warn(explain(line));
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

  // The error line is on the drill's own screen; this says it in words.
  function explain(line) {
    var number = parseInt(line.replace(/^Error /, ''), 10);
    var text;
    if (number === 53) {
      text = 'Die Bilddatei bild.dat fehlt oder konnte nicht geladen werden.';
    } else if (number === 54) {
      text = 'Die Datei bild.dat ist keine Bilddatei.';
    } else if (number === 61) {
      text = 'Der Speicher, den der Browser dieser Seite gibt, ist voll: ' +
             'das Protokoll konnte nicht gesichert werden.';
    } else if (number === 75 && storageProblem) {
      text = 'Der Browser erlaubt dieser Seite keinen Speicher (etwa in einem privaten Fenster): ' +
             'das Protokoll konnte nicht gesichert werden.';
    } else if (number >= 51 && number <= 76) {
      text = 'Das Protokoll konnte nicht gespeichert werden.';
    } else {
      text = 'Die Übung ist auf einen Fehler gestoßen.';
    }
    if (storageProblem && number >= 51 && number <= 76) text += ' (' + storageProblem + ')';
    return 'Fehler ' + number + ': ' + text + ' Die Meldung des Programms: „' + line + '“.';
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
  function loadPicture() {
    module.drillsHost.removeFile('bild.dat');
    return fetch('bild.dat').then(function (response) {
      if (!response.ok) throw new Error(response.status);
      return response.arrayBuffer();
    }).then(function (bytes) {
      module.drillsHost.writeFile('bild.dat', new Uint8Array(bytes));
    }, function () {});
  }

  loadScript(drill + '.js').then(function () {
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
    return drill === 'sumquiz' ? loadPicture() : null;
  }).then(function () {
    var hold = params.has('hold') ? 1 : 0;
    var keyDelay = Math.max(0, Math.min(1000000, parseInt(params.get('keydelay'), 10) || 0));
    module._drills_prepare(hold, keyDelay, debug ? 1 : 0);
    say('');
    startButton.disabled = false;
    startButton.focus();
  }).catch(function () {
    say('');
    warn('Die Übung konnte nicht geladen werden. Bitte die Seite neu laden.');
  });

  // ---- the start ----

  function openAudio() {
    var context;
    try {
      context = new AudioContextClass({latencyHint: 'interactive'});
    } catch (error) {
      context = new AudioContextClass();
    }
    // A ScriptProcessorNode whose callback renders with the program's own
    // renderer: it needs no SharedArrayBuffer and no special headers.
    var size = module._drills_audio_buffer_samples();
    var node = context.createScriptProcessor(size, 1, 1);
    var buffer = module._drills_audio_format(context.sampleRate, size) >> 2;
    node.onaudioprocess = function (event) {
      module._drills_render();
      var samples = module.HEAPF32.subarray(buffer, buffer + size);
      event.outputBuffer.getChannelData(0).set(samples);
      if (debug) {
        debug.audioBuffers++;
        for (var i = 0; i < size; i++) {
          if (samples[i] !== 0) {
            debug.soundBuffers++;
            break;
          }
        }
      }
    };
    node.connect(context.destination);
    audio = {context: context, node: node, wanted: true};
    context.onstatechange = function () {
      if (context.state === 'running') {
        module._drills_audio_resumed();
      } else if (audio.wanted) {
        module._drills_audio_stopped();
      }
    };
  }

  // Browsers let a page resume its audio only inside a gesture; each key or
  // tap is one, should the program want sound that has not come.
  function gesture() {
    if (audio && audio.wanted && audio.context.state !== 'running') {
      var done = audio.context.resume();
      if (done && done.catch) done.catch(function () {});
    }
  }
  window.addEventListener('keydown', function (event) {
    if (debug) debug.keyTimes.push(event.timeStamp);
    gesture();
  }, true);
  window.addEventListener('pointerdown', gesture, true);

  function start() {
    if (running || !module) return;
    running = true;
    startButton.hidden = true;
    messageBox.hidden = true;
    startButton.blur();
    if (debug) debug.startMs = performance.now();
    openAudio();
    enterFullScreen();
    // Returns when the program first waits; it goes on from the page's
    // events until it ends.
    module.callMain([]);
  }
  startButton.addEventListener('click', start);

  // The page being closed is a stop request, as closing the window is.
  window.addEventListener('pagehide', function () {
    if (module && running) module._drills_stop();
  });

  // ---- the key pad ----

  Array.prototype.forEach.call(document.querySelectorAll('#pad button'), function (button) {
    button.addEventListener('pointerdown', function (event) {
      event.preventDefault();  // no focus, no text selection, no delay
      if (running) module._drills_key(parseInt(button.dataset.code, 10));
    });
    // A pad button must never be pressed by a key of the keyboard.
    button.tabIndex = -1;
  });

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

  function fullScreenChanged() {
    fullScreenButton.textContent = isFullScreen() ? 'Vollbild beenden' : 'Vollbild';
  }
  document.addEventListener('fullscreenchange', fullScreenChanged);
  document.addEventListener('webkitfullscreenchange', fullScreenChanged);
  fullScreenButton.addEventListener('click', function () {
    fullScreenButton.blur();
    toggleFullScreen();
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

  function finished() {
    running = false;
    leaveFullScreen();
    // As the window closes on the desktop; an error line stays in sight.
    if (messageBox.hidden) {
      screen.hidden = true;
      say('Die Übung ist zu Ende.');
    }
    module.drillsHost.commit();
    if (audio) {
      audio.wanted = false;
      audio.node.disconnect();
      audio.context.close().catch(function () {});
    }
    var bytes = module.drillsHost.readFile(logName);
    var after = element('after');
    after.hidden = false;
    var download = element('download');
    var read = element('read');
    if (bytes) {
      download.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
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
    element('again').onclick = function () { location.reload(); };
    if (debug) debug.finished = true;
  }
})();
