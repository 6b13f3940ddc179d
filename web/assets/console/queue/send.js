// Sending the queue's MP3 files to the station's automatic broadcast: which
// items go, as what file, and the note at the end. Plain values only.

// The items that are MP3s, by file name or by media type.
export function sendable(items) {
  return items.filter((it) => /\.mp3$/i.test(String(it.fname || '')) || /mpeg/i.test(String(it.type || '')));
}

// The name and type an item is uploaded under: its file name (or its name
// with ".mp3") and its type (or "audio/mpeg").
export function uploadName(item) {
  return { name: item.fname || (item.name + '.mp3'), type: item.type || 'audio/mpeg' };
}

// The last note: how many went, how many the station had already (same
// content, not stored twice), then the collected errors (a warning), or ok.
export function sentNote(n, errors, skipped = 0) {
  const out = errors.length
    ? { kind: 'warn', key: 'q.sent', vars: { n }, tail: ' \u00b7 ' + errors.join(' \u00b7 ') }
    : { kind: 'ok', key: 'q.sent', vars: { n } };
  if (skipped > 0) out.extra = [{ key: 'adj.dupSkipped', vars: { n: skipped } }];
  return out;
}
