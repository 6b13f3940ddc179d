// No dead air from the console: Auto DJ in a console that is really behind
// another tab (no animation frames, throttled timers) mixes four tone tracks,
// two of them with 3 s of leading and 8 s of trailing silence, and a
// "/canli.mp3" listener hears every tone with no stretch below −50 dBFS
// longer than 0.5 s; a deck running out with nothing queued brings the
// station's automatic broadcast on air within the guard's time + 3 s, with
// the alert in view while the page is scrolled down to the chat.
// TVL_SHOTS=<folder> keeps screenshots of the alert at desktop and phone width.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, launchHidden, until, runner, sleep, dictionary } from './harness.mjs';
import { recordStream, decodeMono, tonePower } from './on_air.mjs';

const R = runner();
const EN = dictionary().en;
const RATE = 48000;
const SHOTS = process.env.TVL_SHOTS || '';

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-deadair-'));
const file = (n) => path.join(tmp, n);
function make(cmd, args) {
  const r = spawnSync(cmd, args);
  if (r.status !== 0) throw new Error(`${cmd}: ${r.stderr}`);
}
// name: [Hz, seconds of tone, leading silence, trailing silence]
const TRACKS = { t440: [440, 9, 0, 0], t660: [660, 7, 3, 8], t550: [550, 7, 3, 8], t825: [825, 8, 0, 0], lib: [1000, 20, 0, 0], short: [330, 4, 0, 0] };
const ORDER = [['A', 't440'], ['B', 't660'], ['A', 't550'], ['B', 't825']];

const { station } = await R.startUp(async () => {
  for (const [name, [hz, secs, lead, trail]] of Object.entries(TRACKS)) {
    make('sox', ['-n', '-r', String(RATE), '-c', '2', '-b', '16', file(name + '.wav'), 'synth', String(secs), 'sine', String(hz), 'vol', '0.3', 'pad', String(lead), String(trail)]);
    make('lame', ['--quiet', '-b', '128', file(name + '.wav'), file(name + '.mp3')]);
  }
  return { station: await setUp(await startStation()) };
});
R.atEnd(() => fs.rmSync(tmp, { recursive: true, force: true }));
R.atEnd(() => station.stop());

// What the listener heard: 50 ms blocks, each loud or not (RMS at −50 dBFS) and its strongest tone.
function listen(rec, tones) {
  const pcm = decodeMono(Buffer.concat(rec.bytes), RATE);
  const BLOCK = RATE / 20, floor = 10 ** (-50 / 20);
  const blocks = [];
  for (let at = 0; at + BLOCK <= pcm.length; at += BLOCK) {
    let s = 0;
    for (let i = at; i < at + BLOCK; i++) s += (pcm[i] / 32768) ** 2;
    let best = 0, bestP = -1;
    for (const hz of tones) { const p = tonePower(pcm, at, at + BLOCK, hz, RATE); if (p > bestP) { bestP = p; best = hz; } }
    blocks.push({ loud: Math.sqrt(s / BLOCK) >= floor, hz: best });
  }
  return blocks;
}
// Tones that dominate for at least a second, in order.
function heardTones(blocks, from, to) {
  const heard = [];
  for (let i = from, n = 0; i <= to; i++) {
    n = i > from && blocks[i].hz === blocks[i - 1].hz && blocks[i].loud ? n + 1 : 1;
    if (n === 20 && heard[heard.length - 1] !== blocks[i].hz) heard.push(blocks[i].hz);
  }
  return heard;
}

async function addFiles(page, list, names) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`[data-list="${list}"] [data-role=add]`)]);
  await chooser.setFiles(names.map((n) => file(n + '.mp3')));
  await until(page, ([l, n]) => {
    const rows = document.querySelectorAll(`[data-list="${l}"] .q-row`);
    return rows.length === n && Array.from(rows).every((r) => !/\u2026/.test(r.querySelector('.q-dur').textContent));
  }, [list, names.length], 60000);
}

