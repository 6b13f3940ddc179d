// The broadcaster's camera for an approved listener while live: frame
// records from "canli.cam" decoded with WebCodecs, each shown when the audio
// buffered ahead has played, so the picture keeps time with the sound.
import { $, show } from './dom.js?v=1.5.4';

const HEADER = 13;       // key flag, timestamp (float64), length (uint32)
const MAX_QUEUED = 400;  // pictures waiting; beyond, skip to the newest key picture

export function mount(host, ctx) {
  const S = ctx.S;
  const V = { on: false, ctl: null, dec: null, q: [], needKey: true, render: 0, again: 0 };

  function sync() {
    const want = S.camOn && S.live && ctx.joined() && S.status === 'approved';
    if (want && !V.on && $('#camNote').classList.contains('hidden')) start();
    else if (!want) end();
  }

  function start() {
    if (typeof VideoDecoder === 'undefined' || typeof EncodedVideoChunk === 'undefined') {
      show($('#camNote'), true);
      return;
    }
    V.on = true;
    show($('#camBox'), true);
    newDecoder();
    V.q = [];
    V.needKey = true;
    clearInterval(V.render);
    V.render = setInterval(render, 20);
    read();
  }

  function newDecoder() {
    if (V.dec) { try { V.dec.close(); } catch (e) { /* ignored */ } }
    const canvas = $('#camCanvas'), g = canvas.getContext('2d');
    V.needKey = true;
    try {
      V.dec = new VideoDecoder({
        output(frame) {
          const w = frame.displayWidth, h = frame.displayHeight;
          if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
          g.drawImage(frame, 0, 0, w, h);
          frame.close();
        },
        error() {
          V.needKey = true;
          setTimeout(() => { if (V.on) newDecoder(); }, 100);
        }
      });
      V.dec.configure({ codec: 'avc1.42e01f', optimizeForLatency: true });
    } catch (e) { V.dec = null; }
  }

  async function read() {
    if (!V.on || !ctx.joined()) return;
    const ctl = new AbortController();
    V.ctl = ctl;
    let buf = new Uint8Array(0);
    try {
      const url = 'canli.cam?id=' + encodeURIComponent(S.me.id) + '&key=' + encodeURIComponent(S.me.key) + '&t=' + Date.now();
      const r = await fetch(url, { cache: 'no-store', signal: ctl.signal });
      if (r.status !== 200 || !r.body) throw new Error('stream');
      const rd = r.body.getReader();
      for (;;) {
        const c = await rd.read();
        if (c.done) break;
        const nb = new Uint8Array(buf.length + c.value.length);
        nb.set(buf); nb.set(c.value, buf.length); buf = nb;
        while (buf.length >= HEADER) {
          const dv = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
          const len = dv.getUint32(9);
          if (buf.length < HEADER + len) break;
          V.q.push({ at: performance.now(), key: buf[0] === 1, ts: dv.getFloat64(1), data: buf.slice(HEADER, HEADER + len) });
          buf = buf.slice(HEADER + len);
        }
      }
    } catch (e) { /* reconnect below */ }
    if (ctl.signal.aborted || !V.on) return;
    clearTimeout(V.again);
    V.again = setTimeout(read, 1500);
  }

  function render() {
    if (!V.dec) return;
    const due = performance.now() - ctx.audioDelay() * 1000;
    if (V.q.length > MAX_QUEUED) {
      let lastKey = -1;
      for (let i = V.q.length - 1; i >= 0; i--) if (V.q[i].key) { lastKey = i; break; }
      V.q = lastKey > 0 ? V.q.slice(lastKey) : [];
    }
    while (V.q.length && V.q[0].at <= due) {
      const rec = V.q.shift();
      if (V.needKey && !rec.key) continue;
      try {
        V.dec.decode(new EncodedVideoChunk({ type: rec.key ? 'key' : 'delta', timestamp: rec.ts, data: rec.data }));
        V.needKey = false;
      } catch (e) { V.needKey = true; }
    }
  }

  function end() {
    show($('#camNote'), false);
    if (!V.on) return;
    V.on = false;
    clearInterval(V.render);
    clearTimeout(V.again);
    if (V.ctl) { try { V.ctl.abort(); } catch (e) { /* ignored */ } V.ctl = null; }
    if (V.dec) { try { V.dec.close(); } catch (e) { /* ignored */ } V.dec = null; }
    V.q = [];
    show($('#camBox'), false);
  }

  return { sync, end };
}
