// The CUE button. Paused, it sets the cue point where the deck stands;
// playing, it stops and goes back to the cue point. Held down, it previews
// from the cue point for as long as it is held, and goes back there when let
// go (a quick press only sets or returns, so it never puts a blip on air).

export const HOLD_MS = 200;  // held this long, a press becomes a preview

// Returns what to do: null (no track) or { cue, pause, seek } where seek is a
// position in seconds or null.
export function cuePress({ hasItem, playing, pos, cue }) {
  if (!hasItem) return null;
  if (!playing) return { cue: Math.max(0, Number(pos) || 0), pause: false, seek: null };
  const at = Math.max(0, Number(cue) || 0);
  return { cue: at, pause: true, seek: at };
}

// The button's hold: down(now) after the press, then tick(now) says whether
// the preview starts, up() whether one ran (the deck then stops at the cue
// point). Times in ms.
export function cueHold(holdMs = HOLD_MS) {
  let downAt = null, previewing = false;
  return {
    down(now) { downAt = now; previewing = false; },
    tick(now) {
      if (downAt === null || previewing || now - downAt < holdMs) return false;
      previewing = true;
      return true;
    },
    up() {
      const was = previewing;
      downAt = null;
      previewing = false;
      return was;
    },
    get held() { return downAt !== null; },
    get previewing() { return previewing; }
  };
}
