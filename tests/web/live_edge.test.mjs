// The live player's pure parts: the MP3 framer that lets it drop stale audio
// by whole frames, and the distance keeper that decides how far behind the
// newest audio to play, when to play faster and when to jump.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ctx = { window: {} };
vm.createContext(ctx);
vm.runInContext(fs.readFileSync(path.join(root, 'web/assets/live-player.js'), 'utf8'), ctx);
const { Edge, Framer, frameAt, dropOldest, mseSupported } = ctx.window.TVLLive;

const near = (a, b, eps = 1e-9) => Math.abs(a - b) < eps;

// A frame header: MPEG version bits (3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5), layer
// bits (1: Layer III, 2: II, 3: I), bit-rate and sample-rate indexes, padding.
const header = (ver, layer, bri, sri, pad = 0) => [0xff, 0xe0 | (ver << 3) | (layer << 1) | 1, (bri << 4) | (sri << 2) | (pad << 1), 0xc4];
// A run of frames of one kind, each filled after its header with its own number.
function frames(n, h) {
  const f = frameAt(Uint8Array.from(h), 0);
  const out = new Uint8Array(n * f.len);
  for (let i = 0; i < n; i++) { out.set(h, i * f.len); out.fill(i + 1, i * f.len + 4, (i + 1) * f.len); }
  return out;
}

test('frame lengths and durations of the stream\'s kinds of MP3', () => {
  const cases = [
    // header, bytes, seconds
    [header(3, 1, 9, 1), 384, 0.024],           // 128 kbit/s at 48 kHz: the console's music
    [header(3, 1, 5, 1), 192, 0.024],           // 64 kbit/s at 48 kHz: podcast
    [header(3, 1, 3, 2), 216, 0.036],           // 48 kbit/s at 32 kHz: talk
    [header(3, 1, 9, 0), 417, 1152 / 44100],    // 128 kbit/s at 44.1 kHz, no padding
    [header(3, 1, 9, 0, 1), 418, 1152 / 44100], // ...with padding
    [header(2, 1, 8, 0), 208, 576 / 22050],     // MPEG-2 64 kbit/s at 22.05 kHz
    [header(0, 1, 8, 2), 576, 576 / 8000],      // MPEG-2.5 64 kbit/s at 8 kHz
    [header(3, 2, 12, 1), 768, 0.024],          // Layer II 256 kbit/s at 48 kHz
    [header(3, 3, 12, 1), 384, 0.008]           // Layer I 384 kbit/s at 48 kHz
  ];
  for (const [h, len, dur] of cases) {
    const f = frameAt(Uint8Array.from(h), 0);
    assert.ok(f, h.join(','));
    assert.equal(f.len, len, h.join(','));
    assert.ok(near(f.dur, dur), `${h.join(',')}: ${f.dur}`);
  }
  // Not a frame: no sync, the reserved version, free or bad bit rate, reserved sample rate.
  for (const h of [[0xff, 0x00, 0x90, 0], header(1, 1, 9, 1), header(3, 0, 9, 1), header(3, 1, 0, 1), header(3, 1, 15, 1), header(3, 1, 9, 3)]) {
    assert.equal(frameAt(Uint8Array.from(h), 0), null, h.join(','));
  }
});

test('the framer passes whole frames however the bytes are cut, and leaves out what is no frame', () => {
  const h = header(3, 1, 9, 1), run = frames(6, h);
  const junk = Uint8Array.from([0x49, 0x44, 0x33, 0xff, 0xfb, 0x00, 7, 7]); // a tag's start, a false sync
  const stream = new Uint8Array(junk.length + run.length);
  stream.set(junk); stream.set(run, junk.length);
  for (const cuts of [[], [1], [3, 384, 385], [100, 200, 300, 1000, 2000], Array.from({ length: 40 }, (_, i) => i * 61)]) {
    const fr = new Framer(), parts = [];
    let at = 0, got = 0, dur = 0;
    for (const c of [...cuts, stream.length]) {
      const out = fr.push(stream.subarray(at, c));
      at = c;
      if (!out) continue;
      assert.equal(out.data.length, out.lens.reduce((a, b) => a + b, 0));
      assert.equal(out.durs.length, out.lens.length);
      got += out.lens.length;
      dur += out.dur;
      parts.push(out.data);
    }
    const all = Buffer.concat(parts);
    assert.equal(got, 6, `cuts ${cuts}`);
    assert.deepEqual([...all], [...run.subarray(0, got * 384)], `cuts ${cuts}`);
    assert.ok(near(dur, got * 0.024, 1e-6));
  }
});

test('dropping stale audio keeps the newest whole frames', () => {
  const fr = new Framer(), h = header(3, 1, 9, 1);
  const a = fr.push(frames(10, h));
  const queue = [a];
  const cases = [
    // seconds kept, seconds dropped, frames left
    [1, 0, 10],
    [0.24, 0, 10],
    [0.2, 0.048, 8],
    [0.1, 0.144, 4],
    [0.03, 0.216, 1],
    [0, 0.24, 0]
  ];
  for (const [keep, dropped, left] of cases) {
    const q = queue.map((x) => ({ ...x }));
    assert.ok(near(dropOldest(q, keep), dropped, 1e-6), `keep ${keep}`);
    const n = q.reduce((s, x) => s + x.lens.length, 0);
    assert.equal(n, left, `keep ${keep}`);
    if (n) {
      assert.equal(q[0].data[0], 0xff, 'starts at a header');
      assert.equal(q[0].data[4], 10 - left + 1, 'the newest frames are kept');
    }
  }
});

