// The console as one screen for the show, and a console that tells the
// truth, in headless Chromium against the real station: the live strip at a
// desktop and a phone size with the page scrolled to the chat; the AutoDJ
// panel following the queue and other consoles; uploads of a file the
// station already has; the status card naming what is on the air and who
// listens to what; plural forms; Music proposed for a playing deck; a mode
// change asked first while anybody listens; local-only links; the invited
// listener's page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, dictionary } from './harness.mjs';
import { recordStream } from './on_air.mjs';

const D = dictionary();
const R = runner();
// A text as the page shows it: a numeric {n} picks the language's plural form.
const T = (lang, k, v = {}) => {
  const form = typeof v.n === 'number' ? k + '.' + new Intl.PluralRules(lang).select(v.n) : k;
  const s = D[lang][form] !== undefined ? D[lang][form] : D[lang][k];
  return s.replace(/\{(\w+)\}/g, (m, n) => (v[n] === undefined ? m : String(v[n])));
};
const EN = (k, v) => T('en', k, v);

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-ws-'));
R.atEnd(() => fs.rmSync(tmp, { recursive: true, force: true }));

// Real MP3s from lame: a tone of a few seconds each.
function mp3(name, hz, seconds) {
  const wav = path.join(tmp, hz + '.wav'), out = path.join(tmp, name);
  const s = spawnSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', String(seconds), 'sine', String(hz)]);
  if (s.status !== 0) throw new Error('sox: ' + s.stderr);
  const l = spawnSync('lame', ['--silent', '-b', '128', wav, out]);
  if (l.status !== 0) throw new Error('lame: ' + l.stderr);
  return out;
}
const files = { morning: mp3('Morning.mp3', 440, 6), evening: mp3('Evening.mp3', 660, 6), long: mp3('Long.mp3', 550, 40) };

// A fake tunnel client: announces its address like the real one, then stays up.
const TUNNEL = 'https://calm-lake-17.trycloudflare.com';
fs.writeFileSync(path.join(tmp, 'cloudflared'), ['#!/bin/sh', 'echo $$ >> ' + tmp + '/pids',
  "echo '2026-06-01T10:00:01Z INF |  " + TUNNEL + "  |' >&2", 'sleep 120 &', 'echo $! >> ' + tmp + '/pids', 'wait', ''].join('\n'), { mode: 0o755 });
R.atEnd(() => {
  let pids = [];
  try { pids = fs.readFileSync(path.join(tmp, 'pids'), 'utf8').split('\n').filter(Boolean).map(Number); } catch { /* none */ }
  for (const pid of pids) { try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ } }
});

const { station, browser } = await R.startUp(async () => {
  const s = await setUp(await startStation({ env: { TVL_CLOUDFLARED: path.join(tmp, 'cloudflared') } }));
  await s.act('settings', { approval: true });
  return { station: s, browser: await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']) };
});
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

async function openConsole({ lang = 'en', width = 1366, height = 900, refuseUploads = false } = {}) {
  const ctx = await browser.newContext({ locale: lang, viewport: { width, height } });
  await ctx.addInitScript(([t, l]) => {
    if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('tvl_token', t); localStorage.setItem('tvl_lang', l); }
  }, [station.token, lang]);
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  // The station never takes an upload: the strip's alert says so.
  if (refuseUploads) await page.route('**/api/ingest', (r) => r.fulfill({ status: 503, body: '{"ok":false}' }));
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('[data-deck="B"]'));
  return page;
}
const textOf = (page, sel) => page.$eval(sel, (n) => n.textContent.trim());
const waitText = (page, sel, want, timeout = 10000) =>
  until(page, ([s, w]) => { const n = document.querySelector(s); return n && n.textContent.trim() === w; }, [sel, want], timeout)
    .catch(async () => { throw new Error(`${sel}: waited for "${want}", shows "${await textOf(page, sel).catch(() => '?')}"`); });
