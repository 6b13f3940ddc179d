// What the console says about its own programme: a refused microphone leaves
// the broadcast silent, and the console says so instead of showing all is well;
// a console opened while live with nothing sending offers to resume or end.
// Real station, headless Chromium with a fake microphone.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, dictionary } from './harness.mjs';

const EN = dictionary().en;
const R = runner();
const { station, browser } = await R.startUp(async () => ({
  station: await setUp(await startStation()),
  browser: await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']),
}));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

// A signed-in console; `refuse` makes every microphone request fail as a denied permission would.
async function openConsole({ refuse = false, via = browser } = {}) {
  const ctx = await via.newContext({ locale: 'en-US', viewport: { width: 1366, height: 900 } });
  await ctx.addInitScript((t) => localStorage.setItem('tvl_token', t), station.token);
  if (refuse) {
    await ctx.addInitScript(() => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    });
  }
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  // Every class the uplink note takes, in order of appearance.
  await page.addInitScript(() => {
    window.__noteKinds = [];
    document.addEventListener('DOMContentLoaded', () => {
      const n = document.getElementById('sendNote');
      new MutationObserver(() => { const k = n.className; if (window.__noteKinds[window.__noteKinds.length - 1] !== k) window.__noteKinds.push(k); })
        .observe(n, { attributes: true, attributeFilter: ['class'] });
    });
  });
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden'));
  return page;
}

await R.run('a refused microphone: no green uplink note, and the silence warning within 10 s', async () => {
  const page = await openConsole({ refuse: true });
  try {
    await page.click('#micCard [data-role=toggle]').catch(() => {});
    await page.click('#liveBtn');
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
    const t0 = Date.now();
    await until(page, () => !document.getElementById('silenceWarn').classList.contains('hidden'), undefined, 10000);
    assert.ok(Date.now() - t0 < 10000);
    assert.equal(await page.$eval('#silenceWarn', (w) => w.textContent.trim()), EN['air.silent']);
    assert.equal(await page.$eval('#silenceWarn', (w) => w.getAttribute('role')), 'alert');
    // The station does take the (silent) uploads, but the note never turned green.
    await page.waitForTimeout(3000);
    assert.notEqual(await page.$eval('#sendNote', (n) => n.className), 'note ok');
    assert.ok(!(await page.evaluate(() => window.__noteKinds)).includes('note ok'), JSON.stringify(await page.evaluate(() => window.__noteKinds)));
    await page.click('#liveBtn');
    await until(page, () => !document.getElementById('airChip').classList.contains('live'));
    // Off air there is nothing to warn about (from the next level reading on).
    await until(page, () => document.getElementById('silenceWarn').classList.contains('hidden'), undefined, 3000);
    assert.deepEqual(page.errors, []);
  } finally { await page.context().close(); }
});

await R.run('sound on the master bus clears the warning and turns the note green', async () => {
  const page = await openConsole();
  try {
    await page.click('#liveBtn');
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
    await until(page, () => !document.getElementById('silenceWarn').classList.contains('hidden'), undefined, 15000).catch(async (e) => {
      throw new Error(e.message + ' ' + JSON.stringify(await page.evaluate(() => [document.getElementById('sendNote').textContent, document.querySelector('#micCard [data-role=toggle]').getAttribute('aria-pressed'), window.__noteKinds])));
    });
    // The fake microphone's beeps are the programme now.
    await page.click('#micCard [data-role=toggle]');
    // The microphone's start and its first beep take a while on a busy machine.
    await until(page, () => document.getElementById('silenceWarn').classList.contains('hidden'), undefined, 15000);
    await until(page, () => document.getElementById('sendNote').className === 'note ok', undefined, 15000);
    await page.click('#liveBtn');
    await until(page, () => !document.getElementById('airChip').classList.contains('live'));
    assert.deepEqual(page.errors, []);
  } finally { await page.context().close(); }
});

