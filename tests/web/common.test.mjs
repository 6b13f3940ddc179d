// The shared client library, loaded into a bare context with a minimal window:
// language choice, lookup, the API call and its error mapping, pure helpers.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const I18N = (fs.readFileSync(path.join(root, 'web/assets/i18n.js'), 'utf8') + '\n' + fs.readFileSync(path.join(root, 'web/assets/i18n-console.js'), 'utf8'));
const COMMON = fs.readFileSync(path.join(root, 'web/assets/common.js'), 'utf8');

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    map: m
  };
}
const brokenStorage = {
  getItem() { throw new Error('denied'); }, setItem() { throw new Error('denied'); }, removeItem() { throw new Error('denied'); }
};

// Loads the dictionary and the library like a page does, with the given browser facts.
function page({ languages, language, storage = memoryStorage(), fetch, dictionary } = {}) {
  const ctx = {
    TVL_API: 'api/', TVL_ICON: 'api/icon?s=', TVL_EDITION: 'pro',
    navigator: { languages, language, userAgent: 'test' },
    localStorage: storage,
    location: { protocol: 'http:' },
    isSecureContext: false,
    addEventListener() {},
    fetch: fetch || (async () => { throw new TypeError('offline'); }),
    encodeURIComponent, JSON, Promise, Error, String, Number, Math, Object, setTimeout, clearTimeout
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  if (dictionary) vm.runInContext('var TVL_I18N = ' + JSON.stringify(dictionary) + ';', ctx);
  else vm.runInContext(I18N, ctx);
  vm.runInContext(COMMON + '\nthis.TVL = TVL;', ctx);
  return { TVL: ctx.TVL, storage };
}

// A fetch stub answering with one canned reply and recording the request.
function reply(status, body) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, init });
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    return { ok: status >= 200 && status < 300, status, json: async () => JSON.parse(text) };
  };
  return { fetch, calls };
}

test('language choice at load', () => {
  const cases = [
    { name: 'stored code wins', storage: memoryStorage({ tvl_lang: 'de' }), languages: ['fr-FR'], want: 'de' },
    { name: 'unknown stored code is ignored', storage: memoryStorage({ tvl_lang: 'xx' }), languages: ['nb-NO'], want: 'no' },
    { name: 'nn selects Norwegian', languages: ['nn'], want: 'no' },
    { name: 'pt-BR selects Portuguese', languages: ['pt-BR', 'en'], want: 'pt' },
    { name: 'first known of the list', languages: ['xx-YY', 'SV-se', 'de'], want: 'sv' },
    { name: 'single language when the list is missing', language: 'ja-JP', want: 'ja' },
    { name: 'English when nothing is known', languages: ['zz'], want: 'en' },
    { name: 'English when both are missing', want: 'en' },
    { name: 'broken storage falls back to the browser', storage: brokenStorage, languages: ['fi'], want: 'fi' }
  ];
  for (const c of cases) {
    const { TVL } = page(c);
    assert.equal(TVL.getLang(), c.want, c.name);
  }
});

test('lookup and substitution', () => {
  const { TVL } = page({ languages: ['en'] });
  const cases = [
    [['no.such.key'], 'no.such.key'],
    [['q.fade', {}], 'Crossfade: {s} s'],
    [['q.fade'], 'Crossfade: {s} s'],
    [['n.listening', { n: 0 }], '0 listening'],
    [['people.shown', { a: 120, b: 300 }], 'Showing 120 of 300'],
    [['l.invited', { name: 'Ada', other: 1 }], 'Ada, you are invited to this radio. Press the button to join.'],
    [['inv.msg', { name: 'Ada' }], 'Hi Ada! You are invited to listen to {station}: {url}']
  ];
  for (const [args, want] of cases) assert.equal(TVL.t(...args), want, args[0]);
  assert.equal(TVL.has('l.join'), true);
  assert.equal(TVL.has('no.such.key'), false);
});

test('a missing text falls back to English, then to the key', () => {
  const dictionary = { en: { a: 'A {x}', b: 'B' }, de: { 'lang.name': 'Deutsch', a: 'Ä {x}', b: null } };
  const { TVL } = page({ languages: ['de'], dictionary });
  assert.equal(TVL.getLang(), 'de');
  assert.equal(TVL.t('a', { x: 1 }), 'Ä 1');
  assert.equal(TVL.t('b'), 'B');
  assert.equal(TVL.t('c'), 'c');
  assert.equal(TVL.has('b'), true);
});

