// Automatic mixing: Auto DJ (the decks take turns through their own lists)
// and the two modes ("disco", "slow") that pick the next song by tempo,
// match it to the playing one and release the match slowly after the fade.
//
// The decisions are plain functions of plain values; `automix` drives the
// decks with them. It needs no page: the decks, the crossfader and the
// clock come in through `env`, so the unit tests run it with fake decks.
import { bpmOf } from './tempo.js?v=1.5.4';
import { positionsOf, nextFor, otherDeck } from './lists.js?v=1.5.4';

export const MODES = ['disco', 'slow'];
export const TICK_MS = 250;
export const MATCH_MAX = 8;        // percent: a larger match would be heard, the track plays at its own tempo
export const GLIDE_STEP = 0.05;    // percent per tick: the match is released at 0.2 % a second
export const START_EARLY_S = 0.02; // the incoming media element is asked to play this much ahead (its start takes a moment)
export const FINISH_S = 0.1;       // after the fade, the outgoing deck (only its trailing silence left) is stopped
const UNKNOWN_GAP = 999;           // distance of an item without a tempo

const round1 = (v) => Math.round(v * 10) / 10;
const same = (a, b) => !!a && !!b && a.id === b.id;

// The crossfade length of the running mode: the slow mode fades half as long again.
export function fadeLength(slider, mode) {
  const s = Number(slider) || 0;
  return mode === 'slow' ? Math.round(s * 1.5) : s;
}

// Next item of a mode's list, or −1. q: { items, played (Set of ids),
// forceNext, repeat }; loaded: the two decks' items; ref: the reference
// tempo (the audible deck's folded tempo × its manual pitch) or 0. Clears
// the cycle when the pool ran dry with repeat on, and always uses up
// forceNext; both are changed on q.
export function pickByBpm(q, mode, loaded, ref) {
  const list = positionsOf(q.items, mode);
  if (!list.length) return -1;
  const onDeck = (i) => loaded.some((it) => same(it, q.items[i]));
  let pool = list.filter((i) => !onDeck(i) && !q.played.has(q.items[i].id));
  if (!pool.length) {
    if (!q.repeat) return -1;
    q.played.clear();
    pool = list.filter((i) => !onDeck(i));
    if (!pool.length) return -1;
  }
  const forced = q.forceNext;
  q.forceNext = null;
  if (forced) {
    const f = pool.find((i) => q.items[i].id === forced.id);
    if (f !== undefined) return f;
  }
  if (!(ref > 0)) return pool[0];
  let best = pool[0], gap = Infinity;
  for (const i of pool) {
    const b = bpmOf(q.items[i], mode);
    const g = b > 0 ? Math.abs(b - ref) : UNKNOWN_GAP;
    if (g < gap) { gap = g; best = i; }
  }
  return best;
}

// The reference tempo of a deck for picking: its item's folded tempo with the
// broadcaster's pitch (not the temporary match); 0 when unknown.
export function referenceTempo(item, pitch, mode) {
  const b = bpmOf(item, mode);
  return b > 0 ? b * (1 + (Number(pitch) || 0) / 100) : 0;
}

// The incoming deck's temporary tempo change that makes it run at the
// outgoing deck's speed: (out × outRate / in − 1) × 100 − incoming pitch,
// to one decimal; 0 when a tempo is unknown or more than ±8 % is needed.
export function tempoMatch(inBpm, inPitch, outBpm, outRate) {
  const a = Number(inBpm) || 0, b = (Number(outBpm) || 0) * (Number(outRate) || 0);
  if (!(a > 0) || !(b > 0)) return 0;
  const adj = (b / a - 1) * 100 - (Number(inPitch) || 0);
  if (Math.abs(adj) > MATCH_MAX + 1e-9) return 0;  // 108 / 100 is a hair above 8 % in binary
  const r = round1(adj);
  return r === 0 ? 0 : r;
}

// One tick of the release: 0.05 toward 0, and 0 (done) once within 0.05.
export function glideStep(tempo) {
  const v = Number(tempo) || 0;
  if (Math.abs(v) <= GLIDE_STEP + 1e-9) return { tempo: 0, done: true };
  return { tempo: Math.round((v - Math.sign(v) * GLIDE_STEP) * 100) / 100, done: false };
}

