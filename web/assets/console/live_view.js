// Going live: what the button says and does in each state, what happens on
// the way, and when the console offers to resume a broadcast it does not
// send. Plain functions: the unit tests call them directly; panels/live.js
// only applies them.

// The going-live button: { key, icon, cls, disabled, keepOpen }. It waits
// while a start or a stop is under way, and stays off where the page cannot
// encode (not a secure context).
export function liveButton({ live, toggling, secure }) {
  return {
    key: live ? 'c.stop' : 'c.start', icon: live ? 'stop' : 'radio', cls: live ? 'danger' : 'primary',
    disabled: !!toggling || !secure, keepOpen: !!live
  };
}

// What a request to go live (want true) or off the air (want false; omitted:
// the other way) does now: 'start', 'stop' or null (nothing: under way
// already, there already, or a start the page cannot make).
export function liveAction({ live, busy, secure, want }) {
  if (busy) return null;
  const to = want === undefined ? !live : !!want;
  if (to === !!live) return null;
  if (to && !secure) return null;
  return to ? 'start' : 'stop';
}

// Music goes out in stereo at the music rate: a deck already playing when
// the show starts in a speech mode proposes the switch first.
export function proposeMusic({ mode, musicPlaying }) { return mode !== 'muzik' && !!musicPlaying; }

// Live with nothing on the air yet: the toast says what to do.
export function liveHint({ musicPlaying, micOn }) { return !musicPlaying && !micOn; }

// A broadcast live without this page's encoder (the page was opened or
// reloaded meanwhile): the console offers to resume it or end it.
export function resumeShown({ live, encoderReady, busy }) { return !!live && !encoderReady && !busy; }

// A refusal from the uplink counts only when it concerns the token in use
// now; a worker still holding an older token is handed the new one at sign-in.
export function refusalCounts(workerToken, tokenNow) { return !tokenNow || workerToken === tokenNow; }

// The alert notes in the page, by the key each one says.
export const ALERT_NOTES = { 'air.fill': 'fillNote', 'air.hold': 'holdNote', 'air.refused': 'refusedWarn', 'air.silent': 'silenceWarn', 'air.ending': 'endingWarn' };
