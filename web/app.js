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
    return two(d.getDate()) + '.' + two(d.getMonth() + 1) + '.' + d.getFullYear();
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

  app.runs = {
    save: function (run) { return app.store.put('runs', run); },
    // Every kept run of a drill, the latest first.
    list: function (drill) {
      return app.store.all('runs').then(function (runs) {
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
})();
