// Automatic mixing: the decisions as plain functions, and the driver run
// against two fake decks on a fake audio clock (50 ms steps; the timer ticks
// every 250 ms; alarms ring at the first step at or after their time; a
// playing deck moves on by its rate and ends at its item's duration, as a
// media element would).
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  pickByBpm, referenceTempo, tempoMatch, glideStep, glideAt, fadeLength, automix, audibleSpan, changeTimes, startSeek, TICK_MS
} from '../../web/assets/console/queue/automix.js';
import { sendable, uploadName, sentNote } from '../../web/assets/console/queue/send.js';
import { keepsPitch, keyShift } from '../../web/assets/console/booth/rate.js';

const STEP = 0.05, TICKS = TICK_MS / 1000 / STEP;

function fakeDeck(name, sim) {
  const d = {
    name, item: null, qi: -1, cue: 0, pitch: 0, tempo: 0, pos: 0, on: false, endTold: false, drag: null,
    loadItem(i, play) {
      d.item = sim.q.items[i]; d.qi = i; d.cue = 0; d.tempo = 0; d.pos = 0; d.on = false; d.endTold = false;
      sim.mix.cancelGlide(d);
      if (play) d.play(false);
    },
    unload() { d.item = null; d.qi = -1; d.on = false; d.pos = 0; },
    playing: () => d.on,
    duration: () => (d.item ? d.item.dur : NaN),
    position: () => d.pos,
    speed: () => d.rateFactor(),
    seek(v) { d.pos = v; d.seeks.push({ t: sim.t, v }); },
    rateFactor: () => 1 + (d.pitch + d.tempo) / 100,
    remaining: () => (d.item ? (d.item.dur - d.pos) / d.rateFactor() : Infinity),
    applyRate() { d.rates.push(d.tempo); },
    play() {
      if (!d.item || d.on) return;
      if (d.pos >= d.item.dur) d.pos = 0;
      d.on = true;
      d.endTold = false;
      const o = sim.decks[name === 'A' ? 'B' : 'A'];
      sim.log.push({ t: sim.t, deck: name, id: d.item.id, pos: d.pos, left: o.remaining(), otherPos: o.pos });
      sim.mix.onPlayStart(d);
    },
    endNow() { d.on = false; d.ends++; if (!d.endTold) { d.endTold = true; sim.mix.onDeckEnded(d); } },
    rates: [], seeks: [], ends: 0
  };
  return d;
}

// items: 'id:list:dur:bpm:aStart:aEnd' words. Returns a simulation with its queue, decks and log.
function sim(lineup, opts = {}) {
  const items = lineup.split(/\s+/).filter(Boolean).map((w) => {
    const [id, deck, dur, bpm, aStart, aEnd] = w.split(':');
    const it = { id, deck, dur: Number(dur || 10), bpm: bpm === undefined || bpm === '' ? 0 : Number(bpm), name: id };
    if (aStart !== undefined) { it.aStart = Number(aStart); it.aEnd = Number(aEnd); }
    return it;
  });
  const s = { t: 0, n: 0, log: [], toasts: [], xf: opts.xf ?? 0, fade: null, alarms: [], fades: [] };
  s.q = { items, auto: false, mode: null, played: new Set(), forceNext: null, glide: null, repeat: opts.repeat ?? true, fade: opts.fade ?? 6 };
  s.decks = { A: fakeDeck('A', s), B: fakeDeck('B', s) };
  const xfNow = () => {
    const f = s.fade;
    if (!f || s.t < f.t0) return s.xf;
    const k = f.secs > 0 ? Math.min(1, (s.t - f.t0) / f.secs) : 1;
    return f.from + (f.to - f.from) * k;
  };
  s.mix = automix(s.q, {
    deck: (n) => s.decks[n],
    audible: () => (xfNow() < 50 ? 'A' : 'B'),
    fadeTo: (v, secs, at) => {
      const t0 = Math.max(s.t, at === undefined ? s.t : at);
      s.fades.push({ t: Math.round(t0 * 1000) / 1000, v, secs });
      s.xf = xfNow();
      s.fade = { from: s.xf, to: v, t0, secs };
    },
    clock: () => s.t,
    at: (t, fn) => { const a = { t, fn, off: false }; s.alarms.push(a); return () => { a.off = true; }; },
    now: () => Math.round(s.t * 1000),
    toast: (k) => s.toasts.push(k),
    changed: () => {}
  });
  s.step = () => {
    s.t = Math.round((s.t + STEP) * 1000) / 1000;
    s.n++;
    for (const d of Object.values(s.decks)) {
      if (!d.on) continue;
      d.pos += STEP * d.rateFactor();
      if (d.pos >= d.item.dur - 1e-9) { d.pos = d.item.dur; d.on = false; if (!d.endTold) { d.endTold = true; s.mix.onDeckEnded(d); } }
    }
    const due = s.alarms.filter((a) => !a.off && a.t <= s.t + 1e-9);
    s.alarms = s.alarms.filter((a) => !a.off && a.t > s.t + 1e-9);
    for (const a of due) a.fn();
    if (s.n % TICKS === 0) s.mix.tick();
  };
  s.run = (secs, until) => { for (let i = 0; i < Math.round(secs / STEP); i++) { s.step(); if (until && until()) break; } };
  s.played = () => s.log.map((e) => e.id).join(' ');
  return s;
}

