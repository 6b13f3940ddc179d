// The translation dictionary: languages, key set, placeholders, fixed English
// texts, real translations, and every key that the pages name.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { FAMILIES, MARKUP_KEYS, ENGLISH, PLACEHOLDERS } from './fixtures.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const web = path.join(root, 'web');

function loadDictionary() {
  const ctx = {};
  vm.createContext(ctx);
  vm.runInContext((fs.readFileSync(path.join(web, 'assets/i18n.js'), 'utf8') + '\n' + fs.readFileSync(path.join(web, 'assets/i18n-console.js'), 'utf8')) + '\nthis.D = TVL_I18N;', ctx);
  return ctx.D;
}

const D = loadDictionary();
const LANGS = ['en', 'tr', 'de', 'es', 'it', 'pt', 'hi', 'ja', 'fr', 'sv', 'no', 'da', 'fi', 'ru', 'uk', 'az', 'nl'];
const ALL_KEYS = Object.values(FAMILIES).flat();
const holes = (s) => [...new Set((String(s).match(/\{\w+\}/g) || []).map((p) => p.slice(1, -1)))].sort();

test('the dictionary holds exactly the seventeen languages', () => {
  assert.deepEqual(Object.keys(D).sort(), [...LANGS].sort());
});

// A plural form: a key's text for one of its language's plural categories
// (Intl.PluralRules); the key itself is the "other" form.
const FORM = /^(.+)\.(zero|one|two|few|many)$/;
const isForm = (l, k) => { const m = FORM.exec(k); return !!(m && Object.prototype.hasOwnProperty.call(D[l], m[1])); };
const baseKeys = (l) => Object.keys(D[l]).filter((k) => !isForm(l, k));

test('English holds every key of every family and nothing else', () => {
  assert.equal(ALL_KEYS.length, 510);
  assert.deepEqual(baseKeys('en').sort(), [...ALL_KEYS].sort());
  const sizes = { addr: 8, adj: 24, c: 15, cam: 9, chat: 5, dd: 12, deck: 11, e: 40, ic: 30, inv: 27, l: 31, pr: 31, q: 23, rec: 34, rl: 15, terms: 11, tun: 13 };
  for (const [fam, n] of Object.entries(sizes)) assert.equal(FAMILIES[fam].length, n, fam);
});

test('every language has the English key set and the same placeholders', () => {
  const en = baseKeys('en').sort();
  for (const l of LANGS) {
    assert.deepEqual(baseKeys(l).sort(), en, `key set of ${l}`);
    for (const k of en) {
      assert.equal(typeof D[l][k], 'string', `${l} ${k}`);
      assert.ok(D[l][k].trim() !== '', `${l} ${k} is empty`);
      assert.deepEqual(holes(D[l][k]), holes(D.en[k]), `placeholders of ${l} ${k}`);
    }
  }
});

test('every counted text has exactly its language\'s plural forms, with the same placeholders', () => {
  const counted = [...new Set(Object.keys(D.en).filter((k) => isForm('en', k)).map((k) => FORM.exec(k)[1]))].sort();
  assert.ok(counted.includes('n.listening') && counted.includes('count.waiting') && counted.includes('q.sent'), counted.join(' '));
  for (const l of LANGS) {
    const cats = new Intl.PluralRules(l).resolvedOptions().pluralCategories.filter((c) => c !== 'other').sort();
    const forms = Object.keys(D[l]).filter((k) => isForm(l, k));
    for (const base of counted) {
      const have = forms.filter((k) => FORM.exec(k)[1] === base).map((k) => FORM.exec(k)[2]).sort();
      assert.deepEqual(have, cats, `${l} ${base}`);
      for (const c of cats) assert.deepEqual(holes(D[l][base + '.' + c]), holes(D.en[base]), `placeholders of ${l} ${base}.${c}`);
    }
    assert.ok(forms.every((k) => counted.includes(FORM.exec(k)[1])), `${l}: forms of a key English does not count`);
  }
});

test('English placeholders are exactly the documented ones', () => {
  for (const k of ALL_KEYS) assert.deepEqual(holes(D.en[k]), PLACEHOLDERS[k] || [], k);
});

test('fixed English texts are word for word', () => {
  for (const [k, v] of Object.entries(ENGLISH)) assert.equal(D.en[k], v, k);
});

test('only the markup keys carry markup, and their markup is balanced', () => {
  for (const l of LANGS) {
    for (const [k, v] of Object.entries(D[l])) {
      if (MARKUP_KEYS.includes(k)) {
        const open = (v.match(/<(b|a|p|ul|li)\b/g) || []).length;
        const close = (v.match(/<\/(b|a|p|ul|li)>/g) || []).length;
        assert.equal(open, close, `${l} ${k}`);
      } else {
        assert.ok(!/[<>]/.test(v), `${l} ${k} carries markup`);
      }
    }
  }
});

test('the other languages are translations, each with its own name', () => {
  const names = new Set();
  for (const l of LANGS) {
    names.add(D[l]['lang.name']);
    if (l === 'en') continue;
    const same = ALL_KEYS.filter((k) => D[l][k] === D.en[k]);
    assert.ok(same.length <= ALL_KEYS.length * 0.05, `${l}: ${same.length} texts equal to English: ${same.join(' ')}`);
    for (const k of ['l.waitApproval', 'l.listening', 'l.join', 'e.session', 'err.network', 'tagline.default', 'pr.intro']) {
      assert.notEqual(D[l][k], D.en[k], `${l} ${k}`);
    }
  }
  assert.equal(names.size, LANGS.length);
});

test('every key named by a page exists', () => {
  const pages = fs.readdirSync(web).filter((f) => f.endsWith('.html'));
  assert.ok(pages.includes('index.html'));
  let seen = 0;
  for (const f of pages) {
    const src = fs.readFileSync(path.join(web, f), 'utf8');
    const used = new Set();
    for (const m of src.matchAll(/data-t[hpa]?="([^"]+)"/g)) used.add(m[1]);
    for (const m of src.matchAll(/\b(?:t|setText|note|sysLine)\((?:[^,()'"]*,\s*)?'([a-zA-Z]+(?:\.[A-Za-z0-9_]+)*)'/g)) used.add(m[1]);
    for (const m of src.matchAll(/\bkey:\s*'([a-zA-Z]+(?:\.[A-Za-z0-9_]+)*)'/g)) used.add(m[1]);
    for (const k of used) {
      seen++;
      assert.ok(Object.prototype.hasOwnProperty.call(D.en, k), `${f} names the unknown key ${k}`);
    }
  }
  assert.ok(seen > 30, `only ${seen} keys found in the pages`);
});

test('the pages other than the console find every key they name in their own share of the dictionary', () => {
  const ctx = { window: {} };
  vm.createContext(ctx);
  vm.runInContext(fs.readFileSync(path.join(web, 'assets/i18n.js'), 'utf8') + '\nthis.D = TVL_I18N;', ctx);
  const own = ctx.D.en;
  const files = ['index.html', 'embed.html', 'privacy.html', 'terms.html', 'assets/common.js', 'assets/live-player.js',
    ...fs.readdirSync(path.join(web, 'assets/listener')).map((f) => 'assets/listener/' + f)];
  for (const f of files) {
    const text = fs.readFileSync(path.join(web, f), 'utf8');
    for (const [, k] of text.matchAll(/["']([A-Za-z][\w.-]*)["']/g)) {
      if (k in D.en) assert.ok(k in own, `${f} names "${k}", which only the console's share holds`);
    }
  }
  assert.ok(Object.keys(own).length < Object.keys(D.en).length / 2, 'the console keeps most of the dictionary');
});