// The release by the clock, not by the number of ticks that happened to
// run: `from` at `at` (ms), one step of 0.05 per 250 ms from then on. A page
// whose timers are throttled still releases at 0.2 % a second, in larger steps.
//
// The key is held during a match; letting it go anywhere but at the deck's
// own speed (rate 1) would shift it at once. So the release first goes to
// `via` (the tempo where pitch + tempo is 0: minus the deck's pitch), where
// the key is let go (`free`), and then on to 0 with the key following the
// speed. Without a pitch `via` is 0 and the release goes straight to 0.
export function glideAt(from, at, now, via) {
  const f = Number(from) || 0, v = Number(via) || 0;
  if (!(now >= at)) return { tempo: f, done: false, free: f === v };
  const eps = 1e-9, round = (x) => { const r = Math.round(x * 100) / 100; return r === 0 ? 0 : r; };
  const first = Math.abs(v - f), second = Math.abs(v);
  const s = (Math.floor((now - at) / TICK_MS) + 1) * GLIDE_STEP;
  if (s < first - eps) return { tempo: round(f + Math.sign(v - f) * s), done: false, free: false };
  const rest = s - first;
  if (rest >= second - eps) return { tempo: 0, done: true, free: true };
  return { tempo: round(v - Math.sign(v) * rest), done: false, free: true };
}

// Where an item's sound begins and ends (seconds into the file): the
// analysis' silence bounds when it has them and they fit the duration,
// else the whole file.
export function audibleSpan(item, dur) {
  const d = Number(dur) > 0 ? Number(dur) : Number(item && item.dur) || 0;
  let first = Number(item && item.aStart), last = Number(item && item.aEnd);
  if (!(first >= 0) || !(first < d)) first = 0;
  if (!(last > first) || !(last <= d + 0.5)) last = d;
  return { first, last: Math.min(last, d) };
}

// The moments of one automatic change on the audio clock (seconds): the
// crossfade starts at the outgoing track's last audible moment (`end`, media
// time, reached at its rate); the incoming deck, started from `inBase`, plays
// so that its first audible moment `inFirst` falls there; the change is over
// when the fade is.
export function changeTimes({ now, pos, rate, end, inFirst, inBase, inRate, fade }) {
  const r = rate > 0 ? rate : 1, ri = inRate > 0 ? inRate : 1;
  const at = now + Math.max(0, end - pos) / r;
  return { at, play: at - Math.max(0, inFirst - inBase) / ri, done: at + Math.max(0, Number(fade) || 0) };
}

// Where the incoming deck starts when it really starts at `now`: late by a
// busy main thread, it skips ahead so it still meets the fade on time.
export function startSeek(base, play, now, rate) {
  return base + Math.max(0, now - play) * (rate > 0 ? rate : 1);
}

// The crossfader's end for a deck: fully B is 100, fully A is 0.
export const sideOf = (name) => (name === 'B' ? 100 : 0);

