// The invitation links: the form, the box of a link just made, the list with
// usage and expiry, revoking, removing the expired ones and the
// invitation-only switch. The list is loaded when the console is shown and
// every 30 s while it stays shown.
/* global TVL */
import { $, el, show, setText, copy, dirUrl } from '../dom.js?v=1.5.4';
import { USES, DAYS, DEFAULT_USES, DEFAULT_DAYS, usesLabel, daysLabel, invUrl, invMsg, waUrl,
  usageNote, expiryNote, anyInvalid } from '../invite_links.js?v=1.5.4';
import { localLinkNote } from '../local_link.js?v=1.5.4';

const RELOAD_MS = 30000;

export function mount(host, ctx) {
  const t = (k, v) => TVL.t(k, v);
  const R = (role) => $('[data-role=' + role + ']', host);
  const form = R('form'), nameField = R('name'), usesSel = R('uses'), daysSel = R('days'), createBtn = R('create');
  const ready = R('ready'), listBox = R('list'), none = R('none'), only = R('only'), clean = R('clean');
  const INVS = { list: [], only: false, loaded: false };
  let made = null;   // {code, name} of the link in the creation box
  let timer = 0;
  let rev = '';
  const local = localLinkNote(ctx);
  form.before(local.node);

  function fillChooser(sel, values, label, chosen) {
    const keep = sel.options.length ? Number(sel.value) : chosen;
    sel.textContent = '';
    for (const n of values) {
      const l = label(n);
      sel.appendChild(el('option', { value: String(n), text: t(l.key, l.vars) }));
    }
    sel.value = String(keep);
  }
  function fillChoosers() {
    fillChooser(usesSel, USES, usesLabel, DEFAULT_USES);
    fillChooser(daysSel, DAYS, daysLabel, DEFAULT_DAYS);
  }

  const station = () => (ctx.state.status && ctx.state.status.station) || '';
  const linkOf = (code) => invUrl(ctx.state.shareUrl || dirUrl(), code);
  const msgOf = (name, url) => invMsg(t, name, station(), url);
  const copyLink = (url) => copy(url, t('copied'), 'share.prompt');

  function waLink(name, url) {
    return el('a', { class: 'btn small', href: waUrl(msgOf(name, url)), target: '_blank', rel: 'noopener', 'data-role': 'wa', text: 'WhatsApp' });
  }

  function renderReady() {
    show(ready, !!made);
    if (!made) return;
    const url = linkOf(made.code);
    setText(R('readyText'), 'inv.ready', { name: made.name });
    const a = R('readyUrl');
    a.href = url;
    a.textContent = url;
    const wa = R('readyWa');
    wa.href = waUrl(msgOf(made.name, url));
    show(R('readyShare'), typeof navigator.share === 'function');
  }

  function rowEl(inv) {
    const usage = usageNote(inv);
    const exp = expiryNote(inv, TVL.getLang());
    const what = el('div', { class: 'what' },
      el('span', { class: 'name', text: inv.name }),
      el('span', { class: 'usage', text: t(usage.key, usage.vars) }));
    if (exp) {
      const pill = el('span', { class: 'pill' + (exp.kind ? ' ' + exp.kind : '') });
      setText(pill, exp.key, exp.vars);
      what.appendChild(pill);
    }
    const acts = el('div', { class: 'acts' });
    if (inv.ok) {
      const url = linkOf(inv.code);
      acts.appendChild(el('button', { type: 'button', class: 'btn small', 'data-t': 'copy', onclick: () => copyLink(url) }));
      acts.appendChild(waLink(inv.name, url));
    }
    acts.appendChild(el('button', { type: 'button', class: 'btn small ghost', 'data-t': 'inv.revoke', onclick: (ev) => revoke(inv.code, ev.currentTarget) }));
    return el('li', { class: 'inv-row' + (inv.ok ? '' : ' off'), 'data-code': inv.code }, what, acts);
  }

  function render() {
    listBox.textContent = '';
    for (const inv of INVS.list) listBox.appendChild(rowEl(inv));
    show(none, INVS.loaded && INVS.list.length === 0);
    show(clean, anyInvalid(INVS.list));
    if (!only.disabled) only.checked = INVS.only;
    renderReady();
  }

  function take(r) {
    if (Array.isArray(r.invites)) INVS.list = r.invites;
    if (typeof r.inviteOnly === 'boolean') INVS.only = r.inviteOnly;
    INVS.loaded = true;
    if (made && !INVS.list.some((i) => i.code === made.code)) made = null;
    render();
  }

  async function loadInv() {
    try { take(await ctx.api('invites', {})); } catch (e) { /* the next reload tries again */ }
  }

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const name = nameField.value.trim();
    if (!name) { TVL.toast(t('e.name')); nameField.focus(); return; }
    if (createBtn.disabled) return;
    createBtn.disabled = true;
    try {
      const r = await ctx.api('invite', { name, uses: Number(usesSel.value), days: Number(daysSel.value) });
      made = { code: r.code, name };
      take(r);
      nameField.value = '';
      copyLink(linkOf(r.code));
    } catch (e) {
      TVL.toast(e.message);
    } finally {
      createBtn.disabled = false;
    }
  });

  R('readyCopy').addEventListener('click', () => { if (made) copyLink(linkOf(made.code)); });
  R('readyShare').addEventListener('click', async () => {
    if (!made || typeof navigator.share !== 'function') return;
    const url = linkOf(made.code);
    try { await navigator.share({ title: station() || 'Tavrilo', text: msgOf(made.name, url) }); } catch (e) { /* cancelled */ }
  });

  async function revoke(code, btn) {
    if (!window.confirm(t('inv.revokeQ'))) return;
    btn.disabled = true;
    try {
      take(await ctx.api('uninvite', { code }));
    } catch (e) {
      TVL.toast(e.message);
      btn.disabled = false;
    }
  }

  clean.addEventListener('click', async () => {
    clean.disabled = true;
    try { take(await ctx.api('uninvite', { expired: true })); } catch (e) { TVL.toast(e.message); }
    clean.disabled = false;
  });

  only.addEventListener('change', async () => {
    const want = only.checked;
    only.disabled = true;
    try {
      const r = await ctx.api('settings', { inviteOnly: want });
      INVS.only = r.inviteOnly === true;
      ctx.applyStatus(r);
      TVL.toast(t('saved'));
    } catch (e) {
      TVL.toast(e.message);
    }
    only.disabled = false;
    only.checked = INVS.only;
  });

  ctx.on('view', (v) => {
    clearInterval(timer);
    timer = 0;
    if (v !== 'console') return;
    loadInv();
    timer = setInterval(loadInv, RELOAD_MS);
  });

  fillChoosers();
  render();

  return {
    update(dj) {
      local.update(dj);
      // Made, used or revoked elsewhere (another console, a listener's join): reload now.
      if (dj && typeof dj.invRev === 'string') {
        if (rev && dj.invRev !== rev) loadInv();
        rev = dj.invRev;
      }
    },
    relabel() { fillChoosers(); render(); local.relabel(); }
  };
}
