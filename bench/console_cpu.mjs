// The console page's main-thread CPU while live with both decks playing and
// the meters running, from Chromium's own counters (CDP Performance.getMetrics:
// TaskDuration and its parts, seconds of main-thread work). Prints one table.
//
//   node bench/console_cpu.mjs                  (after a build; ~1.5 min)
//   BENCH_SECONDS=20 node bench/console_cpu.mjs
//
// Uses build/tavrilo (or TVL_BINARY) with -no-upnp -no-browser on a loopback
// port, a fresh data folder, Debian's chromium, and two 128 kbit/s MP3 files
// made by sox and lame. Everything it starts it stops.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, sleep } from '../tests/browser/harness.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS || 60);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-bench-console-'));
const made = (f) => path.join(tmp, f);
for (const [f, effects] of [['a.mp3', ['synth', '240', 'pinknoise', 'tremolo', '2', '60', 'vol', '0.3']],
  ['b.mp3', ['synth', '240', 'brownnoise', 'tremolo', '2.13', '60', 'vol', '0.3']]]) {
  const wav = made(f + '.wav');
  let r = spawnSync('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', wav, ...effects]);
  if (r.status !== 0) throw new Error('sox: ' + r.stderr);
  r = spawnSync('lame', ['--quiet', '-b', '128', wav, made(f)]);
  if (r.status !== 0) throw new Error('lame: ' + r.stderr);
  fs.rmSync(wav);
}

const station = await setUp(await startStation());
const browser = await launch();
try {
  await station.act('settings', { mode: 'muzik' });
  const ctx = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); localStorage.setItem('tvl_compact', '0'); }, station.token);
  const page = await ctx.newPage();
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('[data-deck="B"]'));
  for (const [deck, f] of [['A', 'a.mp3'], ['B', 'b.mp3']]) {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`[data-deck="${deck}"] .platter .load`)]);
    await chooser.setFiles(made(f));
    await until(page, (d) => !document.querySelector(`[data-deck="${d}"]`).classList.contains('empty'), deck);
  }
  await page.click('[data-deck="A"] .pp');
  await page.click('[data-deck="B"] .pp');
  await page.click('#liveBtn');
  await until(page, () => document.getElementById('sendNote').classList.contains('ok'), undefined, 30000);
  await page.evaluate(() => document.getElementById('boothCard').scrollIntoView());
  await sleep(2000);

  const cdp = await ctx.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const read = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const a = await read();
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const b = await read();
  const wall = (Date.now() - t0) / 1000;
  const playing = await page.evaluate(() => document.querySelectorAll('.deck.playing').length);
  const live = await page.evaluate(() => document.getElementById('sendNote').classList.contains('ok'));
  const pct = (k) => ((b[k] - a[k]) / wall * 100).toFixed(1) + ' %';
  console.log(`console page, live (muzik, 128 kbit/s stereo), ${playing} decks playing, meters on, ${wall.toFixed(0)} s${live ? '' : ' (uplink NOT ok)'}`);
  console.log('| main thread (TaskDuration) | scripts | layout | style | of one core |');
  console.log('|---|---|---|---|---|');
  console.log(`| ${pct('TaskDuration')} | ${pct('ScriptDuration')} | ${pct('LayoutDuration')} | ${pct('RecalcStyleDuration')} | ${os.cpus()[0].model.trim()} |`);
  await page.click('#liveBtn');
  await ctx.close();
} finally {
  await browser.close();
  station.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}
