// The chat card: messages from the event channel, the station's own lines,
// and the field an approved listener writes in.
/* global TVL */
import { $, t, setText } from './dom.js?v=1.5.4';
import { chatKey } from './decide.js?v=1.5.4';

const KEEP = 150;  // messages kept on the page

export function mount(host, ctx) {
  const S = ctx.S, log = $('#chatLog');

  const atBottom = () => log.scrollHeight - log.scrollTop - log.clientHeight < 40;
  function append(el) {
    const stick = atBottom();
    log.appendChild(el);
    while (log.children.length > KEEP) log.removeChild(log.firstChild);
    if (stick) log.scrollTop = log.scrollHeight;
  }

  function add(m) {
    const el = document.createElement('div');
    const mine = !m.dj && S.me && m.id === S.me.id;
    el.className = 'msg' + (m.dj ? ' dj' : '') + (mine ? ' me' : '');
    const b = document.createElement('b');
    b.textContent = m.n || (m.dj ? t('broadcaster') : '');
    if (m.dj && !m.n) b.setAttribute('data-t', 'broadcaster');
    const x = document.createElement('span');
    x.textContent = m.x || '';
    el.appendChild(b);
    el.appendChild(x);
    append(el);
  }

  function sys(key) {
    const el = document.createElement('div');
    el.className = 'msg sys';
    setText(el, key);
    append(el);
  }

  function update() {
    const ct = $('#chatText'), key = chatKey(S, ctx.joined());
    ct.disabled = key !== 'l.chatPh';
    $('#chatSend').disabled = ct.disabled;
    ct.setAttribute('data-tp', key);
    ct.placeholder = t(key);
  }

  $('#chatForm').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const f = $('#chatText'), x = f.value.trim();
    if (!x || !ctx.joined()) return;
    TVL.api('chat', { id: S.me.id, key: S.me.key, x }).then(() => { f.value = ''; }).catch((e) => TVL.toast(e.message));
  });

  return { add, sys, clear: () => { log.textContent = ''; }, update, relabel: update };
}
