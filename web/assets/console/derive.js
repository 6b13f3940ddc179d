// What the console shows, decided from the server's replies: plain functions
// without the page, so the unit tests call them directly. Each answers with a
// dictionary key and its values (or plain data); the DOM code only applies it.

// Encoder profile of each programme mode; any other mode uses the podcast one.
export const MODES = {
  muzik: { kbps: 128, channels: 2 },
  podcast: { kbps: 64, channels: 1 },
  sohbet: { kbps: 48, channels: 1 }
};
export function profile(mode) { return Object.prototype.hasOwnProperty.call(MODES, mode) ? MODES[mode] : MODES.podcast; }

// The uplink note: {kind, key, vars}. Green only while the station accepts
// audio that carries a signal (`signal` false: the programme is silent).
export function healthNote({ live, now, lastOk, receiving, errs, sent, signal = true, auto = false }) {
  if (!live) return auto ? { kind: 'info', key: 'send.offAuto' } : { kind: 'info', key: 'send.off' };
  if (now - lastOk < 3000 && receiving) {
    if (!signal) return { kind: 'warn', key: 'air.noSignal' };
    return { kind: 'ok', key: 'send.ok', vars: { mb: (sent / 1048576).toFixed(1) } };
  }
  if (errs > 2) return { kind: 'err', key: 'send.err' };
  return { kind: 'warn', key: 'send.start' };
}

// Silence of the programme: the master bus below SILENCE_DB while live. A
// broadcast that has not made a sound yet carries no signal; a quiet spell
// after sound counts as signal for QUIET_MS (a pause between words); after
// SILENCE_MS the console warns, until sound returns. `prev` is the last
// answer (or {}).
export const SILENCE_DB = -50, SILENCE_MS = 8000, QUIET_MS = 2000;
export function silence(prev, { live, now, db }) {
  if (!live) return { since: 0, heard: false, signal: true, warn: false };
  if (db >= SILENCE_DB) return { since: 0, heard: true, signal: true, warn: false };
  const since = prev && prev.since ? prev.since : now, heard = !!(prev && prev.heard);
  return { since, heard, signal: heard && now - since < QUIET_MS, warn: now - since >= SILENCE_MS };
}

// Peak level in dBFS of a block of samples (-Infinity for digital silence).
export function peakDb(samples) {
  let peak = 0;
  for (let i = 0; i < samples.length; i++) { const v = Math.abs(samples[i]); if (v > peak) peak = v; }
  return peak > 0 ? 20 * Math.log10(peak) : -Infinity;
}

// What is on the air now, as the station's status record tells it: {key}.
// Live from this console (or another), the automatic broadcast filling in
// for a silent live console, the automatic broadcast alone, or nothing.
export function onAirKind(st, live) {
  const s = st || {};
  if (live || s.live) return s.fill ? { key: 'air.kindFill' } : { key: 'air.kindLive' };
  if (s.adj) return { key: 'air.kindAuto' };
  return { key: 'air.kindNone' };
}

// The listener count line under the status card: {key, vars}, a plural key
// (see TVL.tn). Listening counts the rows whose audio flows (the station
// says so per row); it names what they listen to.
export function countNote(list, live, st) {
  const rows = Array.isArray(list) ? list : [];
  if (!rows.length) return { key: 'c.noListeners' };
  const n = rows.filter((r) => r.status === 'approved' && r.listening).length;
  const kind = onAirKind(st, live).key;
  if (kind === 'air.kindNone' || !n) return { key: 'count.waiting', vars: { n: rows.filter((r) => r.status === 'approved' && !r.listening).length } };
  if (kind === 'air.kindAuto') return { key: 'n.listeningAuto', vars: { n } };
  return { key: 'n.listening', vars: { n } };
}

// The first listener knocking (waiting for approval), for the live strip:
// {id, name, more} or null. Rows arrive pending first.
export function knockView(list) {
  const waiting = (Array.isArray(list) ? list : []).filter((r) => r.status === 'pending');
  if (!waiting.length) return null;
  return { id: waiting[0].id, name: String(waiting[0].name == null ? '' : waiting[0].name), more: waiting.length - 1 };
}

// h:mm:ss from an hour on, else m:ss.
export function elapsedText(ms) {
  const s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
  const two = (v) => (v < 10 ? '0' : '') + v;
  return h ? h + ':' + two(m) + ':' + two(sec) : m + ':' + two(sec);
}

