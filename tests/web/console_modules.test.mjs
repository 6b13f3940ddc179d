// The console's modules are loaded by the browser as they are: every import
// of a module must name it with the same "?v=" suffix (another suffix would
// load it a second time, with a second copy of its state), and every module
// named must exist.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const web = path.join(root, 'web');
const dir = path.join(web, 'assets/console');
const SUFFIX = '?v=1.5.4';

function modules(d) {
  return fs.readdirSync(d, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? modules(path.join(d, e.name)) : e.name.endsWith('.js') ? [path.join(d, e.name)] : []);
}

// The module specifiers of a source: static imports and re-exports, and
// dynamic imports (a literal prefix up to a variable part is enough).
export function specifiers(src) {
  const out = [];
  const code = src.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"])\/\/.*$/gm, '$1');
  for (const m of code.matchAll(/\b(?:import|export)\s[^'";]*?\bfrom\s*(['"])([^'"]+)\1/g)) out.push({ target: m[2], whole: true });
  for (const m of code.matchAll(/\bimport\s*(['"])([^'"]+)\1/g)) out.push({ target: m[2], whole: true });
  for (const m of code.matchAll(/\bimport\s*\(\s*(['"])([^'"]*)\1\s*(\+[^)]*)?\)/g)) {
    const tail = m[3] ? (/(['"])([^'"]*)\1\s*$/.exec(m[3]) || [])[2] : undefined;
    out.push({ target: m[2], tail, whole: !m[3] });
  }
  return out;
}

test('the specifier reader finds every form of import', () => {
  const src = [
    "import { a } from './a.js?v=1';",
    "import * as b from \"./b.js?v=1\";",
    "import './c.js';",
    "export { d } from './d.js?v=2';",
    "const e = await import('./e/' + name + '.js?v=1');",
    "// import { no } from './commented.js';",
    "/* import './block.js'; */"
  ].join('\n');
  assert.deepEqual(specifiers(src).map((s) => s.target + (s.tail ? ' … ' + s.tail : '')).sort(),
    ['./a.js?v=1', './b.js?v=1', './c.js', './d.js?v=2', './e/ … .js?v=1']);
});

test('every import of a console module carries the version suffix and names a file', () => {
  // The promotion card's script sits beside the console's folder and imports from it.
  const files = modules(dir).concat(path.join(web, 'assets/promo.js'));
  assert.ok(files.some((f) => f.endsWith('main.js')), 'main.js exists');
  const html = fs.readFileSync(path.join(web, 'console.html'), 'utf8');
  const entries = [...html.matchAll(/<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(entries, ['assets/console/main.js' + SUFFIX], 'the page loads one module, main.js, with the suffix');
  let checked = 0;
  for (const f of files) {
    const rel = path.relative(web, f);
    for (const s of specifiers(fs.readFileSync(f, 'utf8'))) {
      if (!s.whole) {
        assert.ok(s.target.startsWith('./') && s.tail === '.js' + SUFFIX, `${rel}: dynamic import ${s.target}… must end in .js${SUFFIX}`);
        continue;
      }
      assert.ok(s.target.startsWith('./') || s.target.startsWith('../'), `${rel}: ${s.target} is a relative module`);
      assert.ok(s.target.endsWith('.js' + SUFFIX), `${rel}: ${s.target} must end in .js${SUFFIX}`);
      const target = path.resolve(path.dirname(f), s.target.slice(0, -SUFFIX.length));
      assert.ok(fs.existsSync(target), `${rel}: ${s.target} exists`);
      checked++;
    }
  }
  assert.ok(checked >= 5, `checked ${checked} imports`);
});

test('every listed panel has its module, its host and its template', async () => {
  const { PANELS } = await import('../../web/assets/console/panels.js' + SUFFIX);
  const html = fs.readFileSync(path.join(web, 'console.html'), 'utf8');
  for (const name of PANELS) {
    assert.ok(fs.existsSync(path.join(dir, 'panels', name + '.js')), `panels/${name}.js`);
    assert.match(html, new RegExp(`data-panel="${name}"`), `host of ${name}`);
    assert.match(html, new RegExp(`<template id="tpl-${name}"`), `template of ${name}`);
  }
  for (const name of ['people', 'chat', 'invites', 'adj', 'promo']) assert.match(html, new RegExp(`data-panel="${name}"`));
  assert.doesNotMatch(html, /TVLPanels/);
});
