// The listener's audio: one stream per start, through the live-edge player
// (Media Source Extensions) where the browser has it, else the element's own
// progressive player; retries, stalls, the tap-to-play button, the volume,
// and the note that follows the audio clock.
/* global TVL, TVLLive */
import { $, show } from './dom.js?v=1.5.4';
import { onAir, listeningNote, noteKind, streamStep } from './decide.js?v=1.5.4';

const RETRY_MAX = 6;      // the retry wait grows a second per failure up to this many
const STALL_MS = 6000;    // a stalled element reconnects after this long
const WAIT_SOUND_MS = 3000;

export function mount(host, ctx) {
  const S = ctx.S, audio = $('#audio'), vol = $('#vol');
  // "?player=plain" keeps the browser's own progressive player instead of the live-edge one.
  const plainPlayer = new URLSearchParams(location.search).get('player') === 'plain';
  let retryTimer = 0, stallTimer = 0, watchTimer = 0;

  const canPlay = () => ctx.joined() && S.status === 'approved' && onAir(S);

  function streamUrl() {
    return 'canli.mp3?id=' + encodeURIComponent(S.me.id) + '&key=' + encodeURIComponent(S.me.key) + '&t=' + Date.now();
  }

  async function probe() {
    const ctl = new AbortController();
    try {
      const r = await fetch(streamUrl(), { cache: 'no-store', signal: ctl.signal });
      const code = r.status;
      ctl.abort();
      return code;
    } catch (e) { return 0; }
  }

  function scheduleRetry(delay) {
    clearTimeout(retryTimer);
    S.retry = Math.min(RETRY_MAX, S.retry + 1);
    retryTimer = setTimeout(start, delay || 1000 * S.retry);
  }

  // One stream per start: the join reply and the "hello" event both ask for audio,
  // and a second request would open the stream twice.
  async function start() {
    clearTimeout(retryTimer);
    if (!canPlay() || S.opening || S.streamOn || S.player) return;
    const me = S.me;
    S.opening = true;
    try {
      S.mse = TVLLive.mseSupported() && !plainPlayer;
      if (S.mse) openEdge(me);
      else await openPlain(me);
    } finally { S.opening = false; }
  }

  // The answer to a stream request: false when it is no use.
  function streamAnswer(code) {
    const step = streamStep(code);
    if (step.ok) return true;
    if (step.end) { ctx.endSession(step.end, step.why); return false; }
    ctx.note(step.note, 'warn');
    scheduleRetry(step.retryMs);
    return false;
  }

  // Media Source Extensions: one request that is both the probe and the stream.
  function openEdge(me) {
    S.src = streamUrl();
    const pl = TVLLive.open(audio, S.src, {
      status(code) {
        if (S.player !== pl || S.me !== me) return;
        if (!streamAnswer(code)) { S.player = null; dropSource(); return; }
        streamOpened();
      },
      end(err) {
        if (S.player !== pl) return;
        S.player = null;
        S.streamOn = false;
        S.playing = false;
        if (!ctx.joined() || !onAir(S)) return;
        if (err) ctx.note('l.dropped', 'warn');
        scheduleRetry();
      }
    });
    S.player = pl;
    playElement(me);
  }

  // Plain <audio src> where the browser cannot feed MP3 to Media Source Extensions.
  async function openPlain(me) {
    const code = await probe();
    if (S.me !== me || !canPlay() || S.streamOn) return;
    if (!streamAnswer(code)) return;
    S.src = streamUrl();
    audio.src = S.src;
    streamOpened();
    playElement(me);
  }

  function playElement(me) {
    audio.volume = Number(vol.value) / 100;
    let p;
    try { p = audio.play(); } catch (e) { p = Promise.reject(e); }
    Promise.resolve(p).catch((e) => {
      if (S.me !== me || !audio.getAttribute('src')) return;
      if (e && e.name === 'AbortError') return;
      show($('#playBtn'), true);
      ctx.note('l.tapToPlay', 'info');
    });
  }

  // The stream is open: from here the note follows the audio clock.
  function streamOpened() {
    S.streamOn = true;
    S.heard = { at: Date.now(), t: audio.currentTime };
    clearInterval(watchTimer);
    watchTimer = setInterval(watchAudio, 250);
  }

  // "Listening" only while the audio clock moves; a short wait says the sound
  // is not arriving, and the note recovers by itself once it does.
  function watchAudio() {
    if (!S.streamOn || !ctx.joined()) { clearInterval(watchTimer); return; }
    const ct = audio.currentTime;
    // The live player pauses the element itself while it waits for audio.
    const on = !audio.paused || !!(S.player && S.player.waiting);
    if (on && ct > S.heard.t + 0.05) {
      S.heard = { at: Date.now(), t: ct };
      if (!S.playing) {
        S.playing = true;
        S.retry = 0;
        show($('#playBtn'), false);
        show($('#eqAnim'), true);
      }
      const k = listeningNote(S);
      if (ctx.noteKey() !== k) ctx.note(k, noteKind(k));
    } else if (Date.now() - S.heard.at > WAIT_SOUND_MS && on) {
      if (S.playing) { S.playing = false; show($('#eqAnim'), false); }
      if (ctx.noteKey() !== 'air.waitSound') ctx.note('air.waitSound', 'info');
    }
  }

  // The note while the audio plays follows the programme at once.
  function update() {
    if (!S.playing || !ctx.joined()) return;
    const k = listeningNote(S);
    if (ctx.noteKey() !== k) ctx.note(k, noteKind(k));
  }

  function dropSource() {
    audio.pause();
    if (audio.getAttribute('src')) {
      audio.removeAttribute('src');
      try { audio.load(); } catch (e) { /* ignored */ }
    }
  }

  function stop() {
    clearTimeout(retryTimer);
    clearTimeout(stallTimer);
    clearInterval(watchTimer);
    if (S.player) { S.player.close(); S.player = null; }
    S.streamOn = false;
    S.playing = false;
    show($('#playBtn'), false);
    show($('#eqAnim'), false);
    dropSource();
  }

  // A new generation of the stream (a mode change, a new broadcast): reconnect at
  // once and say so until the new audio plays.
  function restart(quiet) {
    stop();
    if (!quiet && canPlay()) ctx.note('air.handover', 'info');
    start();
  }

  // Seconds of audio buffered ahead of what is heard.
  function delay() {
    try {
      const b = audio.buffered;
      if (!b || !b.length) return 0;
      const d = b.end(b.length - 1) - audio.currentTime;
      return Math.max(0, Math.min(8, d || 0));
    } catch (e) { return 0; }
  }

  // Inside the tap that joins, so that later playback is allowed.
  function unlock() {
    audio.muted = false;
    try { const p = audio.play(); if (p && p.catch) p.catch(() => {}); } catch (e) { /* ignored */ }
  }

  function onStall() {
    if (!ctx.joined() || !onAir(S)) return;
    clearTimeout(stallTimer);
    stallTimer = setTimeout(() => {
      if (ctx.joined() && onAir(S) && audio.getAttribute('src') && audio.readyState < 3) restart(true);
    }, STALL_MS);
  }

  audio.addEventListener('playing', () => {
    if (!ctx.joined()) return;
    show($('#playBtn'), false);
  });
  audio.addEventListener('error', () => {
    if (!ctx.joined() || !onAir(S) || !audio.getAttribute('src') || !S.streamOn) return;
    stop();
    ctx.note('l.dropped', 'warn');
    scheduleRetry();
  });
  audio.addEventListener('ended', () => {
    if (S.mse) return;
    S.playing = false;
    S.streamOn = false;
    if (ctx.joined() && onAir(S)) scheduleRetry();
  });
  audio.addEventListener('stalled', onStall);
  audio.addEventListener('waiting', onStall);
  $('#playBtn').addEventListener('click', () => {
    let p;
    try { p = audio.play(); } catch (e) { p = Promise.reject(e); }
    Promise.resolve(p).then(() => show($('#playBtn'), false), () => start());
  });
  vol.addEventListener('input', () => { audio.volume = Number(vol.value) / 100; TVL.setRange(vol); });
  TVL.setRange(vol);

  return { start, stop, restart, delay, unlock, update };
}
