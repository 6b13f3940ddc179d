// The listener page's player against a live broadcast of numbered beeps, in
// headless Chromium against the real station: a listener who joins hears the
// newest audio first, never the start of the station's replay; a hold-up of
// the broadcaster's uploads is played out whole and in order, nothing
// skipped; after a stall of the listener's network the stale backlog is not
// heard.
//
// The broadcast is a feeder that uploads pre-encoded beeps to "/api/ingest"
// in real time, a quarter second at a time, as the console does (and, after a
// hold-up, the backlog in one upload, as the console's encoder does). What
// the page plays is tapped with captureStream and each beep named by its
// pitch (tests/browser/beeps.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startStation, setUp, launch, until, runner, sleep } from './harness.mjs';
import { beepPieces, beepTapScript, tapConfig, pairBeeps, BEEPS } from './beeps.mjs';
import { stallingProxy } from './proxies.mjs';

const R = runner();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-edge-'));
R.atEnd(() => fs.rmSync(dir, { recursive: true, force: true }));
const { station, browser, B, net } = await R.startUp(async () => {
  const s = await setUp(await startStation());
  return { station: s, browser: await launch(), B: beepPieces(dir, 2), net: await stallingProxy(s.port) };
});
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());
R.atEnd(() => net.close());

// Older than this when heard, a beep is stale: the player sits about half a
// second behind the uploads, and the station's replay holds the last 3 s.
const STALE = 1.5;

// Uploads the beeps in real time. Every beep it sends is listed in `sent`
// ({at: when uploaded, k: number in its cycle, n: running number});
// gap(ms): no upload for `ms` after the last one, then all that is due at once.
function startFeeder() {
  const f = { on: true, gen: 0, sent: [], holdUntil: 0, lastPost: 0, posts: 0 };
  const ms = B.pieceSec * 1000, L = B.pieces.length;
  f.done = (async () => {
    const t0 = Date.now();
    let i = 0;
    while (f.on) {
      await sleep(t0 + i * ms - Date.now());
      if (f.holdUntil > Date.now()) await sleep(f.holdUntil - Date.now());
      const upTo = Math.max(i, Math.floor((Date.now() - t0) / ms));
      const body = [], at = Date.now();
      for (; i <= upTo; i++) {
        body.push(B.pieces[i % L]);
        for (const b of B.beepsIn(i % L)) f.sent.push({ at, k: b % BEEPS.count, n: Math.floor(i / L) * B.total + b });
      }
      f.lastPost = at;
      try {
        const r = await fetch(station.url + 'api/ingest', {
          method: 'POST', body: Buffer.concat(body),
          headers: { 'X-TVL-Token': station.token, 'X-TVL-Gen': String(f.gen), 'Content-Type': 'application/octet-stream' }
        });
        const a = await r.json();
        f.gen = a.gen;
        if (a.live) f.posts++;
      } catch { /* the station stopped */ }
    }
  })();
  f.gap = (gapMs) => { f.holdUntil = f.lastPost + gapMs; };
  return f;
}

await station.act('live', { live: true });
const feeder = startFeeder();
R.atEnd(async () => { feeder.on = false; await feeder.done; });

async function listen() {
  const ctx = await browser.newContext({ serviceWorkers: 'block' });
  await ctx.addInitScript(beepTapScript, { cfg: tapConfig(), ear: true });
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${net.port}/`);
  await page.fill('#name', 'Ear');
  await page.click('#joinBtn');
  return page;
}
const now = (page) => page.evaluate(() => performance.timeOrigin + performance.now());
// The beeps heard since `from`, each with the beep sent (index into feeder.sent) and its age in seconds.
async function heard(page, from = 0) {
  const ear = await page.evaluate(() => window.__beeps.ear);
  return pairBeeps(feeder.sent, ear).filter((h) => h.at >= from);
}
const heardCount = (page, from, n, timeout = 15000) =>
  until(page, ([f, c]) => window.__beeps.ear.filter((e) => e.at >= f && e.k >= 0).length >= c, [from, n], timeout);
const show = (hs) => hs.map((h) => `${h.sent < 0 ? '?' : feeder.sent[h.sent].n}@${h.lat === null ? '?' : h.lat.toFixed(2)}`).join(' ');

// The station's replay is full (12 uploads, about 3 s) before anyone joins.
while (feeder.posts < 14) await sleep(100);

let page = null;
await R.run('a listener who joins hears the newest audio first, none of the station\'s replay', async () => {
  for (let j = 0; j < 3; j++) {
    if (page) await page.context().close();
    page = await listen();
    const t0 = await now(page);
    await heardCount(page, t0, 4);
    const first = (await heard(page, t0)).slice(0, 4);
    assert.ok(first.every((h) => h.sent >= 0 && h.lat < STALE), `join ${j + 1}: the first beeps heard (number@age) ${show(first)}`);
    assert.deepEqual(page.errors, []);
  }
});

await R.run('a hold-up of the uploads is played out whole: every beep heard once, in order', async () => {
  assert.ok(page, 'a listener');
  for (const g of [0.5, 0.75]) {
    const t0 = await now(page);
    await heardCount(page, t0, 3);
    const before = feeder.sent.length;
    feeder.gap(g * 1000);
    const tGap = Date.now();
    // Every beep sent up to 2.5 s after the gap ended is heard.
    while (Date.now() < tGap + g * 1000 + 2500) await sleep(100);
    const upTo = feeder.sent.length - 1;
    await until(page, ([sent, k]) => window.__beeps.ear.some((e) => e.at >= sent && e.k === k), [feeder.sent[upTo].at, feeder.sent[upTo].k], 10000);
    const from = before - 4;
    const hs = (await heard(page, t0)).filter((h) => h.sent >= from && h.sent <= upTo);
    // A beep cut in two by playback running dry is heard as two onsets of the same beep.
    const order = hs.map((h) => h.sent).filter((s, i, a) => i === 0 || s !== a[i - 1]);
    const want = Array.from({ length: upTo - from + 1 }, (_, i) => from + i);
    assert.deepEqual(order.map((s) => feeder.sent[s].n), want.map((s) => feeder.sent[s].n), `gap ${g} s: heard (number@age) ${show(hs)}`);
  }
  assert.deepEqual(page.errors, []);
});

await R.run('after a stall of the listener\'s network the backlog is not heard: fresh audio again', async () => {
  assert.ok(page, 'a listener');
  await heardCount(page, await now(page), 2);
  net.hold();
  await sleep(3000);
  net.release();
  const t0 = await now(page);
  await heardCount(page, t0, 4);
  const after = (await heard(page, t0)).slice(0, 4);
  assert.ok(after.every((h) => h.sent >= 0 && h.lat < STALE), `after the stall (number@age) ${show(after)} ` + JSON.stringify(await page.evaluate((t) => { const p = window.TVL_PAGE.player; return { u: p.underruns, d: p.dropped, j: p.jumps, r: p.rateChanges, t: p.edge.target, ev: window.__beeps.events.filter((e) => e.at > t - 5000).map((e) => [Math.round(e.at - t), e.ev, e.t.toFixed(2)]), ah: window.__beeps.ahead.filter((e) => e[0] > t - 4000).map((e) => [Math.round(e[0] - t), e[1].toFixed(2)]) }; }, t0)));
  assert.deepEqual(page.errors, []);
});

if (page) await page.context().close();
await R.finish();
