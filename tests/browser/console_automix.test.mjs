// Automatic mixing through the real console, decks and station: Auto DJ
// plays list A and list B in turn with crossfades while a "/canli.mp3"
// listener (decoded with ffmpeg) hears one tone follow the other without a
// silence; disco mode picks click tracks of known tempo nearest to the
// playing one, matches the tempo when it is within 8 %, and its chips show
// the detected tempos; the buttons, the booth's colour and the toasts.
// TVL_SHOTS=<folder> keeps screenshots of the booth while they run.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, sleep, dictionary } from './harness.mjs';
import { recordStream, decodeMono, tonePower } from './on_air.mjs';

const R = runner();
const EN = dictionary().en;
const RATE = 48000;
const SHOTS = process.env.TVL_SHOTS || '';  // screenshots go here when asked for

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-automix-'));
const file = (n) => path.join(tmp, n);
function make(cmd, args) {
  const r = spawnSync(cmd, args);
  if (r.status !== 0) throw new Error(`${cmd}: ${r.stderr}`);
}

// Tone tracks for Auto DJ (list A: 440, 550 Hz; list B: 660, 825 Hz) and
// click tracks of known tempo for disco mode.
const TONES = { t440: 440, t550: 550, t660: 660, t825: 825 };
const CLICKS = { c100: 100, c140: 140, c128: 128, c120: 120 };
// Tone tracks of 4 s mixed with 1 s crossfades: each tone is heard alone for
// 2 s, long enough to tell it apart.
// Click tracks of 10 s: the tempo analysis needs 8 s from 15 % into a track;
// 4 s crossfades bring the four starts closer together.
const TONE_S = 4, TONE_FADE = 1, CLICK_S = 10, CLICK_FADE = 4;
const { station, browser } = await R.startUp(async () => {
  for (const [name, hz] of Object.entries(TONES)) {
    make('sox', ['-n', '-r', String(RATE), '-c', '2', '-b', '16', file(name + '.wav'), 'synth', String(TONE_S), 'sine', String(hz), 'vol', '0.25']);
    make('lame', ['--quiet', '-b', '128', file(name + '.wav'), file(name + '.mp3')]);
  }
  for (const [name, bpm] of Object.entries(CLICKS)) {
    const period = 60 / bpm;
    make('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', file(name + '-beat.wav'), 'synth', '0.03', 'sine', '1500', 'vol', '0.7', 'pad', '0', (period - 0.03).toFixed(5)]);
    make('sox', [file(name + '-beat.wav'), file(name + '.wav'), 'repeat', String(Math.ceil(CLICK_S / period))]);
    make('lame', ['--quiet', '-b', '128', file(name + '.wav'), file(name + '.mp3')]);
  }
  for (const f of fs.readdirSync(tmp)) if (f.endsWith('.wav')) fs.rmSync(file(f));
  return { station: await setUp(await startStation()), browser: await launch() };
});
R.atEnd(() => fs.rmSync(tmp, { recursive: true, force: true }));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

async function openConsole(viewport = { width: 1366, height: 900 }) {
  const ctx = await browser.newContext({ locale: 'en-US', viewport });
  await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); localStorage.setItem('tvl_compact', '0'); }, station.token);
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('[data-deck="B"]') &&
    document.querySelector('[data-list=A] [data-role=add]'));
  // Every track that starts on a deck, with the deck's tempo match at that moment.
  await page.evaluate(async () => {
    const { link } = await import('/assets/console/booth_link.js?v=1.5.4');
    window.__starts = [];
    const q = link.queue, orig = q.onPlayStart, last = {};
    // A media element says "playing" again after any stall: only a new item counts.
    q.onPlayStart = (d) => {
      const name = d.item && d.item.name;
      const other = link.decks[d.name === 'A' ? 'B' : 'A'];
      // How much of the other deck's track was left (media time, at its rate): a crossfade starts within the fade.
      if (name && last[d.name] !== name) window.__starts.push({ deck: d.name, name, tempo: d.tempo, t: performance.now(), otherLeft: other.item ? other.remaining() : null });
      last[d.name] = name;
      orig(d);
    };
    for (const d of Object.values(link.decks)) d.el.addEventListener('emptied', () => { last[d.name] = null; });
  });
  return page;
}

// Adds files to a list through its chooser and waits until they are analysed.
async function addFiles(page, list, names) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`[data-list="${list}"] [data-role=add]`)]);
  await chooser.setFiles(names.map((n) => file(n + '.mp3')));
  await until(page, ([l, n]) => {
    const rows = document.querySelectorAll(`[data-list="${l}"] .q-row`);
    return rows.length === n && Array.from(rows).every((r) => !/\u2026/.test(r.querySelector('.q-dur').textContent) &&
      (!r.querySelector('.q-bpm') || !/\u2026/.test(r.querySelector('.q-bpm').textContent)));
  }, [list, names.length], 60000);
}

