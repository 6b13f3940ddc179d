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

test('a fresh keeper aims at 0.7 s and jumps only when far more is buffered', () => {
  const cases = [
    // buffered ahead, expected seek target (null: none), expected rate
    [0, null, 1],
    [0.7, null, 1],
    [0.9, null, 1],
    [1.1, null, 1.03],
    [1.29, null, 1.03],
    [1.4, 0.7, 1],
    [3.0, 0.7, 1], // the ring replay of a new listener: start near its end
    [6.5, 0.7, 1]  // a burst after a stall: back to the live edge
  ];
  for (const [ahead, seek, rate] of cases) {
    const e = new Edge();
    assert.deepEqual({ ...e.decide(ahead, 1) }, { seek, rate }, `ahead ${ahead}`);
  }
});

test('underruns push the target back, up to a ceiling', () => {
  const e = new Edge();
  e.underrun(10);
  assert.ok(Math.abs(e.target - 1.0) < 1e-9);
  // With the larger target the same buffer is no longer too much.
  assert.deepEqual({ ...e.decide(1.4, 10.5) }, { seek: null, rate: 1.03 });
  for (let i = 0; i < 20; i++) e.underrun(11 + i);
  assert.equal(e.target, 3);
});

test('smooth playback shrinks the target slowly, never below the floor', () => {
  const e = new Edge();
  e.underrun(0);
  e.underrun(0);
  assert.ok(Math.abs(e.target - 1.3) < 1e-9);
  // Nothing changes during the calm period after an underrun.
  for (let s = 1; s < 20; s++) e.decide(1, s);
  assert.ok(Math.abs(e.target - 1.3) < 1e-9);
  // Then one small step every ten seconds.
  e.decide(1, 20);
  assert.ok(Math.abs(e.target - 1.25) < 1e-9);
  e.decide(1, 25);
  assert.ok(Math.abs(e.target - 1.25) < 1e-9);
  e.decide(1, 30);
  assert.ok(Math.abs(e.target - 1.2) < 1e-9);
  for (let s = 40; s < 10000; s += 10) e.decide(1, s);
  assert.equal(e.target, 0.5);
  // Another underrun starts the calm period again.
  e.underrun(10000);
  e.decide(1, 10015);
  assert.ok(Math.abs(e.target - 0.8) < 1e-9);
});

test('without Media Source Extensions the page keeps the plain element', () => {
  assert.equal(mseSupported(), false);
});

test('a short gap before playback ran dry grows the target; a network stall does not', () => {
  const cases = [[0.4, 1.0], [1.5, 1.0], [3, 1.0], [6, 0.7], [30, 0.7]];
  for (const [gap, target] of cases) {
    const e = new Edge();
    e.decide(0.7, 0);
    e.resumed(40, gap);
    assert.ok(Math.abs(e.target - target) < 1e-9, `gap ${gap}: ${e.target}`);
    // Either way the calm period starts again: no shrinking right after.
    e.decide(0.7, 55);
    assert.ok(Math.abs(e.target - target) < 1e-9);
  }
});