await R.run('Auto DJ in a hidden console: four tracks, each heard, no silence over 0.5 s on air', async () => {
  await station.act('settings', { mode: 'muzik' });
  const h = await launchHidden();
  let rec = null, tab = null;
  try {
    const page = h.context.pages()[0];
    await page.goto(station.url + 'console.html');
    await page.evaluate((t) => { localStorage.setItem('tvl_token', t); localStorage.setItem('tvl_compact', '0'); localStorage.setItem('tvl_qfade', '3'); }, station.token);
    await page.reload();
    await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('[data-list=A] [data-role=add]'));
    await addFiles(page, 'A', ['t440', 't550']);
    await addFiles(page, 'B', ['t660', 't825']);
    // The analysis found the silence at both ends.
    const bounds = await page.evaluate(async () => {
      const { link } = await import('/assets/console/booth_link.js?v=1.5.4');
      return Object.fromEntries(link.queue.items.map((it) => [it.name, [it.aStart, it.aEnd, it.dur]]));
    });
    for (const [name, [, secs, lead]] of Object.entries(TRACKS).filter(([n]) => bounds[n])) {
      const [a, b] = bounds[name];
      assert.ok(Math.abs(a - lead) < 0.1 && Math.abs(b - (lead + secs)) < 0.15, `${name}: sound from ${a} to ${b} s`);
    }
    await page.click('[data-role=repeat]');
    await page.$eval('#boothCard [data-role=xfade]', (x) => { x.value = '0'; x.dispatchEvent(new Event('input', { bubbles: true })); });
    await page.click('#liveBtn');
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 30000);
    await page.evaluate(() => {
      window.__errors = [];
      window.addEventListener('error', (e) => window.__errors.push(String(e.message)));
      window.addEventListener('unhandledrejection', (e) => window.__errors.push(String(e.reason)));
    });
    // Behind another tab from here on.
    await h.letGo();
    await h.cover();
    tab = await h.tab('console.html');
    await tab.until(() => document.visibilityState === 'hidden');
    const j = await station.act('join', { name: 'Ear' });
    rec = recordStream(station.url, j.id, j.key);
    await sleep(1000);
    await tab.evaluate(() => document.querySelector('[data-role=auto]').click());
    // Four tracks, then Auto DJ stops (nothing repeats).
    await tab.until(() => document.querySelector('[data-role=auto]').getAttribute('aria-pressed') === 'true');
    await tab.until((k) => document.querySelector('[data-role=auto]').textContent === k, EN['q.start'], 90000);
    assert.equal(await tab.evaluate(() => document.visibilityState), 'hidden');
    await sleep(1500);
    rec.req.destroy();
    assert.equal(rec.status, 200);

    const blocks = listen(rec, ORDER.map(([, n]) => TRACKS[n][0]));
    const first = blocks.findIndex((b) => b.loud), last = blocks.map((b) => b.loud).lastIndexOf(true);
    assert.ok(first >= 0, 'something was heard');
    let run = 0, longest = 0;
    for (let i = first; i <= last; i++) { run = blocks[i].loud ? 0 : run + 1; longest = Math.max(longest, run); }
    const audible = ORDER.reduce((s, [, n]) => s + TRACKS[n][1], 0);
    console.log(`     on air: ${((last - first) / 20).toFixed(1)} s of programme for ${audible} s of tones, longest stretch below -50 dBFS ${(longest * 0.05).toFixed(2)} s`);
    assert.ok(longest * 0.05 <= 0.5, `silence of ${(longest * 0.05).toFixed(2)} s on air`);
    assert.deepEqual(heardTones(blocks, first, last), ORDER.map(([, n]) => TRACKS[n][0]));
    // The silences at the tracks' ends were skipped: the programme is about as long as its tones.
    assert.ok((last - first) / 20 < audible + 3, `${((last - first) / 20).toFixed(1)} s of programme`);
    assert.deepEqual(await tab.evaluate(() => window.__errors), []);
    await tab.evaluate(() => document.getElementById('liveBtn').click());
    await tab.until(() => !document.getElementById('airChip').classList.contains('live'));
  } finally {
    if (rec) rec.req.destroy();
    if (tab) tab.close();
    await h.close();
    if ((await station.call('status')).body.live) await station.act('live', { live: false });
  }
});

