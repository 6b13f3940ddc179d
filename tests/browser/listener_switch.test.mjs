// The listener page in Firefox ESR and in Chromium, side by side, through
// the real station: live → the broadcast ends while AutoDJ has a track →
// live again → the console's audio changes format inside the stream. At
// each stage both pages say the right thing (never that the
// broadcast ended while AutoDJ plays), play through Media Source Extensions
// (Firefox's takes MP3 wrapped in MP4, with an init segment of the new
// format at the change) and are heard within 1.5 s of the station's
// newest audio.
//
// The air is numbered beeps (tests/browser/beeps.mjs): a feeder uploads them
// as the console does, and the AutoDJ track is the same beeps file. A raw
// listener in this process reads the stream and notes when the frame that
// starts each beep left the station; each page's element is tapped and every
// beep heard is paired with it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startStation, setUp, launch, runner, sleep, dictionary } from './harness.mjs';
import { launchFirefox } from './firefox.mjs';
import { beepPieces, beepTapScript, tapConfig, pairBeeps, frameLength, BEEPS } from './beeps.mjs';

const R = runner();
const D = dictionary();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-switch-'));
R.atEnd(() => fs.rmSync(dir, { recursive: true, force: true }));
const { station, chromium, firefox, B, B48 } = await R.startUp(async () => {
  const [s, c, f] = await Promise.all([startStation().then(setUp), launch(), launchFirefox()]);
  return { station: s, chromium: c, firefox: f, B: beepPieces(dir, 2), B48: beepPieces(dir, 1, 48000) };
});
R.atEnd(() => chromium.close());
R.atEnd(() => firefox.close());
R.atEnd(() => station.stop());

// Heard later than this after its frame left the station, a beep is too far
// from the edge.
const EDGE = 1.5;

// ---- the air ----------------------------------------------------------------

// Uploads the beeps of `f.beeps` in real time while `sending`, as the console does.
function startFeeder() {
  const f = { on: true, sending: true, gen: 0, beeps: B };
  f.done = (async () => {
    let due = Date.now();
    for (let i = 0; f.on; i++) {
      const { pieces, pieceSec } = f.beeps;
      await sleep(due - Date.now());
      due += pieceSec * 1000;
      if (!f.sending) continue;
      try {
        const r = await fetch(station.url + 'api/ingest', {
          method: 'POST', body: pieces[i % pieces.length],
          headers: { 'X-TVL-Token': station.token, 'X-TVL-Gen': String(f.gen), 'Content-Type': 'application/octet-stream' }
        });
        f.gen = (await r.json()).gen;
      } catch { /* the station stopped */ }
    }
  })();
  return f;
}

// The beeps files' frames: for the frame in which each beep starts, its
// number in the cycle. Frames are the same bytes whether the feeder or
// AutoDJ sends them.
function onsetFrames(map, beeps) {
  const all = Buffer.concat(beeps.pieces), frames = [];
  for (let at = 0; at + 4 <= all.length;) {
    const len = frameLength(all, at);
    frames.push(all.subarray(at, at + len));
    at += len;
  }
  const frameSec = 1152 / beeps.rate;
  for (let b = 0; b < beeps.total; b++) {
    const f = frames[Math.floor((b * BEEPS.period + beeps.delay) / frameSec)];
    if (f) map.set(f.toString('base64'), b % BEEPS.count);
  }
  return map;
}

// A listener in this process: every beep's onset as it arrives ({at, k}).
async function startEdgeProbe() {
  const j = await station.call('join', { name: 'Edge' });
  assert.equal(j.status, 200, JSON.stringify(j.body));
  const onsets = onsetFrames(onsetFrames(new Map(), B), B48), probe = { sent: [], ctl: new AbortController() };
  const r = await fetch(`${station.url}canli.mp3?id=${encodeURIComponent(j.body.id)}&key=${encodeURIComponent(j.body.key)}`, { signal: probe.ctl.signal });
  assert.equal(r.status, 200);
  probe.done = (async () => {
    let rest = Buffer.alloc(0);
    try {
      for await (const chunk of r.body) {
        const at = Date.now();
        let b = Buffer.concat([rest, chunk]), i = 0;
        while (i + 4 <= b.length) {
          if (b[i] !== 0xff || (b[i + 1] & 0xfe) !== 0xfa) { i++; continue; }
          const len = frameLength(b, i);
          if (i + len > b.length) break;
          const k = onsets.get(b.subarray(i, i + len).toString('base64'));
          if (k !== undefined) probe.sent.push({ at, k });
          i += len;
        }
        rest = b.subarray(i);
      }
    } catch { /* aborted at the end */ }
  })();
  return probe;
}

