// A deck's settings across loads through the real console: a new track
// starts with the equaliser flat and the pitch at 0, unless "keep" is ticked
// (kept in this browser); and in disco mode a tempo match on a pitched deck
// is released so that the key moves in small steps only, to where the pitch
// puts it (it once dropped by the whole pitch at the release's end).
// TVL_SHOTS=<folder> keeps a screenshot of the compact booth on a phone.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, sleep } from './harness.mjs';

const R = runner();
const SHOTS = process.env.TVL_SHOTS || '';

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-load-'));
const file = (n) => path.join(tmp, n);
function make(cmd, args) {
  const r = spawnSync(cmd, args);
  if (r.status !== 0) throw new Error(`${cmd}: ${r.stderr}`);
}

// Two tone tracks, and two click tracks at 120 BPM for disco mode (10 s: the
// tempo analysis needs 8 s from 15 % into a track).
const { station, browser } = await R.startUp(async () => {
  for (const [name, hz] of [['t440', 440], ['t550', 550]]) {
    make('sox', ['-n', '-r', '48000', '-c', '2', '-b', '16', file(name + '.wav'), 'synth', '20', 'sine', String(hz), 'vol', '0.25']);
    make('lame', ['--quiet', '-b', '128', file(name + '.wav'), file(name + '.mp3')]);
  }
  make('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', file('beat.wav'), 'synth', '0.03', 'sine', '1500', 'vol', '0.7', 'pad', '0', '0.47']);
  make('sox', [file('beat.wav'), file('click.wav'), 'repeat', '20']);
  for (const name of ['c120a', 'c120b']) make('lame', ['--quiet', '-b', '128', file('click.wav'), file(name + '.mp3')]);
  for (const f of fs.readdirSync(tmp)) if (f.endsWith('.wav')) fs.rmSync(file(f));
  return { station: await setUp(await startStation()), browser: await launch() };
});
R.atEnd(() => fs.rmSync(tmp, { recursive: true, force: true }));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

async function openConsole(ctx) {
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('[data-deck="B"]') &&
    document.querySelector('[data-list=A] [data-role=add]'));
  return page;
}
async function freshContext() {
  const ctx = await browser.newContext({ locale: 'en-US', viewport: { width: 1366, height: 900 } });
  await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); localStorage.setItem('tvl_compact', '0'); }, station.token);
  return ctx;
}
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
const deckA = (page) => page.evaluate(async () => {
  const { link } = await import('/assets/console/booth_link.js?v=1.5.4');
  const d = link.decks.A, n = d.n;
  const strip = document.querySelector('[data-strip="A"]');
  return {
    name: d.item && d.item.name, pitch: d.pitch, rate: d.el.playbackRate, text: document.querySelector('[data-deck="A"] .deck-rate').textContent,
    eq: ['hi', 'mid', 'lo'].map((b) => Number(strip.querySelector('.eq-' + b).value)),
    gains: [n.hi.gain.value, n.mid.gain.value, n.lo.gain.value]
  };
});

