// The console's promotion card in headless Chromium against the real station:
// the QR download (its file name, and a QR reader reads the listener link from
// it), a name of markup in the embed code and on the poster, the share message
// across a language change, and a fake quick tunnel whose link takes over the
// QR code, message, embed and button code, and the poster's foot.
// With TVL_SHOTS=/some/folder it also saves the card at desktop and phone
// sizes and the A4 and A5 posters printed to PDF.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, dictionary, sleep } from './harness.mjs';

const D = dictionary();
const EN = D.en;
const R = runner();
const SHOTS = process.env.TVL_SHOTS || '';
const fill = (s, v) => s.replace(/\{(\w+)\}/g, (m, k) => (v[k] === undefined ? m : String(v[k])));
const TUNNEL = 'https://quiet-river-42.trycloudflare.com';

// A fake tunnel client: announces its public address on standard error like
// the real one, then stays up until the station ends it.
const fake = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-promo-cfd-'));
fs.writeFileSync(path.join(fake, 'cloudflared'), [
  '#!/bin/sh',
  'echo $$ >> ' + fake + '/pids',
  "echo '2026-06-01T10:00:00Z INF Requesting new quick Tunnel on https://api.trycloudflare.com...' >&2",
  'sleep 0.2',
  "echo '2026-06-01T10:00:01Z INF |  " + TUNNEL + "                     |' >&2",
  'sleep 120 &',
  'echo $! >> ' + fake + '/pids',
  'wait', ''].join('\n'), { mode: 0o755 });
R.atEnd(() => {
  // Anything of the fake's that outlived the station.
  let pids = [];
  try { pids = fs.readFileSync(path.join(fake, 'pids'), 'utf8').split('\n').filter(Boolean).map(Number); } catch { /* none */ }
  for (const pid of pids) { try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ } }
  fs.rmSync(fake, { recursive: true, force: true });
});

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-promo-'));
R.atEnd(() => fs.rmSync(tmp, { recursive: true, force: true }));

const { station, browser } = await R.startUp(async () => {
  const s = await setUp(await startStation({ env: { TVL_CLOUDFLARED: path.join(fake, 'cloudflared') } }),
    { station: 'Sunset Radio', tagline: 'Warm tunes by the sea' });
  return { station: s, browser: await launch() };
});
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

// A signed-in console with the promotion card open. window.print only counts
// its calls (also in the poster windows the page opens).
async function openConsole({ locale = 'en-US', viewport = { width: 1366, height: 900 } } = {}) {
  const ctx = await browser.newContext({ locale, viewport, acceptDownloads: true });
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: station.url.replace(/\/$/, '') });
  await ctx.addInitScript((t) => {
    try { if (location.pathname.endsWith('console.html')) localStorage.setItem('tvl_token', t); } catch { /* a poster window */ }
    window.print = () => { window.printed = (window.printed || 0) + 1; };
  }, station.token);
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.djReplies = [];
  page.on('response', async (r) => {
    if (!r.url().endsWith('/api/dj')) return;
    const at = Date.now();
    try { page.djReplies.push({ at, body: await r.json() }); } catch { /* not JSON */ }
  });
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden'));
  await page.click('#promoCard > summary');
  await page.locator('[data-panel=promo] [data-role=qr]').waitFor();
  return page;
}
const P = '[data-panel=promo] ';
const value = (page, role) => page.$eval(`${P}[data-role=${role}]`, (e) => e.value);
const shownUrl = (page) => page.$eval(`${P}[data-role=url]`, (e) => e.textContent);
const firstAddr = (page) => until(page, () => { const a = document.querySelector('#addrList .addr a'); return a && a.textContent; });
const waitToast = (page, want) => until(page, (w) => { const e = document.querySelector('.toast.show'); return e && e.textContent === w; }, want, 8000);
const readQr = (file) => execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).trim();

async function download(page) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(`${P}[data-role=png]`)]);
  const file = path.join(tmp, dl.suggestedFilename());
  await dl.saveAs(file);
  return { name: dl.suggestedFilename(), file };
}
function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.toString('latin1', 1, 4), 'PNG');
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}
// Waits until the card shows a value (its message box, say) containing want.
const cardHas = (page, role, want, timeout = 8000) =>
  until(page, ([r, w]) => document.querySelector(`[data-panel=promo] [data-role=${r}]`).value.includes(w), [role, want], timeout);

async function poster(page, size) {
  const [pop] = await Promise.all([page.waitForEvent('popup'), page.click(`${P}[data-role=${size}]`)]);
  await pop.waitForLoadState();
  return pop;
}

const page = await R.startUp(() => openConsole());
R.atEnd(() => page.context().close());

