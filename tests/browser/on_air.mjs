// What a listener of the station hears, for the browser tests that check the
// programme on air: a raw "/canli.mp3" recording, its decoded samples, and the
// power of one tone in them.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import http from 'node:http';

// Records "/canli.mp3" for a listener until `rec.req.destroy()`.
export function recordStream(baseUrl, id, key) {
  const rec = { bytes: [], total: 0 };
  rec.req = http.get(`${baseUrl}canli.mp3?id=${id}&key=${key}`, (res) => {
    rec.status = res.statusCode;
    res.on('data', (d) => { rec.bytes.push(d); rec.total += d.length; });
    res.on('error', () => {});
  });
  rec.req.on('error', () => {});
  return rec;
}

// MP3 bytes → mono 16-bit samples at `rate` (ffmpeg).
export function decodeMono(mp3, rate) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', 'pipe:0', '-f', 's16le', '-ac', '1', '-ar', String(rate), 'pipe:1'], { input: mp3, maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, String(r.stderr));
  return new Int16Array(r.stdout.buffer, r.stdout.byteOffset, Math.floor(r.stdout.length / 2));
}

// Power of one frequency over a run of samples (Goertzel), normalised to the run's length.
export function tonePower(pcm, from, to, hz, rate) {
  const k = 2 * Math.cos(2 * Math.PI * hz / rate);
  let s1 = 0, s2 = 0;
  for (let i = from; i < to; i++) { const s = pcm[i] / 32768 + k * s1 - s2; s2 = s1; s1 = s; }
  const n = to - from;
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n);
}
