// The listener page, the embed card and the legal pages in headless Chromium
// against the real station binary.
import assert from 'node:assert/strict';
import { startStation, setUp, launch, until, runner, dictionary, sleep } from './harness.mjs';

const D = dictionary();
const R = runner();
let station, browser;

try {
  station = await setUp(await startStation());
  browser = await launch();
} catch (e) {
  console.log('FAIL start-up\n     ' + (e && e.stack || e));
  console.log('0 passed, 1 failed');
  process.exit(1);
}
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

// Opens a page in a fresh profile with the given browser language; collects script errors.
async function open(pathAndQuery = '', { locale = 'en-US', viewport } = {}) {
  const ctx = await browser.newContext({ locale, viewport: viewport || { width: 1280, height: 900 } });
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(station.url + pathAndQuery);
  return page;
}
const text = (page, sel) => page.$eval(sel, (el) => el.textContent.trim());
const visible = (page, sel) => page.$eval(sel, (el) => !el.closest('.hidden') && getComputedStyle(el).display !== 'none');

await R.run('the listener page shows the station in English', async () => {
  const page = await open();
  await until(page, () => document.getElementById('station').textContent === 'Night Owl');
  // The server filled in the sharing tags; the page then titles itself.
  assert.equal(await page.$eval('meta[property="og:title"]', (m) => m.content), 'Night Owl');
  await until(page, () => document.title === 'Night Owl · Live internet radio');
  const cases = [
    ['#tagline', 'Jazz every night'],
    ['#airChip', D.en.notLive],
    ['#modeChip', D.en['mode.podcast']],
    ['#now', D.en.notStarted],
    ['#joinBtn', D.en['l.join']],
    ['#intro', D.en['l.introPro']],
    ['#footer', 'Night Owl · internet radio powered by Tavrilo']
  ];
  for (const [sel, want] of cases) assert.equal(await text(page, sel), want, sel);
  assert.equal(await page.$eval('#name', (el) => el.placeholder), D.en['l.namePh']);
  assert.equal(await page.$$eval('.logo svg', (l) => l.length), 1, 'built-in logo');
  assert.equal(await page.$eval('link[rel~="icon"]', (l) => l.getAttribute('href')), 'icon.svg');
  assert.equal(await page.$eval('#joinBtn', (b) => b.querySelectorAll('svg').length), 1);
  assert.equal(await visible(page, '#joinForm'), true);
  assert.equal(await visible(page, '#joinedView'), false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

await R.run('the language picker re-translates the whole page and keeps icons', async () => {
  const page = await open();
  const order = await page.$$eval('select.lang option', (os) => os.map((o) => o.value + ':' + o.textContent));
  assert.deepEqual(order.map((o) => o.split(':')[0]), ['en', 'tr', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'sv', 'no', 'da', 'fi', 'ru', 'uk', 'az', 'hi', 'ja']);
  assert.ok(order.includes('ja:' + D.ja['lang.name']));
  for (const lang of ['de', 'ja', 'tr']) {
    await page.selectOption('select.lang', lang);
    const L = D[lang];
    assert.equal(await page.$eval('html', (h) => h.lang), lang);
    assert.equal(await text(page, '#joinBtn'), L['l.join']);
    assert.equal(await page.$eval('#joinBtn', (b) => b.querySelectorAll('svg').length), 1, 'icon kept');
    assert.equal(await text(page, '#airChip'), L.notLive);
    assert.equal(await text(page, '#now'), L.notStarted);
    assert.equal(await text(page, 'a[href="terms.html"]'), L.terms);
    assert.equal(await page.$eval('#name', (el) => el.placeholder), L['l.namePh']);
    assert.equal(await page.title(), 'Night Owl · ' + L['tagline.default']);
    assert.equal(await text(page, '#footer'), L['footer.listener'].replace('{station}', 'Night Owl').replace(/<[^>]+>/g, ''));
  }
  // The choice is remembered.
  await page.reload();
  await until(page, (want) => document.getElementById('joinBtn').textContent.trim() === want, D.tr['l.join']);
  assert.equal(await page.evaluate(() => localStorage.getItem('tvl_lang')), 'tr');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

await R.run('the browser language picks the dictionary', async () => {
  for (const [locale, lang] of [['nb-NO', 'no'], ['pt-BR', 'pt'], ['uk-UA', 'uk'], ['xx-YY', 'en']]) {
    const page = await open('', { locale });
    assert.equal(await page.$eval('html', (h) => h.lang), lang, locale);
    assert.equal(await text(page, '#joinBtn'), D[lang]['l.join'], locale);
    assert.equal(await page.$eval('select.lang', (s) => s.value), lang);
    await page.context().close();
  }
});

await R.run('the idle poll follows the station settings', async () => {
  const page = await open();
  await until(page, () => document.getElementById('station').textContent === 'Night Owl');
  await station.act('settings', { station: 'Early Bird', tagline: '', mode: 'muzik' });
  await until(page, () => document.getElementById('station').textContent === 'Early Bird', undefined, 9000);
  await until(page, (want) => document.getElementById('tagline').textContent === want, D.en['tagline.default']);
  assert.equal(await text(page, '#modeChip'), D.en['mode.muzik']);
  await station.act('settings', { station: 'Night Owl', tagline: 'Jazz every night', mode: 'podcast' });
  await page.context().close();
});

await R.run('an invitation code is normalised and checked', async () => {
  const page = await (async () => {
    const ctx = await browser.newContext({ locale: 'en-US' });
    const p = await ctx.newPage();
    p.sent = [];
    p.on('request', (r) => { if (r.url().endsWith('/api/invcheck')) p.sent.push(r.postData()); });
    await p.goto(station.url + '?invite=ab-12');
    return p;
  })();
  await until(page, (want) => document.getElementById('invNote').textContent === want, D.en['e.invite_bad']);
  assert.deepEqual(page.sent.map((s) => JSON.parse(s)), [{ code: 'AB12' }]);
  assert.equal(await page.$eval('#invNote', (n) => n.className), 'note err');
  assert.equal(await visible(page, '#joinForm'), false);
  await page.context().close();
});

await R.run('an invitation-only station hides the join form', async () => {
  await station.act('settings', { inviteOnly: true });
  const page = await open();
  await until(page, (want) => document.getElementById('invNote').textContent === want, D.en['l.inviteOnly']);
  assert.equal(await visible(page, '#joinForm'), false);
  await page.selectOption('select.lang', 'fr');
  assert.equal(await text(page, '#invNote'), D.fr['l.inviteOnly']);
  await station.act('settings', { inviteOnly: false });
  await until(page, () => !document.getElementById('joinForm').classList.contains('hidden'), undefined, 9000);
  await page.context().close();
});

await R.run('the service worker takes the pages but not the API', async () => {
  const page = await open();
  const script = await page.evaluate(async () => (await navigator.serviceWorker.ready).active.scriptURL);
  assert.match(script, /\/sw\.js$/);
  await page.reload();
  assert.equal(await page.evaluate(() => !!navigator.serviceWorker.controller), true);
  const served = await page.evaluate(async () => {
    const r = await fetch('api/status', { cache: 'no-store' });
    return (await r.json()).station;
  });
  assert.equal(served, 'Night Owl');
  await page.context().close();
});

await R.run('the embed card and the legal pages', async () => {
  const card = await open('embed.html', { locale: 'de-DE', viewport: { width: 440, height: 96 } });
  await until(card, () => document.getElementById('name').textContent === 'Night Owl');
  assert.equal(await card.title(), 'Night Owl');
  assert.equal(await text(card, '#line'), D.de.notLive);
  assert.equal(await text(card, '#listen'), D.de['pr.listenShort']);
  assert.equal(await card.$eval('#listen', (a) => a.target + ' ' + new URL(a.href).pathname), '_blank /');
  assert.equal(await card.$$eval('link[rel=stylesheet]', (l) => l.length), 0);
  await card.context().close();

  for (const [file, intro, keys] of [
    ['privacy.html', 'pr.intro', ['pr.h1', 'pr.h2', 'legal.note', 'legal.back']],
    ['terms.html', 'terms.intro', ['terms.h1', 'terms.h5', 'terms.p5', 'legal.back']]
  ]) {
    const page = await open(file, { locale: 'es-ES' });
    await until(page, () => document.getElementById('intro').textContent.includes('Night Owl'));
    assert.equal(await text(page, '#intro'), D.es[intro].replace('{station}', 'Night Owl').replace(/<[^>]+>/g, ''));
    assert.match(await text(page, '#heading'), /Night Owl/);
    const shown = await page.$$eval('[data-t]', (els) => els.map((e) => e.textContent.trim()));
    for (const k of keys) assert.ok(shown.includes(D.es[k]), `${file} ${k}`);
    await page.selectOption('select.lang', 'ru');
    assert.equal(await text(page, '#intro'), D.ru[intro].replace('{station}', 'Night Owl').replace(/<[^>]+>/g, ''));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

// Joining needs the audience actions of the server; they are tested once the build has them.
if (await station.supports('join', { name: '' })) {
  await R.run('a listener joins, waits for the broadcast and leaves', async () => {
    const page = await open();
    await page.fill('#name', 'Ada');
    await page.click('#joinBtn');
    await until(page, (want) => document.getElementById('note').textContent === want, D.en['l.waitLive']);
    assert.equal(await visible(page, '#chatCard'), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('tvl_name')), 'Ada');
    await page.click('#leaveBtn');
    await until(page, (want) => document.getElementById('joinNote').textContent === want, D.en['l.left']);
    assert.equal(await visible(page, '#joinForm'), true);
    await page.context().close();
  });
} else {
  R.skip('a listener joins, waits for the broadcast and leaves', 'the station has no "join" action yet');
}

await R.finish();
