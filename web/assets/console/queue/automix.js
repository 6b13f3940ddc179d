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
export const MIN_LEFT_S = 0.3;     // a crossfade starts only with more than this left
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

// Seconds of crossfade to start now, or 0: only with a fade, an idle
// incoming deck holding an item, and the outgoing track's remaining time
// (at its rate) at most the fade and more than 0.3 s.
export function crossfadeNow(fade, incoming, remaining) {
  if (!(fade > 0) || !incoming.item || incoming.playing) return 0;
  if (!(remaining <= fade) || !(remaining > MIN_LEFT_S)) return 0;
  return Math.min(fade, remaining);
}

// The crossfader's end for a deck: fully B is 100, fully A is 0.
export const sideOf = (name) => (name === 'B' ? 100 : 0);

// The driver. q is the queue state ({ items, auto, mode, played, forceNext,
// glide, repeat, fade }); env:
//   deck(name)      the deck A or B, or null (item, qi, cue, pitch, tempo,
//                   loadItem(i, play), unload(), playing(), remaining(),
//                   rateFactor(), applyRate(), play(user), el.currentTime)
//   audible()       the name of the deck the crossfader favours, or null
//   fadeTo(v, s)    moves the crossfader
//   now()           milliseconds
//   toast(key)      a short message
//   changed()       the running state changed (buttons, colour, rows)
export function automix(q, env) {
  const deck = (n) => env.deck(n) || null;
  const playing = (d) => { try { return !!(d && d.playing()); } catch (e) { return false; } };
  // Where a deck was in its list when it was emptied at the end of a track:
  // its next item follows on from there, so a list without repeat ends.
  const last = { A: null, B: null };
  const inList = (it, list) => !!it && q.items.some((x) => x.id === it.id && x.deck === list);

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
    inc.tempo = 0;
    if (q.mode && inc.item && out && out.item) {
      inc.tempo = tempoMatch(bpmOf(inc.item, q.mode), inc.pitch, bpmOf(out.item, q.mode), out.rateFactor());
    }
    inc.applyRate();
    return inc.tempo;
  }

  function stopAll() {
    q.auto = false;
    q.mode = null;
    env.changed();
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

  function stopAutoDj() { q.auto = false; env.changed(); }

  function startMode(mode) {
    if (!MODES.includes(mode)) return false;
    if (!positionsOf(q.items, mode).length) { env.toast('m.empty'); return false; }
    q.auto = false;
    q.mode = mode;
    q.played.clear();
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

  function stopMode() { q.mode = null; env.changed(); }

  // A track started on a deck: an item of the running mode joins the cycle.
  function onPlayStart(d) {
    if (q.mode && d && d.item && inList(d.item, q.mode)) q.played.add(d.item.id);
  }

  function cancelGlide(d) {
    if (q.glide && d && q.glide.deck === d.name) q.glide = null;
  }

  function onDeckEnded(d) {
    if (!d) return;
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
    if (q.mode) { d.unload(); return; }
    const i = nextOf(d.name, false);
    if (i >= 0) { load(d, i, false); return; }
    if (q.auto) { last[d.name] = d.item; d.unload(); }
  }

  // Every 250 ms from page load.
  function tick() {
    const now = env.now();
    if (q.glide && now >= q.glide.at) {
      const g = deck(q.glide.deck);
      if (!g) q.glide = null;
      else {
        const s = glideStep(g.tempo);
        g.tempo = s.tempo;
        if (s.done) q.glide = null;
        g.applyRate();
      }
    }
    if (!q.auto && !q.mode) return;
    const dn = env.audible() || 'A';
    const d = deck(dn), o = deck(otherDeck(dn));
    if (!d || !o) return;
    const fade = fadeLength(q.fade, q.mode);
    if (!playing(d)) {
      if (!playing(o) && !d.item && !o.item) {
        if (!q.mode) startAutoDj();
        else if (pickByBpm({ ...q, played: new Set(q.played) }, q.mode, loaded(), 0) >= 0) startMode(q.mode);
      }
      return;
    }
    if (!o.item) {
      let i;
      if (q.mode) i = pick(q.mode);
      else if (positionsOf(q.items, o.name).length) i = nextOf(o.name, false);
      else i = nextOf(d.name, false);
      load(o, i, false);
    }
    const rem = d.remaining();
    const secs = crossfadeNow(fade, { item: o.item, playing: playing(o) }, rem);
    if (!secs) return;
    if (q.mode && matchTempo(o, d) !== 0) q.glide = { deck: o.name, at: now + fade * 1000 };
    o.el.currentTime = o.cue || 0;
    o.play(false);
    env.fadeTo(sideOf(o.name), secs);
  }

  return { tick, onDeckEnded, onPlayStart, cancelGlide, startAutoDj, stopAutoDj, startMode, stopMode, pick, nextOf, matchTempo };
}
