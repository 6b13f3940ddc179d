// The play queue's lists as plain data: which files are taken, where new
// items go, which item a deck plays next, the sums, moving and reordering,
// and what is kept across a reload. One ordered array of items holds all four
// lists; an item's `deck` names its list. Decks appear here only as
// { item } (the loaded item or null), so the unit tests need no page.

export const LISTS = ['A', 'B', 'disco', 'slow'];
export const DECK_LISTS = ['A', 'B'];
export const CHOOSER_ACCEPT = 'audio/*,.mp3,.m4a,.aac,.wav,.ogg,.opus,.flac';
// The fields an item keeps across a reload (the object URL and the
// analysis flags are made again).
export const STORED = ['id', 'name', 'blob', 'type', 'fname', 'dur', 'peaks', 'deck', 'bpm', 'bpmManual', 'chans', 'side', 'aStart', 'aEnd'];

const AUDIO_NAME = /\.(mp3|m4a|aac|wav|ogg|oga|opus|flac|webm)$/i;

export const otherDeck = (name) => (name === 'A' ? 'B' : 'A');
export const isDeckList = (list) => list === 'A' || list === 'B';
const same = (a, b) => !!a && !!b && a.id === b.id;

// A file the queue takes: an audio type, or a name with an audio extension.
export function accepts(file) {
  return !!file && (/^audio\//.test(file.type || '') || AUDIO_NAME.test(file.name || ''));
}

// The list new files go to: the given one, else the shorter deck list (A on a tie).
export function targetList(items, given) {
  if (LISTS.includes(given)) return given;
  const count = (n) => items.filter((it) => it.deck === n).length;
  return count('A') <= count('B') ? 'A' : 'B';
}

// 8 random characters of base 36.
export function newId(random = Math.random) {
  let s = '';
  for (let i = 0; i < 8; i++) s += Math.floor(random() * 36).toString(36);
  return s;
}

// A file's name without its extension (a name that is only an extension stays whole).
export function baseName(fname) {
  const s = String(fname || '');
  const dot = s.lastIndexOf('.');
  return dot > 0 ? s.slice(0, dot) : s;
}

// A new item for a file in a list; not analysed yet (no `bpm`).
export function itemFor(file, list, id) {
  return { id, name: baseName(file.name), blob: file, type: file.type || '', fname: file.name || '', dur: 0, peaks: null, deck: list };
}

// Positions (into items) of one list, in queue order.
export function positionsOf(items, list) {
  const out = [];
  items.forEach((it, i) => { if (it.deck === list) out.push(i); });
  return out;
}

// Position of the next item for a deck from its own list, or −1. own and
// other are the two decks' loaded items (or null). After the deck's own item
// come the rest of the list, then (wrap or repeat) the start of the list; an
// item on either deck is never chosen.
export function nextFor(items, deck, own, other, wrap, repeat) {
  const list = positionsOf(items, deck);
  if (!list.length) return -1;
  const at = own ? list.findIndex((i) => items[i].id === own.id) : -1;
  let cands = list;
  if (at >= 0) cands = list.slice(at + 1).concat(wrap || repeat ? list.slice(0, at + 1) : []);
  for (const i of cands) {
    if (!same(items[i], other) && !same(items[i], own)) return i;
  }
  return -1;
}

// Number and total duration of some items: { n, time } with time as m:ss.
export function sumOf(items) {
  const total = items.reduce((s, it) => s + (Number(it.dur) > 0 && isFinite(Number(it.dur)) ? Number(it.dur) : 0), 0);
  const sec = Math.floor(total);
  const m = Math.floor(sec / 60), r = sec % 60;
  return { n: items.length, time: m + ':' + (r < 10 ? '0' : '') + r };
}

// The queue after dragging the item at `from` and letting go over a row
// (target.row = its position) or over a list (target.list): over a row it is
// inserted before that row (after it when moving down) and takes the row's
// list; over another list it goes to the end of that list. Returns
// { order, item, moved } with order a new array, or null when nothing changes.
export function dropAt(items, from, target) {
  const item = items[from];
  if (!item || !target) return null;
  const order = items.slice();
  if (typeof target.row === 'number') {
    const over = items[target.row];
    if (!over || target.row === from) return null;
    order.splice(from, 1);
    const at = order.indexOf(over);
    order.splice(from < target.row ? at + 1 : at, 0, item);
    return { order, item, list: over.deck, from: item.deck };
  }
  if (!LISTS.includes(target.list) || target.list === item.deck) return null;
  order.splice(from, 1);
  order.push(item);
  return { order, item, list: target.list, from: item.deck };
}

// The queue after taking the item at i out and putting it at the end.
export function moveToEnd(items, i) {
  const order = items.slice();
  const [item] = order.splice(i, 1);
  order.push(item);
  return order;
}

// The stored record of an item: its kept fields only.
export function storedOf(item) {
  const out = {};
  for (const k of STORED) if (item[k] !== undefined) out[k] = item[k];
  return out;
}

// Items read back from the store. Records without an id or a file are
// dropped; an item whose list is not one of the four goes to A or B by its
// position (even positions to A).
export function restored(records) {
  if (!Array.isArray(records)) return [];
  return records.map((r, pos) => {
    if (!r || typeof r !== 'object') return null;
    const it = storedOf(r);
    if (typeof it.id !== 'string' || !it.blob) return null;
    if (!LISTS.includes(it.deck)) it.deck = pos % 2 === 0 ? 'A' : 'B';
    if (typeof it.name !== 'string') it.name = baseName(it.fname);
    if (!(Number(it.dur) > 0)) it.dur = 0;
    if (!Array.isArray(it.peaks)) it.peaks = null;
    return it;
  }).filter(Boolean);
}

// The tag of a row: on a deck, that deck's "q.playing" or "q.loaded" (on a
// deck list, only the letter for the other deck); else "q.next" for the
// deck's next item (deck lists) or the chosen next item (mode lists).
// Returns { letter, key } with either part absent, or null.
export function rowTag(item, list, decks, nextIds, forceNextId) {
  for (const name of DECK_LISTS) {
    const d = decks[name];
    if (!d || !same(d.item, item)) continue;
    const key = d.playing ? 'q.playing' : 'q.loaded';
    if (!isDeckList(list)) return { letter: name, key };
    return name === list ? { key } : { letter: name };
  }
  if (isDeckList(list) ? nextIds[list] === item.id : forceNextId === item.id) return { key: 'q.next' };
  return null;
}
