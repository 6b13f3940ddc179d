// The CUE button. Paused, it sets the cue point where the deck stands;
// playing, it stops and goes back to the cue point.
//
// Returns what to do: null (no track) or { cue, pause, seek } where seek is a
// position in seconds or null.
export function cuePress({ hasItem, playing, pos, cue }) {
  if (!hasItem) return null;
  if (!playing) return { cue: Math.max(0, Number(pos) || 0), pause: false, seek: null };
  const at = Math.max(0, Number(cue) || 0);
  return { cue: at, pause: true, seek: at };
}
