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
// answers with 404 as if they were not there.
function serve(root, missing = []) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let name = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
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

module.exports = {serve, launch, quizrun, readPng, shotRgba, frameHash, describeDifference, canvasRgba, waitFor};
