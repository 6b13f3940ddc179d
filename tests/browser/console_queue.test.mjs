// The console's play queue in headless Chromium against the real station:
// files added to each list through the chooser and by dropping, their
// analysis (duration, tempo folded per list, peaks), rows and sums, typed
// tempos, moving, removing and reordering by mouse and by touch, the
// crossfade length, a reload that brings the queue back without loading a
// deck, clearing, and the link to the decks (the booth's decks, or stand-ins
// with the same fields while the booth is not on the page).
// With TVL_SHOTS=/some/folder it also photographs the queue card.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, dictionary, sleep, watchPage } from './harness.mjs';

const D = dictionary();
const fill = (s, v) => s.replace(/\{(\w+)\}/g, (m, k) => (v[k] === undefined ? m : String(v[k])));
const EN = (k, v) => fill(D.en[k], v || {});
const R = runner();
const SHOTS = process.env.TVL_SHOTS || '';
const LINK = 'assets/console/booth_link.js?v=1.5.4';

const { station, browser, files } = await R.startUp(async () => ({
  station: await setUp(await startStation()),
  browser: await launch(),
  files: makeFiles()
}));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());
R.atEnd(() => fs.rmSync(files.dir, { recursive: true, force: true }));

// Click tracks of a known tempo made by sox (a 30 ms 1 kHz blip on every
// beat), as MP3 through lame or as WAV; a stereo one has its blips wider on
// one side. And a text file that the queue must not take.
function makeFiles() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-queue-'));
  const run = (cmd, args) => { const r = spawnSync(cmd, args); if (r.status !== 0) throw new Error(cmd + ': ' + r.stderr); };
  const clicks = (name, bpm, seconds, { mp3 = true } = {}) => {
    const beat = path.join(dir, name + '.beat.wav'), wav = path.join(dir, name + '.wav');
    const period = 60 / bpm;
    run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', beat, 'synth', '0.03', 'sine', '1000', 'remix', '1', '1v0.6', 'pad', '0', (period - 0.03).toFixed(6)]);
    run('sox', [beat, wav, 'repeat', String(Math.round(seconds / period) - 1)]);
    if (!mp3) return wav;
    const out = path.join(dir, name + '.mp3');
    run('lame', ['--silent', '-b', '128', wav, out]);
    return out;
  };
  const text = path.join(dir, 'notes.txt');
  fs.writeFileSync(text, 'not music');
  return {
    dir, text,
    alpha: clicks('Alpha 120', 120, 20),
    beta: clicks('Beta 100', 100, 14, { mp3: false }),
    gamma: clicks('Gamma', 128, 12),
    delta: clicks('Delta 65', 65, 24),
    echo: clicks('Echo 180', 180, 15),
    fox: clicks('Foxtrot 70', 70, 16, { mp3: false }),
    golf: clicks('Golf', 90, 10),
    hotel: clicks('Hotel', 110, 11),
    india: clicks('India', 95, 9)
  };
}

async function openConsole({ width = 1366, height = 900, touch = false, locale = 'en-US' } = {}) {
  const ctx = await browser.newContext({ locale, viewport: { width, height }, hasTouch: touch });
  await ctx.addInitScript((t) => { localStorage.setItem('tvl_token', t); }, station.token);
  const page = await ctx.newPage();
  watchPage(page, () => null);
  await page.goto(station.url + 'console.html');
  await until(page, () => { const c = document.getElementById('queueCard'); return c && !c.classList.contains('hidden') && c.querySelector('[data-list=slow]'); });
  await hook(page);
  return page;
}
// The queue's link to the decks as window.L, so the waits below can read it
// synchronously (the module is the page's own instance).
async function hook(page) {
  await page.evaluate(async (u) => { window.L = (await import('/' + u)).link; }, LINK);
  await until(page, () => !!(window.L && window.L.queue));
}

