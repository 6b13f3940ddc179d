// The recordings panel's decisions: sizes, the report's lines, the curve as
// SVG shapes, the stop warnings, the end-of-show toast and the addresses.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as V from '../../web/assets/console/recview.js?v=1.5.4';

// Intl puts a no-break space (narrow in some languages) between figure and unit.
const plain = (s) => String(s).replace(/\s/g, ' ');

test("sizes read in binary units with one decimal at most, in the language's unit names", () => {
  const cases = [[0, '0 bytes'], [900, '900 bytes'], [1, '1 byte'], [1536, '1.5 kB'], [1048576, '1 MB'], [10 * 1073741824, '10 GB'],
    [1073741824 - 100000, '1 GB'], [999 * 1048576, '999 MB'],
    [150 * 1048576, '150 MB'], [-5, '0 bytes'], [undefined, '0 bytes']];
  for (const [n, want] of cases) assert.equal(plain(V.fmtBytes(n, 'en')), want, String(n));
  assert.equal(plain(V.fmtBytes(1536, 'ru')), '1,5 кБ');
  assert.equal(plain(V.fmtBytes(95.3 * 1048576, 'fr')), '95,3 Mo');
  assert.equal(plain(V.fmtGb(20, 'de')), '20 GB');
});

test('the report gives its six lines with rounded figures', () => {
  const lines = V.reportLines({ dur: 3725, peak: 12, avg: 4.26, lmin: 264.44, chat: 31, inv: 2 });
  assert.deepEqual(lines, [
    { key: 'rec.rDur', vars: { time: '1:02:05' } },
    { key: 'rec.rPeak', vars: { n: 12 } },
    { key: 'rec.rAvg', vars: { n: 4.3 } },
    { key: 'rec.rMin', vars: { n: 264.4 } },
    { key: 'rec.rChat', vars: { n: 31 } },
    { key: 'rec.rInv', vars: { n: 2 } }
  ]);
  assert.equal(V.reportLines(null)[1].vars.n, 0);
});

test('the curve is a step line scaled to its highest count', () => {
  const s = V.chartShape([0, 2, 4, 1], 200, 50);
  assert.equal(s.top, 4);
  assert.equal(s.peak, 4);
  // 2 px below, 16 px above for the figure: 32 px for four listeners.
  assert.equal(s.points, '0,48 50,48 50,32 100,32 100,16 150,16 150,40 200,40');
  assert.ok(s.area.startsWith('M0,50 L0,48 '));
  assert.ok(s.area.endsWith(' L200,50 Z'));
  // No listeners, or no curve at all: a flat line at the bottom.
  for (const c of [[], null, [0, 0]]) {
    const flat = V.chartShape(c, 100, 40);
    assert.equal(flat.top, 1);
    assert.equal(flat.peak, 0);
    assert.ok(flat.points.split(' ').every((p) => p.endsWith(',38')), String(c));
  }
});

test('each stop reason has its warning and an unknown one none', () => {
  const cases = [['space', 'rec.stopSpace'], ['limit', 'rec.stopLimit'], ['write', 'rec.stopWrite'], ['', ''], ['other', '']];
  for (const [r, k] of cases) assert.equal(V.stopKey(r), k, r);
});

test('the show end toast sums up the newest closed recording of the show', () => {
  const recs = [
    { id: 'new', start: 200, open: true },
    { id: 'show', start: 150, open: false, report: { dur: 754, peak: 7, lmin: 41.25, chat: 9 } },
    { id: 'old', start: 50, open: false }
  ];
  const rec = V.newestSince(recs, 100);
  assert.equal(rec.id, 'show');
  assert.deepEqual(V.endToast(rec), { key: 'rec.toast', vars: { time: '12:34', peak: 7, min: 41.3, chat: 9 } });
  assert.equal(V.newestSince(recs, 160), null);
});

test('titles, disk line and addresses', () => {
  assert.deepEqual(V.shownTitle({ title: 'Morning' }), { text: 'Morning' });
  const untitled = V.shownTitle({ title: '', start: 0 }, 'en');
  assert.equal(untitled.key, 'rec.untitled');
  assert.ok(untitled.vars.date.includes('1970'));
  const line = V.diskLine({ used: 1048576, limitGb: 10, free: 2 * 1073741824 }, 'en');
  assert.equal(line.key, 'rec.disk');
  assert.deepEqual(Object.values(line.vars).map(plain), ['1 MB', '10 GB', '2 GB']);
  assert.equal(plain(V.diskLine({ used: 0, limitGb: 5, free: -1 }, 'ru').vars.limit), '5 ГБ');
  assert.equal(V.diskLine({ used: 0, limitGb: 5, free: -1 }).key, 'rec.diskNoFree');
  assert.equal(V.playUrl('http://h:8000/', { id: 'a-b_c123', key: 'k+/=' }), 'http://h:8000/rec/a-b_c123.mp3?k=k%2B%2F%3D');
  assert.equal(V.feedUrl('https://radio.example/'), 'https://radio.example/podcast.xml');
});
