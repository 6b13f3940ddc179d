// The DJ booth through the real console and the real station: a 440 Hz track
// on deck A and a 660 Hz track on deck B go on air, and what a "/canli.mp3"
// listener decodes (ffmpeg) carries each tone at the power the crossfader,
// the channel fader and the microphone's ducking give it. Also: going live
// opens no microphone, the hint when nothing is on air, the microphone's
// constraints per mode, and the deck's controls (CUE, pitch, waveform, keys).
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
const BYTES_PER_S = 16000;  // 128 kbit/s
// Screenshots go here when asked for (TVL_SHOTS=/some/folder).
const SHOTS = process.env.TVL_SHOTS || '';

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-booth-'));
const file = (n) => path.join(tmp, n);
function make(cmd, args) {
  const r = spawnSync(cmd, args);
  if (r.status !== 0) throw new Error(`${cmd}: ${r.stderr}`);
}

const { station, browser } = await R.startUp(async () => {
  // Two steady stereo tones at -12 dBFS as 128 kbit/s MP3, and a silent microphone.
  for (const [f, hz] of [['a440', 440], ['b660', 660]]) {
    make('sox', ['-n', '-r', String(RATE), '-c', '2', '-b', '16', file(f + '.wav'), 'synth', '150', 'sine', String(hz), 'vol', '0.25']);
    make('lame', ['--quiet', '-b', '128', file(f + '.wav'), file(f + '.mp3')]);
    fs.rmSync(file(f + '.wav'));
  }
  make('sox', ['-n', '-r', String(RATE), '-c', '1', '-b', '16', file('silence.wav'), 'trim', '0', '300']);
  return {
    station: await setUp(await startStation()),
    browser: await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${file('silence.wav')}`])
  };
});
R.atEnd(() => fs.rmSync(tmp, { recursive: true, force: true }));
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

// A signed-in console that counts its microphone requests and keeps their constraints.
async function openConsole(viewport = { width: 1366, height: 900 }, compact = '0') {
  const ctx = await browser.newContext({ locale: 'en-US', viewport });
  await ctx.addInitScript(([t, c]) => {
    localStorage.setItem('tvl_token', t);
    localStorage.setItem('tvl_compact', c);
    window.__gum = [];
    const md = navigator.mediaDevices, real = md.getUserMedia.bind(md);
    md.getUserMedia = (c2) => { window.__gum.push(c2); return real(c2); };
  }, [station.token, compact]);
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(station.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden') && document.querySelector('[data-deck="B"]'));
  return page;
}

// Loads a file on a deck through its load button. Whoever opens the chooser
// (the deck itself, or the play queue for the deck's list) gets the file.
async function loadDeck(page, deck, name) {
  const sel = await page.evaluate(() => document.getElementById('boothCard').classList.contains('compact')) ? '.load-mini' : '.platter-box .load';
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`[data-deck="${deck}"] ${sel}`)]);
  await chooser.setFiles(file(name));
  await until(page, (d) => !document.querySelector(`[data-deck="${d}"]`).classList.contains('empty') &&
    document.querySelector(`[data-deck="${d}"] .deck-time`).textContent.endsWith('2:30'), deck);
}
const setRange = (page, sel, v) => page.$eval(sel, (el, x) => { el.value = String(x); el.dispatchEvent(new Event('input', { bubbles: true })); }, v);
const deckState = (page, d) => page.evaluate(async (name) => {
  const { link } = await import('/assets/console/booth_link.js?v=1.5.4');
  const k = link.decks[name];
  return { playing: k.playing(), pos: k.el.currentTime, cue: k.cue, rate: k.el.playbackRate, keep: k.el.preservesPitch, pitch: k.pitch, text: document.querySelector(`[data-deck="${name}"] .deck-rate`).textContent };
}, d);
const graph = (page, fn, arg) => page.evaluate(async ([src, a]) => {
  const AU = await import('/assets/console/uplink.js?v=1.5.4');
  return (0, eval)(src)(AU, a);  // eslint-disable-line no-eval
}, [fn.toString(), arg]);

const record = (id, key) => recordStream(station.url, id, key);

// Where the MPEG-1 Layer III frames of a byte stream start (bytes that are
// not a frame are stepped over).
function frameStarts(buf) {
  const KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
  const RATES = [44100, 48000, 32000];
  const out = [];
  for (let at = 0; at + 4 <= buf.length;) {
    const kbps = KBPS[buf[at + 2] >> 4], rate = RATES[(buf[at + 2] >> 2) & 3];
    if (buf[at] !== 0xff || (buf[at + 1] & 0xfe) !== 0xfa || !kbps || !rate) { at++; continue; }
    const len = Math.floor(144000 * kbps / rate) + ((buf[at + 2] >> 1) & 1);
    if (at + len > buf.length) break;
    out.push(at);
    at += len;
  }
  return out;
}

const decode = (mp3) => decodeMono(mp3, RATE);

const power = (pcm, from, to, hz) => tonePower(pcm, from, to, hz, RATE);

await R.run('going live with nothing playing opens no microphone and says what to do', async () => {
  const page = await openConsole();
  try {
    await page.click('#liveBtn');
    await until(page, (txt) => { const t = document.querySelector('.toast.show'); return t && t.textContent === txt; }, EN['live.hint'], 15000);
    assert.equal(await page.evaluate(() => window.__gum.length), 0, 'no microphone request');
    assert.equal(await graph(page, (AU) => AU.micOn()), false);
    assert.equal(await page.$eval('#boothCard [data-role=onair]', (e) => e.classList.contains('on')), true, 'the ON AIR lamp is lit');
    await page.click('#liveBtn');
    await until(page, () => !document.getElementById('airChip').classList.contains('live'));
    assert.equal(await page.$eval('#boothCard [data-role=onair]', (e) => e.classList.contains('on')), false);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

await R.run('the decks\' controls: CUE, pitch and nudges, waveform seek, platter keys, vocal remover', async () => {
  const page = await openConsole();
  try {
    await loadDeck(page, 'A', 'a440.mp3');
    const A = '[data-deck="A"]';
    // CUE while paused sets the point; while playing it returns there and pauses.
    await page.$eval(A, async () => { const { link } = await import('/assets/console/booth_link.js?v=1.5.4'); link.decks.A.el.currentTime = 65; });
    await page.click(`${A} .cue`);
    assert.equal((await deckState(page, 'A')).cue, 65);
    await page.click(`${A} .pp`);
    await until(page, () => document.querySelector('[data-deck="A"]').classList.contains('playing'));
    await page.$eval(A, async () => { const { link } = await import('/assets/console/booth_link.js?v=1.5.4'); link.decks.A.el.currentTime = 90; });
    await page.click(`${A} .cue`);
    let s = await deckState(page, 'A');
    assert.deepEqual([s.playing, s.pos], [false, 65]);
    // Pitch: the fader, nudges clamped at +8, a double-click back to 0; speed shifts pitch.
    await setRange(page, `${A} .pitch-fader`, 7.8);
    await page.click(`${A} .nudge >> text=+`);
    s = await deckState(page, 'A');
    assert.deepEqual([s.pitch, s.text, s.keep], [8, '+8.0%', false]);
    assert.ok(Math.abs(s.rate - 1.08) < 1e-6);
    await page.dblclick(`${A} .deck-rate`);
    s = await deckState(page, 'A');
    assert.deepEqual([s.pitch, s.text, s.rate], [0, '0.0%', 1]);
    // A press on the waveform jumps to that fraction of the track.
    const box = await page.$eval(`${A} .wave`, (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
    await page.mouse.click(box.x + box.w * 0.25, box.y + box.h / 2);
    s = await deckState(page, 'A');
    assert.ok(Math.abs(s.pos - 37.5) < 0.6, `seeked to ${s.pos}`);
    // Arrows on the focused platter move 2 s; Space plays and pauses.
    await page.focus(`${A} .platter`);
    await page.keyboard.press('ArrowLeft');
    assert.ok(Math.abs((await deckState(page, 'A')).pos - (s.pos - 2)) < 0.05);
    await page.keyboard.press('Space');
    await until(page, () => document.querySelector('[data-deck="A"]').classList.contains('playing'));
    await page.keyboard.press('Space');
    await until(page, () => !document.querySelector('[data-deck="A"]').classList.contains('playing'));
    // The vocal button switches the remover and its label.
    const vox = '[data-strip="A"] .vox';
    await page.click(vox);
    assert.deepEqual(await page.$eval(vox, (b) => [b.textContent, b.getAttribute('aria-pressed')]), [EN['vox.kara'], 'true']);
    await page.click(vox);
    assert.deepEqual(await page.$eval(vox, (b) => [b.textContent, b.getAttribute('aria-pressed')]), [EN['vox.on'], 'false']);
    // Unload empties the deck.
    await page.click(`${A} .eject`);
    assert.equal(await page.$eval(`${A} .deck-name`, (b) => b.textContent), EN['deck.empty']);
    // Three files dropped on deck B's column join list B; the first is loaded, paused.
    await page.evaluate(() => {
      const wav = (name) => {
        const n = 8000, b = new DataView(new ArrayBuffer(44 + n * 2));
        const str = (at, t) => { for (let i = 0; i < t.length; i++) b.setUint8(at + i, t.charCodeAt(i)); };
        str(0, 'RIFF'); b.setUint32(4, 36 + n * 2, true); str(8, 'WAVEfmt '); b.setUint32(16, 16, true); b.setUint16(20, 1, true);
        b.setUint16(22, 1, true); b.setUint32(24, 8000, true); b.setUint32(28, 16000, true); b.setUint16(32, 2, true); b.setUint16(34, 16, true);
        str(36, 'data'); b.setUint32(40, n * 2, true);
        for (let i = 0; i < n; i++) b.setInt16(44 + i * 2, Math.round(8000 * Math.sin(i / 3)), true);
        return new File([b.buffer], name, { type: 'audio/wav' });
      };
      const dt = new DataTransfer();
      ['one.wav', 'two.wav', 'three.wav'].forEach((f) => dt.items.add(wav(f)));
      const target = document.querySelector('[data-deck="B"] .wave');
      for (const type of ['dragenter', 'dragover', 'drop']) target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    await until(page, () => document.querySelector('[data-deck="B"] .deck-name').textContent === 'one');
    assert.equal((await deckState(page, 'B')).playing, false);
    if (await page.$('[data-list="B"]')) {
      await until(page, () => document.querySelectorAll('[data-list="B"] [data-role="rows"] > li').length === 3);
    }
    assert.deepEqual(page.errors, []);
  } finally {
    await page.context().close();
  }
});

await R.run('on air: crossfader at A, B and the middle, a channel fader at 50, and the microphone ducking the music', async () => {
  await station.act('settings', { mode: 'muzik' });
  const page = await openConsole();
  let rec = null;
  try {
    await until(page, () => document.querySelector('#modeSeg [data-mode=muzik]').getAttribute('aria-pressed') === 'true');
    await loadDeck(page, 'A', 'a440.mp3');
    await loadDeck(page, 'B', 'b660.mp3');
    await page.click('[data-deck="A"] .pp');
    await page.click('[data-deck="B"] .pp');
    await until(page, () => document.querySelectorAll('.deck.playing').length === 2);
    // Music plays: going live gives no hint.
    await page.click('#liveBtn');
    await until(page, () => document.getElementById('sendNote').classList.contains('ok'), undefined, 60000);
    const toast = await page.$eval('.toast', (t) => t.classList.contains('show') ? t.textContent : '').catch(() => '');
    assert.notEqual(toast, EN['live.hint']);
    const j = await station.act('join', { name: 'Ear' });
    rec = record(j.id, j.key);
    while (!rec.total) await sleep(50);

    // The monitor's level, tapped from the graph.
    const monitorLevel = () => graph(page, async (AU) => {
      const a = AU.graph(), an = a.ctx.createAnalyser();
      an.fftSize = 2048;
      a.monitor.connect(an);
      const buf = new Float32Array(2048);
      let sum = 0, n = 0;
      for (let i = 0; i < 10; i++) {
        await new Promise((r) => setTimeout(r, 50));
        an.getFloatTimeDomainData(buf);
        for (const v of buf) { sum += v * v; n++; }
      }
      a.monitor.disconnect(an);
      return Math.sqrt(sum / n);
    });

    // The steps, each held 3 s. Their signatures on air differ (A alone, B
    // alone, both, A alone and quiet, B alone and quiet), so the recording is
    // read by what it carries, not by when it arrived: a busy machine may
    // deliver late or in bunches without mixing up the steps. The last one
    // (B ducked under the microphone) goes on until the recording ends.
    let monitorFull = 0;
    const steps = [
      async () => { await setRange(page, '[data-role=xfade]', 0); },
      async () => { await setRange(page, '[data-role=xfade]', 100); },
      async () => { await setRange(page, '[data-role=xfade]', 50); },
      async () => { await setRange(page, '[data-role=xfade]', 0); await setRange(page, '[data-strip="A"] .ch-fader', 50); },
      async () => {
        await setRange(page, '[data-strip="A"] .ch-fader', 100);
        await setRange(page, '[data-role=xfade]', 100);
        await sleep(300);
        monitorFull = await monitorLevel();
        await page.click('#micCard [data-role=toggle]');
        await until(page, () => document.querySelector('#micCard [data-role=toggle]').getAttribute('aria-pressed') === 'true');
      }
    ];
    const first = rec.total, t0 = Date.now();
    for (const apply of steps) { await apply(); await sleep(3000); }
    const monitorDucked = await monitorLevel();
    const duck = await graph(page, (AU) => AU.graph().duck.gain.value);
    // Everything played so far, and some more of the last step, has reached the listener.
    const need = first + ((Date.now() - t0) / 1000 + 3) * BYTES_PER_S, until_ = Date.now() + 60000;
    while (rec.total < need && Date.now() < until_) await sleep(200);
    rec.req.destroy();
    assert.equal(rec.status, 200);

    const mp3 = Buffer.concat(rec.bytes);
    const starts = frameStarts(mp3);
    const pcm = decode(mp3.subarray(starts[0]));
    // Quarter-second blocks (whole cycles of both tones), each sorted by what it carries.
    const BLOCK = RATE / 4, blocks = [];
    for (let at = 0; at + BLOCK <= pcm.length; at += BLOCK) {
      const a = power(pcm, at, at + BLOCK, 440), b = power(pcm, at, at + BLOCK, 660);
      const kind = a + b < 1e-6 ? '' : b < a * 0.01 ? 'A' : a < b * 0.01 ? 'B' : a < b * 4 && b < a * 4 ? 'AB' : '';
      if (kind) blocks.push({ kind, a, b });
    }
    // Runs of at least 1.5 s of one kind, in order (a step's first block may
    // straddle the change); the booth starts with both decks in the middle.
    const runs = [];
    for (const bl of blocks) {
      const last = runs[runs.length - 1];
      if (last && last.kind === bl.kind) last.blocks.push(bl); else runs.push({ kind: bl.kind, blocks: [bl] });
    }
    const long = runs.filter((r) => r.blocks.length >= 6);
    const seq = long.map((r) => r.kind).join(' ');
    const at = long.findIndex((r, i) => ['A', 'B', 'AB', 'A', 'B'].every((k, j) => long[i + j] && long[i + j].kind === k));
    assert.ok(at >= 0, `the steps on air, in order: ${seq}`);
    const median = (r, key) => { const v = r.blocks.map((x) => x[key]).sort((x, y) => x - y); return v[Math.floor(v.length / 2)]; };
    const [runA, runB, runMid, runFader, runMic] = long.slice(at, at + 5);
    const full = median(runA, 'a'), fullB = median(runB, 'b');
    // The last run starts with deck B alone at full power until the microphone opens.
    const ducked = { blocks: runMic.blocks.filter((x) => x.b < fullB / 4) };
    assert.ok(ducked.blocks.length >= 6, `${ducked.blocks.length} blocks of deck B under a quarter of its power after the microphone opened`);
    const p = { full, fullB, midA: median(runMid, 'a'), midB: median(runMid, 'b'), fader: median(runFader, 'a'), mic: median(ducked, 'b') };
    const fmt = JSON.stringify(Object.fromEntries(Object.entries(p).map(([k, v]) => [k, v.toExponential(2)]))) + ' ' + seq;
    assert.ok(full > 1e-4 && fullB > 1e-4, `tones on air ${fmt}`);
    const within = (v, want, tol, what) => assert.ok(Math.abs(v - want) <= tol, `${what}: ${v.toFixed(4)}, want ${want} ± ${tol} ${fmt}`);
    within(full / fullB, 1, 0.15, 'each deck alone at full power');
    within(p.midA / full, 0.5, 0.1, 'middle: deck A at half power');
    within(p.midB / fullB, 0.5, 0.1, 'middle: deck B at half power');
    // The fader's gain is its position squared: 50 gives a quarter of the level, a sixteenth of the power.
    within(p.fader / full, 1 / 16, 0.02, 'channel fader at 50');
    within(p.mic / fullB, 1 / 16, 0.02, 'microphone with ducking');
    within(duck, 0.25, 0.01, 'duck gain');
    within(monitorDucked / monitorFull, 1, 0.1, 'the monitor keeps its level');
    const gum = await page.evaluate(() => window.__gum);
    assert.equal(gum.length, 1);
    assert.deepEqual(gum[0].audio, { echoCancellation: true, noiseSuppression: false, autoGainControl: true, channelCount: 1 }, 'no noise suppression in music mode');
    if (SHOTS) {
      await page.evaluate(() => document.getElementById('boothCard').scrollIntoView());
      await page.screenshot({ path: path.join(SHOTS, 'booth-live.png') });
    }

    // The microphone off: the music comes back up; talk mode asks for noise suppression.
    await page.click('#micCard [data-role=toggle]');
    await until(page, () => document.querySelector('#micCard [data-role=toggle]').getAttribute('aria-pressed') === 'false');
    // The music comes back with a 0.15 s time constant.
    let back = 0;
    for (let i = 0; i < 30 && back < 0.995; i++) { await sleep(100); back = await graph(page, (AU) => AU.graph().duck.gain.value); }
    within(back, 1, 0.005, 'duck gain with the microphone off');
    // Ear listens: the console may ask before it restarts the players.
    page.once('dialog', (d) => d.accept());
    await page.click('#modeSeg [data-mode=sohbet]');
    await until(page, () => document.querySelector('#modeSeg [data-mode=sohbet]').getAttribute('aria-pressed') === 'true');
    await page.click('#micCard [data-role=toggle]');
    await until(page, () => document.querySelector('#micCard [data-role=toggle]').getAttribute('aria-pressed') === 'true');
    assert.equal((await page.evaluate(() => window.__gum)).pop().audio.noiseSuppression, true);
    await page.click('#liveBtn');
    await until(page, () => !document.getElementById('airChip').classList.contains('live'));
    assert.deepEqual(page.errors, []);
  } finally {
    if (rec) rec.req.destroy();
    await page.context().close();
  }
});

await R.finish();
