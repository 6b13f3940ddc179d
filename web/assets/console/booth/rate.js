// Speed of a deck: the manual pitch fader, the automatic tempo match and the
// platter's scratch speed, and what the deck shows of them.

export const PITCH_MAX = 8;        // the pitch fader's range, ± percent
export const NUDGE = 0.5;          // one press of − or +, percent
export const RATE_FLOOR = 0.0625;  // slower than this the media element refuses or stalls

const round1 = (v) => Math.round(v * 10) / 10;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// 1 + (pitch + tempo) / 100: the speed before any scratching.
export function rateFactor(pitch, tempo) {
  return 1 + ((Number(pitch) || 0) + (Number(tempo) || 0)) / 100;
}

// The media element's playback rate; `scratch` is the platter's speed while
// it is dragged (null when it is not).
export function playbackRate(pitch, tempo, scratch) {
  const s = scratch === null || scratch === undefined ? 1 : scratch;
  return Math.max(RATE_FLOOR, rateFactor(pitch, tempo) * s);
}

// Pitch is kept only while an automatic tempo match is in force and the
// platter is left alone; otherwise speed changes the pitch, like vinyl.
// `free`: the match's release has passed the deck's own speed (rate 1, where
// the held key and the vinyl key are the same), so the key follows the
// speed from there without a jump.
export function keepsPitch(tempo, dragging, free) {
  return (Number(tempo) || 0) !== 0 && !dragging && !free;
}

// How far a rate moves the key, in semitones (0 while the pitch is kept).
export function keyShift(rate, kept) {
  return kept || !(rate > 0) ? 0 : 12 * Math.log2(rate);
}

// A pitch value from the fader or a nudge: within ±8, rounded to 0.1.
export function pitchValue(v) {
  v = Number(v);
  if (!isFinite(v)) return 0;
  const r = round1(clamp(v, -PITCH_MAX, PITCH_MAX));
  return r === 0 ? 0 : r;  // no "-0"
}

export function nudged(pitch, dir) {
  return pitchValue((Number(pitch) || 0) + (dir < 0 ? -NUDGE : NUDGE));
}

// "+1.5%", "-0.3%", "0.0%".
export function rateText(pitch, tempo) {
  const v = round1((Number(pitch) || 0) + (Number(tempo) || 0));
  if (v === 0) return '0.0%';
  return (v > 0 ? '+' : '') + v.toFixed(1) + '%';
}

// The tempo the deck plays at, "128.5 BPM", or '' without a tempo.
export function bpmText(bpm, pitch, tempo) {
  bpm = Number(bpm) || 0;
  if (bpm <= 0) return '';
  return (bpm * rateFactor(pitch, tempo)).toFixed(1) + ' BPM';
}

// Seconds of the track left at the current speed; Infinity without a length.
export function remaining(dur, pos, rate) {
  if (!isFinite(dur) || !(dur > 0)) return Infinity;
  return (dur - (Number(pos) || 0)) / Math.max(0.1, Number(rate) || 0);
}