await R.run('a microphone of clicks far apart keeps the note green: no click falls between two level readings', async () => {
  // 2 ms clicks every 0.6 s: a reading that looked at only the last few
  // milliseconds of the master bus would see sound in about one of twelve.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-clicks-'));
  const wav = path.join(dir, 'clicks.wav');
  const r = spawnSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', wav, 'synth', '0.002', 'sine', '1000', 'vol', '0.8', 'pad', '0', '0.598', 'repeat', '49'], { stdio: ['ignore', 'ignore', 'pipe'] });
  assert.equal(r.status, 0, `sox failed: ${r.error || r.stderr}`);
  const clicking = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`]);
  try {
    const page = await openConsole({ via: clicking });
    await page.click('#liveBtn');
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
    await page.click('#micCard [data-role=toggle]');
    await until(page, () => document.getElementById('sendNote').className === 'note ok', undefined, 15000);
    await page.evaluate((noSignal) => {
      window.__sawNoSignal = false;
      const n = document.getElementById('sendNote');
      new MutationObserver(() => { if (n.textContent === noSignal) window.__sawNoSignal = true; })
        .observe(n, { childList: true, characterData: true, subtree: true });
    }, EN['air.noSignal']);
    await page.waitForTimeout(6000);
    assert.equal(await page.evaluate(() => window.__sawNoSignal), false, 'the note said "no signal" while the microphone clicked');
    assert.equal(await page.$eval('#silenceWarn', (w) => w.classList.contains('hidden')), true);
    await page.click('#liveBtn');
    await until(page, () => !document.getElementById('airChip').classList.contains('live'));
    assert.deepEqual(page.errors, []);
  } finally {
    await clicking.close();
    fs.rmSync(dir, { recursive: true, force: true });
    if ((await station.call('status')).body.live) await station.act('live', { live: false });
  }
});

await R.run('a console opened while live without its encoder offers to resume or end; resuming brings sound to a listener', async () => {
  // The station is live, but no page sends (a console tab was reloaded mid-show).
  await station.act('live', { live: true });
  const page = await openConsole();
  const lctx = await browser.newContext({ locale: 'en-US' });
  const lis = await lctx.newPage();
  try {
    await until(page, () => !document.getElementById('resumeBox').classList.contains('hidden'), undefined, 10000);
    for (const [sel, key] of [['#resumeBox p', 'air.resumeNote'], ['#resumeMic', 'air.resumeMic'], ['#resumeDecks', 'air.resumeDecks'], ['#resumeEnd', 'air.end']]) {
      assert.equal(await page.$eval(sel, (e) => e.textContent.trim()), EN[key], sel);
    }
    // A listener hears nothing and is told so.
    await lis.goto(station.url);
    await lis.fill('#name', 'Ada');
    await lis.click('#joinBtn');
    await until(lis, (want) => document.getElementById('note').textContent === want, EN['air.waitSound'], 15000);
    // Resuming with the microphone: the listener hears the broadcast.
    await page.click('#resumeMic');
    await until(page, () => document.getElementById('resumeBox').classList.contains('hidden'));
    await until(page, () => document.querySelector('#micCard [data-role=toggle]').getAttribute('aria-pressed') === 'true', undefined, 5000);
    await until(lis, (want) => document.getElementById('note').textContent === want, EN['l.listening'], 20000);
    const t1 = await lis.$eval('#audio', (a) => a.currentTime);
    await until(lis, (t) => document.getElementById('audio').currentTime > t + 1, t1, 10000);
    // Reloaded again, the console offers the choice again; ending stops the broadcast.
    page.on('dialog', (d) => d.accept());
    await page.reload();
    await until(page, () => !document.getElementById('resumeBox').classList.contains('hidden'), undefined, 10000);
    await page.click('#resumeEnd');
    await until(page, () => document.getElementById('resumeBox').classList.contains('hidden'));
    assert.equal((await station.call('status')).body.live, false);
    assert.deepEqual(page.errors, []);
  } finally {
    await lctx.close();
    await page.context().close();
    if ((await station.call('status')).body.live) await station.act('live', { live: false });
  }
});

await R.finish();
