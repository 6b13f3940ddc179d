// The recordings panel: every live show recorded, with its report and
// listener curve; play it here, rename, publish to the podcast feed, add it
// to the automatic broadcast, delete it; the recording switch, the space
// limit and the feed's address. The list is loaded when the console is
// shown and after each show (until its file is closed). The show's summary
// comes as a toast: at once when this console ended it (the answer carries
// the figures), else once its file is closed. A recording that stops during
// a show is reported as soon as the poll says so.
/* global TVL */
import { $, el, show, setText, copy, dirUrl } from '../dom.js?v=1.5.4';
import { LIMITS_GB, fmtDur, fmtBytes, fmtGb, fmtStart, shownTitle, reportLines, chartShape, stopKey, endToast,
  newestSince, diskLine, playUrl, feedUrl } from '../recview.js?v=1.5.4';

const SETTLE_MS = 1500;   // between looks while a show's file is being closed
const SETTLE_TRIES = 20;
const CHART_W = 240, CHART_H = 56;
const SVG_NS = 'http://www.w3.org/2000/svg';

export function mount(host, ctx) {
  const t = (k, v) => TVL.t(k, v);
  const R = (role) => $('[data-role=' + role + ']', host);
  const list = R('list'), none = R('none'), warn = R('warn'), onSw = R('on'), limitSel = R('limit'), disk = R('disk'), pill = R('pill');
  const V = { data: null, busy: false, warned: '', playing: '', editing: '', showStart: 0, settle: 0, toasted: '' };

  const base = () => ctx.state.shareUrl || dirUrl();
  const lang = () => TVL.getLang();

  function svgEl(tag, attrs) {
    const n = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, String(v));
    return n;
  }

  function chart(rec) {
    const curve = (rec.report && rec.report.curve) || [];
    const shape = chartShape(curve, CHART_W, CHART_H);
    const svg = svgEl('svg', { viewBox: `0 0 ${CHART_W} ${CHART_H}`, class: 'rec-chart', role: 'img', preserveAspectRatio: 'none' });
    svg.setAttribute('aria-label', t('rec.chart', { n: shape.peak }));
    svg.appendChild(svgEl('path', { d: shape.area, class: 'area' }));
    svg.appendChild(svgEl('polyline', { points: shape.points, class: 'line', fill: 'none' }));
    const box = el('div', { class: 'rec-chartbox' });
    box.appendChild(svg);
    box.appendChild(el('span', { class: 'rec-top', text: String(shape.peak) }));
    return box;
  }

  function titleOf(rec) {
    const s = shownTitle(rec, lang());
    return s.key ? t(s.key, s.vars) : s.text;
  }

  function button(key, cls, fn, extra) {
    return el('button', { type: 'button', class: 'btn small ' + (cls || ''), 'data-t': key, onclick: fn, ...(extra || {}) });
  }

  function rowEl(rec) {
    const name = titleOf(rec);
    const head = el('div', { class: 'rec-head' });
    if (V.editing === rec.id) {
      const field = el('input', { type: 'text', class: 'rec-title-in', maxlength: '120', value: rec.title || '', 'data-ta': 'rec.titleLabel' });
      field.setAttribute('aria-label', t('rec.titleLabel'));
      const save = () => edit(rec, { title: field.value.trim() }, () => { V.editing = ''; });
      field.addEventListener('keydown', (ev) => {
        if (ev.key === 'Enter') { ev.preventDefault(); save(); }
        if (ev.key === 'Escape') { V.editing = ''; render(); }
      });
      head.appendChild(el('form', { class: 'rec-rename', onsubmit: (ev) => { ev.preventDefault(); save(); } },
        field, el('button', { type: 'submit', class: 'btn small primary', 'data-t': 'save' })));
      setTimeout(() => field.focus(), 0);
    } else {
      head.appendChild(el('span', { class: 'rec-title', text: name }));
    }
    const pillEl = el('span', { class: 'pill' + (rec.open ? ' live' : rec.published ? ' ok' : '') });
    setText(pillEl, rec.open ? 'rec.recording' : rec.published ? 'rec.published' : 'rec.private');
    head.appendChild(pillEl);

    // A show still on the air has no report yet: its start only.
    const facts = rec.open ? [fmtStart(rec.start, lang())] : [fmtStart(rec.start, lang()), fmtDur(rec.dur), fmtBytes(rec.size, lang())];
    const meta = el('div', { class: 'rec-meta', text: facts.join(' · ') });
    const lines = el('ul', { class: 'rec-report' });
    for (const l of reportLines(rec.report)) lines.appendChild(el('li', { text: t(l.key, l.vars) }));
    const body = rec.open ? null : el('div', { class: 'rec-body' }, chart(rec), lines);

    const acts = el('div', { class: 'rec-acts' });
    if (!rec.open) {
      acts.appendChild(button(V.playing === rec.id ? 'rec.hide' : 'rec.play', '', () => { V.playing = V.playing === rec.id ? '' : rec.id; render(); }, { 'data-i': 'play', 'data-act': 'play' }));
      acts.appendChild(button('rec.rename', '', () => { V.editing = rec.id; render(); }, { 'data-act': 'rename' }));
      acts.appendChild(button(rec.published ? 'rec.unpublish' : 'rec.publish', rec.published ? '' : 'primary',
        (ev) => edit(rec, { published: !rec.published }, null, ev.currentTarget), { 'data-act': 'publish' }));
      acts.appendChild(button('rec.toAdj', '', (ev) => toAdj(rec, ev.currentTarget), { 'data-act': 'adj' }));
      acts.appendChild(button('rec.del', 'ghost', (ev) => remove(rec, ev.currentTarget), { 'data-act': 'del' }));
    }
    const li = el('li', { class: 'rec-row' + (rec.open ? ' open' : ''), 'data-id': rec.id }, head, meta, body, rec.open ? null : acts);
    if (V.playing === rec.id && !rec.open) {
      const audio = el('audio', { controls: true, preload: 'metadata', src: playUrl(base(), rec), class: 'rec-audio' });
      li.appendChild(audio);
    }
    return li;
  }

  function fillLimits() {
    const keep = V.data ? Number(V.data.limitGb) : 10;
    limitSel.textContent = '';
    const values = LIMITS_GB.includes(keep) ? LIMITS_GB : LIMITS_GB.concat([keep]).sort((a, b) => a - b);
    for (const n of values) limitSel.appendChild(el('option', { value: String(n), text: fmtGb(n, lang()) }));
    limitSel.value = String(keep);
  }

  function render() {
    const d = V.data;
    const recs = (d && d.recs) || [];
    list.textContent = '';
    for (const r of recs) list.appendChild(rowEl(r));
    show(none, !!d && recs.length === 0);
    if (d) {
      if (!onSw.disabled) onSw.checked = d.on !== false;
      fillLimits();
      const line = diskLine(d, lang());
      setText(disk, line.key, line.vars);
    }
    renderState();
  }

  // The pill of a show being recorded and the warning of one that stopped.
  function renderState() {
    const rec = (ctx.state.lastDj && ctx.state.lastDj.rec) || (V.data && V.data.rec) || {};
    show(pill, !!ctx.state.live && rec.on === true);
    const key = ctx.state.live ? stopKey(rec.stop) : '';
    show(warn, !!key);
    if (key) setText(warn, key, key === 'rec.stopLimit' ? { n: (V.data && V.data.limitGb) || 10 } : undefined);
    if (key && V.warned !== rec.stop) {
      V.warned = rec.stop;
      TVL.toast(t(key, { n: (V.data && V.data.limitGb) || 10 }));
    }
    if (!key) V.warned = '';
  }

  function take(r) {
    if (r && Array.isArray(r.recs)) V.data = r;
    render();
  }

  async function load() {
    try { take(await ctx.api('recs', {})); } catch (e) { /* the next look tries again */ }
  }

  async function edit(rec, change, done, btn) {
    if (V.busy) return;
    V.busy = true;
    if (btn) btn.disabled = true;
    try {
      take(await ctx.api('recedit', { id: rec.id, ...change }));
      if (done) done();
      render();
      TVL.toast(t('saved'));
    } catch (e) {
      TVL.toast(e.message);
      if (btn) btn.disabled = false;
    } finally {
      V.busy = false;
    }
  }

  async function toAdj(rec, btn) {
    if (V.busy) return;
    V.busy = true;
    btn.disabled = true;
    try {
      await ctx.api('recadj', { id: rec.id });
      TVL.toast(t('rec.added', { name: titleOf(rec) }));
    } catch (e) {
      TVL.toast(e.message);
    } finally {
      btn.disabled = false;
      V.busy = false;
    }
  }

  async function remove(rec, btn) {
    if (!window.confirm(t('rec.delQ', { name: titleOf(rec) }))) return;
    if (V.busy) return;
    V.busy = true;
    btn.disabled = true;
    try {
      if (V.playing === rec.id) V.playing = '';
      take(await ctx.api('recdel', { id: rec.id }));
    } catch (e) {
      TVL.toast(e.message);
      btn.disabled = false;
    } finally {
      V.busy = false;
    }
  }

  async function saveSetting(body, control) {
    control.disabled = true;
    try {
      ctx.applyStatus(await ctx.api('settings', body));
      TVL.toast(t('saved'));
      await load();
    } catch (e) {
      TVL.toast(e.message);
    }
    control.disabled = false;
    render();
  }

  onSw.addEventListener('change', () => saveSetting({ recordOff: !onSw.checked }, onSw));
  limitSel.addEventListener('change', () => saveSetting({ recordLimitGb: Number(limitSel.value) }, limitSel));
  R('feed').addEventListener('click', () => copy(feedUrl(base()), t('copied'), 'share.prompt'));

  // After a show: looks again until its file is closed, then sums it up.
  function settleAfterShow() {
    clearTimeout(V.settle);
    let tries = 0;
    const look = async () => {
      await load();
      const d = V.data;
      const done = d && d.closing === 0 && !(d.recs || []).some((r) => r.open);
      if (done) {
        // Ended elsewhere (another console, the station itself): summed up
        // here once its file is closed.
        const rec = newestSince(d.recs, V.showStart);
        if (rec && rec.id !== V.toasted) sumUp(rec);
        return;
      }
      if (++tries < SETTLE_TRIES) V.settle = setTimeout(look, SETTLE_MS);
    };
    V.settle = setTimeout(look, 300);
  }

  function sumUp(show) {
    V.toasted = show.id;
    const m = endToast(show);
    TVL.toast(t(m.key, m.vars));
  }

  // This console ended the show: the answer brings its figures at once.
  ctx.on('status', (st) => {
    if (st && st.show && st.show.id && st.show.id !== V.toasted) sumUp(st.show);
  });
  ctx.on('live', (live) => {
    if (live) {
      V.showStart = Math.floor(Date.now() / 1000) - 5;
      load();
    } else if (V.showStart) {
      settleAfterShow();
    }
  });
  ctx.on('view', (v) => { if (v === 'console') load(); });

  fillLimits();
  render();

  return {
    update() { renderState(); },
    relabel() { render(); }
  };
}
