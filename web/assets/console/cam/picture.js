// What each camera tick decides: whether to encode at all, which part of the
// camera picture is drawn, the picture's timestamp and whether it is a key
// frame.

// More pictures than this waiting in the encoder means the machine cannot
// keep up: the tick is skipped rather than piling work up.
export const MAX_WAITING = 2;

// The largest centred cut of a srcW × srcH picture with the aspect ratio of
// dstW × dstH: {x, y, w, h} in source pixels.
export function centredCut(srcW, srcH, dstW, dstH) {
  if (!(srcW > 0 && srcH > 0 && dstW > 0 && dstH > 0)) return { x: 0, y: 0, w: 0, h: 0 };
  let w = srcW, h = Math.round(srcW * dstH / dstW);
  if (h > srcH) { h = srcH; w = Math.round(srcH * dstW / dstH); }
  return { x: Math.floor((srcW - w) / 2), y: Math.floor((srcH - h) / 2), w, h };
}

// A tick encodes only with a configured encoder, a camera picture to take
// and room in the encoder's queue.
export function tickReady(encoderState, videoReady, waiting) {
  return encoderState === 'configured' && videoReady && waiting <= MAX_WAITING;
}

// The picture's time in whole microseconds since the camera was switched on
// (both times in milliseconds).
export function stampMicros(nowMs, startMs) { return Math.round((nowMs - startMs) * 1000); }

// A key frame when one is forced or every `interval` pictures, counting from 0.
export function isKeyTick(forced, count, interval) { return forced || count % interval === 0; }
