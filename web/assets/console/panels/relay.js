// The relay feed in the settings: its address (following the share link),
// creating and revoking its password, and the Icecast <relay> block to copy.
// The password is shown only in the reply that made it and kept here until
// the page goes. Below it, the Icecast servers the station pushes its
// stream to: their fields, and each one's state from the poll.
/* global TVL */
import { $, el, show, setText, setNote, copy, dirUrl } from '../dom.js?v=1.5.4';
import { feedUrl, feedParts, icecastBlock } from '../relay_block.js?v=1.5.4';
import { castNote, castPayload, blankTarget, TLS_MODES, MAX_TARGETS } from '../icecast_targets.js?v=1.5.4';

export function mount(host, ctx) {
  const t = (k, v) => TVL.t(k, v);
  const R = (role) => $('[data-role=' + role + ']', host);
  const K = { on: false, user: '', password: '' };

  const url = () => feedUrl(ctx.state.shareUrl || dirUrl());

  function render() {
    const u = url();
    const a = R('url');
    a.href = u;
    a.textContent = u;
    setNote(R('state'), K.on ? 'ok' : 'info', K.on ? 'rl.on' : 'rl.off');
    show(R('secret'), K.on && !!K.password);
    R('password').textContent = K.password;
    show(R('blockBox'), K.on);
    R('block').value = K.on ? icecastBlock({ url: u, user: K.user, password: K.password || t('rl.pwPh') }) : '';
    show(R('tls'), K.on && feedParts(u).tls);
    setText(R('create'), K.on ? 'rl.renew' : 'rl.create');
    show(R('revoke'), K.on);
  }

  function take(r) {
    K.on = r.on === true;
    K.user = typeof r.user === 'string' ? r.user : '';
    // A password comes only in the reply that made it; it stays known here
    // while the same credential does.
    if (!K.on) K.password = '';
    else if (typeof r.password === 'string') K.password = r.password;
    render();
  }

  async function load() {
    try { take(await ctx.api('relaykey', {})); } catch (e) { /* shown as off until the next view */ }
  }

  R('create').addEventListener('click', async function () {
    if (K.on && !window.confirm(t('rl.renewQ'))) return;
    this.disabled = true;
    try {
      K.password = '';
      take(await ctx.api('relaykey', { op: 'create' }));
    } catch (e) {
      TVL.toast(e.message);
    }
    this.disabled = false;
  });
  R('revoke').addEventListener('click', async function () {
    if (!window.confirm(t('rl.revokeQ'))) return;
    this.disabled = true;
    try {
      take(await ctx.api('relaykey', { op: 'revoke' }));
      TVL.toast(t('rl.revoked'));
    } catch (e) {
      TVL.toast(e.message);
    }
    this.disabled = false;
  });
  const copied = (text) => copy(text, t('copied'), 'addr.prompt');
  R('urlCopy').addEventListener('click', () => copied(url()));
  R('pwCopy').addEventListener('click', () => copied(K.password));
  R('blockCopy').addEventListener('click', () => copied(R('block').value));

  ctx.on('view', (v) => { if (v === 'console') load(); else { K.password = ''; K.on = false; render(); } });

  // ---- Icecast servers -----------------------------------------------------------------------
  // The form's rows; a row's fields are drawn once and read back on save,
  // so a poll never overwrites typing. States come with every poll.
  const C = { rows: [], states: {}, dirty: false };
  let seq = 0;
  const tlsLabel = { auto: 'ic.tlsAuto', on: 'ic.tlsOn', off: 'ic.tlsOff' };

  function field(key, input, wide) {
    const id = 'cast' + (++seq);
    input.id = id;
    input.addEventListener('input', () => { C.dirty = true; });
    return el('div', { class: 'field' + (wide ? ' wide' : '') }, el('label', { for: id, 'data-t': key }), input);
  }
  function drawRows() {
    const list = R('castList');
    list.textContent = '';
    C.rows.forEach((r, i) => {
      const tls = el('select', { 'data-k': 'tls' }, TLS_MODES.map((m) => el('option', { value: m, 'data-t': tlsLabel[m] })));
      tls.value = r.tls || 'auto';
      // A stored password is never shown: bullets say there is one.
      const pw = el('input', { type: 'password', 'data-k': 'password', maxlength: 256, autocomplete: 'new-password',
        'data-tp': r.pwSet ? null : 'ic.pwPh', placeholder: r.pwSet ? '\u2022'.repeat(8) : null });
      const box = el('fieldset', { class: 'cast-t', 'data-id': r.id || '' },
        el('div', { class: 'cast-grid' },
          field('ic.host', el('input', { type: 'text', 'data-k': 'host', maxlength: 253, value: r.host, spellcheck: 'false', autocomplete: 'off', placeholder: 'icecast.example.org' }), true),
          field('ic.port', el('input', { type: 'number', 'data-k': 'port', min: 1, max: 65535, value: r.port })),
          field('ic.mount', el('input', { type: 'text', 'data-k': 'mount', maxlength: 200, value: r.mount, spellcheck: 'false', autocomplete: 'off' })),
          field('ic.user', el('input', { type: 'text', 'data-k': 'user', maxlength: 64, value: r.user, autocomplete: 'off' })),
          field('ic.pw', pw),
          field('ic.tls', tls)),
        r.pwSet ? el('p', { class: 'muted small', 'data-role': 'pwKept', 'data-t': 'ic.pwKeep' }) : null,
        el('div', { class: 'note info', 'data-role': 'castState', role: 'status' }),
        el('div', { class: 'row' }, el('button', { type: 'button', class: 'btn ghost small', 'data-t': 'ic.remove', onclick: () => {
          readRows();
          C.rows.splice(i, 1);
          C.dirty = true;
          drawRows();
        } })));
      TVL.applyI18n(box);
      list.appendChild(box);
    });
    show(R('castNone'), C.rows.length === 0);
    R('castAdd').disabled = C.rows.length >= MAX_TARGETS;
    drawStates();
  }
  function drawStates() {
    document.querySelectorAll('[data-panel=relay] .cast-t').forEach((box) => {
      const id = box.getAttribute('data-id');
      const note = castNote(id ? C.states[id] : { state: 'new' });
      const n = $('[data-role=castState]', box);
      if (!id) { setNote(n, 'info', 'ic.unsaved'); return; }
      const row = C.states[id] || {};
      setNote(n, note.kind, note.key, { host: row.host || '', why: note.why ? t(note.why) : '' });
      if (note.why && row.detail) n.title = row.detail;
      else n.removeAttribute('title');
    });
  }
  function readRows() {
    const boxes = document.querySelectorAll('[data-panel=relay] .cast-t');
    C.rows = Array.prototype.map.call(boxes, (box, i) => {
      const r = Object.assign({}, C.rows[i] || blankTarget());
      box.querySelectorAll('[data-k]').forEach((f) => { r[f.getAttribute('data-k')] = f.value; });
      return r;
    });
  }
  function takeTargets(list, redraw) {
    const rows = Array.isArray(list) ? list : [];
    C.states = {};
    for (const r of rows) C.states[r.id] = r;
    if (redraw) {
      C.rows = rows.map((r) => Object.assign({}, r, { password: '' }));
      C.dirty = false;
      drawRows();
    } else drawStates();
  }
  R('castAdd').addEventListener('click', () => {
    readRows();
    C.rows.push(blankTarget());
    C.dirty = true;
    drawRows();
    const boxes = document.querySelectorAll('[data-panel=relay] .cast-t');
    const f = boxes.length && $('[data-k=host]', boxes[boxes.length - 1]);
    if (f) f.focus();
  });
  R('castSave').addEventListener('click', async function () {
    readRows();
    this.disabled = true;
    try {
      const r = await ctx.api('icecast', { targets: castPayload(C.rows) });
      takeTargets(r.targets, true);
      TVL.toast(t('saved'));
    } catch (e) {
      TVL.toast(e.message);
    }
    this.disabled = false;
  });
  let castLoaded = false;
  ctx.on('view', (v) => { if (v !== 'console') { castLoaded = false; C.rows = []; C.states = {}; drawRows(); } });

  let lastUrl = '';
  render();
  return {
    // The share link comes with the poll: the address and block follow it.
    update(dj) {
      if (url() !== lastUrl) { lastUrl = url(); render(); }
      if (dj && Array.isArray(dj.icecast)) {
        // The first poll fills the form; later ones only the states, unless
        // nothing was typed and the list changed elsewhere.
        const ids = dj.icecast.map((r) => r.id).join(',');
        const mine = C.rows.map((r) => r.id || '').join(',');
        takeTargets(dj.icecast, !castLoaded || (!C.dirty && ids !== mine));
        castLoaded = true;
      }
    },
    relabel() { render(); drawStates(); }
  };
}
