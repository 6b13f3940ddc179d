// The relay feed in the console's settings, in headless Chromium against the
// real station: making the password (shown once, in the Icecast block that
// is copied), the feed opening with it, a reload that no longer knows it,
// a new password that shuts the old one out, revoking, and Russian texts.
// With TVL_SHOTS=/some/folder it also photographs the card.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, dictionary, watchPage, ROOT } from './harness.mjs';

const D = dictionary();
const EN = D.en;
const R = runner();
const SHOTS = process.env.TVL_SHOTS || '';
const AXE = fs.readFileSync(createRequire(path.join(ROOT, 'node_modules/')).resolve('axe-core/axe.min.js'), 'utf8');

const { station, browser } = await R.startUp(async () => {
  const s = await setUp(await startStation());
  return { station: s, browser: await launch() };
});
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

async function openConsole({ locale = 'en-US', viewport = { width: 1366, height: 900 } } = {}) {
  const ctx = await browser.newContext({ locale, viewport });
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: station.url.replace(/\/$/, '') });
  await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); }, station.token);
  const page = await ctx.newPage();
  watchPage(page, (action, r) => action === 'relaykey' && { action, body: r.postData() ? JSON.parse(r.postData()) : null });
  page.on('dialog', (d) => d.accept());
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden'));
  await page.evaluate(() => { document.getElementById('setCard').open = true; });
  await until(page, () => document.querySelector('[data-panel=relay] [data-role=url]').textContent !== '');
  return page;
}

const card = '[data-panel=relay]';
const role = (r) => `${card} [data-role=${r}]`;
// What a relay gets from the feed with this password: the status alone.
async function pull(password) {
  const headers = password === undefined ? {} : { Authorization: 'Basic ' + Buffer.from('relay:' + password).toString('base64') };
  const ctl = new AbortController();
  const r = await fetch(station.url + 'relay.mp3', { headers, signal: ctl.signal });
  ctl.abort();
  return r.status;
}
// Serious and critical accessibility violations inside the card, one line each.
async function violations(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ content: AXE });
  return page.evaluate(async (sel) => {
    const r = await window.axe.run(document.querySelector(sel), { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] }, resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join('; '));
  }, card);
}
async function shoot(page, name) {
  if (!SHOTS) return;
  await page.locator(card).scrollIntoViewIfNeeded();
  await page.locator(card).screenshot({ path: path.join(SHOTS, name + '.png') });
}

const page = await R.startUp(() => openConsole());
R.atEnd(() => page.context().close());
let first = '';

await R.run('closed at first: the feed\'s address follows the share link, no block, no revoke', async () => {
  assert.equal(await page.textContent(role('url')), station.url + 'relay.mp3');
  assert.equal(await page.textContent(role('state')), EN['rl.off']);
  assert.equal(await page.isVisible(role('blockBox')), false);
  assert.equal(await page.isVisible(role('revoke')), false);
  assert.equal(await page.textContent(role('create')), EN['rl.create']);
  assert.equal(await pull('anything'), 404);
  await shoot(page, 'relay-off-desktop');
});

await R.run('creating shows the password once, inside a ready Icecast block that opens the feed', async () => {
  await page.click(role('create'));
  await until(page, () => document.querySelector('[data-panel=relay] [data-role=password]').textContent.length === 24);
  first = await page.textContent(role('password'));
  assert.equal(await page.textContent(role('state')), EN['rl.on']);
  const block = await page.inputValue(role('block'));
  const want = ['<relay>', `    <server>127.0.0.1</server>`, `    <port>${station.port}</port>`, '    <mount>/relay.mp3</mount>',
    '    <local-mount>/canli.mp3</local-mount>', '    <username>relay</username>', `    <password>${first}</password>`,
    '    <on-demand>0</on-demand>', '    <relay-shoutcast-metadata>0</relay-shoutcast-metadata>', '</relay>'].join('\n');
  assert.equal(block, want);
  await page.click(role('blockCopy'));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), want);
  assert.equal(await pull(first), 200);
  assert.equal(await pull(), 401);
  assert.deepEqual(page.calls.map((c) => c.body), [{}, { op: 'create' }]);
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(page.errors, []);
  await shoot(page, 'relay-made-desktop');
});

await R.run('after a reload the password is gone from the page; a new one shuts the old one out', async () => {
  await page.reload();
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden'));
  await page.evaluate(() => { document.getElementById('setCard').open = true; });
  await until(page, () => document.querySelector('[data-panel=relay] [data-role=state]').getAttribute('data-t') === 'rl.on');
  assert.equal(await page.isVisible(role('secret')), false);
  assert.match(await page.inputValue(role('block')), new RegExp('<password>' + EN['rl.pwPh'] + '</password>'));
  assert.equal(await page.textContent(role('create')), EN['rl.renew']);
  await page.click(role('create'));  // the confirmation is accepted
  await until(page, (old) => { const p = document.querySelector('[data-panel=relay] [data-role=password]').textContent; return p.length === 24 && p !== old; }, first);
  const second = await page.textContent(role('password'));
  assert.equal(await pull(first), 401);
  assert.equal(await pull(second), 200);
});

await R.run('revoking closes the feed and the card says so', async () => {
  await page.click(role('revoke'));
  await until(page, () => document.querySelector('[data-panel=relay] [data-role=state]').getAttribute('data-t') === 'rl.off');
  assert.equal(await page.isVisible(role('blockBox')), false);
  assert.equal(await page.isVisible(role('revoke')), false);
  assert.equal(await pull('whatever'), 404);
  assert.deepEqual(page.errors, []);
});

await R.run('Russian texts on a phone', async () => {
  await station.act('relaykey', { op: 'create' });
  const ru = await openConsole({ locale: 'ru-RU', viewport: { width: 390, height: 844 } });
  await ru.evaluate(() => { localStorage.setItem('tvl_lang', 'ru'); });
  await ru.reload();
  await until(ru, () => !document.getElementById('consoleView').classList.contains('hidden'));
  await ru.evaluate(() => { document.getElementById('setCard').open = true; });
  await until(ru, (want) => document.querySelector('[data-panel=relay] [data-role=state]').textContent === want, D.ru['rl.on']);
  assert.equal(await ru.textContent(`${card} h3`), D.ru['rl.h']);
  const width = await ru.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `the page is ${width} px wide`);
  await shoot(ru, 'relay-ru-phone');
  await ru.context().close();
});

await R.finish();
