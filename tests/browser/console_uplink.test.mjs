// The console's encoder worker on its own: the real script and the real
// lamejs in a sandbox with a hand-driven clock and a scripted ingest endpoint.
// Covers the batching pace, the generation handshake, refusals and failures,
// reconfiguration, the trimming of a stalled link, and a tone that must come
// out of every profile's encoder whole.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { BINARY, ROOT, runner } from './harness.mjs';

const R = runner();
const WORKER = fs.readFileSync(path.join(ROOT, 'web/assets/encoder-worker.js'), 'utf8');
// lamejs as the station serves it: the build lets it take an output rate.
const LAME = fs.readFileSync(path.join(path.dirname(BINARY), 'gen/lame.min.js'), 'utf8');
const flush = () => new Promise((r) => setImmediate(r));

// One worker in its own sandbox. Requests wait until the test answers them.
function worker(cfg) {
  const w = { now: 1000000, timers: [], posts: [], requests: [], port: {} };
  const ctx = {
    Date: { now: () => w.now },
    setTimeout: (fn, ms) => { w.timers.push({ at: w.now + ms, fn }); return w.timers.length; },
    importScripts: (name) => { assert.equal(name.split('?')[0], 'lame.min.js'); vm.runInContext(LAME, ctx); },
    fetch: (url, init) => new Promise((resolve, reject) => {
      w.requests.push({ url, init, body: Buffer.from(Array.from(init.body)), answer: (status, json) => resolve({
        status, ok: status >= 200 && status < 300, json: async () => (json === undefined ? JSON.parse('{') : json) }), fail: () => reject(new TypeError('offline')) });
    }),
    console
  };
  ctx.self = ctx;
  ctx.postMessage = (m) => w.posts.push(JSON.parse(JSON.stringify(m)));
  vm.createContext(ctx);
  vm.runInContext(WORKER, ctx);
  w.ctx = ctx;
  w.send = (m) => ctx.onmessage({ data: m });
  w.send({ t: 'init', port: w.port, cfg: { url: 'http://st/api/ingest', token: 'tok-1', gen: 3, kbps: 128, channels: 2, sampleRate: 48000, ...cfg } });
  // One 4096-frame block of a tone; `ms` of clock time pass first.
  w.block = async (ms = 85) => {
    w.advance(ms);
    const l = new Float32Array(4096), r = new Float32Array(4096);
    for (let i = 0; i < 4096; i++) { l[i] = 0.5 * Math.sin(i / 7); r[i] = 0.5 * Math.sin(i / 11); }
    w.port.onmessage({ data: { l, r } });
    await flush();
  };
  w.advance = (ms) => {
    w.now += ms;
    for (;;) {
      const due = w.timers.filter((t) => t.at <= w.now).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      w.timers.splice(w.timers.indexOf(due), 1);
      due.fn();
    }
  };
  w.last = () => w.requests[w.requests.length - 1];
  w.answer = async (status, json) => { w.last().answer(status, json); for (let i = 0; i < 5; i++) await flush(); };
  return w;
}

// Frame headers of an MP3 body: [kbps, channels, sample rate, channel mode] of every frame, from the
// first byte (mode 0 stereo, 1 joint stereo, 3 mono).
function frames(buf) {
  const KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
  const RATES = [44100, 48000, 32000];
  const out = [];
  for (let at = 0; at + 4 <= buf.length;) {
    if (buf[at] !== 0xff || (buf[at + 1] & 0xfe) !== 0xfa) throw new Error('no MPEG-1 Layer III frame at ' + at);
    const kbps = KBPS[buf[at + 2] >> 4], rate = RATES[(buf[at + 2] >> 2) & 3];
    out.push([kbps, (buf[at + 3] >> 6) === 3 ? 1 : 2, rate, buf[at + 3] >> 6]);
    at += Math.floor(144000 * kbps / rate) + ((buf[at + 2] >> 1) & 1);
    if (at > buf.length) throw new Error('cut frame');
  }
  return out;
}