// What plays and what comes next, for the live strip: {now, next} names.
// While this console is live the playing deck the crossfader favours is on
// the air; the next is the other deck's loaded track, or the queue's next
// item for the playing deck. Otherwise the station's own report (the
// automatic broadcast's track).
export function stripNowNext(link, st, live) {
  const decks = ['A', 'B'].map((n) => link && link.decks && link.decks[n]).filter(Boolean);
  const playing = (d) => { try { return d.playing(); } catch (e) { return false; } };
  const on = decks.filter((d) => d.item && playing(d));
  const fav = link && link.audibleDeck ? link.audibleDeck() : null;
  const cur = on.find((d) => d === fav) || on[0] || null;
  let now = cur ? cur.item.name : '', next = '';
  if (!now && st && typeof st.np === 'string') now = st.np;
  if (cur) {
    const other = decks.find((d) => d !== cur);
    if (other && other.item && !playing(other)) next = other.item.name;
    else if (link.queue && link.queue.nextFor) {
      const i = link.queue.nextFor(cur.name, true);
      const it = i >= 0 && link.queue.items ? link.queue.items[i] : null;
      if (it && it !== cur.item) next = it.name;
    }
  } else if (!live) {
    const other = decks.find((d) => d.item);
    if (other) next = other.item.name;
  }
  return { now: String(now || ''), next: String(next || '') };
}

// The station can be reached only from this computer or its network: no
// tunnel, no DuckDNS name, no public address and no HTTPS installation.
export function localOnly(r) {
  if (!r) return false;
  return !r.tls && !r.ext && !r.duckUrl && !r.tunUrl;
}

// A programme mode change asks first while anybody listens: {n} listening rows, or null.
export function modeChangeAsk(list) {
  const n = (Array.isArray(list) ? list : []).filter((r) => r.listening).length;
  return n > 0 ? { n } : null;
}

// The document title, led by the number of listeners waiting for approval.
export function docTitle(pending, title) {
  return (pending > 0 ? '(' + pending + ') ' : '') + 'Tavrilo Pro · ' + title;
}

// An IPv6 address goes into a URL in brackets.
export function hostPart(a) { return a.indexOf(':') >= 0 && a.charAt(0) !== '[' ? '[' + a + ']' : a; }

// The address rows of a "dj" reply, best first: [{k, url}]. `origin` is the
// page's own origin, `here` the console page's folder.
export function addrRows(r, origin, here) {
  const scheme = r.tls ? 'https' : 'http', rows = [];
  if (r.tls) rows.push({ k: 'addr.internet', url: origin + '/' });
  else {
    if (r.ext) rows.push({ k: 'addr.internet', url: scheme + '://' + hostPart(r.ext) + ':' + r.port + '/' });
    (Array.isArray(r.lan) ? r.lan : []).forEach((a) => {
      rows.push({ k: 'addr.lan', url: scheme + '://' + hostPart(String(a)) + ':' + r.port + '/' });
    });
  }
  if (!rows.length) rows.push({ k: 'addr.here', url: here });
  if (r.duckUrl) rows.unshift({ k: 'dd.fixed', url: r.duckUrl });
  if (r.tunUrl) rows.unshift({ k: 'tun.addr', url: r.tunUrl });
  return rows;
}

// The router's note under the addresses, as keys: [] when there is none to show.
export function upnpNote(r) {
  if (!r.upnpNote || r.ext || r.tls) return [];
  const out = [{ key: 'upnp.' + r.upnpNote }];
  if (['unsupported', 'noservice', 'denied'].indexOf(r.upnpNote) >= 0) out.push({ key: 'upnp.manual', vars: { port: r.port } });
  return out;
}

// The quick-tunnel box: {shown, state, primary, button, text: {key, vars}, err}.
export function tunView(r) {
  const st = r.tunState || 'off';
  let text;
  if (st === 'off') text = { key: 'tun.note' };
  else if (st === 'download') text = { key: 'tun.dl', vars: { p: r.tunPct || 0 } };
  else if (st === 'start') text = { key: 'tun.starting' };
  else if (st === 'on') text = { key: 'tun.onNote' };
  else if (st === 'err') text = { key: 'tun.err.' + (r.tunErr || 'exited') };
  return {
    shown: r.tunCap === true && !r.tls, state: st, primary: st === 'off' || st === 'err',
    button: st === 'off' ? 'tun.on' : st === 'err' ? 'tun.retry' : 'tun.off', text, err: st === 'err'
  };
}

