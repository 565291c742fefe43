// The logs on their way to the class server: the queue of waiting runs in
// the app's storage and what each answer of the server means for them. An
// ES module of the pages (app.js makes the app's queue with it); the unit
// tests load it in node (tests/web/uploads_test.js) with a fake fetch and
// store.
//
// uploads: {run, server, token, className, body (the request of POST
//           /api/v1/runs), state: 'waiting' | 'refused', lost (refused for
//           its token), message, attempts, next (ms)}
// Each run goes with the token, to the server, of the class it was made
// in, and under no other: its child is a child of that class. A device
// that joins another class (or the same again) keeps the old token for
// the runs still waiting under it.
// A log waits in the app's storage until the server has answered (the
// table below); while the server or the network is away it is tried again,
// ever later, and at once when the network comes back, at the next page
// load and at each start of a drill.
// What each status of the server's answer means for a waiting run; any
// other status, and no answer (0), is 'later'. desktop/drills_send.cpp
// follows the same table (tests/web/run_outcomes_test.js holds the two
// equal).
//   stored:   201 (stored now) or 200 (stored before): dropped
//   refused:  it will never be taken (the body, the child, the size):
//             kept aside with the server's reason, never sent again
//   conflict: a different run under its id: kept aside too
//   token:    the server does not know the token (any more: revoked, or
//             its database is a new one): every run under it is kept
//             aside, to be downloaded; no new token may take it
//   wait:     the server is busy or its storage failed: again after its
//             Retry-After, and no sooner than the next try would be
//   later:    the network or the server is away: again later, ever later
export var outcomes = {
  200: 'stored', 201: 'stored',
  400: 'refused', 403: 'refused', 413: 'refused',
  409: 'conflict',
  401: 'token',
  429: 'wait', 503: 'wait',
};
export function outcome(status) { return outcomes[status] || 'later'; }

// Seconds before the next try after n failed ones.
export var backoff = [5, 15, 30, 60, 120, 300, 600, 900];
// The longest Retry-After followed, in seconds: the longest backoff.
var longestRetryAfter = 900;

