// Automatic mixing: the decisions as plain functions, and the driver run
// against two fake decks on a fake clock (each step is one 250 ms tick; a
// playing deck moves on by a quarter second times its rate and ends at its
// item's duration, as a media element would).
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  pickByBpm, referenceTempo, tempoMatch, glideStep, crossfadeNow, fadeLength, automix, TICK_MS
} from '../../web/assets/console/queue/automix.js';
import { sendable, uploadName, sentNote } from '../../web/assets/console/queue/send.js';

const STEP = TICK_MS / 1000;

function fakeDeck(name, sim) {
  const d = {
    name, item: null, qi: -1, cue: 0, pitch: 0, tempo: 0, el: { currentTime: 0 }, on: false,
    loadItem(i, play) {
      d.item = sim.q.items[i]; d.qi = i; d.cue = 0; d.tempo = 0; d.el.currentTime = 0; d.on = false;
      sim.mix.cancelGlide(d);
      if (play) d.play(false);
    },
    unload() { d.item = null; d.qi = -1; d.on = false; d.el.currentTime = 0; },
    playing: () => d.on,
    rateFactor: () => 1 + (d.pitch + d.tempo) / 100,
    remaining: () => (d.item ? (d.item.dur - d.el.currentTime) / d.rateFactor() : Infinity),
    applyRate() { d.rates.push(d.tempo); },
    play() {
      if (!d.item || d.on) return;
      d.on = true;
      sim.log.push({ t: sim.t, deck: name, id: d.item.id, left: sim.decks[name === 'A' ? 'B' : 'A'].remaining() });
      sim.mix.onPlayStart(d);
    },
    rates: []
  };
  return d;
}

// items: 'id:list:dur:bpm' words. Returns a simulation with its queue, decks and log.
function sim(lineup, opts = {}) {
  const items = lineup.split(/\s+/).filter(Boolean).map((w) => {
    const [id, deck, dur, bpm] = w.split(':');
    return { id, deck, dur: Number(dur || 10), bpm: bpm === undefined ? 0 : Number(bpm), name: id };
  });
  const s = { t: 0, log: [], toasts: [], xf: opts.xf ?? 0, fade: null };
  s.q = { items, auto: false, mode: null, played: new Set(), forceNext: null, glide: null, repeat: opts.repeat ?? true, fade: opts.fade ?? 6 };
  s.decks = { A: fakeDeck('A', s), B: fakeDeck('B', s) };
  s.mix = automix(s.q, {
    deck: (n) => s.decks[n],
    audible: () => (s.xf < 50 ? 'A' : 'B'),
    fadeTo: (v, secs) => {
      s.fades.push({ t: s.t, v, secs });
      s.fade = secs > 0 ? { from: s.xf, to: v, t0: s.t, secs } : null;
      if (!(secs > 0)) s.xf = v;
    },
    now: () => Math.round(s.t * 1000),
    toast: (k) => s.toasts.push(k),
    changed: () => {}
  });
  s.fades = [];
  // One tick: time moves on, the crossfader follows its move, decks end, the timer runs.
  s.step = () => {
    s.t = Math.round((s.t + STEP) * 1000) / 1000;
    if (s.fade) {
      const k = Math.min(1, (s.t - s.fade.t0) / s.fade.secs);
      s.xf = s.fade.from + (s.fade.to - s.fade.from) * k;
      if (k >= 1) s.fade = null;
    }
    for (const d of Object.values(s.decks)) {
      if (!d.on) continue;
      d.el.currentTime += STEP * d.rateFactor();
      if (d.el.currentTime >= d.item.dur - 1e-9) { d.el.currentTime = d.item.dur; d.on = false; s.mix.onDeckEnded(d); }
    }
    s.mix.tick();
  };
  s.run = (secs, until) => { for (let i = 0; i < secs / STEP; i++) { s.step(); if (until && until()) break; } };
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

test('a crossfade starts only within the fade and with more than 0.3 s left; slow fades 1.5 times as long', () => {
  const cases = [
    { fade: 6, rem: 6, want: 6 }, { fade: 6, rem: 6.2, want: 0 }, { fade: 6, rem: 2, want: 2 },
    { fade: 6, rem: 0.3, want: 0 }, { fade: 6, rem: 0.31, want: 0.31 }, { fade: 0, rem: 0.31, want: 0 },
    { fade: 6, rem: 3, want: 0, inc: { item: {}, playing: true } }, { fade: 6, rem: 3, want: 0, inc: { item: null } }
  ];
  for (const c of cases) assert.equal(crossfadeNow(c.fade, c.inc || { item: {}, playing: false }, c.rem), c.want, JSON.stringify(c));
  assert.deepEqual([fadeLength(6, 'slow'), fadeLength(5, 'slow'), fadeLength(6, 'disco'), fadeLength(6, null), fadeLength(0, 'slow')], [9, 8, 6, 6, 0]);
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
    // Each next track started 4 s before the end of the one before, with a 4 s move of the crossfader.
    for (const e of s.log.slice(1)) assert.ok(Math.abs(e.left - 4) < 0.26, `started with ${e.left} s left`);
    assert.deepEqual(s.fades.map((f) => f.v).slice(0, 4), repeat ? [100, 0, 100, 0] : [100, 0]);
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
  assert.equal(s.decks.B.tempo, -1.1);
  assert.deepEqual(s.q.glide, { deck: 'B', at: Math.round((start + 6) * 1000) });
  s.run(6 - STEP);
  assert.equal(s.decks.B.tempo, -1.1, 'held through the fade');
  s.step();
  assert.equal(s.decks.B.tempo, -1.05);
  s.run(21 * STEP);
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

test('slow mode with a 6 s slider starts the next track 9 s before the end', () => {
  const s = sim('s1:slow:30:70 s2:slow:30:72', { fade: 6, repeat: false });
  assert.equal(s.mix.startMode('slow'), true);
  s.run(40, () => s.log.length >= 2);
  assert.equal(s.played(), 's1 s2');
  assert.ok(Math.abs(s.log[1].left - 9) < 0.26, `started with ${s.log[1].left} s left`);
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
  f.q.forceNext = f.q.items[1];
  f.run(20, () => f.log.length >= 2);
  assert.equal(f.played(), 'm1 m2');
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
