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

export const S = {
  view: '', status: null, live: false, mode: 'podcast', approval: false, chatOn: true,
  list: [], total: 0, pending: 0, receiving: false, lastDj: null, shareUrl: '', tunState: 'off',
  wake: null, filled: false, addrKey: null, titleDirty: 0, duckDirty: false, busyLive: false
};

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
