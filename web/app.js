// What every page of the app shares: the service worker and how a new build
// takes over, the app's own storage (the runs of each drill with their logs),
// the locks that keep one drill to one tab, and a few helpers. The pages'
// scripts (start.js, drill.js) use it as window.drillsApp.
(function () {
  'use strict';

  // With JavaScript off the pages show only their noscript notice.
  var shown = document.getElementById('page');
  if (shown) shown.hidden = false;

  var app = window.drillsApp = {};

  app.drills = {
    dayquiz: {name: 'Wochentage üben', log: 'TAGE.TXT', logBase: 'TAGE', headerLines: 9},
    sumquiz: {name: 'Sachaufgaben zum Bild', log: 'BOLMAR.TXT', logBase: 'BOLMAR', headerLines: 10},
  };
  // Runs kept for each drill.
  app.keptRuns = 100;

  // ---- small helpers ----

  // A run id: random, version 4. crypto.randomUUID exists only on secure
  // origins; the class's devices may be served over plain http.
  app.uuid = function () {
    if (window.crypto && crypto.randomUUID) return crypto.randomUUID();
    var b = crypto.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    var hex = Array.prototype.map.call(b, function (x) { return (x + 0x100).toString(16).slice(1); }).join('');
    return hex.slice(0, 8) + '-' + hex.slice(8, 12) + '-' + hex.slice(12, 16) + '-' + hex.slice(16, 20) + '-' + hex.slice(20);
  };

  function two(n) { return (n < 10 ? '0' : '') + n; }
  app.dateText = function (iso) {
    var d = new Date(iso);
    return d.getDate() + '.' + (d.getMonth() + 1) + '.' + d.getFullYear();  // 4.1.2027
  };
  app.timeText = function (iso) {
    var d = new Date(iso);
    return two(d.getHours()) + ':' + two(d.getMinutes());
  };
  // The dated name of a kept log, as the desktop names its copies:
  // TAGE-2026-12-25-0930.TXT.
  app.datedLogName = function (drill, iso) {
    var d = new Date(iso);
    return app.drills[drill].logBase + '-' + d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) +
           '-' + two(d.getHours()) + two(d.getMinutes()) + '.TXT';
  };

  // The wrong answers a log holds: its lines between the header and the
  // footer (dayquiz's starts with an empty line), or to its end when the run
  // did not get that far.
  app.wrongAnswers = function (drill, bytes) {
    if (!bytes) return 0;
    var lines = 0, start = 0, count = 0;
    for (var i = 0; i + 1 < bytes.length; i++) {
      if (bytes[i] !== 13 || bytes[i + 1] !== 10) continue;
      if (++lines > app.drills[drill].headerLines) {
        if (i === start) break;  // the footer's empty line
        count++;
      }
      start = i + 2;
      i++;
    }
    return count;
  };

  // A run the child did not finish: cut off, or stopped.
  app.interrupted = function (run) { return !run.ended || !!run.stopped; };

  app.downloadUrl = function (bytes) {
    return URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
  };

  // ---- the app's storage: IndexedDB "drills-app" ----
  //
  // runs:     {id, drill, started, ended (null while running, or when the
  //            page went before the run could end), stopped (a stop request
  //            ended it: Ctrl+Break, the page closed, another tab took over),
  //            log (Uint8Array), wrong, child}
  // uploads:  runs waiting to go to the class server (the class's devices)
  // settings: {key, value}: the class this device belongs to
  //
  // A connection that the browser closes (its storage cleared) is opened
  // again at the next use, and the database made afresh.
  var database = null;

  function openDatabase() {
    if (database) return database;
    database = new Promise(function (resolve, reject) {
      var request;
      try {
        request = indexedDB.open('drills-app', 1);
      } catch (error) {
        reject(error);
        return;
      }
      request.onupgradeneeded = function () {
        var db = request.result;
        var runs = db.createObjectStore('runs', {keyPath: 'id'});
        runs.createIndex('drill', 'drill');
        db.createObjectStore('uploads', {keyPath: 'run'});
        db.createObjectStore('settings', {keyPath: 'key'});
      };
      request.onsuccess = function () {
        var db = request.result;
        db.onclose = function () { database = null; };
        db.onversionchange = function () {
          db.close();
          database = null;
        };
        resolve(db);
      };
      request.onerror = function () { reject(request.error); };
      request.onblocked = function () { reject(new Error('blocked')); };
    });
    database.catch(function () { database = null; });
    return database;
  }

  // One request in its own transaction; resolves with its result once the
  // transaction has committed.
  function transact(storeName, mode, work) {
    return openDatabase().then(function (db) {
      return new Promise(function (resolve, reject) {
        var transaction, result;
        try {
          transaction = db.transaction(storeName, mode);
        } catch (error) {
          database = null;  // closed under us: the next use opens it again
          reject(error);
          return;
        }
        var request = work(transaction.objectStore(storeName));
        if (request) request.onsuccess = function () { result = request.result; };
        transaction.oncomplete = function () { resolve(result); };
        transaction.onabort = transaction.onerror = function () { reject(transaction.error || new Error('aborted')); };
      });
    });
  }
  // A transaction on a connection the browser has just closed fails at
  // once; the second try opens a new one.
  function store(storeName, mode, work) {
    return transact(storeName, mode, work).catch(function (error) {
      if (error && error.name === 'InvalidStateError') return transact(storeName, mode, work);
      throw error;
    });
  }

  app.store = {
    put: function (name, value) { return store(name, 'readwrite', function (s) { return s.put(value); }); },
    get: function (name, key) { return store(name, 'readonly', function (s) { return s.get(key); }); },
    all: function (name) { return store(name, 'readonly', function (s) { return s.getAll(); }); },
    remove: function (name, key) { return store(name, 'readwrite', function (s) { return s.delete(key); }); },
  };

  // ---- the runs ----

  // ---- the journal: each log write kept at once ----
  //
  // The database commits later than the drill's write returns, and a tab
  // closed in between would lose the line. So every write of the log is
  // first put, synchronously, into localStorage ("drills-journal-DRILL":
  // the run with its log in base64); the runs store takes it over once it
  // holds that much of the log itself, or at the next page load.
  function journalKey(drill) { return 'drills-journal-' + drill; }
  function fromBase64(text) {
    var raw = atob(text);
    var bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }
  app.journal = {
    write: function (run) {
      try {
        localStorage.setItem(journalKey(run.drill), JSON.stringify({
          id: run.id, drill: run.drill, started: run.started, ended: run.ended, stopped: run.stopped,
          updated: run.updated, wrong: run.wrong, child: run.child, log: run.log ? base64(run.log) : null,
        }));
        return true;
      } catch (error) {
        return false;  // no local storage: the database alone keeps it
      }
    },
    // The run has been saved with `length` bytes of its log: a journal of
    // no more than that is done with.
    saved: function (drill, id, length) {
      try {
        var text = localStorage.getItem(journalKey(drill));
        var entry = text && JSON.parse(text);
        if (entry && entry.id === id && (!entry.log || atob(entry.log).length <= length)) {
          localStorage.removeItem(journalKey(drill));
        }
      } catch (error) {
        // nothing to drop
      }
    },
    // Moves what the journal holds into the runs store: a run the page lost
    // before its save keeps every line it wrote.
    takeOver: function () {
      return Promise.all(Object.keys(app.drills).map(function (drill) {
        var text = null, entry = null;
        try {
          text = localStorage.getItem(journalKey(drill));
          entry = text && JSON.parse(text);
        } catch (error) {
          return null;
        }
        if (!entry || !entry.id) return null;
        return app.store.get('runs', entry.id).then(function (kept) {
          var log = entry.log ? fromBase64(entry.log) : null;
          if (kept && kept.log && log && kept.log.length >= log.length) return null;
          var run = kept || {};
          ['id', 'drill', 'started', 'ended', 'stopped', 'updated', 'child'].forEach(function (k) {
            if (!kept || k === 'updated') run[k] = entry[k];
          });
          run.log = log;
          run.wrong = app.wrongAnswers(drill, log);
          return app.store.put('runs', run);
        }).then(function () {
          // A tab that wrote more meanwhile keeps its newer entry.
          if (localStorage.getItem(journalKey(drill)) === text) localStorage.removeItem(journalKey(drill));
        });
      })).catch(function () {});
    },
  };
  var journalTaken = null;
  function taken() {
    if (!journalTaken) journalTaken = app.journal.takeOver();
    return journalTaken;
  }

  // The browser may drop a site's storage when space runs short unless the
  // site's storage is persistent: asked for once on every page.
  if (navigator.storage && navigator.storage.persist) {
    try {
      navigator.storage.persisted().then(function (already) {
        return already || navigator.storage.persist();
      }).catch(function () {});
    } catch (error) {
      // not offered here
    }
  }

  app.runs = {
    save: function (run) { return app.store.put('runs', run); },
    all: function () { return taken().then(function () { return app.store.all('runs'); }); },
    // Every kept run of a drill, the latest first.
    list: function (drill) {
      return taken().then(function () { return app.store.all('runs'); }).then(function (runs) {
        return runs.filter(function (r) { return r.drill === drill; })
            .sort(function (a, b) { return a.started < b.started ? 1 : a.started > b.started ? -1 : 0; });
      });
    },
    // Keeps the latest app.keptRuns of a drill.
    trim: function (drill) {
      return app.runs.list(drill).then(function (runs) {
        return Promise.all(runs.slice(app.keptRuns).map(function (r) { return app.store.remove('runs', r.id); }));
      });
    },
  };

  // ---- one drill in one tab ----
  //
  // A tab holds the lock "drills-run-DRILL" while its drill runs, so that
  // two tabs never write one log; another tab can ask it to stop.
  app.lockName = function (drill) { return 'drills-run-' + drill; };
  app.locks = !!(navigator.locks && navigator.locks.request);
  // Whether the drill runs in some tab now (false where nobody can tell).
  app.runningElsewhere = function (drill) {
    if (!app.locks || !navigator.locks.query) return Promise.resolve(false);
    return navigator.locks.query().then(function (state) {
      return (state.held || []).some(function (l) { return l.name === app.lockName(drill); });
    }, function () { return false; });
  };
  app.channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('drills') : null;

  // ---- a new build ----
  //
  // The service worker of a new build fetches and checks all its files,
  // then waits. It takes over when a page has nothing running: at once on
  // a page that has just opened (a drill not yet started), otherwise when
  // the page is left or started again (app.worker.update). A page in the
  // middle of a run is never reloaded.
  var registration = null;
  var reloading = false;
  app.busy = function () { return false; };  // a drill page says when it runs or shows a result
  app.newBuildLoaded = false;
  try {
    app.newBuildLoaded = sessionStorage.getItem('drills-new-build') === '1';
    sessionStorage.removeItem('drills-new-build');
  } catch (error) {
    // no session storage: no notice
  }
  app.onUpdating = function () {};

  function takeOver() {
    if (!registration || !registration.waiting) return false;
    registration.waiting.postMessage('take-over');
    return true;
  }
  function offer() {
    if (!app.busy()) takeOver();
  }

  if ('serviceWorker' in navigator && window.isSecureContext) {
    var hadController = !!navigator.serviceWorker.controller;
    navigator.serviceWorker.addEventListener('controllerchange', function () {
      // The first worker of a fresh visit takes this page without changing
      // anything it runs.
      if (!hadController) {
        hadController = true;
        return;
      }
      if (app.busy() || reloading) return;
      reloading = true;
      try {
        sessionStorage.setItem('drills-new-build', '1');
      } catch (error) {
        // no notice after the reload
      }
      app.onUpdating();
      location.reload();
    });
    navigator.serviceWorker.register('sw.js').then(function (r) {
      registration = r;
      if (r.waiting) offer();
      r.addEventListener('updatefound', function () {
        var worker = r.installing;
        if (!worker) return;
        worker.addEventListener('statechange', function () {
          if (worker.state === 'installed' && navigator.serviceWorker.controller) offer();
        });
      });
    }, function () {
      // Without it the drills still run; they only need the network.
    });
  }

  app.worker = {
    // Looks for a new build now.
    check: function () { return registration ? registration.update().catch(function () {}) : Promise.resolve(); },
    // Lets a waiting build take over and reloads the page with it; without
    // one, just reloads.
    reload: function () {
      if (takeOver()) {
        reloading = false;
        app.busy = function () { return false; };
        // controllerchange reloads; should it not come, reload anyway.
        setTimeout(function () { location.reload(); }, 3000);
      } else {
        location.reload();
      }
    },
    // A file of this build that would not load: the worker checks what it
    // keeps against the build's own hashes and fetches again what differs.
    // Resolves with the number of files it replaced.
    repair: function () {
      var controller = navigator.serviceWorker && navigator.serviceWorker.controller;
      if (!controller || typeof MessageChannel !== 'function') return Promise.resolve(0);
      return new Promise(function (resolve) {
        var channel = new MessageChannel();
        var timer = setTimeout(function () { resolve(0); }, 20000);
        channel.port1.onmessage = function (event) {
          clearTimeout(timer);
          resolve(event.data && event.data.replaced || 0);
        };
        controller.postMessage('check', [channel.port2]);
      });
    },
  };

  // ---- the class ----
  //
  // A device joins a class once, through the teacher's join link
  // ({server}/#join=SECRET): the server gives it a token of its own and the
  // class's children. From then on each run names its child, and its log
  // goes to the server when the run ends. Kept in the app's storage:
  // settings "class" = {server, token, name, children: [{id, name}],
  // removed (the server no longer knows the token)}.

  app.classroom = {
    get: function () {
      return app.store.get('settings', 'class').then(function (entry) { return entry ? entry.value : null; },
                                                     function () { return null; });
    },
    set: function (value) { return app.store.put('settings', {key: 'class', value: value}); },
    // Leaves the class; logs still waiting go on to the server.
    leave: function () {
      app.child.clear();
      return app.store.remove('settings', 'class');
    },
    // Joins with a link's secret. Resolves with {ok, message}.
    join: function (secret) {
      var server = location.origin;
      return fetchWithin(server + '/api/v1/devices', {
        method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({join: secret}),
        credentials: 'omit', cache: 'no-store',
      }).then(function (response) {
        if (response.status !== 201) {
          var message = response.status >= 500 ?
              'Der Klassenserver kann gerade nicht antworten. Bitte öffnen Sie den Beitrittslink später noch einmal.' :
              'Dieser Beitrittslink gilt nicht (mehr). Bitte holen Sie bei der Lehrkraft einen neuen.';
          return {ok: false, retry: response.status >= 500, message: message};
        }
        return response.json().then(function (answer) {
          var children = (answer.children || []).filter(function (c) {
            return c && typeof c.id === 'number' && typeof c.name === 'string';
          }).map(function (c) { return {id: c.id, name: c.name}; });
          var value = {server: server, token: String(answer.token), name: String(answer['class'] && answer['class'].name || ''),
                       children: children, removed: false};
          return app.classroom.set(value).then(function () {
            app.child.clear();
            return app.uploads.newToken(server, value.token);
          }).then(function () {
            return {ok: true, message: 'Dieses Gerät gehört jetzt zur Klasse „' + value.name + '“.'};
          });
        });
      }, function () {
        return {ok: false, retry: true,
                message: 'Der Klassenserver ist gerade nicht erreichbar. Bitte prüfen Sie, ob das Gerät im Netz der Schule ist, ' +
                         'und es noch einmal versuchen.'};
      });
    },
  };

  // The child who practises now, chosen on this tab (a shared tablet asks
  // again in a new session).
  app.child = {
    get: function () {
      try {
        return JSON.parse(sessionStorage.getItem('drills-child') || 'null');
      } catch (error) {
        return null;
      }
    },
    set: function (child) {
      try {
        sessionStorage.setItem('drills-child', JSON.stringify({id: child.id, name: child.name}));
      } catch (error) {
        // no session storage: asked on every page
      }
    },
    clear: function () {
      try {
        sessionStorage.removeItem('drills-child');
      } catch (error) {
        // nothing kept
      }
    },
  };

  // One big button per child; calls chosen(child).
  app.childButtons = function (box, children, chosen) {
    box.textContent = '';
    children.forEach(function (child) {
      var button = document.createElement('button');
      button.type = 'button';
      button.className = 'child';
      button.textContent = child.name;
      button.addEventListener('click', function () { chosen(child); });
      box.appendChild(button);
    });
  };

  function base64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  app.base64 = base64;

  // A request that is not answered, body and all, in 30 s counts as no
  // answer: a server that hangs must not hold the queue.
  function fetchWithin(url, options) {
    if (typeof AbortController !== 'function') return fetch(url, options);
    var abort = new AbortController();
    setTimeout(function () { abort.abort(); }, 30000);
    options.signal = abort.signal;
    return fetch(url, options);
  }

  // ---- the logs on their way to the class server (uploads.js) ----

  app.uploads = window.drillsUploads.create({
    app: app, fetch: fetchWithin, now: function () { return Date.now(); },
    setTimeout: function (fn, ms) { return setTimeout(fn, ms); }, clearTimeout: function (t) { clearTimeout(t); },
    lock: app.locks ? function (name, fn) { return navigator.locks.request(name, fn); } : null,
    taken: taken,
  });

  window.addEventListener('online', function () { app.uploads.send(true); });
})();
