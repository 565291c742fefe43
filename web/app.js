// What every page of the app shares: the service worker and how a new build
// takes over, the app's own storage (storage.js: the runs of each drill with
// their logs), the locks that keep one drill to one tab, the class and its
// upload queue (uploads.js), and a few helpers. The pages' modules
// (start.js, drill.js) import it.
import {dayquizHeaderLines, lineEnd, sumquizHeaderLines} from './log_format.js';
import {base64, createStorage} from './storage.js';
import {create as createUploads} from './uploads.js';

// With JavaScript off the pages show only their noscript notice.
var shown = document.getElementById('page');
if (shown) shown.hidden = false;

// The test pages reach it as window.drillsApp.
var app = window.drillsApp = {};

app.drills = {
  dayquiz: {name: 'Wochentage üben', log: 'TAGE.TXT', logBase: 'TAGE', headerLines: dayquizHeaderLines},
  sumquiz: {name: 'Sachaufgaben zum Bild', log: 'BOLMAR.TXT', logBase: 'BOLMAR', headerLines: sumquizHeaderLines},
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
var cr = lineEnd.charCodeAt(0), lf = lineEnd.charCodeAt(1);
app.wrongAnswers = function (drill, bytes) {
  if (!bytes) return 0;
  var lines = 0, start = 0, count = 0;
  for (var i = 0; i + 1 < bytes.length; i++) {
    if (bytes[i] !== cr || bytes[i + 1] !== lf) continue;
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

// ---- the app's storage (storage.js) ----

var storage = createStorage(app);
app.store = storage.store;
app.journal = storage.journal;
app.runs = storage.runs;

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
  // The name this device went by when it last joined (the teacher's list
  // of devices shows it).
  deviceName: function () {
    try {
      return localStorage.getItem('drills-device-name') || 'Tablet';
    } catch (error) {
      return 'Tablet';
    }
  },
  // Joins with a link's secret, under the device's name. A device of
  // another class asks first; the runs waiting for the old class keep
  // their token and still go there. Resolves with {ok, message}.
  join: function (secret, name) {
    var server = location.origin;
    name = String(name || '').trim().slice(0, 40);
    try {
      if (name) localStorage.setItem('drills-device-name', name);
    } catch (error) {
      // asked again next time
    }
    var request = {join: secret};
    if (name) request.name = name;
    return fetchWithin(server + '/api/v1/devices', {
      method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(request),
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
        return app.classroom.get().then(function (before) {
          var other = before && !before.removed && (before.server !== value.server || before.name !== value.name);
          if (other && !window.confirm('Dieses Gerät gehört zur Klasse ' + before.name + '. Zur Klasse ' + value.name +
                                       ' wechseln?')) {
            return {ok: false, message: 'Dieses Gerät bleibt in der Klasse „' + before.name + '“.'};
          }
          return app.classroom.set(value).then(function () {
            app.child.clear();
            return {ok: true, message: 'Dieses Gerät gehört jetzt zur Klasse „' + value.name + '“.'};
          });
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

app.uploads = createUploads({
  app: app, fetch: fetchWithin, now: function () { return Date.now(); },
  setTimeout: function (fn, ms) { return setTimeout(fn, ms); }, clearTimeout: function (t) { clearTimeout(t); },
  lock: app.locks ? function (name, fn) { return navigator.locks.request(name, fn); } : null,
  taken: storage.taken,
});

window.addEventListener('online', function () { app.uploads.send(true); });

export default app;
