// A broadcast from a console that stays really hidden behind another tab for
// half an hour, past Chromium's step to intensive timer throttling (after five
// hidden minutes a silent page's timer chains wake once a minute): does the
// station keep getting the console's uploads and polls, does the broadcast
// stay live, does the fill-in stay off, and does a listener hear sound all
// along? Prints a line per minute and the totals.
//
//   TVL_BINARY=build/tavrilo NODE_PATH=node_modules taskset -c 6,7 node bench/hidden_console.mjs
//
// Environment: HIDDEN_MINUTES (minutes behind the other tab, default 32),
// HIDDEN_GRACE (seconds of hidden time before intensive throttling, passed to
// Chromium as IntensiveWakeUpThrottling's grace period; unset: Chromium's own
// five minutes), HIDDEN_GUARD (the dead-air guard's seconds, default the
// console's own; 0 switches it off), HIDDEN_SOURCE (what is on the air):
// "deck-quiet" (the default): Auto DJ mixes two two-minute tone tracks on
// decks A and B over and over, with "Listen here" off and the microphone off,
// so the page makes no sound and captures nothing: Chromium throttles it
// hardest; "deck": the same with "Listen here" on (the page is audible);
// "mic": the fake microphone plays a tone, decks idle (a page that captures
// media is spared the intensive step); "held": nothing plays, the guard (2 s
// unless HIDDEN_GUARD says otherwise) holds the uploads, and only the poll
// keeps the broadcast alive.
//
// What is measured, per minute of hidden time:
// - uploads: requests to /api/ingest with audio that passed the proxy in
//   front of the station (the console reaches the station only through it),
//   and the longest gap between two (a gap over 4 s starts the fill-in);
// - polls: requests to /api/dj that reached the station, the longest gap
//   between two (the station ends a broadcast it has not heard from for 40 s;
//   uploads count as hearing from it too);
// - stream: the longest wait between two pieces of /canli.mp3 on a raw
//   listener;
// - live and fill: the status record read every second: seconds not live,
//   seconds with the fill-in on;
// - silence: the longest stretch below -50 dBFS (50 ms readings) in the
//   decoded /canli.mp3 (ffmpeg), minute by minute of the audio received
//   (after the station's 3 s replay of what came before the listener);
// - timers: the longest interval of a one-second setTimeout chain in the
//   console page (shows which throttling the page was under).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launchHidden, until, sleep } from '../tests/browser/harness.mjs';
import { uplinkProxy } from '../tests/browser/proxies.mjs';
import { decodeMono } from '../tests/browser/on_air.mjs';

const MINUTES = Number(process.env.HIDDEN_MINUTES || 32);
const GRACE = process.env.HIDDEN_GRACE || '';
const GUARD = process.env.HIDDEN_GUARD;
const SOURCE = process.env.HIDDEN_SOURCE || 'deck-quiet';
const RATE = 16000;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-hiddenbench-'));
const make = (cmd, args) => {
  const r = spawnSync(cmd, args);
  if (r.status !== 0) throw new Error(`${cmd}: ${r.stderr}`);
};
// 10 s of 1 kHz (whole cycles, so Chromium's loop of the file has no seam).
const tone = path.join(tmp, 'tone.wav');
make('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', tone, 'synth', '10', 'sine', '1000', 'vol', '0.3']);
// Two two-minute tones for the decks (Auto DJ crossfades between them, list
// repeated): 700 Hz on deck A, 900 Hz on deck B.
const decks = [];
if (SOURCE.startsWith('deck')) {
  for (const [list, hz] of [['A', 700], ['B', 900]]) {
    const wav = path.join(tmp, `deck${list}.wav`), mp3 = path.join(tmp, `deck${list}.mp3`);
    make('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '120', 'sine', String(hz), 'vol', '0.2']);
    make('lame', ['--quiet', '-b', '128', wav, mp3]);
    decks.push([list, mp3]);
  }
}

const longestGap = (times, from, to) => {
  // Gaps that end inside [from, to), the one running at `to` included.
  let prev = null, worst = 0;
  for (const t of times) {
    if (t >= to) break;
    if (prev !== null && t >= from) worst = Math.max(worst, t - prev);
    prev = t;
  }
  if (prev !== null) worst = Math.max(worst, to - Math.max(prev, from));
  return worst;
};
const s1 = (ms) => (ms / 1000).toFixed(1);

const station = await setUp(await startStation());
const proxy = await uplinkProxy(station.port);
const features = GRACE ? [`--enable-features=IntensiveWakeUpThrottling:grace_period_seconds/${GRACE}`] : [];
const h = await launchHidden(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
  '--use-file-for-fake-audio-capture=' + tone, ...features]);
