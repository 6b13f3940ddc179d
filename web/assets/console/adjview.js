// What the automatic-broadcast panel shows and refuses, decided from the
// server's AutoDJ list, the status record and the files the broadcaster
// picks: plain functions without the page, so the unit tests call them
// directly. Texts are answered as dictionary keys with their values.

export const MIB = 1048576;

// A playing time in whole seconds (cut, not rounded): h:mm:ss from one hour
// on, else m:ss. Anything that is not a finite positive number counts as 0.
export function fmtDur(seconds) {
  const s = Math.floor(Number(seconds) > 0 && isFinite(Number(seconds)) ? Number(seconds) : 0);
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  const two = (n) => (n < 10 ? '0' : '') + n;
  return h > 0 ? h + ':' + two(m) + ':' + two(r) : m + ':' + two(r);
}

// The upload limit in whole MB for the texts; "?" when the server has not said.
export function limitMb(maxBytes) {
  return Number(maxBytes) > 0 ? Math.round(Number(maxBytes) / MIB) : '?';
}

export function tracksOf(data) { return data && Array.isArray(data.tracks) ? data.tracks : []; }

// Switched on counts only with something to play.
export function isOn(data) { return !!(data && data.on === true && tracksOf(data).length > 0); }

// The track on the air, from the status record's "adj": highlighted only
// while the automatic broadcast is on and nobody is live.
export function currentId(data, live, now) {
  return isOn(data) && !live && now && typeof now.id === 'string' ? now.id : '';
}

// The state note under the heading: {kind, key, vars}.
export function stateNote(data, live, now) {
  if (!tracksOf(data).length) return { kind: 'info', key: 'adj.empty' };
  if (!isOn(data)) return { kind: 'info', key: 'adj.stateOff' };
  if (live) return { kind: 'warn', key: 'adj.paused' };
  if (now && typeof now.n === 'string') return { kind: 'ok', key: 'adj.playing', vars: { name: now.n } };
  return { kind: 'ok', key: 'adj.pillOn' };
}

// What the drawn track list depends on: the language, the highlighted track
// and the sequence of ids (a track's name and length never change).
export function listSignature(lang, data, live, now) {
  return [lang, currentId(data, live, now)].concat(tracksOf(data).map((tr) => tr.id)).join('\n');
}

// The line under the list: "adj.sum" and "adj.limit", joined by " · ".
export function summary(data) {
  const tracks = tracksOf(data);
  const total = tracks.reduce((sum, tr) => sum + (Number(tr.d) > 0 ? Number(tr.d) : 0), 0);
  return [
    { key: 'adj.sum', vars: { n: tracks.length, time: fmtDur(total) } },
    { key: 'adj.limit', vars: { mb: limitMb(data && data.maxBytes) } }
  ];
}

// The id order after moving row i one place up (dir -1) or down (dir +1);
// null when the row has no neighbour that way.
export function moved(ids, i, dir) {
  const j = i + dir;
  if (i < 0 || i >= ids.length || j < 0 || j >= ids.length) return null;
  const out = ids.slice();
  out[i] = ids[j];
  out[j] = ids[i];
  return out;
}

// A chosen file the console refuses without sending it: {key, vars}, or
// null when it may go. Only names ending in ".mp3" (any case) are taken, and
// nothing larger than the server's limit (unknown limit: the server decides).
export function refusal(name, size, maxBytes) {
  if (!/\.mp3$/i.test(String(name))) return { key: 'adj.badType', vars: { name } };
  if (Number(maxBytes) > 0 && size > Number(maxBytes)) return { key: 'adj.tooBig', vars: { name, mb: limitMb(maxBytes) } };
  return null;
}

// The note after a batch of uploads: the collected errors, or how many were
// added (that one fades out). Nothing to say when nothing was tried.
export function batchNote(errors, added, skipped = 0) {
  if (errors.length) return { kind: 'warn', text: errors.join(' · ') };
  if (skipped > 0) return { kind: 'ok', key: 'adj.added', vars: { n: added }, extra: [{ key: 'adj.dupSkipped', vars: { n: skipped } }], fade: true };
  if (added > 0) return { kind: 'ok', key: 'adj.added', vars: { n: added }, fade: true };
  return null;
}
