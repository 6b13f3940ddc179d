// The console's recordings panel in headless Chromium against the real
// station: a show with listeners coming and going is listed with its report
// and curve; the end of a show watched from the console brings its summary
// as a toast; play, rename, publish (into the podcast feed), add to the
// automatic broadcast and delete work; and the panel's look at desktop and
// phone sizes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, dictionary, sleep, watchPage } from './harness.mjs';
import { recordStream } from './on_air.mjs';
import { fmtDur } from '../../web/assets/console/recview.js?v=1.5.4';

const D = dictionary();
const EN = (k, v) => Object.entries(v || {}).reduce((s, [n, x]) => s.split('{' + n + '}').join(String(x)), D.en[k]);
const R = runner();
const SHOTS = process.env.TVL_SHOTS || '';

const { station, browser, tone } = await R.startUp(async () => ({
  station: await setUp(await startStation()),
  browser: await launch(),
  tone: makeTone()
}));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

// Eight seconds of a tone from lame, sent in quarter-second pieces.
function makeTone() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-rec-'));
  const wav = path.join(dir, 't.wav'), mp3 = path.join(dir, 't.mp3');
  const s = spawnSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '8', 'sine', '440']);
  if (s.status !== 0) throw new Error('sox: ' + s.stderr);
  const l = spawnSync('lame', ['--silent', '-b', '128', wav, mp3]);
  if (l.status !== 0) throw new Error('lame: ' + l.stderr);
  const bytes = fs.readFileSync(mp3);
  fs.rmSync(dir, { recursive: true, force: true });
  return bytes;
}

async function ingest(gen, piece) {
  const r = await fetch(station.url + 'api/ingest', {
    method: 'POST', body: piece,
    headers: { 'X-TVL-Token': station.token, 'X-TVL-Gen': String(gen), 'Content-Type': 'application/octet-stream' }
  });
  return r.json();
}

// A show of the tone at real pace, titled, with listeners joining at the
// given pieces and the first of them leaving at `leaveAt`.
async function show(title, joins, leaveAt) {
  const { gen } = await station.act('live', { live: true });
  await station.act('settings', { title });
  await station.act('nowplaying', { t: 'The Band - ' + title });
  const streams = [];
  const piece = 4000;  // a quarter second at 128 kbit/s
  for (let i = 0, at = 0; at < tone.length; i++, at += piece) {
    if (joins.includes(i)) {
      const j = await station.call('join', { name: 'Guest ' + (streams.length + 1) });
      streams.push(recordStream(station.url, j.body.id, j.body.key));
    }
    if (i === leaveAt) streams[0].req.destroy();
    const t0 = Date.now();
    await ingest(gen, tone.subarray(at, at + piece));
    await sleep(Math.max(0, 250 - (Date.now() - t0)));
  }
  await station.act('chat', { x: 'Thanks for listening!' });
  await station.act('live', { live: false });
  for (const s of streams) s.req.destroy();
}

async function settled(n) {
  for (let i = 0; i < 100; i++) {
    const r = await station.act('recs');
    if (r.recs.length === n && r.closing === 0 && r.recs.every((x) => !x.open)) return r.recs;
    await sleep(100);
  }
  throw new Error('the recordings did not settle');
}

async function openConsole({ width = 1366, height = 900 } = {}) {
  const ctx = await browser.newContext({ locale: 'en-US', viewport: { width, height } });
  await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); }, station.token);
  const page = await ctx.newPage();
  watchPage(page, (action, r) => ({ action, body: r.postData() }));
  await page.goto(station.url + 'console.html');
  await until(page, () => { const c = document.getElementById('recCard'); return c && !c.classList.contains('hidden') && c.querySelector('[data-role=list]'); });
  await page.evaluate(() => {
    window.toasts = [];
    new MutationObserver(() => { const t = document.querySelector('.toast'); if (t && t.classList.contains('show')) window.toasts.push(t.textContent); })
      .observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  });
  return page;
}
const rowSel = (id) => `#recCard .rec-row[data-id="${id}"]`;
const rowText = (page, id, sel) => page.$eval(rowSel(id) + ' ' + sel, (e) => e.textContent.trim());
async function shot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.locator('#recCard').screenshot({ path: path.join(SHOTS, name + '-card.png') });
  await page.screenshot({ path: path.join(SHOTS, name + '-page.png') });
}

// The first show happens before the console is opened: three listeners
// come, one goes.
await show('Sunday Brunch', [0, 10, 20], 26);
const [first] = await settled(1);
const page = await R.startUp(() => openConsole());