test('a mode picks the pool item nearest the audible tempo with its pitch; forceNext wins; unknown tempo last', () => {
  const q = (lineup) => ({
    items: lineup.split(' ').map((w) => { const [id, bpm] = w.split(':'); return { id, deck: 'disco', bpm: Number(bpm) }; }),
    played: new Set(), forceNext: null, repeat: true
  });
  const cases = [
    // 126 BPM with +2 % pitch is 128.52: 130 is nearest.
    { lineup: 'a:120 b:130 c:140', ref: referenceTempo({ deck: 'disco', bpm: 126 }, 2, 'disco'), want: 'b' },
    { lineup: 'a:120 b:131 c:140', ref: 125, want: 'a', why: 'without the pitch, 120 is nearer' },
    { lineup: 'a:0 b:60 c:100', ref: 125, want: 'b', why: '60 folds to 120 in the disco range; 0 counts 999 away' },
    { lineup: 'a:110 b:130', ref: 120, want: 'a', why: 'a tie goes to the earlier item' },
    { lineup: 'a:120 b:130', ref: 0, want: 'a', why: 'no reference: the first of the pool' }
  ];
  for (const c of cases) {
    const st = q(c.lineup);
    const i = pickByBpm(st, 'disco', [], c.ref);
    assert.equal(st.items[i].id, c.want, c.lineup + ' @' + c.ref);
  }
  // Items on a deck and items played in this cycle are not in the pool.
  const st = q('a:120 b:130 c:140');
  st.played.add('b');
  assert.equal(st.items[pickByBpm(st, 'disco', [null, st.items[2]], 130)].id, 'a');
  // forceNext is used once, and only from the pool.
  st.forceNext = st.items[2];
  assert.equal(st.items[pickByBpm(st, 'disco', [null, st.items[2]], 120)].id, 'a', 'a forced item on a deck is not taken');
  assert.equal(st.forceNext, null);
  st.forceNext = st.items[2];
  assert.equal(st.items[pickByBpm(st, 'disco', [], 120)].id, 'c');
  // A dry pool: without repeat nothing, with repeat a new cycle.
  st.played = new Set(['a', 'b', 'c']);
  st.repeat = false;
  assert.equal(pickByBpm(st, 'disco', [], 120), -1);
  st.repeat = true;
  assert.equal(st.items[pickByBpm(st, 'disco', [], 120)].id, 'a');
  assert.equal(st.played.size, 0, 'the cycle starts again');
  assert.equal(pickByBpm(st, 'slow', [], 120), -1, 'an empty list');
});

