// The start page: the drills, an interrupted run's log, the earlier runs of
// each drill with their logs.
import app from './app.js';

function startPage() {

  function notice(text) {
    var box = document.getElementById('notice');
    box.textContent = text;
    box.hidden = false;
  }
  if (app.newBuildLoaded) notice('Die Übungen sind auf dem neuesten Stand.');
  app.onUpdating = function () { notice('Eine neue Version der Übungen wird geladen …'); };

  function link(text, bytes, name) {
    var a = document.createElement('a');
    a.textContent = text;
    a.href = app.downloadUrl(bytes);
    a.download = name;
    return a;
  }

  // The last run, when the child did not finish it (the tab closed, the
  // device switched off, Ctrl+Break): its log is offered. A run without an
  // end may still be going on in another tab.
  function showInterrupted(drill, runs, elsewhere) {
    var box = document.querySelector('.drills [data-drill="' + drill + '"] .interrupted');
    var last = runs[0];
    box.textContent = '';
    if (!last || !app.interrupted(last)) {
      box.hidden = true;
      return;
    }
    if (!last.ended && elsewhere) {
      box.textContent = 'Diese Übung läuft gerade in einem anderen Tab.';
    } else {
      box.appendChild(document.createTextNode('Der Durchgang vom ' + app.dateText(last.started) + ' um ' +
                                              app.timeText(last.started) + ' Uhr wurde nicht beendet. '));
      if (last.log) box.appendChild(link('Letztes Protokoll herunterladen', last.log, app.datedLogName(drill, last.started)));
    }
    box.hidden = false;
  }

  function showHistory(drill, runs, elsewhere) {
    var part = document.querySelector('#history [data-drill="' + drill + '"]');
    var rows = part.querySelector('tbody');
    rows.textContent = '';
    runs.forEach(function (run, i) {
      var row = document.createElement('tr');
      row.dataset.run = run.id;
      var running = i === 0 && !run.ended && elsewhere;
      var state = running ? ' (läuft noch)' : app.interrupted(run) ? ' (nicht beendet)' : '';
      // Each cell names its column too: a narrow screen shows the rows as a
      // list, without the table's head.
      [['Datum', app.dateText(run.started)], ['Uhrzeit', app.timeText(run.started)],
       ['Falsche Antworten', String(run.wrong) + state]].forEach(function (pair) {
        var cell = document.createElement('td');
        cell.dataset.label = pair[0];
        cell.textContent = pair[1];
        row.appendChild(cell);
      });
      var cell = document.createElement('td');
      cell.dataset.label = 'Protokoll';
      if (run.log) cell.appendChild(link(app.drills[drill].log, run.log, app.datedLogName(drill, run.started)));
      row.appendChild(cell);
      rows.appendChild(row);
    });
    part.hidden = runs.length === 0;
    return runs.length;
  }

  function showRuns() {
    var drills = Object.keys(app.drills);
    return Promise.all(drills.map(function (drill) {
      return Promise.all([app.runs.list(drill), app.runningElsewhere(drill)]);
    })).then(function (all) {
      var count = 0;
      drills.forEach(function (drill, i) {
        showInterrupted(drill, all[i][0], all[i][1]);
        count += showHistory(drill, all[i][0], all[i][1]);
      });
      document.getElementById('history').hidden = count === 0;
      // A drill running in another tab (or one just closed, whose lock
      // goes a moment later): looked at again until it has ended.
      clearTimeout(again);
      if (all.some(function (got) { return got[1]; })) again = setTimeout(showRuns, 2000);
    }, function () {
      // No storage (a private window): nothing was kept to show.
    });
  }
  var again = null;
  // ---- the class ----

  function element(id) { return document.getElementById(id); }
  function problem(text) {
    element('problem').textContent = text;
    element('problem').hidden = !text;
  }

  function showUploads() {
    return app.uploads.status().then(function (status) {
      var text = app.uploads.words(status);
      element('uploads').textContent = text;
      element('uploads').hidden = !text;
      element('refused-actions').hidden = status.refused.length === 0;
      // The logs kept aside, each to be downloaded.
      var box = element('refused-logs');
      box.textContent = '';
      status.refused.forEach(function (u) {
        var bytes = Uint8Array.from(atob(u.body.log), function (c) { return c.charCodeAt(0); });
        var item = document.createElement('li');
        item.dataset.run = u.run;
        item.appendChild(link(app.drills[u.body.drill].log + ' vom ' + app.dateText(u.body.started) + ' um ' +
                              app.timeText(u.body.started) + ' Uhr herunterladen', bytes,
                              app.datedLogName(u.body.drill, u.body.started)));
        box.appendChild(item);
      });
    });
  }
  app.uploads.onChange(showUploads);
  element('drop-refused').addEventListener('click', function () { app.uploads.dropRefused(); });

  // Without a class nothing of this shows. With one: "Wer übt?" until a
  // child is chosen, then the drills with the child's name.
  function showClass() {
    return app.classroom.get().then(function (current) {
      var inClass = !!current;
      element('class').hidden = !inClass;
      element('privacy').hidden = inClass;
      element('privacy-class').hidden = !inClass;
      if (!inClass) {
        element('drills').hidden = false;
        return;
      }
      element('class-name').textContent = current.name;
      element('privacy-class-name').textContent = current.name;
      element('privacy-server').textContent = current.server;
      var child = app.child.get();
      var known = child && current.children.some(function (c) { return c.id === child.id; });
      if (!known) child = null;
      element('who-asks').hidden = !!child;
      element('who-is').hidden = !child;
      element('drills').hidden = !child;
      if (child) {
        element('child-name').textContent = child.name;
      } else {
        app.childButtons(element('children'), current.children, function (chosen) {
          app.child.set(chosen);
          showClass();
        });
      }
      return showUploads();
    });
  }
  element('change-child').addEventListener('click', function () {
    app.child.clear();
    showClass();
  });
  element('leave-class').addEventListener('click', function () {
    if (!window.confirm('Soll dieses Gerät die Klasse verlassen? Protokolle, die noch warten, werden noch gesendet; ' +
                        'danach schickt es keine mehr.')) {
      return;
    }
    app.classroom.leave().then(showClass);
  });

  // A join link: {server}/#join=SECRET. The secret leaves the address at
  // once (it must not stay in the history or a bookmark).
  function joinFromLink() {
    var match = /^#join=([A-Za-z0-9_-]+)$/.exec(location.hash);
    if (!location.hash) return Promise.resolve();
    history.replaceState(null, '', location.pathname + location.search);
    if (!match) {
      problem('Dieser Beitrittslink ist unvollständig. Bitte verwenden Sie den ganzen Link oder den QR-Code der Lehrkraft.');
      return Promise.resolve();
    }
    var secret = match[1];
    // The teacher's list of devices names each one.
    var name = window.prompt('Wie heißt dieses Gerät? (zum Beispiel „Tablet 7“)', app.classroom.deviceName());
    if (name === null) {
      problem('Das Gerät ist der Klasse nicht beigetreten. Zum Beitreten den Link der Klasse noch einmal öffnen.');
      return Promise.resolve();
    }
    notice('Dieses Gerät tritt der Klasse bei …');
    function attempt() {
      return app.classroom.join(secret, name).then(function (result) {
        if (result.ok) {
          problem('');
          notice(result.message);
          return app.uploads.send(true);
        }
        element('notice').hidden = true;
        problem(result.message);
        if (result.retry) {
          var again = document.createElement('button');
          again.type = 'button';
          again.textContent = 'Noch einmal versuchen';
          again.addEventListener('click', function () {
            problem('');
            notice('Dieses Gerät tritt der Klasse bei …');
            attempt().then(showClass);
          });
          element('problem').appendChild(document.createTextNode(' '));
          element('problem').appendChild(again);
        }
        return null;
      });
    }
    return attempt();
  }

  joinFromLink().then(showClass).then(function () {
    return app.uploads.sweep();
  }).then(function () {
    app.uploads.send();
  });
  showRuns();
  // Back to this page from a drill (the browser's back button keeps pages).
  window.addEventListener('pageshow', function (event) {
    if (!event.persisted) return;
    showRuns();
    showClass();
  });
}

startPage();