export const DUCK_DOMAIN = 'duckdns.org';
export function fullDuck(name) { return name ? name + '.' + DUCK_DOMAIN : ''; }

// The DuckDNS state note: {kind, key, vars}.
export function duckNote(st) {
  if (!st.duckSet) return { kind: 'info', key: 'dd.off' };
  if (st.duckStatus === 'ok') return { kind: 'ok', key: 'dd.ok', vars: { url: st.duckUrl || fullDuck(st.duckDomain) } };
  if (st.duckStatus === 'ko') return { kind: 'warn', key: 'dd.ko' };
  if (st.duckStatus === 'err') return { kind: 'warn', key: 'dd.err' };
  return { kind: 'info', key: 'dd.wait' };
}

// The station takes passwords of at least 8 bytes of UTF-8; the forms say so
// before sending. (Counting as the station does, the page never refuses a
// password that the station would take.)
export const PW_MIN = 8;
export function pwTooShort(pw) { return new TextEncoder().encode(String(pw)).length < PW_MIN; }

// The dead-air guard: seconds of programme silence after which the console
// fills the air by itself (0 = off, for talk shows with long pauses). Kept
// under "tvl_airguard"; anything unreadable is the default.
export const GUARD_KEY = 'tvl_airguard', GUARD_DEFAULT_S = 10, GUARD_CHOICES = [0, 2, 5, 10, 20, 30, 60];
export function guardSeconds(stored) {
  if (stored === null || stored === undefined || String(stored).trim() === '') return GUARD_DEFAULT_S;
  const n = Number(stored);
  return Number.isInteger(n) && n >= 0 && n <= 600 ? n : GUARD_DEFAULT_S;
}

// One reading of the guard (`prev` is the last answer, or {}): after
// `afterMs` of silence while live it asks once to play the next queue item
// ("fill"); when that brings no sound within another `afterMs` (or there was
// nothing to play: the caller says so with `hold` on the next reading), it
// holds the uploads back ("hold") so the station's automatic broadcast fills
// in. The first sound lets them go at once ("resume").
export function airGuard(prev, { live, now, db, afterMs }) {
  const p = prev || {};
  const release = p.hold ? 'resume' : null;
  if (!live || db >= SILENCE_DB) return { since: null, tried: false, hold: false, act: release };
  const since = p.since !== null && p.since !== undefined ? p.since : now;
  if (!(afterMs > 0)) return { since, tried: false, hold: false, act: release };
  if (p.hold || now - since < afterMs) return { since, tried: !!p.tried, hold: !!p.hold, act: null };
  if (!p.tried) return { since: now, tried: true, hold: false, act: 'fill' };
  return { since, tried: true, hold: true, act: 'hold' };
}

// The alerts that stay on screen while live, most urgent first: [{kind, key, vars}].
// s: { live, silentWarn, held, fill (the station's filling track or null),
//      refusedMs (time since the station last took an upload), sending,
//      ending ({ deck, secs } of a deck ending with nothing after it, or null) }
export const ENDING_AHEAD_S = 10, REFUSED_MS = 2000;
export function airAlerts(s) {
  const out = [];
  if (s.fill && s.fill.n !== undefined) out.push({ kind: 'info', key: 'air.fill', vars: { n: String(s.fill.n || '') } });
  if (!s.live) return out;
  // Held while the station fills in: the fill line says it all (one line less over the page).
  if (s.held) { if (!out.length) out.push({ kind: 'warn', key: 'air.hold' }); }
  else {
    if (s.sending && s.refusedMs >= REFUSED_MS) out.push({ kind: 'err', key: 'air.refused' });
    if (s.silentWarn) out.push({ kind: 'err', key: 'air.silent' });
  }
  if (s.ending && s.ending.secs <= ENDING_AHEAD_S) out.push({ kind: 'warn', key: 'air.ending', vars: { d: s.ending.deck, s: Math.max(0, Math.ceil(s.ending.secs)) } });
  return out;
}
