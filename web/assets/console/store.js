// The console's state `S` and a small publish/subscribe that lets the shell,
// the uplink and the panels hear about each other without knowing each other.
//
// Topics the shell publishes:
//   "view"    the view shown: "setup", "login" or "console"
//   "status"  every status record applied (the reply of "status", "settings", "live", "dj", …)
//   "dj"      every poll reply, after the shell has drawn its own parts
//   "live"    the live flag changed (true or false)
//   "sys"     a system line for the chat ("live.started", "live.ended")
//   "expired" the session was refused (HTTP 401); the sign-in view follows

//
// Written by the going-live panel for the others: busyLive (a start, stop or
// resume under way), liveOff (its button cannot be pressed now) and upNote
// (the uplink note, {kind, key, vars}). The addresses panel writes shareUrl,
// the listener link everything hands out.

export const S = {
  view: '', status: null, live: false, mode: 'podcast', approval: false, chatOn: true,
  list: [], total: 0, pending: 0, receiving: false, lastDj: null, shareUrl: '', tunState: 'off',
  wake: null, filled: false, addrKey: null, titleDirty: 0, duckDirty: false, busyLive: false,
  liveOff: false, upNote: { kind: 'info', key: 'send.off' }, liveAt: 0
};

// What a status record changes in the state every part reads; answers what
// changed, so that the shell can tell the uplink (a new mode) and the others
// (the "live" topic). `now` (ms) marks the moment the broadcast went live.
export function takeStatus(state, st, now) {
  state.status = st;
  state.approval = !!st.approval;
  const modeChanged = typeof st.mode === 'string' && st.mode !== state.mode;
  if (modeChanged) state.mode = st.mode;
  state.chatOn = st.chatOn !== false;
  const was = state.live, live = !!st.live;
  state.live = live;
  if (!was && live) state.liveAt = now;
  return { modeChanged, liveChanged: was !== live };
}

// What a poll reply ("dj") changes besides its status record.
export function takePoll(state, r) {
  state.list = Array.isArray(r.list) ? r.list : [];
  state.total = r.total || 0;
  state.pending = r.pending || 0;
  state.receiving = !!r.receiving;
  if (typeof r.gen === 'number') state.gen = r.gen;
}

const subs = new Map();

// Subscribes fn to a topic; returns the function that ends the subscription.
export function on(topic, fn) {
  if (!subs.has(topic)) subs.set(topic, new Set());
  subs.get(topic).add(fn);
  return () => subs.get(topic).delete(fn);
}

// Calls every subscriber in order; one that throws does not keep the others from hearing.
export function emit(topic, data) {
  for (const fn of Array.from(subs.get(topic) || [])) {
    try { fn(data); } catch (e) { console.error(e); }
  }
}
