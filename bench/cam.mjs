// Camera benchmark: the console's camera upload rate at each quality level
// and the time from switching the camera on to the first picture painted on
// a listener page's canvas. Real station, headless Chromium, loopback only.
//
//   TVL_BINARY=build/tavrilo NODE_PATH=node_modules node bench/cam.mjs
//
// Environment: CAM_WINDOW (seconds measured per level, default 8),
// CAM_STARTS (camera starts timed, default 5).
// Two pictures are measured: Chromium's fake camera (a flat picture with a
// small moving shape, easy to compress) and a busy one (ffmpeg's test
// pattern with noise in every frame, 640×480 at 30 fps, looped), which needs
// the full bit rate. The listener count that picks the level is set by
// rewriting the "dj" replies the console reads.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, sleep } from '../tests/browser/harness.mjs';
import { CAMQ } from '../web/assets/console/cam/levels.js?v=1.5.4';
import { readRecords } from '../web/assets/console/cam/record.js?v=1.5.4';

const WINDOW = Number(process.env.CAM_WINDOW || 8);
const STARTS = Number(process.env.CAM_STARTS || 5);
const LEVEL_COUNTS = [1, 21, 101, 301];
const toggle = '[data-panel=cam] [data-role=toggle]';

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-cambench-'));
const busy = path.join(tmp, 'busy.y4m');
const ff = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=640x480:rate=30,noise=alls=30:allf=t+u',
  '-t', '4', '-pix_fmt', 'yuv420p', busy]);
if (ff.status !== 0) { console.error('ffmpeg failed: ' + ff.stderr); process.exit(1); }

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function session(picture) {
  const station = await setUp(await startStation());
  const args = ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'];
  if (picture) args.push('--use-file-for-fake-video-capture=' + picture);
  const browser = await launch(args);
  try {
    const ctx = await browser.newContext({ viewport: { width: 1366, height: 900 } });
    await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); }, station.token);
    const page = await ctx.newPage();
    const uploads = [];
    page.on('request', (r) => {
      if (!r.url().endsWith('/api/camframe')) return;
      const body = r.postDataBuffer() || Buffer.alloc(0);
      uploads.push({ at: Date.now(), bytes: body.length, pictures: readRecords(new Uint8Array(body)).length });
    });
    let listeners = null;
    await page.route('**/api/dj', async (r) => {
      const res = await r.fetch();
      const body = await res.json();
      if (listeners !== null) body.listeners = listeners;
      await r.fulfill({ response: res, json: body });
    });
    await page.goto(station.url + 'console.html');
    await until(page, () => !document.getElementById('consoleView').classList.contains('hidden'));
    await page.click('#liveBtn');
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);

    // Upload rate per level.
    const rates = [];
    await page.click(toggle);
    await until(page, () => document.querySelector('[data-panel=cam] [data-role=toggle]').getAttribute('aria-pressed') === 'true', undefined, 15000);
    for (const n of LEVEL_COUNTS) {
      listeners = n;
      await sleep(2500 + 2000);  // the next poll, the new encoder, its first key frames
      const from = Date.now();
      await sleep(WINDOW * 1000);
      const inWindow = uploads.filter((u) => u.at >= from && u.at < from + WINDOW * 1000);
      const bytes = inWindow.reduce((sum, u) => sum + u.bytes, 0);
      const pictures = inWindow.reduce((sum, u) => sum + u.pictures, 0);
      rates.push({ kbps: bytes * 8 / WINDOW / 1000, fps: pictures / WINDOW });
    }
    listeners = null;
    await page.click(toggle);
    await until(page, () => document.querySelector('[data-panel=cam] [data-role=toggle]').getAttribute('aria-pressed') === 'false');

    // Switching on → first picture on a playing listener page.
    const lctx = await browser.newContext();
    await lctx.addInitScript(() => {
      const draw = CanvasRenderingContext2D.prototype.drawImage;
      CanvasRenderingContext2D.prototype.drawImage = function (...a) {
        if (this.canvas.id === 'camCanvas' && !window.firstPaint) window.firstPaint = Date.now();
        return draw.apply(this, a);
      };
    });
    const lis = await lctx.newPage();
    await lis.goto(station.url);
    await lis.fill('#name', 'Bench');
    await lis.click('#joinBtn');
    await until(lis, () => document.getElementById('audio').currentTime > 3, undefined, 30000);
    const firsts = [], delays = [], sent = [];
    for (let i = 0; i < STARTS; i++) {
      await lis.evaluate(() => { window.firstPaint = 0; });
      const t0 = await page.evaluate((sel) => { const at = Date.now(); document.querySelector(sel).click(); return at; }, toggle);
      const t1 = await until(lis, () => window.firstPaint, undefined, 20000);
      const up = uploads.find((u) => u.at >= t0);
      sent.push(up ? up.at - t0 : NaN);
      delays.push(await lis.evaluate(() => { const a = document.getElementById('audio'); const b = a.buffered; return b.length ? b.end(b.length - 1) - a.currentTime : 0; }));
      firsts.push(t1 - t0);
      await page.click(toggle);
      await until(page, () => document.querySelector('[data-panel=cam] [data-role=toggle]').getAttribute('aria-pressed') === 'false');
      await until(lis, () => document.getElementById('camBox').classList.contains('hidden'), undefined, 10000);
      await sleep(1000);
    }
    return { rates, firsts, delays, sent };
  } finally {
    await browser.close();
    station.stop();
  }
}

const results = [['fake camera', await session('')], ['busy picture', await session(busy)]];
fs.rmSync(tmp, { recursive: true, force: true });

console.log(`Camera upload rate (kbit/s and pictures a second, ${WINDOW} s per level, frame records included)`);
console.log('| Listeners | Level | Target | ' + results.map(([name]) => name).join(' | ') + ' |');
console.log('|---|---|---|' + results.map(() => '---|').join(''));
LEVEL_COUNTS.forEach((n, i) => {
  const q = CAMQ[i];
  console.log(`| ${n} | ${q.w}×${q.h} @ ${q.fps} fps | ${q.bps / 1000} | ` + results.map(([, r]) => `${r.rates[i].kbps.toFixed(0)} (${r.rates[i].fps.toFixed(1)}/s)`).join(' | ') + ' |');
});
console.log('');
console.log(`Switching on → first picture on a listener's canvas (ms, ${STARTS} starts)`);
for (const [name, r] of results) {
  console.log(`${name}: median ${median(r.firsts)}, min ${Math.min(...r.firsts)}, max ${Math.max(...r.firsts)} ` +
    `(each: ${r.firsts.join(', ')}; first upload after ${r.sent.join(', ')}; listener audio buffer ${r.delays.map((d) => d.toFixed(1)).join(', ')} s)`);
}
