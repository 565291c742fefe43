// The web build's figures in headless Chromium on 127.0.0.1:
//   size of each drill's .js + .wasm, gzipped;
//   navigation to the start button, and the start click to the first frame;
//   the renderer's CPU while dayquiz waits at question 1;
//   key event to the changed canvas;
//   the audio output's latency as the browser reports it.
// node bench.js --site DIR --chromium PATH --modules DIR [--idle SECONDS] [--settle SECONDS] [--runs N]
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const {createRequire} = require('module');
const harness = require('../../web/tests/harness');

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  if (i < 0) {
    if (fallback === undefined) throw new Error(`--${name} is missing`);
    return fallback;
  }
  return process.argv[i + 1];
}
const site = path.resolve(option('site'));
const chromium = option('chromium');
const puppeteer = createRequire(path.join(path.resolve(option('modules')), 'x.js'))('puppeteer-core');
const idleSeconds = Number(option('idle', '30'));
const settleSeconds = Number(option('settle', '45'));
const runs = Number(option('runs', '7'));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs) => `median ${median(xs).toFixed(1)}, min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}`;

function sizes() {
  console.log('== size, gzipped (level 9)');
  for (const drill of ['dayquiz', 'sumquiz']) {
    const js = fs.readFileSync(path.join(site, drill + '.js'));
    const wasm = fs.readFileSync(path.join(site, drill + '.wasm'));
    const gz = (b) => zlib.gzipSync(b, {level: 9}).length;
    console.log(`${drill}: js ${(gz(js) / 1024).toFixed(1)} KiB + wasm ${(gz(wasm) / 1024).toFixed(1)} KiB = ` +
                `${((gz(js) + gz(wasm)) / 1024).toFixed(1)} KiB (raw ${((js.length + wasm.length) / 1024).toFixed(0)} KiB)`);
  }
}

async function openAndStart(browser, url) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const t0 = Date.now();
  await page.goto(url);
  await harness.waitFor(page, () => !document.getElementById('start').disabled, null, 20000);
  const ready = await page.evaluate(() => performance.now());
  await page.click('#start');
  await harness.waitFor(page, () => window.drillsDebug.keyWaits >= 1);
  const first = await page.evaluate(() => window.drillsDebug.firstFrameMs);
  return {context, page, ready, first, wall: Date.now() - t0};
}

async function firstFrames(browser, url) {
  console.log(`== first frame, ${runs} fresh visits each`);
  for (const drill of ['dayquiz', 'sumquiz']) {
    const ready = [], first = [];
    for (let i = 0; i < runs; i++) {
      const run = await openAndStart(browser, `${url}${drill}.html?debug`);
      ready.push(run.ready);
      first.push(run.first);
      await run.context.close();
    }
    console.log(`${drill}: navigation to the start button ready ${range(ready)} ms; ` +
                `start click to the first frame ${range(first)} ms`);
  }
}

// CPU time of the browser's processes by type, in seconds.
async function cpuTimes(cdp) {
  const {processInfo} = await cdp.send('SystemInfo.getProcessInfo');
  const by = {};
  for (const p of processInfo) by[p.type] = (by[p.type] || 0) + p.cpuTime;
  return by;
}

// The renderer's CPU over the measured stretch. Chromium does housekeeping
// of its own some 30 s after a page has loaded (a static page shows it
// too), so the stretch begins after `settle` seconds; the start page,
// measured the same way beside it, is the floor.
async function idleOne(url, what, prepare) {
  const browser = await harness.launch(puppeteer, chromium);
  try {
    for (const page of await browser.pages()) await page.close();
    const cdp = await browser.target().createCDPSession();
    const page = await browser.newPage();
    await prepare(page);
    await new Promise((r) => setTimeout(r, settleSeconds * 1000));
    const before = await cpuTimes(cdp);
    await new Promise((r) => setTimeout(r, idleSeconds * 1000));
    const after = await cpuTimes(cdp);
    const share = (type) => ((after[type] || 0) - (before[type] || 0)) / idleSeconds * 100;
    return `${what}: renderer ${share('renderer').toFixed(2)} %, browser ${share('browser').toFixed(2)} %, ` +
           `audio service ${share('audio.mojom.AudioService').toFixed(2)} % of one core`;
  } finally {
    await browser.close();
  }
}

