// The console's automatic-broadcast panel in headless Chromium against the
// real station: MP3 uploads through the chooser with their progress, the
// list redrawn from the server's replies, reordering, removal with its
// question, the switch, one change at a time, files refused before any
// request, and the panel's look in two languages and two window sizes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, dictionary, sleep, watchPage } from './harness.mjs';
import { fmtDur } from '../../web/assets/console/adjview.js?v=1.5.4';

const D = dictionary();
// An English text as the page shows it: a numeric {n} picks the key's plural form.
const EN = (k, v) => {
  const form = v && typeof v.n === 'number' ? k + '.' + new Intl.PluralRules('en').select(v.n) : k;
  return Object.entries(v || {}).reduce((s, [n, x]) => s.split('{' + n + '}').join(String(x)), D.en[form] || D.en[k]);
};
const R = runner();
// Screenshots go here when asked for (TVL_SHOTS=/some/folder).
const SHOTS = process.env.TVL_SHOTS || '';
const MAX = 314572800;

const { station, browser, files } = await R.startUp(async () => ({
  station: await setUp(await startStation()),
  browser: await launch(),
  files: makeFiles()
}));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());
R.atEnd(() => fs.rmSync(files.dir, { recursive: true, force: true }));

// Real MP3s from lame: a few seconds of a tone each, repeated whole to the
// wanted length (frames stand alone, so the station reads the sum); a text
// file; a file that only pretends to be an MP3; and a sparse file one byte
// over the station's limit, which takes no room on the disk.
function makeFiles() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-adj-'));
  const tone = (hz, seconds) => {
    const wav = path.join(dir, `tone-${hz}.wav`), mp3 = path.join(dir, `tone-${hz}.mp3`);
    const s = spawnSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', String(seconds), 'sine', String(hz)]);
    if (s.status !== 0) throw new Error('sox: ' + s.stderr);
    const l = spawnSync('lame', ['--silent', '-t', '-b', '128', wav, mp3]);
    if (l.status !== 0) throw new Error('lame: ' + l.stderr);
    return fs.readFileSync(mp3);
  };
  const put = (name, bytes) => { const p = path.join(dir, name); fs.writeFileSync(p, bytes); return p; };
  const repeat = (buf, n) => Buffer.concat(Array(n).fill(buf));
  const out = {
    dir,
    morning: put('Morning Light.mp3', repeat(tone(440, 5), 43)),
    cafe: put('Café Nights.MP3', repeat(tone(554, 5), 13)),
    jazz: put('Ночной джаз.mp3', repeat(tone(659, 5), 7)),
    text: put('notes.txt', 'not music'),
    fake: put('broken.mp3', Buffer.alloc(40000, 7)),
    huge: path.join(dir, 'huge.mp3')
  };
  fs.writeFileSync(out.huge, '');
  fs.truncateSync(out.huge, MAX + 1);
  return out;
}

// A signed-in console page; records script errors and the API requests.
async function openConsole({ locale = 'en-US', width = 1280, height = 900 } = {}) {
  const ctx = await browser.newContext({ locale, viewport: { width, height } });
  await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); }, station.token);
  const page = await ctx.newPage();
  watchPage(page, (action, r) => ({ action, body: action === 'adjadd' ? null : r.postData(), headers: r.headers() }));
  await page.goto(station.url + 'console.html');
  await until(page, () => { const c = document.getElementById('adjCard'); return c && !c.classList.contains('hidden') && document.querySelector('#adjState'); });
  return page;
}
const sent = (page, action) => page.calls.filter((c) => c.action === action);
const text = (page, sel) => page.$eval(sel, (el) => el.textContent.trim());
const rows = (page) => page.$$eval('#adjList .adj-row', (els) => els.map((li) => ({
  id: li.getAttribute('data-id'), name: li.querySelector('.adj-name').textContent, dur: li.querySelector('.adj-dur').textContent, cur: li.classList.contains('cur'),
  up: !li.querySelector('button.up').disabled, down: !li.querySelector('button.down').disabled
})));
async function waitText(page, sel, want, timeout) {
  try {
    await until(page, ([s, w]) => {
      const el = document.querySelector(s);
      return el && !el.closest('.hidden') && el.textContent.trim() === w;
    }, [sel, want], timeout);
  } catch (e) {
    const now = await page.$eval(sel, (el) => (el.closest('.hidden') ? '(hidden) ' : '') + el.textContent.trim()).catch(() => '(none)');
    throw new Error(`${sel}: waited for "${want}", shows "${now}"`);
  }
}
const library = () => station.act('adjlist');
// Waits until the state note names the track the station says is on the air.
async function waitPlaying(page, texts, timeout = 8000) {
  const end = Date.now() + timeout;
  for (;;) {
    const now = (await station.act('status')).adj;
    const want = now ? texts('adj.playing', { name: now.n }) : '';
    const shows = await text(page, '#adjState');
    if (now && shows === want) return now;
    if (Date.now() > end) throw new Error(`the state note shows "${shows}", the station plays ${JSON.stringify(now)}`);
    await sleep(200);
  }
}
const button = (page, i, kind) => page.locator(`#adjList .adj-row:nth-child(${i}) button.${kind}`);
async function shot(page, name) {
  if (!SHOTS) return;
  await page.screenshot({ path: path.join(SHOTS, name + '-page.png'), fullPage: true });
  await page.locator('#adjCard').screenshot({ path: path.join(SHOTS, name + '-card.png') });
}

