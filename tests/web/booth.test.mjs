// The booth's arithmetic, imported straight from its modules: speed and
// pitch, nudging, CUE, the platter, the crossfader and faders, ducking,
// meters, the automatic crossfader move, the waveform and the layout choice.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../web/assets/console/booth/rate.js?v=1.5.4';
import { cuePress, cueHold, HOLD_MS } from '../../web/assets/console/booth/cue.js?v=1.5.4';
import * as SC from '../../web/assets/console/booth/scratch.js?v=1.5.4';
import * as M from '../../web/assets/console/booth/mix.js?v=1.5.4';
import * as W from '../../web/assets/console/booth/wave.js?v=1.5.4';

const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps;

test('playback rate from pitch, tempo match and scratching, with its floor', () => {
  const cases = [
    // pitch, tempo, scratch (null = not dragged), rate
    [0, 0, null, 1],
    [8, 8, null, 1.16],
    [-8, 0, null, 0.92],
    [2, -1.1, null, 1.009],
    [0, 0, 10, 10],           // the cap is the platter's business, below
    [8, 0, 4, 4.32],          // a capped scratch runs at 4 × the deck's rate factor
    [0, 0, 0.01, 0.0625],     // the floor
    [-8, -8, 0, 0.0625]
  ];
  for (const [p, t, s, want] of cases) assert.ok(near(R.playbackRate(p, t, s), want), `${p} ${t} ${s} → ${R.playbackRate(p, t, s)}`);
  assert.ok(near(R.rateFactor(3, 2), 1.05));
  // Pitch is kept only under a tempo match with the platter left alone.
  assert.deepEqual([R.keepsPitch(0, false), R.keepsPitch(-1.1, false), R.keepsPitch(-1.1, true), R.keepsPitch(0, true)], [false, true, false, false]);
});

test('pitch fader and nudges stay within ±8 in steps of 0.1', () => {
  const nudges = [[7.8, 1, 8], [8, 1, 8], [-7.8, -1, -8], [0, -1, -0.5], [0.3, 1, 0.8], [-0.5, 1, 0], [7.95, -1, 7.5]];
  for (const [from, dir, want] of nudges) assert.equal(R.nudged(from, dir), want, `${from} ${dir}`);
  assert.ok(!Object.is(R.nudged(-0.5, 1), -0), 'no negative zero');
  const fader = [['3.14', 3.1], ['-9', -8], ['12', 8], ['abc', 0], [-0.04, 0], ['0.05', 0.1]];
  for (const [v, want] of fader) assert.equal(R.pitchValue(v), want, String(v));
});

test('what the deck shows of its speed and tempo', () => {
  assert.deepEqual([R.rateText(0, 0), R.rateText(1.5, 0), R.rateText(-0.3, 0), R.rateText(2, -1.1), R.rateText(0.04, -0.04)],
    ['0.0%', '+1.5%', '-0.3%', '+0.9%', '0.0%']);
  assert.deepEqual([R.bpmText(128, 0, 0), R.bpmText(126, 2, 0), R.bpmText(0, 5, 0), R.bpmText(undefined, 0, 0)],
    ['128.0 BPM', '128.5 BPM', '', '']);
  assert.equal(R.remaining(100, 40, 1.5), 40);
  assert.equal(R.remaining(100, 40, 0.01), 600, 'the rate counts at least 0.1');
  assert.equal(R.remaining(NaN, 3, 1), Infinity);
  assert.equal(R.remaining(Infinity, 3, 1), Infinity);
});

test('CUE: paused sets the point, playing goes back to it and stops', () => {
  assert.equal(cuePress({ hasItem: false, playing: false, pos: 5, cue: 0 }), null);
  // Paused at 1:05, then playing at 1:30: back to 1:05, paused.
  const set = cuePress({ hasItem: true, playing: false, pos: 65, cue: 0 });
  assert.deepEqual(set, { cue: 65, pause: false, seek: null });
  assert.deepEqual(cuePress({ hasItem: true, playing: true, pos: 90, cue: set.cue }), { cue: 65, pause: true, seek: 65 });
  // Without a cue point the track goes back to its start.
  assert.deepEqual(cuePress({ hasItem: true, playing: true, pos: 12, cue: 0 }), { cue: 0, pause: true, seek: 0 });
});

