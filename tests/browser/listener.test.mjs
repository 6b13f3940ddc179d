// The listener page, the embed card and the legal pages in headless Chromium
// against the real station binary.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startStation, setUp, launch, until, runner, dictionary, sleep } from './harness.mjs';

const D = dictionary();
const R = runner();
const { station, browser } = await R.startUp(async () => ({
  station: await setUp(await startStation()),
  browser: await launch(),
}));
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

await R.run('another site shows the embed card in a frame, but neither the listener page nor the console', async () => {
  // http://localhost:port and http://127.0.0.1:port are two sites to the browser.
  const other = station.url.replace('127.0.0.1', 'localhost');
  const page = await open('privacy.html');
  const framed = async (file) => {
    const frame = await page.evaluate((src) => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.name = src;
      f.addEventListener('load', () => resolve(true), { once: true });
      f.src = src;
      document.body.appendChild(f);
    }).then(() => src), other + file);
    const f = await (await page.$(`iframe[name="${frame}"]`)).contentFrame();
    return !!f && f.url() === other + file && await f.evaluate(() => document.body.children.length > 0).catch(() => false);
  };
  assert.equal(await framed('embed.html'), true, 'the embed card');
  assert.equal(await framed(''), false, 'the listener page');
  assert.equal(await framed('console.html'), false, 'the console');
  await page.context().close();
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

  await audienceTests();
} else {
  R.skip('a listener joins, waits for the broadcast and leaves', 'the station has no "join" action yet');
  R.skip('the live broadcast, approval, invitations, chat and polling', 'the station has no "join" action yet');
}

// ---- the page against a live broadcast -------------------------------------

// A real MP3 (48 kHz, 128 kbit/s CBR: every frame is 384 bytes) cut into pieces of
// ten frames, 240 ms each, as the console uploads them.
function mp3Pieces() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-mp3-'));
  const wav = path.join(dir, 'tone.wav'), mp3 = path.join(dir, 'tone.mp3');
  const run = (cmd, args) => {
    const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    if (r.status !== 0) throw new Error(`${cmd} failed: ${r.error || r.stderr}`);
  };
  run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '12', 'sine', '300-900', 'vol', '0.3']);
  run('lame', ['--quiet', '-t', '--cbr', '-b', '128', wav, mp3]);
  const bytes = fs.readFileSync(mp3);
  fs.rmSync(dir, { recursive: true, force: true });
  // Whole frames, as the console uploads them: MPEG-1 Layer III at 128 kbit/s
  // and 44.1 kHz is 417 or 418 bytes a frame; each piece ends at the first
  // frame boundary past the next 3840 bytes (0.24 s of audio).
  const starts = [];
  for (let at = 0; at + 4 <= bytes.length;) {
    if (bytes[at] !== 0xff || (bytes[at + 1] & 0xfe) !== 0xfa) throw new Error(`no frame at byte ${at}`);
    starts.push(at);
    at += Math.floor(144 * 128000 / 44100) + ((bytes[at + 2] >> 1) & 1);
  }
  const pieces = [];
  let from = 0;
  for (let f = 1; f < starts.length; f++) {
    if (starts[f] >= 3840 * (pieces.length + 1)) { pieces.push(bytes.subarray(starts[from], starts[f])); from = f; }
  }
  return pieces;
}

