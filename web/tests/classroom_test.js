// The web app with the class server, in headless Chromium: three tablets
// (three browser contexts) join one class through its join link; each
// child does a run with wrong answers by keys, the last one while the
// server is away until after the run has ended (its log waits, then goes);
// a resend stores nothing twice; logs the server refuses are kept aside,
// and an unknown token is said so. Then the teacher logs in: the class page
// shows every run exactly once with its wrong answers, the drill page's
// chart its bars and the keys given, and each log is the bytes the drill
// wrote. Last, a tablet whose server lost its database joins the class
// made again (its waiting run goes under no new token, it is kept aside),
// and a shared tablet joins another class while a run of the first waits
// (it asks first; the run goes with the first class's token).
//
// node classroom_test.js --site DIR --classroom PATH --quizrun PATH --chromium PATH --modules DIR
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {createRequire} = require('module');
const harness = require('./harness');
const {check, expectFrames, waitFor} = harness;

function option(name) {
  const i = process.argv.indexOf('--' + name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error(`--${name} is missing`);
  return process.argv[i + 1];
}
const site = path.resolve(option('site'));
const classroom = path.resolve(option('classroom'));
const quizrunPath = path.resolve(option('quizrun'));
const chromium = option('chromium');
const puppeteer = createRequire(path.join(path.resolve(option('modules')), 'x.js'))('puppeteer-core');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'drills-classroom-'));
let database = 'sqlite:' + path.join(work, 'classroom.db');
const password = 'geheim-und-lang';

function command(args, input) {
  const result = childProcess.spawnSync(classroom, ['--database', database, ...args], {input, encoding: 'utf8'});
  check(result.status === 0, `classroom ${args.join(' ')}: ${result.status} ${result.stderr}`);
  return result.stdout;
}

// The server on `listen` (ADDRESS:PORT, port 0 for a free one); resolves
// with its origin once it says where it runs.
function startServer(listen) {
  const server = childProcess.spawn(classroom, ['--database', database, '--listen', listen, '--web', site],
                                    {stdio: ['ignore', 'pipe', 'pipe']});
  let said = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`classroom did not start: ${said}`)), 20000);
    const hear = (chunk) => {
      said += chunk;
      const m = /(http:\/\/127\.0\.0\.1:\d+)\/lehrkraft\//.exec(said);
      if (m) {
        clearTimeout(timer);
        resolve({origin: m[1], process: server});
      }
    };
    server.stdout.on('data', hear);
    server.stderr.on('data', hear);
    server.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`classroom ended with ${code}: ${said}`));
    });
  });
}

function stopServer(server) {
  return new Promise((resolve) => {
    server.process.removeAllListeners('exit');
    server.process.on('exit', resolve);
    server.process.kill('SIGTERM');
  });
}

// The dialogs a tablet's page shows: the device's name asked for on a
// join (answered "Tablet CHILD"), a question (answered yes).
function answerDialogs(page, name) {
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push({type: dialog.type(), message: dialog.message(), value: dialog.defaultValue()});
    dialog.accept(dialog.type() === 'prompt' ? name : undefined).catch(() => {});
  });
  return dialogs;
}

// A tablet joins through the link and picks its child.
async function join(browser, origin, secret, child) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.on('pageerror', (error) => console.log(`  page error (${child}): ${error.message}`));
  const dialogs = answerDialogs(page, `Tablet ${child}`);
  // What each upload carried beside its log, and the server's answer.
  const sent = [];
  page.on('response', (r) => {
    const q = r.request();
    if (q.method() !== 'POST' || !r.url().endsWith('/api/v1/runs')) return;
    const b = JSON.parse(q.postData());
    sent.push({status: r.status(), beside: JSON.stringify([b.answers, b.finished, b.ended_after])});
  });
  await page.goto(`${origin}/#join=${secret}`);
  await waitFor(page, () => document.querySelectorAll('#children .child').length > 0);
  const joined = await page.evaluate(() => window.drillsApp.classroom.get().then((c) => ({
    href: location.href, history: history.length, name: c.name, token: c.token, children: c.children.map((k) => k.name),
    server: c.server, notice: document.getElementById('notice').textContent,
  })));
  check(!joined.href.includes('#') && !joined.href.includes(secret), `the join link stays in the address: ${joined.href}`);
  check(joined.name === '3b' && joined.token.length >= 40 && joined.children.join(',') === 'Ana,Ben,Cem' &&
        joined.server === origin, `what the tablet keeps: ${JSON.stringify(joined)}`);
  check(/Klasse „3b“/.test(joined.notice), `the tablet says: ${joined.notice}`);
  check(dialogs.length === 1 && dialogs[0].type === 'prompt' && dialogs[0].value === 'Tablet',
        `the join asks for the device's name: ${JSON.stringify(dialogs)}`);
  const buttons = await page.$$('#children .child');
  const names = await Promise.all(buttons.map((b) => b.evaluate((e) => e.textContent)));
  await buttons[names.indexOf(child)].click();
  await waitFor(page, () => !document.getElementById('drills').hidden);
  check(await page.$eval('#child-name', (e) => e.textContent) === child, 'the chosen child is not shown');
  return {context, page, dialogs, sent};
}

