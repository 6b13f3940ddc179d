// Pre-listening through the real console and the real station: a 440 Hz
// track on deck A (on air, the crossfader fully on A) and a 660 Hz track on
// deck B with its PFL on. The headphones (the analyser on their bus) carry
// deck B, before its fader and the crossfader, mixed with the music by the
// cue/master knob or split (cue left, music right); what a "/canli.mp3"
// listener decodes (ffmpeg) carries deck A's tone and nothing of deck B's.
// Also: the CUE button held previews from the cue point and goes back there.
// TVL_SHOTS=<folder> keeps screenshots of the booth with a PFL on.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, sleep } from './harness.mjs';
import { recordStream, decodeMono, tonePower } from './on_air.mjs';

const R = runner();
const RATE = 48000;
const SHOTS = process.env.TVL_SHOTS || '';

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-pfl-'));
const file = (n) => path.join(tmp, n);
function make(cmd, args) {
  const r = spawnSync(cmd, args);
  if (r.status !== 0) throw new Error(`${cmd}: ${r.stderr}`);
}

const { station, browser } = await R.startUp(async () => {
  for (const [f, hz] of [['a440', 440], ['b660', 660]]) {
    make('sox', ['-n', '-r', String(RATE), '-c', '2', '-b', '16', file(f + '.wav'), 'synth', '90', 'sine', String(hz), 'vol', '0.25']);
    make('lame', ['--quiet', '-b', '128', file(f + '.wav'), file(f + '.mp3')]);
    fs.rmSync(file(f + '.wav'));
  }
  return { station: await setUp(await startStation()), browser: await launch() };
});
R.atEnd(() => fs.rmSync(tmp, { recursive: true, force: true }));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

async function openConsole(viewport = { width: 1366, height: 900 }, compact = '0') {
  const ctx = await browser.newContext({ locale: 'en-US', viewport });
  await ctx.addInitScript(([t, c]) => { localStorage.setItem('tvl_token', t); localStorage.setItem('tvl_compact', c); }, [station.token, compact]);
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('[data-deck="B"]'));
  return page;
}

async function loadDeck(page, deck, name) {
  const sel = await page.evaluate(() => document.getElementById('boothCard').classList.contains('compact')) ? '.load-mini' : '.platter-box .load';
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`[data-deck="${deck}"] ${sel}`)]);
  await chooser.setFiles(file(name));
  await until(page, (d) => !document.querySelector(`[data-deck="${d}"]`).classList.contains('empty') &&
    document.querySelector(`[data-deck="${d}"] .deck-time`).textContent.endsWith('1:30'), deck);
}
const setRange = (page, sel, v) => page.$eval(sel, (el, x) => { el.value = String(x); el.dispatchEvent(new Event('input', { bubbles: true })); }, v);

// The power of 440 and 660 Hz on the headphones' bus, over ten windows of
// 2048 samples: the whole bus (its analyser) and each side (a splitter).
const phones = (page) => page.evaluate(async () => {
  const AU = await import('/assets/console/uplink.js?v=1.5.4');
  const a = AU.graph(), c = a.ctx, sp = c.createChannelSplitter(2);
  const side = [c.createAnalyser(), c.createAnalyser()];
  a.phones.connect(sp);
  side.forEach((an, i) => { an.fftSize = 2048; sp.connect(an, i); });
  // Goertzel over a Hann window: a window of a tone that is not a whole
  // number of cycles leaks into its neighbours without one.
  const goertzel = (buf, hz) => {
    const k = 2 * Math.cos(2 * Math.PI * hz / c.sampleRate), n = buf.length;
    let s1 = 0, s2 = 0;
    for (let i = 0; i < n; i++) { const s = buf[i] * (0.5 - 0.5 * Math.cos(2 * Math.PI * i / (n - 1))) + k * s1 - s2; s2 = s1; s1 = s; }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (buf.length * buf.length);
  };
  const out = { bus: { a: 0, b: 0 }, left: { a: 0, b: 0 }, right: { a: 0, b: 0 } };
  const buf = new Float32Array(2048);
  await new Promise((r) => setTimeout(r, 200));  // gains just set settle (time constant 10 ms)
  for (let i = 0; i < 10; i++) {
    await new Promise((r) => setTimeout(r, 50));
    for (const [key, an] of [['bus', a.phonesAn], ['left', side[0]], ['right', side[1]]]) {
      an.getFloatTimeDomainData(buf);
      out[key].a += goertzel(buf, 440) / 10;
      out[key].b += goertzel(buf, 660) / 10;
    }
  }
  a.phones.disconnect(sp);
  return out;
});