const setRange = (page, sel, v) => page.$eval(sel, (el, x) => { el.value = String(x); el.dispatchEvent(new Event('input', { bubbles: true })); }, v);
const starts = (page) => page.evaluate(() => window.__starts);
const toastText = (page) => page.$eval('.toast', (t) => (t.classList.contains('show') ? t.textContent : '')).catch(() => '');

const record = (id, key) => recordStream(station.url, id, key);

// The stream from its first whole MPEG frame (a listener may join mid-frame).
function fromFirstFrame(buf) {
  for (let at = 0; at + 4 <= buf.length; at++) {
    if (buf[at] === 0xff && (buf[at + 1] & 0xfe) === 0xfa && (buf[at + 2] >> 4) > 0 && (buf[at + 2] >> 4) < 15) return buf.subarray(at);
  }
  return buf;
}

const decode = (mp3) => decodeMono(mp3, RATE);

const power = (pcm, from, to, hz) => tonePower(pcm, from, to, hz, RATE);
function rms(pcm, from, to) {
  let s = 0;
  for (let i = from; i < to; i++) s += (pcm[i] / 32768) ** 2;
  return Math.sqrt(s / (to - from));
}

await R.run('Auto DJ plays lists A and B in turn with crossfades; the listener hears each tone follow without silence', async () => {
  await station.act('settings', { mode: 'muzik' });
  const page = await openConsole();
  let rec = null;
  try {
    await addFiles(page, 'A', ['t440', 't550']);
    await addFiles(page, 'B', ['t660', 't825']);
    await setRange(page, '[data-role=fade]', TONE_FADE);
    await setRange(page, '#boothCard [data-role=xfade]', 0);
    await page.click('[data-role=repeat]');
    assert.equal(await page.$eval('[data-role=repeat]', (c) => c.checked), false);

    await page.click('#liveBtn');
    // The uplink's note turns green only with sound on air: wait for the broadcast itself.
    await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 60000);
    const j = await station.act('join', { name: 'Ear' });
    rec = record(j.id, j.key);
    await sleep(1500);

    const auto = '[data-role=auto]';
    assert.equal(await page.$eval(auto, (b) => b.textContent), EN['q.start']);
    await page.click(auto);
    assert.equal(await page.$eval(auto, (b) => [b.textContent, b.getAttribute('aria-pressed')].join()), EN['q.stop'] + ',true');
    if (SHOTS) {
      await until(page, () => document.querySelectorAll('.deck.playing').length >= 1);
      await page.evaluate(() => document.getElementById('boothCard').scrollIntoView());
      await page.screenshot({ path: path.join(SHOTS, 'autodj-desktop.png') });
    }
    // Four tracks with crossfades, then Auto DJ stops: nothing repeats.
    await until(page, (k) => document.querySelector('[data-role=auto]').textContent === k, EN['q.start'], 60000);
    await sleep(2500);
    rec.req.destroy();
    assert.equal(rec.status, 200);

    const s = await starts(page);
    assert.deepEqual(s.map((x) => x.deck + ':' + x.name), ['A:t440', 'B:t660', 'A:t550', 'B:t825']);
    // Judged in media time, not wall time: a busy machine delays when a track
    // really starts sounding, but never where in the outgoing track the fade
    // begins. These tones sound to their files' ends: each next track starts
    // there (the deck before may already be emptied, or hold its next item
    // of unknown length, by then).
    for (let i = 1; i < s.length; i++) {
      const left = s[i].otherLeft;
      assert.ok(left === null || left === Infinity || (left >= 0 && left <= 0.15), `each next track starts at the last sound of the one before (${left} s left): ${JSON.stringify(s)}`);
    }
    assert.equal(await page.evaluate(() => document.querySelectorAll('.deck.playing').length), 0);

    // What the listener heard: the tones in that order, and no silence longer than 0.5 s between them.
    const pcm = decode(fromFirstFrame(Buffer.concat(rec.bytes)));
    const BLOCK = RATE / 20;  // 50 ms
    const loud = [], tone = [];
    for (let at = 0; at + BLOCK <= pcm.length; at += BLOCK) {
      loud.push(rms(pcm, at, at + BLOCK) > 0.01);
      let best = 0, bestP = -1;
      for (const hz of Object.values(TONES)) { const p = power(pcm, at, at + BLOCK, hz); if (p > bestP) { bestP = p; best = hz; } }
      tone.push(best);
    }
    const first = loud.indexOf(true), last = loud.lastIndexOf(true);
    const expected = 4 * TONE_S;
    assert.ok(first >= 0 && last - first > expected * 20 * 0.8, `about ${expected} s of sound (${((last - first) / 20).toFixed(1)} s)`);
    let run = 0, longest = 0;
    for (let i = first; i <= last; i++) { run = loud[i] ? 0 : run + 1; longest = Math.max(longest, run); }
    assert.ok(longest * 0.05 <= 0.5, `silence of ${(longest * 0.05).toFixed(2)} s`);
    // The dominant tone, runs of at least a second.
    const heard = [];
    for (let i = first, n = 0; i <= last; i++) {
      n = i > first && tone[i] === tone[i - 1] ? n + 1 : 1;
      if (n === 20 && heard[heard.length - 1] !== tone[i]) heard.push(tone[i]);
    }
    assert.deepEqual(heard, [440, 660, 550, 825]);
    assert.deepEqual(page.errors, []);
  } finally {
    if (rec) rec.req.destroy();
    if (await page.$eval('#airChip', (c) => c.classList.contains('live')).catch(() => false)) await page.click('#liveBtn').catch(() => {});
    await page.context().close();
  }
});