// The driver. q is the queue state ({ items, auto, mode, played, forceNext,
// glide, repeat, fade }); env:
//   deck(name)      the deck A or B, or null (item, qi, cue, pitch, tempo, drag,
//                   loadItem(i, play), unload(), playing(), remaining(),
//                   duration(), position(), speed(), seek(s), rateFactor(),
//                   applyRate(), play(user), endNow())
//   audible()       the name of the deck the crossfader favours, or null
//   fadeTo(v, s, at) moves the crossfader to v over s seconds from the
//                   audio-clock time `at` (now when absent)
//   clock()         the audio clock, seconds
//   at(t, fn)       calls fn when the audio clock reaches t; returns a cancel function
//   now()           milliseconds
//   toast(key)      a short message
//   changed()       the running state changed (buttons, colour, rows)
//
// A change is planned as soon as a track plays and the other deck holds the
// next one: its moments are audio-clock times, the fade an AudioParam
// schedule, so a hidden page (no animation frames, timers once a second or
// once a minute) mixes as a visible one does. The plan follows the playing
// deck (replan() on every seek, rate change or new item).
export function automix(q, env) {
  const deck = (n) => env.deck(n) || null;
  const playing = (d) => { try { return !!(d && d.playing()); } catch (e) { return false; } };
  // Where a deck was in its list when it was emptied at the end of a track:
  // its next item follows on from there, so a list without repeat ends.
  const last = { A: null, B: null };
  const inList = (it, list) => !!it && q.items.some((x) => x.id === it.id && x.deck === list);
  let plan = null;  // the next change: { out, inn, outId, inId, at, play, done, fade, base, started, cancels }

  function loaded() { return ['A', 'B'].map((n) => { const d = deck(n); return d ? d.item : null; }); }

  // Next item of a deck's own list, or −1.
  function nextOf(name, wrap) {
    const d = deck(name), o = deck(otherDeck(name));
    const from = name;
    const own = d && d.item && inList(d.item, from) ? d.item : (d && !d.item && inList(last[name], from) ? last[name] : null);
    const other = o && o.item;
    const i = nextFor(q.items, from, own, other, wrap, q.repeat);
    if (i >= 0 || !own || (d && d.item) || !(wrap || q.repeat) || same(own, other)) return i;
    // The remembered place is the list's only free item: it comes round again.
    return q.items.findIndex((x) => x.id === own.id);
  }

  function pick(mode) {
    const a = deck(env.audible() || 'A');
    const ref = a && a.item ? referenceTempo(a.item, a.pitch, mode) : 0;
    return pickByBpm(q, mode, loaded(), ref);
  }

  function load(d, i, play) {
    if (!d || i < 0) return false;
    d.loadItem(i, play);
    return !!d.item;
  }

  function matchTempo(inc, out) {
    const was = inc.tempo;
    inc.tempo = 0;
    inc.keyFree = false;  // a new match holds the key again
    if (q.mode && inc.item && out && out.item) {
      inc.tempo = tempoMatch(bpmOf(inc.item, q.mode), inc.pitch, bpmOf(out.item, q.mode), out.rateFactor());
    }
    if (inc.tempo !== was) inc.applyRate();
    return inc.tempo;
  }

  function dropPlan() {
    if (!plan) return;
    for (const c of plan.cancels) { try { c(); } catch (e) { /* already run */ } }
    plan = null;
  }

  function stopAll() {
    q.auto = false;
    q.mode = null;
    dropPlan();
    env.changed();
  }

  // Loads the idle deck o with what follows the audible deck d.
  function prepare(d, o) {
    let i;
    if (q.mode) i = pick(q.mode);
    else if (positionsOf(q.items, o.name).length) i = nextOf(o.name, false);
    else i = nextOf(d.name, false);
    load(o, i, false);
  }

  // Plans (or re-plans) the next change from the audible deck to the other one.
  function replan() {
    if (!q.auto && !q.mode) { dropPlan(); return; }
    if (plan && plan.started) return;  // a change under way runs to its end
    const d = deck(env.audible() || 'A'), o = d && deck(otherDeck(d.name));
    if (!d || !o || !playing(d) || d.drag || !d.item || playing(o) || o.drag) { dropPlan(); return; }
    if (!o.item) prepare(d, o);
    const dur = d.duration();
    if (!o.item || !(dur > 0)) { dropPlan(); return; }
    const fade = fadeLength(q.fade, q.mode);
    if (q.mode) matchTempo(o, d);
    const span = audibleSpan(d.item, dur), inSpan = audibleSpan(o.item, o.duration());
    const base = o.cue > 0 ? o.cue : 0, first = o.cue > 0 ? o.cue : inSpan.first;
    const tt = changeTimes({ now: env.clock(), pos: d.position(), rate: d.speed(), end: span.last, inFirst: first, inBase: base, inRate: o.rateFactor(), fade });
    if (plan && plan.out === d.name && plan.outId === d.item.id && plan.inId === o.item.id && plan.fade === fade &&
      Math.abs(plan.at - tt.at) < 0.05 && Math.abs(plan.play - tt.play) < 0.05) return;
    dropPlan();
    plan = { out: d.name, inn: o.name, outId: d.item.id, inId: o.item.id, at: tt.at, play: tt.play, done: tt.done, fade, base, started: false, cancels: [] };
    // Ready at its start point, so that playing begins at once.
    if (Math.abs(o.position() - base) > 0.05) o.seek(base);
    plan.cancels.push(env.at(tt.play - START_EARLY_S, begin));
  }

  // The incoming deck starts; the crossfader's move is scheduled on the audio clock.
  // `ended`: the outgoing track's end came a moment before the alarm.
  function begin(ended) {
    const p = plan;
    if (!p || p.started) return;
    const d = deck(p.out), o = deck(p.inn), now = env.clock();
    if (!ended && now < p.play - START_EARLY_S - 0.005) return;  // a timer came first: the alarm follows
    if (!d || !o || !d.item || d.item.id !== p.outId || !o.item || o.item.id !== p.inId || playing(o) || !(ended || playing(d))) { dropPlan(); replan(); return; }
    p.started = true;
    if (q.mode && o.tempo !== 0) q.glide = { deck: o.name, at: env.now() + Math.max(0, p.done - now) * 1000, from: o.tempo, via: -(Number(o.pitch) || 0) };
    const seek = startSeek(p.base, p.play, now, o.rateFactor());
    if (Math.abs(o.position() - seek) > 0.02) o.seek(seek);
    o.play(false);
    env.fadeTo(sideOf(o.name), p.fade, Math.max(p.at, now));
    p.cancels.push(env.at(p.done + FINISH_S, finish));
  }

  // The fade is over: the outgoing deck has only silence left; it ends here.
  function finish() {
    const p = plan;
    if (!p || !p.started || env.clock() < p.done + FINISH_S - 0.005) return;
    plan = null;
    const d = deck(p.out);
    if (d && d.item && d.item.id === p.outId && playing(d)) d.endNow();
    replan();
  }

  function startAutoDj() {
    const has = (n) => positionsOf(q.items, n).length > 0;
    if (!has('A') && !has('B')) { env.toast('q.empty'); return false; }
    q.mode = null;
    q.auto = true;
    last.A = last.B = null;
    const A = deck('A'), B = deck('B');
    if (!playing(A) && !playing(B)) {
      let name = env.audible() || 'A';
      const idle = (n) => { const d = deck(n); return !d || (!d.item && nextOf(n, true) < 0); };
      if (idle(name) && !idle(otherDeck(name))) {
        name = otherDeck(name);
        env.fadeTo(sideOf(name), 0);
      }
      const d = deck(name);
      if (d && (d.item || load(d, nextOf(name, true), false))) d.play(false);
    }
    env.changed();
    return true;
  }

  function stopAutoDj() { q.auto = false; dropPlan(); env.changed(); }

  function startMode(mode) {
    if (!MODES.includes(mode)) return false;
    if (!positionsOf(q.items, mode).length) { env.toast('m.empty'); return false; }
    q.auto = false;
    q.mode = mode;
    q.played.clear();
    dropPlan();
    const A = deck('A'), B = deck('B');
    const name = env.audible() || 'A';
    const d = deck(name), o = deck(otherDeck(name));
    if (!playing(A) && !playing(B)) {
      if (d && !inList(d.item, mode)) {
        const i = pick(mode);
        if (i >= 0) { if (d.item) d.unload(); load(d, i, false); }
      }
      if (d && d.item) d.play(false);
    } else if (o && !playing(o) && !inList(o.item, mode)) {
      if (o.item) o.unload();
      load(o, pick(mode), false);
    }
    env.changed();
    return true;
  }

  function stopMode() { q.mode = null; dropPlan(); env.changed(); }

  // A track started on a deck: an item of the running mode joins the cycle.
  function onPlayStart(d) {
    if (q.mode && d && d.item && inList(d.item, q.mode)) q.played.add(d.item.id);
    replan();
  }

  function cancelGlide(d) {
    if (q.glide && d && q.glide.deck === d.name) q.glide = null;
  }

  function onDeckEnded(d) {
    if (!d) return;
    // Ended just before its change began (a track without trailing silence
    // ends at its last sound): the change begins now. Ended long before it
    // (sooner than planned): the other deck starts below. Ended during its
    // change: the fade runs on.
    if (plan && plan.out === d.name && !plan.started && env.clock() >= plan.at - 1) begin(true);
    if (plan && plan.out === d.name) { if (plan.started) plan.cancels.forEach((c) => c()); plan = null; }
    const o = deck(otherDeck(d.name));
    if ((q.auto || q.mode) && o && !playing(o)) {
      if (!o.item) load(o, q.mode ? pick(q.mode) : nextOf(o.name, false), false);
      if (o.item) {
        o.play(false);
        env.fadeTo(sideOf(o.name), 0);
      } else {
        stopAll();
      }
    }
    if (q.mode) { d.unload(); replan(); return; }
    const i = nextOf(d.name, false);
    if (i >= 0) load(d, i, false);
    else if (q.auto) { last[d.name] = d.item; d.unload(); }
    replan();
  }

  // What a deck could play next on its own: its loaded item when that has
  // not played through, else the next one of its list (or of the other
  // list when its own is empty; in a mode, the mode's choice). −2: its item.
  function candidate(x) {
    if (!x || playing(x)) return -1;
    if (x.item && !x.endTold) return -2;
    if (q.mode) return pickByBpm({ ...q, played: new Set(q.played) }, q.mode, loaded(), 0);
    let i = nextOf(x.name, false);
    if (i < 0 && !positionsOf(q.items, x.name).length) i = nextFor(q.items, otherDeck(x.name), null, deck(otherDeck(x.name)) && deck(otherDeck(x.name)).item, true, q.repeat);
    return i;
  }

  // Is there anything the guard could put on air? (Nothing is loaded to find out.)
  function hasNext() {
    const d = deck(env.audible() || 'A'), o = d && deck(otherDeck(d.name));
    return [o, d].some((x) => candidate(x) !== -1);
  }

  // The dead-air guard's request: put the next queue item on air at once,
  // from its first audible moment. False when there is nothing to play.
  function fillIn() {
    const d = deck(env.audible() || 'A'), o = d && deck(otherDeck(d.name));
    for (const x of [o, d]) {
      const i = candidate(x);
      if (i === -1) continue;
      if (i >= 0) load(x, i, false);
      if (!x.item) continue;
      dropPlan();
      x.seek(x.cue > 0 ? x.cue : audibleSpan(x.item, x.duration()).first);
      x.play(false);
      env.fadeTo(sideOf(x.name), 0);
      return true;
    }
    return false;
  }

  // From page load, every 250 ms of the page's timer and of the audio clock
  // (whichever runs): the tempo release, a restart when both decks ran dry,
  // and the planned change's moments when their alarm did not come first.
  function tick() {
    const now = env.now();
    if (q.glide && now >= q.glide.at) {
      const g = deck(q.glide.deck);
      if (!g) q.glide = null;
      else {
        if (q.glide.from === undefined) q.glide.from = g.tempo;
        if (q.glide.via === undefined) q.glide.via = -(Number(g.pitch) || 0);
        const s = glideAt(q.glide.from, q.glide.at, now, q.glide.via);
        if (s.done) q.glide = null;
        if (g.tempo !== s.tempo || !!g.keyFree !== s.free) { g.tempo = s.tempo; g.keyFree = s.free; g.applyRate(); }
      }
    }
    if (!q.auto && !q.mode) { dropPlan(); return; }
    const d = deck(env.audible() || 'A'), o = d && deck(otherDeck(d.name));
    if (!d || !o) return;
    if (!playing(d) && !playing(o)) {
      if (!d.item && !o.item) {
        // Both decks ran dry: start again, or stop for good when nothing is left.
        if (!q.mode) { if (!startAutoDj()) stopAll(); }
        else if (pickByBpm({ ...q, played: new Set(q.played) }, q.mode, loaded(), 0) >= 0) startMode(q.mode);
      }
      return;
    }
    if (plan) {
      const c = env.clock();
      if (!plan.started && c >= plan.play - START_EARLY_S) begin();
      else if (plan.started && c >= plan.done + FINISH_S) finish();
    }
    replan();
  }

  return { tick, replan, fillIn, hasNext, onDeckEnded, onPlayStart, cancelGlide, startAutoDj, stopAutoDj, startMode, stopMode, pick, nextOf, matchTempo,
    get plan() { return plan; } };
}
