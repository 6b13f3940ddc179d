// The console's camera in headless Chromium with its fake camera, against the
// real station: off air it refuses without asking for a camera; live, the
// picture reaches a raw viewer of "/canli.cam" (a key record first, H.264
// that ffprobe reads at 640×360) and a listener page's canvas; switching off
// ends the viewers' streams, and so does the end of the broadcast, without a
// word from the console. With uploads held back or lost, the queue stays
// bounded and the picture resumes at a key frame; a refused session switches
// the camera off. With TVL_SHOTS=/some/folder it photographs the card.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, dictionary, sleep, watchPage } from './harness.mjs';
import { readRecords } from '../../web/assets/console/cam/record.js?v=1.5.4';

const EN = dictionary().en;
const R = runner();
const SHOTS = process.env.TVL_SHOTS || '';
const cam = '[data-panel=cam]';

const { station, browser } = await R.startUp(async () => {
  const s = await setUp(await startStation());
  const b = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']);
  return { station: s, browser: b };
});
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

// A signed-in console that records its actions (with bodies), its camera
// uploads (with their bodies) and every camera it asks for.
async function openConsole(viewport = { width: 1366, height: 900 }, extra = null) {
  const ctx = await browser.newContext({ locale: 'en-US', viewport });
  await ctx.addInitScript((t) => {
    if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('tvl_token', t); }
    window.camAsks = 0;
    const md = navigator.mediaDevices, gum = md.getUserMedia.bind(md);
    md.getUserMedia = (c) => { if (c && c.video) window.camAsks++; return gum(c); };
  }, station.token);
  if (extra) await ctx.addInitScript(extra);
  const page = await ctx.newPage();
  page.uploads = [];
  watchPage(page, (action, r) => {
    if (action === 'camframe') {
      page.uploads.push({ at: Date.now(), headers: r.headers(), body: r.postDataBuffer() });
      return null;
    }
    return action !== 'ingest' && { action, at: Date.now(), body: r.postData() ? JSON.parse(r.postData()) : null };
  });
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden'));
  await page.locator(cam).waitFor();
  return page;
}
const camCalls = (page) => page.calls.filter((c) => c.action === 'cam').map((c) => c.body);
const text = (page, sel) => page.$eval(sel, (e) => e.textContent.trim());
const waitToast = (page, want) => until(page, (w) => { const e = document.querySelector('.toast.show'); return e && e.textContent === w; }, want, 8000);
const status = async () => (await station.call('status')).body;
// The camera card at desktop and phone sizes.
async function cardShots(page, name) {
  if (!SHOTS) return;
  for (const [w, h] of [[1366, 900], [390, 844]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.locator(cam).screenshot({ path: path.join(SHOTS, `${name}-${w}.png`) });
  }
  await page.setViewportSize({ width: 1366, height: 900 });
}

// A raw viewer of the camera stream, keeping every byte: a listener joined
// just now (one that only watches would be dropped as silent in time).
let viewers = 0;
async function viewer() {
  const j = await station.call('join', { name: 'Viewer ' + ++viewers });
  if (j.status !== 200) throw new Error('join: ' + JSON.stringify(j.body));
  const { id, key } = j.body;
  const v = { chunks: [], status: 0, ended: false };
  v.done = new Promise((resolve) => {
    v.req = http.get(`${station.url}canli.cam?id=${encodeURIComponent(id)}&key=${encodeURIComponent(key)}`, (res) => {
      v.status = res.statusCode;
      res.on('data', (d) => v.chunks.push(d));
      res.on('end', () => { v.ended = true; resolve(); });
      res.on('error', () => { v.ended = true; resolve(); });
    });
    v.req.on('error', () => { v.ended = true; resolve(); });
  });
  v.records = () => readRecords(new Uint8Array(Buffer.concat(v.chunks)));
  v.stop = () => v.req.destroy();
  return v;
}
async function waitFor(fn, what, timeout = 45000) {
  const end = Date.now() + timeout;
  while (!(await fn())) {
    if (Date.now() > end) {
      const st = await status();
      throw new Error(`timed out waiting for ${what} (live ${st.live}, camera ${st.cam}, ${page.uploads.length} uploads, the last ${Date.now() - (page.uploads.at(-1) || {}).at} ms ago)`);
    }
    await sleep(100);
  }
}

// The size ffprobe reads from the H.264 pictures of some records.
function probe(records) {
  const file = path.join(os.tmpdir(), `tvl-cam-${process.pid}.h264`);
  fs.writeFileSync(file, Buffer.concat(records.map((r) => Buffer.from(r.data))));
  const r = spawnSync('ffprobe', ['-v', 'error', '-f', 'h264', '-select_streams', 'v:0', '-count_frames',
    '-show_entries', 'stream=codec_name,width,height,nb_read_frames', '-of', 'json', file], { encoding: 'utf8' });
  fs.rmSync(file, { force: true });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout).streams[0];
}

