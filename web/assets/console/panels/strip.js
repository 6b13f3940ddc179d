// The live strip: what a DJ needs at every moment of the show, kept in view
// wherever the page is scrolled (at the top on a desktop, at the bottom under
// the thumb on a phone). It owns no audio: its go-live button asks the
// going-live panel (ctx.goLive), its microphone button and its crossfader
// drive the microphone card's and the booth's own controls, and it mirrors
// their state.
/* global TVL */
import { $, el, show, setText, setLabel } from '../dom.js?v=1.5.4';
import { on } from '../store.js?v=1.5.4';
import { link } from '../booth_link.js?v=1.5.4';
import { micOn, graph } from '../uplink.js?v=1.5.4';
import { everyFrame } from '../booth/frame.js?v=1.5.4';
import { level } from '../booth/mix.js?v=1.5.4';
import { onAirKind, stripNowNext, knockView, elapsedText } from '../derive.js?v=1.5.4';
import { outgoing, ownName } from '../chat_log.js?v=1.5.4';

export function mount(host, ctx) {
  const S = ctx.state;
  const role = (r) => $('[data-role="' + r + '"]', host);
  const chip = role('air'), clockEl = role('clock'), kindEl = role('kind');
  const upDot = role('up'), upText = role('upText');
  const liveBtn = role('live'), micBtn = role('mic'), micBar = role('micMeter');
  const xf = role('xfade'), nowEl = role('now'), nextEl = role('next');
  const knock = role('knock'), knockName = role('knockName'), knockMore = role('knockMore'), approveBtn = role('approve');
  const chatLine = role('chatLine'), chatWho = role('chatWho'), chatText = role('chatText');
  const replyForm = role('reply'), replyField = role('replyText');
  const alerts = document.getElementById('airAlert');
  if (alerts) role('alerts').appendChild(alerts);

  const card = (sel) => document.querySelector(sel);
  const boothXf = () => card('[data-panel=booth] [data-role=xfade]');
  const jump = (sel) => { const n = card(sel); if (n) n.scrollIntoView({ block: 'center', behavior: 'smooth' }); };

  // ---- on the air -------------------------------------------------------------------
  let kindKey = '';
  function drawAir() {
    const k = onAirKind(S.status, S.live);
    chip.classList.toggle('live', S.live);
    chip.classList.toggle('auto', !S.live && k.key === 'air.kindAuto');
    if (k.key !== kindKey) { kindKey = k.key; setText(kindEl, k.key); }
    setLabel(liveBtn, S.live ? 'c.stop' : 'c.start');
    liveBtn.classList.toggle('danger', S.live);
    liveBtn.classList.toggle('primary', !S.live);
    liveBtn.disabled = !!S.liveOff;
  }
  liveBtn.addEventListener('click', () => { if (!S.liveOff) ctx.goLive(!S.live); });

  // The uplink's health: the status card's note (state.upNote), as a dot and its words.
  function drawUp() {
    const n = S.upNote;
    if (!n) return;
    const kind = ['ok', 'warn', 'err'].includes(n.kind) ? n.kind : 'info';
    const words = TVL.t(n.key, n.vars);
    upDot.className = 'dot ' + kind;
    if (upText.textContent !== words) { upText.textContent = words; upText.title = words; }
    host.setAttribute('data-up', kind);
  }

  // ---- microphone and crossfader ------------------------------------------------------
  micBtn.addEventListener('click', () => {
    const b = card('[data-panel=mic] [data-role=toggle]');
    if (b && !b.disabled) b.click();
  });
  let micShown = null;
  function drawMic() {
    const onNow = micOn();
    if (onNow !== micShown) {
      micShown = onNow;
      setLabel(micBtn, onNow ? 'mic.off' : 'mic.on');
      micBtn.setAttribute('aria-pressed', String(onNow));
      micBtn.classList.toggle('danger', onNow);
      host.classList.toggle('mic-live', onNow);
    }
    const b = card('[data-panel=mic] [data-role=toggle]');
    micBtn.disabled = !b || b.disabled;
  }
  let micLevel = -1;
  function drawMicMeter() {
    const a = graph();
    let v = 0;
    if (a && micOn() && a.micAn) {
      if (!a.stripBuf) a.stripBuf = new Uint8Array(512);
      a.micAn.getByteTimeDomainData(a.stripBuf);
      v = Math.round(level(a.stripBuf) * 100) / 100;
    }
    if (v !== micLevel) { micLevel = v; micBar.style.transform = 'scaleX(' + v + ')'; }
  }

  // The booth's crossfader stays the one that mixes: this one moves it (a
  // manual move, which also ends an automatic fade) and follows it.
  let dragging = false;
  xf.addEventListener('pointerdown', () => { dragging = true; });
  window.addEventListener('pointerup', () => { dragging = false; });
  xf.addEventListener('input', () => {
    const b = boothXf();
    if (!b) return;
    b.value = xf.value;
    b.dispatchEvent(new Event('input', { bubbles: true }));
    TVL.setRange(xf);
  });
  function drawXf() {
    const b = boothXf();
    xf.disabled = !b;
    if (!b || dragging || document.activeElement === xf) return;
    if (xf.value !== b.value) { xf.value = b.value; TVL.setRange(xf); }
  }

  // ---- playing and next ------------------------------------------------------------------
  let nnKey = '';
  function drawNowNext() {
    const v = stripNowNext(link, S.status, S.live);
    const key = JSON.stringify([TVL.getLang(), v]);
    if (key === nnKey) return;
    nnKey = key;
    host.classList.toggle('nn-empty', !v.now && !v.next);
    nowEl.textContent = v.now || '—';
    nowEl.title = v.now || '';
    nextEl.textContent = v.next || '—';
    nextEl.title = v.next || '';
  }

  // ---- knocking listeners ---------------------------------------------------------------
  let knockId = '', busy = '';
  function drawKnock() {
    const v = knockView(S.list);
    show(knock, !!v);
    host.classList.toggle('knocking', !!v);
    if (!v) { knockId = ''; return; }
    knockId = v.id;
    knockName.textContent = v.name;
    if (v.more) setText(knockMore, 'strip.more', { n: v.more }); else knockMore.textContent = '';
    show(knockMore, v.more > 0);
    approveBtn.disabled = busy === v.id;
  }
  approveBtn.addEventListener('click', async () => {
    const id = knockId;
    if (!id || busy) return;
    busy = id;
    approveBtn.disabled = true;
    try {
      await ctx.api('approve', { id });
      ctx.poll();
    } catch (e) {
      TVL.toast(e.message);
    } finally {
      busy = '';
      drawKnock();
    }
  });
  knockMore.addEventListener('click', () => jump('[data-panel=people]'));

  // ---- the last chat line, and a quick answer ---------------------------------------------
  on('chat', (m) => {
    if (!m || m.sys) return;
    chatWho.textContent = m.n;
    chatText.textContent = m.x;
    chatLine.classList.toggle('me', !!m.me);
    show(chatLine, true);
  });
  chatLine.addEventListener('click', () => jump('[data-panel=chat]'));
  replyForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const x = outgoing(replyField.value);
    if (!x) return;
    replyField.disabled = true;
    try {
      await ctx.api('chat', { x });
      // The chat panel draws it, and this line shows it.
      ctx.emit('chatSent', { n: ownName(S.status, TVL.t), x, dj: true, me: true });
      replyField.value = '';
    } catch (e) {
      TVL.toast(e.message);
    } finally {
      replyField.disabled = false;
    }
  });

  // ---- elapsed time --------------------------------------------------------------------------
  let shownClock = '';
  function drawClock() {
    const txt = S.live && S.liveAt ? elapsedText(Date.now() - S.liveAt) : '';
    if (txt !== shownClock) { shownClock = txt; clockEl.textContent = txt; show(clockEl, txt !== ''); }
  }

  // On a phone the strip is fixed at the bottom: the page keeps room under
  // its end, and toasts rise above the strip.
  function room() {
    const fixed = getComputedStyle(host).position === 'fixed' && !host.classList.contains('hidden');
    const h = fixed ? host.offsetHeight : 0;
    document.body.style.setProperty('--ls-h', h + 'px');
    document.body.classList.toggle('ls-bottom', fixed);
  }
  if (typeof ResizeObserver === 'function') new ResizeObserver(room).observe(host);
  window.addEventListener('resize', room);

  function drawAll() { drawAir(); drawUp(); drawMic(); drawKnock(); drawNowNext(); drawClock(); }
  everyFrame(() => { drawXf(); drawMicMeter(); });
  // Labels and states change with the poll and with clicks, not with frames:
  // four times a second is enough and stays cheap on a hidden page.
  setInterval(drawAll, 250);
  drawAll();

  return {
    update() { drawAll(); },
    relabel() { kindKey = ''; nnKey = ''; micShown = null; drawAll(); }
  };
}
