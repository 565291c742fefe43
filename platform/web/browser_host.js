// The page's half of the web platform's host (browser_host.cpp calls these).
// The page gives it Module.drillsPage: the canvas, the audio output and its
// callbacks; everything else the program needs of the browser is here.
Module['drillsHost'] = {
  woken: false,
  resume: null,
  timer: null,
  context2d: null,
  storageRefused: null,  // why the browser gave no storage, or null

  // The program sleeps until wake(); a wake() that came first ends the next
  // sleep at once. The Promise is resolved, never the program resumed from
  // inside an event handler: that would trap.
  sleep: function () {
    var host = this;
    if (host.woken) {
      host.woken = false;
      return Promise.resolve();
    }
    return new Promise(function (resolve) { host.resume = resolve; });
  },
  wake: function () {
    if (this.resume) {
      var resume = this.resume;
      this.resume = null;
      resume();
    } else {
      this.woken = true;
    }
  },

  show: function (rgba, height) {
    var page = Module['drillsPage'];
    var canvas = page.canvas;
    if (canvas.height !== height) {
      canvas.height = height;
      this.context2d = null;
      page.resized(height);
    }
    if (!this.context2d) this.context2d = canvas.getContext('2d', {alpha: false});
    var pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, 640 * height * 4);
    this.context2d.putImageData(new ImageData(pixels, 640, height), 0, 0);
    page.presented();
  },

  setTimer: function (delay) {
    this.cancelTimer();
    var host = this;
    host.timer = setTimeout(function () {
      host.timer = null;
      Module['_drills_timer']();
    }, delay);
  },
  cancelTimer: function () {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  },

  audio: function (on) { Module['drillsPage'].audio(!!on); },

  // The log folder lives in IndexedDB (IDBFS) under the drill's own name.
  // Resolves once the stored files are in it; a browser that gives no
  // storage leaves the folder in memory, and every commit then fails.
  prepareFiles: function (dir) {
    var host = this;
    host.dir = dir;
    FS.mkdir(dir);
    return new Promise(function (resolve) {
      try {
        FS.mount(IDBFS, {}, dir);
        FS.syncfs(true, function (error) {
          if (error) {
            host.storageRefused = String(error && error.name || error);
          } else {
            host.watch(IDBFS.dbs[dir]);
          }
          resolve();
        });
      } catch (error) {
        host.storageRefused = String(error && error.name || error);
        resolve();
      }
    }).then(function () { FS.chdir(dir); });
  },

  // A transaction that fails as it commits (storage full) is aborted
  // without an error event, and IDBFS, which listens only for errors and
  // completion, would never call back: the program would wait for ever.
  // Every transaction on the folder's database reports its abort here.
  // A connection the browser closes (the site's data cleared) or that is
  // asked to give way (the database deleted) marks the storage as lost.
  watch: function (db) {
    var host = this;
    if (!db || db.drillsWatched) return;
    var transaction = db.transaction;
    db.transaction = function () {
      var t = transaction.apply(db, arguments);
      t.addEventListener('abort', function () {
        if (host.aborted) host.aborted(t.error || 'AbortError');
      });
      return t;
    };
    db.addEventListener('close', function () { host.lost = true; });
    db.addEventListener('versionchange', function () {
      db.close();
      host.lost = true;
    });
    db.drillsWatched = true;
  },
  lost: false,

  // One commit of the log folder: resolves with the error's name, or null.
  commitOnce: function () {
    var host = this;
    return new Promise(function (resolve) {
      var settled = false;
      var watchdog = null;
      function settle(error) {
        if (settled) return;
        settled = true;
        host.aborted = null;
        clearTimeout(watchdog);
        resolve(error ? String(error && error.name || error) : null);
      }
      host.aborted = settle;
      // A commit that never ends is a failure too, not a program stuck.
      watchdog = setTimeout(function () { settle('TimeoutError'); }, 20000);
      try {
        FS.syncfs(false, settle);
      } catch (error) {
        settle(error);
      }
    });
  },

  // Commits the log folder: 0, or what went wrong (1 storage full,
  // 2 storage refused, 3 another failure), as browser_host.cpp reads it.
  // Storage emptied during the run is made again and the folder written
  // whole, as a log deleted during a run is written again on the desktop.
  syncFiles: function () {
    var host = this;
    var page = Module['drillsPage'];
    // Synchronously, before the commit that the page may not outlive.
    if (page.logWritten) page.logWritten();
    if (host.storageRefused) {
      page.storageFailed(host.storageRefused);
      return Promise.resolve(2);
    }
    return host.commitOnce().then(function (error) {
      if (!host.lost && error !== 'InvalidStateError') return {error: error, cleared: false};
      host.lost = false;
      delete IDBFS.dbs[host.dir];
      return host.commitOnce().then(function (again) {
        if (!again) host.watch(IDBFS.dbs[host.dir]);
        return {error: again, cleared: true};
      });
    }).then(function (result) {
      if (result.cleared) page.storageCleared(!result.error);
      if (!result.error) {
        page.logCommitted();
        return 0;
      }
      page.storageFailed(result.error);
      if (result.error === 'QuotaExceededError') return 1;
      if (result.error === 'SecurityError' || result.error === 'InvalidStateError' || result.error === 'NotAllowedError') {
        return 2;
      }
      return 3;
    });
  },

  // A file of the log folder, for the page's download link; null when
  // there is none.
  readFile: function (name) {
    try {
      return FS.readFile(name);
    } catch (error) {
      return null;
    }
  },
  writeFile: function (name, bytes) { FS.writeFile(name, bytes); },
  removeFile: function (name) {
    try {
      FS.unlink(name);
    } catch (error) {
      // there was none
    }
  },
  // The last commit, after the program has ended (a file closed while the
  // program stopped with an error has been written but not yet committed).
  commit: function () {
    return this.storageRefused ? Promise.resolve() : this.commitOnce();
  },

  tone: function (start, divisor, sound, silent) { Module['drillsPage'].tone(start, divisor, sound, silent); },
  keyWait: function (count, text) { Module['drillsPage'].keyWait(count, text); },
  error: function (line, explanation) { Module['drillsPage'].errorLine(line, explanation); },
  finished: function () { Module['drillsPage'].finished(); },
  toggleFullScreen: function () { Module['drillsPage'].toggleFullScreen(); },
};
