// The relay feed in the console's settings, in headless Chromium against the
// real station: making the password (shown once, in the Icecast block that
// is copied), the feed opening with it, a reload that no longer knows it,
// a new password that shuts the old one out, revoking, and Russian texts.
// Below it the Icecast servers the station pushes to: set up in the card,
// their state (here a server that refuses the password) and a password that
// never comes back. The status card's now-playing line and a player at the
// public address in the listener list.
// With TVL_SHOTS=/some/folder it also photographs the card and the list.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { spawnSync } from 'node:child_process';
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

// An Icecast stand-in that refuses every source's password.
const refuser = net.createServer((c) => {
  let got = '';
  c.on('data', (d) => {
    got += d;
    if (got.includes('\r\n\r\n')) c.end('HTTP/1.0 401 Authentication Required\r\nContent-Length: 0\r\n\r\n');
  });
  c.on('error', () => {});
});
await new Promise((r) => refuser.listen(0, '127.0.0.1', r));
R.atEnd(() => refuser.close());

// Audio on the air: a live broadcast of a short tone, posted again and again.
const mp3 = path.join(station.dir, 'tone.mp3');
spawnSync('sh', ['-c', `sox -n -r 48000 -c 2 -b 16 -t wav - synth 2 sine 440 | lame --silent -b 128 - ${mp3}`]);
let feeding = null;
async function goOnAir() {
  const { gen } = await station.act('live', { live: true });
  const bytes = fs.readFileSync(mp3);
  const post = () => fetch(station.url + 'api/ingest', { method: 'POST', headers: { 'X-TVL-Token': station.token, 'X-TVL-Gen': String(gen), 'Content-Type': 'application/octet-stream' }, body: bytes }).catch(() => {});
  await post();
  feeding = setInterval(post, 1000);
  R.atEnd(() => clearInterval(feeding));
}

const push = '[data-panel=relay] .cast-t';
await R.run('an Icecast server set up in the card shows its state; its password never comes back', async () => {
  await goOnAir();
  const p = await openConsole();
  assert.equal(await p.isVisible(role('castNone')), true);
  await p.click(role('castAdd'));
  const f = (k) => `${push} [data-k=${k}]`;
  assert.equal(await p.inputValue(f('user')), 'source');
  await p.fill(f('host'), '127.0.0.1');
  await p.fill(f('port'), String(refuser.address().port));
  await p.fill(f('mount'), '/live');
  await p.fill(f('password'), 'very-secret-pw');
  await p.selectOption(f('tls'), 'off');
  assert.equal(await p.textContent(`${push} [data-role=castState]`), EN['ic.unsaved']);
  await p.click(role('castSave'));
  // Refused: the error, translated, while it tries again.
  const refused = EN['ic.error'].replace('{why}', EN['ic.err.login']);
  const retrying = EN['ic.retrying'].replace('{why}', EN['ic.err.login']);
  await until(p, ([a, b]) => { const t = document.querySelector('[data-panel=relay] .cast-t [data-role=castState]').textContent; return t === a || t === b; }, [refused, retrying]);
  const saved = await station.act('icecast', {});
  assert.deepEqual([saved.targets.length, saved.targets[0].mount, saved.targets[0].tls, saved.targets[0].pwSet], [1, '/live', 'off', true]);
  assert.ok(saved.targets[0].errors >= 1);
  assert.equal(JSON.stringify(saved).includes('very-secret-pw'), false);
  // A reload: the field is empty with the "stored" placeholder, and the
  // page holds the password nowhere.
  await p.reload();
  await until(p, () => !document.getElementById('consoleView').classList.contains('hidden'));
  await p.evaluate(() => { document.getElementById('setCard').open = true; });
  await until(p, () => !!document.querySelector('[data-panel=relay] .cast-t'));
  assert.equal(await p.inputValue(f('password')), '');
  assert.equal(await p.getAttribute(f('password'), 'placeholder'), '\u2022'.repeat(8));
  assert.equal(await p.textContent(`${push} [data-role=pwKept]`), EN['ic.pwKeep']);
  assert.equal((await p.content()).includes('very-secret-pw'), false);
  // Saving without typing a password keeps the stored one.
  await p.click(role('castSave'));
  await until(p, () => document.querySelector('.toast.show'));
  assert.equal((await station.act('icecast', {})).targets[0].pwSet, true);
  await until(p, ([a, b]) => { const t = document.querySelector('[data-panel=relay] .cast-t [data-role=castState]').textContent; return t === a || t === b; }, [refused, retrying]);
  assert.deepEqual(await violations(p), []);
  assert.deepEqual(p.errors, []);
  await p.locator(push).scrollIntoViewIfNeeded();
  await shoot(p, 'icecast-desktop');
  await p.context().close();
});

await R.run('now playing in the status card, and a player at the public address marked in the listener list', async () => {
  const p = await openConsole({ viewport: { width: 390, height: 844 } });
  await station.act('nowplaying', { t: 'Ärtist – Sång' });
  await until(p, () => document.getElementById('npText').textContent === 'Ärtist – Sång');
  assert.equal(await p.isVisible('#npLine'), true);
  // A media player tunes in without a credential.
  const ctl = new AbortController();
  const r = await fetch(station.url + 'canli.mp3', { headers: { 'User-Agent': 'VLC/3.0.18 LibVLC/3.0.18' }, signal: ctl.signal });
  assert.equal(r.status, 200);
  R.atEnd(() => ctl.abort());
  const pill = EN['people.player'];
  await until(p, (want) => Array.from(document.querySelectorAll('[data-panel=people] .pill')).some((x) => x.textContent === want), pill);
  const kick = await p.$$eval('[data-panel=people] [data-action=kick], [data-panel=people] button', (bs) => bs.map((b) => b.textContent));
  assert.ok(kick.includes(EN['people.kick']), JSON.stringify(kick));
  const width = await p.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `the page is ${width} px wide`);
  if (SHOTS) {
    await p.locator('[data-panel=people]').scrollIntoViewIfNeeded();
    await p.locator('[data-panel=people]').screenshot({ path: path.join(SHOTS, 'people-player-phone.png') });
    await p.locator('#npLine').scrollIntoViewIfNeeded();
    await p.screenshot({ path: path.join(SHOTS, 'status-np-phone.png') });
    await p.setViewportSize({ width: 1366, height: 900 });
    await p.locator('[data-panel=people]').scrollIntoViewIfNeeded();
    await p.locator('[data-panel=people]').screenshot({ path: path.join(SHOTS, 'people-player-desktop.png') });
    await p.evaluate(() => { document.getElementById('setCard').open = true; });
    await p.locator('[data-panel=relay] .cast').scrollIntoViewIfNeeded();
    await p.locator('[data-panel=relay] .cast').screenshot({ path: path.join(SHOTS, 'icecast-desktop-card.png') });
    await p.setViewportSize({ width: 390, height: 844 });
    await p.locator('[data-panel=relay] .cast').scrollIntoViewIfNeeded();
    await p.locator('[data-panel=relay] .cast').screenshot({ path: path.join(SHOTS, 'icecast-phone.png') });
  }
  assert.deepEqual(p.errors, []);
  ctl.abort();
  await p.context().close();
});

await R.finish();
