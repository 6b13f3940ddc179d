// The automatic-broadcast panel's decisions (durations, state note, what the
// drawn list depends on, local refusals, the batch note) and the MP3 upload
// with its error texts, against the real dictionary and a recording
// XMLHttpRequest stand-in.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import * as V from '../../web/assets/console/adjview.js?v=1.5.4';
import { uploadTrack, uploadError, trackName, percent } from '../../web/assets/console/upload.js?v=1.5.4';
import { on } from '../../web/assets/console/store.js?v=1.5.4';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const MIB = 1048576;

// The page library with the real dictionary, in English, as the modules see it.
function library() {
  const store = new Map();
  const ctx = {
    TVL_API: 'api/', navigator: { languages: ['en-US'] }, location: { protocol: 'http:' }, isSecureContext: false,
    localStorage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)), removeItem: (k) => store.delete(k) },
    addEventListener() {}, encodeURIComponent, JSON, Promise, Error, String, Number, Math, Object, setTimeout, clearTimeout
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext((fs.readFileSync(path.join(root, 'web/assets/i18n.js'), 'utf8') + '\n' + fs.readFileSync(path.join(root, 'web/assets/i18n-console.js'), 'utf8')), ctx);
  vm.runInContext(fs.readFileSync(path.join(root, 'web/assets/common.js'), 'utf8') + '\nthis.TVL = TVL;', ctx);
  return ctx;
}
const page = library();
globalThis.TVL = page.TVL;
globalThis.TVL_API = 'api/';
globalThis.localStorage = page.localStorage;
const EN = (k, v) => page.TVL.t(k, v);

test('durations: m:ss below an hour, h:mm:ss from an hour, whole seconds cut', () => {
  const cases = [[0, '0:00'], [5.99, '0:05'], [75.9, '1:15'], [215.47, '3:35'], [3599.99, '59:59'], [3600, '1:00:00'],
    [3725.5, '1:02:05'], [36000, '10:00:00'], [-3, '0:00'], [NaN, '0:00'], [undefined, '0:00'], [Infinity, '0:00'], ['61', '1:01']];
  for (const [s, want] of cases) assert.equal(V.fmtDur(s), want, String(s));
});

test('the state note, the switch state and the summary', () => {
  const t3 = [{ id: 'a', n: 'One', d: 100.5 }, { id: 'b', n: 'Two', d: 200.6 }, { id: 'c', n: 'Three', d: 3400 }];
  const on = { on: true, tracks: t3, maxBytes: 314572800 };
  const off = { on: false, tracks: t3, maxBytes: 314572800 };
  const cur = { id: 'b', n: 'Two' };
  const cases = [
    [{ on: true, tracks: [] }, false, cur, { kind: 'info', key: 'adj.empty' }],
    [null, false, null, { kind: 'info', key: 'adj.empty' }],
    [off, false, cur, { kind: 'info', key: 'adj.stateOff' }],
    [off, true, null, { kind: 'info', key: 'adj.stateOff' }],
    [on, true, null, { kind: 'warn', key: 'adj.paused' }],
    [on, false, cur, { kind: 'ok', key: 'adj.playing', vars: { name: 'Two' } }],
    [on, false, null, { kind: 'ok', key: 'adj.pillOn' }]
  ];
  for (const [data, live, now, want] of cases) assert.deepEqual(V.stateNote(data, live, now), want, JSON.stringify([data && data.on, live, now]));
  assert.deepEqual([V.isOn(on), V.isOn(off), V.isOn({ on: true, tracks: [] }), V.isOn(null)], [true, false, false, false]);
  assert.deepEqual([V.currentId(on, false, cur), V.currentId(on, true, cur), V.currentId(off, false, cur)], ['b', '', '']);
  // 100.5 + 200.6 + 3400 = 3701.1 s
  assert.equal(V.summary(on).map((p) => EN(p.key, p.vars)).join(' · '), '3 tracks · 1:01:41 · MP3 only, up to 300 MB per file.');
  assert.deepEqual(V.summary({ tracks: [] }), [{ key: 'adj.sum', vars: { n: 0, time: '0:00' } }, { key: 'adj.limit', vars: { mb: '?' } }]);
  assert.deepEqual([V.limitMb(314572800), V.limitMb(1.6 * MIB), V.limitMb(0), V.limitMb(undefined)], [300, 2, '?', '?']);
});

