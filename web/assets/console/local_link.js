// The warning beside the links the console hands out (invitations, the
// promotion material) while the station's address is only local: no
// tunnel, no DuckDNS name, no public address. Friends elsewhere cannot open
// such a link; the note says so and offers to start the quick tunnel.
/* global TVL */
import { el, show, setText } from './dom.js?v=1.5.4';
import { localOnly } from './derive.js?v=1.5.4';

// A note element to place in a panel; update(dj) after every poll.
export function localLinkNote(ctx) {
  const text = el('p', { 'data-t': 'addr.localOnly' });
  const btn = el('button', { type: 'button', class: 'btn small primary', 'data-t': 'addr.startTunnel' });
  const node = el('div', { class: 'note warn local-link hidden', role: 'status' }, text, btn);
  let last = null;

  function draw() {
    const r = last;
    const local = localOnly(r);
    show(node, local);
    if (!local) return;
    const st = (r && r.tunState) || 'off';
    // Starting or downloading: the button waits, the words say what happens.
    const idle = st === 'off' || st === 'err';
    show(btn, !!(r && r.tunCap) && idle);
    setText(text, idle ? 'addr.localOnly' : 'tun.starting');
  }

  btn.addEventListener('click', async () => {
    btn.disabled = true;
    try {
      await ctx.api('settings', { tunnel: true });
      ctx.poll();
    } catch (e) {
      TVL.toast(e.message);
    } finally {
      btn.disabled = false;
    }
  });

  return {
    node,
    update(dj) { last = dj; draw(); },
    relabel() { draw(); }
  };
}
