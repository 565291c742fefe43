// The pages' ES modules and the build's file list: every module a page
// script imports is copied into the site and kept by the service worker
// (web/CMakeLists.txt's page_files), so the drills still start offline.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');

const web = path.resolve(__dirname, '../../web');

test('each imported module is in the site and the worker\'s list', () => {
  const cmake = fs.readFileSync(path.join(web, 'CMakeLists.txt'), 'utf8');
  const list = /set\(page_files([^)]*)\)/.exec(cmake)[1].split(/\s+/).filter(Boolean);
  // Written by the build, not kept in web/: in the site all the same.
  const generated = new Set(['log_format.js']);
  assert.match(cmake, /OUTPUT \$\{site\}\/log_format\.js/);
  const wanted = new Set();
  const visit = (file) => {
    if (wanted.has(file)) return;
    wanted.add(file);
    if (generated.has(file)) return;
    const text = fs.readFileSync(path.join(web, file), 'utf8');
    for (const m of text.matchAll(/^import [^;]*from '\.\/([\w.]+)';$/gm)) visit(m[1]);
  };
  for (const page of ['index.html', 'dayquiz.html', 'sumquiz.html']) {
    const html = fs.readFileSync(path.join(web, page), 'utf8');
    for (const m of html.matchAll(/<script type="module" src="([\w.]+)"><\/script>/g)) visit(m[1]);
  }
  assert.ok(wanted.size >= 6, `only ${[...wanted].join(', ')}`);
  for (const file of wanted) {
    assert.ok(list.includes(file) || generated.has(file), `${file} is not in page_files`);
  }
});
