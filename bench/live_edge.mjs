// Mouth-to-ear benchmark of the live broadcast: the real console on air with a
// beeping fake microphone, and the listener page hearing it, both in one
// headless Chromium against the real station, loopback only.
//
//   TVL_BINARY=build/tavrilo NODE_PATH=node_modules node bench/live_edge.mjs
//
// Environment: EDGE_STEADY (seconds measured in steady state, default 40),
// EDGE_PAGES ("edge plain": the listener page as it is, which uses Media Source
// Extensions in Chromium, and the same page with MSE hidden, i.e. the plain
// <audio src> fall-back), EDGE_MODES ("podcast muzik": 64 and 128 kbit/s).
//
// Mouth: the moment a beep arrives in the microphone stream the console
// encodes. Ear: the moment it comes out of the listener's <audio> element
// (tapped with captureStream). Both taps run the same detector and read the
// same clock (performance.timeOrigin + now). The beeps are spaced 1.1, 1.5,
// 1.9, 2.3 and 2.7 s apart, so each heard beep is matched to the sent beep
// with the same gap before it. The listener's network goes through a local
// proxy that can hold all traffic for a while (the stall).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, sleep, freePort } from '../tests/browser/harness.mjs';

const STEADY = Number(process.env.EDGE_STEADY || 40);
const PAGES = (process.env.EDGE_PAGES || 'edge plain').split(/\s+/).filter(Boolean);
const MODES = (process.env.EDGE_MODES || 'podcast muzik').split(/\s+/).filter(Boolean);
const GAPS = [1.1, 1.5, 1.9, 2.3, 2.7];
const STALL = 6;