test('after a steady stretch the keeper plays faster while the low point is over the target, and holds each decision', () => {
  // A buffer that ebbs by one upload (0.26 s) between two arrivals, its low point at `low`.
  const run = (e, low, from, to) => {
    const rates = [];
    for (let t = from; t < to; t += 0.05) {
      const phase = (t % 0.26) / 0.26;
      rates.push(e.decide(low + 0.26 * (1 - phase), t).rate);
    }
    return rates;
  };
  const cases = [
    // low point, rate after 3 s
    [0.35, 1],
    [0.43, 1],
    [0.5, 1.05],
    [0.9, 1.1],   // far over the target (a hold-up played out): faster still
    [1.2, 1.1]
  ];
  for (const [low, rate] of cases) {
    const e = new Edge();
    const rates = run(e, low, 0, 3);
    assert.equal(rates[rates.length - 1], rate, `low ${low}`);
    // No toggling with the saw-tooth: at most one change.
    assert.ok(rates.filter((r, i) => i && r !== rates[i - 1]).length <= 1, `low ${low}: ${rates}`);
  }
  // Playing faster lasts at least the hold time, then stops at the target.
  const e = new Edge();
  run(e, 0.5, 0, 2.5);
  assert.equal(e.rate, 1.05);
  assert.deepEqual([...new Set(run(e, 0.37, 2.5, 4))], [1.05], 'held although the low point is near the target');
  assert.equal(run(e, 0.34, 4, 5.5).pop(), 1, 'back to normal at the target');
  // Running low while faster ends it at once.
  const f = new Edge();
  run(f, 0.6, 0, 2.5);
  assert.equal(f.rate, 1.05);
  assert.equal(run(f, 0.2, 2.5, 3).pop(), 1);
});

test('only far too much buffered while playing makes the keeper jump', () => {
  const cases = [
    // low point, expected seek (seconds behind the newest audio) or null
    [1.5, null],
    [2.8, null],
    [2.9, 0.55],
    [6, 0.55]
  ];
  for (const [low, seek] of cases) {
    const e = new Edge();
    let act = null;
    for (let t = 0; t < 1.5; t += 0.05) act = e.decide(low, t);
    assert.equal(act.seek, seek, `low ${low}`);
  }
});

test('what is kept of a burst: the newest audio at the start, a backlog played out after a short wait, the newest after a stall', () => {
  const cases = [
    // buffered ahead, backlog, fresh start, expected keep, expected skipOld
    [0, 3, true, 0.55, false],    // the station's replay on joining
    [0, 0.3, true, 0.3, false],   // a replay shorter than the target
    [0.2, 1.0, false, 1.0, false],  // an upload gap of about a second: all of it is played
    [0.2, 1.65, false, 1.65, false],
    [0.2, 1.7, false, 0.55, true],  // a stall: the newest, the rest is stale
    [0.2, 6, false, 0.55, true]
  ];
  for (const [ahead, backlog, fresh, keep, skipOld] of cases) {
    const k = new Edge().keep(ahead, backlog, fresh);
    assert.ok(near(k.keep, keep), `${ahead}+${backlog}: ${k.keep}`);
    assert.equal(k.skipOld, skipOld, `${ahead}+${backlog}`);
  }
});

test('one hold-up leaves the target; hold-ups that come again push it back once per rough patch, up to a ceiling; a stall does not', () => {
  const e = new Edge();
  e.resumed(10, 0.5);
  assert.ok(near(e.target, 0.35), 'a single hold-up is made up by playing faster');
  e.resumed(25, 0.5);
  assert.ok(near(e.target, 0.45), 'again within 30 s');
  for (const t of [25.2, 26, 27.5, 29.9]) e.resumed(t, 0.6);
  assert.ok(near(e.target, 0.45), 'more within five seconds add nothing');
  e.resumed(30, 0.7);
  assert.ok(near(e.target, 0.55));
  e.resumed(70, 0.7);
  assert.ok(near(e.target, 0.55), '40 s later: a new single hold-up');
  for (let t = 80; t < 300; t += 5) e.underrun(t);
  assert.equal(e.target, 1.5);
  for (const gap of [3.5, 6, 30]) {
    const s = new Edge();
    s.resumed(40, 0.5);
    s.resumed(41, gap);
    assert.ok(near(s.target, 0.35), `stall of ${gap} s`);
  }
});

test('smooth playback brings a grown target home', () => {
  const cases = [
    // growths (a hold-up every 5 s from t=0), seconds of calm after the last one by which the target is home
    [1, 20],
    [3, 35],
    [12, 60]
  ];
  for (const [n, by] of cases) {
    const e = new Edge();
    for (let i = 0; i <= n; i++) e.underrun(i * 5);
    const last = n * 5, grown = e.target;
    for (let s = last + 1; s < last + 15; s++) e.decide(0.4, s);
    assert.ok(near(e.target, grown), `${n}: still ${grown} during the calm`);
    let home = null;
    for (let s = last + 15; s <= last + 200 && home === null; s++) {
      e.decide(0.4, s);
      if (e.target <= 0.35 + 1e-9) home = s - last;
    }
    assert.ok(home !== null && home <= by, `${n} underruns (target ${grown.toFixed(2)}): home after ${home} s`);
  }
  const e = new Edge();
  for (let s = 0; s < 1000; s += 5) e.decide(0.4, s);
  assert.ok(near(e.target, 0.35), 'never below home');
});

test('without Media Source Extensions the page keeps the plain element', () => {
  assert.equal(mseSupported(), false);
});
