// Mouth-to-ear benchmark of the live broadcast: the real console on air with a
// fake microphone of numbered beeps, and the listener page hearing it, in
// headless Chromium (and the listener in Firefox ESR too) against the real
// station, loopback only.
//
//   TVL_BINARY=build/tavrilo NODE_PATH=node_modules node bench/live_edge.mjs
//
// Environment: EDGE_MODES (programme modes, default "muzik podcast sohbet":
// 128 kbit/s stereo, 64 and 48 kbit/s of mono sound; the console sends
// every mode as 44.1 kHz joint stereo), EDGE_PAGES (default "mse plain
// firefox": the listener page as it is, which uses Media Source Extensions in
// Chromium, the same page with MSE hidden, i.e. its <audio src> fall-back,
// and the page as it is in Firefox ESR, whose MSE takes the MP3 frames
// wrapped in MP4),
// EDGE_STEADY (seconds of steady state measured, default 40), EDGE_JOINS
// (joins measured per run, default 3), EDGE_GAPS (upload gaps in seconds,
// default "0.5 0.75 1"), EDGE_REPEAT (times each gap is made, default 2),
// EDGE_STALLS (seconds of the listener's network stalls, default "3 6").
//
// Mouth: the moment a beep arrives in the microphone stream the console
// encodes. Ear: the moment it comes out of the listener's <audio> element
// (tapped with captureStream). Both taps run the same detector (an audio
// worklet that names each beep by its pitch: 64 beeps, one every 0.3 s) and
// read the same clock (performance.timeOrigin + now), so each beep heard is
// paired with the one spoken. The console reaches the station through a proxy
// that can hold its uploads back (an upload gap: no audio reaches the station
// for that long, then the console's backlog arrives at once); the listener
// reaches it through one that can hold all its traffic (a network stall).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, sleep } from '../tests/browser/harness.mjs';
import { launchFirefox } from '../tests/browser/firefox.mjs';
import { stallingProxy, uplinkProxy } from '../tests/browser/proxies.mjs';
import { writeBeepWav, beepTapScript, tapConfig, pairBeeps, BEEPS } from '../tests/browser/beeps.mjs';

const list = (v, d) => (process.env[v] ?? d).split(/\s+/).filter(Boolean);
const MODES = list('EDGE_MODES', 'muzik podcast sohbet');
const PAGES = list('EDGE_PAGES', 'mse plain firefox');
const PLAYER = { mse: 'MSE player', plain: '<audio> fall-back', firefox: 'Firefox, MSE player (MP4)' };
const STEADY = Number(process.env.EDGE_STEADY || 40);
const JOINS = Number(process.env.EDGE_JOINS || 3);
const GAPS = list('EDGE_GAPS', '0.5 0.75 1').map(Number);
const REPEAT = Number(process.env.EDGE_REPEAT || 2);
const STALLS = list('EDGE_STALLS', '3 6').map(Number);
const KBPS = { muzik: '128 kbit/s stereo', podcast: '64 kbit/s, mono sound', sohbet: '48 kbit/s, mono sound' };

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-edgebench-'));
const wav = writeBeepWav(path.join(tmp, 'beeps.wav'), { cycles: 1, channels: 1 });

// ---- figures -------------------------------------------------------------------

const sorted = (xs) => xs.slice().sort((a, b) => a - b);
const quant = (xs, q) => { const s = sorted(xs); return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN; };
const f2 = (x) => (Number.isFinite(x) ? x.toFixed(2) : '-');

// Audio skipped between neighbouring beeps heard (in the order spoken): the
// delay fell by more than playing faster can explain (10 % of the time between them).
function skippedBetween(pairs) {
  let s = 0;
  for (let i = 1; i < pairs.length; i++) {
    const a = pairs[i - 1], b = pairs[i];
    const drop = a.lat - b.lat - 0.11 * (b.spoke - a.spoke);
    if (drop > 0.04) s += drop;
  }
  return s;
}

// Waits until fn (run in the page, either driver's) answers a truthy value.
async function waitIn(page, fn, timeout) {
  const end = Date.now() + timeout;
  while (!(await page.evaluate(fn))) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + fn);
    await sleep(100);
  }
}

// ---- one run: a station, a console on air, listeners -----------------------------

