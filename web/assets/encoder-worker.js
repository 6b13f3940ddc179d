// Encoder worker of the broadcast console: turns the capture worklet's
// sample blocks into constant-bit-rate MP3 with lamejs and posts the result
// in batches to the station's ingest endpoint, a few times a second.
/* global lamejs */
importScripts('lame.min.js?v=1.5.4');

var MIN_GAP_MS = 220;       // spacing between uploads...
var EARLY_BYTES = 16000;    // ...unless this much is waiting (1 s at 128 kbit/s)
var TRIM_BYTES = 400000;    // a link this far behind keeps only the newest audio
var KEEP_CHUNKS = 8;
var RETRY_MS = 60;

var cfg = null;             // {url, token, gen, kbps, channels, sampleRate}
var enc = null;
var queue = [], qBytes = 0;
var sending = false, lastSend = 0, sent = 0, errors = 0, timer = 0;
// Held: the programme is silent with nothing to play, so nothing is sent and
// the station's automatic broadcast fills in. Encoding goes on, so the first
// sound after the hold goes out at once.
var held = false;
// The station is yet to be told of the hold: one empty upload says so, and
// its automatic broadcast fills in at once instead of after its own wait.
var tellHold = false;

var rs = null;              // resampler to the station's rate, or null

// The station's one stream format: every mode is encoded at this rate in
// two channels (joint stereo), so a listener's player never meets a change
// of rate or channel count. Mono modes encode their downmix in both channels,
// which joint stereo carries at almost the cost of mono. lamejs would lower
// the rate for small bit rates by itself (and then resample badly): the build
// lets it take the output rate from `lamejsOut`.
var STATION_RATE = 44100;
self.lamejsOut = { rate: STATION_RATE, joint: true };

// A streaming windowed-sinc resampler for one channel: each block continues the
// last one, so block edges leave no clicks. Content above the lower Nyquist
// frequency is filtered out instead of folding back as noise. The output
// positions fall on a fixed set of phases between input samples (160 input
// samples make 147 output samples from 48 to 44.1 kHz), so the kernel is
// worked out once per phase; every mode runs through it all the time.
function gcd(a, b) { while (b) { var t = a % b; a = b; b = t; } return a; }
function Resampler(from, to) {
  var ratio = Math.min(1, to / from);
  var cut = 0.5 * ratio * 0.94;                 // cut-off in cycles per input sample
  var half = Math.ceil(10 / ratio);             // kernel half-width in input samples
  var taps = 2 * half, g = gcd(from, to);
  var den = to / g, adv = from / g;             // a step is adv/den input samples
  var table = null;
  function kernel(x) {
    if (x === 0) return 2 * cut;
    if (Math.abs(x) >= half) return 0;
    var w = 0.42 + 0.5 * Math.cos(Math.PI * x / half) + 0.08 * Math.cos(2 * Math.PI * x / half);  // Blackman
    return Math.sin(2 * Math.PI * cut * x) / (Math.PI * x) * w;
  }
  if (den * taps <= 1 << 16) {
    table = new Float32Array(den * taps);
    for (var p = 0; p < den; p++) for (var j = 0; j < taps; j++) table[p * taps + j] = kernel(p / den + half - 1 - j);
  }
  var hist = new Float32Array(half), ip = half, ph = 0;  // position ip + ph/den in the work buffer
  this.process = function (block) {
    var work = new Float32Array(hist.length + block.length);
    work.set(hist);
    work.set(block, hist.length);
    var out = new Float32Array(Math.max(0, Math.ceil((work.length - half - ip - ph / den) * den / adv)));
    var n = 0, acc, k, j, base;
    while (ip + half < work.length && n < out.length) {
      acc = 0;
      base = ip - half + 1;
      if (table) {
        var row = ph * taps;
        for (j = 0; j < taps; j++) acc += work[base + j] * table[row + j];
      } else {
        for (j = 0; j < taps; j++) acc += work[base + j] * kernel(ph / den + half - 1 - j);
      }
      out[n++] = acc;
      ph += adv;
      k = Math.floor(ph / den);
      ip += k;
      ph -= k * den;
    }
    var drop = Math.max(0, ip - half);
    hist = work.slice(drop);
    ip -= drop;
    return n === out.length ? out : out.subarray(0, n);
  };
}

function newEncoder() {
  var rate = STATION_RATE;
  enc = new lamejs.Mp3Encoder(2, rate, cfg.kbps);
  rs = rate === cfg.sampleRate ? null : { l: new Resampler(cfg.sampleRate, rate), r: new Resampler(cfg.sampleRate, rate) };
}

