// The web app's upload queue (web/uploads.js) against a fake fetch and an
// in-memory store: what each answer of the class server does to a waiting
// run, and that the table of answers is the one desktop/drills_send.cpp
// follows. Run with: node --test tests/web/uploads_test.js
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');

const {pathToFileURL} = require('url');

const source = path.resolve(__dirname, '../..');
// web/uploads.js is an ES module of the pages.
let uploadsModule;
test.before(async () => {
  uploadsModule = await import(pathToFileURL(path.join(source, 'web/uploads.js')).href);
});

// The app's storage and class as uploads.js uses them, in memory; fetch
// answers from `answers` (status, body, Retry-After), or fails for status 0.
function world(answers) {
  const stores = {runs: new Map(), uploads: new Map(), settings: new Map()};
  const keys = {runs: 'id', uploads: 'run', settings: 'key'};
  const copy = (v) => (v === undefined ? v : structuredClone(v));
  const store = {
    put: async (name, value) => void stores[name].set(value[keys[name]], copy(value)),
    get: async (name, key) => copy(stores[name].get(key)),
    all: async (name) => Array.from(stores[name].values()).map(copy),
    remove: async (name, key) => void stores[name].delete(key),
  };
  const app = {
    store,
    runs: {save: (run) => store.put('runs', run)},
    classroom: {
      get: async () => { const e = stores.settings.get('class'); return e ? copy(e.value) : null; },
      set: (value) => store.put('settings', {key: 'class', value}),
    },
    channel: null,
    runningElsewhere: async () => false,
    dateText: (iso) => iso.slice(0, 10),
    timeText: (iso) => iso.slice(11, 16),
    base64: (bytes) => Buffer.from(bytes).toString('base64'),
  };
  let clock = 1000000;
  const requests = [];
  const env = {
    app,
    fetch: async (url, options) => {
      requests.push({url, options});
      const a = answers.shift() || {status: 0};
      if (a.status === 0) throw new TypeError('network');
      return {
        status: a.status,
        headers: {get: (name) => (name === 'Retry-After' && a.retryAfter !== undefined ? String(a.retryAfter) : null)},
        json: async () => (a.body === undefined ? Promise.reject(new SyntaxError('no body')) : a.body),
      };
    },
    now: () => clock,
    setTimeout: () => 0,
    clearTimeout: () => {},
    lock: null,
    taken: () => Promise.resolve(),
  };
  const current = {server: 'http://127.0.0.1:9', token: 'tok', name: '3b', children: [{id: 7, name: 'Ana'}], removed: false};
  return {stores, app, env, requests, current, advance: (ms) => { clock += ms; },
          uploads: uploadsModule.create(env)};
}

const run = (id, ended) => ({id, drill: 'dayquiz', started: '2027-01-04T10:30:00.000Z', ended, stopped: false,
                             log: new Uint8Array([65, 13, 10]), wrong: 0, child: {id: 7, name: 'Ana'}});

async function queued(w, ...runs) {
  await w.app.classroom.set(w.current);
  for (const r of runs) {
    await w.app.runs.save(r);
    await w.uploads.add(r, w.current);
  }
}