test('tempo match: to one decimal, nothing beyond ±8 %, the pitch counted; the release 0.05 a tick', () => {
  const cases = [
    { a: 130, pitch: 0, b: 126, rate: 1.02, want: -1.1 },
    { a: 100, pitch: 0, b: 108, rate: 1, want: 8 },
    { a: 100, pitch: 0, b: 108.2, rate: 1, want: 0, why: 'beyond 8 %' },
    { a: 120, pitch: 0, b: 100, rate: 1, want: 0, why: 'beyond −8 %' },
    { a: 120, pitch: 1.5, b: 124.2, rate: 1, want: 2 },
    { a: 0, pitch: 0, b: 124, rate: 1, want: 0, why: 'unknown' },
    { a: 120, pitch: 0, b: 120, rate: 1, want: 0 }
  ];
  for (const c of cases) assert.equal(tempoMatch(c.a, c.pitch, c.b, c.rate), c.want, JSON.stringify(c));
  let v = -1.1, ticks = 0;
  for (;;) { const s = glideStep(v); v = s.tempo; ticks++; if (s.done) break; }
  assert.equal(v, 0);
  assert.equal(ticks, 22, '1.1 % at 0.2 % a second: 5.5 s');
  assert.deepEqual(glideStep(0.3), { tempo: 0.25, done: false });
  assert.deepEqual(glideStep(0.04), { tempo: 0, done: true });
});

test('the change on the audio clock: the fade at the last audible moment, the incoming deck timed to its first', () => {
  // 20 s track audible to 12 s, now at 5 s at rate 1: the fade starts 7 s from now.
  const cases = [
    { in: { now: 100, pos: 5, rate: 1, end: 12, inFirst: 3, inBase: 0, inRate: 1, fade: 6 }, want: { at: 107, play: 104, done: 113 } },
    { in: { now: 100, pos: 5, rate: 2, end: 12, inFirst: 0, inBase: 0, inRate: 1, fade: 0 }, want: { at: 103.5, play: 103.5, done: 103.5 }, why: 'twice as fast, no fade' },
    { in: { now: 100, pos: 13, rate: 1, end: 12, inFirst: 3, inBase: 0, inRate: 1.5, fade: 4 }, want: { at: 100, play: 98, done: 104 }, why: 'past the end already; a faster incoming deck' },
    { in: { now: 0, pos: 0, rate: 1, end: 10, inFirst: 5, inBase: 4, inRate: 1, fade: 2 }, want: { at: 10, play: 9, done: 12 }, why: 'from a cue point' }
  ];
  for (const c of cases) assert.deepEqual(changeTimes(c.in), c.want, c.why || JSON.stringify(c.in));
  // A late start skips ahead; an early one starts at the base.
  assert.equal(startSeek(0, 104, 104.5, 1), 0.5);
  assert.equal(startSeek(2, 104, 103, 1), 2);
  assert.equal(startSeek(0, 104, 105, 1.1), 1.1);
  // Silence bounds as kept with the analysis; missing or impossible ones mean the whole file.
  assert.deepEqual(audibleSpan({ aStart: 3, aEnd: 17 }, 25), { first: 3, last: 17 });
  assert.deepEqual(audibleSpan({}, 25), { first: 0, last: 25 });
  assert.deepEqual(audibleSpan({ aStart: 0, aEnd: 0 }, 25), { first: 0, last: 25 }, 'a silent file');
  assert.deepEqual(audibleSpan({ aStart: 30, aEnd: 40 }, 25), { first: 0, last: 25 }, 'bounds of another file');
  assert.deepEqual(audibleSpan({ aStart: 2, aEnd: 25.3, dur: 25 }, NaN), { first: 2, last: 25 }, 'the analysed duration when the media has none yet');
  assert.deepEqual([fadeLength(6, 'slow'), fadeLength(5, 'slow'), fadeLength(6, 'disco'), fadeLength(6, null), fadeLength(0, 'slow')], [9, 8, 6, 6, 0]);
});