async function goLive(page) {
  await page.click('#liveBtn');
  await until(page, (w) => document.getElementById('liveBtn').textContent.trim() === w, EN['c.stop'], 15000);
}
async function camOn(page) {
  await page.click(`${cam} [data-role=toggle]`);
  await until(page, (w) => document.querySelector('[data-panel=cam] [data-role=toggle]').textContent.trim() === w, EN['cam.off'], 15000);
}

const page = await R.startUp(() => openConsole());
R.atEnd(() => page.context().close());

await R.run('off air the camera button says to go live first and asks for no camera', async () => {
  assert.equal(await text(page, `${cam} h2`), EN['cam.h']);
  assert.equal(await text(page, `${cam} [data-role=toggle]`), EN['cam.on']);
  await cardShots(page, 'cam-off');
  await page.click(`${cam} [data-role=toggle]`);
  await waitToast(page, EN['cam.needLive']);
  assert.equal(await page.evaluate(() => window.camAsks), 0);
  assert.deepEqual(camCalls(page), []);
  assert.equal(await page.$eval(`${cam} [data-role=preview]`, (e) => e.classList.contains('hidden')), true);
});

let lis;
await R.run('live with the camera on: a viewer gets a key record first and 640×360 H.264; a listener page paints it', async () => {
  await goLive(page);
  await camOn(page);
  assert.deepEqual(camCalls(page), [{ on: true }]);
  assert.equal((await status()).cam, true);
  assert.equal(await page.evaluate(() => window.camAsks), 1);
  await until(page, () => { const v = document.querySelector('[data-panel=cam] video'); return v.readyState >= 2 && !v.parentElement.classList.contains('hidden'); });
  assert.equal(await text(page, `${cam} .tag`), EN['cam.onAir']);
  await waitFor(() => page.uploads.length > 2, 'uploads');
  const up = page.uploads[0];
  assert.equal(up.headers['x-tvl-token'], station.token);
  assert.equal(up.headers['content-type'], 'application/octet-stream');

  const v = await viewer();
  await waitFor(() => v.records().length >= 12, '12 records from the viewer stream');
  v.stop();
  assert.equal(v.status, 200);
  const recs = v.records();
  assert.equal(recs[0].key, true, 'a key record first');
  assert.ok(recs.every((r, i) => i === 0 || r.ts > recs[i - 1].ts), 'timestamps rise');
  assert.ok(recs[0].ts >= 0 && recs[recs.length - 1].ts < 120e6, 'microseconds since the camera was switched on');
  const st = probe(recs);
  assert.deepEqual([st.codec_name, st.width, st.height], ['h264', 640, 360]);
  assert.ok(Number(st.nb_read_frames) >= 10, `${st.nb_read_frames} pictures decoded`);
  await cardShots(page, 'cam-on');

  // The listener page joins and shows the picture on its canvas.
  const lctx = await browser.newContext({ locale: 'en-US' });
  lis = await lctx.newPage();
  lis.errors = [];
  lis.on('pageerror', (e) => lis.errors.push(String(e)));
  await lis.goto(station.url);
  await lis.fill('#name', 'Bea');
  await lis.click('#joinBtn');
  await until(lis, () => !document.getElementById('camBox').classList.contains('hidden'), undefined, 20000);
  await until(lis, () => {
    const c = document.getElementById('camCanvas');
    const px = c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data;
    return px[3] === 255;
  }, undefined, 20000);
  assert.deepEqual(await lis.$eval('#camCanvas', (c) => [c.width, c.height]), [640, 360]);
  assert.deepEqual(lis.errors, []);
});

await R.run('switching off tells the station, ends the viewer streams and hides the listener\'s picture', async () => {
  const v = await viewer();
  await waitFor(() => v.records().length > 0, 'records');
  await page.click(`${cam} [data-role=toggle]`);
  await until(page, (w) => document.querySelector('[data-panel=cam] [data-role=toggle]').textContent.trim() === w, EN['cam.on']);
  await Promise.race([v.done, sleep(8000)]);
  assert.equal(v.ended, true, 'the viewer stream ended');
  assert.deepEqual(camCalls(page), [{ on: true }, { on: false }]);
  assert.equal((await status()).cam, false);
  assert.equal(await page.$eval(`${cam} [data-role=preview]`, (e) => e.classList.contains('hidden')), true);
  assert.equal(await page.evaluate(() => { const v = document.querySelector('[data-panel=cam] video'); return v.srcObject; }), null);
  await until(lis, () => document.getElementById('camBox').classList.contains('hidden'), undefined, 8000);
});

