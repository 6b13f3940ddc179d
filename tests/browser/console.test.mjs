// The broadcast console in headless Chromium with a fake microphone, against
// the real station binary: setup, sign-in and sign-out, the settings, and a
// live broadcast from the console to a listener page and a plain HTTP listener.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startStation, launch, until, runner, dictionary, sleep, watchPage } from './harness.mjs';

const D = dictionary();
const EN = D.en;
const R = runner();
const PASSWORD = 'night-owl-pass';
// Screenshots go here when asked for (TVL_SHOTS=/some/folder).
const SHOTS = process.env.TVL_SHOTS || '';

const { station, browser } = await R.startUp(async () => ({
  station: await startStation(),
  browser: await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']),
}));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

// A console page in a fresh profile; collects script errors and the API calls it makes.
// With a token the page starts signed in, as a console that signed in before.
async function openConsole({ headers, locale = 'en-US', token } = {}) {
  const ctx = await browser.newContext({ locale, viewport: { width: 1280, height: 900 }, extraHTTPHeaders: headers });
  if (token) await ctx.addInitScript((t) => { if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('tvl_token', t); } }, token);
  const page = await ctx.newPage();
  watchPage(page, (action, r) => ({ action, at: Date.now(), body: r.postData(), headers: r.headers() }));
  await page.goto(station.url + 'console.html');
  return page;
}
const text = (page, sel) => page.$eval(sel, (el) => el.textContent.trim());
const shown = (page, sel) => page.$eval(sel, (el) => !el.closest('.hidden'));
const view = (page) => page.evaluate(() => ['setupView', 'loginView', 'consoleView'].find((id) => !document.getElementById(id).classList.contains('hidden')) || '');
const waitView = (page, v, timeout) => until(page, (want) => ['setupView', 'loginView', 'consoleView']
  .find((id) => !document.getElementById(id).classList.contains('hidden')) === want, v, timeout);
const waitText = (page, sel, want, timeout) => until(page, ([s, w]) => {
  const el = document.querySelector(s);
  return el && el.textContent.trim() === w;
}, [sel, want], timeout);
const calls = (page, action, since = 0) => page.calls.filter((c) => c.action === action && c.at >= since);
async function shot(page, name) { if (SHOTS) await page.screenshot({ path: path.join(SHOTS, name), fullPage: true }); }
async function status() { return (await station.call('status')).body; }

// MPEG-1 Layer III frames of a byte stream, from its start; stops at the first
// place that is not a frame header.
function mp3Frames(buf) {
  const KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
  const RATES = [44100, 48000, 32000];
  const frames = [];
  let at = 0;
  while (at + 4 <= buf.length) {
    const [b0, b1, b2, b3] = buf.subarray(at, at + 4);
    if (b0 !== 0xff || (b1 & 0xfe) !== 0xfa) break;  // sync, MPEG-1, Layer III
    const kbps = KBPS[b2 >> 4], rate = RATES[(b2 >> 2) & 3];
    if (!kbps || !rate) break;
    const len = Math.floor(144000 * kbps / rate) + ((b2 >> 1) & 1);
    if (at + len > buf.length) break;
    frames.push({ at, len, kbps, rate, mono: (b3 >> 6) === 3 });
    at += len;
  }
  return { frames, end: at };
}
// Consecutive frames of one format, as [{kbps, mono, rate, from, to, n}].
function runs(frames) {
  const out = [];
  for (const f of frames) {
    const last = out[out.length - 1];
    if (last && last.kbps === f.kbps && last.mono === f.mono && last.rate === f.rate) { last.to = f.at + f.len; last.n++; }
    else out.push({ kbps: f.kbps, mono: f.mono, rate: f.rate, from: f.at, to: f.at + f.len, n: 1 });
  }
  return out;
}
// Decodes MP3 bytes with mpg123; returns the number of decoded sample frames and its complaints.
function mpg123(bytes) {
  const wav = path.join(os.tmpdir(), `tvl-dec-${process.pid}-${Date.now()}.wav`);
  const r = spawnSync('mpg123', ['-q', '-w', wav, '-'], { input: bytes });
  const size = fs.existsSync(wav) ? fs.statSync(wav).size : 0;
  const data = spawnSync('sox', ['--i', '-s', wav], { encoding: 'utf8' });
  fs.rmSync(wav, { force: true });
  return { status: r.status, complaints: String(r.stderr || ''), samples: Number(String(data.stdout).trim()) || 0, size };
}