test('the platter: angles, positions, speed cap, and how often it seeks', () => {
  assert.deepEqual([SC.wrapDelta(190), SC.wrapDelta(-190), SC.wrapDelta(360), SC.wrapDelta(180), SC.wrapDelta(-180)], [-170, 170, 0, 180, 180]);
  assert.ok(near(SC.angleAt(0, 0, 0, 10), 90));
  assert.deepEqual([SC.recordAngle(0), SC.recordAngle(1), SC.recordAngle(2.5), SC.recordAngle(1.8)].map((v) => Math.round(v)), [0, 200, 140, 0]);
  const hold = { angle: 170, t: 1000, pos: 10 };
  // 40° forward across the ±180 seam in 100 ms: 0.2 s of audio at 2 × speed.
  const fwd = SC.scratchMove(hold, -150, 1100, 60);
  assert.ok(near(fwd.pos, 10.2) && near(fwd.speed, 2), JSON.stringify(fwd));
  assert.deepEqual(fwd.hold, { angle: -150, t: 1100, pos: fwd.pos });
  // A fast flick is capped at 4; the media is moved only when it strayed more than 0.25 s.
  const flick = SC.scratchMove(hold, 170 + 100, 1010, 60);
  assert.ok(near(flick.speed, 50));
  assert.deepEqual(SC.scratchAction(flick, 10.4, 0, 1010), { play: true, rate: 4, seek: null });
  assert.deepEqual(SC.scratchAction(flick, 10, 0, 1010), { play: true, rate: 4, seek: flick.pos });
  // Backwards or slow: hold still, seeking at most every 35 ms.
  const back = SC.scratchMove(hold, 150, 1100, 60);
  assert.ok(back.speed < 0 && near(back.pos, 9.9));
  assert.deepEqual(SC.scratchAction(back, 10, 1080, 1100), { play: false, seek: null });
  assert.deepEqual(SC.scratchAction(back, 10, 1065, 1100), { play: false, seek: back.pos });
  const slow = SC.scratchMove(hold, 171, 1100, 60);  // 0.05 × speed
  assert.equal(SC.scratchAction(slow, 10, 0, 1100).play, false);
  // The position stays inside the track, clear of its very end; time never runs backwards.
  assert.equal(SC.scratchMove({ angle: 0, t: 0, pos: 0.1 }, -100, 50, 60).pos, 0);
  assert.ok(near(SC.scratchMove({ angle: 0, t: 0, pos: 59.9 }, 100, 50, 60).pos, 59.95));
  assert.ok(isFinite(SC.scratchMove({ angle: 0, t: 100, pos: 1 }, 10, 100, 60).speed), 'at least 1 ms passes');
});

test('crossfader, channel fader, ducking and the deck that is heard', () => {
  const mid = M.xfadeGains(50), a = M.xfadeGains(0), b = M.xfadeGains(100);
  assert.ok(near(mid.A, Math.SQRT1_2) && near(mid.B, Math.SQRT1_2));
  assert.ok(near(mid.A ** 2 + mid.B ** 2, 1), 'equal power in the middle');
  assert.ok(near(a.A, 1) && near(a.B, 0) && near(b.A, 0, 1e-15) && near(b.B, 1));
  for (let v = 0; v <= 100; v += 10) { const g = M.xfadeGains(v); assert.ok(near(g.A ** 2 + g.B ** 2, 1), `power at ${v}`); }
  assert.deepEqual([M.xfadeGains(-5).A, M.xfadeGains(130).B], [1, 1]);
  assert.deepEqual([M.audibleName(0), M.audibleName(49.9), M.audibleName(50), M.audibleName(100)], ['A', 'A', 'B', 'B']);
  assert.deepEqual([M.faderGain(100), M.faderGain(50), M.faderGain(0), M.faderGain(150)], [1, 0.25, 0, 1]);
  assert.deepEqual([M.duckTarget(true, false), M.duckTarget(false, true)], [1, 1]);
  assert.ok(near(M.duckTarget(true, true), 0.2512, 1e-4), 'the default strength, 12 dB, is about a quarter');
  assert.ok(near(M.duckTarget(true, true, 20), 0.1), '20 dB');
});

