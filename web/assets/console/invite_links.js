// The invitations panel's decisions, without the page: the choosers, the
// invitation link and message, and each row's usage and expiry texts (as
// dictionary keys with their values).

export const USES = [1, 2, 5, 10, 0];
export const DAYS = [1, 7, 30, 0];
export const DEFAULT_USES = 1;
export const DEFAULT_DAYS = 7;

export function usesLabel(n) {
  if (n === 0) return { key: 'inv.usesInf' };
  return n === 1 ? { key: 'inv.uses1' } : { key: 'inv.uses', vars: { n } };
}
export function daysLabel(n) {
  if (n === 0) return { key: 'inv.daysInf' };
  return n === 1 ? { key: 'inv.days1' } : { key: 'inv.days', vars: { n } };
}

// The listener link with "invite" set to the code (any earlier one replaced).
export function invUrl(base, code) {
  const u = new URL(base);
  u.searchParams.set('invite', code);
  return u.href;
}

// The invitation message in the page's language.
export function invMsg(t, name, station, url) {
  return t('inv.msg', { name, station: station || 'Tavrilo', url });
}

// WhatsApp's click-to-chat share address carrying a message.
export function waUrl(msg) { return 'https://wa.me/?text=' + encodeURIComponent(msg); }

export function usageNote(inv) {
  return inv.uses > 0 ? { key: 'inv.usedOf', vars: { a: inv.used, b: inv.uses } } : { key: 'inv.usedN', vars: { a: inv.used } };
}

// The expiry as day, short month, hours and minutes in the page's language.
export function fmtExpiry(exp, lang, timeZone) {
  const opts = { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' };
  if (timeZone) opts.timeZone = timeZone;
  let f;
  try { f = new Intl.DateTimeFormat(lang, opts); } catch (e) { f = new Intl.DateTimeFormat('en', opts); }
  return f.format(new Date(exp * 1000));
}

// The pill of a row: "inv.expired" when it no longer admits anyone, "inv.until"
// with the date when it expires some day, none otherwise.
export function expiryNote(inv, lang, timeZone) {
  if (!inv.ok) return { key: 'inv.expired', kind: 'live' };
  if (inv.exp > 0) return { key: 'inv.until', kind: '', vars: { d: fmtExpiry(inv.exp, lang, timeZone) } };
  return null;
}

export function anyInvalid(list) { return (Array.isArray(list) ? list : []).some((i) => !i.ok); }
