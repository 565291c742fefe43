// The app around the drills, in headless Chromium: the layout on phones and
// tablets, whole runs by tapping the picture, the pad's ESC, leaving in the
// middle of a run, the screen-reader region, the runs kept and offered on
// the start page, one drill to one tab, a new build, responses that are
// never kept, storage cleared during a run, no JavaScript.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const harness = require('./harness');
const {check, openDrill, expectFrames, expectCanvas, waitFor} = harness;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Where the drills answer a tap, in their pixels: dayquiz's weekday boxes,
// sumquiz's three answers and its intro's J.
const boxTops = [101, 150, 198, 246, 295, 344, 392];
const dayquizTap = (digit) => [533, boxTops[digit - 1] + 16];
const sumquizTap = {j: [508, 312], 1: [400, 264], 2: [500, 264], 3: [590, 264]};
const anywhere = [320, 60];

// dayquiz's nine questions as its screen shows them, read out.
const dayquizQuestions = [
  'Der Tag nach dem Freitag heißt........... ?',
  'Zwei Tage nach dem Dienstag ist der...... ?',
  'Gestern war Montag, heute ist............ ?',
  'Heute ist Dienstag, vorgestern war....... ?',
  'Zwei Tage nach dem Samstag ist der....... ?',
  'Übermorgen ist Freitag, heute ist........ ?',
  'Vorgestern war Samstag, übermorgen ist... ?',
  'Sechs Tage nach dem Samstag ist der...... ?',
  'Heute ist Montag, in zehn Tagen ist der.. ?',
];