const page = await R.startUp(() => openConsole());

await R.run('the panel shows an empty library with its limit', async () => {
  await waitText(page, '#adjState', EN('adj.empty'));
  assert.equal(await text(page, '#adjSum'), '0 tracks · 0:00 · ' + EN('adj.limit', { mb: 300 }));
  assert.equal(await page.$eval('#adjSwitch', (b) => b.disabled), true);
  assert.equal(await text(page, '#adjPill'), EN('adj.pillOff'));
  assert.deepEqual(sent(page, 'adjlist').length, 1);
  assert.deepEqual(await page.$eval('#adjFile', (i) => [i.accept, i.multiple]), ['.mp3,audio/mpeg', true]);
});

await R.run('three MP3s upload one after the other with their progress, then are listed', async () => {
  // A slow uplink, so the progress of the first (3.4 MB) file is seen on its way.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 2 * 1048576 });
  await page.evaluate(() => {
    window.adjNotes = [];
    const n = document.getElementById('adjNote');
    new MutationObserver(() => { if (!n.classList.contains('hidden')) window.adjNotes.push(n.textContent); })
      .observe(n, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  await page.setInputFiles('#adjFile', [files.morning, files.cafe, files.jazz]);
  if (SHOTS) {
    await until(page, () => /… [1-9]\d?%$/.test(document.getElementById('adjNote').textContent), null, 30000);
    await page.locator('#adjCard').screenshot({ path: path.join(SHOTS, 'adj-en-uploading-card.png') });
  }
  await waitText(page, '#adjNote', EN('adj.added', { n: 3 }), 60000);
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const notes = await page.evaluate(() => window.adjNotes);
  const pcts = (name) => notes.map((s) => new RegExp('^Uploading ' + name + '… (\\d+)%$').exec(s)).filter(Boolean).map((m) => Number(m[1]));
  const morning = pcts('Morning Light.mp3');
  assert.ok(morning.some((p) => p > 0 && p < 100), 'a percentage between 0 and 100 was shown: ' + morning.join(','));
  assert.deepEqual(morning, morning.slice().sort((a, b) => a - b), 'the percentage only grows');
  assert.ok(pcts('Café Nights.MP3').length && pcts('Ночной джаз.mp3').length, 'every file had its progress note');
  // Three requests, each with its name (without the extension) and the token.
  const ups = sent(page, 'adjadd');
  assert.equal(ups.length, 3);
  assert.deepEqual(ups.map((c) => decodeURIComponent(c.headers['x-tvl-name'])), ['Morning Light', 'Café Nights', 'Ночной джаз']);
  assert.ok(ups.every((c) => c.headers['x-tvl-token'] === station.token));
  const lib = await library();
  assert.deepEqual(lib.tracks.map((t) => t.n), ['Morning Light', 'Café Nights', 'Ночной джаз']);
  // About 43, 13 and 7 times five seconds.
  assert.deepEqual(lib.tracks.map((t) => Math.round(t.d / 5)), [43, 13, 7]);
  assert.deepEqual(await rows(page), [
    { id: lib.tracks[0].id, name: 'Morning Light', dur: fmtDur(lib.tracks[0].d), cur: false, up: false, down: true },
    { id: lib.tracks[1].id, name: 'Café Nights', dur: fmtDur(lib.tracks[1].d), cur: false, up: true, down: true },
    { id: lib.tracks[2].id, name: 'Ночной джаз', dur: fmtDur(lib.tracks[2].d), cur: false, up: true, down: false }
  ]);
  const total = lib.tracks.reduce((s, t) => s + t.d, 0);
  assert.equal(await text(page, '#adjSum'), EN('adj.sum', { n: 3, time: fmtDur(total) }) + ' · ' + EN('adj.limit', { mb: 300 }));
  assert.equal(await text(page, '#adjState'), EN('adj.stateOff'));
  assert.equal(await page.$eval('#adjSwitch', (b) => b.disabled), false);
});

await R.run('files refused before any request; a server refusal is collected with the name', async () => {
  const before = sent(page, 'adjadd').length;
  await page.setInputFiles('#adjFile', [files.text, files.huge]);
  const want = EN('adj.badType', { name: 'notes.txt' }) + ' · ' + EN('adj.tooBig', { name: 'huge.mp3', mb: 300 });
  await waitText(page, '#adjNote', want);
  assert.equal(await page.$eval('#adjNote', (n) => n.className), 'note warn adj-up');
  assert.equal(sent(page, 'adjadd').length, before, 'no upload request');

  await page.setInputFiles('#adjFile', [files.fake]);
  await waitText(page, '#adjNote', 'broken.mp3: ' + EN('e.adj_type'));
  assert.equal(sent(page, 'adjadd').length, before + 1);
  assert.equal((await library()).tracks.length, 3, 'nothing was added');
});

await R.run('up and down send the whole new order; the list follows the reply', async () => {
  const [a, b, c] = (await library()).tracks.map((t) => t.id);
  const before = sent(page, 'adj').length;
  await button(page, 1, 'down').click();
  await until(page, (id) => document.querySelector('#adjList .adj-row').getAttribute('data-id') === id, b);
  await button(page, 3, 'up').click();
  await until(page, (id) => document.querySelector('#adjList .adj-row:nth-child(2)').getAttribute('data-id') === id, c);
  const bodies = sent(page, 'adj').slice(before).map((x) => JSON.parse(x.body));
  assert.deepEqual(bodies, [{ order: [b, a, c] }, { order: [b, c, a] }]);
  assert.deepEqual((await library()).tracks.map((t) => t.id), [b, c, a]);
  assert.deepEqual((await rows(page)).map((r) => [r.id, r.up, r.down]), [[b, false, true], [c, true, true], [a, true, false]]);
});

await R.run('one change at a time: a second press while the first is under way sends nothing', async () => {
  const ids = (await library()).tracks.map((t) => t.id);
  const before = sent(page, 'adj').length;
  await page.evaluate(() => {
    const b = document.querySelectorAll('#adjList button.down');
    b[0].click();
    b[1].click();
  });
  await until(page, (id) => document.querySelector('#adjList .adj-row').getAttribute('data-id') === id, ids[1]);
  await sleep(300);
  assert.deepEqual(sent(page, 'adj').slice(before).map((x) => JSON.parse(x.body)), [{ order: [ids[1], ids[0], ids[2]] }]);
  assert.deepEqual((await library()).tracks.map((t) => t.id), [ids[1], ids[0], ids[2]]);
});

await R.run('remove asks first: declining sends nothing, accepting removes the track', async () => {
  const lib = await library();
  const last = lib.tracks[2];
  const before = sent(page, 'adj').length;
  const questions = [];
  page.once('dialog', (d) => { questions.push(d.message()); d.dismiss(); });
  await button(page, 3, 'remove').click();
  await sleep(300);
  assert.equal(sent(page, 'adj').length, before, 'declined: no request');
  page.once('dialog', (d) => { questions.push(d.message()); d.accept(); });
  await button(page, 3, 'remove').click();
  await until(page, () => document.querySelectorAll('#adjList .adj-row').length === 2);
  assert.deepEqual(questions, [EN('adj.removeQ', { name: last.n }), EN('adj.removeQ', { name: last.n })]);
  assert.deepEqual(sent(page, 'adj').slice(before).map((x) => JSON.parse(x.body)), [{ remove: last.id }]);
  assert.deepEqual((await library()).tracks.map((t) => t.id), lib.tracks.slice(0, 2).map((t) => t.id));
  const left = (await library()).tracks;
  assert.equal(await text(page, '#adjSum'), EN('adj.sum', { n: 2, time: fmtDur(left[0].d + left[1].d) }) + ' · ' + EN('adj.limit', { mb: 300 }));
});

await R.run('the switch: playing with the current track marked, paused while live, off again', async () => {
  const lib = await library();
  const before = sent(page, 'adj').length;
  await page.click('#adjSwitch');
  await waitText(page, '#adjPill', EN('adj.pillOn'));
  assert.equal(await text(page, '#adjSwitch'), EN('adj.turnOff'));
  // The station starts the first track; the next poll names it.
  await waitText(page, '#adjState', EN('adj.playing', { name: lib.tracks[0].n }));
  assert.deepEqual((await rows(page)).map((r) => r.cur), [true, false]);
  assert.equal((await station.act('status')).adj.id, lib.tracks[0].id);

  await station.act('live', { live: true });
  await waitText(page, '#adjState', EN('adj.paused'), 8000);
  assert.deepEqual((await rows(page)).map((r) => r.cur), [false, false], 'nothing marked while live');
  await station.act('live', { live: false });
  await waitText(page, '#adjState', EN('adj.playing', { name: lib.tracks[0].n }), 8000);

  await page.click('#adjSwitch');
  await waitText(page, '#adjState', EN('adj.stateOff'));
  assert.equal(await text(page, '#adjPill'), EN('adj.pillOff'));
  assert.equal(await text(page, '#adjSwitch'), EN('adj.turnOn'));
  assert.deepEqual(sent(page, 'adj').slice(before).map((x) => JSON.parse(x.body)), [{ on: true }, { on: false }]);
  assert.equal((await library()).on, false);
});

await R.run('"tracks added" goes away after 5 seconds', async () => {
  // A console of its own with the page clock under the test's hand.
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); }, station.token);
  const p = await ctx.newPage();
  await p.clock.install();
  await p.goto(station.url + 'console.html');
  await waitText(p, '#adjState', EN('adj.stateOff'));
  // From here the page's time moves only when the test says so.
  await p.clock.pauseAt(await p.evaluate(() => Date.now() + 1000));
  await p.setInputFiles('#adjFile', [files.morning]);
  await waitText(p, '#adjNote', EN('adj.added', { n: 1 }), 20000);
  await p.clock.runFor(4900);
  assert.equal(await p.$eval('#adjNote', (n) => n.classList.contains('hidden')), false, 'still shown before 5 s');
  await p.clock.runFor(200);
  assert.equal(await p.$eval('#adjNote', (n) => n.classList.contains('hidden')), true, 'hidden after 5 s');
  await ctx.close();
  assert.equal((await library()).tracks.length, 3);
});

