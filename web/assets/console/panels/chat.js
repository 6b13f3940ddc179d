// The broadcaster's chat: listeners' messages fetched with "djchat" after
// every poll, the console's own messages drawn once when sent, and system
// lines for going live and ending.
/* global TVL */
import { $, el, setText } from '../dom.js?v=1.5.4';
import { takeNew, overflow, outgoing, ownName } from '../chat_log.js?v=1.5.4';

export function mount(host, ctx) {
  const log = $('[data-role=log]', host);
  const form = $('[data-role=form]', host);
  const field = $('[data-role=text]', host);
  const sendBtn = $('[data-role=send]', host);
  let seq = 0, pulling = false;

  function append(node) {
    log.appendChild(node);
    for (let n = overflow(log.children.length); n > 0; n--) log.removeChild(log.firstChild);
    log.scrollTop = log.scrollHeight;
  }

  // Every message drawn is told to the shell too (the live strip shows the last one).
  function addChat(m) {
    append(el('div', { class: 'msg' + (m.dj ? ' dj' : '') + (m.me ? ' me' : '') },
      el('b', { text: m.n }), el('span', { text: m.x })));
    ctx.emit('chat', m);
  }

  function addSys(key) {
    const line = el('div', { class: 'msg sys', role: 'status' });
    setText(line, key);
    append(line);
  }

  async function pullChat() {
    if (pulling) return;
    pulling = true;
    try {
      const r = await ctx.api('djchat', { after: seq });
      const got = takeNew(seq, r.msgs);
      seq = got.seq;
      got.add.forEach(addChat);
    } catch (e) {
      // The next poll asks again.
    } finally {
      pulling = false;
    }
  }

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const x = outgoing(field.value);
    if (!x || sendBtn.disabled) return;
    sendBtn.disabled = true;
    try {
      await ctx.api('chat', { x });
      addChat({ n: ownName(ctx.state.status, TVL.t), x, dj: true, me: true });
      field.value = '';
    } catch (e) {
      TVL.toast(e.message);
    } finally {
      sendBtn.disabled = false;
    }
  });

  ctx.on('sys', addSys);
  // Sent from elsewhere in the console (the live strip's quick answer).
  ctx.on('chatSent', addChat);

  return {
    update() { pullChat(); },
    relabel() { /* the system lines carry their keys; messages are the senders' words */ }
  };
}
