// The start page: the drills, an interrupted run's log, the earlier runs of
// each drill with their logs.
(function () {
  'use strict';
  var app = window.drillsApp;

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
      [app.dateText(run.started), app.timeText(run.started), String(run.wrong) + state].forEach(function (text) {
        var cell = document.createElement('td');
        cell.textContent = text;
        row.appendChild(cell);
      });
      var cell = document.createElement('td');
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
    }, function () {
      // No storage (a private window): nothing was kept to show.
    });
  }
  showRuns();
  // Back to this page from a drill (the browser's back button keeps pages).
  window.addEventListener('pageshow', function (event) {
    if (event.persisted) showRuns();
  });
})();
