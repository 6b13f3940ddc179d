// Ducking through the real console: a fake microphone that speaks (a
// 300 Hz tone) for 1.5 s and is silent for 2.5 s, over and over, and a 440 Hz
// track on deck A. "Always while the mic is on" holds the music down at the
// chosen strength through the silences too; "only while I speak" takes it
// down while the microphone carries the voice, holds it through a short
// pause and brings it back after; the choice and the strength are kept; a
// console behind another tab ducks by voice the same.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, launchHidden, until, runner, dictionary } from './harness.mjs';

const R = runner();
const EN = dictionary().en;
const SHOTS = process.env.TVL_SHOTS || '';

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-duck-'));
const file = (n) => path.join(tmp, n);
function make(cmd, args) {
  const r = spawnSync(cmd, args);
  if (r.status !== 0) throw new Error(`${cmd}: ${r.stderr}`);
}

const MIC = () => ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${file('talk.wav')}`];
const { station, browser } = await R.startUp(async () => {
  make('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', file('a440.wav'), 'synth', '60', 'sine', '440', 'vol', '0.25']);
  make('lame', ['--quiet', '-b', '128', file('a440.wav'), file('a440.mp3')]);
  // The microphone: speech (a tone) for 1.5 s, then 2.5 s of silence; Chromium plays the file round and round.
  make('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', file('talk.wav'), 'synth', '1.5', 'sine', '300', 'vol', '0.3', 'pad', '0', '2.5']);
  return {
    station: await setUp(await startStation()),
    browser: await launch(MIC())
  };
});
R.atEnd(() => fs.rmSync(tmp, { recursive: true, force: true }));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

const ctx = await browser.newContext({ locale: 'en-US', viewport: { width: 1366, height: 900 } });
await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); localStorage.setItem('tvl_compact', '0'); }, station.token);
R.atEnd(() => ctx.close());

async function openConsole() {
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('[data-deck="A"]') &&
    document.querySelector('#micCard [data-role=duckMode]'));
  return page;
}
const setRange = (page, sel, v) => page.$eval(sel, (el, x) => { el.value = String(x); el.dispatchEvent(new Event('input', { bubbles: true })); }, v);

// Starts sampling in the page: every 20 ms of the audio clock (its wake-ups
// are not throttled behind another tab), the level of the music after
// ducking and of the microphone. page.evaluate(() => window.__duck) reads them.
async function watch(page) {
  await page.evaluate(async () => {
    const AU = await import('/assets/console/uplink.js?v=1.5.4');
    const clock = await import('/assets/console/booth/clock.js?v=1.5.4');
    const a = AU.graph(), c = a.ctx;
    const after = c.createAnalyser(), mic = c.createAnalyser();
    after.fftSize = mic.fftSize = 1024;
    a.voice.connect(after);
    a.mic.connect(mic);
    const rms = (an) => { const b = new Float32Array(an.fftSize); an.getFloatTimeDomainData(b); let s = 0; for (const v of b) s += v * v; return Math.sqrt(s / b.length); };
    window.__duck = [];
    clock.every(0.02, () => window.__duck.push({ t: c.currentTime, music: rms(after), mic: rms(mic), speaking: a.speaking }));
  });
}
const samples = (page) => page.evaluate(() => window.__duck);

await R.run('ducking: the strength always while the mic is on, or only while it speaks with attack and release; kept in this browser', async () => {
  let page = await openConsole();
  try {
    // Deck A plays its tone; the music's level before any ducking.
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('[data-deck="A"] .platter-box .load')]);
    await chooser.setFiles(file('a440.mp3'));
    await until(page, () => !document.querySelector('[data-deck="A"]').classList.contains('empty'));
    await page.click('[data-deck="A"] .pp');
    await until(page, () => document.querySelector('[data-deck="A"]').classList.contains('playing'));
    await watch(page);
    await until(page, () => window.__duck.length > 20 && window.__duck.slice(-10).every((s) => s.music > 0.05));
    const full = (await samples(page)).slice(-10).reduce((n, s) => n + s.music, 0) / 10;

    // The choices on offer, as the dictionary says them.
    assert.deepEqual(await page.$$eval('#micCard [data-role=duckMode] option', (o) => o.map((x) => [x.value, x.textContent])),
      [['always', EN['mic.duckAlways']], ['voice', EN['mic.duckVoice']]]);
    assert.equal(await page.$eval('#micCard [data-role=duckDbText]', (o) => o.textContent), '\u221212 dB');

    // Always, at 20 dB: a tenth of the level, through speech and silence alike.
    await setRange(page, '#micCard [data-role=duckDb]', 20);
    assert.equal(await page.$eval('#micCard [data-role=duckDbText]', (o) => o.textContent), '\u221220 dB');
    await page.click('#micCard [data-role=toggle]');
    await until(page, () => document.querySelector('#micCard [data-role=toggle]').getAttribute('aria-pressed') === 'true');
    const t0 = (await samples(page)).length;
    // A whole round of the microphone's file after the first second: both speech and silence seen.
    await until(page, (n) => {
      const s = window.__duck.slice(n);
      return s.length && s[s.length - 1].t - s[0].t > 5.2;
    }, t0, 20000);
    let s = (await samples(page)).slice(t0).filter((x, i, all) => x.t - all[0].t > 1);
    assert.ok(s.some((x) => x.mic > 0.02) && s.some((x) => x.mic < 0.001), 'the microphone spoke and paused');
    for (const x of s) assert.ok(Math.abs(x.music / full - 0.1) < 0.02, `always: ducked to ${(x.music / full).toFixed(3)} with the mic at ${x.mic.toFixed(4)}`);

    // Only while I speak: down with the voice, up in the pauses.
    await page.selectOption('#micCard [data-role=duckMode]', 'voice');
    const t1 = (await samples(page)).length;
    await until(page, (n) => {
      const s = window.__duck.slice(n);
      return s.length && s[s.length - 1].t - s[0].t > 9.2;
    }, t1, 20000);
    s = (await samples(page)).slice(t1).filter((x, i, all) => x.t - all[0].t > 1);
    const level = s.map((x) => x.music / full);
    assert.ok(level.some((v) => v > 0.95), `the music comes back in the pauses (highest ${Math.max(...level).toFixed(3)})`);
    assert.ok(level.some((v) => v < 0.12), `and goes down with the voice (lowest ${Math.min(...level).toFixed(3)})`);
    // Speech starts: down to near the strength within 0.35 s (attack).
    // Speech ends: still down 0.3 s later (hold), back up within 2.2 s (release).
    const starts = [], ends = [];
    for (let i = 1; i < s.length; i++) {
      if (s[i].mic > 0.01 && s[i - 1].mic <= 0.01) starts.push(s[i].t);
      if (s[i].mic < 0.002 && s[i - 1].mic >= 0.002) ends.push(s[i].t);
    }
    assert.ok(starts.length >= 1 && ends.length >= 1, `speech came and went: ${starts} / ${ends}`);
    const at = (t) => s.reduce((best, x) => (Math.abs(x.t - t) < Math.abs(best.t - t) ? x : best), s[0]);
    for (const t of starts) {
      if (t + 0.4 > s[s.length - 1].t) continue;
      assert.ok(at(t + 0.35).music / full < 0.15, `attack: ${(at(t + 0.35).music / full).toFixed(3)} 0.35 s after the voice began`);
    }
    for (const t of ends) {
      if (t + 2.3 > s[s.length - 1].t) continue;
      assert.ok(at(t + 0.3).music / full < 0.2, `hold: ${(at(t + 0.3).music / full).toFixed(3)} 0.3 s after the voice stopped`);
      assert.ok(at(t + 2.2).music / full > 0.9, `release: ${(at(t + 2.2).music / full).toFixed(3)} 2.2 s after the voice stopped`);
    }
    // The lamp showed the voice.
    assert.ok(s.some((x) => x.speaking) && s.some((x) => !x.speaking));
    if (SHOTS) {
      await until(page, () => document.querySelector('#micCard [data-role=speaking]').classList.contains('on'));
      await page.evaluate(() => document.getElementById('micCard').scrollIntoView());
      await page.screenshot({ path: path.join(SHOTS, 'duck-desktop.png') });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.evaluate(() => document.getElementById('micCard').scrollIntoView());
      await page.screenshot({ path: path.join(SHOTS, 'duck-phone.png') });
      await page.setViewportSize({ width: 1366, height: 900 });
    }
    assert.deepEqual(page.errors, []);
    await page.close();

    // A new console in this browser keeps the choice and the strength.
    page = await openConsole();
    assert.deepEqual(await page.evaluate(() => [document.querySelector('#micCard [data-role=duck]').checked,
      document.querySelector('#micCard [data-role=duckMode]').value, document.querySelector('#micCard [data-role=duckDb]').value]), [true, 'voice', '20']);
    await page.click('#micCard [data-role=duck]');
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('tvl_duck'))).on, false);
    assert.equal(await page.$eval('#micCard [data-role=duckMode]', (s) => s.disabled), true, 'no ducking: its choices rest');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close().catch(() => {});
  }
});

await R.run('a console behind another tab ducks by voice the same', async () => {
  const h = await launchHidden(MIC());
  let tab = null;
  try {
    const page = h.context.pages()[0];
    await page.goto(station.url + 'console.html');
    await page.evaluate((t) => {
      localStorage.setItem('tvl_token', t);
      localStorage.setItem('tvl_compact', '0');
      localStorage.setItem('tvl_duck', JSON.stringify({ on: true, mode: 'voice', db: 20 }));
    }, station.token);
    await page.reload();
    await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('#micCard [data-role=duckMode]'));
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('[data-deck="A"] .platter-box .load')]);
    await chooser.setFiles(file('a440.mp3'));
    await until(page, () => !document.querySelector('[data-deck="A"]').classList.contains('empty'));
    await page.click('[data-deck="A"] .pp');
    await until(page, () => document.querySelector('[data-deck="A"]').classList.contains('playing'));
    await watch(page);
    await until(page, () => window.__duck.length > 20 && window.__duck.slice(-10).every((s) => s.music > 0.05));
    await page.evaluate(() => { window.__full = window.__duck.slice(-10).reduce((n, s) => n + s.music, 0) / 10; });
    await page.click('#micCard [data-role=toggle]');
    await until(page, () => document.querySelector('#micCard [data-role=toggle]').getAttribute('aria-pressed') === 'true');
    // Behind another tab from here on.
    await h.letGo();
    await h.cover();
    tab = await h.tab('console.html');
    await tab.until(() => document.visibilityState === 'hidden');
    const from = await tab.evaluate(() => window.__duck.length);
    // Two rounds of the microphone's file, on the audio clock.
    await tab.until((n) => { const s = window.__duck.slice(n); return s.length && s[s.length - 1].t - s[0].t > 8.5; }, from, 30000);
    assert.equal(await tab.evaluate(() => document.visibilityState), 'hidden');
    const { s, full } = await tab.evaluate((n) => ({ s: window.__duck.slice(n), full: window.__full }), from);
    const level = s.map((x) => x.music / full);
    assert.ok(s.length > 200, `${s.length} readings in 8.5 s behind another tab`);
    assert.ok(level.some((v) => v > 0.95) && level.some((v) => v < 0.12),
      `down with the voice, up in the pauses: ${Math.min(...level).toFixed(3)} … ${Math.max(...level).toFixed(3)}`);
    // Down only around the speech: never down long after the microphone fell silent.
    for (let i = 0; i < s.length; i++) {
      const spoke = s.slice(Math.max(0, i - 150), i + 1).some((x) => x.mic > 0.01);  // the last 3 s
      if (!spoke) assert.ok(level[i] > 0.9, `down at ${s[i].t.toFixed(2)} s with 3 s of silence before`);
    }
  } finally {
    if (tab) tab.close();
    await h.close();
  }
});

await R.finish();