async function run(pageKind, mode) {
  const station = await setUp(await startStation());
  const uplink = await uplinkProxy(station.port);
  const net2 = await stallingProxy(station.port);
  const browser = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
    '--use-file-for-fake-audio-capture=' + wav]);
  const firefox = pageKind === 'firefox' ? await launchFirefox() : null;
  const out = { joins: [], gaps: [] };
  try {
    await station.act('settings', { mode });
    const cctx = await browser.newContext({ viewport: { width: 1366, height: 900 }, serviceWorkers: 'block' });
    await cctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); }, station.token);
    await cctx.addInitScript(beepTapScript, { cfg: tapConfig(), mouth: true });
    const con = await cctx.newPage();
    await con.goto(`http://127.0.0.1:${uplink.port}/console.html`);
    await until(con, () => !document.getElementById('consoleView').classList.contains('hidden'));
    await con.click('#liveBtn');
    await until(con, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
    const mic = await con.$('#micCard [data-role=toggle]');
    if (mic && (await mic.getAttribute('aria-pressed')) !== 'true') await mic.click();
    await until(con, () => window.__beeps.mouth.length > 3, undefined, 15000);

    const listener = async () => {
      if (firefox) {
        const page = await firefox.newPage();
        await page.evaluateOnNewDocument(beepTapScript, { cfg: tapConfig(), ear: true });
        await page.goto(`http://127.0.0.1:${net2.port}/`);
        await page.type('#name', 'Bench');
        await page.click('#joinBtn');
        return page;
      }
      const ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, serviceWorkers: 'block' });
      await ctx.addInitScript(beepTapScript, { cfg: tapConfig(), ear: true });
      if (pageKind === 'plain') await ctx.addInitScript(() => { if (window.MediaSource) window.MediaSource.isTypeSupported = () => false; });
      const page = await ctx.newPage();
      await page.goto(`http://127.0.0.1:${net2.port}/`);
      await page.fill('#name', 'Bench');
      await page.click('#joinBtn');
      return page;
    };
    const clock = (page) => page.evaluate(() => performance.timeOrigin + performance.now());
    // Every beep heard so far, paired with the beep spoken.
    const heard = async (page) => {
      const mouth = await con.evaluate(() => window.__beeps.mouth);
      const ear = await page.evaluate(() => window.__beeps.ear);
      return pairBeeps(mouth, ear).filter((p) => p.sent >= 0).map((p) => ({ ...p, spoke: mouth[p.sent].at / 1000 }));
    };

    // Joining: what is heard first.
    let lis = null;
    for (let j = 0; j < JOINS; j++) {
      lis = await listener();
      const t0 = await clock(lis);
      await waitIn(lis, () => window.__beeps.ear.length >= 8, 30000);
      const ps = (await heard(lis)).filter((p) => p.at >= t0);
      out.joins.push(ps.slice(0, 8));
      if (j < JOINS - 1) await (firefox ? lis.close() : lis.context().close());
    }

    // Steady state.
    await sleep(8000);
    const s0 = await clock(lis);
    await sleep(STEADY * 1000);
    const s1 = await clock(lis);
    const inWin = (xs, a, b) => xs.filter((x) => x.at >= a && x.at < b);
    let ps = await heard(lis);
    const steady = inWin(ps, s0, s1);
    const mouthAll = await con.evaluate(() => window.__beeps.mouth);
    const spokenIn = (a, b) => mouthAll.filter((m) => m.at >= a && m.at < b).length;
    const events = await lis.evaluate(() => window.__beeps.events);
    const ahead = await lis.evaluate(() => window.__beeps.ahead);
    const seeks = events.filter((e) => e.ev === 'seeking').map((e) => e.at);
    // Underruns: the playback clock stood still while playing, not right after a jump.
    const dryOf = async (a, b) => (await lis.evaluate(() => window.__beeps.dry)).filter(([at]) => at >= a && at < b && !seeks.some((s) => at - s >= -100 && at - s < 500));
    const underruns = async (a, b) => (await dryOf(a, b)).length;
    const med = quant(steady.map((p) => p.lat), 0.5) * 1000 || 0;
    out.steady = {
      lat: steady.map((p) => p.lat), heard: steady.length, spoken: spokenIn(s0 - med, s1 - med),
      ahead: ahead.filter(([at]) => at >= s0 && at < s1).map(([, d]) => d),
      rates: events.filter((e) => e.ev === 'ratechange' && e.at >= s0 && e.at < s1).length * 60 / STEADY,
      underruns: await underruns(s0, s1), dry: (await dryOf(s0, s1)).reduce((x, [, d]) => x + d, 0), jumps: seeks.filter((s) => s >= s0 && s < s1).length
    };
    const steadyMed = quant(out.steady.lat, 0.5), steadyHi = quant(out.steady.lat, 0.95);

    // Stalls of the listener's network.
    out.stalls = [];
    for (const stall of STALLS) {
      net2.hold();
      await sleep(stall * 1000);
      net2.release();
      const r0 = await clock(lis);
      await sleep(15000);
      ps = (await heard(lis)).filter((p) => p.at >= r0);
      let back = null;
      for (let i = ps.length - 1; i >= 0 && ps[i].lat <= steadyHi + 0.05; i--) back = (ps[i].at - r0) / 1000;
      out.stalls.push({ stall, first: ps.length ? (ps[0].at - r0) / 1000 : null, stale: ps.filter((p) => p.lat > steadyMed + 0.5).length, back,
        late: ps.filter((p) => p.at >= r0 + 10000).map((p) => p.lat) });
    }
    // Upload gaps.
    for (const g of GAPS) {
      for (let r = 0; r < REPEAT; r++) {
        const t = await clock(lis);
        uplink.gap(g * 1000);
        await sleep(15000);
        const t1 = await clock(lis);
        ps = await heard(lis);
        const mouth = await con.evaluate(() => window.__beeps.mouth);
        // Beeps spoken from 1 s before the gap to 3 s after it.
        const a = t - 1000, b = t + g * 1000 + 3000;
        const spoken = mouth.filter((m) => m.at >= a && m.at < b);
        // A beep named twice (the second time a neighbour misheard, e.g. smeared
        // by the time-stretcher at a rate change) counts once, when first heard.
        const got = ps.filter((p) => p.spoke * 1000 >= a && p.spoke * 1000 < b)
          .filter((p, i, all) => !all.some((q, j) => j !== i && q.sent === p.sent && (q.at < p.at || (q.at === p.at && j < i))))
          .sort((x, y) => x.spoke - y.spoke);
        const after = ps.filter((p) => p.at >= t && p.at < t1);
        const late = after.filter((p) => p.at >= t + 12000).map((p) => p.lat);
        out.gaps.push({ g, missing: Math.max(0, spoken.length - new Set(got.map((p) => p.sent)).size), skipped: skippedBetween(got),
          peak: Math.max(...after.map((p) => p.lat)), late: quant(late, 0.5), underruns: await underruns(t, t1) });
      }
    }

    out.steadyMed = steadyMed;
    return out;
  } finally {
    if (firefox) await firefox.close();
    await browser.close();
    uplink.close();
    net2.close();
    station.stop();
  }
}

