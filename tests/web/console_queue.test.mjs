// The play queue's plain parts: tempo detection on synthetic click tracks,
// peaks and stereo width on small buffers, the analysis steps with a fake
// decoder, folding into the modes' ranges, typed tempos, the next item of a
// deck, dragging, and what survives a reload.
import test from 'node:test';
import assert from 'node:assert/strict';
import { detectBpm, bpmOf, parseBpm, fmtBpm } from '../../web/assets/console/queue/tempo.js';
import { peaksOf, sideRatio, analyze, MAX_DECODE_BYTES } from '../../web/assets/console/queue/analysis.js';
import {
  accepts, targetList, newId, baseName, itemFor, nextFor, sumOf, dropAt, moveToEnd, storedOf, restored, rowTag
} from '../../web/assets/console/queue/lists.js';

const SR = 8000;

// A click track at 8 kHz: a short decaying noise burst on every beat over a
// faint noise floor, from a fixed seed so every run sees the same samples.
function clickTrack(bpm, seconds, { offset = 0 } = {}) {
  const out = new Float32Array(Math.round(seconds * SR));
  let seed = 7;
  const noise = () => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed / 0x7fffffff * 2 - 1; };
  for (let t = offset * SR; t < out.length; t += 60 * SR / bpm) {
    const at = Math.round(t);
    for (let i = 0; i < 200 && at + i < out.length; i++) out[at + i] += noise() * Math.exp(-i / 40);
  }
  for (let i = 0; i < out.length; i++) out[i] += noise() * 0.01;
  return out;
}

test('tempo of click tracks of known tempo, and the octave the detector prefers', () => {
  const cases = [
    { bpm: 70, want: 70 }, { bpm: 90, want: 90 }, { bpm: 100, want: 100 }, { bpm: 120, want: 120 },
    { bpm: 128, want: 128 }, { bpm: 140, want: 140 }, { bpm: 123.4, want: 123.4 },
    // Four beats of the half tempo line up as well, and the half is nearer 115.
    { bpm: 170, want: 85 }, { bpm: 180, want: 90 }
  ];
  for (const c of cases) {
    const got = detectBpm(clickTrack(c.bpm, 60, { offset: 0.37 }), SR);
    assert.ok(Math.abs(got - c.want) <= 0.15, `${c.bpm} BPM: detected ${got}, want ${c.want}`);
    assert.equal(Math.round(got * 10) / 10, got, 'one decimal');
  }
});

test('tempo is unknown without 8 s of envelope after the first 15 %, or without beats', () => {
  // 9 s: the analysis starts at 1.35 s and has 7.65 s left.
  assert.equal(detectBpm(clickTrack(120, 9), SR), 0);
  assert.equal(Math.round(detectBpm(clickTrack(120, 10), SR)), 120);
  assert.equal(detectBpm(new Float32Array(60 * SR), SR), 0, 'silence');
  assert.equal(detectBpm(new Float32Array(0), SR), 0);
  // Only 90 s are analysed: a change of tempo after them is not heard.
  const long = new Float32Array(150 * SR);
  long.set(clickTrack(100, 120));
  long.set(clickTrack(140, 30), 120 * SR);
  assert.equal(Math.round(detectBpm(long, SR)), 100);
  // Another rate: the hop follows it (250 envelope values a second).
  const at16k = new Float32Array(40 * 16000);
  for (let t = 0; t < at16k.length; t += 16000 * 60 / 120) for (let i = 0; i < 300; i++) at16k[Math.round(t) + i] = Math.exp(-i / 80) * (i % 2 ? 1 : -1);
  assert.equal(Math.round(detectBpm(at16k, 16000)), 120);
});

test('peaks: every 4th sample of 300 segments, scaled to the loudest, three decimals', () => {
  const s = new Float32Array(1200);   // segments of 4: only each segment's first sample counts
  s[0] = -0.5;           // segment 0
  s[4 * 10] = 0.25;      // segment 10
  s[4 * 299] = 0.3;      // segment 299
  s[4 * 20 + 1] = 0.9;   // not sampled
  const p = peaksOf(s);
  assert.equal(p.length, 300);
  assert.equal(p[0], 1);
  assert.equal(p[10], 0.5);
  assert.equal(p[299], 0.6);
  assert.equal(p[20], 0);
  assert.equal(peaksOf(Float32Array.from([0.3, 0.7, 0.2]))[0], 0.429, 'rounded to three decimals');
  assert.deepEqual(peaksOf(new Float32Array(1200)), new Array(300).fill(0), 'silence');
  // Shorter than 300 samples: segments of one, the rest empty.
  const short = peaksOf(Float32Array.from([0.1, -0.2, 0.4]));
  assert.deepEqual(short.slice(0, 4), [0.25, 0.5, 1, 0]);
});

