// What the page says about an error stop of a drill, beside the error line
// on the drill's own screen: the same explanations as the desktop, with
// advice for a browser where the browser's storage or the server's files
// are the cause.

// The programs' explanations in the page's language: German (from
// messages-de.json, made from the desktop's catalog), or the table's own
// English where the browser asks for English first. Loaded before Start
// is offered, so that an error at the first write is explained too.
var messages = {};
var wantsEnglish = (function () {
  var wanted = (navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || '']);
  for (var i = 0; i < wanted.length; i++) {
    if (/^de\b/i.test(wanted[i])) return false;
    if (/^en\b/i.test(wanted[i])) return true;
  }
  return false;
})();
var loaded = null;
export function loadMessages() {
  if (!loaded) {
    loaded = wantsEnglish ? Promise.resolve() : fetch('messages-de.json').then(function (r) {
      return r.ok ? r.json() : {};
    }).then(function (m) { messages = m || {}; }, function () {});
  }
  return loaded;
}

// An explanation of the programs in German: the catalog's translation of
// the message it was made from, with its file put back in its place (the
// file's name alone: the folder is the browser's own). The English where
// the catalog has none.
function german(english) {
  if (!english) return '';
  if (wantsEnglish) return english.replace(/\/[^ ]*\/([^ /]+)/g, '$1');
  var ids = Object.keys(messages);
  for (var i = 0; i < ids.length; i++) {
    var id = ids[i];
    var place = id.indexOf('{file}');
    if (place < 0) {
      if (id === english) return messages[id];
      continue;
    }
    var head = id.slice(0, place);
    var tail = id.slice(place + '{file}'.length);
    if (english.length < head.length + tail.length || english.indexOf(head) !== 0 ||
        english.slice(english.length - tail.length) !== tail) {
      continue;
    }
    var files = english.slice(head.length, english.length - tail.length).split(', ').map(function (f) {
      return f.replace(/^.*\//, '');
    });
    return messages[id].replace('{file}', files.join(', '));
  }
  return english;
}

// The picture lives on the server the page came from: only whoever runs
// that server can put it right.
export var pictureMissing = 'Die Bilddatei bild.dat fehlt auf dem Server, von dem diese Seite kommt. ' +
    'Bitte sagen Sie der Administratorin oder dem Administrator der Schule (oder wer die Übungen ' +
    'eingerichtet hat) Bescheid; bis dahin lässt sich diese Übung nicht starten.';
export var pictureDamaged = 'Die Bilddatei bild.dat auf dem Server, von dem diese Seite kommt, ist beschädigt ' +
    '(leer oder kein Bild). Bitte sagen Sie der Administratorin oder dem Administrator der Schule (oder wer ' +
    'die Übungen eingerichtet hat) Bescheid; bis dahin lässt sich diese Übung nicht starten.';

// The error line is on the drill's own screen; this says it in words:
// the programs' own explanation, or where the browser's storage failed,
// what the browser did, with advice for a browser (never for a desktop
// installation). `storage`: {storageCleared (during the run),
// storageProblem (the browser's error, or null)}.
export function explain(line, english, storage) {
  var storageCleared = storage.storageCleared, storageProblem = storage.storageProblem;
  var number = parseInt(line.replace(/^Error /, ''), 10);
  var fileError = number >= 51 && number <= 76 && number !== 53 && number !== 54;
  var text;
  if (number === 53) {
    text = pictureMissing;
  } else if (number === 54) {
    text = pictureDamaged;
  } else if (fileError && storageCleared) {
    text = 'Der Speicher dieses Browsers wurde während der Übung gelöscht, und das Protokoll ließ sich ' +
           'nicht wieder anlegen.';
  } else if (number === 61) {
    text = 'Der Speicher, den der Browser dieser Seite zugesteht, ist voll: Das Protokoll konnte nicht ' +
           'gesichert werden.';
  } else if (fileError && storageProblem) {
    text = 'Der Browser erlaubt dieser Seite nicht, Daten zu speichern (etwa in einem privaten Fenster): ' +
           'Das Protokoll konnte nicht gesichert werden.';
  } else {
    text = german(english) || 'Die Übung ist auf einen Fehler gestoßen.';
  }
  if (storageProblem && fileError) text += ' (' + storageProblem + ')';
  return 'Fehler ' + number + ': ' + text + ' Die Meldung des Programms: „' + line + '“.';
}

// Storage full: what takes the room, and a button that frees the part
// the drills can free themselves (the earlier runs with their logs).
function kib(bytes) { return (bytes > 0 ? Math.max(1, Math.round(bytes / 1024)) : 0).toLocaleString('de-DE') + ' KB'; }
// `runId`: the run that just failed, which stays.
export function showSpace(app, runId) {
  var box = document.getElementById('space');
  var words = document.getElementById('space-words');
  var free = document.getElementById('free-space');
  box.hidden = false;
  free.disabled = false;
  app.runs.all().then(function (runs) {
    var others = runs.filter(function (r) { return r.id !== runId; });
    var logBytes = others.reduce(function (sum, r) { return sum + (r.log ? r.log.length : 0) + 200; }, 0);
    var estimate = navigator.storage && navigator.storage.estimate ? navigator.storage.estimate() : Promise.resolve(null);
    return estimate.then(function (e) { return e; }, function () { return null; }).then(function (e) {
      var parts = [];
      if (e && e.quota) parts.push('Diese Seite belegt ' + kib(e.usage || 0) + ' von ' + kib(e.quota) + ', die der Browser ihr zugesteht.');
      var cached = e && e.usageDetails && e.usageDetails.caches;
      parts.push('Den Platz belegen die Dateien der Übungen selbst (damit sie auch ohne Netz starten' +
                 (cached ? ', ' + kib(cached) : '') + ') und die früheren Durchgänge mit ihren Protokollen (' +
                 others.length + (others.length === 1 ? ' Durchgang, etwa ' : ' Durchgänge, etwa ') + kib(logBytes) + ').');
      parts.push('Löschen Sie die früheren Durchgänge, oder geben Sie in den Einstellungen des Browsers ' +
                 'Speicher frei (Daten anderer Websites), und starten Sie die Übung dann noch einmal.');
      words.textContent = parts.join(' ');
      free.onclick = function () {
        free.disabled = true;
        app.runs.all().then(function (now) {
          return Promise.all(now.filter(function (r) { return r.id !== runId; }).map(function (r) {
            return app.store.remove('runs', r.id);
          }));
        }).then(function () {
          words.textContent = 'Die früheren Durchgänge sind gelöscht. Starten Sie die Übung mit „Noch einmal“ neu.';
          free.hidden = true;
        }, function () {
          words.textContent = 'Die früheren Durchgänge ließen sich nicht löschen. Bitte geben Sie in den ' +
                              'Einstellungen des Browsers Speicher frei.';
        });
      };
    });
  }, function () {
    words.textContent = 'Bitte geben Sie in den Einstellungen des Browsers Speicher frei (Daten anderer Websites) ' +
                        'und starten Sie die Übung dann noch einmal.';
    free.hidden = true;
  });
}
