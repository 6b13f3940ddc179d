// Every broadcast mode through the real console: a steady tone from a fake
// microphone file, switched on in the microphone card, goes on air, and what a "/canli.mp3" listener decodes holds
// the tone without silent stretches (talk mode once came out mostly silent), in the station's one
// format: 44.1 kHz, two channels, at the mode's bit rate.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, sleep } from './harness.mjs';
import { recordStream, decodeMono } from './on_air.mjs';

const R = runner();
const WINDOW_MS = 50;
// A window under -46 dBFS counts as silent. (The microphone's own automatic gain
// and, in the speech modes, noise suppression bring a steady tone down to about
// -36 dBFS within seconds; a silent stretch is far below that.)
const SILENT = 0.005;
// What a busy machine's audio glitches may cost, at most: the longest silent stretch and the
// share of silent windows.
const LONGEST_GAP_MS = 300;
const MOST_SILENT = 0.04;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-modes-'));
const TONE = path.join(tmp, 'tone.wav');
const { station, browser } = await R.startUp(async () => {
  // A 1 kHz tone at -12 dBFS, longer than the whole file runs.
  const made = spawnSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', TONE, 'synth', '120', 'sine', '1000', 'vol', '0.25']);
  if (made.status !== 0) throw new Error('sox: ' + made.stderr);
  return {
    station: await setUp(await startStation()),
    browser: await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${TONE}`])
  };
});
R.atEnd(() => fs.rmSync(tmp, { recursive: true, force: true }));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

const record = (id, key) => recordStream(station.url, id, key);

// Decodes MP3 bytes with ffmpeg to 16 kHz mono; returns the level (RMS) of each 50 ms window.
function windows(mp3) {
  const pcm = decodeMono(mp3, 16000);
  const per = 16000 * WINDOW_MS / 1000, out = [];
  for (let at = 0; at + per <= pcm.length; at += per) {
    let sum = 0;
    for (let i = at; i < at + per; i++) sum += (pcm[i] / 32768) ** 2;
    out.push(Math.sqrt(sum / per));
  }
  return out;
}

// [kbps, sample rate, channel mode] of every MPEG-1 Layer III frame the station took in (mode 3 is mono).
function formats(buf) {
  const KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
  const RATES = [44100, 48000, 32000];
  const out = new Set();
  for (let at = 0; at + 4 <= buf.length;) {
    const kbps = KBPS[buf[at + 2] >> 4], rate = RATES[(buf[at + 2] >> 2) & 3];
    if (buf[at] !== 0xff || (buf[at + 1] & 0xfe) !== 0xfa || !kbps || !rate) { at++; continue; }
    out.add(`${kbps}/${rate}/${(buf[at + 3] >> 6) === 3 ? 'mono' : 'two'}`);
    at += Math.floor(144000 * kbps / rate) + ((buf[at + 2] >> 1) & 1);
  }
  return [...out];
}

// Length of the longest run of consecutive window numbers.
function longestRun(at) {
  let best = 0, run = 0;
  at.forEach((w, i) => { run = i > 0 && at[i - 1] === w - 1 ? run + 1 : 1; best = Math.max(best, run); });
  return best;
}

for (const [mode, kbps] of [['muzik', 128], ['podcast', 64], ['sohbet', 48]]) {
  await R.run(`a steady tone goes on air without silent stretches in "${mode}" mode`, async () => {
    await station.act('settings', { mode });
    const ctx = await browser.newContext({ locale: 'en-US' });
    await ctx.addInitScript((t) => localStorage.setItem('tvl_token', t), station.token);
    const page = await ctx.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      await page.goto(station.url + 'console.html');
      await until(page, (m) => document.querySelector(`#modeSeg [data-mode=${m}]`).getAttribute('aria-pressed') === 'true', mode);
      // The microphone is switched on by hand; going live does not open it.
      await page.click('#micCard [data-role=toggle]');
      await until(page, () => document.querySelector('#micCard [data-role=toggle]').getAttribute('aria-pressed') === 'true');
      await page.click('#liveBtn');
      await until(page, () => document.getElementById('sendNote').classList.contains('ok'), undefined, 30000);
      const j = await station.act('join', { name: 'Ear ' + mode });
      const rec = record(j.id, j.key);
      // Six seconds of air after the ring's replay.
      const until_ = Date.now() + 20000;
      while (rec.total < kbps * 1000 / 8 * 8 && Date.now() < until_) await sleep(200);
      rec.req.destroy();
      await page.click('#liveBtn');
      await until(page, () => document.getElementById('airChip').classList.contains('live') === false);
      const mp3 = Buffer.concat(rec.bytes);
      assert.equal(rec.status, 200);
      assert.deepEqual(formats(mp3), [`${kbps}/44100/two`]);
      const levels = windows(mp3);
      assert.ok(levels.length >= 100, `decoded ${levels.length} windows`);
      // The first second may hold the encoder's start; after it every window carries the tone,
      // except that a starved machine's audio thread drops a buffer now and then (one or two
      // windows). A mode that loses the tone shows as long or many silent stretches.
      const body = levels.slice(20);
      const silentAt = body.flatMap((v, i) => (v < SILENT ? [i + 20] : []));
      const mean = body.reduce((a, b) => a + b, 0) / body.length;
      if (process.env.TVL_DUMP_LEVELS) fs.writeFileSync(`${process.env.TVL_DUMP_LEVELS}-${mode}.json`, JSON.stringify(levels));
      const what = `${silentAt.length} of ${body.length} windows silent at ${silentAt.join(',')} (mean level ${mean.toFixed(3)})`;
      assert.ok(longestRun(silentAt) * WINDOW_MS <= LONGEST_GAP_MS, what);
      assert.ok(silentAt.length <= body.length * MOST_SILENT, what);
      assert.deepEqual(errors, []);
    } finally {
      await ctx.close();
    }
  });
}

await R.finish();