// env: {app (store, classroom, runs, channel, runningElsewhere,
// dateText, timeText, base64), fetch, now, setTimeout, clearTimeout,
// lock (name, fn) or null, taken (a Promise: the journal taken over)}.
export function create(env) {
  var app = env.app;
  var retryTimer = null;
  var changed = [];
  var nextSend = null;  // a send waiting for its turn
  var forceNext = false;
  var uploads;

  function announce() {
    changed.forEach(function (fn) { fn(); });
    if (app.channel) app.channel.postMessage({type: 'uploads'});
  }
  if (app.channel) {
    app.channel.addEventListener('message', function (event) {
      if (event.data && event.data.type === 'uploads') changed.forEach(function (fn) { fn(); });
    });
  }

  function markUploaded(id) {
    return app.store.get('runs', id).then(function (run) {
      if (!run) return null;
      run.uploaded = true;
      return app.runs.save(run);
    }).catch(function () {});
  }

  function post(upload) {
    return env.fetch(upload.server + '/api/v1/runs', {
      method: 'POST', credentials: 'omit', cache: 'no-store',
      headers: {'Content-Type': 'application/json', 'Authorization': 'Bearer ' + upload.token},
      body: JSON.stringify(upload.body),
    }).then(function (response) {
      var after = parseInt(response.headers && response.headers.get && response.headers.get('Retry-After'), 10);
      return response.json().catch(function () { return {}; }).then(function (answer) {
        return {status: response.status, error: answer && typeof answer.error === 'string' ? answer.error : '',
                retryAfter: after > 0 ? Math.min(after, longestRetryAfter) : 0};
      });
    }, function () { return {status: 0, error: '', retryAfter: 0}; });
  }

  // Sends what waits and is due, oldest first.
  function sendAll() {
    return app.store.all('uploads').then(function (all) {
      var now = env.now();
      var due = all.filter(function (u) { return u.state === 'waiting' && u.next <= now; })
          .sort(function (a, b) { return a.body.ended < b.body.ended ? -1 : 1; });
      return app.classroom.get().then(function (current) {
        var blocked = {};  // servers whose token is no longer good
        if (current && current.removed) blocked[current.server + ' ' + current.token] = true;
        var away = false;
        return due.reduce(function (chain, upload) {
          return chain.then(function () {
            if (away || blocked[upload.server + ' ' + upload.token]) return null;
            return post(upload).then(function (answer) {
              var s = answer.status;
              switch (outcome(s)) {
                case 'stored':
                  return app.store.remove('uploads', upload.run).then(function () { return markUploaded(upload.run); });
                case 'refused':
                  // The keys and the end beside the log are optional: a
                  // run refused with them goes once more without.
                  if (s === 400 && upload.body.answers && !upload.plain) {
                    upload.plain = true;
                    delete upload.body.answers;
                    delete upload.body.finished;
                    delete upload.body.ended_after;
                    return app.store.put('uploads', upload).then(function () {
                      return post(upload).then(function (again) {
                        if (outcome(again.status) === 'stored') {
                          return app.store.remove('uploads', upload.run).then(function () { return markUploaded(upload.run); });
                        }
                        return null;  // the next send takes it as it is now
                      });
                    });
                  }
                  upload.state = 'refused';
                  upload.message = answer.error || 'Der Klassenserver hat das Protokoll nicht angenommen (' + s + ').';
                  return app.store.put('uploads', upload);
                case 'conflict':
                  upload.state = 'refused';
                  upload.message = answer.error ||
                      'Unter dieser Durchgangsnummer hat der Klassenserver schon einen anderen Durchgang (' + s + ').';
                  return app.store.put('uploads', upload);
                case 'token':
                  blocked[upload.server + ' ' + upload.token] = true;
                  return keepAsideToken(upload, answer.error).then(function () {
                    if (current && current.server === upload.server && current.token === upload.token) {
                      current.removed = true;
                      return app.classroom.set(current);
                    }
                    return null;
                  });
                default: {
                  // 'wait' or 'later': this server is tried again later.
                  away = true;
                  upload.attempts = (upload.attempts || 0) + 1;
                  var seconds = backoff[Math.min(upload.attempts, backoff.length) - 1];
                  upload.next = env.now() + 1000 * Math.max(seconds, answer.retryAfter);
                  // A server that asked to wait is not asked sooner, not
                  // even by a forced send.
                  upload.notBefore = answer.retryAfter ? env.now() + 1000 * answer.retryAfter : 0;
                  return app.store.put('uploads', upload);
                }
              }
            });
          });
        }, Promise.resolve());
      });
    }).then(announce, announce).then(scheduleRetry);
  }

  // Every waiting run under a token the server does not know.
  var lostMessage = 'Der Klassenserver kennt dieses Gerät nicht (mehr).';
  function keepAsideToken(upload, error) {
    return app.store.all('uploads').then(function (all) {
      return Promise.all(all.filter(function (u) {
        return u.run === upload.run || (u.state === 'waiting' && u.server === upload.server && u.token === upload.token);
      }).map(function (u) {
        u.state = 'refused';
        u.lost = true;
        u.message = error || lostMessage;
        return app.store.put('uploads', u);
      }));
    });
  }

  function scheduleRetry() {
    return app.store.all('uploads').then(function (all) {
      env.clearTimeout(retryTimer);
      var next = Infinity;
      all.forEach(function (u) { if (u.state === 'waiting') next = Math.min(next, u.next); });
      if (next < Infinity) retryTimer = env.setTimeout(uploads.send, Math.max(1000, next - env.now()));
    }).catch(function () {});
  }

  uploads = {
    // A run ended on this device with its child: its log goes to the class
    // it was made in (run.classroom; a run kept before runs named their
    // class: `current`, the class of the device when it was made).
    add: function (run, current) {
      var made = run.classroom || current;
      if (!made || !run.child || !run.log) return Promise.resolve();
      var upload = {
        run: run.id, server: made.server, token: made.token, className: made.name || '', state: 'waiting',
        message: null, attempts: 0, next: 0,
        body: {run: run.id, drill: run.drill, child: run.child.id, started: run.started,
               ended: run.ended || run.updated || run.started, log: app.base64(run.log)},
      };
      if (Array.isArray(run.answers)) {
        upload.body.answers = run.answers.map(function (a) { return {question: a.question, key: a.key}; });
      }
      if (typeof run.finished === 'boolean') upload.body.finished = run.finished;
      if (typeof run.endedAfter === 'number') upload.body.ended_after = run.endedAfter;
      return app.store.put('uploads', upload).then(announce);
    },
    // Sends what waits and is due (`force`: also what waits for its next
    // try). One tab sends at a time; a send asked for while one goes on
    // follows it, once.
    send: function (force) {
      if (force) forceNext = true;
      if (nextSend) return nextSend;
      var go = function () {
        nextSend = null;
        var forced = forceNext;
        forceNext = false;
        if (!forced) return sendAll();
        return app.store.all('uploads').then(function (all) {
          var now = env.now();
          return Promise.all(all.filter(function (u) { return u.state === 'waiting'; }).map(function (u) {
            u.next = u.notBefore > now ? u.notBefore : 0;
            return app.store.put('uploads', u);
          }));
        }).then(sendAll);
      };
      var turn = env.lock ? env.lock('drills-send', go) : Promise.resolve().then(go);
      nextSend = turn.catch(function () {});
      return nextSend;
    },
    // How many wait, which were refused, whether the device was removed.
    status: function () {
      return Promise.all([app.store.all('uploads'), app.classroom.get()]).then(function (got) {
        var all = got[0], current = got[1];
        return {
          waiting: all.filter(function (u) { return u.state === 'waiting'; }).length,
          refused: all.filter(function (u) { return u.state === 'refused'; }),
          removed: !!(current && current.removed),
        };
      }, function () { return {waiting: 0, refused: [], removed: false}; });
    },
    // The runs still waiting under a class's token.
    waitingUnder: function (server, token) {
      return app.store.all('uploads').then(function (all) {
        return all.filter(function (u) { return u.state === 'waiting' && u.server === server && u.token === token; }).length;
      }, function () { return 0; });
    },
    // Forgets the logs the server refused (they stay in the runs).
    dropRefused: function () {
      return app.store.all('uploads').then(function (all) {
        return Promise.all(all.filter(function (u) { return u.state === 'refused'; }).map(function (u) {
          return app.store.remove('uploads', u.run);
        }));
      }).then(announce, function () {});
    },
    // Runs of a class's child that never got into the queue (the page went
    // before the end of the run): their logs as far as they go.
    sweep: function () {
      return env.taken().then(function () {
        return Promise.all([app.classroom.get(), app.store.all('runs'), app.store.all('uploads')]);
      }).then(function (got) {
        var current = got[0];
        var queued = {};
        got[2].forEach(function (u) { queued[u.run] = true; });
        var left = got[1].filter(function (r) {
          return r.child && r.log && !r.uploaded && !queued[r.id] && (r.classroom || current);
        });
        return Promise.all(left.map(function (run) {
          return app.runningElsewhere(run.drill).then(function (running) {
            if (!run.ended && running) return null;  // may still be going on
            return uploads.add(run, current);
          });
        }));
      }).catch(function () {});
    },
    onChange: function (fn) { changed.push(fn); },
    // The page's words for the status.
    words: function (status) {
      var parts = [];
      if (status.removed) {
        parts.push('Der Klassenserver kennt dieses Gerät nicht (mehr). Mit dem Beitrittslink der Klasse lässt es sich ' +
                   'wieder anmelden.');
      }
      if (status.waiting === 1) parts.push('1 Protokoll wartet noch auf den Versand an den Klassenserver.');
      if (status.waiting > 1) parts.push(status.waiting + ' Protokolle warten noch auf den Versand an den Klassenserver.');
      status.refused.forEach(function (u) {
        var of = u.className ? ' (Klasse „' + u.className + '“)' : '';
        parts.push('Der Klassenserver hat das Protokoll vom ' + app.dateText(u.body.started) + ' um ' +
                   app.timeText(u.body.started) + ' Uhr' + of + ' nicht angenommen: ' + u.message +
                   (u.lost ? ' Es bleibt auf diesem Gerät und lässt sich unten herunterladen.' : ''));
      });
      return parts.join(' ');
    },
  };
  return uploads;
}
