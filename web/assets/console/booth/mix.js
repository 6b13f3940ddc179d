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

// The music under the microphone: a quarter while it talks with ducking on.
export const DUCKED = 0.25;
export function duckTarget(micOn, duckOn) { return micOn && duckOn ? DUCKED : 1; }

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
