// The camera's quality levels by audience size, the encoder settings of a
// level, and the upload warning. Every listener receives the full picture,
// so size, frame rate and bit rate fall as the audience grows.

// `max`: the largest listener count the level serves (the last row: any).
export const CAMQ = [
  { max: 20, w: 640, h: 360, bps: 600000, fps: 20 },
  { max: 100, w: 480, h: 270, bps: 350000, fps: 15 },
  { max: 300, w: 384, h: 216, bps: 220000, fps: 12 },
  { max: Infinity, w: 320, h: 180, bps: 150000, fps: 10 }
];

export const CODEC = 'avc1.42e01f';  // H.264 Constrained Baseline, level 3.1

// The listener count as a number (anything unreadable counts as nobody).
export function audience(n) {
  const v = Number(n);
  return isFinite(v) && v > 0 ? Math.floor(v) : 0;
}

// The index of the first level whose bound is not below the listener count.
export function levelFor(listeners) {
  const n = audience(listeners);
  const i = CAMQ.findIndex((q) => n <= q.max);
  return i < 0 ? CAMQ.length - 1 : i;
}

// The video encoder's configuration for a level: realtime, Annex B output
// (start codes, parameter sets inside key pictures).
export function encoderConfig(level) {
  const q = CAMQ[level];
  return {
    codec: CODEC, width: q.w, height: q.h, bitrate: q.bps, framerate: q.fps,
    latencyMode: 'realtime', avc: { format: 'annexb' }
  };
}

// Frames between the regular key frames: one every 2 seconds.
export function keyInterval(level) { return 2 * CAMQ[level].fps; }

// The warning under the button: null while the camera is off or at most 20
// listeners are counted; otherwise "cam.warnPro" with the listener count and
// the approximate upload in whole Mbit/s (at least 1) at the given level.
export function camWarn(on, listeners, level) {
  const n = audience(listeners);
  if (!on || n <= CAMQ[0].max) return null;
  return { key: 'cam.warnPro', vars: { n, mbps: Math.max(1, Math.round(n * CAMQ[level].bps / 1000000)) } };
}