// A plain HTTP listener that records "/canli.mp3".
function record(id, key) {
  const rec = { bytes: [], total: 0, status: 0, req: null };
  rec.req = http.get(`${station.url}canli.mp3?id=${id}&key=${key}`, (res) => {
    rec.status = res.statusCode;
    res.on('data', (d) => { rec.bytes.push(d); rec.total += d.length; });
    res.on('error', () => {});
  });
  rec.req.on('error', () => {});
  rec.buf = () => Buffer.concat(rec.bytes);
  rec.stop = () => rec.req.destroy();
  return rec;
}
async function grows(rec, by, timeout = 20000) {
  const from = rec.total, until_ = Date.now() + timeout;
  while (rec.total < from + by) {
    if (Date.now() > until_) throw new Error(`the recording grew by ${rec.total - from} of ${by} bytes`);
    await sleep(100);
  }
}

await R.run('setup from another computer asks for the code and is refused over plain HTTP', async () => {
  const page = await openConsole({ headers: { 'Cf-Connecting-Ip': '203.0.113.7' } });
  await waitView(page, 'setupView');
  assert.equal(await shown(page, '#codeField'), true);
  await page.fill('#setupCode', 'abcd-1234');
  await page.fill('#setupStation', 'Night Owl');
  await page.fill('#setupPw', PASSWORD);
  await page.fill('#setupPw2', PASSWORD);
  await page.check('#setupResp');
  await page.click('#setupBtn');
  await waitText(page, '#setupErr', EN['e.setup_local']);
  assert.equal((await status()).configured, false);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

let token = '';
await R.run('a fresh station is set up in the browser and opens the console', async () => {
  const page = await openConsole();
  await waitView(page, 'setupView');
  assert.equal(await shown(page, '#codeField'), false);
  assert.equal(await page.$eval('#setupStation', (el) => el.placeholder), EN['f.stationPh']);
  assert.equal(await page.$eval('#setupResp + span a', (a) => a.getAttribute('href')), 'terms.html');
  await shot(page, 'console-setup.png');
  await page.fill('#setupStation', '  Night Owl ');
  await page.fill('#setupTagline', 'Jazz every night');
  // A password under 8 characters is refused in the page, before any request.
  await page.fill('#setupPw', 'seven77');
  await page.fill('#setupPw2', 'seven77');
  await page.check('#setupResp');
  await page.click('#setupBtn');
  await waitText(page, '#setupErr', EN['e.pw_short']);
  await page.fill('#setupPw', PASSWORD);
  await page.fill('#setupPw2', PASSWORD + 'x');
  await page.click('#setupBtn');
  await waitText(page, '#setupErr', EN['pw.mismatch']);
  assert.equal(calls(page, 'setup').length, 0);
  await page.fill('#setupPw2', PASSWORD);
  await page.click('#setupBtn');
  await waitView(page, 'consoleView');
  token = await page.evaluate(() => localStorage.getItem('tvl_token'));
  assert.equal(token.length, 24);
  const st = await status();
  assert.deepEqual([st.configured, st.station, st.tagline], [true, 'Night Owl', 'Jazz every night']);
  // The first poll fills the console.
  await until(page, () => document.getElementById('addrList').children.length > 0);
  assert.equal(await text(page, '#station'), 'Night Owl');
  assert.equal(await page.title(), 'Tavrilo Pro · ' + EN['c.title']);
  assert.equal(await text(page, '#airChip'), EN.notLive);
  assert.equal(await text(page, '#liveBtn'), EN['c.start']);
  assert.equal(await text(page, '#sendNote'), EN['send.off']);
  assert.equal(await text(page, '#countLine'), EN['c.noListeners']);
  assert.equal(await text(page, '#limitPill'), EN.limit.replace('{n}', '500'));
  // On loopback without LAN addresses the only address is this page's folder.
  assert.deepEqual(await page.$$eval('#addrList .addr', (rows) => rows.map((r) => [r.querySelector('.k').textContent, r.querySelector('a').textContent])),
    [[EN['addr.here'], station.url]]);
  assert.equal(await text(page, '#tunText'), EN['tun.note']);
  assert.equal(await text(page, '#tunBtn'), EN['tun.on']);
  assert.match(await text(page, 'footer'), new RegExp('v1\\.5\\.4.*' + EN['footer.software'] + '[\\s\\S]*' + EN['footer.lame'].replace(/[()]/g, '\\$&')));
  assert.equal((await fetch(station.url + 'assets/LAME-LICENSE.txt')).status, 200);
  // A language change re-renders the dynamic texts.
  await page.selectOption('select.lang', 'de');
  assert.equal(await page.title(), 'Tavrilo Pro · ' + D.de['c.title']);
  assert.equal(await text(page, '#sendNote'), D.de['send.off']);
  assert.equal(await text(page, '#addrList .k'), D.de['addr.here']);
  assert.equal(await text(page, '#liveBtn'), D.de['c.start']);
  await page.selectOption('select.lang', 'en');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
station.token = token;

await R.run('the settings panel saves to the server', async () => {
  const page = await openConsole({ token: station.token });
  await waitView(page, 'consoleView');
  await until(page, () => document.getElementById('setMax').value === '500');
  await page.click('#setCard summary');
  assert.equal(await page.inputValue('#setStation'), 'Night Owl');
  // A cap of 0 is sent as typed; the server keeps it within 1..5000.
  await page.fill('#setStation', 'Early Bird');
  await page.fill('#setTagline', 'Coffee and news');
  await page.fill('#setMax', '0');
  await page.click('#stationForm button[type=submit]');
  await waitText(page, '.toast', EN.saved);
  assert.deepEqual(JSON.parse(calls(page, 'settings').pop().body), { station: 'Early Bird', tagline: 'Coffee and news', maxListeners: 0 });
  let st = await status();
  assert.deepEqual([st.station, st.tagline, st.max], ['Early Bird', 'Coffee and news', 1]);
  assert.equal(await page.inputValue('#setMax'), '1');
  assert.equal(await text(page, '#station'), 'Early Bird');

  // Approval and chat switches.
  // Their labels say the state, so they carry no pressed state as well.
  await page.click('#apprBtn');
  await waitText(page, '#apprBtn', EN['c.approval']);
  await page.click('#chatBtn');
  await waitText(page, '#chatBtn', EN['chat.off']);
  assert.deepEqual(await page.$$eval('#apprBtn, #chatBtn', (bs) => bs.map((b) => b.getAttribute('aria-pressed'))), [null, null]);
  st = await status();
  assert.deepEqual([st.approval, st.chatOn], [true, false]);
  // A listener waiting for approval shows in the page title.
  if (await station.supports('join', { name: '' })) {
    await station.call('join', { name: 'Waiting Wendy' });
    await until(page, (want) => document.title === want, '(1) Tavrilo Pro · ' + EN['c.title'], 6000);
  }

  // The title goes out once, 0.7 s after the last keystroke; polls meanwhile leave the field alone.
  const before = calls(page, 'settings').length;
  await page.focus('#title');
  await page.keyboard.type('Morning show', { delay: 120 });
  await sleep(300);
  assert.equal(calls(page, 'settings').length, before, 'nothing sent while typing');
  await sleep(900);
  const sent = calls(page, 'settings').slice(before);
  assert.deepEqual(sent.map((c) => JSON.parse(c.body)), [{ title: 'Morning show' }]);
  assert.equal((await status()).title, 'Morning show');
  await sleep(2200);  // a poll after the save keeps the text
  assert.equal(await page.inputValue('#title'), 'Morning show');

  // The station icon: a picture is squared into two PNGs, then the built-in one comes back.
  const png = await page.evaluate(() => {
    const c = document.createElement('canvas'); c.width = 300; c.height = 200;
    const g = c.getContext('2d'); g.fillStyle = '#e5484d'; g.fillRect(0, 0, 300, 200);
    return c.toDataURL('image/png').split(',')[1];
  });
  await page.setInputFiles('#iconFile', { name: 'pic.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
  await waitText(page, '.toast', EN['icon.saved']);
  st = await status();
  assert.ok(st.icon > 0, 'icon version');
  assert.equal(await page.$eval('#iconPrev', (i) => i.getAttribute('src')), `api/icon?s=192&v=${st.icon}`);
  assert.equal(await page.$eval('.logo img', (i) => i.getAttribute('src')), `api/icon?s=192&v=${st.icon}`);
  assert.equal(await shown(page, '#iconReset'), true);
  await page.setInputFiles('#iconFile', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
  await waitText(page, '.toast', EN['icon.bad']);
  await page.click('#iconReset');
  await waitText(page, '.toast', EN.saved);
  assert.equal((await status()).icon, 0);
  assert.equal(await shown(page, '#iconReset'), false);

  // DuckDNS: a bad name is refused with the server's code; the box shows its state.
  assert.equal(await text(page, '#duckState'), EN['dd.off']);
  await page.fill('#duckName', 'not a name!');
  await page.fill('#duckToken', 'zz');
  await page.click('#duckForm button[type=submit]');
  await waitText(page, '.toast', EN['e.dd_bad']);

  // A new password under 8 characters is refused in the page.
  const pwBefore = calls(page, 'settings').length;
  await page.fill('#pwOld', PASSWORD);
  await page.fill('#pwNew', 'short');
  await page.click('#pwForm button[type=submit]');
  await waitText(page, '.toast', EN['e.pw_new_short']);
  assert.equal(calls(page, 'settings').length, pwBefore, 'nothing sent');
  assert.equal(await page.inputValue('#pwNew'), 'short', 'the form keeps what was typed');

  // A wrong current password is refused; the session stays.
  await shot(page, 'console-settings.png');
  await page.fill('#pwOld', 'wrong-password');
  await page.fill('#pwNew', 'another-pass-9');
  await page.click('#pwForm button[type=submit]');
  await waitText(page, '.toast', EN['e.pw_old']);

  await station.act('settings', { station: 'Night Owl', tagline: 'Jazz every night', approval: false, chatOn: true, title: '', maxListeners: 500 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

await R.run('a refused session on any signed control leads to the sign-in view at once', async () => {
  // Each control in turn meets a 401 while the poll still succeeds, so only the control can show the way out.
  const controls = [
    ['iconset', async (page) => { await page.click('#setCard summary'); await page.$eval('#iconReset', (b) => b.click()); }],
    ['settings', async (page) => { await page.$eval('#tunBtn', (b) => b.click()); }],
    ['settings', async (page) => { await page.fill('#title', 'Refused title'); }]
  ];
  for (const [action, press] of controls) {
    const page = await openConsole({ token: station.token });
    await waitView(page, 'consoleView');
    await until(page, () => document.getElementById('addrList').children.length > 0);
    await page.route('**/api/' + action, (r) => r.fulfill({ status: 401, contentType: 'application/json', body: '{"ok":false,"error":"expired","code":"session"}' }));
    await press(page);
    await waitView(page, 'loginView', 1500);
    assert.equal(await page.evaluate(() => localStorage.getItem('tvl_token')), null, action);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

await R.run('on an address that is not a secure context the console warns and cannot go live', async () => {
  const other = await launch(['--host-resolver-rules=MAP radio.test 127.0.0.1']);
  try {
    const ctx = await other.newContext({ locale: 'en-US' });
    await ctx.addInitScript((t) => localStorage.setItem('tvl_token', t), station.token);
    const page = await ctx.newPage();
    await page.goto(`http://radio.test:${station.port}/console.html`);
    await waitView(page, 'consoleView');
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    assert.equal(await shown(page, '#secureNote'), true);
    assert.equal(await text(page, '#secureNote'), EN['c.securePro'].replace(/<[^>]+>/g, ''));
    assert.equal(await page.$eval('#liveBtn', (b) => b.disabled), true);
    assert.equal(await page.$eval('#micCard [data-role=toggle]', (b) => b.disabled), true, 'no microphone either');
  } finally {
    await other.close();
  }
});

await R.run('sign-out, a wrong password and signing in again', async () => {
  const page = await openConsole({ token: station.token });
  await waitView(page, 'consoleView');
  await page.click('#setCard summary');
  await page.click('#logoutBtn');
  await waitView(page, 'loginView');
  assert.equal(await page.evaluate(() => localStorage.getItem('tvl_token')), null);
  const out = calls(page, 'logout').pop();
  assert.equal(out.headers['x-tvl-token'].length, 24);
  assert.equal((await station.call('dj', {}, out.headers['x-tvl-token'])).status, 401, 'the session ended on the server');
  await page.fill('#loginPw', 'not-the-password');
  await page.click('#loginBtn');
  await waitText(page, '#loginErr', EN['e.pw_wrong']);
  const since = Date.now();
  await page.fill('#loginPw', PASSWORD);
  await page.click('#loginBtn');
  await waitView(page, 'consoleView');
  assert.equal(await page.inputValue('#loginPw'), '');
  station.token = await page.evaluate(() => localStorage.getItem('tvl_token'));
  assert.equal((await station.call('dj', {}, station.token)).status, 200);
  // The poll runs: a second "dj" call follows the first (2 s apart; a busy
  // machine may take longer, so this waits for the calls, not for a time).
  for (const end = Date.now() + 15000; calls(page, 'dj', since).length < 2 && Date.now() < end;) await sleep(100);
  assert.ok(calls(page, 'dj', since).length >= 2, 'the poll runs');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

const canJoin = await station.supports('join', { name: '' });
if (!canJoin) R.skip('a live broadcast reaches the listeners', 'the station has no "join" action yet');
else await R.run('a live broadcast reaches the listeners, changes mode, survives a new sign-in and ends', async () => {
  const page = await openConsole({ token: station.token });
  await waitView(page, 'consoleView');
  await until(page, () => document.getElementById('addrList').children.length > 0);
  await page.click('#modeSeg [data-mode=muzik]');
  await until(page, () => document.querySelector('#modeSeg [data-mode=muzik]').getAttribute('aria-pressed') === 'true');
  // The fake microphone is the programme (going live does not open it).
  await page.click('#micCard [data-role=toggle]');
  await until(page, () => document.querySelector('#micCard [data-role=toggle]').getAttribute('aria-pressed') === 'true');

  await page.click('#liveBtn');
  await waitText(page, '#airChip', EN.live);
  await waitText(page, '#liveBtn', EN['c.stop']);
  let st = await status();
  assert.equal(st.live, true);
  // The note's state, not its figure: the count of megabytes moves on while we wait.
  const sentNote = new RegExp('^' + EN['send.ok'].split('{mb}').map((x) => x.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('\\d+\\.\\d') + '$');
  await until(page, (src) => {
    const el = document.getElementById('sendNote');
    return el.classList.contains('ok') && new RegExp(src).test(el.textContent.trim());
  }, sentNote.source, 30000);
  const ingest = calls(page, 'ingest');
  assert.ok(ingest.length > 0);
  assert.equal(ingest[ingest.length - 1].headers['x-tvl-gen'], String(st.gen));
  assert.equal(ingest[ingest.length - 1].headers['x-tvl-token'], await page.evaluate(() => localStorage.getItem('tvl_token')));

  // Listeners: a plain HTTP client and the listener page.
  const j = await station.call('join', { name: 'Recorder' });
  const rec = record(j.body.id, j.body.key);
  await grows(rec, 16000);
  assert.equal(rec.status, 200);

  const lctx = await browser.newContext({ locale: 'en-US' });
  const lis = await lctx.newPage();
  lis.errors = [];
  lis.on('pageerror', (e) => lis.errors.push(String(e)));
  lis.streams = 0;
  lis.on('request', (r) => { if (new URL(r.url()).pathname === '/canli.mp3') lis.streams++; });
  await lis.goto(station.url);
  await lis.fill('#name', 'Ada');
  await lis.click('#joinBtn');
  await until(lis, () => document.getElementById('audio').currentTime > 1.5, undefined, 20000);
  await waitText(page, '#countLine', EN['n.listening'].replace('{n}', '2'), 8000);
  await shot(page, 'console-live.png');

  // Music mode is 128 kbit/s; talk mode, switched mid-broadcast, 48 kbit/s; both in the station's one
  // format, 44.1 kHz with two channels (talk's mono sound in joint stereo).
  const musicBytes = rec.total;
  assert.ok(runs(mp3Frames(rec.buf()).frames).every((r) => r.kbps === 128 && !r.mono && r.rate === 44100));
  const gen0 = (await status()).gen;
  const opened = lis.streams;
  // Two listen: the console asks first and says what the change does.
  const asked = new Promise((resolve) => page.once('dialog', (d) => { resolve(d.message()); d.accept(); }));
  await page.click('#modeSeg [data-mode=sohbet]');
  assert.equal(await asked, EN['mode.changeQ'].replace('{n}', '2').replace('{mode}', EN['mode.sohbet']));
  await until(page, () => document.querySelector('#modeSeg [data-mode=sohbet]').getAttribute('aria-pressed') === 'true');
  await grows(rec, 12000, 25000);
  const gen1 = (await status()).gen;
  assert.equal(gen1, gen0 + 1);
  const parsed = mp3Frames(rec.buf());
  const segs = runs(parsed.frames);
  assert.deepEqual(segs.map((r) => [r.kbps, r.mono ? 1 : 2, r.rate]), [[128, 2, 44100], [48, 2, 44100]], 'one switch from music to talk, in one format');
  assert.ok(segs[0].to >= musicBytes - 16000);
  assert.equal(calls(page, 'ingest').pop().headers['x-tvl-gen'], String(gen1));
  // The listener page restarts its player and keeps playing.
  await until(lis, () => true);
  assert.ok(lis.streams > opened, 'the player opened the stream afresh');
  await sleep(1500);
  const t0 = await lis.evaluate(() => document.getElementById('audio').currentTime);
  await until(lis, (from) => { const a = document.getElementById('audio'); return !a.paused && a.currentTime > from + 1.5; }, t0, 20000);

  // A mode changed from elsewhere: the uplink follows the new generation and the new profile.
  await station.act('settings', { mode: 'muzik' });
  await until(page, () => document.querySelector('#modeSeg [data-mode=muzik]').getAttribute('aria-pressed') === 'true', undefined, 6000);
  await grows(rec, 20000, 25000);
  assert.deepEqual(runs(mp3Frames(rec.buf()).frames).map((r) => [r.kbps, r.mono ? 1 : 2]), [[128, 2], [48, 2], [128, 2]]);

  // Sign-out while live asks first; declining keeps the broadcast.
  page.once('dialog', (d) => { assert.equal(d.message(), EN['logout.confirm']); d.dismiss(); });
  await page.click('#setCard summary');
  await page.click('#logoutBtn');
  await sleep(300);
  assert.equal(await view(page), 'consoleView');
  assert.equal((await status()).live, true);

  // A password change elsewhere ends this session: back to sign-in, polling stops.
  const other = (await station.call('login', { password: PASSWORD })).body.token;
  const changed = await station.call('settings', { oldPassword: PASSWORD, newPassword: PASSWORD + '2' }, other);
  assert.equal(changed.status, 200);
  await waitView(page, 'loginView', 6000);
  assert.equal(await page.evaluate(() => localStorage.getItem('tvl_token')), null);
  await sleep(500);
  const quiet = Date.now();
  await sleep(2500);
  assert.equal(calls(page, 'dj', quiet).length, 0, 'no polling while signed out');
  // Signing in again restarts the poll and hands the uplink the new session.
  await page.fill('#loginPw', PASSWORD + '2');
  await page.click('#loginBtn');
  await waitView(page, 'consoleView');
  const back = Date.now();
  const grown = rec.total;
  await grows(rec, 6000, 12000);
  await sleep(3000);
  assert.equal(await view(page), 'consoleView', 'stays signed in');
  assert.ok(calls(page, 'dj', back).length >= 1);
  assert.ok(rec.total > grown);
  await station.call('settings', { oldPassword: PASSWORD + '2', newPassword: PASSWORD }, other);
  await waitView(page, 'loginView', 6000);
  await page.fill('#loginPw', PASSWORD);
  await page.click('#loginBtn');
  await waitView(page, 'consoleView');

  // Ending: the upload stops and the listener page says the broadcast ended.
  await until(page, () => !document.getElementById('liveBtn').disabled);
  await page.click('#liveBtn');
  await waitText(page, '#airChip', EN.notLive);
  assert.equal((await status()).live, false);
  await waitText(lis, '#note', EN['l.endedAuto'], 10000);
  await sleep(1000);
  const stopped = Date.now();
  await sleep(2000);
  assert.equal(calls(page, 'ingest', stopped).length, 0, 'no uploads after the end');
  assert.equal(await text(page, '#sendNote'), EN['send.off']);

  // What the HTTP listener recorded decodes cleanly, part by part.
  rec.stop();
  const all = rec.buf();
  for (const seg of runs(mp3Frames(all).frames)) {
    const dec = mpg123(all.subarray(seg.from, seg.to));
    assert.equal(dec.status, 0, dec.complaints);
    assert.doesNotMatch(dec.complaints, /illegal|resync|error/i);
    assert.ok(dec.samples >= (seg.n - 2) * 1152, `decoded ${dec.samples} samples of ${seg.n} frames`);
  }
  assert.deepEqual(page.errors, []);
  assert.deepEqual(lis.errors, []);
  await lctx.close();
  await page.context().close();
});

await R.finish();