test('side ratio over every 16th frame, four decimals, 0 without signal', () => {
  const frames = (n, f) => Float32Array.from({ length: n }, (_, i) => f(i));
  const L = frames(64, () => 0.5);
  assert.equal(sideRatio(L, frames(64, () => 0.5)), 0, 'mono');
  assert.equal(sideRatio(L, frames(64, () => -0.5)), 0, 'the sum is silent');
  assert.equal(sideRatio(L, frames(64, () => 0)), 1, 'one side only');
  // (0.5 − 0.3)² / (0.5 + 0.3)² = 0.0625; the frames between are skipped.
  assert.equal(sideRatio(L, frames(64, (i) => (i % 16 ? 9 : 0.3))), 0.0625);
  assert.equal(sideRatio(frames(32, () => 0.6), frames(32, () => 0.1)), 0.5102, "0.25 / 0.49");
});

// A decoded buffer of 8 kHz channels, as the page's decoder gives it.
const decoded = (chans) => ({
  duration: chans[0].length / SR, sampleRate: SR, numberOfChannels: chans.length, getChannelData: (i) => chans[i]
});
const blob = (size) => ({ size });

test('analysis fills duration, peaks, tempo, channels and side; failures fall back', async () => {
  const left = clickTrack(120, 30), right = left.map((v, i) => (i % 2 ? v : v * 0.5));
  const env = (buf, meta = 0) => ({
    decoded: 0,
    async decode(b) { this.decoded++; if (buf instanceof Error) throw buf; return buf; },
    async metaDuration() { if (meta instanceof Error) throw meta; return meta; }
  });

  const a = { blob: blob(1000), dur: 0, peaks: null, deck: 'A' };
  await analyze(a, env(decoded([left, right])));
  assert.equal(a.dur, 30);
  assert.equal(a.peaks.length, 300);
  assert.equal(Math.round(a.bpm), 120);
  assert.equal(a.chans, 2);
  assert.equal(a.side, sideRatio(left, right));
  assert.ok(a.side > 0);

  // A typed tempo stays; mono has no side ratio.
  const b = { blob: blob(1000), dur: 0, bpm: 97.5, bpmManual: true };
  await analyze(b, env(decoded([left])));
  assert.equal(b.bpm, 97.5);
  assert.equal(b.chans, 1);
  assert.equal(b.side, undefined);

  // Over 80 MiB: never decoded; duration from the metadata, tempo unknown.
  const big = { blob: blob(MAX_DECODE_BYTES + 1), dur: 0 }, e1 = env(decoded([left]), 312.5);
  await analyze(big, e1);
  assert.equal(e1.decoded, 0);
  assert.deepEqual([big.dur, big.bpm, big.peaks], [312.5, 0, undefined]);
  const edge = { blob: blob(MAX_DECODE_BYTES), dur: 0 }, e2 = env(decoded([left]));
  await analyze(edge, e2);
  assert.equal(e2.decoded, 1, 'exactly 80 MiB is decoded');

  // Undecodable: tempo 0 unless set, duration from the metadata when it is finite.
  for (const [meta, want] of [[200, 200], [Infinity, 0], [NaN, 0], [new Error('no'), 0]]) {
    const c = { blob: blob(10), dur: 0 };
    await analyze(c, env(new Error('bad data'), meta));
    assert.deepEqual([c.bpm, c.dur], [0, want], String(meta));
  }
  const known = { blob: blob(10), dur: 42, bpm: 128 };
  await analyze(known, env(new Error('bad data'), 99));
  assert.deepEqual([known.bpm, known.dur], [128, 42], 'what was known stays');
});

test('folding into the mode ranges', () => {
  const cases = [
    // [tempo, list of the item, mode asked for, shown]
    [65, 'disco', undefined, 130], [65, 'slow', undefined, 65],
    [180, 'disco', undefined, 90], [180, 'slow', undefined, 90],
    [65, 'A', 'disco', 130], [65, 'A', 'slow', 65], [65, 'A', undefined, 65],
    [176, 'disco', undefined, 88], [88, 'disco', undefined, 88], [110, 'slow', undefined, 55], [54.9, 'slow', undefined, 109.8],
    [40, 'disco', undefined, 160], [300, 'slow', undefined, 75], [123.45, 'disco', undefined, 123.5],
    [0, 'disco', undefined, 0], [undefined, 'disco', undefined, 0], [128, 'B', undefined, 128]
  ];
  for (const [bpm, deck, mode, want] of cases) assert.equal(bpmOf({ bpm, deck }, mode), want, `${bpm} in ${deck} for ${mode}`);
  assert.equal(bpmOf(null), 0);
});