// Float samples to 16-bit integers: clamped, asymmetric scale, truncated toward zero.
function pcm16(src) {
  var out = new Int16Array(src.length);
  for (var i = 0; i < src.length; i++) {
    var s = src[i];
    if (!(s >= -1)) s = -1;  // also catches NaN
    else if (s > 1) s = 1;
    out[i] = s < 0 ? (s * 32768) | 0 : (s * 32767) | 0;
  }
  return out;
}

function downmix(l, r) {
  var m = new Float32Array(l.length);
  for (var i = 0; i < l.length; i++) m[i] = (l[i] + r[i]) * 0.5;
  return m;
}

function onBlock(e) {
  if (!enc) return;
  var b = e.data || {};
  if (!b.l || !b.r) return;
  var mp3;
  if (cfg.channels === 1) {
    var m = pcm16(rs ? rs.l.process(downmix(b.l, b.r)) : downmix(b.l, b.r));
    mp3 = enc.encodeBuffer(m, m);
  } else {
    mp3 = enc.encodeBuffer(pcm16(rs ? rs.l.process(b.l) : b.l), pcm16(rs ? rs.r.process(b.r) : b.r));
  }
  if (mp3.length > 0 && !held) {
    queue.push(mp3);
    qBytes += mp3.length;
  }
  pump();
}

function later() {
  if (!timer) timer = setTimeout(function () { timer = 0; pump(); }, RETRY_MS);
}

function takeBody() {
  if (qBytes > TRIM_BYTES) queue = queue.slice(-KEEP_CHUNKS);
  var total = 0, i;
  for (i = 0; i < queue.length; i++) total += queue[i].length;
  var body = new Uint8Array(total), at = 0;
  for (i = 0; i < queue.length; i++) { body.set(queue[i], at); at += queue[i].length; }
  queue = [];
  qBytes = 0;
  return body;
}

async function deliver(body, hold) {
  var gen = cfg.gen, token = cfg.token || '', res;
  var headers = { 'X-TVL-Token': token, 'X-TVL-Gen': String(gen), 'Content-Type': 'application/octet-stream' };
  if (hold) headers['X-TVL-Hold'] = '1';
  try {
    res = await fetch(cfg.url, { method: 'POST', body: body, cache: 'no-store', headers: headers });
  } catch (e) {
    return failed();
  }
  // The refused token goes along: the page may have signed in anew meanwhile.
  if (res.status === 401) { self.postMessage({ t: 'auth', token: token }); return; }
  if (!res.ok) return failed();
  var reply;
  try { reply = await res.json(); } catch (e) { return failed(); }
  if (!reply || typeof reply !== 'object') return failed();
  sent += body.length;
  errors = 0;
  // The server started a new generation: follow it with a fresh encoder. A
  // reply to a request sent before a "config" message is old news, not a change.
  if (typeof reply.gen === 'number' && reply.gen !== gen && reply.gen !== cfg.gen) {
    cfg.gen = reply.gen;
    newEncoder();
  }
  self.postMessage({ t: 'ok', sent: sent, live: reply.live, gen: cfg.gen });
}

function failed() {
  errors++;
  self.postMessage({ t: 'err', errors: errors });
}

async function pump() {
  if (sending || !cfg) return;
  if (held) {
    // After whatever upload was under way, so the notice comes last.
    if (!tellHold) return;
    tellHold = false;
    sending = true;
    try { await deliver(new Uint8Array(0), true); } finally { sending = false; }
    return;
  }
  if (queue.length === 0) return;
  if (Date.now() - lastSend < MIN_GAP_MS && qBytes < EARLY_BYTES) { later(); return; }
  var body = takeBody();
  sending = true;
  lastSend = Date.now();
  try { await deliver(body); } finally { sending = false; }
  if (queue.length || tellHold) pump();
}

self.onmessage = function (e) {
  var m = e.data || {};
  if (m.t === 'init') {
    cfg = Object.assign({}, m.cfg);
    if (m.port) m.port.onmessage = onBlock;
    newEncoder();
  } else if (m.t === 'hold') {
    held = !!m.on;
    tellHold = held;
    if (held) { queue = []; qBytes = 0; pump(); }
  } else if (m.t === 'config' && cfg) {
    Object.assign(cfg, m.cfg);
    queue = [];
    qBytes = 0;
    newEncoder();
  }
};
