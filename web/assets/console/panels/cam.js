// The camera card: while live, the broadcaster's camera is cut to 16:9,
// encoded to H.264 in the browser and posted as frame records to
// "api/camframe", from where the station relays it to the approved
// listeners. Quality follows the audience after every poll; the camera goes
// off by itself when the broadcast ends (the station has already switched
// its relay off then, so it is not told).
/* global TVL, VideoEncoder, VideoFrame */
import { $, show, setLabel, setText } from '../dom.js?v=1.5.4';
import { CAMQ, levelFor, encoderConfig, keyInterval, camWarn } from '../cam/levels.js?v=1.5.4';
import { centredCut, tickReady, stampMicros, isKeyTick } from '../cam/picture.js?v=1.5.4';
import { sendQueue, clearQueue, takePicture, sendQueued } from '../cam/sendq.js?v=1.5.4';

const t = (k, v) => TVL.t(k, v);

function storedToken() { try { return localStorage.getItem('tvl_token') || ''; } catch (e) { return ''; } }

function postFrames(body) {
  return fetch('api/camframe', {
    method: 'POST', body, cache: 'no-store',
    headers: { 'X-TVL-Token': storedToken(), 'Content-Type': 'application/octet-stream' }
  }).then((r) => r.status);
}

export function mount(host, ctx) {
  const S = ctx.state;
  const btn = $('[data-role=toggle]', host), preview = $('[data-role=preview]', host);
  const video = $('[data-role=video]', host), warn = $('[data-role=warn]', host);
  // on: switched on here; run: counts start-ups, so late answers of an
  // earlier one are ignored; level: the encoder's level; want: the level
  // being configured.
  const C = { on: false, starting: false, run: 0, enc: null, timer: 0, stream: null, canvas: null, g: null,
    level: -1, want: -1, frames: 0, start: 0, n: 0, Q: sendQueue() };

  const listeners = (r) => (r && typeof r.listeners === 'number' ? r.listeners : 0);

  function drawWarn() {
    const w = camWarn(C.on, C.n, C.level < 0 ? 0 : C.level);
    show(warn, !!w);
    if (w) setText(warn, w.key, w.vars);
  }

  function drawButton() {
    setLabel(btn, C.on ? 'cam.off' : 'cam.on');
    btn.classList.toggle('danger', C.on);
    btn.classList.toggle('primary', !C.on && S.live);
    btn.setAttribute('aria-pressed', String(C.on));
  }

  // ---- encoding ----

  function camChunk(chunk) {
    const data = new Uint8Array(chunk.byteLength);
    chunk.copyTo(data);
    if (takePicture(C.Q, chunk.type === 'key', chunk.timestamp, data)) camSend();
  }

  function camSend() {
    sendQueued(C.Q, postFrames, () => {
      camStop(false);
      ctx.signOut();
    });
  }

  function camTick() {
    const enc = C.enc;
    if (!enc || !tickReady(enc.state, video.readyState >= 2 && video.videoWidth > 0, enc.encodeQueueSize)) return;
    const q = CAMQ[C.level];
    const cut = centredCut(video.videoWidth, video.videoHeight, q.w, q.h);
    C.g.drawImage(video, cut.x, cut.y, cut.w, cut.h, 0, 0, q.w, q.h);
    const frame = new VideoFrame(C.canvas, { timestamp: stampMicros(performance.now(), C.start) });
    const key = isKeyTick(C.Q.forceKey, C.frames, keyInterval(C.level));
    C.frames++;
    C.Q.forceKey = false;
    try { enc.encode(frame, { keyFrame: key }); } finally { frame.close(); }
  }

  // Sets the encoder up for a level; rejects when the browser cannot encode
  // that configuration (or the camera went off meanwhile).
  async function camConfigure(level) {
    const run = C.run;
    const cfg = encoderConfig(level);
    C.want = level;
    const sup = await VideoEncoder.isConfigSupported(cfg);
    if (run !== C.run || !C.on) throw new Error('stopped');
    if (!sup || !sup.supported) throw new Error('unsupported');
    if (C.enc && C.enc.state !== 'closed') C.enc.close();
    const enc = new VideoEncoder({
      output: (chunk) => { if (C.enc === enc) camChunk(chunk); },
      // A failed encoder is closed for good: say so and switch the camera
      // off rather than show it on while nothing goes out.
      error: (e) => {
        console.error('camera encoder:', e);
        if (C.enc !== enc) return;
        TVL.toast((e && e.message) || String(e));
        camStop(true);
      }
    });
    enc.configure(cfg);
    C.enc = enc;
    C.level = level;
    const q = CAMQ[level];
    C.canvas.width = q.w;
    C.canvas.height = q.h;
    C.frames = 0;
    C.Q.forceKey = true;
    clearInterval(C.timer);
    C.timer = setInterval(camTick, 1000 / q.fps);
  }

  // ---- switching ----

  function camStop(notify) {
    const was = C.on || C.starting;
    C.run++;
    C.on = false;
    C.starting = false;
    clearInterval(C.timer);
    C.timer = 0;
    if (C.enc && C.enc.state !== 'closed') { try { C.enc.close(); } catch (e) { /* already closed */ } }
    C.enc = null;
    C.level = -1;
    C.want = -1;
    clearQueue(C.Q);
    C.Q = sendQueue();
    if (C.stream) C.stream.getTracks().forEach((tr) => tr.stop());
    C.stream = null;
    video.srcObject = null;
    show(preview, false);
    btn.disabled = false;
    drawButton();
    drawWarn();
    if (notify && was) ctx.api('cam', { on: false }).catch(() => { /* the relay ends with the broadcast anyway */ });
  }

  async function toggleMyCam() {
    if (C.on) { camStop(true); return; }
    if (C.starting) return;
    if (!S.live) { TVL.toast(t('cam.needLive')); return; }
    if (typeof VideoEncoder === 'undefined' || typeof VideoFrame === 'undefined') { TVL.toast(t('cam.unsupported')); return; }
    const run = ++C.run;
    C.starting = true;
    btn.disabled = true;
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: false,
        video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 }, facingMode: 'user' } });
    } catch (e) {
      if (run === C.run) { C.starting = false; btn.disabled = false; TVL.toast(t('l.camFail')); }
      return;
    }
    if (run !== C.run) { stream.getTracks().forEach((tr) => tr.stop()); return; }
    C.on = true;
    C.stream = stream;
    video.srcObject = stream;
    video.play().catch(() => { /* muted previews play without a gesture */ });
    show(preview, true);
    C.canvas = document.createElement('canvas');
    C.g = C.canvas.getContext('2d');
    C.start = performance.now();
    C.n = listeners(S.lastDj || S.status);
    try {
      await camConfigure(levelFor(C.n));
    } catch (e) {
      if (run === C.run) { TVL.toast(t('cam.unsupported')); camStop(false); }
      return;
    }
    try {
      await ctx.api('cam', { on: true });
    } catch (e) {
      if (run === C.run) { TVL.toast(e.message); camStop(false); }
      return;
    }
    if (run !== C.run) return;
    C.starting = false;
    btn.disabled = false;
    drawButton();
    drawWarn();
  }
  btn.addEventListener('click', toggleMyCam);

  // After every poll: keep the relay on while live, follow the audience.
  function camAdjust(dj) {
    if (!C.on || C.starting || !dj) return;
    if (S.live && dj.cam === false) ctx.api('cam', { on: true }).catch(() => { /* tried again after the next poll */ });
    C.n = listeners(dj);
    const level = levelFor(C.n);
    if (level !== C.level && level !== C.want) camConfigure(level).then(drawWarn, () => { C.want = C.level; });
    drawWarn();
  }

  ctx.on('live', (live) => {
    if (!live && (C.on || C.starting)) camStop(false);
    drawButton();
  });

  drawButton();
  return {
    update(dj) { camAdjust(dj); },
    relabel() { drawWarn(); }
  };
}