// ---- the pages --------------------------------------------------------------

// Page side: every note and on-air chip the page shows, in order, by key.
function shownScript() {
  window.__shown = [];
  document.addEventListener('DOMContentLoaded', () => {
    for (const id of ['note', 'airChip']) {
      const el = document.getElementById(id);
      new MutationObserver(() => {
        const key = el.getAttribute('data-t') || el.textContent;
        const last = window.__shown.filter((s) => s.id === id).pop();
        if (!last || last.key !== key) window.__shown.push({ id, key, at: Date.now() });
      }).observe(el, { childList: true, characterData: true, subtree: true, attributes: true });
    }
  });
}

const tap = { cfg: tapConfig(), ear: true };
// The same steps in both drivers: playwright-core (Chromium) and puppeteer-core (Firefox).
const BROWSERS = [
  {
    name: 'Firefox', type: 'audio/mp4; codecs="mp3"',
    async open() {
      const page = await firefox.newPage();
      await page.evaluateOnNewDocument(beepTapScript, tap);
      await page.evaluateOnNewDocument(shownScript);
      return { page, type: (sel, text) => page.type(sel, text) };
    }
  },
  {
    name: 'Chromium', type: 'audio/mpeg',
    async open() {
      const ctx = await chromium.newContext({ serviceWorkers: 'block' });
      await ctx.addInitScript(beepTapScript, tap);
      await ctx.addInitScript(shownScript);
      const page = await ctx.newPage();
      return { page, type: (sel, text) => page.fill(sel, text) };
    }
  }
];

async function join(br) {
  const { page, type } = await br.open();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(station.url);
  await type('#name', br.name + ' Fan');
  await page.click('#joinBtn');
  return { ...br, page, errors };
}