// A run by keys on the tablet's drill page; `before(i)` runs before key i.
async function run(tablet, drill, keys, before) {
  const page = tablet.page;
  const startable = () => !document.getElementById('start').disabled && !document.getElementById('start').hidden;
  await Promise.all([page.waitForNavigation(), page.click(`#drills a[href="${drill}.html"]`)]);
  // The test's own key waits: the same page with ?debug, once the first has
  // made its storage (Chromium keeps a page left in the middle of that in
  // its back-forward cache, and the drill's database then never opens for
  // the next page).
  await waitFor(page, startable);
  await page.goto(page.url() + '?debug');
  await waitFor(page, startable);
  await page.click('#start');
  for (let i = 0; i < keys.length; i++) {
    await waitFor(page, (n) => window.drillsDebug.keyWaits >= n, i + 1);
    if (before) await before(i);
    await page.keyboard.press(keys[i] === '\x1b' ? 'Escape' : keys[i]);
  }
  await waitFor(page, () => window.drillsDebug.finished);
}

async function main() {
  command(['teacher', 'add', 'Frau Berg'], password + '\n');
  const added = command(['class', 'add', '3b', '--teacher', 'Frau Berg', '--children', 'Ana,Ben,Cem']).trim().split('\n');
  const secret = added[added.length - 1];
  // The browser first: one that fails to start leaves no server behind
  // (puppeteer ends its browser with this process).
  const browser = await harness.launch(puppeteer, chromium);
  let server = await startServer('127.0.0.1:0');
  const origin = server.origin;
  try {
    // Ana: dayquiz, question 1 wrong twice, then right, question 2 wrong,
    // ESC, the closing screen's key. Ben: sumquiz, question 1 wrong, ESC.
    // Cem: dayquiz, question 1 wrong, ESC, with the server away from the
    // wrong answer on.
    const plan = {
      Ana: {drill: 'dayquiz', keys: '3174\x1bx', quizrun: '3174{ESC}x', wrong: '3 (Fragen 1, 1, 2)', total: '3'},
      Ben: {drill: 'sumquiz', keys: 'j2\x1b', quizrun: 'j2{ESC}', wrong: '1 (Frage 1)', total: '1'},
      Cem: {drill: 'dayquiz', keys: '2\x1bx', quizrun: '2{ESC}x', wrong: '1 (Frage 1)', total: '1'},
    };
    const tablets = {};
    for (const child of Object.keys(plan)) tablets[child] = await join(browser, origin, secret, child);

    const wants = {};
    for (const [child, p] of Object.entries(plan)) {
      wants[child] = harness.quizrun(quizrunPath, p.drill, p.quizrun, {picture: path.join(site, 'bild.dat'),
                                                                     logName: p.drill === 'dayquiz' ? 'TAGE.TXT' : 'BOLMAR.TXT'});
    }
    // The uploads of the tablets' queues, from their own storage.
    const queued = (child) => tablets[child].page.evaluate(() => window.drillsApp.store.all('uploads').then((u) => u.length));

    await Promise.all(['Ana', 'Ben'].map(async (child) => {
      await run(tablets[child], plan[child].drill, plan[child].keys);
      await waitFor(tablets[child].page, () => window.drillsApp.store.all('uploads').then((u) => u.length === 0));
    }));

    // Cem's run: the server goes away after the first key wait.
    await run(tablets.Cem, plan.Cem.drill, plan.Cem.keys, async (i) => {
      if (i === 0) await stopServer(server);
    });
    const cem = tablets.Cem.page;
    await waitFor(cem, () => /1 Protokoll wartet noch/.test(document.getElementById('uploads').textContent));
    check(await queued('Cem') === 1, 'Cem\'s log is not waiting');
    server = await startServer(origin.replace('http://', ''));
    // The network comes back: the log goes at once.
    await cem.setOfflineMode(true);
    await cem.setOfflineMode(false);
    await waitFor(cem, () => window.drillsApp.store.all('uploads').then((u) => u.length === 0));
    await waitFor(cem, () => document.getElementById('uploads').hidden);

    // Each upload carried the keys given to each question and how the run
    // ended (ESC: not finished, after the question it came to), and was
    // taken.
    const beside = {
      Ana: '[[{"question":1,"key":"3"},{"question":1,"key":"1"},{"question":1,"key":"7"},{"question":2,"key":"4"}],false,2]',
      Ben: '[[{"question":1,"key":"2"}],false,1]',
      Cem: '[[{"question":1,"key":"2"}],false,1]',
    };
    for (const child of Object.keys(plan)) {
      const got = tablets[child].sent.filter((x) => x.status === 201);
      check(got.length === 1 && got[0].beside === beside[child], `${child}'s upload: ${JSON.stringify(tablets[child].sent)}`);
    }

    // The drills are what they are without a class.
    for (const child of Object.keys(plan)) await expectFrames(tablets[child].page, wants[child].shots);

    // A resend of Ana's run (as after an answer lost on its way) stores
    // nothing twice: the server answers 200.
    const resent = await tablets.Ana.page.evaluate(async () => {
      const app = window.drillsApp;
      const runs = await app.runs.list('dayquiz');
      const current = await app.classroom.get();
      const r = runs[0];
      const body = {run: r.id, drill: r.drill, child: r.child.id, started: r.started, ended: r.ended,
                    log: btoa(String.fromCharCode.apply(null, r.log))};
      const answer = await fetch('/api/v1/runs', {method: 'POST', body: JSON.stringify(body),
        headers: {'Content-Type': 'application/json', 'Authorization': 'Bearer ' + current.token}});
      const kept = (await caches.keys()).length ? await Promise.all((await caches.keys()).map(
          (n) => caches.open(n).then((c) => c.keys()).then((ks) => ks.map((k) => new URL(k.url).pathname)))) : [];
      return {status: answer.status, api: kept.flat().filter((p) => p.startsWith('/api/'))};
    });
    check(resent.status === 200, `the resend was answered ${resent.status}`);
    check(resent.api.length === 0, `the service worker kept answers of the API: ${resent.api}`);

    // A log for a child of no class of this device is refused (403) and
    // kept aside with the server's reason; a token the server does not know
    // (401) keeps the log aside too, and says that the server does not know
    // the device (not that anyone removed it).
    const ben = tablets.Ben.page;
    await ben.goto(origin + '/index.html');
    const refusals = await ben.evaluate(async () => {
      const app = window.drillsApp;
      const current = await app.classroom.get();
      const log = (await app.runs.list('sumquiz'))[0].log;
      const run = (id, child) => ({id, drill: 'sumquiz', child: {id: child, name: 'x'}, started: new Date().toISOString(),
                                   ended: new Date().toISOString(), log});
      await app.uploads.add(run(app.uuid(), 987654), current);
      await app.uploads.send(true);
      const refused = await app.uploads.status();
      current.token = 'not-a-token-of-this-server-not-a-token-of-this-server';
      await app.classroom.set(current);
      await app.uploads.dropRefused();
      await app.uploads.add(run(app.uuid(), current.children[0].id), current);
      await app.uploads.send(true);
      const removed = await app.uploads.status();
      return {refused: refused.refused.length, refusedWords: app.uploads.words(refused), removed: removed.removed,
              waiting: removed.waiting, lost: removed.refused.filter((u) => u.lost).length,
              removedWords: app.uploads.words(removed)};
    });
    check(refusals.refused === 1 && /nicht angenommen: \S/.test(refusals.refusedWords),
          `a log the server refuses: ${JSON.stringify(refusals)}`);
    check(refusals.removed && refusals.waiting === 0 && refusals.lost === 1 &&
          /kennt dieses Gerät nicht \(mehr\)/.test(refusals.removedWords) && !/entfernt/.test(refusals.removedWords),
          `an unknown token: ${JSON.stringify(refusals)}`);
    await ben.reload();
    await waitFor(ben, () => /kennt dieses Gerät nicht \(mehr\)/.test(document.getElementById('uploads').textContent) &&
                             document.querySelectorAll('#refused-logs a[download]').length === 1);

    // The teacher.
    const teacher = await (await browser.createBrowserContext()).newPage();
    await teacher.goto(origin + '/lehrkraft/');
    await teacher.type('input[name="name"]', 'Frau Berg');
    await teacher.type('input[name="passwort"]', password);
    await Promise.all([teacher.waitForNavigation(), teacher.click('form[action="/lehrkraft/anmelden"] button')]);
    const classes = await teacher.$$eval('table tbody tr', (rows) => rows.map((r) => Array.from(r.cells, (c) => c.textContent)));
    check(classes.length === 1 && classes[0][0] === '3b' && classes[0][2] === '3', `the classes: ${JSON.stringify(classes)}`);
    await Promise.all([teacher.waitForNavigation(), teacher.click('table tbody tr a')]);
    const overview = await teacher.$$eval('table.overview tbody tr', (rows) => rows.map((r) => ({
      child: r.cells[0].textContent,
      cells: Array.from(r.cells).slice(1).map((c) => (c.querySelector('.count') || c).textContent),
    })));
    // Per drill (Wochentage, Sachaufgaben): the last run (its day and its
    // wrong answers), then the trend with the count of runs.
    for (const [child, p] of Object.entries(plan)) {
      const row = overview.find((r) => r.child === child);
      check(row, `no row for ${child}`);
      const at = p.drill === 'dayquiz' ? 0 : 2;
      const other = p.drill === 'dayquiz' ? 2 : 0;
      check(/^\d\d\.\d\d\. /.test(row.cells[at]) && row.cells[at].includes(`${p.wrong} falsch`) &&
            row.cells[at + 1] === '1×' && row.cells[other] === '–',
            `the class page for ${child}: ${JSON.stringify(row.cells)}`);
    }
    const classUrl = teacher.url().replace(/\/$/, '');

    // The chart of dayquiz: question 1 wrong for two children, three times;
    // question 2 for one, once; the others never.
    await teacher.goto(classUrl + '/uebung/dayquiz');
    const bars = await teacher.$$eval('rect.bar', (rects) => rects.map((r) => [
      Number(r.dataset.question), r.dataset.measure, Number(r.dataset.value)]));
    const bar = (q, measure) => (bars.find((b) => b[0] === q && b[1] === measure) || [0, '', NaN])[2];
    for (let q = 1; q <= 9; q++) {
      const want = q === 1 ? [2, 3] : q === 2 ? [1, 1] : [0, 0];
      check(bar(q, 'kinder') === want[0] && bar(q, 'mal') === want[1],
            `the chart at question ${q}: ${bar(q, 'kinder')} children, ${bar(q, 'mal')} times`);
    }
    // The keys given: Ana 3, 1, 7 (right) to question 1 and 4 to question 2,
    // Cem 2 to question 1.
    const keys = await teacher.$$eval('table.answers tbody tr', (rows) => rows.map((r) => [
      Number(r.dataset.question), Array.from(r.querySelectorAll('td[data-key]'), (c) => Number(c.dataset.count))]));
    const keysOf = (q) => ((keys.find((k) => k[0] === q) || [0, []])[1]).join(',');
    if (keys.length === 0) {
      // A server that keeps no keys yet says so on the page.
      check(/kein Gerät die gedrückten Tasten gesendet/.test(await teacher.content()), 'the drill page has no table of keys');
      console.log('note the drill page shows no keys given (the server keeps none yet)');
    } else {
      check(keysOf(1) === '1,1,1,0,0,0,1' && keysOf(2) === '0,0,0,1,0,0,0' && keysOf(3) === '0,0,0,0,0,0,0',
            `the keys given on the drill page: ${JSON.stringify(keys)}`);
    }

    // Each child's log on the server is the bytes the drill wrote.
    for (const child of Object.keys(plan)) {
      await teacher.goto(classUrl);
      await Promise.all([teacher.waitForNavigation(), teacher.click(`table.overview a::-p-text(${child})`)]);
      const links = await teacher.$$eval('a[href$="/protokoll"]', (as) => as.map((a) => a.href));
      check(links.length === 1, `${child} has ${links.length} runs`);
      const bytes = await teacher.evaluate((url) => fetch(url).then((r) => r.arrayBuffer()).then((b) =>
        btoa(String.fromCharCode.apply(null, new Uint8Array(b)))), links[0]);
      check(Buffer.from(bytes, 'base64').equals(wants[child].log), `${child}'s log on the server differs from quizrun's`);
    }
    console.log('ok   three tablets, one class: every run once, its wrong answers, the chart, the logs');

    // A lost database: the server comes back on a new one, the class is
    // made again (its children get the same numbers), and Ana's tablet
    // joins it again while one of its runs waits. That run goes under no
    // new token: the old one is refused, and the run is kept aside.
    const t = tablets.Ana.page;
    const posted = [];
    t.on('request', (r) => {
      if (r.method() === 'POST' && r.url().endsWith('/api/v1/runs')) {
        posted.push({run: JSON.parse(r.postData()).run, auth: r.headers().authorization});
      }
    });
    const answered = [];
    t.on('response', (r) => {
      const q = r.request();
      if (q.method() === 'POST' && r.url().endsWith('/api/v1/runs')) {
        answered.push({run: JSON.parse(q.postData()).run, auth: q.headers().authorization, status: r.status()});
      }
    });
    const token = () => t.evaluate(() => window.drillsApp.classroom.get().then((c) => c.token));
    const pick = async (child) => {
      await waitFor(t, () => document.querySelectorAll('#children .child').length > 0);
      await t.evaluate((name) => Array.from(document.querySelectorAll('#children .child'))
                                     .find((b) => b.textContent === name).click(), child);
      await waitFor(t, () => !document.getElementById('drills').hidden);
    };
    const firstToken = await token();
    await t.goto(origin + '/index.html');
    await waitFor(t, () => !document.getElementById('drills').hidden);
    await run(tablets.Ana, 'dayquiz', '2\x1bx', async (i) => {
      if (i === 0) await stopServer(server);
    });
    const lostRun = await t.evaluate(() => window.drillsDebug.runId);
    database = 'sqlite:' + path.join(work, 'made-again.db');
    command(['teacher', 'add', 'Frau Berg'], password + '\n');
    const made = command(['class', 'add', '3b', '--teacher', 'Frau Berg', '--children', 'Ana,Ben,Cem']).trim().split('\n');
    server = await startServer(origin.replace('http://', ''));
    const asked = tablets.Ana.dialogs.length;
    await t.goto(`${origin}/#join=${made[made.length - 1]}`);
    await pick('Ana');
    const secondToken = await token();
    await t.evaluate(() => window.drillsApp.uploads.send(true));
    await waitFor(t, () => window.drillsApp.store.all('uploads').then((u) => u.length === 1 && u[0].lost));
    await t.reload();
    await waitFor(t, () => /kennt dieses Gerät nicht \(mehr\)/.test(document.getElementById('uploads').textContent) &&
                           document.querySelectorAll('#refused-logs a[download]').length === 1);
    const rejoin = tablets.Ana.dialogs.slice(asked);
    check(rejoin.length === 1 && rejoin[0].type === 'prompt' && rejoin[0].value === 'Tablet Ana',
          `joining the same class again asks only for the name, as before: ${JSON.stringify(rejoin)}`);
    const lostPosts = posted.filter((p) => p.run === lostRun);
    check(secondToken !== firstToken && lostPosts.length >= 1 && lostPosts.every((p) => p.auth === 'Bearer ' + firstToken),
          `the waiting run went under a token it was not made under: ${JSON.stringify(lostPosts)}`);

    // A shared tablet: class 4a is made on the server; the tablet, in 3b,
    // has a run of Ana waiting (the server away) when it joins 4a. It asks
    // first, and the run goes to 3b with 3b's token.
    const made4a = command(['class', 'add', '4a', '--teacher', 'Frau Berg', '--children', 'Dana,Emil']).trim().split('\n');
    await run(tablets.Ana, 'sumquiz', 'j2\x1b', async (i) => {
      if (i === 0) await stopServer(server);
    });
    const sharedRun = await t.evaluate(() => window.drillsDebug.runId);
    await waitFor(t, () => window.drillsApp.store.all('uploads').then((u) => u.some((x) => x.state === 'waiting')));
    server = await startServer(origin.replace('http://', ''));
    const before4a = tablets.Ana.dialogs.length;
    await t.goto(`${origin}/#join=${made4a[made4a.length - 1]}`);
    await pick('Dana');
    const thirdToken = await token();
    await waitFor(t, () => window.drillsApp.store.all('uploads').then((u) => !u.some((x) => x.state === 'waiting')));
    const switched = tablets.Ana.dialogs.slice(before4a).map((d) => d.message);
    check(switched.length === 2 && switched[1] === 'Dieses Gerät gehört zur Klasse 3b. Zur Klasse 4a wechseln?',
          `joining another class: ${JSON.stringify(switched)}`);
    const sharedAnswers = answered.filter((a) => a.run === sharedRun);
    check(thirdToken !== secondToken && sharedAnswers.some((a) => a.status === 201) &&
          sharedAnswers.every((a) => a.auth === 'Bearer ' + secondToken),
          `the waiting 3b run: ${JSON.stringify(sharedAnswers)}`);
    console.log('ok   a lost database and a shared tablet: each waiting run under its own token only');
  } finally {
    await browser.close();
    await stopServer(server).catch(() => {});
    fs.rmSync(work, {recursive: true, force: true});
  }
}

main().then(() => process.exit(0), (error) => {
  console.log(`FAIL ${error.stack || error}`);
  process.exit(1);
});
