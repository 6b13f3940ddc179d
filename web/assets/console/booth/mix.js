// The mixer's arithmetic: crossfader, faders, ducking, meters and the
// automatic crossfader move.

// Equal-power crossfader: v 0…100, 0 = deck A only.
export function xfadeGains(v) {
  const x = Math.min(1, Math.max(0, (Number(v) || 0) / 100));
  return { A: Math.cos(x * Math.PI / 2), B: Math.sin(x * Math.PI / 2) };
}

// The deck the crossfader favours.
export function audibleName(v) { return Number(v) < 50 ? 'A' : 'B'; }

// A channel fader 0…100 as a gain: squared, so the fader's travel follows loudness.
export function faderGain(v) {
  const x = Math.min(100, Math.max(0, Number(v) || 0)) / 100;
  return x * x;
}

// The music under the microphone: its level while the microphone ducks it,
// from the strength in dB (3…30, default 12: about a quarter).
export const DUCK_DB = { min: 3, max: 30, def: 12 };
export function duckGain(db) {
  const d = Number(db);
  const v = isFinite(d) ? Math.min(DUCK_DB.max, Math.max(DUCK_DB.min, d)) : DUCK_DB.def;
  return Math.pow(10, -v / 20);
}
export const DUCKED = duckGain(DUCK_DB.def);
// "always": ducked while the microphone is on; "voice": only while it carries speech.
export const DUCK_MODES = ['always', 'voice'];
export function duckTarget(micOn, duckOn, db) { return micOn && duckOn ? duckGain(db === undefined ? DUCK_DB.def : db) : 1; }

// The ducking settings as stored ("tvl_duck", JSON): anything missing or
// wrong takes its default.
export function duckSettings(text) {
  let v = null;
  try { v = JSON.parse(text); } catch (e) { v = null; }
  if (!v || typeof v !== 'object') v = {};
  const db = Number(v.db);
  return {
    on: v.on !== false,
    mode: DUCK_MODES.includes(v.mode) ? v.mode : 'always',
    db: isFinite(db) && db >= DUCK_DB.min && db <= DUCK_DB.max ? Math.round(db) : DUCK_DB.def
  };
}

// The headphones: the cue bus (the decks whose PFL is on, before their
// faders and the crossfader) and the music, as the cue/master knob k
// (0…100, 0 = cue only) mixes them. Split: the cue in mono on the left, the
// music in mono on the right (one output, no second device for the cue).
// Without a PFL pressed the headphones carry the music alone, in stereo.
// The monitor tick box silences the music part, never the cue.
export function phonesGains({ pfl, split, knob, monitor }) {
  if (!pfl) return { cue: 0, music: monitor ? 1 : 0, cueLeft: 0, musicRight: 0 };
  const x = Math.min(1, Math.max(0, (Number(knob) || 0) / 100));
  const c = Math.cos(x * Math.PI / 2), m = monitor ? Math.sin(x * Math.PI / 2) : 0;
  return split ? { cue: 0, music: 0, cueLeft: c, musicRight: m } : { cue: c, music: m, cueLeft: 0, musicRight: 0 };
}

// Level of an analyser window (unsigned bytes around 128): the largest
// deviation, full scale at 110, at most 1.
export function level(bytes) {
  let m = 0;
  for (let i = 0; i < bytes.length; i++) {
    const d = Math.abs(bytes[i] - 128);
    if (d > m) m = d;
  }
  return Math.min(1, m / 110);
}

// The automatic crossfader move at time `now` (ms): linear from `from` to `to`
// over `secs` seconds started at `start`. Returns { v, done }.
export function fadeValue(from, to, start, secs, now) {
  if (!(secs > 0)) return { v: to, done: true };
  const k = (now - start) / (secs * 1000);
  if (k >= 1) return { v: to, done: true };
  return { v: from + (to - from) * Math.max(0, k), done: false };
}

// Compact booth: as stored ("1"/"0"), else narrow screens (≤ 700 px) start compact.
export function startsCompact(stored, width) {
  if (stored === '1') return true;
  if (stored === '0') return false;
  return Number(width) <= 700;
}

// The automatic crossfader move on the audio clock, as AudioParam curves:
// `n` points of each deck's equal-power gain along a straight slider move.
export function xfCurves(from, to, n) {
  const count = Math.max(2, n | 0), A = new Float32Array(count), B = new Float32Array(count);
  for (let i = 0; i < count; i++) {
    const g = xfadeGains(from + (to - from) * (i / (count - 1)));
    A[i] = g.A;
    B[i] = g.B;
  }
  return { A, B };
}

// Where a scheduled move ({from, to, t0, secs}, audio-clock seconds) has the
// slider at time t: before t0 at `from`, after it at `to`.
export function xfAt(move, t) {
  if (!move) return null;
  if (t < move.t0) return move.from;
  return fadeValue(move.from, move.to, move.t0 * 1000, move.secs, t * 1000).v;
}