let tab = null, rec = null, watch = 0;
try {
  await station.act('settings', { mode: 'muzik' });
  const page = h.context.pages()[0];
  await page.setViewportSize({ width: 1366, height: 900 });
  await page.goto(`http://127.0.0.1:${proxy.port}/console.html`);
  await page.evaluate(([t, guard]) => {
    localStorage.setItem('tvl_token', t);
    localStorage.setItem('tvl_compact', '0');
    if (guard !== null) localStorage.setItem('tvl_airguard', guard);
  }, [station.token, GUARD ?? (SOURCE === 'held' ? '2' : null)]);
  await page.reload();
  // A page timer chain that says how often the page's own timers ran.
  await page.evaluate(() => {
    window.__wakes = [];
    const tick = () => { window.__wakes.push(Date.now()); setTimeout(tick, 1000); };
    tick();
  });
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('[data-list=A] [data-role=add]'));
  for (const [list, mp3] of decks) {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`[data-list="${list}"] [data-role=add]`)]);
    await chooser.setFiles([mp3]);
    await until(page, (l) => {
      const r = document.querySelector(`[data-list="${l}"] .q-row`);
      return r && !/\u2026/.test(r.querySelector('.q-dur').textContent);
    }, list, 60000);
  }
  if (SOURCE === 'mic') await page.click('#micCard [data-role=toggle]');
  if (SOURCE === 'deck-quiet') {
    await page.$eval('[data-role=monitor]', (x) => { x.checked = false; x.dispatchEvent(new Event('change', { bubbles: true })); });
  }
  await page.click('#liveBtn');
  await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 30000);
  if (decks.length) await page.click('[data-role=auto]');
  const firstUploads = proxy.requests.length;
  for (let i = 0; i < 100 && !proxy.requests.slice(firstUploads).some((r) => r.path.startsWith('/api/ingest') && r.bytes > 0); i++) await sleep(100);

  await h.letGo();
  await h.cover();
  tab = await h.tab('console.html');
  await tab.until(() => document.visibilityState === 'hidden');
  const startVis = await tab.evaluate(() => document.visibilityState);
  const t0 = Date.now();
  const j = await station.act('join', { name: 'Night listener' });
  const pieces = [], bytes = [];
  rec = http.get(`${station.url}canli.mp3?id=${j.id}&key=${j.key}`, (res) => {
    res.on('data', (d) => { pieces.push(Date.now()); bytes.push(d); });
    res.on('error', () => {});
  });
  rec.on('error', () => {});
  const states = [];  // [at, live, fill]
  watch = setInterval(async () => {
    try {
      const st = (await station.call('status')).body;
      states.push([Date.now(), !!st.live, !!st.fill]);
    } catch { states.push([Date.now(), null, null]); }
  }, 1000);

  console.log(`hidden console: ${MINUTES} min behind another tab (visibilityState ${startVis} at the start), source ${SOURCE}, ` +
    `intensive throttling after ${GRACE ? GRACE + ' s (switch)' : "Chromium's own 5 min"}, guard ${GUARD ?? (SOURCE === 'held' ? '2 s' : 'default')}; ` +
    `load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log('min | uploads | longest upload gap s | polls | longest poll gap s | longest stream wait s | s not live | s fill-in');
  const rows = [];
  const uploads = () => proxy.requests.filter((r) => r.path.startsWith('/api/ingest') && r.bytes > 0).map((r) => r.at);
  const polls = () => proxy.requests.filter((r) => r.path.startsWith('/api/dj')).map((r) => r.at);
  for (let m = 1; m <= MINUTES; m++) {
    await sleep(t0 + m * 60000 - Date.now());
    const a = t0 + (m - 1) * 60000, b = t0 + m * 60000;
    const up = uploads(), pl = polls(), inMin = (xs) => xs.filter((t) => t >= a && t < b).length;
    const st = states.filter(([t]) => t >= a && t < b);
    const row = {
      m, uploads: inMin(up), upGap: longestGap(up, a, b), polls: inMin(pl), pollGap: longestGap(pl, a, b),
      streamGap: longestGap(pieces, a, b), notLive: st.filter((x) => x[1] !== true).length, fill: st.filter((x) => x[2]).length
    };
    rows.push(row);
    console.log(`${String(m).padStart(3)} | ${String(row.uploads).padStart(7)} | ${s1(row.upGap).padStart(20)} | ${String(row.polls).padStart(5)} | ${s1(row.pollGap).padStart(18)} | ${s1(row.streamGap).padStart(21)} | ${String(row.notLive).padStart(10)} | ${row.fill}`);
  }
  clearInterval(watch);
  const endVis = await tab.evaluate(() => document.visibilityState);
  const wakes = await tab.evaluate(() => window.__wakes);
  rec.destroy();

  // The decoded stream, minute by minute of audio: the longest stretch below -50 dBFS.
  const pcm = decodeMono(Buffer.concat(bytes), RATE);
  const BLOCK = RATE / 20, floor = 10 ** (-50 / 20), perMin = 60 * 20;
  const quiet = [];
  let run = 0, worstAll = 0, worstAt = 0;
  // The first 3 s are the station's replay of what it had before the listener
  // came (made while the page was still in front).
  for (let at = 3 * RATE, k = 60; at + BLOCK <= pcm.length; at += BLOCK, k++) {
    let s = 0;
    for (let i = at; i < at + BLOCK; i++) s += (pcm[i] / 32768) ** 2;
    run = Math.sqrt(s / BLOCK) < floor ? run + 1 : 0;
    const mi = Math.floor(k / perMin);
    quiet[mi] = Math.max(quiet[mi] || 0, run);
    if (run > worstAll) { worstAll = run; worstAt = k / 20; }
  }
  console.log('min | longest silence on air s | longest page-timer interval s');
  for (const r of rows) {
    const a = t0 + (r.m - 1) * 60000, b = t0 + r.m * 60000;
    console.log(`${String(r.m).padStart(3)} | ${((quiet[r.m - 1] || 0) * 0.05).toFixed(2).padStart(24)} | ${s1(longestGap(wakes, a, b)).padStart(8)}`);
  }
  const after = rows.filter((r) => r.m > 5), worst = (xs, k) => Math.max(0, ...xs.map((r) => r[k]));
  const up = uploads(), pl = polls();
  console.log(`total: ${MINUTES} min hidden (visibilityState ${endVis} at the end); ` +
    `${up.filter((t) => t >= t0).length} uploads, longest gap ${s1(worst(rows, 'upGap'))} s (after minute 5: ${s1(worst(after, 'upGap'))} s); ` +
    `${pl.filter((t) => t >= t0).length} polls, longest gap ${s1(worst(rows, 'pollGap'))} s (after minute 5: ${s1(worst(after, 'pollGap'))} s); ` +
    `stream: longest wait ${s1(worst(rows, 'streamGap'))} s, ${(pcm.length / RATE / 60).toFixed(1)} min of audio decoded, ` +
    `longest stretch below -50 dBFS ${(worstAll * 0.05).toFixed(2)} s (at ${(worstAt / 60).toFixed(1)} min of audio); ` +
    `status not live ${rows.reduce((x, r) => x + r.notLive, 0)} s, fill-in on ${rows.reduce((x, r) => x + r.fill, 0)} s; ` +
    `page timer longest interval ${s1(longestGap(wakes, t0, t0 + MINUTES * 60000))} s; load average ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  if (!(await station.call('status')).body.live) console.log('the broadcast had ended');
} finally {
  clearInterval(watch);
  if (rec) rec.destroy();
  if (tab) tab.close();
  await h.close();
  proxy.close();
  station.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}