test('the release by the clock: the same steps with 4 ticks a second, 1 or one a minute', () => {
  // -1.1 released from t=1000 ms: 0.05 every 250 ms, done after 22 steps (5.5 s).
  const at = 1000;
  for (const every of [250, 1000, 60000]) {
    let v = -1.1, done = false, t = at;
    const seen = [];
    while (!done && t < at + 70000) { const s = glideAt(-1.1, at, t); v = s.tempo; done = s.done; seen.push([t, v]); t += every; }
    assert.equal(v, 0, `every ${every} ms`);
    // Whatever the tick rate, the value at a moment is the same.
    for (const [tt, vv] of seen) assert.equal(vv, glideAt(-1.1, at, tt).tempo);
  }
  assert.deepEqual(glideAt(-1.1, at, 999), { tempo: -1.1, done: false, free: false });
  assert.deepEqual(glideAt(-1.1, at, 1000), { tempo: -1.05, done: false, free: false });
  assert.equal(glideAt(-1.1, at, 1000 + 21 * 250).tempo, 0);
  assert.equal(glideAt(-1.1, at, 1000 + 20 * 250).tempo, -0.05);
});

test('the release goes by the deck\'s own speed: the key is let go at rate 1 and follows from there', () => {
  const at = 0;
  // from, via (minus the pitch): the tempo at some steps, the step where the key goes free, the steps in all.
  const cases = [
    { from: -1.1, via: 0, at: { 1: -1.05, 21: -0.05 }, free: 22, steps: 22, why: 'no pitch: straight to 0' },
    { from: 0.7, via: 0.6, at: { 1: 0.65, 2: 0.6, 3: 0.55 }, free: 2, steps: 14, why: 'pitch −0.6: down to 0.6, then on' },
    { from: -1.1, via: 3, at: { 1: -1.05, 82: 3, 83: 2.95 }, free: 82, steps: 142, why: 'pitch −3 under a −1.1 match: up through rate 1, then down' },
    { from: 2, via: -1, at: { 40: 0, 60: -1, 61: -0.95 }, free: 60, steps: 80, why: 'past 0 to the pitch\'s mirror' }
  ];
  for (const c of cases) {
    for (const [n, want] of Object.entries(c.at)) assert.equal(glideAt(c.from, at, (n - 1) * 250, c.via).tempo, want, `${c.why}: step ${n}`);
    let freeAt = 0, done = 0;
    for (let n = 1; n <= 400 && !done; n++) {
      const s = glideAt(c.from, at, (n - 1) * 250, c.via);
      if (s.free && !freeAt) freeAt = n;
      if (s.done) done = n;
    }
    assert.deepEqual([freeAt, done], [c.free, c.steps], c.why);
  }
  assert.deepEqual(glideAt(0.6, 1000, 500, 0.6), { tempo: 0.6, done: false, free: true }, 'at rate 1 already');
});

test('a mode\'s change with a pitched incoming deck: the heard key moves by small steps only, and ends where the pitch puts it', () => {
  // The incoming deck b (120 BPM, pitch −0.6) follows a (120 BPM): a match of +0.6 holds the key at rate 1.
  const s = sim('a:disco:20:120 b:disco:40:120', { fade: 4 });
  s.decks.B.pitch = -0.6;
  const keys = [];
  s.decks.B.applyRate = function () {
    const rate = this.rateFactor(), kept = keepsPitch(this.tempo, false, this.keyFree);
    keys.push({ t: s.t, on: this.on, key: keyShift(rate, kept), tempo: this.tempo });
  };
  assert.equal(s.mix.startMode('disco'), true);
  s.run(40, () => s.decks.B.on && !s.q.glide && s.decks.B.tempo === 0 && s.t > 20);
  const heard = keys.filter((k) => k.on);
  assert.ok(keys.some((k) => k.tempo === 0.6), 'matched: ' + JSON.stringify(keys.slice(0, 3)));
  let worst = 0;
  for (let i = 1; i < heard.length; i++) worst = Math.max(worst, Math.abs(heard[i].key - heard[i - 1].key));
  assert.ok(worst < 0.02, `largest step of the key ${worst.toFixed(3)} semitones`);
  assert.ok(Math.abs(heard[heard.length - 1].key - keyShift(0.994, false)) < 1e-9, 'ends at the vinyl key of −0.6 %');
});