// Inside the viewport and not covered by anything else: a click there reaches it.
const usable = (page, sel) => page.$eval(sel, (n) => {
  const r = n.getBoundingClientRect();
  if (!r.width || !r.height || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) return 'outside: ' + JSON.stringify(r);
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return hit && (hit === n || n.contains(hit)) ? 'ok' : 'covered by ' + (hit ? hit.outerHTML.slice(0, 80) : 'nothing');
});
const joined = async (name) => {
  const r = await station.call('join', { name });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
};
// The next question the page asks (window.confirm), answered; fails when none comes.
const nextQuestion = (page, accept, ms = 8000) => new Promise((resolve, reject) => {
  const t = setTimeout(() => reject(new Error('the page asked nothing')), ms);
  page.once('dialog', (d) => { clearTimeout(t); resolve(d.message()); if (accept) d.accept(); else d.dismiss(); });
});
const row = async (id) => (await station.act('dj')).list.find((x) => x.id === id);
const STRIP = '[data-panel=strip]';

for (const [width, height] of [[1366, 900], [390, 844]]) {
  await R.run(`${width}×${height}: scrolled to the chat, the strip's on-air state, microphone, crossfader and alerts are in view and work; approving from it works`, async () => {
    const knocking = await joined('Knocking Kim ' + width);
    const page = await openConsole({ width, height, refuseUploads: true });
    try {
      await page.$eval('#chatCard', (n) => n.scrollIntoView({ block: 'center' }));
      assert.ok(await page.$eval('#chatCard', (n) => { const r = n.getBoundingClientRect(); return r.top < innerHeight && r.bottom > 0; }), 'the chat is in view');
      for (const sel of [`${STRIP} [data-role=air]`, `${STRIP} [data-role=mic]`, `${STRIP} [data-role=xfade]`, `${STRIP} [data-role=live]`, `${STRIP} [data-role=approve]`]) {
        assert.equal(await usable(page, sel), 'ok', sel);
      }
      await waitText(page, `${STRIP} [data-role=kind]`, EN('air.kindNone'));
      // Approving from the strip.
      await waitText(page, `${STRIP} [data-role=knockName]`, 'Knocking Kim ' + width);
      await page.click(`${STRIP} [data-role=approve]`);
      await until(page, () => document.querySelector('[data-panel=strip] [data-role=knock]').classList.contains('hidden'));
      assert.equal((await row(knocking.id)).status, 'approved');
      // The crossfader drives the booth's.
      await page.focus(`${STRIP} [data-role=xfade]`);
      await page.keyboard.press('Home');
      await until(page, () => document.querySelector('[data-panel=booth] [data-role=xfade]').value === '0');
      // The microphone, through the microphone card.
      await page.click(`${STRIP} [data-role=mic]`);
      await until(page, () => document.querySelector('#micCard [data-role=toggle]').getAttribute('aria-pressed') === 'true' &&
        document.querySelector('[data-panel=strip] [data-role=mic]').getAttribute('aria-pressed') === 'true');
      // Live, with the page still at the chat: the state, the clock and the alert.
      await page.click(`${STRIP} [data-role=live]`);
      await waitText(page, `${STRIP} [data-role=kind]`, EN('air.kindLive'), 15000);
      await until(page, () => /^\d+:\d\d$/.test(document.querySelector('[data-panel=strip] [data-role=clock]').textContent));
      await until(page, () => !document.getElementById('refusedWarn').classList.contains('hidden'), undefined, 15000);
      assert.equal(await usable(page, '#refusedWarn'), 'ok');
      assert.equal(await page.$eval('#refusedWarn', (n) => !!n.closest('[data-panel=strip]')), true);
      assert.equal(await usable(page, `${STRIP} [data-role=live]`), 'ok', 'the alert leaves the strip usable');
      await page.click(`${STRIP} [data-role=live]`);
      await waitText(page, `${STRIP} [data-role=kind]`, EN('air.kindNone'), 15000);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.context().close();
    }
  });
}

