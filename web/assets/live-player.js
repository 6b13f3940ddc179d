// Plays the live MP3 stream close to its live edge.
//
// A progressive <audio src> hands the stream to the decoder in large blocks and
// plays from the start of what it received, so a listener sits seconds behind
// and every network stall adds its length for good. Here the stream is read
// with fetch, cut into whole MP3 frames and appended to Media Source
// Extensions. Stale audio (the station's replay on joining, the backlog after
// a network stall) is dropped before it reaches the decoder, so it is never
// heard; a short hold-up of the broadcaster's uploads is played out and made
// up by playing a little faster for a while, so nothing of it is skipped.
(function (root) {
  'use strict';

  // ---- MP3 frames ----------------------------------------------------------

  var RATES = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };
  var KBPS = {
    m1l1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    m1l2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    m1l3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    m2l1: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    m2l23: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
  };

  // The frame whose header starts at b[i]: {len: bytes, dur: seconds}, or null.
  function frameAt(b, i) {
    if (i + 4 > b.length || b[i] !== 0xff || (b[i + 1] & 0xe0) !== 0xe0) return null;
    var ver = (b[i + 1] >> 3) & 3, layer = (b[i + 1] >> 1) & 3;
    var bri = b[i + 2] >> 4, sri = (b[i + 2] >> 2) & 3, pad = (b[i + 2] >> 1) & 1;
    if (ver === 1 || layer === 0 || bri === 0 || bri === 15 || sri === 3) return null;
    var sr = RATES[ver][sri], mpeg1 = ver === 3;
    var table = mpeg1 ? ['', 'm1l3', 'm1l2', 'm1l1'][layer] : (layer === 3 ? 'm2l1' : 'm2l23');
    var bps = KBPS[table][bri] * 1000;
    if (layer === 3) return { len: (Math.floor(12 * bps / sr) + pad) * 4, dur: 384 / sr };
    if (layer === 2 || mpeg1) return { len: Math.floor(144 * bps / sr) + pad, dur: 1152 / sr };
    return { len: Math.floor(72 * bps / sr) + pad, dur: 576 / sr };
  }

  function join(a, b) {
    if (!a.length) return b;
    var c = new Uint8Array(a.length + b.length);
    c.set(a); c.set(b, a.length);
    return c;
  }

  // Cuts a byte stream into whole MP3 frames. push(bytes) answers the frames
  // those bytes complete as {data, lens, durs, dur} (null when none): one run
  // of bytes, each frame's length and duration, and the total duration.
  // Bytes between frames that are no frame (a tag, a cut) are left out.
  function Framer() { this.rest = new Uint8Array(0); this.sync = false; }
  Framer.prototype.push = function (bytes) {
    var b = join(this.rest, bytes), i = 0, spans = [], lens = [], durs = [], dur = 0, n = 0;
    while (i + 4 <= b.length) {
      var f = frameAt(b, i);
      // A header found by searching counts once the next frame's header follows it.
      if (f && !this.sync) {
        if (i + f.len + 4 > b.length) break;
        if (!frameAt(b, i + f.len)) f = null;
      }
      if (!f) { this.sync = false; i++; continue; }
      if (i + f.len > b.length) break;
      this.sync = true;
      var last = spans[spans.length - 1];
      if (last && last[1] === i) last[1] = i + f.len; else spans.push([i, i + f.len]);
      lens.push(f.len);
      durs.push(f.dur);
      dur += f.dur;
      n += f.len;
      i += f.len;
    }
    this.rest = b.slice(Math.min(i, b.length));
    if (!lens.length) return null;
    var data = spans.length === 1 ? b.slice(spans[0][0], spans[0][1]) : new Uint8Array(n), at = 0;
    if (spans.length > 1) for (var s = 0; s < spans.length; s++) { data.set(b.subarray(spans[s][0], spans[s][1]), at); at += spans[s][1] - spans[s][0]; }
    return { data: data, lens: lens, durs: durs, dur: dur };
  };

  // Drops whole frames from the front of a queue of framed pieces until at
  // most `keep` seconds remain; answers the seconds dropped.
  function dropOldest(queue, keep) {
    var total = 0, i;
    for (i = 0; i < queue.length; i++) total += queue[i].dur;
    var dropped = 0;
    while (queue.length && total - dropped > keep + 1e-9) {
      var p = queue[0];
      if (total - dropped - p.dur >= keep - 1e-9) { dropped += p.dur; queue.shift(); continue; }
      var cut = 0, k = 0;
      while (k < p.lens.length && total - dropped > keep + 1e-9) { dropped += p.durs[k]; cut += p.lens[k]; k++; }
      queue[0] = { data: p.data.subarray(cut), lens: p.lens.slice(k), durs: p.durs.slice(k), dur: p.dur - sum(p.durs, k) };
      break;
    }
    return dropped;
  }
  function sum(xs, n) { var s = 0; for (var i = 0; i < n; i++) s += xs[i]; return s; }

  // ---- the distance keeper -------------------------------------------------

  // Decides how far behind the newest received audio to play. Pure: it is fed
  // the buffered-ahead time and a clock in seconds, and answers what to do.
  // The buffer saw-tooths by one upload (about a quarter second) between two
  // arrivals, so the keeper steers its low point over the last moments, not
  // the momentary value; and a change of playback rate costs the element about
  // 10 ms of playback clock, so a decision to play faster holds for a while.
  function Edge(opt) {
    opt = opt || {};
    this.home = opt.home || 0.35;     // low point aimed at while all is well
    this.target = this.home;          // low point aimed at now
    this.max = opt.max || 1.5;        // nor further behind than this
    this.grow = opt.grow || 0.1;      // added when hold-ups come again
    this.again = opt.again || 30;     // a wait this soon after the last one grows the target
    this.episode = opt.episode || 5;  // seconds after a growth in which more waits add nothing
    this.calm = opt.calm || 15;       // seconds without a wait before the target comes back
    this.every = opt.every || 5;      // seconds between two steps back
    this.back = opt.back || 0.05;     // smallest step back (a step is a third of the excess)
    this.span = opt.span || 1.2;      // seconds over which the low point is taken
    this.up = opt.up || 0.1;          // low point this far over the target: play faster
    this.fast = opt.fast || 1.05;     // ...at this rate
    this.far = opt.far || 0.5;        // ...or, this far over (after a hold-up),
    this.faster = opt.faster || 1.1;  // ...at this one
    this.hold = opt.hold || 2;        // seconds a rate decision holds at least
    this.lead = opt.lead || 0.2;      // kept over the target when stale audio is dropped
    this.allow = opt.allow || 1.5;    // backlog over the target played out after a wait
    this.jump = opt.jump || 2.5;      // low point this far over the target while playing: jump
    this.stallGap = opt.stallGap || 3; // a longer silence of the network is a stall
    this.rate = 1;
    this.since = -Infinity;           // when the rate last changed
    this.seen = [];                   // [time, ahead] over the last span
    this.lastBad = -Infinity;
    this.lastWait = -Infinity;
    this.lastStep = -Infinity;
    this.lastGrow = -Infinity;
  }

  // Playback had to wait for audio. One hold-up is made up by playing
  // faster; hold-ups that come again (a busy machine, a jittery link) call
  // for a larger buffer: a wait within `again` seconds of the last one grows
  // the target, once per episode however many follow (each growth already
  // holds more audio back, and each wait added its own length).
  Edge.prototype.underrun = function (now) {
    if (now - this.lastWait < this.again && now - this.lastGrow >= this.episode) {
      this.target = Math.min(this.max, this.target + this.grow);
      this.lastGrow = now;
    }
    this.lastWait = now;
    this.lastBad = now;
    this.lastStep = now;
  };

  // Audio arrives again after playback waited for it; `gap` is how long no
  // bytes came. A short gap is a hold-up (above); a stall of the network
  // would have emptied any sensible buffer, so it only restarts the calm period.
  Edge.prototype.resumed = function (now, gap) {
    this.seen = [];
    if (gap <= this.stallGap) { this.underrun(now); return; }
    this.lastBad = now;
    this.lastStep = now;
  };

  // How much of `backlog` seconds of audio waiting to be appended to keep,
  // with `ahead` seconds still buffered: {keep: seconds, skipOld: whether the
  // buffered rest is stale too}. At the start everything but the newest audio
  // is stale; after waiting for audio, a backlog that playing faster can make
  // up is kept whole, a longer one (a stall) is stale.
  Edge.prototype.keep = function (ahead, backlog, fresh) {
    var want = this.target + this.lead;
    if (fresh) return { keep: Math.min(backlog, want), skipOld: false };
    if (ahead + backlog <= this.target + this.allow) return { keep: backlog, skipOld: false };
    return { keep: Math.min(backlog, want), skipOld: true };
  };

  // What to do with `ahead` seconds buffered past the playback position:
  // { seek: seconds behind the newest audio to jump to, or null; rate: playback rate }.
  Edge.prototype.decide = function (ahead, now) {
    if (this.lastStep === -Infinity) this.lastBad = this.lastStep = this.since = now;
    if (this.target > this.home && now - this.lastBad >= this.calm && now - this.lastStep >= this.every) {
      this.target = Math.max(this.home, this.target - Math.max(this.back, (this.target - this.home) / 3));
      this.lastStep = now;
    }
    var seen = this.seen;
    seen.push([now, ahead]);
    while (seen.length > 4 && now - seen[0][0] > this.span) seen.shift();
    var low = Infinity;
    for (var i = 0; i < seen.length; i++) if (seen[i][1] < low) low = seen[i][1];
    // Far behind while playing (the element itself fell behind): jump.
    if (low > this.target + this.jump) {
      this.seen = [];
      this.set(1, now);
      return { seek: this.target + this.lead, rate: 1 };
    }
    var held = now - this.since < this.hold;
    if (this.rate === 1 && !held && low > this.target + this.up) this.set(low > this.target + this.far ? this.faster : this.fast, now);
    else if (this.rate !== 1 && ((!held && low <= this.target) || low < this.target - 0.1)) this.set(1, now);
    return { seek: null, rate: this.rate };
  };
  Edge.prototype.set = function (rate, now) {
    if (rate !== this.rate) { this.rate = rate; this.since = now; }
  };

  // The form in which this browser's Media Source Extensions take MP3: as it
  // is, or (Firefox) wrapped in fragmented MP4; null when neither.
  var MP3 = 'audio/mpeg', MP4 = 'audio/mp4; codecs="mp3"';
  function mseType() {
    var MS = root.MediaSource;
    try {
      if (!MS || !MS.isTypeSupported) return null;
      if (MS.isTypeSupported(MP3)) return MP3;
      if (root.TVLMp4 && MS.isTypeSupported(MP4)) return MP4;
    } catch (e) { /* no MSE */ }
    return null;
  }
  function mseSupported() { return !!mseType(); }

  // ---- the player ----------------------------------------------------------

  var SETTLE_MS = 30;    // a burst of audio is over once nothing more came for this long
  var SETTLE_MAX = 400;  // ...or after this long in any case
  // The element stops short of the end of what it was given (it keeps about
  // 0.09 s), and each time it has run dry it waits for more audio before it
  // plays on (Chromium, four hold-ups of 1 s 8 s apart: it played on with
  // 1.2, 1.2, 1.7 and 3.1 s buffered). So the player pauses it itself just
  // before that point and plays on as soon as audio is back.
  var GATE = 0.2;
  var SILENT = 8;        // seconds without a byte while waiting: the connection is gone

  // Opens `url` into the audio element through Media Source Extensions.
  // hooks.status(code): the answer's status (anything but 200 closes the player);
  // hooks.data(): bytes arrived; hooks.end(error): the stream ended or failed.
  // The answer `p` reports what it did: times it waited for audio (`underruns`),
  // jumps, rate changes, and the seconds of stale audio it left out (`dropped`);
  // `p.waiting` is true while it holds the element paused for audio to come;
  // `p.type` is the form appended, `p.format` (MP4 only) the format of the
  // init segment appended last.
  function open(audio, url, hooks, opt) {
    var p = {
      edge: new Edge(opt), underruns: 0, jumps: 0, rateChanges: 0, dropped: 0, bytes: 0,
      closed: false, started: false, waiting: false, lastData: 0, close: close, ahead: ahead
    };
    var ctl = new AbortController();
    var ms = new root.MediaSource();
    var framer = new Framer();
    var type = mseType(), remux = type === MP4 ? new root.TVLMp4.Remuxer() : null;
    p.type = type;
    p.format = null;
    var sb = null, queue = [], timer = 0;
    // Held: audio waits before it is appended, until the burst that is
    // arriving is complete and its stale part can be left out.
    var held = true, fresh = true, burstAt = 0, settleTimer = 0, skipTo = -1;
    audio.src = URL.createObjectURL(ms);

    ms.addEventListener('sourceopen', function () {
      URL.revokeObjectURL(audio.src);
      if (p.closed) return;
      try {
        sb = ms.addSourceBuffer(type);
        sb.mode = 'sequence';
        sb.addEventListener('updateend', appended);
      } catch (e) { fail(e); return; }
      pump();
    }, { once: true });

    function now() { return performance.now() / 1000; }

    function end() {
      try { var b = audio.buffered; return b && b.length ? b.end(b.length - 1) : 0; } catch (e) { return 0; }
    }
    function ahead() { return Math.max(0, end() - audio.currentTime); }

    // The burst is complete: leave out what is stale, then append the rest.
    function settle() {
      clearTimeout(settleTimer);
      settleTimer = 0;
      if (p.closed || !held) return;
      var backlog = 0;
      for (var i = 0; i < queue.length; i++) backlog += queue[i].dur;
      var a = fresh ? 0 : ahead(), k = p.edge.keep(a, backlog, fresh);
      p.dropped += dropOldest(queue, k.keep);
      // What was left over from before a stall is as stale as the backlog:
      // skipped once the newest audio is in (the element paused meanwhile,
      // should it not be waiting already).
      if (k.skipOld && a > 0) {
        skipTo = end();
        p.dropped += a;
        if (!p.waiting) { p.waiting = true; audio.pause(); }
      }
      held = false;
      fresh = false;
      burstAt = 0;
      pump();
    }

    // Appends what arrived, one append at a time; drops audio long played.
    function pump() {
      if (p.closed || held || !sb || sb.updating || ms.readyState !== 'open') return;
      try {
        var b = sb.buffered;
        if (b.length && audio.currentTime - b.start(0) > 20) { sb.remove(0, audio.currentTime - 10); return; }
      } catch (e) { /* ignored: trimming is only for memory */ }
      if (!queue.length) return;
      var n = 0, i, lens = [];
      for (i = 0; i < queue.length; i++) { n += queue[i].data.length; if (remux) lens = lens.concat(queue[i].lens); }
      var all = new Uint8Array(n), at = 0;
      for (i = 0; i < queue.length; i++) { all.set(queue[i].data, at); at += queue[i].data.length; }
      var pieces = queue, before = remux && remux.state();
      queue = [];
      if (remux) { all = remux.push(all, lens); p.format = remux.fmt; }
      try { sb.appendBuffer(all); } catch (e) {
        if (e && e.name === 'QuotaExceededError') {
          queue = pieces.concat(queue);
          if (remux) remux.restore(before);
          try { sb.remove(0, Math.max(0, audio.currentTime - 1)); } catch (e2) { /* ignored */ }
          return;
        }
        fail(e);
      }
    }

    function appended() {
      if (p.closed) return;
      if (skipTo >= 0) {
        var to = skipTo;
        skipTo = -1;
        if (end() > to) { p.jumps++; audio.currentTime = to; }
      }
      pump();
      if (p.waiting && !held && ahead() > GATE + 0.05) playOn();
    }

    // Audio is about to run out: pause before the element runs dry, and hold
    // what arrives next until it can be judged.
    function wait() {
      if (p.waiting) return;
      p.waiting = true;
      p.underruns++;
      held = true;
      audio.pause();
    }
    function playOn() {
      p.waiting = false;
      stillSince = 0;
      var pr;
      try { pr = audio.play(); } catch (e) { pr = null; }
      if (pr && pr.catch) pr.catch(function () { /* the page offers its play button */ });
    }

    // Keeps the playback position near the live edge, and waits for audio
    // before the element runs dry. Should it run dry all the same (a late
    // tick), its playback clock stands still just short of the end.
    var lastPos = -1, stillSince = 0;
    function tick() {
      if (p.closed) return;
      var t = now();
      if (p.waiting) {
        if (p.started && t - p.lastData > SILENT) fail(null);
        return;
      }
      if (audio.paused || audio.seeking) { stillSince = 0; return; }
      var b = audio.buffered;
      if (!b || !b.length) return;
      var pos = audio.currentTime, e = b.end(b.length - 1), d = e - pos;
      if (pos > lastPos + 0.005) { stillSince = 0; p.started = true; } else if (!stillSince) stillSince = t;
      lastPos = pos;
      var pending = held || queue.length || (sb && sb.updating);
      if (p.started && !pending && (d < GATE || (stillSince && t - stillSince >= 0.2 && d < 0.3))) { wait(); return; }
      var act = p.edge.decide(d, t);
      if (act.seek !== null && e - act.seek > pos) {
        p.jumps++;
        audio.currentTime = Math.max(b.start(b.length - 1), e - act.seek);
      }
      if (audio.playbackRate !== act.rate) { audio.playbackRate = act.rate; p.rateChanges++; }
    }

    function fail(e) {
      if (p.closed) return;
      close();
      if (hooks.end) hooks.end(e || null);
    }

    function close() {
      if (p.closed) return;
      p.closed = true;
      p.waiting = false;
      clearInterval(timer);
      clearTimeout(settleTimer);
      try { ctl.abort(); } catch (e) { /* ignored */ }
      try { if (ms.readyState === 'open') ms.endOfStream(); } catch (e) { /* ignored */ }
      audio.playbackRate = 1;
    }

    timer = setInterval(tick, 50);
    fetch(url, { cache: 'no-store', signal: ctl.signal }).then(async function (r) {
      if (p.closed) return;
      if (hooks.status) hooks.status(r.status);
      if (r.status !== 200 || !r.body) { close(); return; }
      var rd = r.body.getReader();
      for (;;) {
        var c = await rd.read();
        if (p.closed) return;
        if (c.done) break;
        p.bytes += c.value.length;
        var t = now();
        if (p.waiting && !burstAt) p.edge.resumed(t, t - p.lastData);
        p.lastData = t;
        var piece = framer.push(c.value);
        if (piece) queue.push(piece);
        if (held) {
          if (!burstAt) burstAt = t;
          clearTimeout(settleTimer);
          if ((t - burstAt) * 1000 >= SETTLE_MAX) settle();
          else settleTimer = setTimeout(settle, SETTLE_MS);
        } else pump();
        if (hooks.data) hooks.data();
      }
      fail(null);
    }).catch(function (e) { fail(e); });
    return p;
  }

  root.TVLLive = { Edge: Edge, Framer: Framer, frameAt: frameAt, dropOldest: dropOldest, mseType: mseType, mseSupported: mseSupported, open: open };
})(typeof window !== 'undefined' ? window : this);
