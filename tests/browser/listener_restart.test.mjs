// The listener page across a restart of the station, in headless Chromium
// against the real binary: a page whose session ended because the station
// restarted (and forgot every listener) joins again by itself under the same
// name and plays on; a page the broadcaster kicked stays out. Also the
// public address the page offers to players while anybody may listen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startStation, setUp, launch, until, runner, dictionary, sleep } from './harness.mjs';
import { beepPieces } from './beeps.mjs';

const D = dictionary();
const R = runner();
const PASSWORD = 'listen-here-8';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-restart-'));
R.atEnd(() => fs.rmSync(dir, { recursive: true, force: true }));
const { station, browser, B } = await R.startUp(async () => ({
  station: await setUp(await startStation({ restartable: true }), { password: PASSWORD }),
  browser: await launch(),
  B: beepPieces(dir, 1)
}));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

// The console's uploads in real time, with whatever token the console holds
// now (a restarted station wants a new sign-in).
const feeder = { on: true, gen: 0 };
feeder.done = (async () => {
  const t0 = Date.now();
  for (let i = 0; feeder.on; i++) {
    try {
      const r = await fetch(station.url + 'api/ingest', {
        method: 'POST', body: B.pieces[i % B.pieces.length],
        headers: { 'X-TVL-Token': station.token, 'X-TVL-Gen': String(feeder.gen), 'Content-Type': 'application/octet-stream' }
      });
      const a = await r.json();
      if (typeof a.gen === 'number') feeder.gen = a.gen;
    } catch { /* the station is stopped */ }
    await sleep(t0 + (i + 1) * B.pieceSec * 1000 - Date.now());
  }
})();
R.atEnd(async () => { feeder.on = false; await feeder.done; });

async function open() {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(station.url);
  return page;
}
const shows = (page, key, sel = '#note', timeout = 15000) =>
  until(page, ([s, want]) => document.querySelector(s).textContent === want, [sel, D.en[key]], timeout)
    .catch(async (e) => { throw new Error(`${e.message}: wanted "${D.en[key]}", the page shows "${await page.$eval(sel, (n) => n.textContent).catch(() => '?')}"`); });
async function hears(page) {
  await shows(page, 'l.listening');
  const t1 = await page.$eval('#audio', (a) => a.currentTime);
  await until(page, (t) => { const a = document.getElementById('audio'); return !a.paused && a.currentTime > t + 0.7; }, t1, 10000);
}
async function joinAs(page, name) {
  await page.fill('#name', name);
  await page.click('#joinBtn');
  await until(page, () => !document.getElementById('joinedView').classList.contains('hidden'));
}
const me = (page) => page.evaluate(() => window.TVL_PAGE.me && { id: window.TVL_PAGE.me.id, name: window.TVL_PAGE.me.name });
const listed = async () => (await station.act('dj')).list.map((r) => r.name).sort();
const inPlayerShown = (page) => page.$eval('#inPlayer', (e) => !e.classList.contains('hidden'));

await R.run('an open station offers its public address to players; approval hides it', async () => {
  const page = await open();
  try {
    await until(page, () => !document.getElementById('inPlayer').classList.contains('hidden'));
    const href = await page.$eval('#playerLink', (a) => a.href);
    assert.equal(href, station.url + 'canli.m3u');
    const list = await (await fetch(href)).text();
    assert.match(list, /canli\.mp3/);
    assert.doesNotMatch(list, /key=/, 'no credential in the address players get');
    assert.equal(await page.$eval('#playerUrl', (a) => a.textContent), station.url + 'canli.mp3');
    if (process.env.TVL_SHOTS) {
      for (const [w, h, name] of [[1366, 900, 'desktop'], [390, 844, 'phone']]) {
        await page.setViewportSize({ width: w, height: h });
        await page.screenshot({ path: path.join(process.env.TVL_SHOTS, `listener-inplayer-${name}.png`), fullPage: true });
      }
    }
    // Joined, the page follows the station's changes through its events.
    await page.setViewportSize({ width: 1280, height: 900 });
    await joinAs(page, 'Cy');
    await station.act('settings', { approval: true });
    await until(page, () => document.getElementById('inPlayer').classList.contains('hidden'));
    await station.act('settings', { approval: false });
    await until(page, () => !document.getElementById('inPlayer').classList.contains('hidden'));
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

await R.run('after a restart of the station a listener joins again by itself under the same name; a kicked one stays out', async () => {
  await station.act('live', { live: true });
  const kim = await open(), bo = await open();
  try {
    await joinAs(kim, 'Kim');
    await joinAs(bo, 'Bo');
    await hears(kim);
    await hears(bo);
    const before = await me(kim);
    const boId = (await station.act('dj')).list.find((r) => r.name === 'Bo').id;
    await station.act('kick', { id: boId });
    await shows(bo, 'l.kicked', '#joinNote', 8000);
    const oldBoot = await bo.evaluate(() => window.TVL_PAGE.last.boot);
    assert.ok(oldBoot, 'the status names the run of the station');

    await station.restart();
    station.token = (await station.call('login', { password: PASSWORD })).body.token;
    await station.act('live', { live: true });

    // Kim's page finds its credential gone, sees a new run of the station and joins again.
    await until(kim, (id) => window.TVL_PAGE.me && window.TVL_PAGE.me.id !== id, before.id, 30000);
    assert.equal((await me(kim)).name, 'Kim');
    await hears(kim);
    assert.deepEqual(await listed(), ['Kim'], 'listed once, and the kicked listener is not back');
    // Bo's page has looked at the restarted station (its idle poll) and stays on the join view.
    await until(bo, (b) => window.TVL_PAGE.last.boot !== b, oldBoot, 15000);
    assert.equal(await bo.$eval('#joinView', (e) => e.classList.contains('hidden')), false);
    assert.equal(await bo.$eval('#joinNote', (e) => e.textContent), D.en['l.kicked']);
    assert.deepEqual(await listed(), ['Kim']);
    assert.deepEqual(kim.errors, []);
    assert.deepEqual(bo.errors, []);
  } finally {
    await kim.context().close();
    await bo.context().close();
    await station.call('live', { live: false }, station.token);
  }
});

await R.run('a listener the same running station forgot is not joined again', async () => {
  await station.act('live', { live: true });
  const page = await open();
  try {
    await joinAs(page, 'Di');
    await hears(page);
    // Another tab of the same listener left: the session ended here on purpose.
    await station.call('leave', await page.evaluate(() => ({ id: window.TVL_PAGE.me.id, key: window.TVL_PAGE.me.key })));
    // The stream or the event channel finds out first, whichever it is.
    const ended = [D.en['l.serverGone'], D.en['l.expired']];
    await until(page, (want) => want.includes(document.getElementById('joinNote').textContent), ended, 10000);
    // It asked the station which run it is and stays out.
    assert.equal(await page.evaluate(() => window.TVL_PAGE.rejoin), null);
    assert.equal(await page.evaluate(() => window.TVL_PAGE.me), null);
    // Only Di is looked for: a page closed by the test before may still be
    // listed (its leave is a beacon, which a closing browser may never send).
    assert.ok(!(await listed()).includes('Di'), 'not joined again');
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
    await station.call('live', { live: false }, station.token);
  }
});

await R.finish();
