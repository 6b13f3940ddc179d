// The station's addresses: the links to share, best first (the first is the
// listener link the console hands out everywhere: S.shareUrl), the router's
// note, and the quick tunnel's box with its switch. Drawn from each poll; the
// decisions are in addr_view.js.
/* global TVL */
import { $, el, show, setText, copy, dirUrl } from '../dom.js?v=1.5.4';
import { addrView, addrKey, tunView, tunnelBody } from '../addr_view.js?v=1.5.4';

export function mount(host, ctx) {
  const S = ctx.state;
  const t = (k, v) => TVL.t(k, v);
  const at = (sel) => $(sel, host);
  const list = at('#addrList'), tunBtn = at('#tunBtn'), tunText = at('#tunText');

  function drawAddrs(r) {
    const v = addrView(r, location.origin, dirUrl());
    S.shareUrl = v.shareUrl;
    list.textContent = '';
    v.rows.forEach((row) => {
      const k = el('span', { class: 'k' });
      setText(k, row.k);
      const b = el('button', { type: 'button', class: 'btn small', onclick: () => copy(row.url, t('copied'), 'addr.prompt') });
      setText(b, 'copy');
      list.appendChild(el('div', { class: 'addr' }, k, el('a', { href: row.url, target: '_blank', rel: 'noopener', text: row.url }), b));
    });
    if (v.note.length) list.appendChild(el('div', { class: 'addr note-row', text: v.note.map((n) => t(n.key, n.vars)).join(' ') }));
  }

  function drawTun(r) {
    const v = tunView(r);
    show(at('#tunBox'), v.shown);
    S.tunState = v.state;
    tunBtn.disabled = false;
    tunBtn.classList.toggle('primary', v.primary);
    setText(tunBtn, v.button);
    tunText.classList.toggle('err', v.err);
    if (v.text) setText(tunText, v.text.key, v.text.vars);
  }

  tunBtn.addEventListener('click', async () => {
    tunBtn.disabled = true;
    try {
      await ctx.api('settings', tunnelBody(S.tunState));
      ctx.poll();
    } catch (e) {
      TVL.toast(e.message);
      tunBtn.disabled = false;
    }
  });

  return {
    update(dj) {
      drawTun(dj);
      const key = addrKey(dj);
      if (S.addrKey !== key) { S.addrKey = key; drawAddrs(dj); }
    },
    relabel() { if (S.lastDj) { drawAddrs(S.lastDj); drawTun(S.lastDj); } }
  };
}
