// The audience panels' decisions, imported straight from their modules: the
// listener search and cut, the chat merge, and the invitation texts and links.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import * as P from '../../web/assets/console/people_list.js?v=1.5.4';
import * as C from '../../web/assets/console/chat_log.js?v=1.5.4';
import * as I from '../../web/assets/console/invite_links.js?v=1.5.4';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ctx = {};
vm.createContext(ctx);
vm.runInContext((fs.readFileSync(path.join(root, 'web/assets/i18n.js'), 'utf8') + '\n' + fs.readFileSync(path.join(root, 'web/assets/i18n-console.js'), 'utf8')) + '\nthis.D = TVL_I18N;', ctx);
const EN = ctx.D.en;
const t = (k, v) => String(EN[k] ?? k).replace(/\{(\w+)\}/g, (m, n) => (v && v[n] !== undefined ? String(v[n]) : m));

const row = (name, extra) => ({ id: 'id-' + name, name, status: 'approved', since: 0, listening: false, inv: false, ...extra });

test('the search lower-cases names and text with Turkish rules', () => {
  const list = ['IRMAK', 'Işık', 'İpek', 'kim', 'Selin', 'ADA'].map((n) => row(n));
  const names = (q) => P.peopleView(list, q, list.length).rows.map((r) => r.name);
  const cases = [
    ['ı', ['IRMAK', 'Işık']],       // the dotless ı finds a capital I
    ['IR', ['IRMAK']],
    ['i', ['İpek', 'kim', 'Selin']], // a dotted i finds İ and i, not I
    ['İP', ['İpek']],
    ['  ada ', ['ADA']],
    ['', ['IRMAK', 'Işık', 'İpek', 'kim', 'Selin', 'ADA']],
    ['zz', []]
  ];
  for (const [q, want] of cases) assert.deepEqual(names(q), want, JSON.stringify(q));
});

test('at most 120 rows are drawn, with "people.shown" when the server counted more', () => {
  const list = Array.from({ length: 300 }, (_, i) => row('Listener ' + i));
  let v = P.peopleView(list, '', 300);
  assert.equal(v.rows.length, 120);
  assert.deepEqual(v.shown, { a: 120, b: 300 });
  assert.equal(t('people.shown', v.shown), 'Showing 120 of 300');
  // The server cut 350 to 300: the note counts its total.
  assert.deepEqual(P.peopleView(list, '', 350).shown, { a: 120, b: 350 });
  v = P.peopleView(list.slice(0, 12), '', 12);
  assert.deepEqual([v.rows.length, v.shown, v.empty], [12, null, false]);
  v = P.peopleView(list.slice(0, 12), 'listener 1', 12);
  assert.deepEqual([v.rows.length, v.shown], [3, { a: 3, b: 12 }]);
  assert.deepEqual([P.peopleView([], 'x', 0).empty, P.peopleView([], '', 0).shown], [true, null]);
});

test('each row carries its pills and buttons by state', () => {
  const keys = (r) => { const v = P.rowView(r); return [v.pending, v.pills.map((p) => p.key), v.buttons.map((b) => b.action)]; };
  assert.deepEqual(keys(row('a', { status: 'pending' })), [true, ['people.pending'], ['approve', 'reject']]);
  assert.deepEqual(keys(row('b', { status: 'pending', inv: true })), [true, ['inv.via', 'people.pending'], ['approve', 'reject']]);
  assert.deepEqual(keys(row('c', { listening: true })), [false, ['people.listening'], ['kick']]);
  assert.deepEqual(keys(row('d', { inv: true })), [false, ['inv.via', 'people.waitLive'], ['kick']]);
  // An anonymous player is marked, and kickable like anyone.
  assert.deepEqual(keys(row('p', { listening: true, player: true })), [false, ['people.player', 'people.listening'], ['kick']]);
  assert.equal(P.rowView(row('d', { inv: true })).pills[0].tip, 'inv.viaTip');
  assert.deepEqual(P.rowView(row('x')).buttons.map((b) => b.key), ['people.kick']);
});

test('the chat takes each message once, in number order, and only the listeners\'', () => {
  const m = (seq, dj, n = 'Ada', x = 'hi ' + seq) => ({ seq, dj, n, x });
  let got = C.takeNew(0, [m(1, false), m(2, true, 'Night Owl'), m(3, false)]);
  assert.deepEqual(got, { seq: 3, add: [{ n: 'Ada', x: 'hi 1' }, { n: 'Ada', x: 'hi 3' }] });
  // An overlapping reply (two fetches from the same number) adds only what is new.
  got = C.takeNew(3, [m(2, false), m(3, false), m(4, true), m(5, false)]);
  assert.deepEqual(got, { seq: 5, add: [{ n: 'Ada', x: 'hi 5' }] });
  // The console's own message comes back marked dj: it is not drawn again, but its number counts.
  assert.deepEqual(C.takeNew(5, [m(6, true, 'Night Owl', 'welcome')]), { seq: 6, add: [] });
  assert.deepEqual(C.takeNew(6, []), { seq: 6, add: [] });
  assert.deepEqual(C.takeNew(6, undefined), { seq: 6, add: [] });
});

