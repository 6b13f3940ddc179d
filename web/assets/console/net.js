// The console's conversation with the station: signed calls, the one poll of
// the "dj" action every 2 s while the console is shown, and the one path that
// a refused session (HTTP 401) takes back to the sign-in view.
/* global TVL */
import { S, emit } from './store.js?v=1.5.4';
import * as clock from './booth/clock.js?v=1.5.4';

const POLL_MS = 2000;
let timer = null, polling = false, again = false, handler = null;
// Counts the status records that action replies brought. A poll reply that
// was under way meanwhile describes the station before that action (an older
// generation, the mode before a switch): it is dropped and the poll runs again.
let changes = 0;

// An action's reply brought a status record newer than any poll under way.
export function statusChanged() { changes++; }

// The session is gone: forget the token and let the shell show the sign-in view.
export function expired() {
  TVL.setToken('');
  stopPoll();
  emit('expired');
}

// A signed action; a 401 takes the sign-out path before the error reaches the caller.
export async function api(action, body) {
  try {
    return await TVL.api(action, body || {}, { auth: true });
  } catch (e) {
    if (e.status === 401) expired();
    throw e;
  }
}

// What the shell does with each poll reply.
export function onPoll(fn) { handler = fn; }

// Polls at once (a poll under way is followed by another), then every 2 s
// after each one ends, for as long as the console view is shown.
export async function poll() {
  if (polling) { again = true; return; }
  if (timer) timer();
  timer = null;
  if (S.view !== 'console') return;
  polling = true;
  const seen = changes;
  try {
    const r = await api('dj');
    if (seen !== changes) again = true;
    else if (handler) handler(r);
  } catch (e) {
    // Refusals went through expired(); anything else waits for the next poll.
    if (typeof e.status !== 'number') console.error(e);
  }
  polling = false;
  if (S.view !== 'console') return;
  if (again) { again = false; poll(); return; }
  // On the audio clock when there is one: a hidden console's timers may run
  // once a minute, and the poll keeps the broadcast alive.
  timer = clock.at(clock.now() + POLL_MS / 1000, poll);
}

export function stopPoll() {
  if (timer) timer();
  timer = null;
  again = false;
}