await R.run('the show is listed with its report and its listener curve', async () => {
  await until(page, (sel) => document.querySelector(sel), rowSel(first.id));
  assert.equal(await rowText(page, first.id, '.rec-title'), 'Sunday Brunch');
  assert.equal(await rowText(page, first.id, '.pill'), EN('rec.private'));
  const r = first.report;
  assert.equal(r.peak, 3);
  assert.ok(r.dur > 7 && r.dur < 12, 'on the air about eight seconds: ' + r.dur);
  assert.equal(r.chat, 1);
  const lines = await page.$$eval(rowSel(first.id) + ' .rec-report li', (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(lines.slice(0, 2), [EN('rec.rDur', { time: fmtDur(r.dur) }), EN('rec.rPeak', { n: 3 })]);
  assert.equal(lines[4], EN('rec.rChat', { n: 1 }));
  // The curve: one point a second, rising to three and falling to two.
  assert.ok(r.curve.length >= 7, JSON.stringify(r.curve));
  assert.equal(Math.max(...r.curve), 3);
  assert.equal(r.curve[r.curve.length - 1], 2, JSON.stringify(r.curve));
  const pts = await page.$eval(rowSel(first.id) + ' svg.rec-chart polyline', (p) => p.getAttribute('points').split(' ').length);
  assert.equal(pts, 2 * r.curve.length);
  assert.equal(await rowText(page, first.id, '.rec-top'), '3');
  assert.match(await rowText(page, first.id, '.rec-meta'), new RegExp(fmtDur(first.dur).replace(':', '\\:')));
  await shot(page, 'rec-desktop');
});

await R.run('a show ending while the console watches is summed up in a toast', async () => {
  await show('Evening Jazz', [0], -1);
  const recs = await settled(2);
  const rec = recs[0];
  const want = EN('rec.toast', { time: fmtDur(rec.report.dur), peak: rec.report.peak, min: Math.round(rec.report.lmin * 10) / 10, chat: rec.report.chat });
  await until(page, (w) => window.toasts.includes(w), want, 15000);
  await until(page, (sel) => document.querySelector(sel), rowSel(rec.id));
  const order = await page.$$eval('#recCard .rec-row', (rs) => rs.map((r) => r.getAttribute('data-id')));
  assert.deepEqual(order, [rec.id, first.id], 'newest first');
});

await R.run('play in the page: the player loads the recording', async () => {
  await page.click(rowSel(first.id) + ' [data-act=play]');
  const ready = await until(page, (sel) => { const a = document.querySelector(sel); return a && a.readyState >= 1 && a.duration; }, rowSel(first.id) + ' audio', 10000);
  assert.ok(Math.abs(ready - first.dur) < 1, `the player reads ${ready} s, the recording is ${first.dur} s`);
});

await R.run('rename and publish: the feed lists it under its new title', async () => {
  await page.click(rowSel(first.id) + ' [data-act=rename]');
  await page.fill(rowSel(first.id) + ' input.rec-title-in', 'Brunch with Guests');
  await page.press(rowSel(first.id) + ' input.rec-title-in', 'Enter');
  await until(page, ([sel, w]) => { const e = document.querySelector(sel); return e && e.textContent === w; }, [rowSel(first.id) + ' .rec-title', 'Brunch with Guests']);
  await page.click(rowSel(first.id) + ' [data-act=publish]');
  await until(page, ([sel, w]) => { const e = document.querySelector(sel); return e && e.textContent === w; }, [rowSel(first.id) + ' .pill', EN('rec.published')]);
  const feed = await (await fetch(station.url + 'podcast.xml')).text();
  assert.equal((feed.match(/<item>/g) || []).length, 1);
  assert.ok(feed.includes('<title>Brunch with Guests</title>'), feed);
  assert.equal(await rowText(page, first.id, '[data-act=publish]'), EN('rec.unpublish'));
  await shot(page, 'rec-desktop-published');
});

await R.run('add to the automatic broadcast', async () => {
  await page.click(rowSel(first.id) + ' [data-act=adj]');
  await until(page, (w) => window.toasts.includes(w), EN('rec.added', { name: 'Brunch with Guests' }), 15000);
  const lib = await station.act('adjlist');
  // The track's name comes from the file's tags: the station, then the show.
  assert.deepEqual(lib.tracks.map((t) => t.n), ['Night Owl - Brunch with Guests']);
});

await R.run('delete asks first; declined keeps it, accepted removes it', async () => {
  const second = (await station.act('recs')).recs[0].id;
  let asked = '';
  page.once('dialog', (d) => { asked = d.message(); d.dismiss(); });
  await page.click(rowSel(second) + ' [data-act=del]');
  await sleep(200);
  assert.equal(asked, EN('rec.delQ', { name: 'Evening Jazz' }));
  assert.equal((await station.act('recs')).recs.length, 2);
  page.once('dialog', (d) => d.accept());
  await page.click(rowSel(second) + ' [data-act=del]');
  await until(page, (sel) => !document.querySelector(sel), rowSel(second));
  assert.deepEqual((await station.act('recs')).recs.map((r) => r.id), [first.id]);
});

await R.run('the switch and the limit are settings', async () => {
  await page.click('#recCard [data-role=on]');
  await until(page, () => window.toasts.length && document.querySelector('#recCard [data-role=on]').disabled === false);
  assert.equal((await station.act('recs')).on, false);
  await page.click('#recCard [data-role=on]');
  await until(page, () => document.querySelector('#recCard [data-role=on]').checked && !document.querySelector('#recCard [data-role=on]').disabled);
  await page.selectOption('#recCard [data-role=limit]', '20');
  await until(page, () => document.querySelector('#recCard [data-role=limit]').disabled === false);
  const r = await station.act('recs');
  assert.equal(r.on, true);
  assert.equal(r.limitGb, 20);
  assert.match(await page.$eval('#recCard [data-role=disk]', (e) => e.textContent), /of 20\sGB used/);
});

await R.run('the phone view', async () => {
  const phone = await openConsole({ width: 390, height: 844 });
  await until(phone, (sel) => document.querySelector(sel), rowSel(first.id));
  const wide = await phone.$eval('#recCard', (c) => c.scrollWidth <= c.clientWidth + 1);
  assert.ok(wide, 'nothing sticks out of the card');
  await shot(phone, 'rec-phone');
  await phone.close();
  assert.deepEqual(page.errors, []);
});

await R.run('a recording that reaches its limit stops with a warning; the broadcast goes on', async () => {
  // Earlier recordings as the index knows them, filling the 1 GB limit but
  // for a little room (a sparse file: no disk used).
  await station.restart(async () => {
    const dir = path.join(station.dir, 'recordings');
    fs.mkdirSync(dir, { recursive: true });
    const idx = JSON.parse(fs.readFileSync(path.join(station.dir, 'recordings.json'), 'utf8'));
    const size = 1073741824 - 65536 - 20000 - idx.recs.reduce((n, r) => n + r.size, 0);
    fs.writeFileSync(path.join(dir, 'AAAAAAAA.mp3'), '');
    fs.truncateSync(path.join(dir, 'AAAAAAAA.mp3'), size);
    idx.recs.unshift({ id: 'AAAAAAAA', f: 'AAAAAAAA.mp3', title: 'Archive', start: 1, size, dur: 0 });
    fs.writeFileSync(path.join(station.dir, 'recordings.json'), JSON.stringify(idx));
  });
  station.token = (await station.call('login', { password: 'listen-here-8' })).body.token;
  await station.act('settings', { recordLimitGb: 1 });
  const watch = await openConsole();
  const { gen } = await station.act('live', { live: true });
  const j = await station.call('join', { name: 'Late Listener' });
  const ear = recordStream(station.url, j.body.id, j.body.key);
  await until(watch, () => !document.querySelector('#recCard [data-role=pill]').classList.contains('hidden'));
  // 40 kB of tone: the limit is passed after about 20 kB.
  for (let at = 0; at < 40000; at += 4000) assert.equal((await ingest(gen, tone.subarray(at, at + 4000))).live, true);
  const warning = EN('rec.stopLimit', { n: 1 });
  await until(watch, ([w]) => { const n = document.querySelector('#recCard [data-role=warn]'); return !n.classList.contains('hidden') && n.textContent === w && window.toasts.includes(w); }, [warning], 10000);
  assert.equal(await watch.$eval('#recCard [data-role=pill]', (p) => p.classList.contains('hidden')), true);
  for (let at = 40000; at < 60000; at += 4000) await ingest(gen, tone.subarray(at, at + 4000));
  for (let i = 0; i < 50 && ear.total < 60000; i++) await sleep(100);
  assert.equal(ear.total, 60000, 'the listener got every byte after the stop');
  const dj = await station.act('dj');
  assert.equal(dj.live, true);
  assert.equal(dj.rec.stop, 'limit');
  await shot(watch, 'rec-desktop-stopped');
  ear.req.destroy();
  await station.act('live', { live: false });
  await until(watch, () => document.querySelector('#recCard [data-role=warn]').classList.contains('hidden'), null, 10000);
  assert.deepEqual(watch.errors, []);
  await watch.close();
});

await R.finish();