console.log(`live edge: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')} load average at the start; beeps every ${BEEPS.period} s`);
for (const mode of MODES) {
  for (const pageKind of PAGES) {
    const r = await run(pageKind, mode);
    const S = r.steady;
    console.log(`${PLAYER[pageKind] || pageKind}, ${mode} (${KBPS[mode] || '?'})`);
    console.log(`  mouth-to-ear, steady ${STEADY} s: median ${f2(quant(S.lat, 0.5))} s, p95 ${f2(quant(S.lat, 0.95))} s, max ${f2(Math.max(...S.lat))} s (${S.heard} of ${S.spoken} beeps)`);
    console.log(`  buffered ahead: median ${f2(quant(S.ahead, 0.5))} s, min ${f2(quant(S.ahead, 0))} s; rate changes ${S.rates.toFixed(1)}/min; underruns ${S.underruns} (${S.dry.toFixed(2)} s); jumps ${S.jumps}`);
    const joinLine = r.joins.map((ps) => {
      const stale = ps.filter((p) => p.lat > r.steadyMed + 0.5);
      return `first ${ps.length ? f2(ps[0].lat) : '-'} s, ${stale.length} stale` + (stale.length ? ` (up to ${f2(Math.max(...stale.map((p) => p.lat)))} s old)` : '');
    });
    console.log(`  joining (${r.joins.length}×, first 8 beeps heard; stale: over ${f2(r.steadyMed + 0.5)} s old): ${joinLine.join('; ')}`);
    for (const g of GAPS) {
      const gs = r.gaps.filter((x) => x.g === g);
      const sum = (k) => gs.reduce((a, x) => a + x[k], 0);
      console.log(`  upload gap ${g.toFixed(2)} s ×${gs.length}: beeps missing ${sum('missing')}, audio skipped ${sum('skipped').toFixed(2)} s, underruns ${sum('underruns')}, delay peak ${gs.map((x) => f2(x.peak)).join('/')} s, 12-15 s after ${gs.map((x) => f2(x.late)).join('/')} s`);
    }
    for (const st of r.stalls) {
      console.log(`  network stall ${st.stall} s: first beep ${st.first === null ? 'never' : f2(st.first) + ' s'} after, ${st.stale} stale beeps heard, back within p95+0.05 after ${st.back === null ? 'never' : st.back.toFixed(1) + ' s'}, 10-15 s after: median ${f2(quant(st.late, 0.5))} s`);
    }
  }
}
console.log(`load average at the end: ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
fs.rmSync(tmp, { recursive: true, force: true });