await R.run('relabelled in Russian; the look at two window sizes', async () => {
  // The panel reads the list once; the track added from the other console shows after a reload.
  await page.reload();
  await until(page, () => document.querySelectorAll('#adjList .adj-row').length === 3);
  await page.click('#adjSwitch');
  const lib = await library();
  assert.deepEqual(lib.tracks.map((t) => t.n), ['Ночной джаз', 'Café Nights', 'Morning Light']);
  await waitPlaying(page, EN);
  await page.setViewportSize({ width: 1366, height: 900 });
  await shot(page, 'adj-en-1366');
  await page.selectOption('#langHost select', 'ru');
  const RU = (k, v) => Object.entries(v || {}).reduce((s, [n, x]) => s.split('{' + n + '}').join(String(x)), D.ru[k]);
  await waitPlaying(page, RU);
  assert.equal(await text(page, '#adjCard h2'), RU('adj.h'));
  assert.equal(await text(page, '#adjSwitch'), RU('adj.turnOff'));
  assert.equal(await page.$eval('#adjList button.remove', (b) => b.getAttribute('aria-label')), RU('adj.remove'));
  const total = lib.tracks.reduce((s, t) => s + t.d, 0);
  assert.equal(await text(page, '#adjSum'), RU('adj.sum', { n: 3, time: fmtDur(total) }) + ' · ' + RU('adj.limit', { mb: 300 }));
  await shot(page, 'adj-ru-1366');
  const phone = await openConsole({ locale: 'ru-RU', width: 390, height: 844 });
  await waitPlaying(phone, RU);
  await shot(phone, 'adj-ru-390');
  await phone.selectOption('#langHost select', 'en');
  await waitPlaying(phone, EN);
  await shot(phone, 'adj-en-390');
  const wide = await phone.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(wide <= 390, 'no sideways scrolling on a phone: ' + wide);
  assert.deepEqual(phone.errors, []);
  await phone.context().close();
  await page.click('#adjSwitch');
  await until(page, () => document.getElementById('adjPill').textContent !== '' && !document.querySelector('#adjList .cur'));
});

await R.run('no script errors', async () => {
  assert.deepEqual(page.errors, []);
});

await R.finish();
