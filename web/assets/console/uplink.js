// The console's audio: the audio context and its buses, the microphone,
// and the MP3 uplink (the capture worklet feeding the encoder worker).
/* global TVL */
import { profile } from './derive.js?v=1.5.4';
import { link } from './booth_link.js?v=1.5.4';
import { useContext } from './booth/clock.js?v=1.5.4';
import { duckGain, phonesGains } from './booth/mix.js?v=1.5.4';

const t = (k, v) => TVL.t(k, v);

// The console's audio graph, made at the first action that needs sound:
//   decks → music → duck → voice → master → output analyser and the encoder's capture node
//   microphone → mic → master           (never played on this device)
//   mic → the voice worklet → voice's gain (ducking that follows speech)
//   music → monitor → the headphones: this context's output (the device's
//   speakers, or the output chosen with setSinkId)
//   decks with PFL on (before their faders and the crossfader) → cue → the headphones only
// The headphones mix the cue and the music (stereo), or split them: the cue
// in mono on the left, the music in mono on the right. Nothing of the cue
// reaches master: the air never carries it.
var A = null;
var made = [];
// fn(graph) runs once the graph exists (at once when it already does): the
// decks connect themselves and the mixer applies its controls here.
export function onAudio(fn) {
  if (A) fn(A); else made.push(fn);
}
export async function audio() {
  if (!A) {
    var Ctx = window.AudioContext || window.webkitAudioContext;
    var ctx = new Ctx({ sampleRate: 48000, latencyHint: 'playback' });
    useContext(ctx);
    var gain = function (v) { var g = ctx.createGain(); g.gain.value = v; return g; };
    A = { ctx: ctx, music: gain(1), duck: gain(1), voice: gain(1), master: gain(0.85), mic: gain(1), monitor: gain(1), duckOn: true,
      duckMode: 'always', duckDb: 12, voiceNode: null, speaking: false, onSpeaking: null,
      cue: gain(1), hpMusic: gain(1), hpCue: gain(0), hpMusicRight: gain(0), hpCueLeft: gain(0), phones: gain(1),
      phonesSet: { pfl: false, split: false, knob: 50 }, micStream: null, micSrc: null };
    A.outAn = ctx.createAnalyser(); A.outAn.fftSize = 512;
    A.micAn = ctx.createAnalyser(); A.micAn.fftSize = 512;
    // The silence watch reads the master bus four times a second: its window
    // (0.68 s) spans the whole time between two readings, so a short sound
    // in between is not missed.
    A.levelAn = ctx.createAnalyser(); A.levelAn.fftSize = 32768;
    A.music.connect(A.duck); A.duck.connect(A.voice); A.voice.connect(A.master); A.mic.connect(A.master); A.master.connect(A.outAn);
    A.master.connect(A.levelAn);
    buildPhones(A);
    startVoiceDuck(A);
    var hooks = made;
    made = [];
    hooks.forEach(function (fn) { try { fn(A); } catch (e) { console.error(e); } });
  }
  if (A.ctx.state !== 'running') { try { await A.ctx.resume(); } catch (e) { /* resumed by the next gesture */ } }
  return A;
}

// The headphones' part of the graph (see above); phonesGains decides the levels.
function buildPhones(a) {
  var ctx = a.ctx, split = ctx.createChannelMerger(2);  // each input is taken down to mono
  a.music.connect(a.monitor);
  a.monitor.connect(a.hpMusic); a.hpMusic.connect(a.phones);
  a.monitor.connect(a.hpMusicRight); a.hpMusicRight.connect(split, 0, 1);
  a.cue.connect(a.hpCue); a.hpCue.connect(a.phones);
  a.cue.connect(a.hpCueLeft); a.hpCueLeft.connect(split, 0, 0);
  split.connect(a.phones);
  a.phones.connect(ctx.destination);
  // What the headphones carry, for the booth's checks and the tests.
  a.phonesAn = ctx.createAnalyser();
  a.phonesAn.fftSize = 2048;
  a.phones.connect(a.phonesAn);
}

// pfl: any deck's PFL on; split: the split cue; knob: cue/master 0…100;
// monitor: the "listen here" box.
export function applyPhones(set) {
  if (!A) return;
  var s = A.phonesSet = Object.assign(A.phonesSet, set || {});
  var g = phonesGains({ pfl: s.pfl, split: s.split, knob: s.knob, monitor: true });
  var t = A.ctx.currentTime, tc = 0.01;
  A.hpMusic.gain.setTargetAtTime(g.music, t, tc);
  A.hpCue.gain.setTargetAtTime(g.cue, t, tc);
  A.hpMusicRight.gain.setTargetAtTime(g.musicRight, t, tc);
  A.hpCueLeft.gain.setTargetAtTime(g.cueLeft, t, tc);
}

// Ducking that follows the voice runs in a worklet on the audio thread. Until
// it is up (or where it cannot run) "voice" ducks like "always".
async function startVoiceDuck(a) {
  if (!a.ctx.audioWorklet || typeof AudioWorkletNode === 'undefined') return;
  try {
    await a.ctx.audioWorklet.addModule('assets/console/booth/voice-duck-worklet.js?v=1.5.4');
    var node = new AudioWorkletNode(a.ctx, 'tvl-voice-duck', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
      channelCount: 1, channelCountMode: 'explicit' });
    node.port.onmessage = function (e) {
      a.speaking = !!(e.data && e.data.speaking);
      if (a.onSpeaking) a.onSpeaking(a.speaking);
    };
    a.mic.connect(node);
    node.connect(a.voice.gain);  // adds to the gain's own value of 1
    a.voiceNode = node;
    applyDuck();
  } catch (e) {
    console.error(e);
  }
}

