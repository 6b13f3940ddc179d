// The settings card's decisions: what each form sends, what the fields show
// from a status record, and the DuckDNS box. Plain functions: the unit tests
// call them directly; panels/settings.js only applies them.
import { duckNote, fullDuck, pwTooShort } from './derive.js?v=1.5.4';

// The station form: name and tagline as typed; the listener cap only when it
// is a number (an empty field leaves the cap as it is).
export function stationBody({ station, tagline, max }) {
  const body = { station: String(station), tagline: String(tagline) };
  const m = String(max).trim();
  if (m !== '' && isFinite(Number(m))) body.maxListeners = Number(m);
  return body;
}

// The station form's fields from a status record. `first`: the first record
// of the page, which also names the cap as set (maxSetting); after a save the
// fields show what the station kept (an empty name leaves the old one, the
// cap is clamped) and a cap it does not name stays as typed (max undefined).
export function stationFields(st, first) {
  const out = { station: st.station || '', tagline: st.tagline || '' };
  if (first) out.max = typeof st.maxSetting === 'number' ? st.maxSetting : (st.max || '');
  else if (typeof st.max === 'number') out.max = st.max;
  return out;
}

// The first status record of a set-up station fills the station form once.
export function fillsForm(filled, st) { return !filled && st.configured !== false; }

// The icon row: { icon (the custom icon's version, or undefined), reset shown }.
export function iconView(st) { return { icon: st.icon ? st.icon : undefined, reset: !!st.icon }; }

// What a failed icon upload says: the picture's own problems say one thing.
export function iconError(message) { return message === 'type' || message === 'size' ? { key: 'icon.bad' } : { text: message }; }

const BULLETS = '\u2022'.repeat(8);

// The DuckDNS box: { shown, note: {kind, key, vars}, name, tokenPh, remove }.
// It shows only where the status record's edition flag `program` says so; a
// stored token is never shown, bullets say there is one.
export function duckView(st) {
  return {
    shown: st.program === true, note: duckNote(st), name: fullDuck(st.duckDomain || ''),
    tokenPh: st.duckSet ? BULLETS : '', remove: !!st.duckSet
  };
}

export function duckBody({ name, token }) { return { duckDomain: String(name), duckToken: String(token) }; }
export const DUCK_REMOVE = { duckRemove: true };
// A saved name is looked up by the station soon after: the console asks again then.
export const DUCK_RECHECK_MS = 4000;

// The password form: { body } to send, or { error } (a dictionary key) without sending.
export function passwordChange({ old, next }) {
  if (pwTooShort(next)) return { error: 'e.pw_new_short' };
  return { body: { oldPassword: String(old), newPassword: String(next) } };
}