test('each answer of the server, what it does to the waiting run', async (t) => {
  const cases = [
    // status, body, then: state of the upload (null: dropped), the run marked uploaded, the class removed
    {status: 201, body: {run: 'a'}, state: null, uploaded: true},
    {status: 200, body: {run: 'a'}, state: null, uploaded: true},
    {status: 400, body: {error: 'Das Protokoll ist unlesbar.'}, state: 'refused', message: 'Das Protokoll ist unlesbar.'},
    {status: 403, body: {error: 'Dieses Kind gehört nicht zur Klasse dieses Geräts.'}, state: 'refused'},
    {status: 413, body: {}, state: 'refused', message: 'Der Klassenserver hat das Protokoll nicht angenommen (413).'},
    {status: 409, body: {}, state: 'refused', message: /Durchgangsnummer/},
    {status: 401, body: {}, state: 'refused', removed: true, message: /kennt dieses Gerät nicht \(mehr\)/},
    {status: 503, body: {}, state: 'waiting', next: 30},
    {status: 500, body: {}, state: 'waiting', next: 5},
    {status: 0, state: 'waiting', next: 5},
  ];
  for (const c of cases) {
    await t.test(`HTTP ${c.status}`, async () => {
      const w = world([{status: c.status, body: c.body, retryAfter: c.status === 503 ? 30 : undefined}]);
      await queued(w, run('a', '2027-01-04T10:40:00.000Z'));
      await w.uploads.send();
      assert.strictEqual(w.requests.length, 1);
      const sent = w.requests[0];
      assert.strictEqual(sent.url, 'http://127.0.0.1:9/api/v1/runs');
      assert.strictEqual(sent.options.headers.Authorization, 'Bearer tok');
      assert.deepStrictEqual(JSON.parse(sent.options.body),
                             {run: 'a', drill: 'dayquiz', child: 7, started: '2027-01-04T10:30:00.000Z',
                              ended: '2027-01-04T10:40:00.000Z', log: 'QQ0K'});
      const upload = w.stores.uploads.get('a');
      assert.strictEqual(upload ? upload.state : null, c.state);
      if (c.message instanceof RegExp) assert.match(upload.message, c.message);
      else if (c.message) assert.strictEqual(upload.message, c.message);
      assert.strictEqual(!!w.stores.runs.get('a').uploaded, !!c.uploaded);
      assert.strictEqual(w.stores.settings.get('class').value.removed, !!c.removed);
      if (c.next) assert.strictEqual(upload.next - w.env.now(), c.next * 1000);
    });
  }
});

test('a server away holds the rest of the queue, and the next try comes ever later', async () => {
  const w = world([{status: 0}, {status: 0}, {status: 0}, {status: 201, body: {}}, {status: 201, body: {}}]);
  await queued(w, run('b', '2027-01-04T10:50:00.000Z'), run('a', '2027-01-04T10:40:00.000Z'));
  const tried = () => w.requests.map((r) => JSON.parse(r.options.body).run);
  await w.uploads.send();
  assert.deepStrictEqual(tried(), ['a'], 'only the oldest is tried while the server is away');
  await w.uploads.send();
  assert.deepStrictEqual(tried(), ['a', 'b'], 'a is not due again yet, b is');
  w.advance(5000);
  await w.uploads.send();
  assert.deepStrictEqual(tried(), ['a', 'b', 'a']);
  assert.strictEqual(w.stores.uploads.get('a').next - w.env.now(), 15000, 'the second wait is longer');
  await w.uploads.send(true);  // the network came back
  assert.deepStrictEqual(tried().slice(3), ['a', 'b']);
  assert.strictEqual(w.stores.uploads.size, 0);
});

test('each run goes with the token it was made under, and a refused token keeps its runs aside', async () => {
  // Class 3b's token is refused (a new database); the device joins again
  // and class 4a is on another server: neither new token takes 3b's runs.
  const w = world([{status: 401, body: {error: 'Der Klassenserver kennt dieses Gerät nicht (mehr).'}},
                   {status: 201, body: {}}, {status: 201, body: {}}]);
  await queued(w, run('a', '2027-01-04T10:40:00.000Z'), run('b', '2027-01-04T10:50:00.000Z'));
  const again = {...w.current, token: 'new'};
  await w.app.classroom.set(again);
  const other = {server: 'http://127.0.0.1:10', token: 'tok4a', name: '4a', children: [{id: 9, name: 'Udo'}]};
  await w.uploads.add({...run('c', '2027-01-04T11:00:00.000Z'), classroom: again}, other);
  await w.uploads.add({...run('d', '2027-01-04T11:10:00.000Z'), child: {id: 9, name: 'Udo'}, classroom: other}, again);
  await w.uploads.send();
  const sent = w.requests.map((r) => [JSON.parse(r.options.body).run, r.url.slice(0, 20), r.options.headers.Authorization]);
  assert.deepStrictEqual(sent, [['a', 'http://127.0.0.1:9/a', 'Bearer tok'], ['c', 'http://127.0.0.1:9/a', 'Bearer new'],
                                ['d', 'http://127.0.0.1:10/', 'Bearer tok4a']]);
  assert.deepStrictEqual(Array.from(w.stores.uploads.values()).map((u) => [u.run, u.state, u.lost, u.token]),
                         [['a', 'refused', true, 'tok'], ['b', 'refused', true, 'tok']]);
  await w.uploads.send(true);
  assert.strictEqual(w.requests.length, 3, 'a run kept aside is sent again');
  const words = w.uploads.words(await w.uploads.status());
  assert.match(words, /um 10:30 Uhr \(Klasse „3b“\) nicht angenommen: Der Klassenserver kennt dieses Gerät nicht \(mehr\)\. Es bleibt/);
  assert.doesNotMatch(words, /Lehrkraft|entfernt/);
});