module.exports = function appCases({site, quizrunPath, picture, browser, server}) {
  const quizrun = (program, keys, logName) => harness.quizrun(quizrunPath, program, keys, {picture, logName});

  async function isolated(fn) {
    const context = await harness.ownContext(browser);
    try {
      return await fn(context);
    } finally {
      await context.close();
    }
  }

  // What the layout test measures, in CSS pixels: whether the page
  // scrolls, the picture as drawn in its canvas, the start button, the pad
  // and the pad keys that cannot be tapped at their centre.
  function measure() {
    const box = (e) => {
      const b = e.getBoundingClientRect();
      return {l: b.left, t: b.top, r: b.right, b: b.bottom, w: b.width, h: b.height, cx: b.left + b.width / 2,
              cy: b.top + b.height / 2};
    };
    const canvas = document.getElementById('canvas');
    const c = box(canvas);
    const scale = Math.min(c.w / 640, c.h / canvas.height);
    const w = 640 * scale, h = canvas.height * scale;
    const image = {l: c.l + (c.w - w) / 2, t: c.t + (c.h - h) / 2, w, h};
    image.r = image.l + w;
    image.b = image.t + h;
    const pad = document.getElementById('pad');
    const keys = Array.from(pad.querySelectorAll('button')).filter((b) => b.getClientRects().length > 0);
    const rows = new Set(keys.map((b) => Math.round(b.getBoundingClientRect().top))).size;
    const covered = keys.filter((b) => {
      const k = box(b);
      if (k.l < 0 || k.t < 0 || k.r > innerWidth || k.b > innerHeight) return true;
      const hit = document.elementFromPoint(k.cx, k.cy);
      return !(hit === b || b.contains(hit));
    }).map((b) => b.textContent);
    const root = document.scrollingElement;
    return {
      scrolls: root.scrollHeight > innerHeight || root.scrollWidth > innerWidth,
      pad: getComputedStyle(pad).display, padBox: box(pad), keys: keys.length, rows, covered, image,
      start: box(document.getElementById('start')), screen: box(document.getElementById('screen')),
    };
  }

  // Upright (or narrow): the picture the full width, the pad under it;
  // sideways: the pad beside it, the picture most of the height.
  async function layout(context) {
    const sizes = [[390, 844], [768, 1024], [1024, 768], [1366, 768]];
    for (const drill of ['dayquiz', 'sumquiz']) {
      const first = quizrun(drill, '').shots[0];
      for (const [width, height] of sizes) {
        const where = `${drill} at ${width}x${height}`;
        const page = await harness.touchPage(context, width, height);
        await openDrill(context, server.url + drill + '.html?debug', page);
        const before = await page.evaluate(measure);
        check(!before.scrolls, `${where}: the page scrolls before the start`);
        check(before.pad === 'none', `${where}: the pad shows before the start`);
        const s = before.start;
        check(s.w >= 150 && s.h >= 60 && Math.abs(s.cx - before.screen.cx) < 2 &&
              Math.abs(s.cy - before.screen.cy) < 0.1 * before.screen.h,
              `${where}: the start button is not big and centred: ${JSON.stringify(s)}`);
        if (width === 390) await expectCanvas(page, first, `${where}: the preview`);
        await page.tap('#start');
        await waitFor(page, () => window.drillsDebug.keyWaits >= 1);
        await waitFor(page, () => getComputedStyle(document.getElementById('pad')).display !== 'none');
        await sleep(200);  // full screen settles
        const m = await page.evaluate(measure);
        check(!m.scrolls, `${where}: the page scrolls`);
        check(m.covered.length === 0, `${where}: pad keys off the screen or covered: ${m.covered.join(', ')}`);
        if (width < height || width < 700) {
          check(m.image.w >= 0.97 * width, `${where}: the picture is ${m.image.w.toFixed(0)} of ${width} wide`);
          const rows = drill === 'dayquiz' && width <= 560 ? 3 : 2;
          check(m.padBox.t >= m.image.b - 1 && m.rows <= rows, `${where}: the pad is not under the picture in ${rows} rows`);
        } else {
          check(m.image.h >= 0.75 * height, `${where}: the picture is ${m.image.h.toFixed(0)} of ${height} high`);
          check(m.padBox.l >= m.image.r - 1, `${where}: the pad is not beside the picture`);
        }
        await page.close();
      }
    }
  }

  // What a phone's reader and finger meet, in CSS pixels: text smaller
  // than 16 px, a page wider than the screen, links and buttons smaller
  // than 44 x 44.
  function fit() {
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden' &&
        !e.closest('.spoken, noscript, [hidden]');
    const small = [];
    for (const e of document.querySelectorAll('body *')) {
      if (!shown(e)) continue;
      const own = Array.from(e.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim());
      const size = parseFloat(getComputedStyle(e).fontSize);
      if (own && size < 16) small.push(`${e.tagName}.${e.className} "${e.textContent.trim().slice(0, 20)}" ${size}px`);
    }
    const targets = Array.from(document.querySelectorAll('a, button')).filter(shown).map((e) => {
      const b = e.getBoundingClientRect();
      return {text: e.textContent.trim().slice(0, 24), w: b.width, h: b.height};
    });
    const root = document.scrollingElement;
    return {small, wide: root.scrollWidth > innerWidth ? root.scrollWidth : 0,
            tiny: targets.filter((t) => t.w < 43.5 || t.h < 43.5)};
  }
  async function expectFit(page, where) {
    const f = await page.evaluate(fit);
    check(f.small.length === 0, `${where}: text under 16 px: ${f.small.join('; ')}`);
    check(!f.wide, `${where}: the page is ${f.wide} px wide`);
    check(f.tiny.length === 0, `${where}: tap targets under 44x44: ${JSON.stringify(f.tiny)}`);
  }

  // Phones and a tablet, upright and sideways: text, widths and tap targets
  // of the start page (with earlier runs) and of a drill before, during and
  // after a run; the Esc question as a sheet on a narrow screen; the hint to
  // turn the phone; the result in large text.
  async function phoneSizes(context) {
    const shots = process.env.DRILLS_SHOTS;
    const setup = await context.newPage();
    await setup.goto(server.url + 'index.html');
    await setup.evaluate(async () => {
      for (let i = 0; i < 3; i++) {
        await window.drillsApp.runs.save({id: 'phone-' + i, drill: 'dayquiz', started: new Date(Date.UTC(2027, 0, 4, 9, i)).toISOString(),
                                          ended: new Date(Date.UTC(2027, 0, 4, 9, i + 5)).toISOString(), stopped: false,
                                          log: new Uint8Array([13, 10]), wrong: i, child: null});
      }
    });
    await setup.close();
    for (const [width, height] of [[360, 640], [390, 844], [844, 390], [768, 1024]]) {
      const where = `${width}x${height}`;
      const start = await harness.touchPage(context, width, height);
      await start.goto(server.url + 'index.html');
      await waitFor(start, () => document.querySelectorAll('#history tbody tr').length >= 3);
      await expectFit(start, `${where}, the start page`);
      if (shots) await start.screenshot({path: `${shots}/start-${where}.png`, fullPage: true});
      await start.close();

      const page = await harness.touchPage(context, width, height);
      await openDrill(context, server.url + 'dayquiz.html?debug', page);
      await expectFit(page, `${where}, before the start`);
      const hint = await page.$eval('.turn-hint', (e) => e.getClientRects().length > 0);
      check(hint === (width < 500 && width < height), `${where}: the hint to turn the phone ${hint ? 'shows' : 'is missing'}`);
      await page.tap('#start');
      await waitFor(page, () => window.drillsDebug.keyWaits >= 1 &&
                    getComputedStyle(document.getElementById('pad')).display !== 'none');
      await sleep(200);  // full screen settles
      await expectFit(page, `${where}, the drill`);
      if (shots) await page.screenshot({path: `${shots}/drill-${where}.png`});
      await page.tap('#pad .esc');
      await waitFor(page, () => !document.getElementById('confirm').hidden);
      const sheet = await page.evaluate(() => {
        const box = document.getElementById('confirm').getBoundingClientRect();
        const screen = document.getElementById('screen').getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(document.getElementById('confirm-no'));
        return {w: box.width, bottom: box.bottom, screenW: screen.width, screenBottom: screen.bottom,
                noLines: new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size};
      });
      check(sheet.noLines === 1, `${where}: "Nein, weiter üben" takes ${sheet.noLines} lines`);
      if (width <= 600) {
        check(sheet.w >= sheet.screenW - 1 && Math.abs(sheet.bottom - sheet.screenBottom) < 1,
              `${where}: the Esc question is not a sheet across the foot: ${JSON.stringify(sheet)}`);
      }
      await expectFit(page, `${where}, the Esc question`);
      if (shots) await page.screenshot({path: `${shots}/esc-${where}.png`});
      await page.tap('#confirm-yes');
      await waitFor(page, () => window.drillsDebug.keyWaits >= 2);
      await page.tap('#pad .next');
      await waitFor(page, () => window.drillsDebug.finished);
      const result = await page.evaluate(() => {
        const e = document.getElementById('ended');
        return {text: e.textContent, size: parseFloat(getComputedStyle(e).fontSize), shown: e.getClientRects().length > 0};
      });
      check(result.shown && result.size >= 28 && result.text === 'Abgebrochen, bis dahin 0 falsche Antworten.',
            `${where}: the result: ${JSON.stringify(result)}`);
      await expectFit(page, `${where}, after the run`);
      if (shots) await page.screenshot({path: `${shots}/after-${where}.png`});
      await page.close();
    }
  }

  // Leaving the page in the middle of a run asks first; "stay" keeps the
  // run going.
  async function leavingAsks(page) {
    let asked = null;
    page.once('dialog', (dialog) => {
      asked = dialog.type();
      dialog.dismiss();
    });
    await page.evaluate(() => { location.href = 'index.html'; });
    for (let i = 0; i < 100 && !asked; i++) await sleep(50);
    check(asked === 'beforeunload', `leaving in the middle of a run asked ${asked}`);
    await sleep(200);
    const still = await page.evaluate(() => location.pathname.endsWith('dayquiz.html') && !window.drillsDebug.finished);
    check(still, 'the run did not go on after staying');
  }

  // The pad's ESC asks "Übung beenden?"; no sends nothing, yes sends ESC.
  async function escAsks(page, yes) {
    const waits = await page.evaluate(() => window.drillsDebug.keyWaits);
    await page.tap('#pad .esc');
    await waitFor(page, () => !document.getElementById('confirm').hidden);
    const question = await page.$eval('#confirm-question', (e) => e.textContent);
    check(question === 'Übung beenden?', `ESC asked ${question}`);
    await page.tap(yes ? '#confirm-yes' : '#confirm-no');
    if (yes) return;
    await sleep(300);
    const after = await page.evaluate(() => ({
      shown: !document.getElementById('confirm').hidden, waits: window.drillsDebug.keyWaits,
    }));
    check(!after.shown && after.waits === waits, `after "Nein": ${JSON.stringify(after)}`);
  }

  // A whole dayquiz run on a phone held upright by taps on the picture:
  // quizrun's screens and log bytes, the screen-reader region's texts, and
  // the run on the start page.
  async function dayquizByTaps(context) {
    const keys = '3753124465';
    const want = quizrun('dayquiz', keys + '{ENTER}{ENTER}', 'TAGE.TXT');
    const page = await harness.touchPage(context, 390, 844);
    await openDrill(context, server.url + 'dayquiz.html?debug', page);
    await page.tap('#start');
    for (let i = 0; i < keys.length + 2; i++) {
      await waitFor(page, (n) => window.drillsDebug.keyWaits >= n, i + 1);
      if (i === 0) {
        // Beside the boxes a tap answers nothing.
        await harness.tapPicture(page, 200, 200);
        await sleep(300);
        check(await page.evaluate(() => window.drillsDebug.keyWaits === 1), 'a tap on the questions answered');
      }
      if (i === 2) await leavingAsks(page);
      if (i === 4) await escAsks(page, false);
      const [x, y] = i < keys.length ? dayquizTap(Number(keys[i])) : anywhere;
      await harness.tapPicture(page, x, y);
    }
    await waitFor(page, () => window.drillsDebug.finished);
    await expectFrames(page, want.shots);
    const log = await harness.linkBytes(page, '#download');
    check(log.equals(want.log), `the log (${log.length} bytes) differs from quizrun's (${want.log.length})`);

    const result = await page.$eval('#ended', (e) => e.textContent);
    check(result === 'Geschafft: 9 richtige Antworten, 1 falsche Antwort.', `the result: ${result}`);

    const spoken = await page.evaluate(() => window.drillsDebug.spoken);
    // Each question without its dots, with the weekdays to choose from.
    const days = '\nZur Wahl: 1 Sonntag, 2 Montag, 3 Dienstag, 4 Mittwoch, 5 Donnerstag, 6 Freitag, 7 Samstag.';
    const questions = dayquizQuestions.map((q) => q.replace(/\.+ \?$/, '?') + days);
    check(questions[0] === 'Der Tag nach dem Freitag heißt?' + days, questions[0]);
    const expected = [questions[0], ...questions, 'Ganz toll gemacht!!!\n<TASTE>',
                      'EINE STATISTISCHE AUSWERTUNG FINDEN SIE IN DER\nDATEI \'TAGE.TXT\''];
    check(spoken.length === expected.length, `${spoken.length} texts read out, ${expected.length} screens`);
    expected.forEach((text, i) => check(spoken[i] === text, `read out at key wait ${i + 1}: ${JSON.stringify(spoken[i])}`));
    const region = await page.$eval('#spoken', (e) => ({live: e.getAttribute('aria-live'), text: e.textContent}));
    check(region.live === 'polite' && region.text === expected[expected.length - 1],
          `the region: ${JSON.stringify(region)}`);

    // The start page lists the run: its date, time, wrong answers and log.
    const run = await page.evaluate(() => window.drillsDebug.runId);
    await page.goto(server.url + 'index.html');
    const row = `#history tr[data-run="${run}"]`;
    await waitFor(page, (r) => !!document.querySelector(r), row);
    const cells = await page.$$eval(row + ' td', (tds) => tds.map((td) => td.textContent));
    const now = new Date();
    const today = `${now.getDate()}.${now.getMonth() + 1}.${now.getFullYear()}`;
    check(cells[0] === today && /^\d\d:\d\d$/.test(cells[1]) && cells[2] === '1' && cells[3] === 'TAGE.TXT',
          `the start page lists ${JSON.stringify(cells)}`);
    const kept = await harness.linkBytes(page, row + ' a');
    check(kept.equals(want.log), 'the kept log differs');
    await page.close();
  }

  // A whole sumquiz run on a tablet held upright by taps: the intro's J,
  // the answers in the box, any key at the last two screens.
  async function sumquizByTaps(context) {
    const keys = 'j2123312213';
    const want = quizrun('sumquiz', keys + '{ENTER}{ENTER}', 'BOLMAR.TXT');
    const page = await harness.touchPage(context, 768, 1024);
    await openDrill(context, server.url + 'sumquiz.html?debug', page);
    await page.tap('#start');
    for (let i = 0; i < keys.length + 2; i++) {
      await waitFor(page, (n) => window.drillsDebug.keyWaits >= n, i + 1);
      if (i === 0) {
        // The intro waits for its J alone.
        await harness.tapPicture(page, 320, 100);
        await sleep(300);
        check(await page.evaluate(() => window.drillsDebug.keyWaits === 1), 'a tap beside the J went on');
      }
      const [x, y] = i < keys.length ? sumquizTap[keys[i]] : anywhere;
      await harness.tapPicture(page, x, y);
    }
    await waitFor(page, () => window.drillsDebug.finished);
    await expectFrames(page, want.shots);
    const log = await harness.linkBytes(page, '#download');
    check(log.equals(want.log), `the log (${log.length} bytes) differs from quizrun's (${want.log.length})`);
    const spoken = await page.evaluate(() => window.drillsDebug.spoken);
    // The first question with the children's table before it, without
    // its "???"; the next without the table.
    check(spoken[1] === 'Die fünf Kinder: Größe, Gewicht und Schulweg. Telm: 144 cm, 44 kg, 70 m. ' +
          'Ruko: 128 cm, 36 kg, 320 m. Pimo: 140 cm, 46 kg, 220 m. Femra: 136 cm, 32 kg, 450 m. ' +
          'Kolvin: 134 cm, 50 kg, 180 m.\nTelm ist cm größer als Ruko.\nDie Antworten: 1: 16 cm, 2: 12 cm, 3: 13 cm.\n' +
          'ANTWORT: 1, 2 oder 3?\n<ESC> = ABBRUCH', `question 1 read out as ${JSON.stringify(spoken[1])}`);
    check(spoken.some((t) => t.startsWith('Pimo ist kg schwerer als Femra\n')) &&
          !spoken.slice(2).some((t) => t.startsWith('Die fünf Kinder')), `read out: ${JSON.stringify(spoken.slice(2))}`);
    check(await page.$$eval('#children-table tbody tr', (rows) => rows.map((r) => r.textContent).join('|')) ===
          'Telm144 cm44 kg70 m|Ruko128 cm36 kg320 m|Pimo140 cm46 kg220 m|Femra136 cm32 kg450 m|Kolvin134 cm50 kg180 m',
          'the children\'s table for screen readers');
    await page.close();
  }

  // sumquiz's ESC from the pad, said yes to: the drill ends at once.
  async function sumquizEsc(context) {
    const want = quizrun('sumquiz', 'j{ESC}', 'BOLMAR.TXT');
    const page = await harness.touchPage(context, 1024, 768);
    await openDrill(context, server.url + 'sumquiz.html?debug', page);
    await page.tap('#start');
    await waitFor(page, () => window.drillsDebug.keyWaits >= 1);
    await harness.tapPicture(page, ...sumquizTap.j);
    await waitFor(page, () => window.drillsDebug.keyWaits >= 2);
    await escAsks(page, true);
    await waitFor(page, () => window.drillsDebug.finished);
    await expectFrames(page, want.shots);
    check((await harness.linkBytes(page, '#download')).equals(want.log), 'the log after ESC differs');
    await page.close();
  }

  // A second tab of a running drill says so and takes over on request; a
  // run cut off offers its log on the start page; the last 100 runs of a
  // drill are kept.
  async function oneTab(context) {
    const a = await openDrill(context, server.url + 'dayquiz.html?debug');
    await a.click('#start');
    await waitFor(a, () => window.drillsDebug.keyWaits >= 1);
    const b = await context.newPage();
    await b.goto(server.url + 'dayquiz.html?debug');
    await waitFor(b, () => !document.getElementById('elsewhere').hidden);
    check(await b.$eval('#start', (e) => e.disabled), 'the second tab can start the running drill');
    const start = await context.newPage();
    await start.goto(server.url + 'index.html');
    await waitFor(start, () => /anderen Tab/.test(document.querySelector('[data-drill="dayquiz"] .interrupted').textContent),
                  null);
    // Clicks go to the tab in front, as a user's do.
    await b.bringToFront();
    await b.click('#take-over');
    await waitFor(a, () => window.drillsDebug.finished);
    check(/übernommen/.test(await a.$eval('#notice', (e) => e.textContent)), 'the first tab does not say why it ended');
    await waitFor(b, () => !document.getElementById('start').disabled);
    await a.close();

    // The run in the second tab is cut off after one wrong answer.
    const want = quizrun('dayquiz', '3', 'TAGE.TXT');
    await b.click('#start');
    await waitFor(b, () => window.drillsDebug.keyWaits >= 1);
    await b.keyboard.press('3');
    await waitFor(b, () => window.drillsDebug.keyWaits >= 2);
    await waitFor(b, () => window.drillsApp.runs.list('dayquiz').then((runs) => runs[0] && runs[0].wrong === 1));
    await b.close();
    await start.reload();
    const offer = '[data-drill="dayquiz"] .interrupted a';
    await waitFor(start, (s) => !!document.querySelector(s), offer);
    check(await start.$eval(offer, (e) => e.textContent) === 'Letztes Protokoll herunterladen', 'no offer of the log');
    const bytes = await harness.linkBytes(start, offer);
    check(bytes.equals(want.log), `the interrupted run's log (${bytes.length} bytes) differs from quizrun's`);

    // Of 105 runs the latest 100 are kept, and listed.
    const kept = await start.evaluate(async () => {
      const app = window.drillsApp;
      for (let i = 0; i < 105; i++) {
        await app.runs.save({id: 'run-' + i, drill: 'sumquiz', started: new Date(Date.UTC(2026, 0, 1, 8, i)).toISOString(),
                             ended: new Date(Date.UTC(2026, 0, 1, 9, i)).toISOString(), stopped: false,
                             log: new Uint8Array([13, 10]), wrong: i % 4, child: null});
      }
      await app.runs.trim('sumquiz');
      return (await app.runs.list('sumquiz')).map((r) => r.id);
    });
    check(kept.length === 100 && kept[0] === 'run-104' && kept[99] === 'run-5', `kept ${kept[0]} … ${kept[99]} (${kept.length})`);
    await start.reload();
    await waitFor(start, () => document.querySelectorAll('#history [data-drill="sumquiz"] tbody tr').length === 100);
    await start.close();
  }

  // The tab closed 0.2 s after the third wrong answer, while its tune
  // plays: the start page offers the log with all three lines.
  async function closedInTune(context) {
    const want = quizrun('dayquiz', '333', 'TAGE.TXT');
    const page = await openDrill(context, server.url + 'dayquiz.html?debug');
    await page.click('#start');
    for (let i = 1; i <= 3; i++) {
      await waitFor(page, (n) => window.drillsDebug.keyWaits >= n, i);
      await page.keyboard.press('3');
    }
    await sleep(200);
    await page.close();
    const start = await context.newPage();
    await start.goto(server.url + 'index.html');
    const offer = '[data-drill="dayquiz"] .interrupted a';
    await waitFor(start, (s) => !!document.querySelector(s), offer);
    const bytes = await harness.linkBytes(start, offer);
    check(bytes.equals(want.log), `the log of the tab closed in the tune (${bytes.length} bytes) is not quizrun's ` +
          `(${want.log.length})`);
    check(await start.evaluate(() => localStorage.length === 0), 'the journal was not taken over');
    await start.close();
  }

  // A copy of the site a test can change: a new build of drill.css, with
  // its hash and a new cache name in sw.js.
  function siteCopy() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'drills-site-'));
    fs.cpSync(site, dir, {recursive: true});
    return {
      dir,
      newBuild(mark) {
        const css = path.join(dir, 'drill.css');
        const old = crypto.createHash('sha256').update(fs.readFileSync(css)).digest('hex');
        fs.appendFileSync(css, `/* ${mark} */\n`);
        const hash = crypto.createHash('sha256').update(fs.readFileSync(css)).digest('hex');
        const sw = path.join(dir, 'sw.js');
        const text = fs.readFileSync(sw, 'utf8').replace(old, hash)
            .replace(/drills-[0-9a-f]{16}/, 'drills-' + hash.slice(0, 16));
        fs.writeFileSync(sw, text);
        return 'drills-' + hash.slice(0, 16);
      },
      remove() { fs.rmSync(dir, {recursive: true, force: true}); },
    };
  }

  async function controlled(page) {
    await page.evaluate(() => navigator.serviceWorker.ready.then(() => new Promise((resolve) => {
      if (navigator.serviceWorker.controller) resolve();
      else navigator.serviceWorker.addEventListener('controllerchange', resolve);
    })));
  }

  // A new build waits while a run goes on, and takes over with a notice
  // when the drill is started again.
  async function newBuild(context) {
    const copy = siteCopy();
    const own = await harness.serve(copy.dir);
    try {
      const page = await openDrill(context, own.url + 'sumquiz.html?debug');
      await controlled(page);
      await page.evaluate(() => { window.sameDocument = true; });
      await page.click('#start');
      await waitFor(page, () => window.drillsDebug.keyWaits >= 1);
      await page.keyboard.press('j');
      await waitFor(page, () => window.drillsDebug.keyWaits >= 2);
      const name = copy.newBuild('the next build');
      await page.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r.update()));
      await waitFor(page, () => navigator.serviceWorker.getRegistration().then((r) => !!r.waiting));
      await sleep(500);
      const during = await page.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => ({
        same: window.sameDocument === true, waiting: !!r.waiting, finished: window.drillsDebug.finished,
      })));
      check(during.same && during.waiting && !during.finished, `in the middle of the run: ${JSON.stringify(during)}`);
      await page.keyboard.press('3');
      await waitFor(page, () => window.drillsDebug.keyWaits >= 3);
      await page.keyboard.press('Escape');
      await waitFor(page, () => window.drillsDebug.finished);
      check(await page.evaluate(() => window.sameDocument === true), 'the page reloaded at the end of the run');
      // The next start: "Noch einmal".
      await Promise.all([page.waitForNavigation({timeout: 60000}), page.click('#again')]);
      await waitFor(page, () => !document.getElementById('start').disabled);
      const after = await page.evaluate(() => Promise.all([
        caches.keys(), fetch('drill.css').then((r) => r.text()), document.getElementById('notice').textContent,
      ]));
      check(after[0].length === 1 && after[0][0] === name, `the caches after the start: ${after[0]}`);
      check(after[1].includes('the next build'), 'the page runs the old build');
      check(/neuesten Stand/.test(after[2]), `no notice of the new build: ${after[2]}`);
      await page.close();
    } finally {
      await own.stop();
      copy.remove();
    }
  }

  // A wrong response is never kept, and a file kept wrong is fetched again
  // once the server has it right.
  async function badResponses(context) {
    const answers = {'bild.dat': {status: 200, body: Buffer.from('not a picture')}};
    const own = await harness.serve(site, [], answers);
    // The SHA-256 of each kept copy of a file.
    const cachedFile = (page, file) => page.evaluate((f) => caches.keys().then((names) => Promise.all(
        names.map((n) => caches.open(n).then((c) => c.match(f)).then((r) => r ? r.arrayBuffer() : null))))
        .then((found) => Promise.all(found.filter(Boolean).map((b) => crypto.subtle.digest('SHA-256', b))))
        .then((digests) => digests.map((d) => Array.from(new Uint8Array(d), (x) => (x + 256).toString(16).slice(1)).join(''))), file);
    const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(path.join(site, file))).digest('hex');
    try {
      for (const bad of [{status: 200, body: Buffer.from('not a picture')}, {status: 500, body: Buffer.from('oops')}]) {
        answers['bild.dat'] = bad;
        const page = await context.newPage();
        // How the page's service worker ends up: installed or given up.
        await page.evaluateOnNewDocument(() => {
          const container = navigator.serviceWorker;
          const register = container.register.bind(container);
          window.workerSettled = new Promise((resolve) => {
            container.register = (...args) => register(...args).then((r) => {
              const w = r.installing || r.waiting || r.active;
              const settled = () => w.state === 'activated' || w.state === 'redundant';
              if (settled()) resolve(w.state);
              else w.addEventListener('statechange', () => { if (settled()) resolve(w.state); });
              return r;
            }, (error) => {
              resolve('refused');
              throw error;
            });
          });
        });
        page.on('pageerror', (error) => console.log(`  page error: ${error.message}`));
        await page.goto(own.url + 'sumquiz.html?debug');
        const state = await page.evaluate(() => window.workerSettled);
        const kept = await cachedFile(page, 'bild.dat');
        check(state === 'redundant' && kept.length === 0, `a ${bad.status} answer: the worker ${state}, ${kept.length} kept`);
        // The picture is checked before Start is offered.
        await waitFor(page, () => !document.getElementById('message').hidden);
        const got = await page.evaluate(() => [document.getElementById('start').hidden, document.getElementById('message').textContent]);
        check(got[0], `with a ${bad.status} picture Start is offered`);
        check(got[1].startsWith(bad.status === 200 ? 'Die Bilddatei bild.dat auf dem Server, von dem diese Seite kommt, ist beschädigt' :
                                'Die Bilddatei bild.dat fehlt auf dem Server'),
              `with a ${bad.status} picture the page says: ${got[1]}`);
        await page.close();
      }
      // The server has it right again: the build is kept, the picture with it.
      delete answers['bild.dat'];
      const page = await openDrill(context, own.url + 'sumquiz.html?debug');
      await controlled(page);
      await waitFor(page, () => caches.keys().then((n) => n.length === 1));
      const kept = await cachedFile(page, 'bild.dat');
      check(kept.length === 1 && kept[0] === sha('bild.dat'), 'the good picture was not kept');

      // A wasm kept wrong (as a broken store might leave it): the page has
      // it fetched again and loads.
      await page.evaluate(() => caches.keys().then((n) => caches.open(n[0])).then((c) => c.put('dayquiz.wasm',
          new Response(new Uint8Array([0, 97, 115, 109, 9, 9]), {headers: {'Content-Type': 'application/wasm'}}))));
      await openDrill(context, own.url + 'dayquiz.html?debug', page);
      const wasm = await cachedFile(page, 'dayquiz.wasm');
      check(wasm.length === 1 && wasm[0] === sha('dayquiz.wasm'), 'the broken wasm was not replaced');
      await page.close();
    } finally {
      await own.stop();
    }
  }

  // The site's data cleared in the middle of a run: the drill goes on, the
  // page says so, and the log is kept again.
  async function storageCleared(context) {
    const want = quizrun('dayquiz', '3', 'TAGE.TXT');
    const own = await harness.serve(site);
    try {
      const page = await openDrill(context, own.url + 'dayquiz.html?debug');
      await page.click('#start');
      await waitFor(page, () => window.drillsDebug.keyWaits >= 1);
      const cdp = await page.createCDPSession();
      await cdp.send('Storage.clearDataForOrigin', {origin: own.url.replace(/\/$/, ''), storageTypes: 'indexeddb'});
      await page.keyboard.press('3');
      await waitFor(page, () => window.drillsDebug.keyWaits >= 2);
      const got = await page.evaluate(() => ({
        notice: document.getElementById('notice').textContent, message: document.getElementById('message').hidden,
      }));
      check(got.message && /gelöscht/.test(got.notice), `after the storage was cleared: ${JSON.stringify(got)}`);
      page.on('dialog', (dialog) => dialog.accept());
      await page.reload();
      await waitFor(page, () => !document.getElementById('start').disabled);
      const stored = await page.evaluate(() => window.drillsDebug.storedLog());
      check(stored && Buffer.from(stored, 'base64').equals(want.log), 'the log was not kept again');
      await page.close();
    } finally {
      await own.stop();
    }
  }

  // With JavaScript off only the notice shows.
  async function noScript(context) {
    for (const file of ['index.html', 'dayquiz.html']) {
      const page = await context.newPage();
      await page.setJavaScriptEnabled(false);
      await page.goto(server.url + file);
      const seen = await page.evaluate(() => document.body.innerText.trim());
      check(/brauch(t|en) JavaScript/.test(seen) && !/Start|Alle Übungen|Lernspiele/.test(seen), `${file} without JavaScript: ${seen}`);
      await page.close();
    }
  }

  // The build keeps X.gz beside each file a server sends compressed.
  async function precompressed() {
    const zlib = require('zlib');
    const served = fs.readdirSync(site).filter((f) => /\.(html|js|css|wasm|webmanifest|dat|json)$/.test(f));
    check(served.length >= 14, `only ${served.length} files to compress`);
    for (const file of served) {
      const gz = path.join(site, file + '.gz');
      check(fs.existsSync(gz), `no ${file}.gz`);
      check(zlib.gunzipSync(fs.readFileSync(gz)).equals(fs.readFileSync(path.join(site, file))), `${file}.gz is not ${file}`);
    }
  }

  return [
    ['the build: each file also precompressed', precompressed],
    ['the layout on phones and tablets, the preview before the start', () => isolated(layout)],
    ['phone sizes: text, widths, tap targets, the Esc sheet, the result', () => isolated(phoneSizes)],
    ['dayquiz on a phone, by taps on the picture; read out; the run kept', () => isolated(dayquizByTaps)],
    ['sumquiz on a tablet, by taps on the picture', () => isolated(sumquizByTaps)],
    ['sumquiz: ESC of the pad', () => isolated(sumquizEsc)],
    ['one drill to one tab; a run cut off offers its log; 100 runs kept', () => isolated(oneTab)],
    ['the tab closed in the tune keeps every answer', () => isolated(closedInTune)],
    ['a new build waits for the run and takes over at the next start', () => isolated(newBuild)],
    ['wrong answers of the server never kept; a broken file fetched again', () => isolated(badResponses)],
    ['storage cleared in the middle of a run', () => isolated(storageCleared)],
    ['without JavaScript', () => isolated(noScript)],
  ];
};
