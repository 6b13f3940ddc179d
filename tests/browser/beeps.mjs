// Numbered beeps for timing what a listener hears: a cycle of 64 short tones,
// one every 0.3 s, each at its own pitch, so that every beep heard can be told
// apart from every other beep of the last 19.2 s. Used as the console's fake
// microphone (a WAV file) or pre-encoded as MP3 pieces for a feeder, and
// detected in pages by an audio worklet that names each beep it hears.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const BEEPS = { period: 0.3, count: 64, tone: 0.08, rate: 48000, base: 600, step: 50 };
export const CYCLE = BEEPS.period * BEEPS.count; // seconds
export const freqOf = (k) => BEEPS.base + BEEPS.step * k;

// One cycle of the signal: beep k starts at k × period.
export function beepCycle(rate = BEEPS.rate) {
  const n = Math.round(CYCLE * rate), x = new Float32Array(n);
  const len = Math.round(BEEPS.tone * rate), fade = Math.round(0.004 * rate);
  for (let k = 0; k < BEEPS.count; k++) {
    const at = Math.round(k * BEEPS.period * rate), w = 2 * Math.PI * freqOf(k) / rate;
    for (let i = 0; i < len; i++) {
      const env = Math.min(1, i / fade, (len - 1 - i) / fade);
      x[at + i] = 0.5 * env * Math.sin(w * i);
    }
  }
  return x;
}

