// The listener list's decisions, without the page: the search with Turkish
// case rules, the cut to what the console draws, and each row's pills and
// buttons as dictionary keys.

export const MAX_ROWS = 120;

// Lower-cases with Turkish rules, so "I" becomes the dotless "ı" and "İ" an "i".
export function foldTr(s) { return String(s == null ? '' : s).toLocaleLowerCase('tr-TR'); }

// The rows to draw for a search text: {rows, empty, shown}. `empty` is true
// when nobody is listed at all; `shown` is the "people.shown" note's values
// when the server counted more rows than are drawn, else null.
export function peopleView(list, query, total) {
  const all = Array.isArray(list) ? list : [];
  const q = foldTr(query).trim();
  const hits = q ? all.filter((r) => foldTr(r.name).includes(q)) : all;
  const rows = hits.slice(0, MAX_ROWS);
  const count = typeof total === 'number' ? total : all.length;
  return { rows, empty: all.length === 0, shown: count > rows.length ? { a: rows.length, b: count } : null };
}

// One row: {id, name, pending, pills: [{key, kind, tip}], buttons: [{key, action}]}.
export function rowView(r) {
  const pills = [];
  if (r.inv) pills.push({ key: 'inv.via', kind: 'brand', tip: 'inv.viaTip' });
  // An anonymous player at the public address: named after its program.
  if (r.player) pills.push({ key: 'people.player', kind: 'brand', tip: 'people.playerTip' });
  const pending = r.status === 'pending';
  let buttons;
  if (pending) {
    pills.push({ key: 'people.pending', kind: 'warn' });
    buttons = [{ key: 'people.approve', action: 'approve' }, { key: 'people.reject', action: 'reject' }];
  } else {
    pills.push(r.listening ? { key: 'people.listening', kind: 'ok' } : { key: 'people.waitLive', kind: '' });
    buttons = [{ key: 'people.kick', action: 'kick' }];
  }
  return { id: r.id, name: String(r.name == null ? '' : r.name), pending, pills, buttons };
}