await R.run('uploads held back or lost: bodies stay under 1.5 MB and the picture resumes at a key frame', async () => {
  await camOn(page);
  const v = await viewer();
  await waitFor(() => v.records().length > 3, 'records');
  // Every upload is held 4 s for a while (one in flight: the rest waits in the queue).
  let mode = 'hold', lostBody = null;
  // A request the page gave up on meanwhile is already handled: nothing left to do with it.
  const done = () => {};
  await page.route('**/api/camframe', async (r) => {
    if (mode === 'hold') { await sleep(4000); return r.continue().catch(done); }
    if (mode === 'lose') { lostBody = r.request().postDataBuffer(); mode = 'pass'; return r.abort('connectionfailed').catch(done); }
    return r.continue().catch(done);
  });
  const before = page.uploads.length;
  await waitFor(() => page.uploads.length >= before + 3, 'three held uploads', 60000);
  mode = 'lose';
  await waitFor(() => lostBody !== null, 'a lost upload', 15000);
  // The next upload may already be out by the time this loop looks again: find
  // the lost one by its body, not by how many had gone when the loss was seen.
  const lostAt = page.uploads.findIndex((u) => u.body.equals(lostBody));
  assert.ok(lostAt >= before, 'the lost upload is among those recorded');
  const afterLoss = lostAt + 1;
  await waitFor(() => page.uploads.length >= afterLoss + 3, 'uploads after the loss');
  await page.unroute('**/api/camframe');
  const bodies = page.uploads.slice(before).map((u) => readRecords(new Uint8Array(u.body)));
  assert.ok(page.uploads.slice(before).every((u) => u.body.length <= 1500000));
  // Held: the next body starts at the last key frame (a key picture empties the queue).
  // Held: what queued meanwhile goes as one body, from its last key picture on
  // (a key picture empties the queue), however fast this machine encodes.
  const shape = bodies.map((b) => b.map((r) => (r.key ? 'K' : 'd')).join('')).join(' ');
  assert.ok(bodies.slice(1).some((b) => b.length > 1), 'pictures queued behind a held upload go together: ' + shape);
  assert.ok(bodies.every((b) => b.slice(1).every((r) => !r.key)), 'a key record only ever comes first in a body');
  // Lost: the next body is a key record (the picture restarts there).
  assert.equal(readRecords(new Uint8Array(page.uploads[afterLoss].body))[0].key, true, 'after a lost upload the next body starts with a key record');
  // The viewer keeps receiving.
  const n = v.records().length;
  await waitFor(() => v.records().length > n + 3, 'records after the trouble');
  v.stop();
});

await R.run('21 listeners: the picture drops to 480×270 from a forced key frame and the upload warning shows', async () => {
  const fill = (str, vars) => str.replace(/\{(\w+)\}/g, (m, k) => String(vars[k]));
  await page.route('**/api/dj', async (r) => {
    try {
      const res = await r.fetch();
      const body = await res.json();
      body.listeners = 21;
      await r.fulfill({ response: res, json: body });
    } catch { /* the page gave up on this poll (its own time limit); the next one counts */ }
  });
  const warn = `${cam} [data-role=warn]`;
  await until(page, (w) => { const e = document.querySelector(w); return !e.classList.contains('hidden') && e.textContent.includes('7'); }, warn, 10000);
  assert.equal(await text(page, warn), fill(EN['cam.warnPro'], { n: 21, mbps: 7 }));
  if (SHOTS) {
    await page.locator(cam).screenshot({ path: path.join(SHOTS, 'cam-on-warn-1366.png') });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.locator(cam).screenshot({ path: path.join(SHOTS, 'cam-on-warn-390.png') });
    await page.setViewportSize({ width: 1366, height: 900 });
  }
  // Once a key picture of the new encoder is on its way, a new viewer
  // starts with it (or gets it next).
  const mark = page.uploads.length;
  await waitFor(() => page.uploads.slice(mark).some((u) => readRecords(new Uint8Array(u.body)).some((r) => r.key)), 'a key picture after the change');
  await sleep(1000);
  const v = await viewer();
  const fromLastKey = () => { const r = v.records(); return r.slice(Math.max(0, r.findLastIndex((x) => x.key))); };
  await waitFor(() => fromLastKey().length >= 6, 'records at the new level');
  v.stop();
  assert.equal(v.records()[0].key, true);
  const st = probe(fromLastKey());
  assert.deepEqual([st.width, st.height], [480, 270]);
  await page.unroute('**/api/dj');
  await until(page, (w) => document.querySelector(w).classList.contains('hidden'), warn, 10000);
});

