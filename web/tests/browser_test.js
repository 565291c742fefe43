// The web build in headless Chromium against quizrun: the same screens pixel
// for pixel, the same tones, the same log bytes, for the same keys; the key
// pad of a touch device; the drills offline; a missing picture and storage
// that is full.
//
// node browser_test.js --site DIR --quizrun PATH --chromium PATH --modules DIR
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const {createRequire} = require('module');
const harness = require('./harness');
const appCases = require('./app_cases');

function option(name) {
  const i = process.argv.indexOf('--' + name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error(`--${name} is missing`);
  return process.argv[i + 1];
}
const site = path.resolve(option('site'));
const quizrunPath = path.resolve(option('quizrun'));
const chromium = option('chromium');
const puppeteer = createRequire(path.join(path.resolve(option('modules')), 'x.js'))('puppeteer-core');
const picture = path.join(site, 'bild.dat');

const dayquizKeys = '3753124465xx';  // one wrong answer, the nine right ones, the two last screens
const sumquizKeys = 'j2123312213xx';

const {check, openDrill, expectFrames, expectCanvas} = harness;

async function typeAtEachWait(page, keys, perKey) {
  for (let i = 0; i < keys.length; i++) {
    await harness.waitFor(page, (n) => window.drillsDebug.keyWaits >= n, i + 1);
    if (perKey) await perKey(i);
    await page.keyboard.press(keys[i] === '\x1b' ? 'Escape' : keys[i]);
  }
  await harness.waitFor(page, () => window.drillsDebug.finished);
}

// The log as the page's download link gives it.
async function download(page, downloads, name) {
  const file = path.join(downloads, name);
  fs.rmSync(file, {force: true});
  await page.click('#download');
  for (let i = 0; i < 200 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
  check(fs.existsSync(file), `no ${name} was downloaded`);
  return fs.readFileSync(file);
}

function expectTones(got, want) {
  check(got.length === want.length, `${got.length} tones in the page, ${want.length} in quizrun's tones file`);
  for (let i = 0; i < want.length; i++) {
    check(got[i].join(' ') === want[i].join(' '), `tone ${i + 1}: ${got[i].join(' ')} against ${want[i].join(' ')}`);
  }
}

// ---- the cases ----

async function keysAtEachWait(context, server, downloads, program, keys, logName, startKey) {
  const want = harness.quizrun(quizrunPath, program, keys, {picture, logName});
  check(want.status === 0, `quizrun ended with ${want.status}`);
  const page = await openDrill(context, server.url + program + '.html?debug');
  const pad = await page.$eval('#pad', (e) => getComputedStyle(e).display);
  check(pad === 'none', 'the key pad shows without a touch screen');
  if (startKey) {
    // The start button has the focus: a key of the keyboard presses it.
    await page.keyboard.press(startKey);
  } else {
    await page.click('#start');
  }
  await harness.waitFor(page, () => window.drillsDebug.keyWaits >= 1);
  check(await page.evaluate(() => document.fullscreenElement === document.getElementById('screen')),
        'the drill is not full screen after the start');
  if (program === 'sumquiz') {
    // Alt+Enter leaves full screen and enters it again.
    for (const full of [false, true]) {
      await page.keyboard.down('Alt');
      await page.keyboard.press('Enter');
      await page.keyboard.up('Alt');
      await harness.waitFor(page, (f) => !!document.fullscreenElement === f, full);
    }
  }
  const last = keys.length - 1;
  await typeAtEachWait(page, keys, async (i) => {
    // Read through getImageData by the test itself, too: the first question,
    // after the wrong answer, the closing screen.
    if (i === 0 || i === 2 || i === last) await expectCanvas(page, want.shots[i], `key wait ${i + 1}`);
  });
  await expectFrames(page, want.shots);
  check(await page.evaluate(() => !document.fullscreenElement), 'still full screen after the end');
  const log = await download(page, downloads, logName);
  check(log.equals(want.log), `the downloaded ${logName} (${log.length} bytes) differs from quizrun's (${want.log.length})`);
  await page.click('#read');
  const text = await page.$eval('#log', (e) => e.textContent);
  check(text.length === want.log.length && text.includes('NICHT RICHTIG GELÖST:\r\n') && text.includes('══'),
        'the log shown in the page is not its text');
  // The log outlives the page.
  await page.reload();
  await harness.waitFor(page, () => !document.getElementById('start').disabled);
  const stored = await page.evaluate(() => window.drillsDebug.storedLog());
  check(stored && Buffer.from(stored, 'base64').equals(want.log), `after a reload the stored ${logName} differs`);
  await page.close();
}

async function toneLog(context, server, program, keys) {
  const want = harness.quizrun(quizrunPath, program, keys, {picture});
  const page = await openDrill(context, server.url + program + '.html?debug&hold');
  await page.keyboard.type(keys);  // held back, given one at a time as quizrun gives --keys
  await page.click('#start');
  await harness.waitFor(page, () => window.drillsDebug.finished);
  expectTones(await page.evaluate(() => window.drillsDebug.tones), want.tones);
  await expectFrames(page, want.shots);
  const audio = await page.evaluate(() => ({
    buffers: window.drillsDebug.audioBuffers, sound: window.drillsDebug.soundBuffers, late: window.drillsDebug.lateUnits(),
  }));
  check(audio.sound > 0, `the audio output played nothing (${JSON.stringify(audio)})`);
  console.log(`  ${program}: ${audio.buffers} audio buffers, ${audio.sound} with sound, ${audio.late} units held`);
  await page.close();
}

// A browser without WebAssembly or Web Audio: a message in German, no
// canvas waiting for nothing.
async function unsupported(context, server) {
  for (const missing of ['WebAssembly', 'AudioContext']) {
    const page = await context.newPage();
    await page.evaluateOnNewDocument((name) => {
      delete window[name];
      delete window.webkitAudioContext;
    }, missing);
    await page.goto(server.url + 'dayquiz.html');
    const got = await page.evaluate(() => ({
      message: document.getElementById('message').textContent,
      start: document.getElementById('start').hidden,
    }));
    check(got.start && got.message.includes('Dieser Browser kann die Übung leider nicht ausführen'),
          `without ${missing}: ${JSON.stringify(got)}`);
    await page.close();
  }
}

async function missingPicture(context) {
  // Missing, or there but not a picture: Start is not offered, and the page
  // says to tell the school's administrator (never to install a package).
  for (const [what, server] of [['missing', await harness.serve(site, ['bild.dat'])],
                                ['damaged', await harness.serve(site, [], {'bild.dat': {status: 200, body: 'kein Bild'}})]]) {
    try {
      const page = await context.newPage();
      await page.goto(server.url + 'sumquiz.html?debug');
      await harness.waitFor(page, () => !document.getElementById('message').hidden);
      const got = await page.evaluate(() => ({
        message: document.getElementById('message').textContent,
        start: document.getElementById('start').getClientRects().length > 0,
      }));
      check(!got.start, `picture ${what}: Start is offered`);
      const words = what === 'missing' ? 'Die Bilddatei bild.dat fehlt auf dem Server' : 'ist beschädigt (leer oder kein Bild)';
      check(got.message.includes(words) && got.message.includes('Administrator der Schule') &&
            !/Paket|package|install/i.test(got.message), `picture ${what}: the page says: ${got.message}`);
      await page.close();
    } finally {
      await server.stop();
    }
  }
}

// The pad's keys on a phone: wrong, right, ESC (asked, and said yes to),
// and the closing screen's "Weiter".
async function touch(context, server) {
  const keys = '37\x1b\r';
  const want = harness.quizrun(quizrunPath, 'dayquiz', '37{ESC}{ENTER}', {logName: 'TAGE.TXT'});
  const page = await harness.touchPage(context, 390, 844);
  await openDrill(context, server.url + 'dayquiz.html?debug', page);
  const shown = await page.evaluate(() => ({
    coarse: matchMedia('(pointer: coarse)').matches,
    pad: getComputedStyle(document.getElementById('pad')).display,
  }));
  check(shown.coarse && shown.pad === 'none', `the key pad shows before the start (${JSON.stringify(shown)})`);
  await page.tap('#start');
  await harness.waitFor(page, () => getComputedStyle(document.getElementById('pad')).display !== 'none');
  for (let i = 0; i < keys.length; i++) {
    await harness.waitFor(page, (n) => window.drillsDebug.keyWaits >= n, i + 1);
    await page.tap(`#pad button[data-code="${keys.charCodeAt(i)}"]`);
    if (keys[i] === '\x1b') await page.tap('#confirm-yes');
  }
  await harness.waitFor(page, () => window.drillsDebug.finished);
  await expectFrames(page, want.shots);
  await page.close();
}

async function storageFull(browser, server) {
  const context = await browser.createBrowserContext();
  const page = await openDrill(context, server.url + 'dayquiz.html?debug');
  // No room left in the page's storage: the log cannot be kept.
  const cdp = await page.createCDPSession();
  await cdp.send('Storage.overrideQuotaForOrigin', {origin: server.url.replace(/\/$/, ''), quotaSize: 1});
  await page.click('#start');
  await harness.waitFor(page, () => window.drillsDebug.finished);
  await harness.waitFor(page, () => /Durchgänge/.test(document.getElementById('space-words').textContent));
  const got = await page.evaluate(() => ({
    line: window.drillsDebug.errorLine,
    message: document.getElementById('message').textContent,
    space: document.getElementById('space').textContent,
    free: !document.getElementById('free-space').hidden,
    height: document.getElementById('canvas').height,
  }));
  check(got.line && got.line.startsWith('Error 61 '), `error line ${got.line}, expected error 61`);
  check(got.height === 400, 'the error line is not on the text screen');
  check(got.message.startsWith('Fehler 61: Der Speicher, den der Browser dieser Seite zugesteht, ist voll'),
        `the page says: ${got.message}`);
  check(/0 Durchgänge/.test(got.space) && /Einstellungen des Browsers/.test(got.space) && got.free &&
        !/disk|Delete|Paket/.test(got.message + got.space), `the advice: ${got.space}`);
  // The button deletes the earlier runs (one kept before the room ran out).
  await cdp.send('Storage.overrideQuotaForOrigin', {origin: server.url.replace(/\/$/, '')});
  await page.evaluate(() => window.drillsApp.runs.save({id: 'earlier', drill: 'dayquiz', started: '2027-01-04T09:30:00Z',
                                                       ended: '2027-01-04T09:35:00Z', stopped: false,
                                                       log: new Uint8Array(300), wrong: 1, child: null}));
  await page.click('#free-space');
  await harness.waitFor(page, () => /sind gelöscht/.test(document.getElementById('space-words').textContent));
  check((await page.evaluate(() => window.drillsApp.runs.all())).every((r) => r.id !== 'earlier'),
        'the earlier run is still kept');
  await context.close();
}

// Ctrl+Break at a question ends the drill at once, on the text screen.
async function ctrlBreak(context, server) {
  const page = await openDrill(context, server.url + 'dayquiz.html?debug');
  await page.click('#start');
  await harness.waitFor(page, () => window.drillsDebug.keyWaits >= 1);
  await page.keyboard.down('Control');
  await page.keyboard.press('Pause');
  await page.keyboard.up('Control');
  await harness.waitFor(page, () => window.drillsDebug.finished);
  const got = await page.evaluate(() => ({
    height: document.getElementById('canvas').height,
    error: window.drillsDebug.errorLine,
    waits: window.drillsDebug.keyWaits,
  }));
  check(got.height === 400 && !got.error && got.waits === 1, `after Ctrl+Break: ${JSON.stringify(got)}`);
  await page.close();
}

// A browser that gives the page no storage (IndexedDB refused, as private
// windows of some browsers do): the first log write is error 75.
async function storageRefused(context, server) {
  const page = await context.newPage();
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(window, 'indexedDB', {get() { throw new DOMException('refused', 'SecurityError'); }});
  });
  await page.goto(server.url + 'dayquiz.html?debug');
  await harness.waitFor(page, () => !document.getElementById('start').disabled);
  await page.click('#start');
  await harness.waitFor(page, () => window.drillsDebug.finished);
  const got = await page.evaluate(() => ({
    line: window.drillsDebug.errorLine,
    message: document.getElementById('message').textContent,
  }));
  check(got.line && got.line.startsWith('Error 75 '), `error line ${got.line}, expected error 75`);
  check(got.message.includes('nicht, Daten zu speichern'), `the page says: ${got.message}`);
  await page.close();
}

