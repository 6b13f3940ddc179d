// The play queue: the local files the two decks play, in four lists (deck A,
// deck B, "disco", "slow"). Files are analysed in the page (duration, peaks,
// tempo, stereo width), kept in the browser's database across reloads, and
// reordered by dragging a row's grip. The decks reach the queue through
// booth_link.js (link.queue); the queue reaches them the same way
// (link.decks), and copes with their absence.
/* global TVL */
import { $, el, setText } from '../dom.js?v=1.5.4';
import { link } from '../booth_link.js?v=1.5.4';
import { bpmOf, parseBpm, fmtBpm } from '../queue/tempo.js?v=1.5.4';
import { analyze, DECODE_RATE } from '../queue/analysis.js?v=1.5.4';
import {
  LISTS, DECK_LISTS, CHOOSER_ACCEPT, accepts, targetList, newId, itemFor, positionsOf, nextFor, sumOf,
  dropAt, moveToEnd, storedOf, restored, rowTag, otherDeck, isDeckList
} from '../queue/lists.js?v=1.5.4';
import { readRecords, saver } from '../queue/persist.js?v=1.5.4';
import { GUARD_KEY, GUARD_CHOICES, guardSeconds } from '../derive.js?v=1.5.4';
import { mountAutomix } from '../queue/controls.js?v=1.5.4';

const t = (k, v) => TVL.t(k, v);
const FADE_KEY = 'tvl_qfade', FADE_DEFAULT = 6, FADE_MAX = 12;
const WATCH_MS = 500;       // how often the rows' tags look at the decks
const EDGE_PX = 56;         // dragging this close to the window's edge scrolls it
const META_WAIT_MS = 10000;

// The queue state. `items` is handed to the decks as it is: it is only ever
// changed in place.
const Q = { items: [], auto: false, mode: null, played: new Set(), forceNext: null, glide: null, addTo: null, repeat: true, fade: FADE_DEFAULT };

const svg = (d) => '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + d + '</svg>';
const ICONS = {
  grip: '<svg viewBox="0 0 12 20" aria-hidden="true" fill="currentColor"><circle cx="3" cy="4" r="1.6"/><circle cx="9" cy="4" r="1.6"/><circle cx="3" cy="10" r="1.6"/><circle cx="9" cy="10" r="1.6"/><circle cx="3" cy="16" r="1.6"/><circle cx="9" cy="16" r="1.6"/></svg>',
  remove: svg('<path d="M6 6l12 12M18 6L6 18"/>')
};

// ---- the browser's decoder ----------------------------------------------------------

// The whole file at 8 kHz (the offline context resamples), channels as in the file.
async function decode(blob) {
  const ctx = new OfflineAudioContext(1, 1, DECODE_RATE);
  return ctx.decodeAudioData(await blob.arrayBuffer());
}

// The duration a media element reads from the file's metadata; 0 when it can't.
function metaDuration(blob) {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(blob), m = new Audio();
    let timer = 0;
    const done = (d) => { clearTimeout(timer); m.removeAttribute('src'); URL.revokeObjectURL(url); resolve(d > 0 && isFinite(d) ? d : 0); };
    m.preload = 'metadata';
    m.addEventListener('loadedmetadata', () => done(m.duration));
    m.addEventListener('error', () => done(0));
    timer = setTimeout(() => done(0), META_WAIT_MS);
    m.src = url;
  });
}

const DECODER = { decode, metaDuration };

// ---- the panel ------------------------------------------------------------------------

