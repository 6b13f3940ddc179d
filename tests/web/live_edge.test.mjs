// The live player's distance keeper: how far behind the newest audio it plays,
// when it jumps to the live edge, and how it grows and shrinks its target.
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
const { Edge, mseSupported } = ctx.window.TVLLive;

const near = (a, b) => Math.abs(a - b) < 1e-9;

test('a fresh keeper aims at 0.7 s, slows a little below 0.4 s, speeds up a little above 0.9 s and jumps only when far more is buffered', () => {
  const cases = [
    // buffered ahead, expected seek target (null: none), expected rate
    [0, null, 0.97],   // ran dry: refill slowly
    [0.3, null, 0.97],
    [0.45, null, 1],   // the ebb between two uploads
    [0.7, null, 1],
    [0.88, null, 1],
    [0.95, null, 1.03],
    [1.29, null, 1.03],
    [1.4, 0.7, 1],
    [3.0, 0.7, 1], // the ring replay of a new listener: start near its end
    [6.5, 0.7, 1]  // a burst after a stall: back to the live edge
  ];
  for (const [ahead, seek, rate] of cases) {
    const e = new Edge({ every: 1000 }); // no shrinking in this test
    e.decide(0.7, 0);
    assert.deepEqual({ ...e.decide(ahead, 20) }, { seek, rate }, `ahead ${ahead}`);
  }
});

test('right after an underrun a late bunch is kept and drained by speed; a stall\'s burst still jumps', () => {
  const cases = [
    // buffered ahead, seconds after the underrun, expected seek target, expected rate
    [1.6, 2, null, 1.03],   // within the calm period: kept
    [2.0, 9, null, 1.03],
    [2.1, 2, 0.85, 1],      // more than 1.2 s over the grown target: jump
    [6.5, 1, 0.85, 1],      // the burst after a stall
    [1.6, 10, 0.85, 1]      // calm again: the usual 0.6 s
  ];
  for (const [ahead, after, seek, rate] of cases) {
    const e = new Edge({ every: 1000 });
    e.decide(0.7, 0);
    e.underrun(30);
    assert.deepEqual({ ...e.decide(ahead, 30 + after) }, { seek, rate }, `ahead ${ahead} after ${after} s`);
  }
});

test('an underrun pushes the target back once per rough patch, up to a ceiling', () => {
  const e = new Edge();
  e.underrun(10);
  assert.ok(near(e.target, 0.85));
  // With the larger target the same buffer is no longer enough to jump.
  assert.deepEqual({ ...e.decide(1.4, 10.5) }, { seek: null, rate: 1.03 });
  // More underruns within five seconds of that growth add nothing.
  for (const t of [10.2, 11, 12.5, 14.9]) e.underrun(t);
  assert.ok(near(e.target, 0.85));
  e.underrun(15);
  assert.ok(near(e.target, 1.0));
  for (let t = 20; t < 200; t += 5) e.underrun(t);
  assert.equal(e.target, 3);
});

test('smooth playback brings a grown target home within about half a minute, then slowly down to the floor', () => {
  const cases = [
    // underruns (one every 5 s from t=0), seconds of calm after the last one by which the target is home
    [1, 20],
    [2, 20],
    [5, 35],
    [10, 40]
  ];
  for (const [n, by] of cases) {
    const e = new Edge();
    for (let i = 0; i < n; i++) e.underrun(i * 5);
    const last = (n - 1) * 5;
    const grown = e.target;
    // Nothing changes during the calm period after an underrun.
    for (let s = last + 1; s < last + 10; s++) e.decide(0.7, s);
    assert.ok(near(e.target, grown), `${n}: still ${grown} during the calm`);
    let home = null;
    for (let s = last + 10; s <= last + 60 && home === null; s++) {
      e.decide(0.7, s);
      if (e.target <= 0.7 + 1e-9) home = s - last;
    }
    assert.ok(home !== null && home <= by, `${n} underruns (target ${grown.toFixed(2)}): home after ${home} s`);
    assert.ok(near(e.target, 0.7), 'never overshoots home in one step');
  }
  const e = new Edge();
  for (let s = 0; s < 10000; s += 5) e.decide(0.7, s);
  assert.equal(e.target, 0.5);
  // Another underrun starts the calm period again.
  e.underrun(10000);
  e.decide(1, 10009);
  assert.ok(near(e.target, 0.65));
  e.decide(1, 10010);
  assert.ok(near(e.target, 0.6));
});

test('without Media Source Extensions the page keeps the plain element', () => {
  assert.equal(mseSupported(), false);
});

test('a short gap before playback ran dry grows the target; a network stall does not', () => {
  const cases = [[0.4, 0.85], [1.5, 0.85], [3, 0.85], [6, 0.7], [30, 0.7]];
  for (const [gap, target] of cases) {
    const e = new Edge();
    e.decide(0.7, 0);
    e.resumed(40, gap);
    assert.ok(Math.abs(e.target - target) < 1e-9, `gap ${gap}: ${e.target}`);
    // Either way the calm period starts again: no shrinking right after.
    e.decide(0.7, 49);
    assert.ok(Math.abs(e.target - target) < 1e-9);
  }
});