test('ducking strength and settings as stored', () => {
  const gains = [[3, 0.7079], [12, 0.2512], [30, 0.0316], [1, 0.7079], [99, 0.0316], ['x', 0.2512]];
  for (const [db, want] of gains) assert.ok(near(M.duckGain(db), want, 1e-4), `${db} dB → ${M.duckGain(db)}`);
  const def = { on: true, mode: 'always', db: 12 };
  const cases = [
    [null, def], ['', def], ['not json', def], ['[]', def], ['{}', def],
    ['{"on":false,"mode":"voice","db":20}', { on: false, mode: 'voice', db: 20 }],
    ['{"mode":"shout","db":2}', def], ['{"db":40}', def], ['{"db":"18"}', { on: true, mode: 'always', db: 18 }], ['{"db":17.6}', { on: true, mode: 'always', db: 18 }]
  ];
  for (const [text, want] of cases) assert.deepEqual(M.duckSettings(text), want, String(text));
});

test('headphones: the music alone without PFL; cue and music by the knob, mixed or split', () => {
  const g = (pfl, split, knob, monitor = true) => {
    const r = M.phonesGains({ pfl, split, knob, monitor });
    return Object.fromEntries(Object.entries(r).map(([k, v]) => [k, Math.round(v * 1000) / 1000]));
  };
  const cases = [
    // pfl, split, knob, monitor → cue, music (stereo), cueLeft, musicRight
    [false, false, 50, true, [0, 1, 0, 0], 'no PFL: the music as before, the knob aside'],
    [false, true, 0, true, [0, 1, 0, 0], 'no PFL: no split either'],
    [false, false, 50, false, [0, 0, 0, 0], 'nothing here'],
    [true, false, 0, true, [1, 0, 0, 0], 'cue only'],
    [true, false, 100, true, [0, 1, 0, 0], 'master only'],
    [true, false, 50, true, [0.707, 0.707, 0, 0], 'equal power in the middle'],
    [true, true, 50, true, [0, 0, 0.707, 0.707], 'split: cue left, music right'],
    [true, true, 0, true, [0, 0, 1, 0], 'split, cue only'],
    [true, false, 50, false, [0.707, 0, 0, 0], 'the monitor box silences the music, never the cue'],
    [true, false, -20, true, [1, 0, 0, 0], 'clamped']
  ];
  for (const [pfl, split, knob, monitor, [cue, music, cueLeft, musicRight], why] of cases) {
    assert.deepEqual(g(pfl, split, knob, monitor), { cue, music, cueLeft, musicRight }, why);
  }
});

test('the CUE button held: a preview only after the hold time, stopped on release', () => {
  const h = cueHold(200);
  assert.equal(HOLD_MS, 200);
  h.down(1000);
  assert.deepEqual([h.held, h.tick(1199), h.previewing], [true, false, false]);
  assert.equal(h.up(), false, 'a quick press previews nothing');
  assert.equal(h.held, false);
  h.down(2000);
  assert.deepEqual([h.tick(2200), h.tick(2300), h.previewing], [true, false, true], 'the preview starts once');
  assert.equal(h.up(), true, 'let go: back to the cue point');
  assert.deepEqual([h.held, h.previewing, h.tick(5000)], [false, false, false], 'nothing held, nothing starts');
});

test('the key: held under a match, free once released past the deck\'s own speed', () => {
  assert.deepEqual([R.keepsPitch(0.6, false, true), R.keepsPitch(0.6, false, false)], [false, true]);
  assert.equal(R.keyShift(1.06, true), 0);
  assert.ok(near(R.keyShift(Math.pow(2, 1 / 12), false), 1), 'a semitone');
  assert.ok(near(R.keyShift(0.97, false), -0.527, 1e-3), '−3 % is about half a semitone down');
  assert.equal(R.keyShift(0, false), 0);
});

test('meter level: largest deviation from 128, full at 110', () => {
  const win = (dev) => { const b = new Uint8Array(512).fill(128); b[300] = 128 + dev; b[10] = 128 - Math.floor(dev / 2); return b; };
  assert.equal(M.level(new Uint8Array(512).fill(128)), 0);
  assert.equal(M.level(win(55)), 0.5);
  assert.equal(M.level(win(110)), 1);
  assert.equal(M.level(win(127)), 1, 'at most 1');
  const low = new Uint8Array(512).fill(128); low[7] = 0;
  assert.equal(M.level(low), 1, 'downward swings count');
});

