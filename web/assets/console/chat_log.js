// The console's chat, without the page: which messages of a "djchat" reply
// are new and drawn, how many are kept, and the broadcaster's own name.

export const CHAT_KEEP = 200;   // messages kept in the box
export const CHAT_MAX = 300;    // characters of one message

// Merges a "djchat" reply into what was seen: {seq, add}. Only messages above
// the highest number seen count (so overlapping replies add nothing twice),
// and of those only the listeners': the console draws its own when it sends them.
export function takeNew(seq, msgs) {
  let top = seq;
  const add = [];
  for (const m of Array.isArray(msgs) ? msgs : []) {
    if (!m || typeof m.seq !== 'number' || m.seq <= top) continue;
    top = m.seq;
    if (m.dj !== true) add.push({ n: String(m.n == null ? '' : m.n), x: String(m.x == null ? '' : m.x) });
  }
  return { seq: top, add };
}

// How many of the oldest entries go when `count` are shown.
export function overflow(count, keep = CHAT_KEEP) { return Math.max(0, count - keep); }

// The text to send: trimmed, or '' when there is nothing to send.
export function outgoing(text) { return String(text == null ? '' : text).trim().slice(0, CHAT_MAX); }

// The name the console's own messages show under: the station's, else the
// dictionary's word for the broadcaster.
export function ownName(status, t) { return (status && status.station) || t('broadcaster'); }
