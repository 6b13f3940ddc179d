// The deck's waveform: geometry and drawing on a 2D canvas context.

export const STEPS = 400;  // redraws across a whole track, at most
export const COLORS = { played: '#b393ff', rest: '#4d4170', bare: '#3a3156', cue: '#ff6b6b', head: '#ffffff' };

// Which of the 400 steps across the track the playhead is in (-1 without a length).
export function waveStep(pos, dur) {
  if (!(dur > 0) || !isFinite(dur)) return -1;
  return Math.min(STEPS - 1, Math.max(0, Math.floor((pos / dur) * STEPS)));
}

// Mirrored bars around the middle for peaks 0…1 over a w × h area:
// [{ x, y, w, h, played }], each bar at least 4 % of the half height.
export function waveBars(peaks, w, h, frac) {
  const n = peaks.length, bw = w / n, half = h / 2, head = frac * w;
  const out = [];
  for (let i = 0; i < n; i++) {
    const bh = Math.max(0.04, Number(peaks[i]) || 0) * (half - 2);
    const x = i * bw;
    out.push({ x, y: half - bh, w: Math.max(1, bw - (bw > 2 ? 1 : 0)), h: bh * 2, played: x < head });
  }
  return out;
}

// Draws the whole waveform. `g` is a 2D context already scaled to CSS
// pixels; w, h are CSS pixels.
export function drawWave(g, { w, h, peaks, pos, dur, cue }) {
  const frac = dur > 0 && isFinite(dur) ? Math.min(1, Math.max(0, pos / dur)) : 0;
  g.clearRect(0, 0, w, h);
  if (peaks && peaks.length) {
    for (const b of waveBars(peaks, w, h, frac)) {
      g.fillStyle = b.played ? COLORS.played : COLORS.rest;
      g.fillRect(b.x, b.y, b.w, b.h);
    }
  } else {
    const y = h / 2 - 3;
    g.fillStyle = COLORS.bare;
    g.fillRect(0, y, w, 6);
    g.fillStyle = COLORS.played;
    g.fillRect(0, y, frac * w, 6);
  }
  if (cue > 0 && dur > 0 && isFinite(dur)) {
    g.fillStyle = COLORS.cue;
    g.fillRect(Math.min(w - 2, (cue / dur) * w), 0, 2, h);
  }
  g.fillStyle = COLORS.head;
  g.fillRect(Math.min(w - 2, frac * w), 0, 2, h);
}

// The fraction of the track under a pointer at clientX over a box.
export function seekFraction(clientX, left, width) {
  if (!(width > 0)) return 0;
  return Math.min(1, Math.max(0, (clientX - left) / width));
}