await R.run('a new track starts with EQ and pitch at 0; "keep" keeps them and is kept', async () => {
  const ctx = await freshContext();
  try {
    let page = await openConsole(ctx);
    await addFiles(page, 'A', ['t440', 't550']);
    await until(page, () => document.querySelector('[data-deck="A"] .deck-name').textContent === 't440');
    const shape = async () => {
      await setRange(page, '[data-strip="A"] .eq-lo', -26);
      await setRange(page, '[data-strip="A"] .eq-hi', 4);
      await setRange(page, '[data-deck="A"] .pitch-fader', -3);
    };
    await shape();
    let s = await deckA(page);
    assert.deepEqual([s.eq, s.gains, s.pitch, s.text], [[4, 0, -26], [4, 0, -26], -3, '-3.0%']);
    // The next track: flat again.
    await page.click('[data-deck="A"] .next');
    await until(page, () => document.querySelector('[data-deck="A"] .deck-name').textContent === 't550');
    s = await deckA(page);
    assert.deepEqual([s.eq, s.gains, s.pitch, s.rate, s.text], [[0, 0, 0], [0, 0, 0], 0, 1, '0.0%']);
    assert.equal(await page.$eval('#boothCard [data-role=keep]', (c) => c.checked), false, 'not kept unless asked');
    // Kept when asked, and the choice stays for the next console in this browser.
    await page.click('#boothCard [data-role=keep]');
    await shape();
    await page.click('[data-deck="A"] .next');
    await until(page, () => document.querySelector('[data-deck="A"] .deck-name').textContent === 't440');
    s = await deckA(page);
    assert.deepEqual([s.eq, s.gains, s.pitch, s.text], [[4, 0, -26], [4, 0, -26], -3, '-3.0%']);
    assert.deepEqual(page.errors, []);
    await page.close();
    page = await openConsole(ctx);
    assert.equal(await page.$eval('#boothCard [data-role=keep]', (c) => c.checked), true);
    if (SHOTS) {
      await page.setViewportSize({ width: 390, height: 844 });
      await page.click('#boothCard [data-role=compact]');
      await page.click('[data-strip="B"] .pfl');
      await page.evaluate(() => document.querySelector('#boothCard .mixer').scrollIntoView());
      await sleep(300);
      await page.screenshot({ path: path.join(SHOTS, 'compact-phone.png') });
      await page.setViewportSize({ width: 1366, height: 900 });
      await page.evaluate(() => document.getElementById('boothCard').scrollIntoView());
      await sleep(300);
      await page.screenshot({ path: path.join(SHOTS, 'compact-desktop.png') });
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await ctx.close();
  }
});

await R.run('disco mode: a pitched deck\'s tempo match is released with the key moving in small steps to where its pitch puts it', async () => {
  const ctx = await freshContext();
  try {
    await ctx.addInitScript(() => localStorage.setItem('tvl_keepdeck', '1'));
    const page = await openConsole(ctx);
    await addFiles(page, 'disco', ['c120a', 'c120b']);
    await setRange(page, '[data-role=fade]', 3);
    await setRange(page, '#boothCard [data-role=xfade]', 0);
    // Deck B, kept at −0.6 %, gets the second track: a match of +0.6 % holds it at 120 BPM.
    await setRange(page, '[data-deck="B"] .pitch-fader', -0.6);
    // What deck B plays at, every 20 ms: its speed and whether its key is held.
    await page.evaluate(async () => {
      const { link } = await import('/assets/console/booth_link.js?v=1.5.4');
      const m = link.decks.B.el;
      window.__keyB = [];
      setInterval(() => window.__keyB.push({ on: !m.paused && !m.ended, rate: m.playbackRate, kept: m.preservesPitch, tempo: link.decks.B.tempo }), 20);
    });
    await page.click('[data-list=disco] [data-role=run]');
    // B plays, matched, then its match is released all the way.
    await until(page, () => window.__keyB.some((x) => x.on && x.tempo !== 0), undefined, 40000);
    await until(page, () => { const l = window.__keyB[window.__keyB.length - 1]; return l.on && l.tempo === 0; }, undefined, 30000);
    const seen = (await page.evaluate(() => window.__keyB)).filter((x) => x.on);
    const key = (x) => (x.kept ? 0 : 12 * Math.log2(x.rate));
    assert.ok(seen.some((x) => x.kept && Math.abs(x.tempo - 0.6) < 0.051), `the match held the key: ${JSON.stringify(seen.slice(0, 2))}`);
    let worst = 0;
    for (let i = 1; i < seen.length; i++) worst = Math.max(worst, Math.abs(key(seen[i]) - key(seen[i - 1])));
    assert.ok(worst < 0.03, `the key's largest step: ${worst.toFixed(3)} semitones`);
    const last = seen[seen.length - 1];
    assert.ok(!last.kept && Math.abs(last.rate - 0.994) < 1e-6, `ends at its own −0.6 %: ${JSON.stringify(last)}`);
    await page.click('[data-list=disco] [data-role=run]');
    assert.deepEqual(page.errors, []);
  } finally {
    await ctx.close();
  }
});

await R.finish();
