// Measures the play queue's tempo detector on generated tracks of known
// tempo and prints detected against true values.
//
//   node bench/tempo/run.mjs            # the default tempos
//   node bench/tempo/run.mjs 96 174     # others
//
// Two kinds of track, 40 s each, made with sox and encoded to MP3 by lame
// (as the broadcaster's files would be), then decoded and resampled to 8 kHz
// mono by lame and sox (the console decodes at 8 kHz in the browser):
//   click  a 30 ms 1 kHz blip on every beat;
//   drums  kick on every beat, snare on beats 2 and 4, closed hi-hat on every eighth.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { detectBpm } from '../../web/assets/console/queue/tempo.js';

const RATE = 44100, SECONDS = 40, DECODE = 8000;
const tempos = process.argv.slice(2).map(Number).filter((v) => v > 0);
const TEMPOS = tempos.length ? tempos : [70, 90, 100, 120, 128, 140, 170];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-tempo-'));

function sox(args, input) {
  const r = spawnSync('sox', args, { input, maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error('sox ' + args.join(' ') + ': ' + r.stderr);
  return r.stdout;
}
const f32 = (buf) => new Float32Array(buf.buffer, buf.byteOffset, buf.byteLength / 4);
// One sound made by sox, as 44.1 kHz mono samples.
const sound = (...effects) => Float32Array.from(f32(sox(['-n', '-r', String(RATE), '-c', '1', '-t', 'f32', '-', 'synth', ...effects])));

const KICK = sound('0.16', 'sine', '110-45', 'fade', '0', '0.16', '0.13');
const SNARE = sound('0.14', 'noise', 'highpass', '900', 'fade', '0', '0.14', '0.12', 'vol', '0.5');
const HAT = sound('0.035', 'noise', 'highpass', '7000', 'fade', '0', '0.035', '0.03', 'vol', '0.22');
const CLICK = sound('0.03', 'sine', '1000', 'fade', '0', '0.03', '0.025', 'vol', '0.8');

function track(bpm, kind) {
  const out = new Float32Array(SECONDS * RATE);
  const put = (s, at) => { const i0 = Math.round(at * RATE); for (let i = 0; i < s.length && i0 + i < out.length; i++) out[i0 + i] += s[i]; };
  const beat = 60 / bpm;
  for (let n = 0; n * beat < SECONDS; n++) {
    const at = n * beat;
    if (kind === 'click') { put(CLICK, at); continue; }
    put(KICK, at);
    if (n % 2 === 1) put(SNARE, at);
    put(HAT, at);
    put(HAT, at + beat / 2);
  }
  return out;
}

// The track through an MP3 file and back, at 8 kHz mono.
function viaMp3(samples, name) {
  const wav = path.join(dir, name + '.wav'), mp3 = path.join(dir, name + '.mp3');
  sox(['-t', 'f32', '-r', String(RATE), '-c', '1', '-', '-b', '16', wav, 'gain', '-n', '-1'], Buffer.from(samples.buffer));
  const back = path.join(dir, name + '.back.wav');
  for (const args of [['--silent', '-b', '128', wav, mp3], ['--silent', '--decode', mp3, back]]) {
    const l = spawnSync('lame', args);
    if (l.status !== 0) throw new Error('lame: ' + l.stderr);
  }
  return Float32Array.from(f32(sox([back, '-t', 'f32', '-r', String(DECODE), '-c', '1', '-'])));
}

const rows = [];
try {
  for (const bpm of TEMPOS) {
    const row = { bpm };
    for (const kind of ['click', 'drums']) {
      const samples = viaMp3(track(bpm, kind), kind + '-' + bpm);
      const t0 = process.hrtime.bigint();
      row[kind] = detectBpm(samples, DECODE);
      row.ms = Math.max(row.ms || 0, Number(process.hrtime.bigint() - t0) / 1e6);
    }
    rows.push(row);
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}

const verdict = (want, got) => {
  if (!got) return 'unknown';
  const r = got / want;
  if (Math.abs(got - want) <= 0.5) return 'right';
  if (Math.abs(r - 0.5) < 0.01) return 'half';
  if (Math.abs(r - 2) < 0.02) return 'double';
  if (Math.abs(r - 2 / 3) < 0.01) return '2/3';
  if (Math.abs(r - 1.5) < 0.015) return '3/2';
  return 'wrong';
};
console.log('| true BPM | click: detected | | drums: detected | | detection ms |');
console.log('|---:|---:|---|---:|---|---:|');
for (const r of rows) console.log(`| ${r.bpm} | ${r.click} | ${verdict(r.bpm, r.click)} | ${r.drums} | ${verdict(r.bpm, r.drums)} | ${Math.round(r.ms)} |`);