test('typed tempos: 30 to 300, comma or point', () => {
  const cases = [['128', 128], ['98,5', 98.5], [' 124.25 ', 124.25], ['30', 30], ['300', 300], ['29.9', null], ['300.1', null],
    ['', null], ['abc', null], ['12o', null], ['1e2', null], ['-120', null], ['1,2,3', null], [null, null]];
  for (const [text, want] of cases) assert.equal(parseBpm(text), want, String(text));
  assert.deepEqual([fmtBpm(130), fmtBpm(128.5), fmtBpm(99.96)], ['130', '128.5', '100']);
});

// Items of the four lists in queue order.
const queue = (lineup) => lineup.split(' ').map((s) => { const [id, deck] = s.split(':'); return { id, deck, dur: 0 }; });

test('the next item of a deck from its own list', () => {
  const items = queue('a1:A b1:B a2:A d1:disco a3:A b2:B');
  const it = (id) => items.find((x) => x.id === id);
  const cases = [
    // [deck, own item, other deck's item, wrap, repeat, want]
    ['A', null, null, false, false, 'a1'],
    ['A', 'a1', null, false, false, 'a2'],
    ['A', 'a3', null, false, false, null],
    ['A', 'a3', null, true, false, 'a1'],
    ['A', 'a3', null, false, true, 'a1'],
    ['A', 'a1', 'a2', false, false, 'a3'],      // the other deck holds a2
    ['A', 'a3', 'a1', true, false, 'a2'],
    ['A', 'b1', null, false, false, 'a1'],      // own item from another list: the whole list
    ['B', 'b2', null, true, false, 'b1'],
    ['B', 'b1', 'b2', true, false, null],       // nothing left but what the decks hold
    ['disco', null, null, false, false, 'd1']
  ];
  for (const [deck, own, other, wrap, repeat, want] of cases) {
    const i = nextFor(items, deck, own && it(own), other && it(other), wrap, repeat);
    assert.equal(i === -1 ? null : items[i].id, want, `${deck} after ${own} (other ${other}, wrap ${wrap}, repeat ${repeat})`);
  }
  assert.equal(nextFor(queue('a1:A a2:A'), 'B', null, null, true, true), -1, 'an empty list');
  assert.equal(nextFor(queue('a1:A'), 'A', { id: 'a1' }, null, true, true), -1, 'only the own item');
});

test('dragging: before a row upward, after it downward, taking its list; onto another list at the end', () => {
  const ids = (r) => r.order.map((x) => x.id + ':' + (x === r.item ? r.list : x.deck)).join(' ');
  const items = queue('a1:A a2:A b1:B a3:A d1:disco');
  const cases = [
    [3, { row: 0 }, 'a3:A a1:A a2:A b1:B d1:disco', 'A'],    // upward: before
    [0, { row: 3 }, 'a2:A b1:B a3:A a1:A d1:disco', 'A'],    // downward: after
    [0, { row: 2 }, 'a2:A b1:B a1:B a3:A d1:disco', 'B'],    // onto a row of B
    [4, { row: 1 }, 'a1:A d1:A a2:A b1:B a3:A', 'A'],
    [1, { list: 'slow' }, 'a1:A b1:B a3:A d1:disco a2:slow', 'slow'],
    [2, { list: 'A' }, 'a1:A a2:A a3:A d1:disco b1:A', 'A']
  ];
  for (const [from, target, want, list] of cases) {
    const r = dropAt(items, from, target);
    assert.equal(ids(r), want, `${items[from].id} → ${JSON.stringify(target)}`);
    assert.equal(r.list, list);
    assert.equal(r.from, items[from].deck);
  }
  assert.equal(dropAt(items, 1, { row: 1 }), null, 'onto itself');
  assert.equal(dropAt(items, 1, { list: 'A' }), null, 'onto its own list');
  assert.equal(dropAt(items, 1, { list: 'X' }), null);
  assert.equal(dropAt(items, 9, { row: 0 }), null);
  assert.deepEqual(items.map((x) => x.id), ['a1', 'a2', 'b1', 'a3', 'd1'], 'the queue itself is untouched');
  assert.deepEqual(moveToEnd(items, 0).map((x) => x.id), ['a2', 'b1', 'a3', 'd1', 'a1']);
});