await R.run('the QR download of "Sunset Radio" is sunset-radio-qr.png and reads as the listener link', async () => {
  const link = await firstAddr(page);
  await until(page, (w) => document.querySelector('[data-panel=promo] [data-role=url]').textContent === w, link);
  const { name, file } = await download(page);
  assert.equal(name, 'sunset-radio-qr.png');
  assert.equal(readQr(file), link);
  const [w, h] = pngSize(file);
  assert.equal(w, h);
  assert.ok(w <= 1200 && w > 1100, `drawn for 1200 pixels: ${w}`);
  const screen = await page.$eval(`${P}[data-role=qr]`, (c) => [c.width, c.height]);
  assert.ok(screen[0] === screen[1] && screen[0] <= 220 && screen[0] > 190, `drawn for 220 pixels: ${screen}`);
  await until(page, () => document.querySelectorAll('a[download]').length === 0, undefined, 3000);
  assert.equal(await value(page, 'msg'), fill(EN['pr.msgText'], { station: 'Sunset Radio', url: link }));
  assert.equal(await value(page, 'embed'), `<iframe src="${link}embed.html" title="Sunset Radio"` +
    ' style="width:100%;height:96px;border:0;max-width:440px;border-radius:16px" loading="lazy"></iframe>');
  // The copy buttons put exactly the box's code on the clipboard.
  await page.click(`${P}[data-role=embedCopy]`);
  await waitToast(page, EN.copied);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await value(page, 'embed'));
});

await R.run('a name of only punctuation downloads radio-qr.png', async () => {
  await station.act('settings', { station: '!!! ··· ???' });
  await cardHas(page, 'embed', 'title="!!! ··· ???"');
  assert.equal((await download(page)).name, 'radio-qr.png');
});

await R.run('a name with a markup tag stays text in the embed title, the button code and on the poster', async () => {
  const name = '<b>Sun</b> & Sea';
  await station.act('settings', { station: name });
  await cardHas(page, 'embed', 'title="&lt;b&gt;Sun&lt;/b&gt; &amp; Sea"');
  assert.ok((await value(page, 'button')).includes('▶ &lt;b&gt;Sun&lt;/b&gt; &amp; Sea · ' + EN['pr.listenShort'] + '</a>'));
  await page.fill(`${P}[data-role=line]`, '<i>Fridays</i> 8 pm');
  const pop = await poster(page, 'a4');
  assert.equal(await pop.title(), name + ' · A4');
  assert.equal(await pop.$eval('h1', (h) => h.textContent), name);
  assert.equal(await pop.$eval('h1', (h) => h.children.length), 0);
  assert.equal(await pop.$eval('.line', (p) => p.textContent), '<i>Fridays</i> 8 pm');
  assert.equal(await pop.$$eval('.body b, .body i', (l) => l.length), 0);
  await pop.close();
  await page.fill(`${P}[data-role=line]`, '');
  await station.act('settings', { station: 'Sunset Radio' });
  await cardHas(page, 'embed', 'title="Sunset Radio"');
});

await R.run('an edited message stays until a language change brings the translated default', async () => {
  const link = await shownUrl(page);
  const mine = 'Come and listen tonight! ' + link;
  await page.fill(`${P}[data-role=msg]`, mine);
  assert.equal(await page.$eval(`${P}[data-role=wa]`, (a) => a.href), 'https://wa.me/?text=' + encodeURIComponent(mine));
  // A change the card redraws for (the tagline is on the poster only) keeps the edit.
  await station.act('settings', { station: 'Sunset Radio FM' });
  await cardHas(page, 'embed', 'title="Sunset Radio FM"');
  assert.equal(await value(page, 'msg'), mine);
  await page.selectOption('select.lang', 'ru');
  const want = fill(D.ru['pr.msgText'], { station: 'Sunset Radio FM', url: link });
  await until(page, (w) => document.querySelector('[data-panel=promo] [data-role=msg]').value === w, want, 3000);
  assert.equal(await page.$eval(`${P}[data-role=wa]`, (a) => a.href), 'https://wa.me/?text=' + encodeURIComponent(want));
  assert.ok((await value(page, 'button')).endsWith(' · ' + D.ru['pr.listenShort'] + '</a>'));
  await page.selectOption('select.lang', 'en');
  await cardHas(page, 'msg', 'Tap to listen');
  await station.act('settings', { station: 'Sunset Radio' });
});