// What the four lists show: per list its rows (name, tag, tempo chip, duration) and its sum.
const shown = (page) => page.$$eval('#queueCard [data-list]', (ls) => Object.fromEntries(ls.map((l) => [l.getAttribute('data-list'), {
  rows: [...l.querySelectorAll('.q-row')].map((r) => [r.querySelector('.q-name').textContent, (r.querySelector('.q-tag') || {}).textContent || '',
    (r.querySelector('.q-bpm') || {}).textContent || '', r.querySelector('.q-dur').textContent].join(' | ')),
  sum: l.querySelector('[data-role=sum]').textContent,
  drop: l.querySelector('[data-role=drop]').getAttribute('data-t')
}])));
const names = async (page, list) => (await shown(page))[list].rows.map((r) => r.split(' | ')[0]);
// The queue's items as the decks see them (link.queue.items).
const items = (page) => page.evaluate(async (u) => (await import('/' + u)).link.queue.items.map((it) => ({
  id: it.id, name: it.name, deck: it.deck, dur: it.dur, bpm: it.bpm, bpmManual: !!it.bpmManual, peaks: it.peaks, chans: it.chans, side: it.side, size: it.blob.size
})), LINK);
const analysed = (page, n) => until(page, (want) => {
  const q = window.L.queue;
  return q.items.length === want && q.items.every((it) => it.bpm !== undefined);
}, n, 60000);

async function addByChooser(page, list, paths) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#queueCard [data-list="${list}"] [data-role=add]`)]);
  assert.equal(chooser.isMultiple(), true);
  await chooser.setFiles(paths);
}

// Drops files on an element as a file manager would (a drag with files).
async function dropFiles(page, selector, paths) {
  const payload = paths.map((p) => ({ name: path.basename(p), b64: fs.readFileSync(p).toString('base64'),
    type: p.endsWith('.mp3') ? 'audio/mpeg' : p.endsWith('.wav') ? 'audio/wav' : 'text/plain' }));
  await page.evaluate(([sel, list]) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
    const target = document.querySelector(sel);
    const r = target.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
    target.dispatchEvent(new DragEvent('dragenter', at));
    target.dispatchEvent(new DragEvent('dragover', at));
    target.dispatchEvent(new DragEvent('drop', at));
  }, [selector, payload]);
}

const grip = (page, name) => page.locator('#queueCard .q-row', { has: page.locator('.q-name', { hasText: name }) }).locator('.q-grip');
const rowOf = (page, name) => page.locator('#queueCard .q-row', { has: page.locator('.q-name', { hasText: name }) });
const centre = async (loc) => { const b = await loc.boundingBox(); return { x: b.x + b.width / 2, y: b.y + b.height / 2, top: b.y, bottom: b.y + b.height }; };

async function mouseDrag(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + (to.x - from.x) * i / 8, from.y + (to.y - from.y) * i / 8);
  await page.mouse.up();
}
// Waits until the queue card has not changed for 300 ms and two frames were
// drawn since. A touch is first hit-tested on the compositor's last frame:
// on rows redrawn a moment before it (an analysis ending, a deck loading),
// it can find no grip there, take the touch for a scroll and cancel it.
async function settled(page) {
  await page.evaluate(() => new Promise((resolve) => {
    const card = document.getElementById('queueCard');
    let last = performance.now();
    const seen = new MutationObserver(() => { last = performance.now(); });
    seen.observe(card, { subtree: true, childList: true, attributes: true, characterData: true });
    const giveUp = performance.now() + 5000;
    const check = () => {
      const now = performance.now();
      if (now - last < 300 && now < giveUp) { setTimeout(check, 50); return; }
      seen.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    };
    check();
  }));
}
async function touchDrag(page, from, to) {
  const cdp = await page.context().newCDPSession(page);
  const at = (p) => [{ x: Math.round(p.x), y: Math.round(p.y) }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(from) });
  await page.waitForSelector('#queueCard .q-row.dragging', { timeout: 5000 });
  for (let i = 1; i <= 8; i++) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at({ x: from.x + (to.x - from.x) * i / 8, y: from.y + (to.y - from.y) * i / 8 }) });
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