await R.run('disco mode picks click tracks by tempo, matches within 8 %, shows the detected tempos and the booth its colour', async () => {
  const page = await openConsole();
  try {
    // Nothing in the list yet: the toast says so and nothing starts.
    await page.click('[data-list=disco] [data-role=run]');
    await until(page, (k) => { const t = document.querySelector('.toast.show'); return t && t.textContent === k; }, EN['m.empty']);
    await addFiles(page, 'disco', ['c100', 'c140', 'c128', 'c120']);
    // The chips show the detected tempos.
    const chips = await page.$$eval('[data-list=disco] .q-row', (rows) => rows.map((r) => [r.querySelector('.q-name').textContent, parseFloat(r.querySelector('.q-bpm').textContent)]));
    for (const [name, bpm] of chips) assert.ok(Math.abs(bpm - CLICKS[name]) <= 1, `${name}: chip ${bpm}`);
    await setRange(page, '[data-role=fade]', CLICK_FADE);
    await setRange(page, '#boothCard [data-role=xfade]', 0);

    const run = '[data-list=disco] [data-role=run]';
    await page.click(run);
    assert.equal(await page.$eval(run, (b) => b.textContent), EN['m.stopDisco']);
    assert.equal(await page.$eval('#boothCard', (b) => b.getAttribute('data-mix')), 'disco');
    if (SHOTS) {
      await page.evaluate(() => document.getElementById('boothCard').scrollIntoView());
      await sleep(800);
      await page.screenshot({ path: path.join(SHOTS, 'disco-desktop.png') });
      await page.setViewportSize({ width: 390, height: 844 });
      await sleep(500);
      await page.screenshot({ path: path.join(SHOTS, 'disco-phone.png') });
      await page.evaluate(() => document.querySelector('[data-panel=queue]').scrollIntoView());
      await page.screenshot({ path: path.join(SHOTS, 'disco-phone-queue.png') });
      await page.setViewportSize({ width: 1366, height: 900 });
    }
    // Nothing playing: the first of the list; then the nearest tempo each time.
    await until(page, () => window.__starts.length >= 4, undefined, 90000);
    const s = await starts(page);
    assert.deepEqual(s.map((x) => x.name), ['c100', 'c120', 'c128', 'c140']);
    assert.deepEqual(s.map((x) => x.deck).join(''), 'ABAB');
    // 120 after 100 needs more than 8 %: its own tempo. 128 after 120: 120 / 128 → −6.3 %.
    const bpm = Object.fromEntries(chips);
    assert.equal(s[1].tempo, 0);
    const want = Math.round((bpm.c120 / bpm.c128 - 1) * 1000) / 10;
    assert.equal(s[2].tempo, want);
    // The match is released after the fade, 0.2 % a second.
    const later = await page.evaluate(async () => {
      const { link } = await import('/assets/console/booth_link.js?v=1.5.4');
      return link.decks.A.tempo;
    });
    assert.ok(later === 0 || Math.abs(later) < Math.abs(want), `released toward 0: ${later}`);
    // Stopping the mode: the button and the booth's colour go back.
    await page.click(run);
    assert.equal(await page.$eval(run, (b) => b.textContent), EN['m.startDisco']);
    assert.equal(await page.$eval('#boothCard', (b) => b.getAttribute('data-mix')), null);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

await R.run('Auto DJ with empty deck lists says so and does not start', async () => {
  const page = await openConsole();
  try {
    await page.click('[data-role=auto]');
    await until(page, (k) => { const t = document.querySelector('.toast.show'); return t && t.textContent === k; }, EN['q.empty']);
    assert.equal(await page.$eval('[data-role=auto]', (b) => b.textContent), EN['q.start']);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

await R.finish();