await R.run('the end of the broadcast switches the camera off without telling the station', async () => {
  const v = await viewer();
  await waitFor(() => v.records().length > 0, 'records');
  const calls = camCalls(page).length;
  await page.click('#liveBtn');
  await until(page, (w) => document.querySelector('[data-panel=cam] [data-role=toggle]').textContent.trim() === w, EN['cam.on'], 10000);
  await Promise.race([v.done, sleep(8000)]);
  assert.equal(v.ended, true);
  assert.equal(camCalls(page).length, calls, 'no "cam" call');
  assert.equal(await page.$eval(`${cam} [data-role=preview]`, (e) => e.classList.contains('hidden')), true);
  assert.equal((await status()).cam, false);
});

await R.run('a refused camera upload switches the camera off and shows the sign-in view', async () => {
  await goLive(page);
  await camOn(page);
  await page.route('**/api/camframe', (r) => r.fulfill({ status: 401, contentType: 'application/json', body: '{"ok":false,"code":"session"}' }));
  await until(page, () => !document.getElementById('loginView').classList.contains('hidden'), undefined, 10000);
  assert.equal(await page.$eval(`${cam} [data-role=preview]`, (e) => e.classList.contains('hidden')), true);
  assert.equal(await text(page, `${cam} [data-role=toggle]`), EN['cam.on']);
  assert.equal(await page.evaluate(() => localStorage.getItem('tvl_token')), null);
  assert.deepEqual(page.errors, []);
});

await R.run('refusals: no video encoder, an unsupported configuration, a refused camera', async () => {
  if (!(await status()).live) await station.act('live', { live: true });
  const cases = [
    ['no WebCodecs', () => { delete window.VideoEncoder; }, 'cam.unsupported', 0],
    ['configuration unsupported', () => { VideoEncoder.isConfigSupported = async () => ({ supported: false }); }, 'cam.unsupported', 1],
    ['camera refused', () => {
      navigator.mediaDevices.getUserMedia = async () => { window.camAsks++; throw new DOMException('denied', 'NotAllowedError'); };
    }, 'l.camFail', 1]
  ];
  for (const [name, extra, key, asks] of cases) {
    const p = await openConsole(undefined, extra);
    await until(p, () => document.getElementById('airChip').classList.contains('live'), undefined, 10000);
    await p.click(`${cam} [data-role=toggle]`);
    await waitToast(p, EN[key]);
    assert.equal(await p.evaluate(() => window.camAsks), asks, name);
    await sleep(300);
    assert.deepEqual(camCalls(p), [], name + ': the station is not told');
    assert.equal(await text(p, `${cam} [data-role=toggle]`), EN['cam.on'], name);
    assert.equal(await p.$eval(`${cam} [data-role=preview]`, (e) => e.classList.contains('hidden')), true, name);
    assert.deepEqual(p.errors, [], name);
    await p.context().close();
  }
});


await R.run('an encoder that fails while on air switches the camera off and tells the station', async () => {
  if (!(await status()).live) await station.act('live', { live: true });
  const p = await openConsole(undefined, () => {
    const Real = VideoEncoder;
    window.VideoEncoder = class extends Real {
      constructor(init) { super(init); this.left = 5; this.fail = init.error; }
      encode(frame, opts) {
        if (--this.left === 0) { this.close(); this.fail(new DOMException('encoder crashed', 'EncodingError')); return; }
        super.encode(frame, opts);
      }
    };
    window.VideoEncoder.isConfigSupported = (c) => Real.isConfigSupported(c);
  });
  await until(p, () => document.getElementById('airChip').classList.contains('live'), undefined, 10000);
  await p.click(`${cam} [data-role=toggle]`);
  await waitToast(p, 'encoder crashed');
  assert.equal(await text(p, `${cam} [data-role=toggle]`), EN['cam.on']);
  assert.equal(await p.$eval(`${cam} [data-role=preview]`, (e) => e.classList.contains('hidden')), true);
  for (let i = 0; i < 30 && !camCalls(p).some((c) => c.on === false); i++) await sleep(100);
  const calls = camCalls(p);
  assert.deepEqual(calls[calls.length - 1], { on: false }, JSON.stringify(calls));
  await p.context().close();
});

await R.finish();
