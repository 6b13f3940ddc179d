// The platter: turning it by hand moves the track, 200 degrees of turn per
// second of audio (a record at 33⅓ rpm).

export const DEG_PER_SEC = 200;
export const SPEED_CAP = 4;      // fastest forward scratch, × normal speed
export const PLAY_ABOVE = 0.25;  // forward speeds above this play the audio
export const SEEK_EVERY = 35;    // ms between seeks while held or turned back
export const SEEK_SLACK = 0.25;  // s the media may stray while playing along
export const END_GAP = 0.05;     // s kept clear of the end, so the track does not end under the hand

// Angle of a point around a centre, degrees.
export function angleAt(cx, cy, x, y) {
  return Math.atan2(y - cy, x - cx) * 180 / Math.PI;
}

// An angle difference brought into −180…180.
export function wrapDelta(d) {
  d = ((d + 180) % 360 + 360) % 360 - 180;
  return d === -180 ? 180 : d;
}

// Where the record stands for a track position, degrees 0…360.
export function recordAngle(pos) {
  const a = ((Number(pos) || 0) * DEG_PER_SEC) % 360;
  return a < 0 ? a + 360 : a;
}

// One pointer move. `hold` is { angle, t, pos } of the last move; returns the
// next hold, the turn's speed (1 = normal playback) and the new position.
export function scratchMove(hold, angle, t, dur) {
  const d = wrapDelta(angle - hold.angle);
  const dt = Math.max(1, t - hold.t);
  const pos = Math.min(Math.max(0, dur - END_GAP), Math.max(0, hold.pos + d / DEG_PER_SEC));
  const speed = (d / DEG_PER_SEC) / (dt / 1000);
  return { hold: { angle, t, pos }, pos, speed };
}

// What the deck does after a move: play along at a capped speed when turned
// forward fast enough, else hold still and seek, at most every 35 ms.
//   { play: true, rate, seek }   seek = position or null when the media is close enough
//   { play: false, seek }        seek = position or null when the last seek is too recent
export function scratchAction(move, mediaPos, lastSeekAt, now) {
  if (move.speed > PLAY_ABOVE) {
    return { play: true, rate: Math.min(SPEED_CAP, move.speed), seek: Math.abs(mediaPos - move.pos) > SEEK_SLACK ? move.pos : null };
  }
  return { play: false, seek: now - lastSeekAt >= SEEK_EVERY ? move.pos : null };
}