test('keys and end beside the log: sent, and a run refused with them goes once more without', async () => {
  const w = world([{status: 400, body: {error: '„answers“ passt nicht.'}}, {status: 201, body: {}}]);
  await queued(w, {...run('a', '2027-01-04T10:40:00.000Z'), answers: [{question: 1, key: '3'}], finished: false,
                   endedAfter: 1});
  await w.uploads.send();
  const bodies = w.requests.map((r) => JSON.parse(r.options.body));
  assert.deepStrictEqual([bodies[0].answers, bodies[0].finished, bodies[0].ended_after], [[{question: 1, key: '3'}], false, 1]);
  assert.deepStrictEqual(Object.keys(bodies[1]).sort(), ['child', 'drill', 'ended', 'log', 'run', 'started']);
  assert.strictEqual(w.stores.uploads.size, 0);
  assert.ok(w.stores.runs.get('a').uploaded);
});

test('a forced send (the network back, a drill page\'s try) keeps to the server\'s Retry-After', async () => {
  const w = world([{status: 503, body: {}, retryAfter: 30}, {status: 201, body: {}}]);
  await queued(w, run('a', '2027-01-04T10:40:00.000Z'));
  await w.uploads.send();
  w.advance(10000);
  await w.uploads.send(true);
  assert.strictEqual(w.requests.length, 1, 'asked again before its Retry-After');
  w.advance(20000);
  await w.uploads.send(true);
  assert.strictEqual(w.requests.length, 2);
  assert.strictEqual(w.stores.uploads.size, 0);
});

test('the words for what waits and what was refused', async () => {
  const w = world([{status: 400, body: {error: 'Das Protokoll ist unlesbar.'}}]);
  await queued(w, run('a', '2027-01-04T10:40:00.000Z'), run('b', '2027-01-04T10:50:00.000Z'));
  assert.strictEqual(w.uploads.words(await w.uploads.status()), '2 Protokolle warten noch auf den Versand an den Klassenserver.');
  w.env.fetch = ((f) => async (...a) => (w.requests.length ? Promise.reject(new TypeError('x')) : f(...a)))(w.env.fetch);
  await w.uploads.send();
  assert.strictEqual(w.uploads.words(await w.uploads.status()),
                     '1 Protokoll wartet noch auf den Versand an den Klassenserver. Der Klassenserver hat das Protokoll ' +
                     'vom 2027-01-04 um 10:30 Uhr (Klasse „3b“) nicht angenommen: Das Protokoll ist unlesbar.');
});

// desktop/drills_send.cpp's table, read from its source: each {status,
// Sent::outcome} row. Its Sent names are the web's outcomes.
test('drills-send follows the same table', () => {
  const cpp = fs.readFileSync(path.join(source, 'desktop/drills_send.cpp'), 'utf8');
  const table = cpp.slice(cpp.indexOf('status_outcomes[] = {'), cpp.indexOf('};', cpp.indexOf('status_outcomes[] = {')));
  const rows = Array.from(table.matchAll(/\{(\d+), Sent::(\w+)\}/g)).map((m) => [Number(m[1]), m[2]]);
  assert.ok(rows.length >= 5, `only ${rows.length} rows read from drills_send.cpp`);
  const desktop = Object.fromEntries(rows);
  const web = Object.fromEntries(Object.entries(uploadsModule.outcomes).map(([s, o]) => [Number(s), o]));
  assert.deepStrictEqual(desktop, web);
  assert.match(cpp, /return Sent::later;\n\}/, 'drills-send: any other status is not "later"');
  for (const status of [0, 404, 500, 502]) assert.strictEqual(uploadsModule.outcome(status), 'later');
});
