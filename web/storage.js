// The app's own storage: the IndexedDB database "drills-app" with the runs
// of each drill (their logs with them), the class's upload queue and its
// settings; and the journal in localStorage that keeps each log write at
// once. app.js makes it for the pages.

export function base64(bytes) {
  var text = '';
  for (var i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// `app` gives the drills (app.drills), how many runs each keeps
// (app.keptRuns) and how a log's wrong answers are counted.
export function createStorage(app) {
  // ---- the app's storage: IndexedDB "drills-app" ----
  //
  // runs:     {id, drill, started, ended (null while running, or when the
  //            page went before the run could end), stopped (a stop request
  //            ended it: Ctrl+Break, the page closed, another tab took over),
  //            log (Uint8Array), wrong, child, classroom ({server, token,
//            name}: the class it was made in), answers ([{question, key}]),
//            finished, endedAfter}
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
  function inTransaction(storeName, mode, work) {
    return transact(storeName, mode, work).catch(function (error) {
      if (error && error.name === 'InvalidStateError') return transact(storeName, mode, work);
      throw error;
    });
  }

  var store = {
    put: function (name, value) { return inTransaction(name, 'readwrite', function (s) { return s.put(value); }); },
    get: function (name, key) { return inTransaction(name, 'readonly', function (s) { return s.get(key); }); },
    all: function (name) { return inTransaction(name, 'readonly', function (s) { return s.getAll(); }); },
    remove: function (name, key) { return inTransaction(name, 'readwrite', function (s) { return s.delete(key); }); },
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
  var journal = {
    write: function (run) {
      try {
        localStorage.setItem(journalKey(run.drill), JSON.stringify({
          id: run.id, drill: run.drill, started: run.started, ended: run.ended, stopped: run.stopped,
          updated: run.updated, wrong: run.wrong, child: run.child, classroom: run.classroom, answers: run.answers,
          log: run.log ? base64(run.log) : null,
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
        return store.get('runs', entry.id).then(function (kept) {
          var log = entry.log ? fromBase64(entry.log) : null;
          if (kept && kept.log && log && kept.log.length >= log.length) return null;
          var run = kept || {};
          ['id', 'drill', 'started', 'ended', 'stopped', 'updated', 'child', 'classroom', 'answers'].forEach(function (k) {
            if (!kept || k === 'updated') run[k] = entry[k];
          });
          run.log = log;
          run.wrong = app.wrongAnswers(drill, log);
          return store.put('runs', run);
        }).then(function () {
          // A tab that wrote more meanwhile keeps its newer entry.
          if (localStorage.getItem(journalKey(drill)) === text) localStorage.removeItem(journalKey(drill));
        });
      })).catch(function () {});
    },
  };
  var journalTaken = null;
  function taken() {
    if (!journalTaken) journalTaken = journal.takeOver();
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

  var runs = {
    save: function (run) { return store.put('runs', run); },
    all: function () { return taken().then(function () { return store.all('runs'); }); },
    // Every kept run of a drill, the latest first.
    list: function (drill) {
      return taken().then(function () { return store.all('runs'); }).then(function (runs) {
        return runs.filter(function (r) { return r.drill === drill; })
            .sort(function (a, b) { return a.started < b.started ? 1 : a.started > b.started ? -1 : 0; });
      });
    },
    // Keeps the latest app.keptRuns of a drill.
    trim: function (drill) {
      return runs.list(drill).then(function (runs) {
        return Promise.all(runs.slice(app.keptRuns).map(function (r) { return store.remove('runs', r.id); }));
      });
    },
  };

  return {store: store, journal: journal, runs: runs, taken: taken};
}