test('the list is redrawn only when the language, the highlighted track or the id sequence changes', () => {
  const data = { on: true, tracks: [{ id: 'a', n: 'One', d: 1 }, { id: 'b', n: 'Two', d: 2 }] };
  const base = V.listSignature('en', data, false, { id: 'a', n: 'One' });
  const same = [
    V.listSignature('en', { ...data, tracks: data.tracks.map((t) => ({ ...t, d: t.d + 1 })) }, false, { id: 'a', n: 'One' }),
    V.listSignature('en', data, false, { id: 'a', n: 'Renamed' })
  ];
  for (const s of same) assert.equal(s, base);
  const changed = [
    V.listSignature('ja', data, false, { id: 'a', n: 'One' }),
    V.listSignature('en', data, false, { id: 'b', n: 'Two' }),
    V.listSignature('en', { ...data, tracks: data.tracks.slice().reverse() }, false, { id: 'a', n: 'One' }),
    V.listSignature('en', { ...data, tracks: data.tracks.slice(1) }, false, { id: 'a', n: 'One' }),
    V.listSignature('en', data, true, { id: 'a', n: 'One' })
  ];
  for (const s of changed) assert.notEqual(s, base);
  // Off or live, the current track is not highlighted, so its changes do not redraw.
  assert.equal(V.listSignature('en', { ...data, on: false }, false, { id: 'a' }), V.listSignature('en', { ...data, on: false }, false, { id: 'b' }));
  assert.equal(V.listSignature('en', data, true, { id: 'a' }), V.listSignature('en', data, true, null));
});

test('moving a row swaps it with its neighbour; the ends cannot move outward', () => {
  const ids = ['a', 'b', 'c'];
  assert.deepEqual(V.moved(ids, 1, -1), ['b', 'a', 'c']);
  assert.deepEqual(V.moved(ids, 1, 1), ['a', 'c', 'b']);
  assert.deepEqual(V.moved(ids, 2, -1), ['a', 'c', 'b']);
  assert.equal(V.moved(ids, 0, -1), null);
  assert.equal(V.moved(ids, 2, 1), null);
  assert.deepEqual(ids, ['a', 'b', 'c']);
});

test('files refused before sending: not ".mp3", or larger than the server takes', () => {
  const max = 300 * MIB;
  const cases = [
    ['song.mp3', 5e6, max, null],
    ['LOUD.MP3', 5e6, max, null],
    ['exact.mp3', max, max, null],
    ['song.m4a', 10, max, 'song.m4a: only MP3 files can be added.'],
    ['song.mp3.wav', 10, max, 'song.mp3.wav: only MP3 files can be added.'],
    ['mp3', 10, max, 'mp3: only MP3 files can be added.'],
    ['big.mp3', 400e6, max, 'big.mp3 is too large (max. 300 MB).'],
    ['one-more.mp3', max + 1, max, 'one-more.mp3 is too large (max. 300 MB).'],
    ['unknown-limit.mp3', 400e6, undefined, null]
  ];
  for (const [name, size, maxBytes, want] of cases) {
    const r = V.refusal(name, size, maxBytes);
    assert.equal(r && EN(r.key, r.vars), want, name);
  }
});

test('the note after a batch: collected errors, else the count that fades', () => {
  assert.deepEqual(V.batchNote(['a.wav: x', 'b.mp3: y'], 2), { kind: 'warn', text: 'a.wav: x · b.mp3: y' });
  assert.deepEqual(V.batchNote([], 3), { kind: 'ok', key: 'adj.added', vars: { n: 3 }, fade: true });
  assert.equal(V.batchNote([], 0), null);
});

test('an upload failure names the dictionary text, the size limit for a bare 413, the server words or the status', () => {
  const has = (k) => page.TVL.has(k);
  const msg = (m) => (m.text !== undefined ? m.text : EN(m.key, m.vars));
  const big = 'The file is larger than this server allows (300 MB). Ask your hosting company to raise the upload limit, or use a smaller MP3.';
  const cases = [
    [0, null, 300 * MIB, 'Cannot reach the server. Check your internet connection.'],
    [413, null, 300 * MIB, big],
    [413, { error: 'Request Entity Too Large' }, 300 * MIB, big],
    [413, null, undefined, big.replace('300', '?')],
    [413, { ok: false, error: 'The file is too large.', code: 'adj_big', vars: { mb: 300 } }, 5 * MIB, big],
    [400, { ok: false, error: 'Please upload an MP3 file.', code: 'adj_type', vars: null }, 0, 'Please upload an MP3 or M4A file.'],
    [409, { ok: false, error: 'The music list is full.', code: 'adj_full', vars: { n: 500 } }, 0, 'The music list is full (500 tracks).'],
    [418, { ok: false, error: 'Short and stout.', code: 'teapot' }, 0, 'Short and stout.'],
    [502, null, 0, 'Server error (502).'],
    [200, { ok: false }, 0, 'Server error (200).']
  ];
  for (const [status, data, maxBytes, want] of cases) assert.equal(msg(uploadError(status, data, maxBytes, has)), want, `${status} ${JSON.stringify(data)}`);
  assert.deepEqual([trackName('My Song.mp3'), trackName('a.b.MP3'), trackName('.mp3'), trackName('plain')], ['My Song', 'a.b', '', 'plain']);
  assert.deepEqual([percent(0, 100), percent(50, 200), percent(999, 1000), percent(5, 0), percent(300, 200)], [0, 25, 99, 0, 100]);
});