test('Auto DJ plays the lists in turn with crossfades; without repeat it stops after the last item, with repeat it wraps', () => {
  for (const repeat of [false, true]) {
    const s = sim('a1:A:20 a2:A:20 b1:B:20', { repeat, fade: 4 });
    assert.equal(s.mix.startAutoDj(), true);
    s.run(120, () => repeat && s.log.length >= 5);
    const order = s.played();
    if (!repeat) {
      assert.equal(order, 'a1 b1 a2');
      assert.equal(s.q.auto, false, 'stopped after the last item');
      assert.ok(!s.decks.A.on && !s.decks.B.on);
    } else {
      assert.equal(order, 'a1 b1 a2 b1 a1');
      assert.equal(s.q.auto, true);
    }
    // Each next track started as the one before reached its end (no silence bounds: the file's end), with a 4 s move from there.
    for (const e of s.log.slice(1)) assert.ok(e.left >= 0 && e.left <= 0.06, `started with ${e.left} s left`);
    assert.deepEqual(s.fades.map((f) => f.v).slice(0, 4), repeat ? [100, 0, 100, 0] : [100, 0]);
    assert.ok(s.fades.every((f) => f.secs === 4));
  }
  // One list only: the other deck takes that list's next item.
  const one = sim('a1:A:10 a2:A:10 a3:A:10', { repeat: false, fade: 2 });
  one.mix.startAutoDj();
  one.run(60);
  assert.equal(one.played(), 'a1 a2 a3');
  assert.deepEqual(one.log.map((e) => e.deck).join(''), 'ABA');
  // Nothing to play at all.
  const none = sim('d:disco:10');
  assert.equal(none.mix.startAutoDj(), false);
  assert.deepEqual(none.toasts, ['q.empty']);
});

test('crossfade 0 switches hard when the track ends', () => {
  const s = sim('a1:A:10 b1:B:10', { fade: 0, repeat: false });
  s.mix.startAutoDj();
  s.run(40);
  assert.equal(s.played(), 'a1 b1');
  assert.equal(s.log[1].t, 10, 'b1 starts the tick a1 ends');
  assert.deepEqual(s.fades, [{ t: 10, v: 100, secs: 0 }]);
});

test('disco: 126 BPM at +2 % picks 130, matches it by −1.1 and releases it 0.05 a tick after the fade', () => {
  const s = sim('x:disco:30:126 a:disco:30:120 b:disco:30:130 c:disco:30:140', { fade: 6 });
  s.decks.A.loadItem(0, false);
  s.decks.A.pitch = 2;
  assert.equal(s.mix.startMode('disco'), true);
  s.step();
  assert.equal(s.decks.B.item.id, 'b', 'loaded on the silent deck');
  s.run(60, () => s.decks.B.on);
  const start = s.t;
  assert.ok(Math.abs(s.decks.A.pos - 30) < 0.06, 'at the end of the track before');
  assert.equal(s.decks.B.tempo, -1.1);
  // Released 0.2 % a second once the 6 s fade is over.
  assert.equal(s.q.glide.deck, 'B');
  assert.equal(s.q.glide.from, -1.1);
  assert.ok(Math.abs(s.q.glide.at - (start + 6) * 1000) <= 60, JSON.stringify(s.q.glide));
  s.run(5.9);
  assert.equal(s.decks.B.tempo, -1.1, 'held through the fade');
  s.run(1, () => s.decks.B.tempo !== -1.1);
  assert.equal(s.decks.B.tempo, -1.05);
  assert.ok(s.t - start >= 6 && s.t - start <= 6.3, `released ${s.t - start} s after the start`);
  s.run(21 * TICK_MS / 1000 + 0.3);
  assert.equal(s.decks.B.tempo, 0);
  assert.equal(s.q.glide, null);
  // A match beyond 8 % is not applied: 100 against 126 × 1.02.
  const far = sim('x:disco:30:126 f:disco:30:100', { fade: 6 });
  far.decks.A.loadItem(0, false);
  far.decks.A.pitch = 2;
  far.mix.startMode('disco');
  far.run(60, () => far.decks.B.on);
  assert.equal(far.decks.B.item.id, 'f');
  assert.equal(far.decks.B.tempo, 0);
  assert.equal(far.q.glide, null);
});

