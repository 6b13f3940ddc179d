// A live console left behind another tab until its page timers wake only
// once a minute: with its uploads held (nothing plays), only its poll tells
// the station it is there, and the poll still reaches the station every 2 s,
// so the broadcast stays live. The page's own one-second timer chain shows
// that the page really was in that regime (a poll on setInterval stands
// still there).
import assert from 'node:assert/strict';
import { startStation, setUp, launchHidden, until, runner, sleep } from './harness.mjs';
import { uplinkProxy } from './proxies.mjs';

const R = runner();
// Measured (Chromium 156): the console's page timers go from once a second to
// once a minute about a minute after it is hidden, with or without this
// switch (a blank page: 12-16 s after with it, still once a second after
// 150 s without). It stays for a Chromium that throttles the console only by
// the intensive step's own rule, which it brings forward from five minutes.
const INTENSIVE_SOON = '--enable-features=IntensiveWakeUpThrottling:grace_period_seconds/1';
// A one-second timer chain that has not run for this long is in the
// once-a-minute regime, and a poll on setInterval would have stood still as
// long (measured: 15.9 s; a setTimeout set anew after each reply, outside any
// timer, kept its 2 s + 1 s).
const SLEPT_MS = 15000;

const { station, proxy } = await R.startUp(async () => {
  const station = await setUp(await startStation());
  return { station, proxy: await uplinkProxy(station.port) };
});
R.atEnd(() => station.stop());
R.atEnd(() => proxy.close());

await R.run('a console whose page timers wake once a minute, its uploads held: the poll keeps reaching the station, the broadcast stays live', async () => {
  const h = await launchHidden([INTENSIVE_SOON]);
  let tab = null;
  try {
    const page = h.context.pages()[0];
    await page.goto(`http://127.0.0.1:${proxy.port}/console.html`);
    await page.evaluate((t) => { localStorage.setItem('tvl_token', t); localStorage.setItem('tvl_airguard', '2'); }, station.token);
    await page.reload();
    await page.evaluate(() => {
      window.__wakes = [];
      const tick = () => { window.__wakes.push(Date.now()); setTimeout(tick, 1000); };
      tick();
    });
    await until(page, () => !document.getElementById('consoleView').classList.contains('hidden'));
    await page.click('#liveBtn');
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 30000);
    // Nothing plays: after the guard's 2 s the console holds its uploads and says so.
    await until(page, () => !document.getElementById('holdNote').classList.contains('hidden'), undefined, 10000);
    await h.letGo();
    await h.cover();
    tab = await h.tab('console.html');
    await tab.until(() => document.visibilityState === 'hidden');
    const hidden = Date.now();
    // Until the page's own timer has slept long enough to show the regime.
    for (;;) {
      const last = await tab.evaluate(() => window.__wakes[window.__wakes.length - 1]);
      if (Date.now() - last >= SLEPT_MS) break;
      assert.ok(Date.now() - hidden < 90000, 'the page timers never slowed to once a minute');
      assert.equal((await station.call('status')).body.live, true);
      await sleep(1000);
    }
    const now = Date.now();
    assert.equal(await tab.evaluate(() => document.visibilityState), 'hidden');
    const after = proxy.requests.filter((r) => r.at >= hidden);
    const polls = [hidden, ...after.filter((r) => r.path.startsWith('/api/dj')).map((r) => r.at), now];
    const gap = Math.max(...polls.slice(1).map((t, i) => t - polls[i]));
    console.log(`     ${((now - hidden) / 1000).toFixed(0)} s hidden, page timer asleep ${((now - (await tab.evaluate(() => window.__wakes.at(-1)))) / 1000).toFixed(0)} s: ${polls.length - 2} polls, longest gap ${(gap / 1000).toFixed(1)} s`);
    assert.ok(gap <= 3500, `the poll stopped for ${gap} ms`);
    assert.equal(after.filter((r) => r.path.startsWith('/api/ingest') && r.bytes > 0).length, 0, 'the uploads were held');
    assert.equal((await station.call('status')).body.live, true);
  } finally {
    if (tab) tab.close();
    await h.close();
    if ((await station.call('status')).body.live) await station.act('live', { live: false });
  }
});

await R.finish();
