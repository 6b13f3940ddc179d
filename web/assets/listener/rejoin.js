// Whether a listener page whose session ended joins again by itself.
//
// The station keeps its listeners in memory only: when it restarts, every
// page's credential is answered "gone". Such a page joins again under the
// same name once the station answers, so nobody has to notice the restart.
// A station that still runs the same process (the same "boot" in its status)
// and does not know the listener removed it on purpose, or the listener
// left from another tab: that page stays on the join view. A kick or a
// rejection never leads here.

export const WINDOW_MS = 10 * 60 * 1000;  // a station down longer than this is not waited for

// The pending rejoin after a session ended, or null. why: "gone" (the
// station answered that it does not know the listener) or "lost" (it did
// not answer at all); any other end (left, kicked, rejected) is final.
export function pending(why, name, boot, nowMs) {
  if (why !== 'gone' && why !== 'lost') return null;
  if (!name || !boot) return null;
  return { why, name, boot, until: nowMs + WINDOW_MS };
}

// What a status answer means for a pending rejoin: "join" (the station
// runs a new process: join again), "drop" (give up: the same process
// forgot the listener, nobody may join by name now, or the wait ran out)
// or "wait" (no answer yet). A listener lost to the network whose station
// still runs the same process joins again too: the page ended the session
// itself, not the station.
export function decide(p, st, nowMs) {
  if (!p) return 'drop';
  if (nowMs > p.until) return 'drop';
  if (!st || typeof st.boot !== 'string' || !st.boot) return 'wait';
  if (st.inviteOnly === true) return 'drop';
  if (st.boot !== p.boot) return 'join';
  return p.why === 'lost' ? 'join' : 'drop';
}
