// The Icecast push targets' decisions, without the page: the note each
// target's state shows and the list the "icecast" action takes.

export const TLS_MODES = ['auto', 'on', 'off'];
export const MAX_TARGETS = 8;

// A target's state as a note: {kind, key, why} where why is the dictionary
// key of the last error (shown inside "ic.error"), or null.
export function castNote(row) {
  const r = row || {};
  switch (r.state) {
    case 'on': return { kind: 'ok', key: 'ic.on', why: null };
    case 'connecting':
      return r.err ? { kind: 'warn', key: 'ic.retrying', why: 'ic.err.' + r.err } : { kind: 'info', key: 'ic.connecting', why: null };
    case 'error': return { kind: 'warn', key: 'ic.error', why: 'ic.err.' + (r.err || 'other') };
    default: return { kind: 'info', key: 'ic.idle', why: null };
  }
}

// The form's rows as the action's targets: text trimmed, the port a
// number, the TLS choice one of the three; rows left wholly empty are
// dropped. An empty password keeps the stored one (by id).
export function castPayload(rows) {
  const out = [];
  for (const r of rows || []) {
    const host = String(r.host || '').trim();
    const mount = String(r.mount || '').trim();
    const port = String(r.port == null ? '' : r.port).trim();
    const password = String(r.password || '');
    if (!host && !mount && !password && !r.id) continue;
    const t = { host, port: port === '' ? 0 : Number(port), mount, user: String(r.user || '').trim() || 'source', password,
      tls: TLS_MODES.includes(r.tls) ? r.tls : 'auto' };
    if (r.id) t.id = r.id;
    out.push(t);
  }
  return out;
}

// A new, empty row of the form.
export function blankTarget() {
  return { id: '', host: '', port: 8000, mount: '/live', user: 'source', password: '', tls: 'auto', pwSet: false };
}