test('the automatic crossfader move is linear and ends on its target', () => {
  assert.deepEqual(M.fadeValue(0, 100, 1000, 4, 1000), { v: 0, done: false });
  assert.deepEqual(M.fadeValue(0, 100, 1000, 4, 2000), { v: 25, done: false });
  assert.deepEqual(M.fadeValue(100, 0, 1000, 4, 4000), { v: 25, done: false });
  assert.deepEqual(M.fadeValue(0, 100, 1000, 4, 5000), { v: 100, done: true });
  assert.deepEqual(M.fadeValue(30, 100, 1000, 0, 1000), { v: 100, done: true }, '0 s jumps');
  assert.deepEqual(M.fadeValue(30, 0, 1000, -2, 1000), { v: 0, done: true });
});

test('compact layout: as stored, else narrow screens', () => {
  assert.deepEqual([M.startsCompact('1', 1400), M.startsCompact('0', 390), M.startsCompact(null, 700), M.startsCompact(null, 701), M.startsCompact('x', 390)],
    [true, false, true, false, true]);
});

test('waveform: 400 steps a track, mirrored bars, colours, cue and playhead', () => {
  assert.deepEqual([W.waveStep(0, 100), W.waveStep(0.24, 100), W.waveStep(0.25, 100), W.waveStep(100, 100), W.waveStep(5, 0), W.waveStep(5, NaN)], [0, 0, 1, 399, -1, -1]);
  const steps = new Set();
  for (let p = 0; p <= 180; p += 0.01) steps.add(W.waveStep(p, 180));
  assert.equal(steps.size, 400, 'at most 400 redraws across a track');

  const bars = W.waveBars([0, 0.5, 1], 300, 44, 0.5);
  assert.equal(bars.length, 3);
  assert.ok(near(bars[0].h, 2 * 0.04 * 20), 'a silent peak still shows 4 %');
  assert.ok(near(bars[1].h, 20) && near(bars[1].y, 12), 'mirrored around the middle');
  assert.ok(near(bars[2].h, 40) && near(bars[2].y, 2));
  assert.deepEqual(bars.map((b) => b.played), [true, true, false]);

  // Drawing through a recording context: peaks, cue line, playhead.
  const ops = [];
  const g = { clearRect() { ops.push(['clear']); }, fillRect(x, y, w, h) { ops.push([this.fillStyle, x, y, w, h]); } };
  W.drawWave(g, { w: 300, h: 40, peaks: new Array(300).fill(0.5), pos: 30, dur: 60, cue: 15 });
  const fills = ops.filter((o) => o[0] !== 'clear');
  assert.equal(fills.length, 302);
  assert.equal(fills.filter((o) => o[0] === W.COLORS.played).length, 150);
  assert.equal(fills.filter((o) => o[0] === W.COLORS.rest).length, 150);
  assert.deepEqual(fills[300], [W.COLORS.cue, 75, 0, 2, 40]);
  assert.deepEqual(fills[301], [W.COLORS.head, 150, 0, 2, 40]);
  // No peaks: a 6-pixel bar with its played part; no cue line without a cue point.
  ops.length = 0;
  W.drawWave(g, { w: 200, h: 40, peaks: null, pos: 10, dur: 40, cue: 0 });
  assert.deepEqual(ops.slice(1), [[W.COLORS.bare, 0, 17, 200, 6], [W.COLORS.played, 0, 17, 50, 6], [W.COLORS.head, 50, 0, 2, 40]]);
  // The playhead stays on the canvas at the end.
  ops.length = 0;
  W.drawWave(g, { w: 200, h: 40, peaks: null, pos: 40, dur: 40, cue: 40 });
  assert.deepEqual(ops.slice(-2).map((o) => o[1]), [198, 198]);
  assert.deepEqual([W.seekFraction(150, 100, 200), W.seekFraction(50, 100, 200), W.seekFraction(400, 100, 200), W.seekFraction(5, 0, 0)], [0.25, 0, 1, 0]);
});
