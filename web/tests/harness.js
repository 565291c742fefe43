// What the browser tests share: a static server on 127.0.0.1 that can be
// stopped, headless Chromium, quizrun's runs (shots, tones, logs) and the
// comparison of the page's canvas with quizrun's shots.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const mimeTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
  '.dat': 'application/octet-stream',
};

// Serves `root` on a free port of 127.0.0.1; `missing` names files it
// answers with 404 as if they were not there, and `answers` (name to
// {status, body}, changeable while it runs) files it answers otherwise.
function serve(root, missing = [], answers = {}) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let name = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
    if (Object.prototype.hasOwnProperty.call(answers, name)) {
      const answer = answers[name];
      response.writeHead(answer.status, {'Content-Type': mimeTypes[path.extname(name)] || 'application/octet-stream'});
      response.end(answer.body);
      return;
    }
    const file = path.resolve(root, name);
    if (!file.startsWith(path.resolve(root) + path.sep) || missing.includes(name) || !fs.existsSync(file) ||
        !fs.statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {'Content-Type': mimeTypes[path.extname(file)] || 'application/octet-stream'});
    fs.createReadStream(file).pipe(response);
  });
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        stop: () => new Promise((done) => {
          for (const socket of sockets) socket.destroy();
          server.close(done);
        }),
      });
    });
  });
}

async function launch(puppeteer, chromium) {
  const args = ['--autoplay-policy=user-gesture-required'];
  // Chromium's sandbox refuses to run as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({executablePath: chromium, headless: true, args});
}

// ---- quizrun ----

// Runs quizrun on a program with the keys; returns its shots (decoded),
// tones (rows of numbers), log bytes, error line and exit status.
function quizrun(quizrunPath, program, keys, {picture = null, logName} = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'drills-web-'));
  const shots = path.join(dir, 'shots');
  fs.mkdirSync(shots);
  const work = path.join(dir, 'work');
  fs.mkdirSync(work);
  if (picture) fs.copyFileSync(picture, path.join(work, 'bild.dat'));
  const result = childProcess.spawnSync(quizrunPath, [
    program, '--keys', keys, '--dir', work, '--shots', shots, '--tones', path.join(dir, 'tones.tsv'),
  ], {encoding: 'utf8'});
  const names = fs.readdirSync(shots).filter((n) => /^shot-\d+\.png$/.test(n)).sort();
  const run = {
    status: result.status,
    errorLine: (result.stderr || '').trim().split('\n').filter((l) => /^Error /.test(l))[0] || null,
    shots: names.map((n) => readPng(path.join(shots, n))),
    tones: fs.readFileSync(path.join(dir, 'tones.tsv'), 'utf8').trim().split('\n').slice(1)
        .map((row) => row.split('\t').map(Number)),
    log: logName && fs.existsSync(path.join(work, logName)) ? fs.readFileSync(path.join(work, logName)) : null,
  };
  fs.rmSync(dir, {recursive: true, force: true});
  return run;
}

// An 8-bit indexed PNG as quizrun writes it: the pixels' palette indices
// and the palette's RGB.
function readPng(file) {
  const bytes = fs.readFileSync(file);
  let pos = 8;
  let width = 0, height = 0, palette = null;
  const data = [];
  while (pos < bytes.length) {
    const length = bytes.readUInt32BE(pos);
    const type = bytes.toString('ascii', pos + 4, pos + 8);
    const chunk = bytes.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      if (chunk[8] !== 8 || chunk[9] !== 3 || chunk[12] !== 0) throw new Error(`${file}: not an 8-bit indexed PNG`);
    } else if (type === 'PLTE') {
      palette = Buffer.from(chunk);
    } else if (type === 'IDAT') {
      data.push(chunk);
    }
    pos += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const indices = Buffer.alloc(width * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (width + 1)];
    const line = raw.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    for (let x = 0; x < width; x++) {
      const left = x > 0 ? indices[y * width + x - 1] : 0;
      const up = y > 0 ? indices[(y - 1) * width + x] : 0;
      const upLeft = x > 0 && y > 0 ? indices[(y - 1) * width + x - 1] : 0;
      let v = line[x];
      if (filter === 1) v += left;
      else if (filter === 2) v += up;
      else if (filter === 3) v += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft);
        v += pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      indices[y * width + x] = v & 0xFF;
    }
  }
  return {width, height, indices, palette};
}

// The shot as RGBA, each index through the palette.
function shotRgba(shot) {
  const out = Buffer.alloc(shot.width * shot.height * 4);
  for (let i = 0; i < shot.indices.length; i++) {
    const k = shot.indices[i] * 3;
    out[4 * i] = shot.palette[k];
    out[4 * i + 1] = shot.palette[k + 1];
    out[4 * i + 2] = shot.palette[k + 2];
    out[4 * i + 3] = 255;
  }
  return out;
}

