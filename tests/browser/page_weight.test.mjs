// What a visit of the listener page costs on the wire, measured in headless
// Chromium from its own network events (bytes received, headers included):
// a first visit with an empty cache, and a repeat visit in the same profile,
// where the versioned assets come from the cache and the page itself is
// answered "304 Not Modified". Prints the figures the README quotes.
import assert from 'node:assert/strict';

import { startStation, setUp, launch, until, runner } from './harness.mjs';

const R = runner();
const { station, browser } = await R.startUp(async () => ({
  station: await setUp(await startStation()),
  browser: await launch(),
}));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

const FIRST_LIMIT = 150 * 1024;
const REPEAT_LIMIT = 20 * 1024;

// Counts the bytes of every request through the DevTools protocol, the
// page's and those of the station's service worker (which passes the page's
// own requests on to the network: the page then sees them answered by the
// worker, and the bytes show in the worker's events). loadingFinished gives
// a finished request's total; a request still open counts what it received.
async function meter(browser, page) {
  const got = new Map();  // "page:" or "sw:" + requestId -> what came
  const entry = (id) => {
    if (!got.has(id)) got.set(id, { url: '', bytes: 0, done: false, status: 0, from: '' });
    return got.get(id);
  };
  const on = (prefix, method, p) => {
    if (method === 'Network.requestWillBeSent') entry(prefix + p.requestId).url = p.request.url;
    if (method === 'Network.responseReceived') {
      const x = entry(prefix + p.requestId);
      x.status = p.response.status;
      x.from = p.response.fromServiceWorker ? 'worker' : p.response.fromDiskCache ? 'cache' : '';
    }
    if (method === 'Network.responseReceivedExtraInfo') entry(prefix + p.requestId).wire = p.statusCode;
    if (method === 'Network.dataReceived') { const x = entry(prefix + p.requestId); if (!x.done) x.bytes += p.encodedDataLength; }
    if (method === 'Network.loadingFinished') { const x = entry(prefix + p.requestId); x.bytes = Math.max(x.bytes, p.encodedDataLength); x.done = true; }
    if (method === 'Network.loadingFailed') entry(prefix + p.requestId).done = true;
  };
  const cdp = await page.context().newCDPSession(page);
  for (const m of ['requestWillBeSent', 'responseReceived', 'responseReceivedExtraInfo', 'dataReceived', 'loadingFinished', 'loadingFailed'])
    cdp.on('Network.' + m, (p) => on('page:', 'Network.' + m, p));
  await cdp.send('Network.enable');
  const b = await browser.newBrowserCDPSession();
  b.on('Target.receivedMessageFromTarget', (e) => {
    const m = JSON.parse(e.message);
    if (m.method) on('sw:', m.method, m.params);
  });
  b.on('Target.targetCreated', async (e) => {
    if (e.targetInfo.type !== 'service_worker') return;
    const { sessionId } = await b.send('Target.attachToTarget', { targetId: e.targetInfo.targetId, flatten: false });
    await b.send('Target.sendMessageToTarget', { sessionId, message: JSON.stringify({ id: 1, method: 'Network.enable' }) });
  });
  await b.send('Target.setDiscoverTargets', { discover: true });
  return {
    requests: () => [...got.entries()].map(([k, x]) => ({ ...x, who: k.startsWith('sw:') ? 'worker' : 'page' })),
    total: () => [...got.values()].reduce((n, x) => n + x.bytes, 0),
    settled: () => got.size > 0 && [...got.values()].every((x) => x.done),
    reset: () => got.clear()
  };
}

// Loads the page and waits until it shows the station and its join form and
// no request is under way.
async function visit(page, m) {
  m.reset();
  await page.goto(station.url);
  await until(page, () => document.getElementById('station').textContent === 'Night Owl' &&
    !document.getElementById('joinForm').closest('.hidden'));
  await until(page, () => document.readyState === 'complete');
  const t0 = Date.now();
  while (!m.settled()) {
    if (Date.now() - t0 > 10000) throw new Error('requests still open: ' + JSON.stringify(m.requests().filter((x) => !x.done)));
    await new Promise((r) => setTimeout(r, 50));
  }
  return m.total();
}

const kb = (n) => (n / 1024).toFixed(1) + ' KB';
const listing = (m) => m.requests().filter((x) => x.url.startsWith('http'))
  .map((x) => `${x.who} ${x.wire || x.status} ${x.from ? '(' + x.from + ') ' : ''}${x.bytes} ${new URL(x.url).pathname}`).join('\n       ');

await R.run('a first visit of the listener page stays under 150 KB, a repeat visit under 20 KB', async () => {
  const ctx = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await ctx.newPage();
  const m = await meter(browser, page);
  const first = await visit(page, m);
  const firstList = listing(m);
  // Compressed: the dictionary alone is 400 KB as it is.
  assert.ok(m.requests().some((x) => new URL(x.url).pathname === '/assets/i18n.js'), 'the dictionary was loaded');
  const repeat = await visit(page, m);
  const repeatList = listing(m);
  console.log(`     first visit  ${kb(first)}\n       ${firstList}`);
  console.log(`     repeat visit ${kb(repeat)}\n       ${repeatList}`);
  assert.ok(first <= FIRST_LIMIT, `first visit ${kb(first)}`);
  assert.ok(repeat <= REPEAT_LIMIT, `repeat visit ${kb(repeat)}`);
  // The page itself was revalidated, not sent again.
  assert.ok(m.requests().some((x) => x.url.startsWith('http') && new URL(x.url).pathname === '/' && x.wire === 304),
    'the page is answered 304');
  await ctx.close();
});

await R.finish();