await R.run('a deck runs out with nothing queued: the alert stays in view, the station fills in within the guard\'s time + 3 s', async () => {
  // The station's own library has a track to fill in with.
  const up = await fetch(station.url + 'api/adjadd', { method: 'POST', body: fs.readFileSync(file('lib.mp3')),
    headers: { 'X-TVL-Token': station.token, 'X-TVL-Name': 'Library', 'Content-Type': 'application/octet-stream' } });
  assert.equal(up.status, 200, await up.text());
  const browser = await launch();
  const ctx = await browser.newContext({ locale: 'en-US', viewport: { width: 1366, height: 900 } });
  await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); localStorage.setItem('tvl_compact', '0'); }, station.token);
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  try {
    await page.goto(station.url + 'console.html');
    await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('[data-list=A] [data-role=add]'));
    // The guard's setting: 2 s, kept for the next visit.
    assert.equal(await page.$eval('[data-role=guard]', (s) => s.value), '10');
    await page.selectOption('[data-role=guard]', '2');
    assert.equal(await page.evaluate(() => localStorage.getItem('tvl_airguard')), '2');
    await addFiles(page, 'A', ['short']);
    await until(page, () => document.querySelector('[data-deck=A]').classList.contains('empty') === false);
    await page.click('#liveBtn');
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 30000);
    await page.evaluate(async () => {
      const { link } = await import('/assets/console/booth_link.js?v=1.5.4');
      window.__endedAt = 0;
      link.decks.A.el.addEventListener('ended', () => { window.__endedAt = Date.now(); });
    });
    await page.click('[data-deck=A] .pp');
    await page.evaluate(() => document.getElementById('chatCard').scrollIntoView());
    const inView = (id) => page.$eval('#' + id, (n) => {
      const r = n.getBoundingClientRect();
      return !n.classList.contains('hidden') && r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
    });
    // The deck ends within 10 s with nothing after it: said at once, in view.
    await until(page, () => !document.getElementById('endingWarn').classList.contains('hidden'), undefined, 10000);
    assert.ok(await inView('endingWarn'));
    assert.match(await page.$eval('#endingWarn', (n) => n.textContent), /^Deck A ends in \d s and nothing follows it\.$/);
    if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'deadair-ending-desktop.png') });
    await until(page, () => window.__endedAt > 0, undefined, 15000);
    const ended = await page.evaluate(() => window.__endedAt);
    // Two silent seconds later the uploads are held and the station is told: it fills in at once
    // (without the notice it would wait 4 s for missing uploads).
    await until(page, () => !document.getElementById('holdNote').classList.contains('hidden'), undefined, 10000);
    for (;;) {
      const st = (await station.call('status')).body;
      if (st.fill) { assert.equal(st.fill.n, 'Library'); break; }
      assert.ok(Date.now() - ended < 2000 + 3000 + 1000, 'the station filled in late');
      await sleep(100);
    }
    const took = Date.now() - ended;
    console.log(`     the station filled in ${(took / 1000).toFixed(1)} s after the deck ran out (guard 2 s)`);
    // Told of the hold, the station does not wait its 4 s for missing uploads
    // (2.8 s measured; without the notice 6.7 s).
    assert.ok(took <= 2000 + 3000, `filled in after ${took} ms`);
    await until(page, (k) => { const n = document.getElementById('fillNote'); return !n.classList.contains('hidden') && n.textContent === k; }, EN['air.fill'].replace('{n}', 'Library'), 5000);
    assert.ok(await inView('fillNote'));
    assert.equal(await page.$eval('#holdNote', (n) => n.classList.contains('hidden')), true, 'the fill line says it for both');
    if (SHOTS) {
      await page.screenshot({ path: path.join(SHOTS, 'deadair-fill-desktop.png') });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.evaluate(() => document.getElementById('chatCard').scrollIntoView());
      await sleep(300);
      await page.screenshot({ path: path.join(SHOTS, 'deadair-fill-phone.png') });
      await page.evaluate(() => document.getElementById('boothCard').scrollIntoView());
      await sleep(300);
      await page.screenshot({ path: path.join(SHOTS, 'deadair-fill-phone-booth.png') });
      await page.setViewportSize({ width: 1366, height: 900 });
    }
    // The DJ's sound returns: the uploads go out at once and take the air back.
    await page.click('[data-deck=A] .pp');
    await until(page, () => document.getElementById('fillNote').classList.contains('hidden'), undefined, 5000);
    for (let i = 0; ; i++) {
      if ((await station.call('status')).body.fill === null) break;
      assert.ok(i < 30, 'the console did not take the air back');
      await sleep(100);
    }
    await page.click('#liveBtn');
    await until(page, () => !document.getElementById('airChip').classList.contains('live'));
    await until(page, () => document.getElementById('airAlert').classList.contains('hidden'), undefined, 5000);
    assert.deepEqual(page.errors, []);
  } finally {
    await ctx.close();
    await browser.close();
    if ((await station.call('status')).body.live) await station.act('live', { live: false });
  }
});

await R.finish();