async function idle(url) {
  console.log(`== idle CPU over ${idleSeconds} s, from ${settleSeconds} s after the page loaded`);
  const lines = await Promise.all([
    idleOne(url, 'dayquiz at question 1, after a wrong answer and its tunes', async (page) => {
      await page.goto(`${url}dayquiz.html?debug`);
      await harness.waitFor(page, () => !document.getElementById('start').disabled, null, 20000);
      await page.click('#start');
      await harness.waitFor(page, () => window.drillsDebug.keyWaits >= 1);
      // The wrong tune plays twice; the audio output is suspended a second
      // after it has ended.
      await page.keyboard.press('3');
      await harness.waitFor(page, () => window.drillsDebug.keyWaits >= 2);
    }),
    idleOne(url, 'the start page (static, for comparison)', (page) => page.goto(`${url}index.html`)),
  ]);
  for (const line of lines) console.log(line);
}

async function keyToCanvas(browser, url) {
  console.log(`== key event to changed canvas (dayquiz, the right answer at question 1), ${runs} runs`);
  const latencies = [], frames = [];
  for (let i = 0; i < runs; i++) {
    const run = await openAndStart(browser, `${url}dayquiz.html?debug`);
    await run.page.evaluate(() => {
      // The animation frames from now on, to tell in which one the change shows.
      window.benchFrames = [];
      const tick = (t) => {
        window.benchFrames.push(t);
        if (window.benchFrames.length < 30) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const presents = await run.page.evaluate(() => window.drillsDebug.presents);
    await run.page.keyboard.press('7');
    await harness.waitFor(run.page, (n) => window.drillsDebug.presents > n, presents);
    await new Promise((r) => setTimeout(r, 300));
    const got = await run.page.evaluate((n) => ({
      key: window.drillsDebug.keyTimes[window.drillsDebug.keyTimes.length - 1],
      present: window.drillsDebug.presentTimes[n],
      frames: window.benchFrames,
    }), presents);
    latencies.push(got.present - got.key);
    // Frames that began after the key and before the canvas changed.
    frames.push(got.frames.filter((t) => t > got.key && t < got.present).length);
    await run.context.close();
  }
  console.log(`key to canvas ${range(latencies)} ms; animation frames that began in between: ${frames.join(' ')}`);
}

async function audioLatency(browser, url) {
  console.log('== audio output latency');
  const run = await openAndStart(browser, `${url}dayquiz.html?debug`);
  await run.page.keyboard.press('3');  // the wrong tune: the output runs
  await harness.waitFor(run.page, () => window.drillsDebug.soundBuffers > 5);
  const got = await run.page.evaluate(() => window.drillsDebug.latency());
  console.log(`baseLatency ${(got.base * 1000).toFixed(1)} ms + outputLatency ${(got.output * 1000).toFixed(1)} ms = ` +
              `${((got.base + got.output) * 1000).toFixed(1)} ms (sample rate ${got.rate} Hz); the page adds its ` +
              `buffer of ${got.buffer} samples (${(got.buffer / got.rate * 1000).toFixed(1)} ms) and the lookahead of ` +
              `${got.lookahead} units (${(got.lookahead * got.unitSeconds * 1000).toFixed(1)} ms)`);
  await run.context.close();
}

async function main() {
  sizes();
  const server = await harness.serve(site);
  const browser = await harness.launch(puppeteer, chromium);
  try {
    await firstFrames(browser, server.url);
    await keyToCanvas(browser, server.url);
    await audioLatency(browser, server.url);
  } finally {
    await browser.close();
  }
  await idle(server.url);
  await server.stop();
}

main().catch((error) => {
  console.log(error.stack || String(error));
  process.exit(1);
});