await R.run('deck B on PFL with the crossfader on deck A: its tone in the headphones (mixed or split), never on air', async () => {
  await station.act('settings', { mode: 'muzik' });
  const page = await openConsole();
  let rec = null;
  try {
    await loadDeck(page, 'A', 'a440.mp3');
    await loadDeck(page, 'B', 'b660.mp3');
    await setRange(page, '[data-role=xfade]', 0);
    await page.click('[data-deck="A"] .pp');
    await page.click('[data-deck="B"] .pp');
    await until(page, () => document.querySelectorAll('.deck.playing').length === 2);
    await page.click('#liveBtn');
    await until(page, () => document.getElementById('sendNote').classList.contains('ok'), undefined, 60000);
    const j = await station.act('join', { name: 'Ear' });
    rec = recordStream(station.url, j.id, j.key);
    while (!rec.total) await sleep(50);
    const first = rec.total, t0 = Date.now();

    // Without a PFL the headphones carry the music: deck A only.
    let p = await phones(page);
    assert.ok(p.bus.a > 1e-3 && p.bus.b < p.bus.a * 1e-3, `no PFL: ${JSON.stringify(p)}`);

    // Deck B's PFL on, its channel fader down too: it is in the headphones
    // before fader and crossfader. One output here, so the cue is split.
    await setRange(page, '[data-strip="B"] .ch-fader', 0);
    await page.click('[data-strip="B"] .pfl');
    assert.equal(await page.$eval('[data-strip="B"] .pfl', (b) => b.getAttribute('aria-pressed')), 'true');
    assert.equal(await page.$eval('#boothCard [data-role=split]', (c) => c.checked), true, 'one output: the split cue');
    p = await phones(page);
    const fmt = (x) => JSON.stringify(x, (k, v) => (typeof v === 'number' ? Number(v.toExponential(2)) : v));
    assert.ok(p.left.b > 1e-3 && p.left.a < p.left.b * 1e-3, `split: the cue (deck B) alone on the left ${fmt(p)}`);
    assert.ok(p.right.a > 1e-3 && p.right.b < p.right.a * 1e-3, `split: the music (deck A) alone on the right ${fmt(p)}`);
    if (SHOTS) {
      await page.evaluate(() => document.getElementById('boothCard').scrollIntoView());
      await page.screenshot({ path: path.join(SHOTS, 'pfl-desktop.png') });
    }

    // Mixed in stereo, the knob decides: at the cue end deck B alone, in the middle both at equal power.
    await page.click('#boothCard [data-role=split]');
    await setRange(page, '#boothCard [data-role=cueMix]', 0);
    p = await phones(page);
    assert.ok(p.bus.b > 1e-3 && p.bus.a < p.bus.b * 1e-3, `knob at the cue: deck B alone ${fmt(p)}`);
    assert.ok(Math.abs(p.left.b / p.right.b - 1) < 0.1, `stereo: the cue on both sides ${fmt(p)}`);
    await setRange(page, '#boothCard [data-role=cueMix]', 50);
    p = await phones(page);
    assert.ok(Math.abs(p.bus.a / p.bus.b - 1) < 0.25, `knob in the middle: both at the same power ${fmt(p)}`);
    // The split choice is kept.
    assert.equal(await page.evaluate(() => localStorage.getItem('tvl_splitcue')), '0');

    // Everything played so far, and a little more, has reached the listener.
    const need = first + ((Date.now() - t0) / 1000 + 2) * 16000, end = Date.now() + 60000;
    while (rec.total < need && Date.now() < end) await sleep(200);
    rec.req.destroy();
    assert.equal(rec.status, 200);
    const mp3 = Buffer.concat(rec.bytes);
    let at = 0;
    while (at + 2 < mp3.length && !(mp3[at] === 0xff && (mp3[at + 1] & 0xfe) === 0xfa)) at++;
    const pcm = decodeMono(mp3.subarray(at), RATE);
    // Quarter-second windows after the first second: each carries deck A's tone, none deck B's.
    const BLOCK = RATE / 4, seen = [];
    for (let i = RATE; i + BLOCK <= pcm.length; i += BLOCK) {
      seen.push({ a: tonePower(pcm, i, i + BLOCK, 440, RATE), b: tonePower(pcm, i, i + BLOCK, 660, RATE) });
    }
    assert.ok(seen.length >= 16, `${seen.length} windows on air`);
    const loud = seen.filter((w) => w.a > 1e-4);
    assert.ok(loud.length >= seen.length * 0.9, `deck A on air in ${loud.length} of ${seen.length} windows`);
    const worst = Math.max(...seen.map((w) => w.b / Math.max(w.a, 1e-12)));
    console.log(`     on air: ${seen.length} windows, deck B's tone at most ${worst.toExponential(2)} of deck A's power`);
    assert.ok(worst < 1e-3, `deck B's tone on air at ${worst.toExponential(2)} of deck A's power`);

    await page.click('#liveBtn');
    await until(page, () => !document.getElementById('airChip').classList.contains('live'));
    assert.deepEqual(page.errors, []);
  } finally {
    if (rec) rec.req.destroy();
    await page.context().close();
  }
});