async function offline() {
  const server = await harness.serve(site);
  const browser = await harness.launch(puppeteer, chromium);
  try {
    const want = harness.quizrun(quizrunPath, 'dayquiz', '');
    const page = await browser.newPage();
    await page.goto(server.url + 'index.html');
    const kept = await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      for (let i = 0; i < 200; i++) {
        const names = await caches.keys();
        if (names.length) {
          const cache = await caches.open(names[0]);
          const files = (await cache.keys()).map((r) => new URL(r.url).pathname);
          if (files.length >= 14) return {names, files};
        }
        await new Promise((r) => setTimeout(r, 50));
      }
      return null;
    });
    check(kept && kept.names.length === 1 && /^drills-[0-9a-f]{16}$/.test(kept.names[0]),
          `the service worker kept ${JSON.stringify(kept)}`);
    await server.stop();
    const cdp = await page.createCDPSession();
    await cdp.send('Network.clearBrowserCache');
    const drill = await openDrill(browser, server.url + 'dayquiz.html?debug');
    const reachable = await drill.evaluate(() => fetch('not-there.txt').then(() => true, () => false));
    check(!reachable, 'the server still answers');
    await drill.click('#start');
    await harness.waitFor(drill, () => window.drillsDebug.keyWaits >= 1);
    await expectCanvas(drill, want.shots[0], 'question 1 offline');
  } finally {
    await browser.close();
    await server.stop().catch(() => {});
  }
}

