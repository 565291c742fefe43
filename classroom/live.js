// Keeps an open class page current: it listens to the class's new runs
// and, on each, loads the page again and swaps the rows of the class at a
// glance. The page reads the same without it.
(function () {
  'use strict';
  var table = document.querySelector('table[data-events]');
  if (!table || typeof EventSource !== 'function' || typeof fetch !== 'function' ||
      typeof DOMParser !== 'function') {
    return;
  }
  var url = table.getAttribute('data-events');
  // A refused stream (too many pages open, the session ended) is tried
  // again after this long; a dropped one the browser reconnects itself.
  var retryAfter = 30000;
  // Runs of a class come in bursts: one reload for those close together.
  var gather = 250;

  var note = document.createElement('p');
  note.className = 'note live';
  note.setAttribute('aria-live', 'polite');
  var wrapper = table.closest('.scroll') || table;
  wrapper.parentNode.insertBefore(note, wrapper.nextSibling);

  function two(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function stamp() {
    var now = new Date();
    note.textContent = 'aktualisiert ' + two(now.getHours()) + ':' + two(now.getMinutes());
  }

  var loading = false;
  var again = false;
  var timer = null;

  function reload() {
    timer = null;
    if (loading) {
      again = true;
      return;
    }
    loading = true;
    again = false;
    fetch(window.location.href, {credentials: 'same-origin', cache: 'no-store', headers: {Accept: 'text/html'}})
      .then(function (response) {
        if (!response.ok || response.redirected) throw new Error('Seite nicht geladen');
        return response.text();
      })
      .then(function (text) {
        var page = new DOMParser().parseFromString(text, 'text/html');
        var fresh = page.querySelector('table[data-events] tbody');
        var old = table.querySelector('tbody');
        if (!fresh || !old) return;
        old.parentNode.replaceChild(document.importNode(fresh, true), old);
        stamp();
      })
      .catch(function () {})
      .then(function () {
        loading = false;
        if (again) reload();
      });
  }

  function soon() {
    if (timer === null) timer = window.setTimeout(reload, gather);
  }

  var source = null;
  var opened = false;
  var retry = null;

  function connect() {
    retry = null;
    source = new EventSource(url);
    source.addEventListener('open', function () {
      // After a break runs may have come unheard.
      if (opened) soon();
      opened = true;
      stamp();
    });
    source.addEventListener('message', soon);
    source.addEventListener('error', function () {
      if (!source || source.readyState !== EventSource.CLOSED) return;
      source = null;
      if (retry === null) retry = window.setTimeout(connect, retryAfter);
    });
  }

  function disconnect() {
    if (source) source.close();
    source = null;
    if (retry !== null) window.clearTimeout(retry);
    retry = null;
  }

  window.addEventListener('pagehide', disconnect);
  window.addEventListener('pageshow', function (event) {
    if (!event.persisted) return;
    soon();
    if (!source) connect();
  });
  connect();
})();