await R.run('CUE held previews from the cue point and goes back there; a quick press does not play; Space held does the same', async () => {
  const page = await openConsole();
  try {
    await loadDeck(page, 'A', 'a440.mp3');
    const A = '[data-deck="A"]';
    const state = () => page.evaluate(async () => {
      const { link } = await import('/assets/console/booth_link.js?v=1.5.4');
      const d = link.decks.A;
      return { playing: d.playing(), pos: d.el.currentTime, cue: d.cue, preview: d.root.classList.contains('previewing') };
    });
    await page.evaluate(async () => { const { link } = await import('/assets/console/booth_link.js?v=1.5.4'); link.decks.A.el.currentTime = 30; });
    // A quick press sets the cue point and plays nothing.
    await page.click(`${A} .cue`);
    let s = await state();
    assert.deepEqual([s.cue, s.playing, s.preview], [30, false, false]);
    // Held: it plays from the cue point while held.
    const box = await page.$eval(`${A} .cue`, (b) => { const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    await until(page, () => document.querySelector('[data-deck="A"]').classList.contains('previewing') &&
      document.querySelector('[data-deck="A"]').classList.contains('playing'));
    await until(page, async () => {
      const { link } = await import('/assets/console/booth_link.js?v=1.5.4');
      return link.decks.A.el.currentTime > 30.5;
    });
    await page.mouse.up();
    await until(page, () => !document.querySelector('[data-deck="A"]').classList.contains('playing'));
    s = await state();
    assert.deepEqual([s.playing, s.pos, s.cue, s.preview], [false, 30, 30, false], 'back at the cue point');
    // The same with Space held on the focused button.
    await page.focus(`${A} .cue`);
    await page.keyboard.down('Space');
    await until(page, () => document.querySelector('[data-deck="A"]').classList.contains('playing'));
    await page.keyboard.up('Space');
    await until(page, () => !document.querySelector('[data-deck="A"]').classList.contains('playing'));
    s = await state();
    assert.deepEqual([s.playing, s.pos, s.cue], [false, 30, 30]);
    // Playing, a press stops and returns to the cue point, as before.
    await page.click(`${A} .pp`);
    await until(page, () => document.querySelector('[data-deck="A"]').classList.contains('playing'));
    await page.click(`${A} .cue`);
    s = await state();
    assert.deepEqual([s.playing, s.pos], [false, 30]);
    if (SHOTS) {
      await page.click('[data-strip="A"] .pfl');
      await page.setViewportSize({ width: 390, height: 844 });
      await page.evaluate(() => document.querySelector('#boothCard .mixer').scrollIntoView());
      await sleep(300);
      await page.screenshot({ path: path.join(SHOTS, 'pfl-phone.png') });
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

await R.finish();