// The music under the microphone: the strength in dB; "always" while the
// microphone is on, "voice" only while it carries speech.
export function applyDuck() {
  if (!A) return;
  var on = !!(A.micStream && A.duckOn), depth = duckGain(A.duckDb);
  var byVoice = A.duckMode === 'voice' && !!A.voiceNode;
  A.duck.gain.setTargetAtTime(on && !byVoice ? depth : 1, A.ctx.currentTime, 0.15);
  if (A.voiceNode) A.voiceNode.port.postMessage({ on: on && byVoice, depth: depth });
}

export async function micStart(mode) {
  var a = await audio();
  if (a.micStream) return true;
  try {
    var s = await navigator.mediaDevices.getUserMedia({ audio: {
      echoCancellation: true, noiseSuppression: mode !== 'muzik', autoGainControl: true, channelCount: 1 } });
    a.micStream = s;
    a.micSrc = a.ctx.createMediaStreamSource(s);
    a.micSrc.connect(a.mic);
    a.micSrc.connect(a.micAn);
    applyDuck();
    return true;
  } catch (e) {
    var why = e && (e.name === 'NotAllowedError' || e.name === 'SecurityError') ? t('mic.denied') : (e && e.message) || String(e);
    TVL.toast(t('mic.fail', { e: why }));
    return false;
  }
}

// Noise suppression suits speech, not music: follow the programme mode.
export function micMode(mode) {
  if (!A || !A.micStream) return;
  A.micStream.getAudioTracks().forEach(function (tr) {
    if (tr.applyConstraints) tr.applyConstraints({ echoCancellation: true, noiseSuppression: mode !== 'muzik',
      autoGainControl: true, channelCount: 1 }).catch(function () { /* kept as it was */ });
  });
}

export function micStop() {
  if (!A || !A.micStream) return;
  A.micStream.getTracks().forEach(function (tr) { tr.stop(); });
  try { A.micSrc.disconnect(); } catch (e) { /* already apart */ }
  A.micStream = null; A.micSrc = null;
  applyDuck();
}

export function micOn() { return !!(A && A.micStream); }

// Encoder state: the capture node, the worker and what the worker reported.
// `mode` is the programme mode whose profile the worker was last given.
export const E = { worker: null, cap: null, ready: false, sent: 0, lastOk: 0, lastTaken: 0, errs: 0, gen: 0, token: '', mode: '', held: false };

function storedToken() { try { return localStorage.getItem('tvl_token') || ''; } catch (e) { return ''; } }

// hooks.auth(token the worker used) on a refused session; hooks.gen() when the
// worker followed the server to a new generation.
export async function startEncoder(mode, hooks) {
  var a = await audio();
  if (E.ready) return;
  if (!a.ctx.audioWorklet || typeof AudioWorkletNode === 'undefined') throw new Error(t('enc.unsupported'));
  await a.ctx.audioWorklet.addModule('assets/capture-worklet.js?v=1.5.4');
  var node = new AudioWorkletNode(a.ctx, 'tvl-capture', { numberOfInputs: 1, numberOfOutputs: 1,
    channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers', outputChannelCount: [2] });
  a.master.connect(node);
  var silent = a.ctx.createGain();
  silent.gain.value = 0;  // keeps the node rendering without being heard
  node.connect(silent);
  silent.connect(a.ctx.destination);
  var ch = new MessageChannel();
  node.port.postMessage({ port: ch.port1 }, [ch.port1]);
  var w = new Worker('assets/encoder-worker.js?v=1.5.4');
  w.onmessage = function (e) {
    var m = e.data || {};
    if (m.t === 'ok') {
      E.sent = m.sent; E.lastOk = Date.now(); E.errs = 0;
      if (m.live !== false) E.lastTaken = E.lastOk;
      if (typeof m.gen === 'number' && m.gen !== E.gen) { E.gen = m.gen; hooks.gen(); }
    } else if (m.t === 'err') E.errs = m.errors;
    else if (m.t === 'auth') hooks.auth(typeof m.token === 'string' ? m.token : E.token);
  };
  var p = profile(mode);
  E.token = storedToken();
  E.mode = mode;
  w.postMessage({ t: 'init', port: ch.port2, cfg: { url: new URL('api/ingest', location.href).href, token: E.token,
    gen: E.gen, kbps: p.kbps, channels: p.channels, sampleRate: a.ctx.sampleRate } }, [ch.port2]);
  E.worker = w;
  E.cap = node;
  E.ready = true;
}

export function encoderOn(on) {
  if (E.cap) E.cap.port.postMessage({ on: !!on });
  if (!on) encoderHold(false);
}

// Holds the uploads back (the programme is silent and nothing is left to
// play: the station's automatic broadcast fills in) or lets them go again.
export function encoderHold(on) {
  on = !!on;
  if (E.held === on) return;
  E.held = on;
  if (E.worker) E.worker.postMessage({ t: 'hold', on: on });
}

export function encoderConfig(gen, mode) {
  E.gen = gen;
  if (!E.worker) return;
  E.mode = mode;
  var p = profile(mode);
  E.token = storedToken();
  E.worker.postMessage({ t: 'config', cfg: { gen: gen, kbps: p.kbps, channels: p.channels, token: E.token } });
}

// Music is on while either deck plays.
export function musicPlaying() {
  return ['A', 'B'].some(function (n) { var d = link.decks[n]; return !!(d && d.playing()); });
}

// The audio graph once it exists (null before the first use).
export function graph() { return A; }