await R.run('uploads are paced, tagged and made of whole frames of the configured profile', async () => {
  // Every profile goes out in the station's one format, 44.1 kHz joint stereo, at its own bit
  // rate: a listener's player never meets a change of rate or channel count.
  for (const [channels, kbps] of [[2, 128], [1, 64], [1, 48]]) {
    const w = worker({ channels, kbps });
    await w.block();
    await w.block();  // lamejs holds back the first frames; the second block yields some
    assert.equal(w.requests.length, 1, 'the first audio goes out at once');
    const first = w.last();
    assert.equal(first.init.method, 'POST');
    assert.equal(first.url, 'http://st/api/ingest');
    assert.deepEqual([first.init.headers['X-TVL-Token'], first.init.headers['X-TVL-Gen'], first.init.headers['Content-Type']], ['tok-1', '3', 'application/octet-stream']);
    // While a request is in flight nothing else goes out; afterwards the queue goes in one body.
    await w.block(); await w.block(); await w.block();
    assert.equal(w.requests.length, 1);
    await w.answer(200, { ok: true, live: true, gen: 3 });
    assert.equal(w.requests.length, 2, 'queued audio follows at once when the gap has passed');
    await w.answer(200, { ok: true, live: true, gen: 3 });
    // Less than 220 ms after the last start and under 16000 bytes: held back, retried every 60 ms.
    await w.block(50);
    assert.equal(w.requests.length, 2);
    w.advance(60); await flush();
    assert.equal(w.requests.length, 2);
    w.advance(120); await flush();
    assert.equal(w.requests.length, 3);
    const all = Buffer.concat(w.requests.map((r) => r.body));
    const f = frames(all);
    assert.ok(f.length > 10);
    assert.ok(f.every(([k, c, r, m]) => k === kbps && c === 2 && r === 44100 && m === 1), `${kbps} kbit/s from ${channels} channel(s)`);
    const oks = w.posts.filter((p) => p.t === 'ok');
    assert.deepEqual(oks.map((p) => p.sent), [w.requests[0].body.length, w.requests[0].body.length + w.requests[1].body.length]);
  }
});

await R.run('a reply with another generation is followed by the very next upload', async () => {
  const w = worker();
  await w.block(); await w.block();
  await w.block(); await w.block(); await w.block();
  await w.answer(200, { ok: true, live: true, gen: 9 });
  assert.deepEqual(w.posts.pop(), { t: 'ok', sent: w.requests[0].body.length, live: true, gen: 9 });
  await w.block(300); await w.block(); await w.block(); await w.block(300);
  assert.equal(w.last().init.headers['X-TVL-Gen'], '9');
  assert.ok(frames(w.last().body).length > 0, 'the fresh encoder starts on a frame');
  // A reply to a request sent before a "config" message does not undo the new configuration.
  w.send({ t: 'config', cfg: { gen: 10, kbps: 48, channels: 1, token: 'tok-2' } });
  await w.answer(200, { ok: true, live: true, gen: 9 });
  assert.equal(w.posts.pop().gen, 10);
  for (let i = 0; i < 6; i++) await w.block(100);
  const next = w.last();
  assert.deepEqual([next.init.headers['X-TVL-Gen'], next.init.headers['X-TVL-Token']], ['10', 'tok-2']);
  assert.ok(frames(next.body).every(([k, c, r]) => k === 48 && c === 2 && r === 44100), 'audio queued before the change is dropped');
});

await R.run('refusals, failures and recovery', async () => {
  const w = worker();
  const send = async () => { for (let i = 0; i < 4; i++) await w.block(100); };
  await send();
  await w.answer(401, { ok: false, code: 'session' });
  assert.deepEqual(w.posts.pop(), { t: 'auth', token: 'tok-1' });
  const outcomes = [[500, { ok: false }], ['offline'], [200, undefined], [502, null]];
  const counts = [];
  for (const [status, json] of outcomes) {
    await send();
    if (status === 'offline') { w.last().fail(); for (let i = 0; i < 5; i++) await flush(); }
    else await w.answer(status, json);
    counts.push(w.posts.pop());
  }
  assert.deepEqual(counts, [1, 2, 3, 4].map((n) => ({ t: 'err', errors: n })), 'a refused session is no failure; an unreadable reply is');
  await send();
  await w.answer(200, { ok: true, live: false, gen: 3 });
  const ok = w.posts.pop();
  assert.deepEqual([ok.t, ok.live], ['ok', false]);
  await send();
  await w.answer(500, {});
  assert.deepEqual(w.posts.pop(), { t: 'err', errors: 1 }, 'a success resets the count');
});

