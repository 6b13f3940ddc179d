// The queue's automatic side on the page: the Auto DJ and mode buttons, the
// 250 ms mixing timer, the running mode's colour on the booth, and sending
// the MP3 items to the station's automatic broadcast. The decisions are in
// automix.js and send.js.
/* global TVL */
import { $, show, setLabel, setNote } from '../dom.js?v=1.5.4';
import { link } from '../booth_link.js?v=1.5.4';
import { uploadTrack } from '../upload.js?v=1.5.4';
import { limitMb } from '../adjview.js?v=1.5.4';
import { automix, MODES, TICK_MS } from './automix.js?v=1.5.4';
import * as clock from '../booth/clock.js?v=1.5.4';
import { sendable, uploadName, sentNote } from './send.js?v=1.5.4';

const RUN_KEYS = { disco: ['m.startDisco', 'm.stopDisco'], slow: ['m.startSlow', 'm.stopSlow'] };

// q: the queue state; render: redraws the lists; ctx: the console's context.
export function mountAutomix(host, q, render, ctx) {
  const autoBtn = $('[data-role=auto]', host);
  const runBtns = {};
  for (const m of MODES) runBtns[m] = $('[data-list="' + m + '"] [data-role=run]', host);

  const mix = automix(q, {
    deck: (n) => link.decks[n] || null,
    audible: () => { const d = link.audibleDeck(); return d ? d.name : null; },
    fadeTo: (v, s, at) => link.fadeTo(v, s, at),
    clock: clock.now,
    at: clock.at,
    now: () => performance.now(),
    toast: (k) => TVL.toast(TVL.t(k)),
    changed: () => { sync(); render(); }
  });

  // Buttons and the booth's colour follow the running state.
  function sync() {
    setLabel(autoBtn, q.auto ? 'q.stop' : 'q.start');
    autoBtn.classList.toggle('on', q.auto);
    autoBtn.setAttribute('aria-pressed', String(q.auto));
    for (const m of MODES) {
      setLabel(runBtns[m], RUN_KEYS[m][q.mode === m ? 1 : 0]);
      runBtns[m].classList.toggle('on', q.mode === m);
      runBtns[m].setAttribute('aria-pressed', String(q.mode === m));
    }
    const booth = document.querySelector('[data-panel="booth"]');
    if (booth) {
      if (q.mode) booth.setAttribute('data-mix', q.mode);
      else booth.removeAttribute('data-mix');
    }
  }

  autoBtn.addEventListener('click', () => { if (q.auto) mix.stopAutoDj(); else mix.startAutoDj(); });
  for (const m of MODES) runBtns[m].addEventListener('click', () => { if (q.mode === m) mix.stopMode(); else mix.startMode(m); });

  // The page's timer runs while the page is in front; the audio clock's
  // wake-ups go on behind another tab too.
  const tick = () => { try { mix.tick(); } catch (e) { console.error(e); } };
  setInterval(tick, TICK_MS);
  clock.every(TICK_MS / 1000, tick);

  // New files on a deck's list while Auto DJ waits with nothing playing: it goes on.
  function added(list) {
    const playing = (n) => { const d = link.decks[n]; try { return !!(d && d.playing()); } catch (e) { return false; } };
    if (q.auto && (list === 'A' || list === 'B') && !playing('A') && !playing('B')) mix.startAutoDj();
  }

  // ---- sending the MP3 items to the automatic broadcast ------------------------------------

  const send = $('[data-role=send]', host), sendBtn = $('[data-role=toServer]', host), note = $('[data-role=sendNote]', host);
  let shown = null, sending = false;
  function drawNote(n) {
    shown = n;
    if (!n) { show(note, false); return; }
    setNote(note, n.kind, n.key, n.vars);
    if (n.tail || (n.extra && n.extra.length)) {
      note.removeAttribute('data-t');
      note.textContent = [n.key].concat(n.extra || []).map((p) => (typeof p === 'string' ? TVL.t(p, n.vars) : TVL.t(p.key, p.vars))).join(' \u00b7 ') + (n.tail || '');
    }
    show(note, true);
  }

  async function sendAll() {
    if (sending) return;
    const items = sendable(q.items);
    if (!items.length) { TVL.toast(TVL.t('e.adj_type')); return; }
    sending = true;
    sendBtn.disabled = true;
    const errors = [];
    let sent = 0, skipped = 0;
    try {
      let maxBytes;
      try { maxBytes = (await ctx.api('adjlist', {})).maxBytes; } catch (e) { /* the server's answer to each upload still says */ }
      for (const it of items) {
        const { name, type } = uploadName(it);
        if (Number(maxBytes) > 0 && it.blob.size > Number(maxBytes)) {
          errors.push(TVL.t('adj.tooBig', { name, mb: limitMb(maxBytes) }));
          continue;
        }
        drawNote({ kind: 'info', key: 'adj.uploading', vars: { name, p: 0 } });
        try {
          const list = await uploadTrack(new File([it.blob], name, { type }), {
            maxBytes,
            onProgress: (p) => drawNote({ kind: 'info', key: 'adj.uploading', vars: { name, p } })
          });
          if (list && list.dup) skipped++; else sent++;
          // The automatic-broadcast panel shows the list as it grows.
          if (ctx.emit) ctx.emit('adj', list);
        } catch (e) {
          errors.push(name + ': ' + e.message);
          if (e.status === 401) break;  // signed out: the rest would be refused too
        }
      }
    } finally {
      sending = false;
      sendBtn.disabled = false;
    }
    drawNote(sentNote(sent, errors, skipped));
    ctx.poll();
  }
  sendBtn.addEventListener('click', sendAll);
  const offer = (rec) => { if (rec && rec.adjCap === true) show(send, true); };
  ctx.on('status', offer);

  sync();
  return {
    mix,
    added,
    sync,
    update: offer,
    relabel() { sync(); if (shown) drawNote(shown); }
  };
}