// ---- running them ----

async function main() {
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'drills-downloads-'));
  const server = await harness.serve(site);
  const browser = await harness.launch(puppeteer, chromium);
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  const context = browser.defaultBrowserContext();
  const isolated = async (fn) => {
    const own = await browser.createBrowserContext();
    try {
      await fn(own);
    } finally {
      await own.close();
    }
  };
  const cases = [
    ['dayquiz: screens and log, a key at each wait', () => keysAtEachWait(context, server, downloads, 'dayquiz', dayquizKeys, 'TAGE.TXT')],
    ['dayquiz: tone log', () => isolated((c) => toneLog(c, server, 'dayquiz', dayquizKeys))],
    ['sumquiz: screens and log, a key at each wait', () => keysAtEachWait(context, server, downloads, 'sumquiz', sumquizKeys, 'BOLMAR.TXT', 'Enter')],
    ['sumquiz: tone log', () => isolated((c) => toneLog(c, server, 'sumquiz', sumquizKeys))],
    ['sumquiz: picture missing or damaged on the server', () => isolated(missingPicture)],
    ['dayquiz: the key pad on a phone', () => isolated((c) => touch(c, server))],
    ['a browser without WebAssembly or Web Audio', () => isolated((c) => unsupported(c, server))],
    ['dayquiz: storage full, error 61', async () => {
      const own = await harness.serve(site);
      try {
        await storageFull(browser, own);
      } finally {
        await own.stop();
      }
    }],
    ['dayquiz: storage refused, error 75', () => isolated((c) => storageRefused(c, server))],
    ['dayquiz: Ctrl+Break', () => isolated((c) => ctrlBreak(c, server))],
    ['dayquiz: offline after the first visit', offline],
    ...appCases({site, quizrunPath, picture, browser, server}),
  ];
  let failed = 0;
  // --only REGEX runs the cases whose names match (while working on one).
  const only = process.argv.includes('--only') ? new RegExp(option('only')) : null;
  const chosen = only ? cases.filter(([name]) => only.test(name)) : cases;
  await Promise.all(chosen.map(async ([name, run]) => {
    const start = Date.now();
    try {
      await run();
      console.log(`ok   ${name} (${((Date.now() - start) / 1000).toFixed(1)} s)`);
    } catch (error) {
      failed++;
      console.log(`FAIL ${name}: ${error.message}`);
    }
  }));
  await browser.close();
  await server.stop();
  fs.rmSync(downloads, {recursive: true, force: true});
  console.log(failed ? `${failed} of ${chosen.length} failed` : `all ${chosen.length} passed`);
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.log(`FAIL ${error.stack || error}`);
  process.exit(1);
});