// A track for the station's library: 20 s of a steady tone, 44.1 kHz stereo
// at 128 kbit/s: the station's one format, as the console sends it.
function libraryTrack() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-lib-'));
  const wav = path.join(dir, 'lib.wav'), mp3 = path.join(dir, 'lib.mp3');
  for (const [cmd, args] of [['sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '20', 'sine', '440', 'vol', '0.3']], ['lame', ['--quiet', '--cbr', '-b', '128', wav, mp3]]]) {
    const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    if (r.status !== 0) throw new Error(`${cmd} failed: ${r.error || r.stderr}`);
  }
  const bytes = fs.readFileSync(mp3);
  fs.rmSync(dir, { recursive: true, force: true });
  return bytes;
}

// Uploads the pieces to "/api/ingest" in real time with the console's token, tagged with
// the generation the server last named (as the console's encoder does after a restart).
function startFeeder(pieces) {
  const f = { on: true, paused: false, gen: 0, live: false, taken: 0 };
  f.done = (async () => {
    const t0 = Date.now();
    for (let i = 0; f.on; i++) {
      if (f.paused) { await sleep(t0 + (i + 1) * 240 - Date.now()); continue; }
      try {
        const r = await fetch(station.url + 'api/ingest', {
          method: 'POST',
          headers: { 'X-TVL-Token': station.token, 'X-TVL-Gen': String(f.gen), 'Content-Type': 'application/octet-stream' },
          body: pieces[i % pieces.length]
        });
        const a = await r.json();
        if (a.live && a.gen === f.gen) f.taken++;
        f.live = a.live;
        f.gen = a.gen;
      } catch { /* the station stopped */ }
      await sleep(t0 + (i + 1) * 240 - Date.now());
    }
  })();
  return f;
}

async function setLive(on) {
  const st = await station.act('live', { live: on });
  assert.equal(st.live, on);
  return st;
}

async function audienceTests() {
  let feeder;
  try {
    feeder = startFeeder(mp3Pieces());
  } catch (e) {
    await R.run('a real MP3 file for the feed', () => { throw e; });
    return;
  }
  R.atEnd(async () => { feeder.on = false; await feeder.done; });

  // Waits for a note; on a time-out the error names the note the page shows instead.
  const noteIs = (page, key, sel = '#note', timeout = 15000) =>
    until(page, ([s, want]) => document.querySelector(s).textContent === want, [sel, D.en[key]], timeout)
      .catch(async (e) => { throw new Error(`${e.message}: wanted "${D.en[key]}", the page shows "${await page.$eval(sel, (n) => n.textContent).catch(() => '?')}"`); });
  // The audio element really plays the stream: its clock moves on.
  async function hears(page) {
    await noteIs(page, 'l.listening', '#note', 15000);
    const t1 = await page.$eval('#audio', (a) => a.currentTime);
    await until(page, (t) => {
      const a = document.getElementById('audio');
      return !a.paused && a.currentTime > t + 0.7 && /canli\.mp3\?id=/.test(window.TVL_PAGE.src);
    }, t1, 8000);
  }
  async function joinAs(page, name) {
    await page.fill('#name', name);
    await page.click('#joinBtn');
    await until(page, () => !document.getElementById('joinedView').classList.contains('hidden'));
  }
  async function row(name) {
    const r = (await station.act('dj')).list.find((x) => x.name === name);
    assert.ok(r, `${name} is on the console's list`);
    return r;
  }
  const lastLine = (page) => page.$eval('#chatLog', (l) => (l.lastElementChild ? l.lastElementChild.className + '|' + l.lastElementChild.textContent : ''));
  // Opens a page and always closes it, so that a failed case leaves no player behind.
  const withPage = async (fn, opts) => {
    const page = await open('', opts);
    try { await fn(page); } finally { await page.context().close(); }
    assert.deepEqual(page.errors, []);
  };

  await R.run('a listener hears the broadcast once it starts, chats both ways and sees it end', () => withPage(async (page) => {
    await setLive(false);
    await joinAs(page, 'Ada');
    await noteIs(page, 'l.waitLive');
    await setLive(true);
    await until(page, (want) => document.getElementById('airChip').textContent === want, D.en.live);
    await hears(page);
    assert.ok(feeder.taken > 0, 'the station took the uploads');
    assert.equal((await row('Ada')).listening, true);
    assert.match(await lastLine(page), new RegExp('sys\\|' + D.en['live.started']));

    // The listener writes; the message comes back through the event channel as its own.
    await page.fill('#chatText', '  hello from Ada  ');
    await page.click('#chatSend');
    await until(page, () => [...document.querySelectorAll('#chatLog .msg.me')].some((m) => m.textContent === 'Adahello from Ada'));
    assert.equal(await page.$eval('#chatText', (f) => f.value), '');
    const logged = (await station.act('djchat', { after: 0 })).msgs.filter((m) => m.x === 'hello from Ada');
    assert.deepEqual(logged.map((m) => [m.n, m.dj]), [['Ada', false]]);
    // The console writes; it shows under the station's name.
    await station.act('chat', { x: 'Welcome, Ada' });
    await until(page, () => [...document.querySelectorAll('#chatLog .msg.dj')].some((m) => m.textContent === 'Night OwlWelcome, Ada'));
    assert.equal(await page.$$eval('#chatLog .msg.dj.me', (l) => l.length), 0);

    // The broadcaster stops: the player stops and the page says so once.
    await setLive(false);
    await noteIs(page, 'l.endedAuto');
    await until(page, (want) => document.getElementById('airChip').textContent === want, D.en.notLive);
    await sleep(700); // room for the status update that follows the end
    assert.equal(await page.$eval('#audio', (a) => a.getAttribute('src')), null);
    const ended = await page.$$eval('#chatLog .msg.sys', (l) => l.map((m) => m.textContent));
    assert.deepEqual(ended.slice(-1), [D.en['live.ended']]);
    assert.equal(ended.filter((x) => x === D.en['live.ended']).length, 1, 'one "ended" line: ' + JSON.stringify(ended));

    // A new broadcast reconnects the same session by itself.
    await setLive(true);
    await hears(page);
  }));

  await R.run('the page says it waits while no sound arrives, opens the stream once and hands over on a restart', () => withPage(async (page) => {
    const streams = [];
    page.on('request', (r) => { if (/\/canli\.mp3\?/.test(r.url())) streams.push(r.url()); });
    await setLive(true);
    await joinAs(page, 'Hal');
    await hears(page);
    assert.equal(await page.evaluate(() => window.TVL_PAGE.mse), true, 'Chromium plays MP3 through Media Source Extensions');
    // The join reply and the "hello" event both ask for audio: one request.
    await sleep(500);
    assert.equal(streams.length, 1, streams.join(' '));
    // Playing near the live edge, not from the start of the 3 s replay.
    const ahead = await page.evaluate(() => { const a = document.getElementById('audio'); return a.buffered.end(a.buffered.length - 1) - a.currentTime; });
    assert.ok(ahead < 2.4, `buffered ahead ${ahead}`); // the replay holds 3 s; a busy machine adds a little

    // The broadcaster's audio stops arriving while the broadcast stays live.
    feeder.paused = true;
    try {
      await noteIs(page, 'air.waitSound', '#note', 9000);
      assert.equal(await page.evaluate(() => window.TVL_PAGE.playing), false);
    } finally { feeder.paused = false; }
    await hears(page);

    // A mode change starts a new generation: the page reconnects at once.
    const before = streams.length, src = await page.evaluate(() => window.TVL_PAGE.src);
    await page.evaluate(() => {
      window.__notes = [];
      new MutationObserver(() => window.__notes.push(document.getElementById('note').textContent))
        .observe(document.getElementById('note'), { childList: true, characterData: true, subtree: true });
    });
    await station.act('settings', { mode: 'muzik' });
    try {
      await until(page, (old) => window.TVL_PAGE.src !== old, src, 5000);
      await hears(page);
      assert.ok(streams.length > before, 'a new stream after the restart');
      assert.ok((await page.evaluate(() => window.__notes)).includes(D.en['air.handover']), 'the hand-over is shown');
    } finally { await station.act('settings', { mode: 'podcast' }); }
  }));

  await R.run('the legal links keep the player; a reload removes the listener at once', () => withPage(async (page) => {
    await setLive(true);
    await joinAs(page, 'Ivo');
    await hears(page);
    const [legal] = await Promise.all([page.context().waitForEvent('page'), page.click('a[href="privacy.html"]')]);
    await legal.waitForLoadState();
    assert.match(legal.url(), /privacy\.html$/);
    assert.equal(page.url(), station.url);
    await hears(page);
    await legal.close();
    // Ending the page (a reload) sends the leave beacon: the name is gone at once, not after
    // the 45–90 s a silent listener takes to time out (15 s leaves room for a busy machine).
    const gone = async (name) => {
      const t0 = Date.now();
      while ((await station.act('dj')).list.some((x) => x.name === name)) {
        assert.ok(Date.now() - t0 < 15000, `${name} is still listed after a reload: ` + JSON.stringify((await station.act('dj')).list));
        await sleep(100);
      }
    };
    assert.ok(await row('Ivo'));
    await page.reload();
    await gone('Ivo');

    // A beacon the browser loses on the way: the reloaded tab repeats the leave.
    await joinAs(page, 'Ivy');
    await hears(page);
    await page.evaluate(() => { navigator.sendBeacon = () => true; });
    await page.reload();
    await gone('Ivy');
  }));

  await R.run('with approval on the page waits; approve, kick and reject reach it at once', () => withPage(async (page) => {
    await station.act('settings', { approval: true });
    try {
      await setLive(true);
      await joinAs(page, 'Bea');
      await noteIs(page, 'l.waitApproval');
      assert.equal((await row('Bea')).status, 'pending');
      // A pending listener cannot write yet; approval opens the field.
      assert.equal(await page.$eval('#chatText', (f) => f.disabled), true);
      assert.equal(await page.$eval('#chatText', (f) => f.placeholder), D.en['air.chatPending']);
      const probe = await page.evaluate(async (s) => (await fetch(`canli.mp3?id=${s.id}&key=${encodeURIComponent(s.key)}`)).status, await page.evaluate(() => window.TVL_PAGE.me));
      assert.equal(probe, 403, 'a pending listener gets no audio');
      let t0 = Date.now();
      await station.act('approve', { id: (await row('Bea')).id });
      await until(page, (keys) => keys.includes(document.getElementById('note').textContent), [D.en['l.connectingLive'], D.en['l.listening']], 1500);
      assert.ok(Date.now() - t0 < 1500, `approval took ${Date.now() - t0} ms`);
      await hears(page);
      assert.equal(await page.$eval('#chatText', (f) => f.disabled), false);

      const bea = (await row('Bea')).id;
      await station.act('kick', { id: bea });
      await noteIs(page, 'l.kicked', '#joinNote', 1500);
      assert.equal(await visible(page, '#joinForm'), true);
      assert.equal(await page.$eval('#audio', (a) => a.getAttribute('src')), null);
      assert.equal(await page.$eval('#chatLog', (l) => l.children.length), 0);

      // The kick keeps her address out for a while; taking her back lifts that.
      await page.fill('#name', 'Bea again');
      await page.click('#joinBtn');
      await noteIs(page, 'e.banned', '#joinNote');
      assert.equal(await visible(page, '#joinedView'), false);
      await station.act('approve', { id: bea });
      await joinAs(page, 'Bea again');
      await noteIs(page, 'l.waitApproval');
      await station.act('reject', { id: (await row('Bea again')).id });
      await noteIs(page, 'l.rejected', '#joinNote', 1500);
      assert.equal(await visible(page, '#joinedView'), false);
    } finally {
      await station.act('settings', { approval: false });
    }
  }));

  await R.run('an invitation link admits past approval and invite-only mode, once', async () => {
    await station.act('settings', { approval: true, inviteOnly: true });
    try {
      await setLive(true);
      const code = (await station.act('invite', { name: 'Grace', uses: 1, days: 7 })).code;
      const link = '?invite=' + code.slice(0, 4).toLowerCase() + '-' + code.slice(4);
      await withPage(async (page) => {
        await page.goto(station.url + link);
        await until(page, (want) => document.getElementById('invNote').textContent === want, D.en['l.invited'].replace('{name}', 'Grace'));
        assert.equal(await page.$eval('#name', (f) => f.value), 'Grace');
        assert.equal(await visible(page, '#joinForm'), true);
        await page.click('#joinBtn');
        await hears(page);
        const r = await row('Grace');
        assert.deepEqual([r.status, r.inv], ['approved', true]);
      });
      // The single use is spent: the same link now says so and offers no form.
      await withPage(async (page) => {
        await page.goto(station.url + link);
        await until(page, (want) => document.getElementById('invNote').textContent === want, D.en['e.invite_bad']);
        assert.equal(await visible(page, '#joinForm'), false);
      });
    } finally {
      await station.act('settings', { approval: false, inviteOnly: false });
    }
  });

  await R.run('a full station keeps the second listener waiting until a place frees', async () => {
    await station.act('settings', { maxListeners: 1 });
    const first = await open(), second = await open();
    try {
      await setLive(true);
      await joinAs(first, 'Eve');
      await hears(first);
      await joinAs(second, 'Fay');
      await noteIs(second, 'l.full');
      assert.equal(await second.$eval('#note', (n) => n.className), 'note warn');
      await first.click('#leaveBtn');
      await hears(second);
      assert.deepEqual([first.errors, second.errors], [[], []]);
    } finally {
      await first.context().close();
      await second.context().close();
      await station.act('settings', { maxListeners: 500 });
    }
  });

  await R.run('a page that joins with a stale "live" status stops its stream once told the broadcast ended', async () => {
    await setLive(true);
    await withPage(async (page) => {
      await until(page, (want) => document.getElementById('airChip').textContent === want, D.en.live);
      // Off air before the page's next status poll: it joins believing the station is live.
      await setLive(false);
      await joinAs(page, 'Hal');
      await noteIs(page, 'l.waitLive');
      // The waiting-for-sound note would come 3 s after an open stream fell silent.
      await sleep(3500);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('note').textContent, window.TVL_PAGE.streamOn, !!window.TVL_PAGE.player]),
        [D.en['l.waitLive'], false, false]);
    });
  });

  await R.run('a listener the station no longer knows returns to the join view', () => withPage(async (page) => {
    await setLive(false);
    await joinAs(page, 'Dee');
    await noteIs(page, 'l.waitLive');
    // It left from another tab: the event stream ends and the station answers 410 from then on.
    await station.call('leave', await page.evaluate(() => ({ id: window.TVL_PAGE.me.id, key: window.TVL_PAGE.me.key })));
    await noteIs(page, 'l.serverGone', '#joinNote', 9000);
    assert.equal(await visible(page, '#joinForm'), true);
  }));

  await R.run('when server-sent events fail the page polls for good, and still follows the station', async () => {
    const ctx = await browser.newContext({ locale: 'en-US', serviceWorkers: 'block' });
    try {
      const page = await ctx.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(String(e)));
      const seen = { streams: 0, polls: 0 };
      await page.route(/\/api\/events\?/, (route) => {
        if (new URL(route.request().url()).searchParams.get('poll') === '1') { seen.polls++; return route.continue(); }
        seen.streams++;
        return route.abort('connectionreset');
      });
      await setLive(true);
      await page.goto(station.url);
      await joinAs(page, 'Cy');
      await until(page, () => window.TVL_PAGE.usePoll === true);
      await hears(page);
      const streams = seen.streams;
      assert.ok(streams >= 2 && seen.polls >= 1, JSON.stringify(seen));
      await station.act('chat', { x: 'polled hello' });
      await until(page, () => [...document.querySelectorAll('#chatLog .msg.dj')].some((m) => m.textContent.endsWith('polled hello')), undefined, 3000);
      await setLive(false);
      await noteIs(page, 'l.endedAuto', '#note', 3000);
      assert.equal(seen.streams, streams, 'no new event stream once polling');
      // The station forgets the listener (it left from another tab): the next poll ends the session.
      await station.call('leave', await page.evaluate(() => ({ id: window.TVL_PAGE.me.id, key: window.TVL_PAGE.me.key })));
      await noteIs(page, 'l.serverGone', '#joinNote', 5000);
      assert.deepEqual(page.errors, []);
    } finally {
      await ctx.close();
    }
  });

  await R.run('while the station fills in for a silent console the page says so and plays on in the same stream; the console takes the air back; an end while it fills in leaves the automatic broadcast playing', () => withPage(async (page) => {
    // The station's library: a track of the console's own format, so the air keeps its format.
    const up = await fetch(station.url + 'api/adjadd', {
      method: 'POST', body: libraryTrack(),
      headers: { 'X-TVL-Token': station.token, 'X-TVL-Name': 'Night Music', 'Content-Type': 'application/octet-stream' }
    });
    assert.equal(up.status, 200, await up.text());
    const track = (await station.act('adjlist')).tracks.find((t) => t.n === 'Night Music');
    assert.ok(track, 'the track is in the library');
    const streams = [];
    page.on('request', (r) => { if (/\/canli\.mp3\?/.test(r.url())) streams.push(r.url()); });
    const moves = async () => {
      const t1 = await page.$eval('#audio', (a) => a.currentTime);
      await until(page, (t) => document.getElementById('audio').currentTime > t + 0.7, t1, 8000);
    };
    try {
      await setLive(true);
      await joinAs(page, 'Kim');
      await hears(page);
      const opened = streams.length;
      // The console falls silent: after 4 s the station's AutoDJ fills in.
      feeder.paused = true;
      await noteIs(page, 'l.fill', '#note', 15000);
      assert.equal(await page.$eval('#note', (n) => n.className), 'note info');
      assert.equal(await page.$eval('#now', (n) => n.textContent), 'Night Music');
      assert.equal(await page.$eval('#airChip', (n) => n.textContent), D.en.live, 'still live');
      await moves();
      if (process.env.TVL_SHOTS) {
        for (const [w, h, name] of [[1366, 900, 'desktop'], [390, 844, 'phone']]) {
          await page.setViewportSize({ width: w, height: h });
          await page.screenshot({ path: path.join(process.env.TVL_SHOTS, `listener-fill-${name}.png`) });
        }
        await page.setViewportSize({ width: 1280, height: 900 });
      }
      // The console's audio returns and takes the air back, in the same stream.
      feeder.paused = false;
      await noteIs(page, 'l.listening', '#note', 10000);
      assert.notEqual(await page.$eval('#now', (n) => n.textContent), 'Night Music');
      await moves();
      // Silent again, and the broadcast ends while the station fills in: the
      // automatic broadcast goes on in the same stream, no restart.
      await station.act('adj', { on: true });
      feeder.paused = true;
      await noteIs(page, 'l.fill', '#note', 15000);
      await setLive(false);
      await noteIs(page, 'l.adjListening', '#note', 5000);
      assert.equal(await page.$eval('#airChip', (n) => n.textContent), D.en['adj.chip']);
      assert.equal(await page.$eval('#now', (n) => n.textContent), 'Night Music');
      assert.match(await lastLine(page), new RegExp('sys\\|' + D.en['live.endedAdj']));
      await moves();
      assert.equal(streams.length, opened, 'one stream throughout: ' + streams.join(' '));
    } finally {
      feeder.paused = false;
      await station.act('adj', { on: false, remove: track.id });
      await setLive(false);
    }
  }));
}

await R.finish();