test('slow mode with a 6 s slider fades 9 s', () => {
  const s = sim('s1:slow:30:70 s2:slow:30:72', { fade: 6, repeat: false });
  assert.equal(s.mix.startMode('slow'), true);
  s.run(40, () => s.log.length >= 2);
  assert.equal(s.played(), 's1 s2');
  assert.ok(s.log[1].left <= 0.06, `started with ${s.log[1].left} s left`);
  assert.equal(s.fades[0].secs, 9);
  assert.equal(sim('d:disco:1').mix.startMode('slow'), false);
});

test('a mode does not repeat a track before its pool is used up; without repeat it stops', () => {
  for (const repeat of [true, false]) {
    const s = sim('m1:disco:8:120 m2:disco:8:150 m3:disco:8:121 m4:disco:8:122 m5:disco:8:149', { fade: 2, repeat });
    s.mix.startMode('disco');
    s.run(120, () => s.log.length >= 8);
    const ids = s.log.map((e) => e.id);
    assert.equal(new Set(ids.slice(0, 5)).size, 5, ids.join(' '));
    // Nearest tempo first: 120 → 121 → 122 → 149/150.
    assert.deepEqual(ids.slice(0, 3), ['m1', 'm3', 'm4']);
    if (repeat) assert.equal(ids.length, 8);
    else { assert.equal(ids.length, 5); assert.equal(s.q.mode, null, 'stopped when the pool ran dry'); }
  }
  // A pressed row plays next.
  const f = sim('m1:disco:8:120 m2:disco:8:150 m3:disco:8:121', { fade: 2 });
  f.mix.startMode('disco');
  // The row's press: the idle deck is emptied and the item goes first.
  f.decks.B.unload();
  f.q.forceNext = f.q.items[1];
  f.mix.replan();
  f.run(20, () => f.log.length >= 2);
  assert.equal(f.played(), 'm1 m2');
});

test('silence bounds: the next track starts so that its first sound meets the last sound of the one before', () => {
  // a1: 20 s, sound from 1 to 12 s; b1: 20 s, sound from 3 s; fade 4 s.
  const s = sim('a1:A:20::1:12 b1:B:20::3:17 a2:A:20', { fade: 4, repeat: false });
  s.mix.startAutoDj();
  s.run(30, () => s.log.length >= 2);
  const b = s.log[1];
  assert.equal(b.id, 'b1');
  assert.ok(Math.abs(b.otherPos - 9) <= 0.06, `b1 starts 3 s before a1's last sound (a1 at ${b.otherPos})`);
  assert.ok(Math.abs(s.fades[0].t - 12) <= 0.06 && s.fades[0].secs === 4, JSON.stringify(s.fades));
  // After the fade a1 has only silence left: it is stopped there and told ended once.
  s.run(7.2);
  assert.equal(s.decks.A.on, false);
  assert.ok(s.decks.A.pos < 17, 'stopped in its trailing silence');
  assert.equal(s.decks.A.item.id, 'a2', 'and prepared with its next item');
  // b1's own change: its last sound at 17 s, a2 (no bounds) from 0.
  s.run(20, () => s.log.length >= 3);
  assert.ok(Math.abs(s.log[2].otherPos - 17) <= 0.06, `a2 at b1's last sound (${s.log[2].otherPos})`);
});

test('a late wake-up still meets the fade: the incoming deck skips ahead by the delay', () => {
  const s = sim('a1:A:12::0:10 b1:B:10', { fade: 2, repeat: false });
  s.mix.startAutoDj();
  s.run(9.5);
  // The page was busy: every alarm and tick of the next 0.6 s is lost.
  const alarms = s.alarms;
  s.alarms = [];
  const tick = s.mix.tick;
  s.mix.tick = () => {};
  s.run(0.6);
  s.alarms = alarms;
  s.mix.tick = tick;
  s.run(0.25);
  const b = s.log[1];
  assert.equal(b.id, 'b1');
  assert.ok(b.pos > 0.1 && b.pos < 0.4, `b1 started ${b.pos} s in, as if it had started on time`);
});

test('Auto DJ whose queue ran empty says so once and stops', () => {
  const s = sim('a1:A:5', { fade: 2 });
  s.mix.startAutoDj();
  s.run(1);
  // The DJ removes the playing item (which unloads it): nothing is left.
  s.q.items.splice(0, 1);
  s.decks.A.unload();
  s.run(10);
  assert.deepEqual(s.toasts, ['q.empty']);
  assert.equal(s.q.auto, false);
});