test('new files: which are taken, where they go, and what a new item holds', () => {
  const taken = [['a.mp3', ''], ['B.FLAC', ''], ['x.oga', ''], ['clip.webm', ''], ['noext', 'audio/x-custom'], ['song.Opus', 'application/octet-stream']];
  for (const [name, type] of taken) assert.ok(accepts({ name, type }), name);
  for (const [name, type] of [['notes.txt', 'text/plain'], ['video.mp4', 'video/mp4'], ['mp3', '']]) assert.ok(!accepts({ name, type }), name);

  assert.equal(targetList(queue('a1:A b1:B'), undefined), 'A', 'a tie goes to A');
  assert.equal(targetList(queue('a1:A a2:A b1:B'), null), 'B');
  assert.equal(targetList(queue('a1:A d1:disco d2:disco'), 'slow'), 'slow');
  assert.equal(targetList(queue('a1:A a2:A'), 'nonsense'), 'B');

  assert.match(newId(), /^[0-9a-z]{8}$/);
  assert.equal(newId(() => 0.999), 'zzzzzzzz');
  assert.deepEqual(['Song.mp3', 'a.b.flac', '.hidden', 'noext'].map(baseName), ['Song', 'a.b', '.hidden', 'noext']);
  const file = { name: 'Night Drive.m4a', type: 'audio/mp4', size: 5 };
  const item = itemFor(file, 'disco', 'abcd1234');
  assert.deepEqual({ ...item, blob: item.blob === file },
    { id: 'abcd1234', name: 'Night Drive', blob: true, type: 'audio/mp4', fname: 'Night Drive.m4a', dur: 0, peaks: null, deck: 'disco' });
  assert.ok(!('bpm' in item), 'not analysed yet');
});

test('sums, row tags, and the record kept across a reload', () => {
  assert.deepEqual(sumOf([{ dur: 61.9 }, { dur: 3600 }, { dur: 0 }, { dur: NaN }]), { n: 4, time: '61:01' });
  assert.deepEqual(sumOf([]), { n: 0, time: '0:00' });

  const items = queue('a1:A a2:A b1:B d1:disco d2:disco');
  const [a1, a2, b1, d1, d2] = items;
  const decks = { A: { item: a1, playing: true }, B: { item: d1, playing: false } };
  const next = { A: 'a2', B: 'b1' };
  assert.deepEqual(rowTag(a1, 'A', decks, next, null), { key: 'q.playing' });
  assert.deepEqual(rowTag(a2, 'A', decks, next, null), { key: 'q.next' });
  assert.deepEqual(rowTag(b1, 'B', decks, next, null), { key: 'q.next' });
  assert.deepEqual(rowTag(d1, 'disco', decks, next, 'd1'), { letter: 'B', key: 'q.loaded' });
  assert.deepEqual(rowTag(d2, 'disco', decks, next, 'd2'), { key: 'q.next' });
  assert.equal(rowTag(d2, 'disco', decks, next, null), null);
  assert.deepEqual(rowTag(a1, 'B', { A: { item: null }, B: { item: a1, playing: true } }, {}, null), { key: 'q.playing' });
  assert.deepEqual(rowTag(a1, 'A', { A: { item: null }, B: { item: a1, playing: true } }, {}, null), { letter: 'B' });
  assert.equal(rowTag(a1, 'A', { A: null, B: null }, {}, null), null, 'without decks');

  const full = { id: 'x', name: 'X', blob: blob(3), type: 'audio/mpeg', fname: 'X.mp3', dur: 12, peaks: [1], deck: 'slow',
    bpm: 70, bpmManual: true, chans: 2, side: 0.1, url: 'blob:1', started: true };
  assert.deepEqual(Object.keys(storedOf(full)).sort(), ['blob', 'bpm', 'bpmManual', 'chans', 'deck', 'dur', 'fname', 'id', 'name', 'peaks', 'side', 'type']);
  const back = restored([
    storedOf(full),
    { id: 'p', blob: blob(1), deck: 'C', fname: 'P.wav' },       // position 1: unknown list → B
    { id: 'q', blob: blob(1), fname: 'Q.wav', dur: 'x' },        // position 2 → A
    { id: 'r' },                                                  // no file: dropped
    null, 5
  ]);
  assert.deepEqual(back.map((x) => [x.id, x.deck, x.name, x.dur, x.peaks]),
    [['x', 'slow', 'X', 12, [1]], ['p', 'B', 'P', 0, null], ['q', 'A', 'Q', 0, null]]);
  assert.equal(back[0].bpm, 70);
  assert.ok(!('bpm' in back[1]), 'a record without tempo is analysed again');
  assert.deepEqual(restored('nonsense'), []);
});