// ---- the beeping microphone --------------------------------------------------

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-edgebench-'));
function sox(args) {
  const r = spawnSync('sox', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  if (r.status !== 0) { console.error('sox failed: ' + r.stderr); process.exit(1); }
}
const parts = [];
GAPS.forEach((g, i) => {
  const b = path.join(tmp, `b${i}.wav`), s = path.join(tmp, `s${i}.wav`);
  sox(['-n', '-r', '48000', '-c', '1', '-b', '16', b, 'synth', '0.08', 'sine', '1000', 'vol', '0.7']);
  sox(['-n', '-r', '48000', '-c', '1', '-b', '16', s, 'trim', '0', String(g - 0.08)]);
  parts.push(b, s);
});
const beeps = path.join(tmp, 'beeps.wav');
sox([...parts, beeps]);

// ---- a proxy that can stall ----------------------------------------------------

async function stallingProxy(targetPort) {
  const port = await freePort();
  const p = { port, held: false, pairs: new Set() };
  const server = net.createServer((client) => {
    const up = net.connect(targetPort, '127.0.0.1');
    const pair = { client, up };
    p.pairs.add(pair);
    const pipe = (from, to) => from.on('data', (d) => {
      if (p.held) { from.pause(); (pair.queue = pair.queue || []).push([to, d]); return; }
      to.write(d);
    });
    pipe(client, up);
    pipe(up, client);
    const end = () => { client.destroy(); up.destroy(); p.pairs.delete(pair); };
    client.on('error', end); up.on('error', end); client.on('close', end); up.on('close', end);
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  p.hold = () => { p.held = true; };
  p.release = () => {
    p.held = false;
    for (const pair of p.pairs) {
      for (const [to, d] of pair.queue || []) to.write(d);
      pair.queue = [];
      pair.client.resume(); pair.up.resume();
    }
  };
  p.close = () => { for (const pair of p.pairs) { pair.client.destroy(); pair.up.destroy(); } server.close(); };
  return p;
}

// ---- the taps --------------------------------------------------------------------

// Runs in both pages: an onset detector on a media stream that records the
// clock time of every beep's start into `out`.
function tapScript() {
  window.__tap = function (stream, out) {
    const ac = new AudioContext();
    const src = ac.createMediaStreamSource(stream);
    const sp = ac.createScriptProcessor(512, 1, 1);
    let armed = true, loud = 0;
    sp.onaudioprocess = (e) => {
      const x = e.inputBuffer.getChannelData(0);
      const now = performance.timeOrigin + performance.now();
      let peak = 0;
      for (let i = 0; i < x.length; i++) { const v = Math.abs(x[i]); if (v > peak) peak = v; }
      if (peak > (out.peak || 0)) out.peak = peak;
      if (peak > 0.1) { if (armed) out.push(now); armed = false; loud = now; } else if (!armed && now - loud > 300) armed = true;
    };
    src.connect(sp);
    sp.connect(ac.destination);
    return ac;
  };
  window.__mouth = [];
  window.__ear = [];
  window.__waits = [];
  // The console: tap the microphone stream it asks for.
  if (navigator.mediaDevices && navigator.mediaDevices.getUserMedia) {
    const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = async (c) => {
      const s = await gum(c);
      if (s.getAudioTracks().length) window.__tap(s, window.__mouth);
      return s;
    };
  }
  // The listener page: tap what its <audio> element plays, again after each new source.
  document.addEventListener('DOMContentLoaded', () => {
    const a = document.getElementById('audio');
    if (!a) return;
    let ac = null;
    a.addEventListener('playing', () => {
      const s = a.captureStream();
      if (!s.getAudioTracks().length) return;
      if (ac) ac.close();
      ac = window.__tap(s, window.__ear);
    });
    // A jump to the live edge makes the element wait for the new position
    // to decode: that is the player's own seek, counted apart, not an underrun.
    let seekAt = -1e9;
    window.__seeks = [];
    a.addEventListener('seeking', () => { seekAt = performance.now(); window.__seeks.push(performance.timeOrigin + seekAt); });
    a.addEventListener('waiting', () => {
      if (!a.paused && !a.seeking && performance.now() - seekAt > 500) window.__waits.push(performance.timeOrigin + performance.now());
    });
    // How far the playback position sits behind the newest received audio.
    window.__ahead = [];
    setInterval(() => {
      const b = a.buffered;
      if (b.length && !a.paused) window.__ahead.push([performance.timeOrigin + performance.now(), b.end(b.length - 1) - a.currentTime]);
    }, 250);
  });
}

// Pairs each heard beep with the sent beep that has the same gap before it.
function match(mouth, ear) {
  const out = [];
  for (let k = 1; k < ear.length; k++) {
    const g = ear[k] - ear[k - 1];
    let best = null;
    for (let j = 1; j < mouth.length; j++) {
      if (mouth[j] > ear[k] || ear[k] - mouth[j] > 9000) continue;
      if (Math.abs(mouth[j] - mouth[j - 1] - g) < 120) best = mouth[j];
    }
    if (best !== null) out.push({ at: ear[k], lat: (ear[k] - best) / 1000 });
  }
  return out;
}

const stats = (xs) => {
  if (!xs.length) return 'no pairs';
  const s = xs.slice().sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(2)} s, min ${s[0].toFixed(2)}, max ${s[s.length - 1].toFixed(2)} (${s.length} beeps)`;
};

// ---- one session: a station, a console on air, one listener ----------------------

async function session(pageKind, mode) {
  const station = await setUp(await startStation());
  const proxy = await stallingProxy(station.port);
  const browser = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    '--use-file-for-fake-audio-capture=' + beeps]);
  try {
    await station.act('settings', { mode });
    const cctx = await browser.newContext({ viewport: { width: 1366, height: 900 } });
    await cctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); }, station.token);
    await cctx.addInitScript(tapScript);
    const con = await cctx.newPage();
    await con.goto(station.url + 'console.html');
    await until(con, () => !document.getElementById('consoleView').classList.contains('hidden'));
    await con.click('#liveBtn');
    await until(con, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
    // Going live may leave the microphone off: switch it on.
    const mic = await con.$('#micCard [data-role=toggle]');
    if (mic && (await mic.getAttribute('aria-pressed')) !== 'true') await mic.click();
    await until(con, () => window.__mouth.length > 2, undefined, 15000);

    const lctx = await browser.newContext({ viewport: { width: 390, height: 844 } });
    await lctx.addInitScript(tapScript);
    if (pageKind === 'plain') await lctx.addInitScript(() => { if (window.MediaSource) window.MediaSource.isTypeSupported = () => false; });
    const lis = await lctx.newPage();
    await lis.goto(`http://127.0.0.1:${proxy.port}/`);
    await lis.fill('#name', 'Bench');
    await lis.click('#joinBtn');
    try {
      await until(lis, () => window.__ear.length > 2, undefined, 30000);
    } catch (e) {
      throw new Error('the listener heard no beeps: ' + JSON.stringify(await lis.evaluate(() => ({ note: document.getElementById('note').textContent, t: document.getElementById('audio').currentTime, peak: window.__ear.peak, mouth: window.__mouth.length }))) + ' console peak ' + await con.evaluate(() => window.__mouth.peak));
    }

    const clock = () => lis.evaluate(() => performance.timeOrigin + performance.now());
    const grab = async () => ({ mouth: await con.evaluate(() => window.__mouth), ear: await lis.evaluate(() => window.__ear), waits: await lis.evaluate(() => window.__waits), seeks: await lis.evaluate(() => window.__seeks), ahead: await lis.evaluate(() => window.__ahead) });

    await sleep(5000);
    const s0 = await clock();
    await sleep(STEADY * 1000);
    const s1 = await clock();
    proxy.hold();
    await sleep(STALL * 1000);
    proxy.release();
    const r0 = await clock();
    await sleep(20000);
    const r1 = await clock();
    const { mouth, ear, waits, seeks, ahead } = await grab();
    const pairs = match(mouth, ear);
    const steady = pairs.filter((p) => p.at >= s0 && p.at < s1).map((p) => p.lat);
    const after = pairs.filter((p) => p.at >= r0 && p.at < r1);
    // Back: from the end of the stall to the first heard beep from which every later one is within 1.5 s.
    let back = null;
    for (let i = after.length - 1; i >= 0 && after[i].lat <= 1.5; i--) back = (after[i].at - r0) / 1000;
    const late = after.filter((p) => p.at >= r0 + 10000).map((p) => p.lat);
    const under = waits.filter((w) => w >= s0 && w < s1).length;
    const underAfter = waits.filter((w) => w >= r0 + 10000 && w < r1).length;
    const jumps = seeks.filter((w) => w >= s0 && w < s1).length;
    const buffered = ahead.filter(([at]) => at >= s0 && at < s1).map(([, d]) => d);
    return { steady, late, back, under, underAfter, jumps, buffered };
  } finally {
    await browser.close();
    proxy.close();
    station.stop();
  }
}

const kbps = { podcast: 64, muzik: 128, sohbet: 48 };
for (const mode of MODES) {
  for (const pageKind of PAGES) {
    const r = await session(pageKind, mode);
    console.log(`${pageKind.padEnd(5)} ${mode} ${kbps[mode] || '?'} kbit/s`);
    console.log(`  steady (${STEADY} s):          ${stats(r.steady)}; underruns ${r.under}, jumps ${r.jumps}`);
    console.log(`  buffered ahead (steady):   ${stats(r.buffered).replace(/ \(\d+ beeps\)/, '')}`);
    console.log(`  after a ${STALL} s stall:       back within 1.5 s after ${r.back === null ? 'never (in 20 s)' : r.back.toFixed(1) + ' s'}`);
    console.log(`  10-20 s after the stall:   ${stats(r.late)}; underruns ${r.underAfter}`);
  }
}
fs.rmSync(tmp, { recursive: true, force: true });