export function mount(host, ctx) {
  const file = $('[data-role=file]', host), fade = $('[data-role=fade]', host), fadeText = $('[data-role=fadeText]', host);
  const repeat = $('[data-role=repeat]', host);
  file.setAttribute('accept', CHOOSER_ACCEPT);
  const boxes = {};
  for (const list of LISTS) {
    const root = $('[data-list="' + list + '"]', host);
    boxes[list] = { root, rows: $('[data-role=rows]', root), sum: $('[data-role=sum]', root), drop: $('[data-role=drop]', root), title: $('[data-role=title]', root) };
    $('[data-role=add]', root).addEventListener('click', () => choose(list));
    boxes[list].drop.addEventListener('click', () => choose(list));
  }

  const save = saver(() => Q.items.map(storedOf));
  const deck = (name) => link.decks[name] || null;
  const holds = (d, it) => !!(d && d.item && it && d.item.id === it.id);
  const playing = (d) => { try { return !!(d && d.playing()); } catch (e) { return false; } };
  const indexOf = (it) => Q.items.findIndex((x) => x.id === it.id);

  // ---- decks --------------------------------------------------------------------------

  function nextForDeck(d, wrap) {
    const name = typeof d === 'string' ? d : d && d.name;
    if (!isDeckList(name)) return -1;
    const own = deck(name), other = deck(otherDeck(name));
    return nextFor(Q.items, name, own && own.item, other && other.item, wrap, Q.repeat);
  }

  // After the queue's order changed: the decks' positions follow their items.
  function syncDecks() {
    for (const n of DECK_LISTS) {
      const d = deck(n);
      if (d) d.qi = d.item ? indexOf(d.item) : -1;
    }
  }

  // A deck holding an item whose analysis or tempo changed redraws its waveform and rate.
  function refreshDecks(it) {
    for (const n of DECK_LISTS) {
      const d = deck(n);
      if (!holds(d, it)) continue;
      // The analysis may just have found a mono file on a deck whose vocal remover is on.
      try { d.redraw(true); d.applyRate(); d.warnMono(); } catch (e) { console.error(e); }
    }
  }

  function unloadEverywhere(it, except) {
    for (const n of DECK_LISTS) {
      const d = deck(n);
      if (holds(d, it) && n !== except) d.unload();
    }
  }

  // ---- adding and analysing ---------------------------------------------------------------

  function choose(list) {
    Q.addTo = LISTS.includes(list) ? list : null;
    file.click();
  }
  file.addEventListener('change', () => {
    const files = Array.from(file.files || []);
    file.value = '';
    qAdd(files, Q.addTo);
  });

  function qAdd(files, list) {
    const taken = Array.from(files || []).filter(accepts);
    if (!taken.length) return;
    const target = targetList(Q.items, list);
    const first = Q.items.length;
    for (const f of taken) Q.items.push(itemFor(f, target, newId()));
    renderQueue();
    save();
    const d = isDeckList(target) ? deck(target) : null;
    if (d && !d.item) d.loadItem(first, false);
    auto.added(target);
  }

  // One analysis at a time: decoding several long files at once would fill a phone's memory.
  const waiting = [];
  let analysing = false;
  function startAnalysis(it) {
    if (it.analysing) return;
    it.analysing = true;
    waiting.push(it);
    pump();
  }
  async function pump() {
    if (analysing) return;
    analysing = true;
    try {
      while (waiting.length) {
        const it = waiting.shift();
        if (indexOf(it) < 0) continue;
        await analyze(it, DECODER);
        if (indexOf(it) < 0) continue;
        renderQueue();
        save();
        refreshDecks(it);
        mix.replan();  // its silence bounds move a planned change
      }
    } finally {
      analysing = false;
    }
  }

  // ---- rows ------------------------------------------------------------------------------

  function tagText(tag) {
    if (!tag) return '';
    if (tag.letter && tag.key) return tag.letter + ' \u00b7 ' + t(tag.key);
    return tag.letter || t(tag.key);
  }

  function chipText(it) {
    if (it.bpm === undefined) return '\u2026';
    const v = bpmOf(it);
    return v > 0 ? fmtBpm(v) + ' BPM' : '?';
  }

  // The tempo chip: its text is the tempo, its label says what pressing it does.
  function bpmChip(it) {
    const b = el('button', { type: 'button', class: 'q-bpm' + (it.bpmManual ? ' manual' : ''), 'data-ta': 'm.bpmEdit', text: chipText(it), onclick: () => editBpm(it) });
    const ask = t('m.bpmEdit', { name: it.name });
    b.title = ask;
    b.setAttribute('aria-label', chipText(it) + ' \u00b7 ' + ask);
    return b;
  }

  function row(i, list, decks, nextIds) {
    const it = Q.items[i];
    const tag = rowTag(it, list, decks, nextIds, Q.forceNext && Q.forceNext.id);
    const mode = !isDeckList(list);
    const tool = (cls, key, fn, body) => {
      const b = el('button', { type: 'button', class: 'q-tool ' + cls, 'data-ta': key, title: t(key), onclick: fn });
      if (body) b.insertAdjacentHTML('afterbegin', body);
      return b;
    };
    const grip = el('button', { type: 'button', class: 'q-grip', 'data-ta': 'q.grip', title: t('q.grip') });
    grip.insertAdjacentHTML('afterbegin', ICONS.grip);
    const analysingNow = it.bpm === undefined && !(it.dur > 0);
    const li = el('li', {
      class: 'q-row' + (tag && tag.key === 'q.playing' ? ' playing' : '') + (tag && (tag.key === 'q.loaded' || tag.letter) ? ' loaded' : '') +
        (tag && tag.key === 'q.next' && !tag.letter ? ' next' : '') + (mode && Q.played.has(it.id) ? ' played' : ''),
      'data-id': it.id
    },
    grip,
    el('div', { class: 'q-main' },
      el('button', { type: 'button', class: 'q-name', title: it.fname || it.name, text: it.name, onclick: () => pressName(it, list) }),
      el('span', { class: 'q-meta' },
        tag ? el('span', { class: 'q-tag', text: tagText(tag) }) : null,
        mode ? bpmChip(it) : null,
        el('span', { class: 'q-dur', text: analysingNow ? '\u2026' : TVL.fmtTime(it.dur) }))),
    mode ? null : tool('q-move', list === 'A' ? 'q.toB' : 'q.toA', () => moveOver(it), null),
    tool('q-rm', 'q.remove', () => removeItem(it), ICONS.remove));
    if (!mode) li.querySelector('.q-move').textContent = list === 'A' ? '\u2192B' : 'A\u2190';
    return li;
  }

  // Name pressed: a deck list loads the item on its deck (keeping the deck's
  // playing state) unless the other deck holds it; a mode list marks it to
  // play next, or, while its mode runs and the silent deck is idle, loads it there.
  function pressName(it, list) {
    const i = indexOf(it);
    if (i < 0) return;
    if (isDeckList(list)) {
      const d = deck(list);
      if (!d || holds(d, it) || holds(deck(otherDeck(list)), it)) return;
      d.loadItem(i, playing(d));
      return;
    }
    Q.forceNext = Q.forceNext && Q.forceNext.id === it.id ? null : it;
    if (Q.mode === list && Q.forceNext) {
      const audible = link.audibleDeck();
      const o = audible ? deck(otherDeck(audible.name)) : null;
      if (o && !playing(o) && !holds(o, it)) {
        o.unload();
        o.loadItem(indexOf(it), false);
        Q.forceNext = null;
      }
    }
    renderQueue();
  }

  function editBpm(it) {
    const now = it.bpm > 0 ? String(it.bpm) : '';
    const v = parseBpm(window.prompt(t('m.bpmEdit', { name: it.name }), now));
    if (v === null) return;
    it.bpm = v;
    it.bpmManual = true;
    save();
    renderQueue();
    refreshDecks(it);
  }

  // "→B" / "A←": off this deck when loaded there, then to the end of the other deck's list.
  function moveOver(it) {
    const from = it.deck, to = otherDeck(from);
    if (holds(deck(from), it)) deck(from).unload();
    const i = indexOf(it);
    if (i < 0) return;
    const order = moveToEnd(Q.items, i);
    it.deck = to;
    Q.items.splice(0, Q.items.length, ...order);
    changed();
  }

  function removeItem(it) {
    unloadEverywhere(it);
    if (it.url) { URL.revokeObjectURL(it.url); delete it.url; }
    const i = indexOf(it);
    if (i >= 0) Q.items.splice(i, 1);
    if (Q.forceNext && Q.forceNext.id === it.id) Q.forceNext = null;
    Q.played.delete(it.id);
    changed();
  }

  function clearQueue() {
    if (!Q.items.length || !window.confirm(t('q.clearQ'))) return;
    Q.auto = false;
    Q.mode = null;
    auto.sync();
    for (const n of DECK_LISTS) { const d = deck(n); if (d && d.item) d.unload(); }
    for (const it of Q.items) if (it.url) { URL.revokeObjectURL(it.url); delete it.url; }
    Q.items.length = 0;
    Q.forceNext = null;
    Q.played.clear();
    changed();
  }
  $('[data-role=clear]', host).addEventListener('click', clearQueue);

  function changed() {
    syncDecks();
    save();
    renderQueue();
  }

  // ---- drawing ------------------------------------------------------------------------------

  let lastLook = '', renderLater = false;
  // What the rows' tags depend on outside the queue: the decks' items and play states.
  function deckLook() {
    return DECK_LISTS.map((n) => { const d = deck(n); return d && d.item ? d.item.id + (playing(d) ? '>' : '|') : '-'; }).join(' ');
  }

  function renderQueue() {
    if (drag) { renderLater = true; return; }
    lastLook = deckLook();
    const decks = {};
    for (const n of DECK_LISTS) { const d = deck(n); decks[n] = d ? { item: d.item, playing: playing(d) } : null; }
    const nextIds = {};
    for (const n of DECK_LISTS) { const i = nextForDeck(n, false); nextIds[n] = i >= 0 ? Q.items[i].id : null; }
    for (const list of LISTS) {
      const box = boxes[list];
      const at = positionsOf(Q.items, list);
      box.rows.textContent = '';
      for (const i of at) box.rows.appendChild(row(i, list, decks, nextIds));
      setText(box.sum, 'q.sum', sumOf(at.map((i) => Q.items[i])));
      setText(box.drop, at.length ? 'q.drop' : 'q.emptyDeck');
      box.root.classList.toggle('empty', !at.length);
      if (isDeckList(list)) setText(box.title, 'deck', { n: list });
    }
    setText($('[data-role=sum]', host), 'q.sum', sumOf(Q.items));
    $('[data-role=clear]', host).disabled = !Q.items.length;
    // New files, and items read back before their analysis ended.
    // Items kept before the analysis measured silence bounds get them now.
    for (const it of Q.items) if (it.bpm === undefined || (it.aEnd === undefined && !it.noBounds)) startAnalysis(it);
  }
  setInterval(() => { if (!drag && deckLook() !== lastLook) renderQueue(); }, WATCH_MS);

  // ---- crossfade length and repeat ------------------------------------------------------------

  function fadeLabel() {
    setText(fadeText, 'q.fade', { s: Q.fade });
    fade.setAttribute('aria-label', t('q.fade', { s: Q.fade }));
    TVL.setRange(fade);
  }
  let stored = null;
  try { stored = localStorage.getItem(FADE_KEY); } catch (e) { /* unavailable */ }
  const n = Number(stored);
  Q.fade = stored !== null && stored !== '' && Number.isInteger(n) && n >= 0 && n <= FADE_MAX ? n : FADE_DEFAULT;
  fade.value = String(Q.fade);
  fadeLabel();
  fade.addEventListener('input', () => {
    Q.fade = Number(fade.value);
    try { localStorage.setItem(FADE_KEY, String(Q.fade)); } catch (e) { /* unavailable */ }
    fadeLabel();
    mix.replan();
  });
  repeat.checked = Q.repeat;
  repeat.addEventListener('change', () => { Q.repeat = repeat.checked; renderQueue(); mix.replan(); });

  // ---- the dead-air guard's setting (the shell's level watch acts on it) -----------------------

  const guard = $('[data-role=guard]', host);
  let gStored = null;
  try { gStored = localStorage.getItem(GUARD_KEY); } catch (e) { /* unavailable */ }
  ctx.state.guardS = guardSeconds(gStored);
  function guardOptions() {
    const choices = GUARD_CHOICES.includes(ctx.state.guardS) ? GUARD_CHOICES : GUARD_CHOICES.concat(ctx.state.guardS).sort((a, b) => a - b);
    guard.textContent = '';
    for (const v of choices) guard.appendChild(el('option', { value: String(v), text: v ? t('guard.after', { s: v }) : t('guard.off') }));
    guard.value = String(ctx.state.guardS);
    guard.title = t('guard.note');
    guard.parentNode.title = t('guard.note');
  }
  guardOptions();
  guard.addEventListener('change', () => {
    ctx.state.guardS = guardSeconds(guard.value);
    try { localStorage.setItem(GUARD_KEY, String(ctx.state.guardS)); } catch (e) { /* this page only */ }
  });

  // ---- dragging rows (mouse, pen and touch) ------------------------------------------------------

  let drag = null;
  const lists = $('[data-role=lists]', host);

  function dropTarget(x, y) {
    const under = document.elementFromPoint(x, y);
    const r = under && under.closest('.q-row');
    const l = under && under.closest('[data-list]');
    if (!l || !host.contains(l)) return null;
    if (r && l.contains(r)) {
      const i = Q.items.findIndex((it) => it.id === r.getAttribute('data-id'));
      if (i >= 0 && Q.items[i].id !== drag.id) return { row: i, node: r, listNode: l };
      return null;
    }
    const name = l.getAttribute('data-list');
    return name !== drag.list ? { list: name, node: null, listNode: l } : null;
  }

  function mark(target) {
    host.querySelectorAll('.drop-before, .drop-after, .drop-on').forEach((n) => n.classList.remove('drop-before', 'drop-after', 'drop-on'));
    if (!target) return;
    if (target.node) {
      const from = Q.items.findIndex((it) => it.id === drag.id);
      target.node.classList.add(from < target.row ? 'drop-after' : 'drop-before');
      if (target.listNode.getAttribute('data-list') !== drag.list) target.listNode.classList.add('drop-on');
    } else {
      target.listNode.classList.add('drop-on');
    }
  }

  function scrollNearEdge() {
    if (!drag) return;
    const y = drag.y, h = window.innerHeight;
    const dy = y < EDGE_PX ? -12 : y > h - EDGE_PX ? 12 : 0;
    if (dy) {
      window.scrollBy(0, dy);
      drag.target = dropTarget(drag.x, drag.y);
      mark(drag.target);
    }
    drag.frame = requestAnimationFrame(scrollNearEdge);
  }

  lists.addEventListener('pointerdown', (e) => {
    const grip = e.target.closest('.q-grip');
    if (!grip || drag || (e.pointerType === 'mouse' && e.button !== 0)) return;
    const li = grip.closest('.q-row');
    const it = Q.items.find((x) => x.id === li.getAttribute('data-id'));
    if (!it) return;
    e.preventDefault();
    try { grip.setPointerCapture(e.pointerId); } catch (err) { /* released already */ }
    const ghost = el('div', { class: 'q-ghost', text: it.name });
    document.body.appendChild(ghost);
    drag = { id: it.id, list: it.deck, pointer: e.pointerId, grip, li, ghost, x: e.clientX, y: e.clientY, target: null, frame: 0 };
    li.classList.add('dragging');
    host.classList.add('sorting');
    placeGhost();
    drag.frame = requestAnimationFrame(scrollNearEdge);
    grip.addEventListener('pointermove', onMove);
    grip.addEventListener('pointerup', onUp);
    grip.addEventListener('pointercancel', onCancel);
  });

  function placeGhost() { drag.ghost.style.transform = 'translate(' + (drag.x + 12) + 'px,' + (drag.y - 18) + 'px)'; }

  function onMove(e) {
    if (!drag || e.pointerId !== drag.pointer) return;
    drag.x = e.clientX;
    drag.y = e.clientY;
    placeGhost();
    drag.target = dropTarget(e.clientX, e.clientY);
    mark(drag.target);
  }
  function onUp(e) {
    if (!drag || e.pointerId !== drag.pointer) return;
    drag.target = dropTarget(e.clientX, e.clientY);
    endDrag(true);
  }
  function onCancel(e) { if (drag && e.pointerId === drag.pointer) endDrag(false); }

  function endDrag(apply) {
    const d = drag;
    drag = null;
    cancelAnimationFrame(d.frame);
    d.grip.removeEventListener('pointermove', onMove);
    d.grip.removeEventListener('pointerup', onUp);
    d.grip.removeEventListener('pointercancel', onCancel);
    d.ghost.remove();
    d.li.classList.remove('dragging');
    host.classList.remove('sorting');
    mark(null);
    const from = Q.items.findIndex((it) => it.id === d.id);
    const r = apply && d.target ? dropAt(Q.items, from, d.target.node ? { row: d.target.row } : { list: d.target.list }) : null;
    if (r) {
      // A deck keeps an item only while it stays in that deck's list (or a mode list it was already in).
      if (r.list !== r.from) for (const n of DECK_LISTS) if (n !== r.list && holds(deck(n), r.item)) deck(n).unload();
      r.item.deck = r.list;
      Q.items.splice(0, Q.items.length, ...r.order);
      changed();
    } else if (renderLater) {
      renderQueue();
    }
    renderLater = false;
  }

  // Arrow keys on a focused grip move its item one place within its list.
  lists.addEventListener('keydown', (e) => {
    const g = e.target.closest && e.target.closest('.q-grip');
    if (!g || drag || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return;
    e.preventDefault();
    const id = g.closest('.q-row').getAttribute('data-id');
    const from = Q.items.findIndex((it) => it.id === id);
    if (from < 0) return;
    const at = positionsOf(Q.items, Q.items[from].deck);
    const k = at.indexOf(from) + (e.key === 'ArrowUp' ? -1 : 1);
    if (k < 0 || k >= at.length) return;
    const r = dropAt(Q.items, from, { row: at[k] });
    if (!r) return;
    Q.items.splice(0, Q.items.length, ...r.order);
    changed();
    const again = host.querySelector('.q-row[data-id="' + id + '"] .q-grip');
    if (again) again.focus();
  });

  // ---- files dropped on the queue ----------------------------------------------------------------

  const hasFiles = (e) => !!(e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'));
  const listUnder = (e) => { const l = e.target.closest && e.target.closest('[data-list]'); return l && host.contains(l) ? l : null; };
  host.addEventListener('dragover', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    const l = listUnder(e);
    host.querySelectorAll('.file-over').forEach((n) => { if (n !== l) n.classList.remove('file-over'); });
    if (l) l.classList.add('file-over');
  });
  host.addEventListener('dragleave', (e) => {
    if (!host.contains(e.relatedTarget)) host.querySelectorAll('.file-over').forEach((n) => n.classList.remove('file-over'));
  });
  host.addEventListener('drop', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    const l = listUnder(e);
    host.querySelectorAll('.file-over').forEach((n) => n.classList.remove('file-over'));
    qAdd(Array.from(e.dataTransfer.files || []), l ? l.getAttribute('data-list') : null);
  });

  // ---- automatic mixing, and the link to the decks ------------------------------------------------

  const auto = mountAutomix(host, Q, () => renderQueue(), ctx);
  const mix = auto.mix;

  link.queue = {
    items: Q.items,
    get mode() { return Q.mode; },
    // A deck's own "next": the running mode's choice, else its list's next item.
    pick: (d) => (Q.mode ? mix.pick(Q.mode) : nextForDeck(d, true)),
    nextFor: (d, wrap) => nextForDeck(d, wrap),
    choose,
    addFiles: qAdd,
    render: renderQueue,
    bpmOf,
    onDeckEnded: mix.onDeckEnded,
    onPlayStart: (d) => { mix.onPlayStart(d); renderQueue(); },
    cancelGlide: mix.cancelGlide,
    replan: mix.replan,
    fillIn: mix.fillIn,
    hasNext: mix.hasNext
  };


  async function qLoad() {
    const records = await readRecords();
    if (Q.items.length || !records.length) return;
    Q.items.push(...restored(records));
    renderQueue();
  }

  renderQueue();
  qLoad();

  return {
    update(dj) { auto.update(dj); },
    relabel() { fadeLabel(); guardOptions(); renderQueue(); auto.relabel(); }
  };
}