// 16-bit PCM WAV of `cycles` repetitions of the cycle, `channels` equal channels.
export function writeBeepWav(file, { cycles = 1, channels = 1, rate = BEEPS.rate } = {}) {
  const one = beepCycle(rate), frames = one.length * cycles;
  const buf = Buffer.alloc(44 + frames * channels * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + frames * channels * 2, 4); buf.write('WAVE', 8);
  buf.write('fmt ', 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(channels, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * channels * 2, 28); buf.writeUInt16LE(channels * 2, 32); buf.writeUInt16LE(16, 34);
  buf.write('data', 36); buf.writeUInt32LE(frames * channels * 2, 40);
  let at = 44;
  for (let f = 0; f < frames; f++) {
    const v = Math.max(-32768, Math.min(32767, Math.round(one[f % one.length] * 32767)));
    for (let c = 0; c < channels; c++) { buf.writeInt16LE(v, at); at += 2; }
  }
  fs.writeFileSync(file, buf);
  return file;
}

// The beeps as 128 kbit/s stereo MP3 at 44.1 kHz (the station's one format;
// `rate` 48000 makes another), cut into pieces of ten frames (about a
// quarter second) as the console uploads them. `beepsIn(i)` lists the beeps
// (cycle number × count + k) that start in piece i.
export function beepPieces(dir, cycles = 4, rate = 44100) {
  const wav = writeBeepWav(path.join(dir, `beeps-${rate}.wav`), { cycles, channels: 2, rate });
  const mp3 = path.join(dir, `beeps-${rate}.mp3`);
  const r = spawnSync('lame', ['--quiet', '-t', '--cbr', '-b', '128', wav, mp3], { stdio: ['ignore', 'ignore', 'pipe'] });
  if (r.status !== 0) throw new Error('lame failed: ' + (r.error || r.stderr));
  const bytes = fs.readFileSync(mp3);
  // MPEG-1 Layer III frames: 144 × bit rate / sample rate bytes, plus padding.
  const starts = [];
  for (let at = 0; at + 4 <= bytes.length;) {
    if (bytes[at] !== 0xff || (bytes[at + 1] & 0xfe) !== 0xfa) throw new Error(`no frame at byte ${at}`);
    starts.push(at);
    at += frameLength(bytes, at);
  }
  const PIECE = 10, frameSec = 1152 / rate, pieceSec = PIECE * frameSec;
  // LAME's own delay puts the decoded signal this much later than the input.
  const delay = (576 + 529) / rate;
  const pieces = [];
  for (let f = 0; f + PIECE < starts.length; f += PIECE) pieces.push(bytes.subarray(starts[f], starts[f + PIECE]));
  const beepsIn = (i) => {
    const out = [];
    for (let b = Math.ceil((i * pieceSec - delay) / BEEPS.period); (b * BEEPS.period + delay) < (i + 1) * pieceSec; b++) if (b >= 0) out.push(b);
    return out;
  };
  return { pieces, pieceSec, beepsIn, total: cycles * BEEPS.count, rate, delay };
}

// The length of the MPEG-1 Layer III frame at 128 kbit/s whose header starts
// at b[at] (44.1, 48 or 32 kHz), padding included.
export function frameLength(b, at) {
  const rate = [44100, 48000, 32000][(b[at + 2] >> 2) & 3];
  return Math.floor(144 * 128000 / rate) + ((b[at + 2] >> 1) & 1);
}

// Page side (an init script): window.__beeps.tap(stream, list) pushes
// {at, k} for every beep the stream carries, `at` in milliseconds since the
// epoch (performance.timeOrigin + performance.now(), the same clock in every
// page), k the beep's number in its cycle (-1: a sound that is none of them).
// opts.mouth: tap every microphone stream the page asks for (into
// __beeps.mouth); opts.ear: tap what the page's #audio element plays (into
// __beeps.ear), through captureStream, so the element's own output path is
// left as it is.
export function beepTapScript(opts) {
  const cfg = opts.cfg;
  const code = `
    class BeepTap extends AudioWorkletProcessor {
      constructor(o) {
        super();
        const c = o.processorOptions;
        this.ks = c.freqs.map((hz) => 2 * Math.cos(2 * Math.PI * hz / sampleRate));
        this.win = new Float32Array(Math.round(0.05 * sampleRate));
        this.n = -1; this.armed = true; this.quiet = 0; this.at = 0;
      }
      classify() {
        const x = this.win, N = x.length;
        let best = -1, bp = 0, second = 0;
        for (let j = 0; j < this.ks.length; j++) {
          const k = this.ks[j];
          let s1 = 0, s2 = 0;
          for (let i = 0; i < N; i++) { const s = x[i] + k * s1 - s2; s2 = s1; s1 = s; }
          const p = s1 * s1 + s2 * s2 - k * s1 * s2;
          if (p > bp) { second = bp; bp = p; best = j; } else if (p > second) second = p;
        }
        this.port.postMessage({ t: this.at, k: bp > 4 * second ? best : -1 });
      }
      process(inputs) {
        const x = inputs[0] && inputs[0][0];
        if (!x) return true;
        let i = 0;
        if (this.n < 0 && this.armed) {
          for (; i < x.length && Math.abs(x[i]) < 0.05; i++);
          if (i < x.length) { this.n = 0; this.armed = false; this.quiet = 0; this.at = currentTime + i / sampleRate; }
        }
        if (this.n >= 0) {
          for (; i < x.length && this.n < this.win.length; i++) this.win[this.n++] = x[i];
          if (this.n === this.win.length) { this.classify(); this.n = -1; }
        }
        if (!this.armed && this.n < 0) {
          let loud = false;
          for (let j = 0; j < x.length; j++) if (Math.abs(x[j]) >= 0.02) { loud = true; break; }
          this.quiet = loud ? 0 : this.quiet + x.length;
          if (this.quiet >= 0.08 * sampleRate) this.armed = true;
        }
        return true;
      }
    }
    registerProcessor('beep-tap', BeepTap);`;
  const B = window.__beeps = { mouth: [], ear: [], events: [] };
  const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
  B.tap = async (stream, list, ac) => {
    ac = ac || new AudioContext();
    await ac.audioWorklet.addModule(url);
    const node = new AudioWorkletNode(ac, 'beep-tap', { numberOfInputs: 1, numberOfOutputs: 1, processorOptions: cfg });
    node.port.onmessage = (e) => {
      // The worklet names the context time of the onset: map it to the page clock.
      const lag = (ac.currentTime - e.data.t) * 1000;
      list.push({ at: performance.timeOrigin + performance.now() - lag, k: e.data.k });
    };
    const src = ac.createMediaStreamSource(stream);
    const mute = ac.createGain();
    mute.gain.value = 0;
    src.connect(node).connect(mute).connect(ac.destination);
    return { ac, src, node };
  };
  if (opts.mouth && navigator.mediaDevices && navigator.mediaDevices.getUserMedia) {
    const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = async (c) => {
      const s = await gum(c);
      if (s.getAudioTracks().length) B.tap(s, B.mouth);
      return s;
    };
  }
  if (opts.ear) {
    document.addEventListener('DOMContentLoaded', () => {
      const a = document.getElementById('audio');
      if (!a) return;
      const ac = new AudioContext();
      let tapped = null;
      const stamp = () => performance.timeOrigin + performance.now();
      // One captured stream follows the element from source to source, each
      // source bringing a track of its own.
      const cap = a.captureStream();
      const follow = (t) => {
        if (tapped) tapped.then((x) => x.src.disconnect());
        tapped = B.tap(new MediaStream([t]), B.ear, ac);
      };
      cap.addEventListener('addtrack', (e) => { if (e.track.kind === 'audio') follow(e.track); });
      for (const ev of ['playing', 'waiting', 'seeking', 'seeked', 'ratechange', 'pause', 'emptied']) {
        a.addEventListener(ev, () => B.events.push({ at: stamp(), ev, t: a.currentTime, rate: a.playbackRate }));
      }
      // How far the playback position sits behind the newest audio received,
      // and the stretches in which no sound came out (underruns: [start,
      // seconds]): the playback clock stood still while playing, or a player
      // paused the element itself to wait for audio.
      B.ahead = [];
      B.dry = [];
      let pausedAt = 0;
      a.addEventListener('pause', () => { pausedAt = stamp(); });
      a.addEventListener('playing', () => { if (pausedAt) B.dry.push([pausedAt, (stamp() - pausedAt) / 1000]); pausedAt = 0; });
      a.addEventListener('emptied', () => { pausedAt = 0; });
      let lastT = -1, still = 0;
      setInterval(() => {
        const b = a.buffered, now = stamp();
        if (b.length && !a.paused) B.ahead.push([now, b.end(b.length - 1) - a.currentTime]);
        const moving = a.paused || a.seeking || a.currentTime > lastT + 0.02;
        if (!moving && a.getAttribute('src')) { if (!still) still = now - 100; }
        else if (still) { if (now - still >= 200) B.dry.push([still, (now - still) / 1000]); still = 0; }
        lastT = a.currentTime;
      }, 100);
    });
  }
}
export const tapConfig = () => ({ freqs: Array.from({ length: BEEPS.count }, (_, k) => freqOf(k)) });

// Pairs every heard beep with the sent beep of the same number that came
// last before it (a beep's number comes round again after a whole cycle).
// sent: [{at, k}] (k the beep's number in its cycle, or a running number,
// taken modulo the count); heard: [{at, k}]. Answers the heard beeps with
// `sent` (the index into sent, or -1) and `lat` in seconds.
export function pairBeeps(sent, heard) {
  return heard.filter((h) => h.k >= 0).map((h) => {
    let best = -1;
    for (let i = 0; i < sent.length; i++) {
      const s = sent[i];
      if (((s.k % BEEPS.count) + BEEPS.count) % BEEPS.count !== h.k) continue;
      if (s.at <= h.at + 30 && h.at - s.at < (CYCLE - 1) * 1000) best = i;
    }
    return { at: h.at, k: h.k, sent: best, lat: best < 0 ? null : (h.at - sent[best].at) / 1000 };
  });
}