// FNV-1a over RGBA bytes; the page computes the same over its canvas.
function frameHash(rgba) {
  let h = 0x811c9dc5;
  for (let i = 0; i < rgba.length; i++) {
    h ^= rgba[i];
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

// Where a canvas and a shot differ, in words (the first pixel and the count).
function describeDifference(rgba, height, shot) {
  if (height !== shot.height) return `canvas 640x${height}, shot ${shot.width}x${shot.height}`;
  const want = shotRgba(shot);
  let count = 0, first = -1;
  for (let i = 0; i < want.length; i += 4) {
    if (want[i] !== rgba[i] || want[i + 1] !== rgba[i + 1] || want[i + 2] !== rgba[i + 2]) {
      if (first < 0) first = i / 4;
      count++;
    }
  }
  if (!count) return null;
  const at = (i) => Array.from(rgba.subarray(4 * i, 4 * i + 3)).join(',');
  const exp = Array.from(want.subarray(4 * first, 4 * first + 3)).join(',');
  return `${count} pixels differ, the first at x ${first % 640}, y ${Math.floor(first / 640)}: ${at(first)} against ${exp}`;
}

// The page's canvas now, as RGBA.
async function canvasRgba(page) {
  const {height, data} = await page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const pixels = canvas.getContext('2d').getImageData(0, 0, 640, canvas.height).data;
    let text = '';
    for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));
    return {height: canvas.height, data: btoa(text)};
  });
  return {height, rgba: Buffer.from(data, 'base64')};
}

function waitFor(page, condition, arg, timeout = 120000) {
  return page.waitForFunction(condition, {timeout, polling: 50}, arg);
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// A drill's page, loaded and ready to start.
async function openDrill(context, url, page = null) {
  page = page || await context.newPage();
  page.on('pageerror', (error) => console.log(`  page error (${url}): ${error.message}`));
  await page.goto(url);
  await waitFor(page, () => !document.getElementById('start').disabled);
  return page;
}

// The page's canvas at each key wait against quizrun's shots.
async function expectFrames(page, shots) {
  const frames = await page.evaluate(() => window.drillsDebug.frames);
  check(frames.length === shots.length, `${frames.length} key waits in the page, ${shots.length} shots of quizrun`);
  for (let i = 0; i < shots.length; i++) {
    if (frames[i].height === shots[i].height && frames[i].hash === frameHash(shotRgba(shots[i]))) continue;
    const data = await page.evaluate((k) => btoa(String.fromCharCode.apply(null, window.drillsDebug.frameData[k])), i);
    const why = describeDifference(Buffer.from(data, 'base64'), frames[i].height, shots[i]);
    throw new Error(`key wait ${i + 1}: ${why}`);
  }
}

// The canvas read now, against one shot.
async function expectCanvas(page, shot, what) {
  const {height, rgba} = await canvasRgba(page);
  const why = describeDifference(rgba, height, shot);
  check(!why, `${what}: ${why}`);
}

// A page of a touch device of that size (CSS pixels).
async function touchPage(context, width, height) {
  const page = await context.newPage();
  await page.emulate({
    viewport: {width, height, isMobile: true, hasTouch: true, deviceScaleFactor: 1},
    userAgent: 'Mozilla/5.0 (Linux; Android 14; Tablet) AppleWebKit/537.36 (KHTML, like Gecko) Chrome Mobile Safari/537.36',
  });
  return page;
}

// A tap on the drill's picture at its pixel (x, y).
async function tapPicture(page, x, y) {
  const at = await page.evaluate((px, py) => {
    const canvas = document.getElementById('canvas');
    const box = canvas.getBoundingClientRect();
    const scale = Math.min(box.width / 640, box.height / canvas.height);
    return {
      x: box.left + (box.width - 640 * scale) / 2 + (px + 0.5) * scale,
      y: box.top + (box.height - canvas.height * scale) / 2 + (py + 0.5) * scale,
    };
  }, x, y);
  await page.touchscreen.tap(at.x, at.y);
}

// A browser context of its own whose downloads go to a folder of its own.
async function ownContext(browser) {
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'drills-downloads-'));
  const context = await browser.createBrowserContext({downloadBehavior: {policy: 'allow', downloadPath: downloads}});
  context.downloads = downloads;
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(downloads, {recursive: true, force: true});
  };
  return context;
}

// The bytes a download link of the page gives (a log), clicked as a user
// would; the page's context is one of ownContext's.
async function linkBytes(page, selector) {
  const name = await page.$eval(selector, (a) => a.getAttribute('download'));
  const file = path.join(page.browserContext().downloads, name);
  fs.rmSync(file, {force: true});
  await page.$eval(selector, (a) => a.click());
  for (let i = 0; i < 200 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
  check(fs.existsSync(file), `no ${name} was downloaded`);
  return fs.readFileSync(file);
}

module.exports = {
  serve, launch, quizrun, readPng, shotRgba, frameHash, describeDifference, canvasRgba, waitFor, check, openDrill,
  expectFrames, expectCanvas, touchPage, tapPicture, ownContext, linkBytes,
};