// Waits until fn (run in the page) answers a truthy value; answers it.
async function until(page, fn, arg, timeout = 15000, what = '') {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await page.evaluate(fn, arg);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting: ${what}`);
    await sleep(100);
  }
}

const shows = ([chip, note]) => document.getElementById('airChip').getAttribute('data-t') === chip &&
  document.getElementById('note').getAttribute('data-t') === note;
const heardSince = ([from, n]) => window.__beeps.ear.filter((e) => e.at >= from && e.k >= 0).length >= n;
const player = () => {
  const p = window.TVL_PAGE, a = document.getElementById('audio');
  return { mse: p.mse, type: p.player && p.player.type, blob: a.src.startsWith('blob:'), underruns: p.player && p.player.underruns,
    format: p.player && p.player.format && { rate: p.player.format.rate, channels: p.player.format.channels } };
};

// ---- the scenario -----------------------------------------------------------

const feeder = startFeeder();
R.atEnd(async () => { feeder.on = false; await feeder.done; });
const probe = await startEdgeProbe();
R.atEnd(async () => { probe.ctl.abort(); await probe.done; });

const track = await fetch(station.url + 'api/adjadd', {
  method: 'POST', body: Buffer.concat(B.pieces),
  headers: { 'X-TVL-Token': station.token, 'X-TVL-Name': 'Beep Track', 'Content-Type': 'application/octet-stream' }
});
assert.equal(track.status, 200, await track.text());
await station.act('live', { live: true });
// AutoDJ stays off the air while the console sends; it takes the air when the broadcast ends.
await station.act('adj', { on: true });

const pages = await Promise.all(BROWSERS.map(join));
const figures = [];

// After `act`, each page shows chip and note, plays through MSE and hears
// four beeps, all of them (and every beep since the change) near the edge.
async function stage(name, chip, note, act, format = { rate: 44100, channels: 2 }) {
  const t0 = Date.now();
  await act();
  await Promise.all(pages.map(async (p) => {
    await until(p.page, shows, [chip, note], 15000, `${p.name}: ${chip} / ${note}`);
    const settled = Date.now();
    await until(p.page, heardSince, [settled, 4], 15000, `${p.name}: beeps heard in "${name}"`);
    const pl = await p.page.evaluate(player);
    assert.deepEqual(pl, { ...pl, mse: true, type: p.type, blob: true, format: p.name === 'Firefox' ? format : null }, `${p.name} plays through MSE`);
    const ear = await p.page.evaluate(() => window.__beeps.ear);
    const hs = pairBeeps(probe.sent, ear.filter((e) => e.at >= t0));
    const lats = hs.map((h) => h.lat);
    const show = hs.map((h) => `${h.k}@${h.lat === null ? '?' : h.lat.toFixed(2)}`).join(' ');
    assert.ok(hs.filter((h) => h.at >= settled).length >= 4, `${p.name} ${name}: heard ${show}`);
    assert.ok(lats.every((l) => l !== null && l < EDGE), `${p.name} ${name}: every beep near the edge (k@seconds) ${show}`);
    const sorted = [...lats].sort((a, b) => a - b);
    const { underruns } = await p.page.evaluate(player);
    figures.push(`${p.name} ${name}: ${lats.length} beeps, median ${sorted[Math.floor(sorted.length / 2)].toFixed(2)} s, max ${sorted[sorted.length - 1].toFixed(2)} s, ${underruns} waits for audio`);
  }));
}

await R.run('live: both pages play the broadcast through MSE near its edge', () =>
  stage('live', 'live', 'l.listening', async () => {}));

await R.run('the broadcast ends while AutoDJ has a track: the automatic broadcast, never "ended", near its edge', () =>
  stage('AutoDJ', 'adj.chip', 'l.adjListening', async () => {
    feeder.sending = false;
    await station.act('live', { live: false });
  }));

if (process.env.TVL_SHOTS) {
  const ff = pages.find((p) => p.name === 'Firefox').page;
  for (const [width, height, name] of [[1366, 900, 'desktop'], [390, 844, 'phone']]) {
    await ff.setViewport({ width, height });
    await ff.screenshot({ path: path.join(process.env.TVL_SHOTS, `listener-firefox-adj-${name}.png`) });
  }
}

await R.run('live again: both pages switch back to the broadcast near its edge', () =>
  stage('live again', 'live', 'l.listening', async () => {
    await station.act('live', { live: true });
    feeder.sending = true;
  }));

await R.run('the console\'s audio changes format in the stream: Firefox\'s player appends an init segment of the new format and plays on near the edge, as Chromium\'s does', () =>
  stage('48 kHz', 'live', 'l.listening', async () => {
    feeder.beeps = B48;
    const ff = pages.find((p) => p.name === 'Firefox').page;
    await until(ff, () => { const f = window.TVL_PAGE.player && window.TVL_PAGE.player.format; return f && f.rate === 48000; }, undefined, 15000, 'an init segment at 48 kHz');
  }, { rate: 48000, channels: 2 }));

await R.run('no page said the broadcast ended or waited for one while the station was on the air', async () => {
  for (const p of pages) {
    const shown = await p.page.evaluate(() => window.__shown);
    const said = shown.map((s) => s.key);
    for (const bad of ['l.endedAuto', 'l.waitLive', 'notLive', 'l.dropped']) assert.ok(!said.includes(bad), `${p.name} showed ${bad}: ${said.join(' ')}`);
    const lines = await p.page.evaluate(() => [...document.querySelectorAll('#chatLog .msg.sys')].map((e) => e.getAttribute('data-t')));
    assert.deepEqual(lines, ['live.endedAdj', 'live.started'], `${p.name}'s chat`);
    assert.deepEqual(p.errors, []);
  }
  console.log('     ' + figures.join('\n     '));
});

await R.finish();