test('the dead-air guard: the next item from its first sound, else nothing', () => {
  const s = sim('a1:A:20::2:18 b1:B:20::3:17', { fade: 2 });
  s.decks.A.loadItem(0, false);
  assert.equal(s.mix.hasNext(), true);
  assert.equal(s.mix.fillIn(), true);
  // The idle deck B takes b1 from its first sound; the crossfader jumps to it.
  assert.equal(s.log[0].id, 'b1');
  assert.equal(s.log[0].pos, 3);
  assert.deepEqual(s.fades.at(-1), { t: 0, v: 100, secs: 0 });
  // A deck that played its item through, and nothing else in the lists.
  const one = sim('a1:A:5', { repeat: true });
  one.decks.A.loadItem(0, true);
  one.run(6);
  assert.equal(one.decks.A.endTold, true);
  assert.equal(one.mix.hasNext(), false);
  assert.equal(one.mix.fillIn(), false);
});

test('starting Auto DJ stops a mode and the other way round', () => {
  const s = sim('a1:A:10 d1:disco:10:120');
  s.mix.startMode('disco');
  assert.equal(s.q.mode, 'disco');
  s.mix.startAutoDj();
  assert.deepEqual([s.q.auto, s.q.mode], [true, null]);
  s.mix.startMode('disco');
  assert.deepEqual([s.q.auto, s.q.mode], [false, 'disco']);
});

test('sending to the automatic broadcast: MP3 items by name or type, their upload names, the last note', () => {
  const items = [
    { name: 'a', fname: 'a.MP3', type: '' }, { name: 'b', fname: 'b.ogg', type: 'audio/ogg' },
    { name: 'c', fname: '', type: 'audio/mpeg' }, { name: 'd', fname: 'd.wav', type: 'audio/wav' }
  ];
  assert.deepEqual(sendable(items).map((it) => it.name), ['a', 'c']);
  assert.deepEqual(uploadName(items[0]), { name: 'a.MP3', type: 'audio/mpeg' });
  assert.deepEqual(uploadName(items[2]), { name: 'c.mp3', type: 'audio/mpeg' });
  assert.deepEqual(sentNote(2, []), { kind: 'ok', key: 'q.sent', vars: { n: 2 } });
  assert.deepEqual(sentNote(1, ['x: too big', 'y: refused']), { kind: 'warn', key: 'q.sent', vars: { n: 1 }, tail: ' \u00b7 x: too big \u00b7 y: refused' });
});

test('silence bounds from the decoded channels: the first and last sample at −50 dBFS or above', async () => {
  const { audibleBounds } = await import('../../web/assets/console/queue/analysis.js');
  const rate = 8000, quiet = 10 ** (-50 / 20);
  const track = (lead, sound, trail, level = 0.3) => {
    const a = new Float32Array((lead + sound + trail) * rate);
    for (let i = lead * rate; i < (lead + sound) * rate; i++) a[i] = level * Math.sin(i / 3);
    return a;
  };
  const cases = [
    { ch: [track(3, 8, 8)], want: { aStart: 3, aEnd: 11 } },
    { ch: [track(0, 5, 0)], want: { aStart: 0, aEnd: 5 } },
    { ch: [new Float32Array(rate * 4)], want: { aStart: 0, aEnd: 0 }, why: 'silent' },
    { ch: [track(2, 2, 2, quiet * 0.9)], want: { aStart: 0, aEnd: 0 }, why: 'below −50 dBFS counts as silence' },
    { ch: [track(4, 2, 4), track(1, 2, 7)], want: { aStart: 1, aEnd: 6 }, why: 'any channel' }
  ];
  for (const c of cases) {
    const r = audibleBounds(c.ch, rate);
    assert.ok(Math.abs(r.aStart - c.want.aStart) < 0.002 && Math.abs(r.aEnd - c.want.aEnd) < 0.002, `${c.why || ''} ${JSON.stringify(r)}`);
  }
});
