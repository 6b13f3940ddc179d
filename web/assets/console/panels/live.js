// Going live, inside the status card: the button that starts and ends the
// broadcast, the uplink note, the offer to resume a broadcast this page does
// not send (opened or reloaded while live), the screen wake lock, and the
// dead-air guard with the alerts that stay in view while live. Other panels
// ask for a start or an end through ctx.goLive(on); the button's state and
// the uplink note are in the store (liveOff, upNote) for the live strip.
/* global TVL */
import { $, show, setNote, setLabel } from '../dom.js?v=1.5.4';
import * as AU from '../uplink.js?v=1.5.4';
import { healthNote, silence, peakDb, airGuard, airAlerts, guardSeconds, GUARD_KEY } from '../derive.js?v=1.5.4';
import { liveButton, liveAction, proposeMusic, liveHint, resumeShown, refusalCounts, ALERT_NOTES } from '../live_view.js?v=1.5.4';
import { link } from '../booth_link.js?v=1.5.4';
import { audibleSpan } from '../queue/automix.js?v=1.5.4';
import * as clock from '../booth/clock.js?v=1.5.4';

export function mount(host, ctx) {
  const S = ctx.state;
  const E = AU.E;
  const t = (k, v) => TVL.t(k, v);
  const at = (sel) => $(sel, host);
  const btn = at('#liveBtn');
  let toggling = false;

  function drawButton() {
    const v = liveButton({ live: S.live, toggling, secure: TVL.secureOk() });
    btn.classList.toggle('danger', v.cls === 'danger');
    btn.classList.toggle('primary', v.cls === 'primary');
    btn.setAttribute('data-i', v.icon);
    const svg = btn.querySelector('svg');
    if (svg) svg.outerHTML = TVL.I[v.icon];
    setLabel(btn, v.key);
    btn.disabled = v.disabled;
    S.liveOff = v.disabled;
    show(at('#keepOpen'), v.keepOpen);
  }
  // The button's disabled state alone, while a start or stop runs.
  function drawPressable() {
    const v = liveButton({ live: S.live, toggling, secure: TVL.secureOk() });
    btn.disabled = v.disabled;
    S.liveOff = v.disabled;
  }

  // A refusal of the uplink ends the session only for the token in use now.
  function uplinkRefused(workerToken) {
    let now = '';
    try { now = localStorage.getItem('tvl_token') || ''; } catch (e) { /* ignored */ }
    if (refusalCounts(workerToken, now)) ctx.signOut();
  }
  const uplinkHooks = { auth: uplinkRefused, gen: () => { ctx.poll(); } };

  // ---- starting and ending ------------------------------------------------------------------

  // Answers false when it gave up before starting (the proposed mode change failed).
  async function start() {
    if (proposeMusic({ mode: S.mode, musicPlaying: AU.musicPlaying() }) && window.confirm(t('mode.proposeMusic'))) {
      const m = await ctx.saveSettings({ mode: 'muzik' });
      if (!m) return false;
    }
    await AU.startEncoder(S.mode, uplinkHooks);
    const r = await ctx.api('live', { live: true });
    AU.encoderConfig(r.gen, typeof r.mode === 'string' ? r.mode : S.mode);
    ctx.applyStatus(r);
    AU.encoderOn(true);
    keepAwake(true);
    ctx.addSys('live.started');
    // Nothing on air yet: say what to do.
    if (liveHint({ musicPlaying: AU.musicPlaying(), micOn: AU.micOn() })) TVL.toast(t('live.hint'));
    return true;
  }

  async function stop() {
    AU.encoderOn(false);
    const r = await ctx.api('live', { live: false });
    ctx.applyStatus(r);
    keepAwake(false);
    ctx.addSys('live.ended');
  }

  // want: true to go live, false to end, undefined for the other way.
  async function goLive(want) {
    const a = liveAction({ live: S.live, busy: S.busyLive, secure: TVL.secureOk(), want });
    if (!a) return;
    S.busyLive = true;
    toggling = true;
    drawPressable();
    let went = true;
    try {
      if (a === 'start') went = await start(); else await stop();
    } catch (e) {
      TVL.toast(e.message);
    } finally {
      S.busyLive = false;
      toggling = false;
      drawPressable();
    }
    if (went) ctx.poll();
  }
  btn.addEventListener('click', () => goLive());

  // Ended here or elsewhere (for instance by the station after a silence).
  ctx.on('live', (live) => {
    if (live) return;
    AU.encoderOn(false);
    keepAwake(false);
  });
  ctx.on('status', drawButton);

  // ---- the screen stays awake while live ------------------------------------------------------

  function keepAwake(want) {
    if (!want) {
      if (S.wake) { try { S.wake.release(); } catch (e) { /* ignored */ } }
      S.wake = null;
      return;
    }
    if (S.wake || !navigator.wakeLock) return;
    navigator.wakeLock.request('screen').then((l) => {
      if (!S.live) { l.release(); return; }
      S.wake = l;
      l.addEventListener('release', () => { if (S.wake === l) S.wake = null; });
    }).catch(() => { /* refused or unavailable */ });
  }
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && S.live) keepAwake(true);
  });
  window.addEventListener('beforeunload', (e) => {
    if (!S.live) return;
    e.preventDefault();
    e.returnValue = '';
  });

  // ---- a broadcast live without this page's encoder ------------------------------------------

  // The broadcaster resumes from this page, with the microphone or the decks, or ends it.
  function drawResume() { show(at('#resumeBox'), resumeShown({ live: S.live, encoderReady: E.ready, busy: S.busyLive })); }
  async function resume(withMic) {
    if (S.busyLive) return;
    S.busyLive = true;
    drawResume();
    try {
      await AU.startEncoder(S.mode, uplinkHooks);
      AU.encoderConfig(typeof S.gen === 'number' ? S.gen : E.gen, S.mode);
      if (withMic) await AU.micStart(S.mode);
      AU.encoderOn(true);
      keepAwake(true);
    } catch (e) {
      TVL.toast(e.message);
    } finally {
      S.busyLive = false;
    }
    drawResume();
    ctx.poll();
  }
  at('#resumeMic').addEventListener('click', () => resume(true));
  at('#resumeDecks').addEventListener('click', () => resume(false));
  at('#resumeEnd').addEventListener('click', () => { if (S.live) goLive(false); });

  // ---- the uplink note, refreshed every second ------------------------------------------------

  function sendHealth() {
    const n = E.held ? { kind: 'info', key: 'air.holdNote' }
      : healthNote({ live: S.live, now: Date.now(), lastOk: E.lastOk, receiving: S.receiving, errs: E.errs, sent: E.sent, signal: quiet.signal,
        auto: !!(S.status && S.status.adj) });
    S.upNote = n;
    setNote(at('#sendNote'), n.kind, n.key, n.vars);
  }

  // ---- the dead-air guard -----------------------------------------------------------------------

  // The console measures what it sends: the master bus level, four times a
  // second, on the page's timer and on the audio clock (a hidden page's timers
  // are slow). A programme that stays silent while live gets a warning; after
  // the dead-air guard's time the next queue item plays, or, with nothing to
  // play, the uploads are held back so that the station's automatic broadcast
  // fills in until this console's sound returns.
  let quiet = { since: 0, heard: false, signal: true, warn: false };
  let guard = {};
  const levelBuf = new Float32Array(32768);
  function masterDb() {
    const a = AU.graph();
    if (!a || !a.levelAn || a.ctx.state !== 'running') return -Infinity;
    a.levelAn.getFloatTimeDomainData(levelBuf);
    return peakDb(levelBuf);
  }
  function guardAfterMs() {
    if (typeof S.guardS !== 'number') {
      let v = null;
      try { v = localStorage.getItem(GUARD_KEY); } catch (e) { /* unavailable */ }
      S.guardS = guardSeconds(v);
    }
    return S.guardS * 1000;
  }
  function watchSilence() {
    const was = quiet, now = Date.now();
    const db = S.live ? masterDb() : 0;
    quiet = silence(quiet, { live: S.live, now, db });
    guard = airGuard(guard, { live: S.live && E.ready && !S.busyLive, now, db, afterMs: guardAfterMs() });
    if (guard.act === 'fill') {
      const played = !!(link.queue && link.queue.fillIn && link.queue.fillIn());
      if (!played) guard = airGuard(guard, { live: true, now: now + guardAfterMs(), db, afterMs: guardAfterMs() });
    }
    if (guard.hold !== E.held) AU.encoderHold(guard.hold);
    drawAlerts();
    if (was.signal !== quiet.signal || was.warn !== quiet.warn) sendHealth();
  }

  // A playing deck whose sound ends within the warning time with nothing to follow it.
  function endingDeck() {
    const decks = ['A', 'B'].map((n) => link.decks[n]).filter(Boolean);
    const on = decks.filter((d) => { try { return d.playing(); } catch (e) { return false; } });
    if (on.length !== 1 || !link.queue || (link.queue.hasNext && link.queue.hasNext())) return null;
    const d = on[0], dur = d.duration();
    if (!d.item || !(dur > 0)) return null;
    return { deck: d.name, secs: Math.max(0, audibleSpan(d.item, dur).last - d.position()) / d.speed() };
  }

  // The alerts live in the shell's #airAlert box, which the live strip takes in.
  let alertKey = '';
  function drawAlerts() {
    const list = airAlerts({
      live: S.live, silentWarn: quiet.warn, held: E.held, fill: S.status && S.status.fill,
      sending: S.live && E.ready && !E.held && !S.busyLive, refusedMs: Date.now() - Math.max(E.lastTaken, S.liveAt || 0),
      ending: S.live ? endingDeck() : null
    });
    const key = JSON.stringify(list);
    if (key === alertKey) return;
    alertKey = key;
    const shown = new Set(list.map((a) => a.key));
    for (const [k, id] of Object.entries(ALERT_NOTES)) {
      const n = document.getElementById(id);
      const a = list.find((x) => x.key === k);
      if (a) setNote(n, a.kind, k, a.vars);
      show(n, shown.has(k));
    }
    const box = document.getElementById('airAlert');
    show(box, list.length > 0);
    document.body.classList.toggle('has-air-alert', list.length > 0);
    // Room below the page's end, so that nothing has to stay under the alert
    // (inside the live strip, the strip keeps its own room).
    if (!box.closest('[data-panel=strip]')) document.body.style.paddingBottom = list.length ? (box.offsetHeight + 24) + 'px' : '';
  }

  drawPressable();
  setInterval(watchSilence, 250);
  clock.every(0.25, watchSilence);
  setInterval(sendHealth, 1000);
  sendHealth();

  return {
    update(dj) {
      drawResume();
      // A new generation, or a mode changed elsewhere, needs the matching encoder.
      if (E.ready && typeof dj.gen === 'number' && (dj.gen !== E.gen || E.mode !== S.mode)) AU.encoderConfig(dj.gen, S.mode);
    },
    relabel() { sendHealth(); alertKey = ''; drawAlerts(); },
    offers: { goLive }
  };
}