test('API calls: method, headers, token and error mapping', async () => {
  // Requests.
  {
    const r = reply(200, { ok: true, live: false });
    const { TVL, storage } = page({ languages: ['en'], fetch: r.fetch });
    TVL.setToken('tok123');
    assert.equal(storage.map.get('tvl_token'), 'tok123');
    assert.deepEqual(await TVL.api('status'), { ok: true, live: false });
    await TVL.api('settings', { station: 'X' }, { auth: true });
    await TVL.api('join', { name: 'Ada' });
    const [get, post, anon] = r.calls;
    assert.equal(get.url, 'api/status');
    assert.equal(get.init.method, 'GET');
    assert.equal(get.init.body, undefined);
    assert.equal(get.init.cache, 'no-store');
    assert.equal(get.init.headers['Content-Type'], 'application/json');
    assert.equal(get.init.headers['X-TVL-Token'], undefined);
    assert.equal(post.init.method, 'POST');
    assert.equal(post.init.body, '{"station":"X"}');
    assert.equal(post.init.headers['X-TVL-Token'], 'tok123');
    assert.equal(anon.init.headers['X-TVL-Token'], undefined);
    TVL.setToken('');
    assert.equal(TVL.hasToken(), false);
    assert.equal(storage.map.has('tvl_token'), false);
  }
  // Errors.
  const cases = [
    { name: 'ok false with 200', status: 200, body: { ok: false, error: 'Nope.' }, msg: 'Nope.', code: undefined },
    { name: 'unparsable 500', status: 500, body: '<html>', msg: 'Server error (500).' },
    { name: 'known code with vars', status: 413, body: { ok: false, error: 'big', code: 'adj_big', vars: { mb: 300 } },
      msg: 'The file is larger than this server allows (300 MB). Ask your hosting company to raise the upload limit, or use a smaller MP3.', code: 'adj_big' },
    { name: 'known code, null vars', status: 401, body: { ok: false, error: 'x', code: 'session', vars: null },
      msg: 'Your session has expired. Please sign in again.', code: 'session' },
    { name: 'unknown code falls back to the server text', status: 409, body: { ok: false, error: 'Server says no.', code: 'weird', vars: null }, msg: 'Server says no.', code: 'weird' },
    { name: 'error status without data', status: 502, body: 'null', msg: 'Server error (502).' }
  ];
  for (const c of cases) {
    const { TVL } = page({ languages: ['en'], fetch: reply(c.status, c.body).fetch });
    await assert.rejects(TVL.api('x', {}), (e) => {
      assert.equal(e.message, c.msg, c.name);
      assert.equal(e.status, c.status, c.name);
      if ('code' in c) assert.equal(e.code, c.code, c.name);
      return true;
    });
  }
  const { TVL } = page({ languages: ['de'] });
  await assert.rejects(TVL.api('status'), (e) => e.status === 0 && e.message === TVL.t('err.network') && /Internet/.test(e.message));
});

test('pure helpers', () => {
  const { TVL } = page({ languages: ['en'], storage: brokenStorage });
  TVL.setToken('kept-in-memory');
  assert.equal(TVL.hasToken(), true);
  assert.equal(TVL.esc(`<a href="x">Tom & Jerry's</a>`), '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;');
  assert.equal(TVL.esc(0), '0');
  for (const [s, want] of [[75.9, '1:15'], [0, '0:00'], [9.99, '0:09'], [600, '10:00'], [3725, '62:05'], [-4, '0:00'], [NaN, '0:00'], [Infinity, '0:00']]) {
    assert.equal(TVL.fmtTime(s), want, String(s));
  }
  assert.equal(TVL.iconUrl(192), 'api/icon?s=192');
  assert.equal(TVL.iconUrl(512, 6), 'api/icon?s=512&v=6');
  const props = {};
  const range = { min: '0', max: '12', value: '3', style: { setProperty: (k, v) => { props[k] = v; } } };
  TVL.setRange(range);
  assert.equal(props['--p'], '25%');
  range.min = '-1'; range.max = '1'; range.value = '1';
  TVL.setRange(range);
  assert.equal(props['--p'], '100%');
  assert.equal(TVL.secureOk(), false);
  assert.equal(Object.keys(TVL.I).length, 14);
  for (const name of ['radio', 'phone', 'shield', 'headphones', 'mic', 'cam', 'vol', 'play', 'pause', 'next', 'plus', 'send', 'stop', 'link']) {
    assert.match(TVL.I[name], /^<svg[^>]*viewBox="0 0 24 24"[^>]*stroke="currentColor"/, name);
  }
  assert.match(TVL.LOGO, /viewBox="0 0 64 64"/);
  assert.match(TVL.LOGO, />Tavrilo</);
});

test('a numeric {n} picks the language\'s plural form; any other value keeps the key\'s own text', () => {
  const { TVL } = page({ languages: ['ru-RU'] });
  assert.equal(TVL.getLang(), 'ru');
  const cases = [[1, 'Лимит: 1 слушатель'], [3, 'Лимит: 3 слушателя'], [5, 'Лимит: 5 слушателей'], [21, 'Лимит: 21 слушатель'], [1.5, 'Лимит слушателей: 1.5']];
  for (const [n, want] of cases) assert.equal(TVL.t('limit', { n }), want, String(n));
  assert.equal(TVL.t('limit', { n: '3' }), 'Лимит слушателей: 3');
  assert.equal(TVL.pluralForm(2, 'en'), 'other');
  const en = page({ languages: ['en'] }).TVL;
  assert.equal(en.t('q.sent', { n: 1 }), '1 track sent.');
  assert.equal(en.t('q.sent', { n: 0 }), '0 tracks sent.');
  // Japanese has one form: the key's own text.
  const ja = page({ languages: ['ja'] }).TVL;
  assert.equal(ja.t('adj.added', { n: 1 }), ja.t('adj.added', { n: 7 }).replace('7', '1'));
});