await R.run('a tunnel link takes over the QR code, message, embed and button code within 3 s', async () => {
  const old = await shownUrl(page);
  await station.act('settings', { tunnel: true });
  const link = TUNNEL + '/';
  const seen = await until(page, (w) => { const a = document.querySelector('#addrList .addr a'); return a && a.textContent === w; }, link, 20000);
  assert.ok(seen);
  // The reply's body is read after the page has it: give the recorder a moment.
  let first;
  for (let t0 = Date.now(); !(first = page.djReplies.find((r) => r.body && r.body.tunUrl === link)) && Date.now() - t0 < 5000;) await sleep(50);
  assert.ok(first, 'a poll carried the tunnel link');
  await until(page, (w) => {
    const v = (r) => document.querySelector(`[data-panel=promo] [data-role=${r}]`).value;
    return document.querySelector('[data-panel=promo] [data-role=qr]').getAttribute('data-url') === w &&
      v('msg').endsWith(w) && v('embed').includes(`src="${w}embed.html"`) && v('button').includes(`href="${w}"`);
  }, link, 6000);
  const took = Date.now() - first.at;
  assert.ok(took <= 3000, `took ${took} ms`);
  assert.notEqual(old, link);
  // The QR code on the card now reads as the tunnel link.
  const png = await page.$eval(`${P}[data-role=qr]`, (c) => c.toDataURL('image/png').split(',')[1]);
  const file = path.join(tmp, 'screen-qr.png');
  fs.writeFileSync(file, Buffer.from(png, 'base64'));
  assert.equal(readQr(file), link);
});

await R.run('the A4 poster: the QR code as vector squares, the bare host name at its foot, printing by itself', async () => {
  const link = TUNNEL + '/';
  const pop = await poster(page, 'a4');
  assert.equal(await pop.$eval('.foot', (f) => f.textContent), 'quiet-river-42.trycloudflare.com');
  const svg = await pop.$eval('.qr svg', (s) => ({
    box: s.getAttribute('viewBox'), crisp: s.getAttribute('shape-rendering'),
    squares: s.querySelectorAll('g rect[width="1"][height="1"]').length,
    width: s.getBoundingClientRect().width
  }));
  const n = Number(svg.box.split(' ')[2]) - 8;
  assert.equal(svg.crisp, 'crispEdges');
  assert.ok(n >= 21 && (n - 17) % 4 === 0, `a QR code's size: ${n}`);
  assert.ok(svg.squares > n * n / 4, `${svg.squares} dark squares`);
  assert.ok(Math.abs(svg.width - 92 * 96 / 25.4) < 2, `92 mm wide: ${svg.width}`);
  assert.deepEqual(await pop.$eval('html', (h) => [h.lang, h.dir]), ['en', 'ltr']);
  assert.equal(await pop.$eval('.pill', (e) => e.textContent), EN['pr.listen']);
  assert.equal(await pop.$eval('.scan', (e) => e.textContent), EN['pr.scan']);
  assert.equal(await pop.$eval('.bar button', (e) => e.textContent), EN['pr.print']);
  // The print dialog opens once the icon has loaded (or failed).
  await until(pop, () => window.printed === 1, undefined, 5000);
  assert.equal(await pop.$eval('#icon', (i) => i.classList.contains('gone')), false);
  await pop.emulateMedia({ media: 'print' });
  assert.equal(await pop.$eval('.bar', (b) => getComputedStyle(b).display), 'none');
  // The vector QR code printed reads as the link.
  await pop.setViewportSize({ width: 900, height: 1300 });
  const shot = path.join(tmp, 'poster-qr.png');
  await pop.locator('.qr svg').screenshot({ path: shot });
  assert.equal(readQr(shot), link);
  if (SHOTS) {
    fs.mkdirSync(SHOTS, { recursive: true });
    await pop.pdf({ path: path.join(SHOTS, 'poster-a4.pdf'), preferCSSPageSize: true, printBackground: true });
  }
  await pop.close();
  const a5 = await poster(page, 'a5');
  assert.equal(await a5.title(), 'Sunset Radio · A5');
  assert.ok(Math.abs(await a5.$eval('.qr svg', (s) => s.getBoundingClientRect().width) - 62 * 96 / 25.4) < 2, '62 mm wide');
  if (SHOTS) await a5.pdf({ path: path.join(SHOTS, 'poster-a5.pdf'), preferCSSPageSize: true, printBackground: true });
  await a5.close();
});

await R.run('a blocked poster window is told with "pr.popup"', async () => {
  await page.evaluate(() => { window.open = () => null; });
  await page.click(`${P}[data-role=a5]`);
  await waitToast(page, EN['pr.popup']);
});

if (SHOTS) {
  await R.run('pictures of the card at desktop and phone sizes', async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.fill(`${P}[data-role=line]`, 'Every Friday from 8 pm');
    await page.locator('#promoCard').screenshot({ path: path.join(SHOTS, 'promo-1366.png') });
    const phone = await openConsole({ viewport: { width: 390, height: 844 } });
    await phone.locator('#promoCard').screenshot({ path: path.join(SHOTS, 'promo-390.png') });
    await phone.context().close();
  });
}

await R.run('no script errors on the page', async () => {
  await station.act('settings', { tunnel: false });
  await sleep(300);
  assert.deepEqual(page.errors, []);
});

await R.finish();
