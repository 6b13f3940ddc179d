// Analysis of a queue item: duration, waveform peaks, tempo and stereo width
// from the decoded file. The decoding itself is handed in (the page decodes
// with an offline audio context at 8 kHz mono, the tests with plain arrays),
// so every step here runs in node too.
import { detectBpm } from './tempo.js?v=1.5.4';

export const MAX_DECODE_BYTES = 80 * 1048576;   // larger files are not decoded
export const DECODE_RATE = 8000;
export const PEAK_COUNT = 300;

const round = (v, places) => { const f = 10 ** places; return Math.round(v * f) / f; };

// 300 peaks of one channel, 0…1 with three decimals: the largest absolute
// value among every 4th sample of each of 300 equal segments, scaled so the
// loudest is 1 (all 0 for silence).
export function peaksOf(samples) {
  const len = samples.length;
  const seg = Math.max(1, Math.floor(len / PEAK_COUNT));
  const peaks = new Array(PEAK_COUNT).fill(0);
  let top = 0;
  for (let p = 0; p < PEAK_COUNT; p++) {
    const from = p * seg, to = Math.min(len, from + seg);
    let m = 0;
    for (let i = from; i < to; i += 4) { const a = Math.abs(samples[i]); if (a > m) m = a; }
    peaks[p] = m;
    if (m > top) top = m;
  }
  return peaks.map((m) => (top > 0 ? round(m / top, 3) : 0));
}

// Stereo side ratio Σ(L − R)² / Σ(L + R)² over every 16th frame, four
// decimals; 0 when the sum is silent. Near 0: mono or voice in the middle.
export function sideRatio(left, right) {
  const len = Math.min(left.length, right.length);
  let side = 0, mid = 0;
  for (let i = 0; i < len; i += 16) {
    const d = left[i] - right[i], s = left[i] + right[i];
    side += d * d;
    mid += s * s;
  }
  return mid > 0 ? round(side / mid, 4) : 0;
}

// Where the sound of a track begins and ends: the first and the last
// sample at or above −50 dBFS in any channel, in seconds with three
// decimals; { aStart: 0, aEnd: 0 } for a silent track. Automatic mixing
// starts the next track at the last audible moment, not at the file's end.
export const AUDIBLE_DB = -50;
export function audibleBounds(channels, rate) {
  const thr = Math.pow(10, AUDIBLE_DB / 20);
  const len = channels.reduce((m, c) => Math.max(m, c.length), 0);
  let first = -1, last = -1;
  for (let i = 0; i < len && first < 0; i++) {
    for (const c of channels) if (Math.abs(c[i]) >= thr) { first = i; break; }
  }
  if (first < 0) return { aStart: 0, aEnd: 0 };
  for (let i = len - 1; i >= first && last < 0; i--) {
    for (const c of channels) if (Math.abs(c[i]) >= thr) { last = i; break; }
  }
  const sec = (n) => Math.round((n / rate) * 1000) / 1000;
  return { aStart: sec(first), aEnd: sec(last + 1) };
}

// Analyses one item in place. env.decode(blob) resolves to a decoded buffer
// ({duration, numberOfChannels, getChannelData(i)}, resampled to 8 kHz);
// env.metaDuration(blob) to the duration a media element reads (0 when it
// can't). A file that can't be decoded keeps tempo 0 and gets its duration
// from the metadata when possible.
export async function analyze(item, env) {
  try {
    if (!item.blob || item.blob.size > MAX_DECODE_BYTES) throw new Error('not decoded');
    const buf = await env.decode(item.blob);
    item.dur = buf.duration;
    const first = buf.getChannelData(0);
    item.peaks = peaksOf(first);
    if (!item.bpmManual) item.bpm = detectBpm(first, buf.sampleRate || DECODE_RATE);
    const chans = [];
    for (let c = 0; c < buf.numberOfChannels; c++) chans.push(c === 0 ? first : buf.getChannelData(c));
    Object.assign(item, audibleBounds(chans, buf.sampleRate || DECODE_RATE));
    item.chans = buf.numberOfChannels;
    if (buf.numberOfChannels >= 2) item.side = sideRatio(first, buf.getChannelData(1));
  } catch (e) {
    if (item.bpm === undefined) item.bpm = 0;
    item.noBounds = true;  // not decodable: the whole file counts as sound
    if (!item.dur) {
      let d = 0;
      try { d = await env.metaDuration(item.blob); } catch (e2) { d = 0; }
      item.dur = d > 0 && isFinite(d) ? d : 0;
    }
  }
  return item;
}
