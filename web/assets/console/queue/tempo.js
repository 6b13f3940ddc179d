// Tempo of a track: detection from decoded samples, folding into a mode's
// range, and the broadcaster's typed tempo. Plain functions over numbers and
// arrays, so the unit tests call them with synthetic signals.

// Tempo ranges of the two mode lists: lower bound included, upper excluded.
export const MODE_RANGE = { disco: [88, 176], slow: [55, 110] };

const ENV_PER_SECOND = 250;   // envelope values a second
const START_AT = 0.15;        // analysis starts this far into the track
const MAX_SECONDS = 90;       // and lasts at most this long
const MIN_SECONDS = 8;        // less envelope than this: tempo unknown
const LOW_BPM = 55, HIGH_BPM = 200;
const PREFERRED_BPM = 115, PREFERENCE_WIDTH = 0.9;

// The loudness envelope: one value per hop, the root of the sum of squares
// over a window of two hops, from 15 % into the samples for at most 90 s.
function envelope(samples, sr, hop) {
  const win = 2 * hop;
  const start = Math.floor(samples.length * START_AT);
  const end = Math.min(samples.length, start + Math.floor(MAX_SECONDS * sr));
  const out = [];
  for (let at = start; at + win <= end; at += hop) {
    let sum = 0;
    for (let i = at; i < at + win; i++) sum += samples[i] * samples[i];
    out.push(Math.sqrt(sum));
  }
  return out;
}

// Onset strength: the envelope's rises, smoothed over three values, without its mean.
function onsets(env) {
  const n = env.length;
  const rise = new Float64Array(n);
  for (let i = 1; i < n; i++) rise[i] = Math.max(0, env[i] - env[i - 1]);
  const out = new Float64Array(n);
  let mean = 0;
  for (let i = 0; i < n; i++) {
    out[i] = 0.5 * rise[i] + 0.25 * ((i > 0 ? rise[i - 1] : 0) + (i + 1 < n ? rise[i + 1] : 0));
    mean += out[i];
  }
  mean /= n || 1;
  for (let i = 0; i < n; i++) out[i] -= mean;
  return out;
}

// Tempo in beats per minute of one channel's samples at rate sr, one
// decimal; 0 when unknown (too short, or nothing periodic).
export function detectBpm(samples, sr) {
  if (!samples || !(sr > 0)) return 0;
  const hop = Math.max(1, Math.round(sr / ENV_PER_SECOND));
  const fps = sr / hop;
  const env = envelope(samples, sr, hop);
  const n = env.length;
  if (n < MIN_SECONDS * fps) return 0;
  const x = onsets(env);

  // Autocorrelation up to four beats of the slowest tempo, normalised by overlap.
  const maxLag = Math.min(n - 1, Math.ceil(4 * 60 * fps / LOW_BPM) + 3);
  const ac = new Float64Array(maxLag + 1);
  for (let lag = 1; lag <= maxLag; lag++) {
    let sum = 0;
    for (let i = 0; i + lag < n; i++) sum += x[i] * x[i + lag];
    ac[lag] = sum / (n - lag);
  }
  const at = (k) => (k >= 1 && k <= maxLag ? ac[k] : 0);
  const acAt = (lag) => {
    const lo = Math.floor(lag), f = lag - lo;
    return at(lo) * (1 - f) + (f > 0 ? at(lo + 1) * f : 0);
  };

  let best = 0, bestScore = -Infinity;
  // Candidates in tenths of a BPM, counted as integers so no error accumulates.
  for (let tenth = LOW_BPM * 10; tenth < HIGH_BPM * 10; tenth++) {
    const b = tenth / 10;
    const period = 60 * fps / b;
    const sum = acAt(period) + acAt(2 * period) + acAt(3 * period) + acAt(4 * period);
    const pref = Math.log2(b / PREFERRED_BPM) / PREFERENCE_WIDTH;
    const score = sum * Math.exp(-0.5 * pref * pref);
    if (score > bestScore) { bestScore = score; best = b; }
  }
  return bestScore > 0 ? Math.round(best * 10) / 10 : 0;
}

// The tempo of a value folded into a range: doubled while below it, halved
// while at or above its top, one decimal.
export function fold(bpm, range) {
  let b = Number(bpm);
  if (!(b > 0) || !isFinite(b)) return 0;
  if (!range) return b;
  while (b < range[0]) b *= 2;
  while (b >= range[1]) b /= 2;
  return Math.round(b * 10) / 10;
}

// An item's tempo as a mode sees it: folded into the given mode's range, or
// into its own list's range when that list is a mode list; items of the
// deck lists keep their tempo. 0 (unknown or not analysed) stays 0.
export function bpmOf(item, mode) {
  if (!item) return 0;
  const range = MODE_RANGE[mode] || MODE_RANGE[item.deck] || null;
  return fold(item.bpm, range);
}

// A tempo typed by the broadcaster: 30…300, comma or point as decimal mark;
// anything else is null (ignored).
export function parseBpm(text) {
  const s = String(text === null || text === undefined ? '' : text).trim().replace(',', '.');
  if (!/^\d+(\.\d*)?$|^\.\d+$/.test(s)) return null;
  const v = Number(s);
  return v >= 30 && v <= 300 ? v : null;
}

// The number on a tempo chip: one decimal when fractional, else whole.
export function fmtBpm(v) {
  const r = Math.round(Number(v) * 10) / 10;
  return Number.isInteger(r) ? String(r) : r.toFixed(1);
}