const sumText = (list) => EN('q.sum', { n: list.length, time: fmt(list.reduce((s, x) => s + Math.floor(x * 1000) / 1000, 0)) });
function fmt(sec) { const s = Math.floor(sec); return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0'); }

// Items in all four lists, for the pictures.
async function fillAll(p) {
  await addByChooser(p, 'A', [files.alpha, files.beta]);
  await addByChooser(p, 'B', [files.gamma, files.india]);
  await addByChooser(p, 'disco', [files.delta, files.echo, files.hotel]);
  await addByChooser(p, 'slow', [files.fox, files.golf]);
  await analysed(p, 9);
}

const page = await R.startUp(() => openConsole());
R.atEnd(() => page.context().close());
let before = null;

await R.run('four empty lists, each with its drop zone and chooser', async () => {
  const s = await shown(page);
  assert.deepEqual(Object.keys(s), ['A', 'B', 'disco', 'slow']);
  for (const l of Object.values(s)) assert.deepEqual([l.rows, l.sum, l.drop], [[], EN('q.sum', { n: 0, time: '0:00' }), 'q.emptyDeck']);
  assert.equal(await page.textContent('#queueCard .q-head [data-role=sum]'), EN('q.sum', { n: 0, time: '0:00' }));
  assert.equal(await page.getAttribute('#queueCard [data-role=file]', 'accept'), 'audio/*,.mp3,.m4a,.aac,.wav,.ogg,.opus,.flac');
  assert.deepEqual(await page.$$eval('#queueCard [data-list=A] h3, #queueCard [data-list=disco] h3', (h) => h.map((x) => x.textContent)),
    [EN('deck', { n: 'A' }), EN('m.disco')]);
  assert.equal(await page.textContent('#queueCard [data-role=fadeText]'), EN('q.fade', { s: 6 }));
  assert.equal(await page.isChecked('#queueCard [data-role=repeat]'), true);
});

await R.run('the chooser of each list adds its files there; they are analysed; rows and sums follow', async () => {
  await addByChooser(page, 'A', [files.alpha, files.text, files.beta]);
  await addByChooser(page, 'B', [files.gamma]);
  await addByChooser(page, 'disco', [files.delta, files.echo]);
  await addByChooser(page, 'slow', [files.fox, files.echo]);
  await analysed(page, 7);
  const it = await items(page);
  const byName = (n, deck) => it.find((x) => x.name === n && (!deck || x.deck === deck));
  assert.deepEqual(it.map((x) => [x.name, x.deck]), [['Alpha 120', 'A'], ['Beta 100', 'A'], ['Gamma', 'B'], ['Delta 65', 'disco'],
    ['Echo 180', 'disco'], ['Foxtrot 70', 'slow'], ['Echo 180', 'slow']], 'the text file was left out');
  for (const x of it) {
    assert.match(x.id, /^[0-9a-z]{8}$/);
    assert.ok(Array.isArray(x.peaks), `${x.name} has peaks: ${JSON.stringify({ ...x, peaks: undefined })}`);
    assert.equal(x.peaks.length, 300);
    assert.equal(Math.max(...x.peaks), 1);
    assert.equal(x.chans, 2);
    assert.ok(x.side > 0.01 && x.side < 0.1, `${x.name}: side ${x.side}`);
  }
  // Tempos as detected, durations as long as made (MP3 adds a few milliseconds).
  const tempo = (n) => Math.round(byName(n).bpm);
  assert.deepEqual(['Alpha 120', 'Beta 100', 'Gamma', 'Delta 65', 'Foxtrot 70'].map(tempo), [120, 100, 128, 65, 70]);
  assert.equal(Math.round(byName('Echo 180').bpm), 90, 'the detector hears 180 as 90');
  assert.ok(Math.abs(byName('Alpha 120').dur - 20) < 0.2 && Math.abs(byName('Beta 100').dur - 13.8) < 0.05, 'Beta: 23 beats of 0.6 s');

  const s = await shown(page);
  const row = (x, tag, chip) => [x.name, tag, chip, fmt(x.dur)].join(' | ');
  // With the booth on the page, the first file added to each deck's empty
  // list was loaded there (paused) and the one after it is next; without
  // decks each deck list's first item is its deck's next.
  if (await page.$('[data-deck="A"]')) {
    assert.deepEqual(s.A.rows, [row(byName('Alpha 120'), EN('q.loaded'), ''), row(byName('Beta 100'), EN('q.next'), '')]);
    assert.deepEqual(s.B.rows, [row(byName('Gamma'), EN('q.loaded'), '')]);
  } else {
    assert.deepEqual(s.A.rows, [row(byName('Alpha 120'), EN('q.next'), ''), row(byName('Beta 100'), '', '')]);
    assert.deepEqual(s.B.rows, [row(byName('Gamma'), EN('q.next'), '')]);
  }
  // 65 shows 130 in the disco list and 65 in the slow list; 90 (heard from 180) stays 90 in both.
  const bpmChip = (v) => (Number.isInteger(v) ? String(v) : v.toFixed(1)) + ' BPM';
  const fold = (v, lo, hi) => { while (v < lo) v *= 2; while (v >= hi) v /= 2; return Math.round(v * 10) / 10; };
  assert.deepEqual(s.disco.rows, [row(byName('Delta 65'), '', bpmChip(fold(byName('Delta 65').bpm, 88, 176))),
    row(byName('Echo 180', 'disco'), '', bpmChip(fold(byName('Echo 180').bpm, 88, 176)))]);
  assert.match(s.disco.rows[0], / \| 130(\.\d)? BPM \| /);
  assert.match(s.slow.rows[0], / \| 70(\.\d)? BPM \| /);
  assert.match(s.slow.rows[1], / \| 90(\.\d)? BPM \| /);
  for (const l of ['A', 'B', 'disco', 'slow']) {
    assert.equal(s[l].sum, sumText(it.filter((x) => x.deck === l).map((x) => x.dur)), l);
    assert.equal(s[l].drop, 'q.drop');
  }
  assert.equal(await page.textContent('#queueCard .q-head [data-role=sum]'), sumText(it.map((x) => x.dur)));
});

await R.run('files dropped on a list join it; dropped elsewhere on the queue they go to the shorter deck list', async () => {
  await dropFiles(page, '#queueCard [data-list=slow] .q-rows', [files.golf]);
  await dropFiles(page, '#queueCard .q-head', [files.hotel, files.text]);
  await analysed(page, 9);
  assert.deepEqual(await names(page, 'slow'), ['Foxtrot 70', 'Echo 180', 'Golf']);
  assert.deepEqual(await names(page, 'B'), ['Gamma', 'Hotel'], 'B had fewer items than A');
});

await R.run('typed tempos: comma or point, 30 to 300; others are ignored', async () => {
  const chip = rowOf(page, 'Golf').locator('.q-bpm');
  const type = async (text) => {
    page.once('dialog', (d) => { assert.equal(d.message(), EN('m.bpmEdit', { name: 'Golf' })); d.accept(text); });
    await chip.click();
  };
  await type('98,5');
  await until(page, () => [...document.querySelectorAll('.q-row')].some((r) => r.textContent.includes('98.5 BPM')));
  await type('301');
  await type('fast');
  await sleep(200);
  assert.equal(await chip.textContent(), '98.5 BPM');
  const golf = (await items(page)).find((x) => x.name === 'Golf');
  assert.deepEqual([golf.bpm, golf.bpmManual], [98.5, true]);
  // 180 typed into the slow list folds to 90 there.
  await type('180');
  await until(page, () => [...document.querySelectorAll('[data-list=slow] .q-bpm')].some((c) => c.textContent === '90 BPM' && c.classList.contains('manual')));
});

await R.run('reordering by dragging a grip with the mouse: up, down, and into another list', async () => {
  // Beta above Alpha: before the row when moving up.
  await mouseDrag(page, await centre(grip(page, 'Beta 100')), { x: (await centre(rowOf(page, 'Alpha 120'))).x, y: (await centre(rowOf(page, 'Alpha 120'))).y });
  await until(page, () => document.querySelector('[data-list=A] .q-name').textContent === 'Beta 100');
  // Foxtrot down onto Golf: after it when moving down.
  await mouseDrag(page, await centre(grip(page, 'Foxtrot 70')), await centre(rowOf(page, 'Golf')));
  await until(page, () => [...document.querySelectorAll('[data-list=slow] .q-name')].map((n) => n.textContent).join() === 'Echo 180,Golf,Foxtrot 70');
  // Gamma onto Alpha's row in list A: it joins A before Alpha (Gamma came later in the queue, so it moves up).
  await mouseDrag(page, await centre(grip(page, 'Gamma')), await centre(rowOf(page, 'Alpha 120')));
  await until(page, () => [...document.querySelectorAll('[data-list=A] .q-name')].map((n) => n.textContent).join() === 'Beta 100,Gamma,Alpha 120');
  // Hotel onto the free part of the disco list: to the end of that list.
  const disco = await page.locator('#queueCard [data-list=disco] [data-role=drop]').boundingBox();
  await mouseDrag(page, await centre(grip(page, 'Hotel')), { x: disco.x + 20, y: disco.y + disco.height / 2 });
  await until(page, () => [...document.querySelectorAll('[data-list=disco] .q-name')].map((n) => n.textContent).join() === 'Delta 65,Echo 180,Hotel');
  assert.deepEqual(await names(page, 'B'), []);
  assert.equal((await shown(page)).B.drop, 'q.emptyDeck');
  // The arrow keys on a focused grip move its item one place within its list.
  await grip(page, 'Alpha 120').focus();
  await page.keyboard.press('ArrowUp');
  await until(page, () => [...document.querySelectorAll('[data-list=A] .q-name')].map((n) => n.textContent).join() === 'Beta 100,Alpha 120,Gamma');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await until(page, () => [...document.querySelectorAll('[data-list=A] .q-name')].map((n) => n.textContent).join() === 'Alpha 120,Beta 100,Gamma');
  await page.keyboard.press('ArrowDown');
  await until(page, () => [...document.querySelectorAll('[data-list=A] .q-name')].map((n) => n.textContent).join() === 'Beta 100,Alpha 120,Gamma');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.q-row').querySelector('.q-name').textContent), 'Alpha 120', 'the grip keeps the focus');
  assert.equal(await grip(page, 'Alpha 120').getAttribute('aria-label'), EN('q.grip'));
  // Nothing is left highlighted, and a grip let go where it started changes nothing.
  const order = (await items(page)).map((x) => x.id);
  const g = await centre(grip(page, 'Alpha 120'));
  await mouseDrag(page, g, { x: g.x + 3, y: g.y + 2 });
  assert.deepEqual((await items(page)).map((x) => x.id), order);
  assert.equal(await page.$$eval('#queueCard .drop-before, #queueCard .drop-after, #queueCard .drop-on, .q-ghost, .dragging', (n) => n.length), 0);
});

await R.run('the move and remove buttons', async () => {
  assert.equal(await rowOf(page, 'Gamma').locator('.q-move').getAttribute('aria-label'), EN('q.toB'));
  assert.equal(await rowOf(page, 'Gamma').locator('.q-move').textContent(), '\u2192B');
  await rowOf(page, 'Gamma').locator('.q-move').click();
  await until(page, () => [...document.querySelectorAll('[data-list=B] .q-name')].map((n) => n.textContent).join() === 'Gamma');
  assert.equal(await rowOf(page, 'Gamma').locator('.q-move').textContent(), 'A\u2190');
  assert.equal(await rowOf(page, 'Gamma').locator('.q-move').getAttribute('aria-label'), EN('q.toA'));
  await rowOf(page, 'Echo 180').first().locator('.q-rm').click();
  assert.deepEqual(await names(page, 'disco'), ['Delta 65', 'Hotel']);
  assert.deepEqual(await names(page, 'slow'), ['Echo 180', 'Golf', 'Foxtrot 70'], 'the other copy stays');
});

await R.run('the crossfade length is kept in the browser', async () => {
  await page.$eval('#queueCard [data-role=fade]', (s) => { s.value = '9'; s.dispatchEvent(new Event('input', { bubbles: true })); });
  assert.equal(await page.evaluate(() => localStorage.getItem('tvl_qfade')), '9');
  assert.equal(await page.textContent('#queueCard [data-role=fadeText]'), EN('q.fade', { s: 9 }));
  assert.equal(await page.getAttribute('#queueCard [data-role=fade]', 'aria-label'), EN('q.fade', { s: 9 }));
});

await R.run('a reload brings back order, lists, tempos and peaks, and loads no deck', async () => {
  before = { items: await items(page), shown: await shown(page) };
  await sleep(700);  // saves wait 400 ms after the last change
  await page.reload();
  await hook(page);
  await until(page, () => window.L.queue.items.length > 0);
  const after = await items(page);
  assert.deepEqual(after.map((x) => x.id), before.items.map((x) => x.id));
  assert.deepEqual(after, before.items);
  // The same rows, except that no deck holds an item now: each deck list's first is next.
  const untagged = (v) => Object.fromEntries(Object.entries(v).map(([k, l]) => [k, { ...l, rows: l.rows.map((r) => r.split(' | ').filter((x, i) => i !== 1).join(' | ')) }]));
  const now = await shown(page);
  assert.deepEqual(untagged(now), untagged(before.shown));
  for (const l of ['A', 'B']) assert.deepEqual(now[l].rows.map((r) => r.split(' | ')[1]), now[l].rows.map((r, i) => (i === 0 ? EN('q.next') : '')), l);
  assert.equal(await page.$eval('#queueCard [data-role=fade]', (s) => s.value), '9');
  assert.equal(await page.textContent('#queueCard [data-role=fadeText]'), EN('q.fade', { s: 9 }));
  const decks = await page.evaluate(async (u) => { const d = (await import('/' + u)).link.decks; return [d.A && d.A.item, d.B && d.B.item]; }, LINK);
  assert.deepEqual(decks, [null, null]);
});

await R.run('the decks: the first file added to an empty deck\'s list is loaded there paused; rows load, tag and pick the next', async () => {
  // The booth's decks when they are on the page, else stand-ins with the
  // fields the queue uses, recording what they are asked to do.
  const real = await page.$('[data-deck="A"]');
  if (!real) {
    await page.evaluate(async (u) => {
      const { link } = await import('/' + u);
      const fake = (name) => ({
        name, item: null, qi: -1, on: false, log: [],
        loadItem(i, play) { this.item = link.queue.items[i]; this.qi = i; this.on = !!play; this.log.push(['load', this.item.name, !!play]); link.queue.render(); },
        unload() { this.item = null; this.qi = -1; this.on = false; this.log.push(['unload']); link.queue.render(); },
        playing() { return this.on; }, redraw() { this.log.push(['redraw']); }, applyRate() { this.log.push(['rate']); }
      });
      link.decks.A = fake('A');
      link.decks.B = fake('B');
      link.queue.render();
    }, LINK);
  }
  const deckItem = (n) => page.evaluate(async ([u, n]) => { const d = (await import('/' + u)).link.decks[n]; return d.item ? [d.item.name, d.qi, d.playing()] : null; }, [LINK, n]);
  assert.deepEqual([await deckItem('A'), await deckItem('B')], [null, null]);
  // Dropping three files on deck B's column when the booth is there, else on list B.
  const target = real ? '[data-deck="B"]' : '#queueCard [data-list=B] .q-rows';
  await dropFiles(page, target, [files.india, files.golf, files.hotel]);
  await until(page, () => { const d = window.L.decks.B; return d.item && d.item.name === 'India'; });
  assert.deepEqual(await names(page, 'B'), ['Gamma', 'India', 'Golf', 'Hotel']);
  const b = await deckItem('B');
  assert.deepEqual([b[0], b[2]], ['India', false]);
  assert.equal(b[1], (await items(page)).findIndex((x) => x.name === 'India' && x.deck === 'B'));
  const tags = (list) => page.$$eval(`[data-list=${list}] .q-row`, (rs) => rs.map((r) => (r.querySelector('.q-tag') || {}).textContent || ''));
  await until(page, (want) => [...document.querySelectorAll('[data-list=B] .q-row')].map((r) => (r.querySelector('.q-tag') || {}).textContent || '').join('|') === want,
    ['', EN('q.loaded'), EN('q.next'), ''].join('|')).catch(() => null);
  assert.deepEqual(await tags('B'), ['', EN('q.loaded'), EN('q.next'), ''], 'the next item follows the loaded one');
  // A row press loads it on the list's deck; the other deck's letter shows on the row.
  await rowOf(page, 'Alpha 120').locator('.q-name').click();
  await until(page, () => { const d = window.L.decks.A; return d.item && d.item.name === 'Alpha 120'; });
  // The deck's next-button choice and the choice after an ended track.
  const pick = await page.evaluate(async (u) => { const { link } = await import('/' + u); return link.queue.items[link.queue.pick(link.decks.B)].name; }, LINK);
  assert.equal(pick, 'Golf');
  await page.evaluate(async (u) => { const { link } = await import('/' + u); link.queue.onDeckEnded(link.decks.B); }, LINK);
  assert.deepEqual((await deckItem('B')).slice(0, 1).concat((await deckItem('B'))[2]), ['Golf', false]);
  // Moving the loaded item away unloads it from its deck.
  await rowOf(page, 'Golf').first().locator('.q-move').click();
  assert.equal(await deckItem('B'), null);
  assert.deepEqual(await names(page, 'A'), ['Beta 100', 'Alpha 120', 'Golf']);
});

await R.run('reordering by touch', async () => {
  const phone = await openConsole({ width: 390, height: 844, touch: true });
  try {
    await addByChooser(phone, 'A', [files.alpha, files.beta, files.gamma]);
    await analysed(phone, 3);
    const a = await names(phone, 'A');
    const first = rowOf(phone, a[0]);
    await rowOf(phone, a[2]).scrollIntoViewIfNeeded();
    await settled(phone);
    await touchDrag(phone, await centre(grip(phone, a[2])), await centre(first));
    await until(phone, (want) => [...document.querySelectorAll('[data-list=A] .q-name')].map((n) => n.textContent).join() === want, [a[2], a[0], a[1]].join());
  } finally {
    await phone.context().close();
  }
});

if (SHOTS) {
  await R.run('screenshots of the queue card', async () => {
    for (const [w, h, tag, locale] of [[1366, 900, 'desktop', 'en-US'], [390, 844, 'phone', 'en-US'], [390, 844, 'phone-ru', 'ru-RU']]) {
      const p = await openConsole({ width: w, height: h, locale });
      await fillAll(p);
      await p.evaluate(() => document.getElementById('queueCard').scrollIntoView());
      await p.locator('#queueCard').screenshot({ path: path.join(SHOTS, `queue-${tag}.png`) });
      await p.screenshot({ path: path.join(SHOTS, `queue-${tag}-view.png`) });
      await p.context().close();
    }
  });
}

await R.run('clearing asks first, then empties the queue for good', async () => {
  page.once('dialog', (d) => { assert.equal(d.message(), EN('q.clearQ')); d.dismiss(); });
  await page.click('#queueCard [data-role=clear]');
  assert.ok((await items(page)).length > 0, 'kept when declined');
  page.once('dialog', (d) => d.accept());
  await page.click('#queueCard [data-role=clear]');
  assert.equal((await items(page)).length, 0);
  const s = await shown(page);
  for (const l of Object.values(s)) assert.deepEqual([l.rows.length, l.drop], [0, 'q.emptyDeck']);
  await sleep(700);
  await page.reload();
  await hook(page);
  await sleep(500);
  assert.equal((await items(page)).length, 0);
  assert.deepEqual(page.errors, []);
});

await R.finish();