// A stand-in for XMLHttpRequest: records the request and answers as told.
class FakeXHR {
  static last = null;
  static answer = { status: 200, body: '{"ok":true}' };
  constructor() { this.headers = {}; this.upload = {}; FakeXHR.last = this; }
  open(method, url) { this.method = method; this.url = url; }
  setRequestHeader(k, v) { this.headers[k] = v; }
  send(body) {
    this.body = body;
    setTimeout(() => {
      const a = FakeXHR.answer;
      if (a.network) { this.onerror(); return; }
      for (const [loaded, total] of a.progress || []) this.upload.onprogress({ lengthComputable: true, loaded, total });
      this.status = a.status;
      this.responseText = a.body;
      this.onload();
    }, 0);
  }
}
globalThis.XMLHttpRequest = FakeXHR;

test('uploadTrack posts the file itself with its name and the token, and reports progress', async () => {
  page.localStorage.setItem('tvl_token', 'tok-123');
  const file = { name: 'Café Nights #2.mp3', size: 1000 };
  const list = { ok: true, on: false, tracks: [{ id: 'x', n: 'Café Nights #2', d: 3 }], maxBytes: 314572800 };
  FakeXHR.answer = { status: 200, body: JSON.stringify(list), progress: [[0, 1000], [400, 1000], [1000, 1000]] };
  const seen = [];
  const r = await uploadTrack(file, { maxBytes: 314572800, onProgress: (p) => seen.push(p) });
  const x = FakeXHR.last;
  assert.deepEqual(r, list);
  assert.equal(x.method, 'POST');
  assert.equal(x.url, 'api/adjadd');
  assert.equal(x.body, file);
  assert.deepEqual(x.headers, { 'X-TVL-Token': 'tok-123', 'X-TVL-Name': 'Caf%C3%A9%20Nights%20%232' });
  assert.deepEqual(seen, [0, 40, 100]);

  page.localStorage.removeItem('tvl_token');
  FakeXHR.answer = { status: 200, body: '{"ok":true,"tracks":[]}' };
  await uploadTrack({ name: 'a.mp3', size: 1 });
  assert.equal('X-TVL-Token' in FakeXHR.last.headers, false, 'no token header without a token');
});

test('uploadTrack failures: mapped messages with status and code; a refused session signs out', async () => {
  let expired = 0;
  const stop = on('expired', () => { expired++; });
  const cases = [
    [{ status: 413, body: '<html>too big</html>' }, 413, undefined, 'The file is larger than this server allows (300 MB). Ask your hosting company to raise the upload limit, or use a smaller MP3.'],
    [{ status: 200, body: '{"ok":false,"error":"Nope."}' }, 200, undefined, 'Nope.'],
    [{ status: 400, body: '{"ok":false,"error":"x","code":"adj_type"}' }, 400, 'adj_type', 'Please upload an MP3 or M4A file.'],
    [{ network: true }, 0, undefined, 'Cannot reach the server. Check your internet connection.'],
    [{ status: 401, body: '{"ok":false,"error":"x","code":"session"}' }, 401, 'session', 'Your session has expired. Please sign in again.']
  ];
  for (const [answer, status, code, message] of cases) {
    FakeXHR.answer = answer;
    await assert.rejects(uploadTrack({ name: 'a.mp3', size: 1 }, { maxBytes: 300 * MIB }), (e) => {
      assert.deepEqual([e.status, e.code, e.message], [status, code, message]);
      return true;
    });
  }
  stop();
  assert.equal(expired, 1, 'only the 401 takes the sign-out path');
});