test('the chat keeps 200 messages, sends trimmed text of at most 300 characters, under the station name', () => {
  assert.deepEqual([C.overflow(199), C.overflow(200), C.overflow(201), C.overflow(260)], [0, 0, 1, 60]);
  assert.equal(C.outgoing('  hello  '), 'hello');
  assert.equal(C.outgoing(' \n '), '');
  assert.equal(C.outgoing('x'.repeat(310)).length, 300);
  assert.equal(C.ownName({ station: 'Night Owl' }, t), 'Night Owl');
  assert.equal(C.ownName({ station: '' }, t), EN.broadcaster);
  assert.equal(C.ownName(null, t), EN.broadcaster);
});

test('the choosers: 1, 2, 5, 10 or unlimited uses; 1, 7, 30 days or none; 1 use and 7 days first', () => {
  assert.deepEqual(I.USES.map((n) => t(I.usesLabel(n).key, I.usesLabel(n).vars)), ['1 use', '2 uses', '5 uses', '10 uses', 'Unlimited uses']);
  assert.deepEqual(I.DAYS.map((n) => t(I.daysLabel(n).key, I.daysLabel(n).vars)), ['1 day', '7 days', '30 days', 'No expiry']);
  assert.deepEqual([I.DEFAULT_USES, I.DEFAULT_DAYS], [1, 7]);
});

test('the invitation link and message', () => {
  const cases = [
    ['http://127.0.0.1:8000/', 'http://127.0.0.1:8000/?invite=ABCD2345'],
    ['https://radio.example/', 'https://radio.example/?invite=ABCD2345'],
    ['https://x.trycloudflare.com', 'https://x.trycloudflare.com/?invite=ABCD2345'],
    ['http://[fe80::1]:8000/index.html?lang=de&invite=OLD', 'http://[fe80::1]:8000/index.html?lang=de&invite=ABCD2345']
  ];
  for (const [base, want] of cases) assert.equal(I.invUrl(base, 'ABCD2345'), want, base);
  const url = 'http://127.0.0.1:8000/?invite=ABCD2345';
  assert.equal(I.invMsg(t, 'Ada', 'Night Owl', url), 'Hi Ada! You are invited to listen to Night Owl: ' + url);
  assert.equal(I.invMsg(t, 'Ada', '', url), 'Hi Ada! You are invited to listen to Tavrilo: ' + url);
  const wa = new URL(I.waUrl('Hi Ada & Bo! ' + url));
  assert.equal(wa.searchParams.get('text'), 'Hi Ada & Bo! ' + url);
  assert.equal([...wa.searchParams.keys()].join(), 'text');
});

test('usage and expiry texts of a row', () => {
  const text = (n) => (n ? t(n.key, n.vars) : null);
  assert.equal(text(I.usageNote({ uses: 2, used: 1 })), 'Used 1 of 2');
  assert.equal(text(I.usageNote({ uses: 0, used: 7 })), 'Used 7×');
  const exp = Date.UTC(2027, 0, 5, 18, 30) / 1000;
  assert.equal(I.expiryNote({ ok: true, exp: 0 }, 'en'), null);
  assert.equal(text(I.expiryNote({ ok: false, exp: 0 }, 'en')), 'Expired');
  assert.equal(text(I.expiryNote({ ok: false, exp }, 'en')), 'Expired');
  // (Newer ICU data put a narrow no-break space before "PM".)
  const until = (lang) => I.expiryNote({ ok: true, exp }, lang, 'UTC').vars.d.replace(/\s/g, ' ');
  assert.equal(until('en'), 'Jan 5, 06:30 PM');
  assert.equal(until('ja'), '1月5日 18:30');
  assert.match(until('de'), /^5\. Jan\.? ?,? 18:30$/);
  assert.match(until('ru'), /^5 янв\.?,? 18:30$/);
  assert.equal(until('no'), I.expiryNote({ ok: true, exp }, 'nb', 'UTC').vars.d);
  assert.equal(I.anyInvalid([{ ok: true }, { ok: false }]), true);
  assert.equal(I.anyInvalid([{ ok: true }]), false);
});

test('every key the console\'s modules name exists in the dictionary', () => {
  const dir = path.join(root, 'web/assets/console');
  const files = fs.readdirSync(dir, { recursive: true }).filter((f) => f.endsWith('.js'));
  const used = new Set();
  for (const f of files) {
    const src = fs.readFileSync(path.join(dir, f), 'utf8');
    for (const m of src.matchAll(/['"]data-t[hpa]?['"]\s*:\s*'([^']+)'/g)) used.add(m[1]);
    for (const m of src.matchAll(/\bkey:\s*'([a-zA-Z]+(?:\.[A-Za-z0-9_]+)+)'/g)) used.add(m[1]);
    for (const m of src.matchAll(/\b(?:t|setText|setLabel|addSys)\((?:[^,()'"]*,\s*)?'([a-zA-Z]+(?:\.[A-Za-z0-9_]+)*)'/g)) used.add(m[1]);
  }
  for (const k of ['people.approve', 'inv.revoke', 'inv.usedOf', 'live.started']) assert.ok(used.has(k), `the scan finds ${k}`);
  for (const k of used) assert.ok(Object.prototype.hasOwnProperty.call(EN, k), `unknown key ${k}`);
});