await R.run('a stalled link sends only the newest audio when it recovers', async () => {
  const w = worker({ kbps: 320 });  // the largest frames fill the queue soonest
  await w.block(); await w.block();
  const stalled = w.last();
  for (let i = 0; i < 130; i++) await w.block();
  assert.ok(130 * 4096 / 1152 * 960 > 400000);  // about what 130 blocks encode to
  await w.answer(200, { ok: true, live: true, gen: 3 });
  assert.notEqual(w.last(), stalled);
  const body = w.last().body;
  // Eight blocks' worth (a block yields three or four 960-byte frames).
  assert.ok(body.length <= 8 * 4 * 961 && body.length >= 8 * 3 * 960, `sent ${body.length} bytes`);
  assert.ok(frames(body).length > 0);
});

// Levels (RMS) of the 50 ms windows of MP3 bytes, decoded by ffmpeg at 16 kHz mono.
function levels(mp3) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', 'pipe:0', '-f', 's16le', '-ac', '1', '-ar', '16000', 'pipe:1'], { input: mp3, maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, String(r.stderr));
  const pcm = new Int16Array(r.stdout.buffer, r.stdout.byteOffset, r.stdout.length >> 1), out = [];
  for (let at = 0; at + 800 <= pcm.length; at += 800) {
    let sum = 0;
    for (let i = at; i < at + 800; i++) sum += (pcm[i] / 32768) ** 2;
    out.push(Math.sqrt(sum / 800));
  }
  return out;
}

await R.run('a steady tone comes out of every profile whole (resampled to the station\'s 44.1 kHz first)', async () => {
  for (const [channels, kbps] of [[2, 128], [1, 64], [1, 48]]) {
    const w = worker({ channels, kbps });
    // Four seconds of a 1 kHz tone at -6 dBFS, block after block, each upload answered at once.
    for (let b = 0; b < 50; b++) {
      w.advance(85);
      const l = new Float32Array(4096);
      for (let i = 0; i < 4096; i++) l[i] = 0.5 * Math.sin(2 * Math.PI * 1000 * (b * 4096 + i) / 48000);
      w.port.onmessage({ data: { l, r: l.slice() } });
      await flush();
      if (w.requests.length && !w.requests[w.requests.length - 1].answered) { w.last().answered = true; await w.answer(200, { ok: true, live: true, gen: 3 }); }
    }
    const mp3 = Buffer.concat(w.requests.map((r) => r.body));
    const lv = levels(mp3).slice(4);
    assert.ok(lv.length > 70, `${lv.length} windows`);
    const silent = lv.filter((v) => v < 0.2).length;
    assert.equal(silent, 0, `${kbps} kbit/s: ${silent} of ${lv.length} windows below the tone's level`);
  }
  // The resampler on its own: the length follows the rates, a low tone passes at its level
  // across block edges, and what the lower rate cannot carry is filtered out.
  const { ctx } = worker();
  for (const [to, out] of [[32000, 2 / 3], [44100, 147 / 160]]) {
  const pass = new ctx.Resampler(48000, to), stop = new ctx.Resampler(48000, to);
  let a = [], b = [];
  for (let k = 0; k < 12; k++) {
    const lo = new Float32Array(4096), hi = new Float32Array(4096);
    for (let i = 0; i < 4096; i++) { const n = k * 4096 + i; lo[i] = 0.5 * Math.sin(2 * Math.PI * 1000 * n / 48000); hi[i] = 0.5 * Math.sin(2 * Math.PI * 20000 * n / 48000); }
    a = a.concat(Array.from(pass.process(lo)));
    b = b.concat(Array.from(stop.process(hi)));
  }
  assert.ok(Math.abs(a.length - 12 * 4096 * out) < 25, `${a.length} samples`);
  const peak = (x) => x.slice(100).reduce((m, v) => Math.max(m, Math.abs(v)), 0);
  assert.ok(Math.abs(peak(a) - 0.5) < 0.005, `1 kHz peak ${peak(a)}`);
  if (to === 32000) assert.ok(peak(b) < 0.005, `20 kHz peak ${peak(b)}`);  // above 16 kHz: gone
  // Neighbouring samples of a 1 kHz tone differ by at most 2π·1000/rate of its amplitude: no jumps at block edges.
  for (let i = 101; i < a.length; i++) assert.ok(Math.abs(a[i] - a[i - 1]) < 0.5 * 2 * Math.PI * 1000 / to + 0.002, `jump at ${i} (${to})`);
  }
});

await R.finish();
