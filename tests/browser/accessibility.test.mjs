// Accessibility of the console and the listener page: axe-core runs in the
// real pages (setup, sign-in, console idle and live, listener before and after
// joining; English and Russian) and no serious or critical violation may
// remain; then what axe cannot judge by itself: the keyboard reaches and
// works the file choosers with a visible focus ring, switches that name their
// state in the label carry no pressed state, and status notes are live regions.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, dictionary, ROOT } from './harness.mjs';

const D = dictionary();
const R = runner();
const require = createRequire(path.join(ROOT, 'node_modules/'));
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

const { fresh, station, browser } = await R.startUp(async () => ({
  fresh: await startStation(),
  station: await setUp(await startStation()),
  browser: await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']),
}));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());
R.atEnd(() => fresh.stop());

async function open(url, { lang = 'en', token = '', width = 1280 } = {}) {
  const ctx = await browser.newContext({ locale: lang === 'ru' ? 'ru-RU' : 'en-US', viewport: { width, height: 900 } });
  await ctx.addInitScript(([l, t]) => {
    localStorage.setItem('tvl_lang', l);
    if (t) localStorage.setItem('tvl_token', t);
  }, [lang, token]);
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(url);
  return page;
}

// The serious and critical violations axe finds in the page as it is now, one line each.
async function violations(page) {
  if (!(await page.evaluate(() => !!window.axe))) {
    await page.addScriptTag({ content: AXE });
    // Colours are judged at rest, not halfway through a fade.
    await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
  }
  const found = await page.evaluate(async (tags) => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.impact} ${v.id}: ${v.nodes.slice(0, 4).map((n) => n.target.join(' ') + (n.any[0] ? ' (' + n.any[0].message + ')' : '')).join('; ')}`);
  }, TAGS);
  return found;
}
const shownView = (page, id) => until(page, (v) => !document.getElementById(v).classList.contains('hidden'), id, 10000);

for (const lang of ['en', 'ru']) {
  await R.run(`${lang}: the setup and sign-in views have no serious or critical violation`, async () => {
    const setup = await open(fresh.url + 'console.html', { lang });
    await shownView(setup, 'setupView');
    // With the form's error note shown.
    await setup.fill('#setupStation', 'Night Owl');
    await setup.fill('#setupPw', 'one-password');
    await setup.fill('#setupPw2', 'another-password');
    await setup.check('#setupResp');
    await setup.click('#setupBtn');
    await until(setup, () => !document.getElementById('setupErr').classList.contains('hidden'));
    const found = await violations(setup);
    await setup.context().close();
    const login = await open(station.url + 'console.html', { lang });
    await shownView(login, 'loginView');
    await login.fill('#loginPw', 'wrong-password-1');
    await login.click('#loginBtn');
    await until(login, () => !document.getElementById('loginErr').classList.contains('hidden'));
    found.push(...await violations(login));
    await login.context().close();
    assert.deepEqual(found, []);
  });

  await R.run(`${lang}: the console, idle and live with its settings open, and a listener hearing it have no serious or critical violation`, async () => {
    // Idle on a desktop, live on a phone.
    {
      const page = await open(station.url + 'console.html', { lang, token: station.token, width: 1280 });
      await shownView(page, 'consoleView');
      await until(page, () => document.getElementById('limitPill').textContent.trim() !== '');
      await page.click('#setCard summary');
      // Judged at the top of the page: scrolled further, whatever passes
      // under the live strip (it stays in view) is partly hidden for a moment.
      await page.evaluate(() => window.scrollTo(0, 0));
      const idle = await violations(page);
      await page.context().close();
      assert.deepEqual(idle, [], 'idle at 1280 px');
    }
    for (const width of [390]) {
      const page = await open(station.url + 'console.html', { lang, token: station.token, width });
      await shownView(page, 'consoleView');
      await until(page, () => document.getElementById('limitPill').textContent.trim() !== '');
      await page.click('#setCard summary');
      await page.click('#liveBtn');
      await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
      const live = await violations(page);
      // A listener hearing the broadcast.
      if (width === 390) {
        const lis = await open(station.url, { lang, width });
        await lis.fill('#name', 'Ada');
        await lis.click('#joinBtn');
        await until(lis, (want) => document.getElementById('note').textContent === want, D[lang]['l.listening'], 20000);
        live.push(...await violations(lis));
        await lis.click('#leaveBtn');
        await lis.context().close();
      }
      await page.click('#liveBtn');
      await until(page, () => !document.getElementById('airChip').classList.contains('live'), undefined, 15000);
      assert.deepEqual(page.errors, []);
      await page.context().close();
      assert.deepEqual(live, [], `live at ${width} px`);
    }
  });

  await R.run(`${lang}: the listener page, before and after joining, has no serious or critical violation`, async () => {
    const page = await open(station.url, { lang, width: 390 });
    await until(page, () => !document.getElementById('joinForm').classList.contains('hidden'));
    const before = await violations(page);
    await page.fill('#name', 'Ada');
    await page.click('#joinBtn');
    await until(page, () => !document.getElementById('joinedView').classList.contains('hidden'));
    await until(page, (want) => document.getElementById('note').textContent === want, D[lang]['l.waitLive']);
    const after = await violations(page);
    await page.click('#leaveBtn');
    await page.context().close();
    assert.deepEqual([...before, ...after], []);
  });
}

await R.run('the keyboard reaches the station icon chooser, shows where it is and opens the file dialog with Enter or Space', async () => {
  const page = await open(station.url + 'console.html', { token: station.token });
  await shownView(page, 'consoleView');
  // Listen from the start: file dialogs are caught only once the listener is in place.
  const opened = [];
  page.on('filechooser', (fc) => opened.push(fc));
  await page.click('#setCard summary');
  // Tab from the control before it.
  await page.focus('#setMax');
  let hops = 0;
  while (hops++ < 6 && !(await page.evaluate(() => document.activeElement && document.activeElement.id === 'iconFile'))) await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'iconFile', 'Tab reaches the chooser');
  // The visible button around it wears a focus ring.
  const ring = await page.$eval('#iconFile', (i) => { const s = getComputedStyle(i.closest('.file-btn')); return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2; });
  assert.ok(ring, 'focus ring on the chooser button');
  for (const key of ['Enter', 'Space']) {
    if (key !== 'Enter') await page.focus('#iconFile');
    const n = opened.length;
    await page.keyboard.press(key);
    for (let i = 0; i < 50 && opened.length === n; i++) await page.waitForTimeout(100);
    assert.equal(opened.length, n + 1, `${key} opens the file dialog`);
    assert.equal(await opened[n].element().evaluate((i) => i.id), 'iconFile', key);
  }
  await page.context().close();
});

await R.run('switches that say their state carry no pressed state; groups are named; notes are live regions', async () => {
  const page = await open(station.url + 'console.html', { token: station.token });
  await shownView(page, 'consoleView');
  await until(page, () => document.getElementById('limitPill').textContent.trim() !== '');
  const before = await page.$eval('#apprBtn', (b) => b.textContent.trim());
  await page.click('#apprBtn');
  await until(page, (b) => document.getElementById('apprBtn').textContent.trim() !== b, before);
  for (const id of ['apprBtn', 'chatBtn']) {
    assert.equal(await page.$eval('#' + id, (b) => b.getAttribute('aria-pressed')), null, id);
  }
  await page.click('#apprBtn');
  await until(page, (b) => document.getElementById('apprBtn').textContent.trim() === b, before);
  // The mode group is named by its visible label.
  const modeName = await page.$eval('#modeSeg', (g) => g.getAttribute('aria-labelledby').split(' ').map((id) => document.getElementById(id).textContent.trim()).join(' '));
  assert.equal(modeName, D.en['c.modeLabel']);
  const roles = await page.evaluate(() => Object.fromEntries(['sendNote', 'silenceWarn', 'duckState', 'tunText', 'adjState']
    .map((id) => { const n = document.getElementById(id); return [id, n && (n.getAttribute('role') || n.getAttribute('aria-live'))]; })));
  assert.deepEqual(roles, { sendNote: 'status', silenceWarn: 'alert', duckState: 'status', tunText: 'status', adjState: 'status' });
  await page.context().close();
  const lis = await open(station.url);
  assert.equal(await lis.$eval('#note', (n) => n.getAttribute('role')), 'status');
  assert.equal(await lis.$eval('#joinNote', (n) => n.getAttribute('role')), 'status');
  await lis.context().close();
});

await R.finish();
