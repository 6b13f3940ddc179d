// The console's panels asking each other through the shell, in the real
// console against the real station: the live strip starts and ends the
// broadcast through the going-live panel (once per press, however fast the
// presses come) and shows its uplink note word for word and in its colour,
// in every language the page switches to; signing out while live ends the
// broadcast first.
import assert from 'node:assert/strict';
import { startStation, setUp, launch, until, runner, dictionary, watchPage } from './harness.mjs';

const D = dictionary();
const R = runner();
const { station, browser } = await R.startUp(async () => ({
  station: await setUp(await startStation()),
  browser: await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']),
}));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

const STRIP = '[data-panel=strip]';

async function openConsole() {
  const ctx = await browser.newContext({ locale: 'en-US', viewport: { width: 1366, height: 900 } });
  await ctx.addInitScript((t) => { if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('tvl_token', t); } }, station.token);
  const page = await ctx.newPage();
  watchPage(page, (action, r) => ({ action, body: r.postData() }));
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') &&
    document.querySelector('[data-panel=strip] [data-role=live]') && document.getElementById('addrList').children.length > 0);
  return page;
}
const liveCalls = (page) => page.calls.filter((c) => c.action === 'live').map((c) => JSON.parse(c.body).live);
const onAir = async () => (await station.call('status')).body.live === true;

// Waits until the strip's dot and words match the status card's uplink note
// (and, when given, the note says `want`: [kind, words]); answers [kind, words].
const upMatches = (page, want) => until(page, (w) => {
  const note = document.getElementById('sendNote'), strip = document.querySelector('[data-panel=strip]');
  const kind = ['ok', 'warn', 'err'].find((k) => note.classList.contains(k)) || 'info';
  const words = strip.querySelector('[data-role=upText]').textContent;
  const same = words !== '' && words === note.textContent && strip.getAttribute('data-up') === kind &&
    strip.querySelector('[data-role=up]').className === 'dot ' + kind;
  return same && (!w || (w[0] === kind && w[1] === words)) ? [kind, words] : false;
}, want || null);

await R.run('the strip goes live and ends through the going-live panel, once per press, and mirrors its uplink note in every language', async () => {
  const page = await openConsole();
  try {
    assert.deepEqual(await upMatches(page, ['info', D.en['send.off']]), ['info', D.en['send.off']]);
    // Three presses in a row: one start; the strip's button waits with the status card's.
    await page.$eval(`${STRIP} [data-role=live]`, (b) => { b.click(); b.click(); b.click(); });
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
    assert.equal(await onAir(), true);
    assert.deepEqual(liveCalls(page), [true]);
    assert.equal(await page.$eval(`${STRIP} [data-role=live]`, (b) => b.textContent.trim()), D.en['c.stop']);
    // Live with nothing playing: the station takes the silent programme, and the strip says so too.
    await upMatches(page, ['warn', D.en['air.noSignal']]);
    for (const lang of ['ru', 'de', 'en']) {
      await page.selectOption('select.lang', lang);
      await upMatches(page, ['warn', D[lang]['air.noSignal']]);
      assert.equal(await page.$eval('#liveBtn', (b) => b.textContent.trim()), D[lang]['c.stop']);
      assert.equal(await page.$eval(`${STRIP} [data-role=live]`, (b) => b.textContent.trim()), D[lang]['c.stop']);
    }
    await page.$eval(`${STRIP} [data-role=live]`, (b) => { b.click(); b.click(); });
    await until(page, () => !document.getElementById('airChip').classList.contains('live'), undefined, 15000);
    assert.equal(await onAir(), false);
    assert.deepEqual(liveCalls(page), [true, false]);
    assert.deepEqual(await upMatches(page, ['info', D.en['send.off']]), ['info', D.en['send.off']]);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

await R.run('signing out while live, confirmed, ends the broadcast first, then the session', async () => {
  const page = await openConsole();
  try {
    await page.click('#liveBtn');
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
    page.once('dialog', (d) => { assert.equal(d.message(), D.en['logout.confirm']); d.accept(); });
    await page.click('#setCard summary');
    await page.click('#logoutBtn');
    await until(page, () => !document.getElementById('loginView').classList.contains('hidden'), undefined, 15000);
    assert.equal(await onAir(), false);
    const order = page.calls.map((c) => c.action).filter((a) => a === 'live' || a === 'logout');
    assert.deepEqual(order, ['live', 'live', 'logout']);
    assert.deepEqual(liveCalls(page), [true, false]);
    assert.equal(await page.evaluate(() => localStorage.getItem('tvl_token')), null);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

await R.finish();