await R.run('the AutoDJ panel follows another console\'s upload and the queue\'s sending; the same file is stored once', async () => {
  const page = await openConsole();
  try {
    await waitText(page, '#adjState', EN('adj.empty'));
    // Another console adds a track: this one shows it at its next poll.
    const upload = (file) => fetch(station.url + 'api/adjadd', { method: 'POST', headers: { 'X-TVL-Token': station.token, 'X-TVL-Name': 'Morning' }, body: fs.readFileSync(file) }).then((r) => r.json());
    const first = await upload(files.morning);
    assert.equal(first.tracks.length, 1);
    await until(page, () => document.querySelectorAll('#adjList .adj-row').length === 1, undefined, 8000);
    // The queue sends the same file and a new one: one stored, one named as there already.
    await page.setInputFiles('[data-panel=queue] [data-role=file]', [files.morning, files.evening]);
    await until(page, () => document.querySelectorAll('[data-panel=queue] .q-row').length === 2, undefined, 15000);
    await page.click('[data-panel=queue] [data-role=toServer]');
    await waitText(page, '[data-panel=queue] [data-role=sendNote]', EN('q.sent', { n: 1 }) + ' · ' + EN('adj.dupSkipped', { n: 1 }), 30000);
    await until(page, () => document.querySelectorAll('#adjList .adj-row').length === 2);
    assert.equal(await page.$eval('#adjSwitch', (b) => b.disabled), false, 'the switch can be used');
    const again = await upload(files.morning);
    assert.equal(again.dup.id, first.tracks[0].id);
    assert.equal(again.tracks.length, 2);
    assert.equal((await station.act('adjlist')).tracks.length, 2);
    // The same again from the panel's own chooser: nothing added, and it says so.
    await page.setInputFiles('#adjFile', [files.evening]);
    await waitText(page, '#adjNote', EN('adj.added', { n: 0 }) + ' · ' + EN('adj.dupSkipped', { n: 1 }), 20000);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

let recorder = null;
await R.run('the status card names what is on the air and who listens to what; a player left connected to silence is not listening', async () => {
  await station.act('settings', { approval: false });
  const lis = await joined('Recorder Rita');
  const page = await openConsole();
  try {
    recorder = recordStream(station.url, lis.id, lis.key);
    // Connected, nothing on the air: everybody approved waits (with the strip's
    // knockers, until the station drops them for their silence).
    const waiting = new RegExp('^' + D.en['count.waiting'].replace('{n}', '\\d+') + '$');
    await until(page, (src) => new RegExp(src).test(document.getElementById('countLine').textContent), waiting.source);
    while (!(await station.act('dj')).listeners) await new Promise((r) => setTimeout(r, 50));
    assert.equal((await row(lis.id)).listening, false);
    await waitText(page, '#kindPill', EN('air.kindNone'));
    // The automatic broadcast plays to it.
    await station.act('adj', { on: true });
    await waitText(page, '#kindPill', EN('air.kindAuto'), 15000);
    await waitText(page, '#countLine', EN('n.listeningAuto', { n: 1 }), 15000);
    await waitText(page, '#sendNote', EN('send.offAuto'));
    await waitText(page, `${STRIP} [data-role=kind]`, EN('air.kindAuto'));
    assert.equal((await row(lis.id)).listening, true);
    assert.ok(recorder.total > 0, 'audio reached the player');
  } finally {
    await page.context().close();
  }
});

await R.run('a mode change while someone listens asks first and says what it does', async () => {
  const page = await openConsole();
  try {
    await waitText(page, '#countLine', EN('n.listeningAuto', { n: 1 }), 15000);
    const before = (await station.act('dj')).mode;
    const want = EN('mode.changeQ', { n: 1, mode: EN('mode.sohbet') });
    let asked = nextQuestion(page, false);
    await page.click('#modeSeg [data-mode=sohbet]');
    assert.equal(await asked, want);
    assert.equal((await station.act('dj')).mode, before, 'declined: nothing changed');
    asked = nextQuestion(page, true);
    await page.click('#modeSeg [data-mode=sohbet]');
    assert.equal(await asked, want);
    await until(page, () => document.querySelector('#modeSeg [data-mode=sohbet]').getAttribute('aria-pressed') === 'true');
    assert.equal((await station.act('dj')).mode, 'sohbet');
  } finally {
    await page.context().close();
    if (recorder) recorder.req.destroy();
    await station.act('adj', { on: false });
  }
});

await R.run('going live with a deck playing proposes Music mode', async () => {
  await station.act('settings', { mode: 'podcast' });
  const page = await openConsole();
  try {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('[data-deck="A"] .platter-box .load')]);
    await chooser.setFiles(files.long);
    await until(page, () => !document.querySelector('[data-deck="A"]').classList.contains('empty'));
    await page.click('[data-deck="A"] .pp');
    await until(page, () => document.querySelector('[data-deck="A"]').classList.contains('playing'));
    const asked = nextQuestion(page, true);
    await page.click('#liveBtn');
    assert.equal(await asked, EN('mode.proposeMusic'));
    await until(page, () => document.querySelector('#modeSeg [data-mode=muzik]').getAttribute('aria-pressed') === 'true', undefined, 15000);
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
    assert.equal((await station.act('dj')).mode, 'muzik');
    await page.click('#liveBtn');
    await until(page, () => !document.getElementById('airChip').classList.contains('live'), undefined, 15000);
  } finally {
    await page.context().close();
  }
});

await R.run('counts take the plural forms of the page\'s language', async () => {
  const page = await openConsole({ lang: 'ru' });
  try {
    for (const n of [1, 3, 5]) {
      await station.act('settings', { maxListeners: n });
      await waitText(page, '#limitPill', T('ru', 'limit', { n }));
    }
    assert.equal(T('ru', 'limit', { n: 3 }), 'Лимит: 3 слушателя');
    assert.equal(T('ru', 'limit', { n: 5 }), 'Лимит: 5 слушателей');
  } finally {
    await station.act('settings', { maxListeners: 500 });
    await page.context().close();
  }
});

await R.run('an invited listener\'s page says so, with no note about approval', async () => {
  await station.act('settings', { approval: true });
  const inv = await station.act('invite', { name: 'Ada', uses: 1, days: 1 });
  const ctx = await browser.newContext({ locale: 'en' });
  try {
    const page = await ctx.newPage();
    await page.goto(station.url + '?invite=' + inv.code);
    await waitText(page, '#invNote', EN('l.invited', { name: 'Ada' }));
    assert.equal(await page.$eval('#joinHint', (n) => n.classList.contains('hidden')), true);
    const plain = await ctx.newPage();
    await plain.goto(station.url);
    await until(plain, () => !document.getElementById('joinForm').classList.contains('hidden'));
    assert.equal(await plain.$eval('#joinHint', (n) => n.classList.contains('hidden')), false, 'without an invitation the note stays');
  } finally {
    await ctx.close();
  }
});

await R.run('an invitation made in another console shows here at the next poll', async () => {
  const page = await openConsole();
  try {
    await until(page, () => document.querySelectorAll('#invCard .inv-row').length > 0);
    const made = await station.act('invite', { name: 'Zed', uses: 2, days: 7 });
    // Well before the list's own 30-second reload.
    await until(page, (c) => !!document.querySelector(`#invCard .inv-row[data-code="${c}"]`), made.code, 6000);
  } finally {
    await page.context().close();
  }
});

await R.run('a local-only address: the promotion card and the invitations say so and start the quick tunnel', async () => {
  const page = await openConsole();
  try {
    await page.click('#promoCard summary');
    const notes = ['#promoCard .local-link', '#invCard .local-link'];
    for (const sel of notes) {
      await until(page, (s) => !document.querySelector(s).classList.contains('hidden'), sel);
      assert.equal(await textOf(page, sel + ' p'), EN('addr.localOnly'));
    }
    await page.click('#invCard .local-link button');
    await until(page, (u) => document.querySelector('#promoCard [data-role=url]').textContent.startsWith(u), TUNNEL, 15000);
    for (const sel of notes) await until(page, (s) => document.querySelector(s).classList.contains('hidden'), sel);
  } finally {
    await page.context().close();
    await station.act('settings', { tunnel: false });
  }
});

await R.finish();
