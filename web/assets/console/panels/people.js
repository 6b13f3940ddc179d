// The listener list: the rows of each poll, a search, and approve / decline /
// remove buttons that send one request per press.
/* global TVL */
import { $, el, show, setText } from '../dom.js?v=1.5.4';
import { peopleView, rowView } from '../people_list.js?v=1.5.4';

export function mount(host, ctx) {
  const search = $('[data-role=search]', host);
  const list = $('[data-role=list]', host);
  const empty = $('[data-role=empty]', host);
  const shownNote = $('[data-role=shown]', host);
  let last = { list: [], total: 0 };
  let drawn = '';
  let polls = 0;
  // Listener id → {status, till}: its buttons stay disabled while the request
  // is under way, then until a poll shows the row changed (or at most two
  // polls, the one that may have been under way and the one asked for).
  const busy = new Map();

  function press(id, action, btn, status) {
    if (busy.has(id)) return;
    busy.set(id, { status, till: Infinity });
    for (const b of btn.parentNode.querySelectorAll('button')) b.disabled = true;
    ctx.api(action, { id }).then(() => {
      busy.set(id, { status, till: polls + 2 });
      ctx.poll();
    }, (e) => {
      busy.delete(id);
      TVL.toast(e.message);
      render(true);
    });
  }

  function rowEl(r) {
    const v = rowView(r);
    const off = busy.has(v.id);
    const pills = v.pills.map((p) => {
      const pill = el('span', { class: 'pill' + (p.kind ? ' ' + p.kind : ''), 'data-t': p.key });
      if (p.tip) pill.title = TVL.t(p.tip);
      return pill;
    });
    const acts = el('div', { class: 'acts' });
    for (const b of v.buttons) {
      acts.appendChild(el('button', {
        type: 'button', class: 'btn small' + (b.action === 'approve' ? ' primary' : b.action === 'kick' ? ' ghost' : ''),
        'data-t': b.key, 'data-action': b.action, disabled: off,
        onclick: (ev) => press(v.id, b.action, ev.currentTarget, r.status)
      }));
    }
    return el('li', { class: 'person' + (v.pending ? ' pending' : ''), 'data-id': v.id },
      el('div', { class: 'who' }, el('span', { class: 'name', text: v.name }), pills), acts);
  }

  function render(force) {
    const view = peopleView(last.list, search.value, last.total);
    const key = JSON.stringify([TVL.getLang(), view.rows, view.shown, Array.from(busy.keys())]);
    show(search, !view.empty || search.value !== '');
    show(empty, view.empty);
    if (view.shown) setText(shownNote, 'people.shown', view.shown); else shownNote.textContent = '';
    if (!force && key === drawn) return;
    drawn = key;
    list.textContent = '';
    for (const r of view.rows) list.appendChild(rowEl(r));
  }

  search.addEventListener('input', () => render());
  render();

  return {
    update(dj) {
      polls++;
      last = { list: Array.isArray(dj.list) ? dj.list : [], total: dj.total || 0 };
      const now = new Map(last.list.map((r) => [r.id, r.status]));
      for (const [id, b] of busy) {
        if (b.till === Infinity) continue;
        if (b.till <= polls || now.get(id) !== b.status) busy.delete(id);
      }
      render();
    },
    relabel() { render(true); }
  };
}
