// The relay feed in the settings: its address (following the share link),
// creating and revoking its password, and the Icecast <relay> block to copy.
// The password is shown only in the reply that made it and kept here until
// the page goes.
/* global TVL */
import { $, show, setText, setNote, copy, dirUrl } from '../dom.js?v=1.5.4';
import { feedUrl, feedParts, icecastBlock } from '../relay_block.js?v=1.5.4';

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

  let lastUrl = '';
  render();
  return {
    // The share link comes with the poll: the address and block follow it.
    update() { if (url() !== lastUrl) { lastUrl = url(); render(); } },
    relabel() { render(); }
  };
}
