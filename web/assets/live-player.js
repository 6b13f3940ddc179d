// Plays the live MP3 stream close to its live edge.
//
// A progressive <audio src> hands the stream to the decoder in large blocks and
// plays from the start of what it received, so a listener sits seconds behind
// and every network stall adds its length for good. Here the stream is read
// with fetch and appended to Media Source Extensions, and the playback position
// is kept a small, self-adjusting distance behind the newest audio received.
(function (root) {
  'use strict';

  // Decides how far behind the newest received audio to play. Pure: it is fed
  // the buffered-ahead time and a clock in seconds, and answers what to do.
  function Edge(opt) {
    opt = opt || {};
    this.min = opt.min || 0.5;        // never aim closer than this
    this.max = opt.max || 3;          // nor further
    this.home = opt.start || 0.7;     // the distance aimed at while all is well
    this.target = this.home;          // the distance aimed at now
    this.grow = opt.grow || 0.15;     // added after an underrun
    this.episode = opt.episode || 5;  // seconds after a growth in which more underruns add nothing
    this.back = opt.back || 0.1;      // smallest step back towards home
    this.shrink = opt.shrink || 0.05; // step below home per smooth stretch
    this.calm = opt.calm || 10;       // seconds without underrun before shrinking
    this.every = opt.every || 5;      // seconds between two shrinks
    this.slack = opt.slack || 0.6;    // extra buffer tolerated before jumping
    this.roughSlack = opt.roughSlack || 1.2; // the same during the calm period after trouble
    this.drift = opt.drift || 0.2;    // extra buffer above which playback speeds up a little
    this.short = opt.short || 0.3;    // missing buffer below which playback slows down a little
    this.stallGap = opt.stallGap || 3; // a longer silence of the network is a stall
    this.lastBad = -Infinity;
    this.lastShrink = -Infinity;
    this.lastGrow = -Infinity;
  }

  // Playback ran dry: aim further behind. A burst of underruns (a busy
  // machine, a jittery link) grows the target once: each growth already
  // holds more audio back, and the dry spell itself added its length.
  Edge.prototype.underrun = function (now) {
    if (now - this.lastGrow >= this.episode) {
      this.target = Math.min(this.max, this.target + this.grow);
      this.lastGrow = now;
    }
    this.lastBad = now;
    this.lastShrink = now;
  };

  // Audio arrives again after playback ran dry; `gap` is how long no bytes came.
  // Jitter (a short gap) calls for a larger buffer; a stall of the network
  // would have emptied any sensible buffer, so it only restarts the calm period.
  Edge.prototype.resumed = function (now, gap) {
    if (gap <= this.stallGap) { this.underrun(now); return; }
    this.lastBad = now;
    this.lastShrink = now;
  };

  // After a calm stretch the target comes back: above the home distance by a
  // third of the excess (at least `back`) per step, so even a target grown
  // by a rough minute is home within about half a minute of smooth playback;
  // below home by `shrink` per step down to the floor.
  Edge.prototype.relax = function () {
    if (this.target > this.home) {
      var step = Math.max(this.back, (this.target - this.home) / 3);
      this.target = Math.max(this.home, this.target - step);
    } else if (this.target > this.min) {
      this.target = Math.max(this.min, this.target - this.shrink);
    }
  };

  // What to do with `ahead` seconds buffered past the playback position:
  // { seek: seconds behind the newest audio to jump to, or null; rate: playback rate }.
  Edge.prototype.decide = function (ahead, now) {
    if (this.lastShrink === -Infinity) this.lastBad = this.lastShrink = now;
    if (now - this.lastBad >= this.calm && now - this.lastShrink >= this.every) {
      this.relax();
      this.lastShrink = now;
    }
    // Right after an underrun the audio that arrives late arrives in a bunch:
    // that bunch is the cushion against the next late one, so it is drained by
    // speed rather than thrown away, unless it is far too much (a stall).
    var slack = now - this.lastBad < this.calm ? this.roughSlack : this.slack;
    if (ahead > this.target + slack) return { seek: this.target, rate: 1 };
    // A little too much buffered: drift back without a jump.
    if (ahead > this.target + this.drift) return { seek: null, rate: 1.03 };
    // Well short of the target (playback resumed on the first chunk after
    // running dry): refill by playing a little slower, or the next late
    // chunk runs it dry again. Each upload lands about a quarter second of
    // audio, so the normal ebb between two stays above this line.
    if (ahead < this.target - this.short) return { seek: null, rate: 0.97 };
    return { seek: null, rate: 1 };
  };

  function mseSupported() {
    var MS = root.MediaSource;
    try { return !!(MS && MS.isTypeSupported && MS.isTypeSupported('audio/mpeg')); } catch (e) { return false; }
  }

  // Opens `url` into the audio element through Media Source Extensions.
  // hooks.status(code): the answer's status (anything but 200 closes the player);
  // hooks.data(): bytes arrived; hooks.end(error): the stream ended or failed.
  function open(audio, url, hooks, opt) {
    var p = {
      edge: new Edge(opt), underruns: 0, jumps: 0, bytes: 0, closed: false, dry: false, lastData: 0,
      close: close, ahead: ahead
    };
    var ctl = new AbortController();
    var ms = new root.MediaSource();
    var sb = null, queue = [], timer = 0;
    audio.src = URL.createObjectURL(ms);

    ms.addEventListener('sourceopen', function () {
      URL.revokeObjectURL(audio.src);
      if (p.closed) return;
      try {
        sb = ms.addSourceBuffer('audio/mpeg');
        sb.mode = 'sequence';
        sb.addEventListener('updateend', pump);
      } catch (e) { fail(e); return; }
      pump();
    }, { once: true });

    function now() { return performance.now() / 1000; }

    function ahead() {
      try {
        var b = audio.buffered;
        if (!b || !b.length) return 0;
        return Math.max(0, b.end(b.length - 1) - audio.currentTime);
      } catch (e) { return 0; }
    }

    // Appends what arrived, one append at a time; drops audio long played.
    function pump() {
      if (p.closed || !sb || sb.updating || ms.readyState !== 'open') return;
      try {
        var b = sb.buffered;
        if (b.length && audio.currentTime - b.start(0) > 20) { sb.remove(0, audio.currentTime - 10); return; }
      } catch (e) { /* ignored: trimming is only for memory */ }
      if (!queue.length) return;
      var n = 0, i;
      for (i = 0; i < queue.length; i++) n += queue[i].length;
      var all = new Uint8Array(n), at = 0;
      for (i = 0; i < queue.length; i++) { all.set(queue[i], at); at += queue[i].length; }
      queue = [];
      try { sb.appendBuffer(all); } catch (e) {
        if (e && e.name === 'QuotaExceededError') { queue.unshift(all); try { sb.remove(0, Math.max(0, audio.currentTime - 1)); } catch (e2) { /* ignored */ } return; }
        fail(e);
      }
    }

    // Keeps the playback position near the live edge.
    function tick() {
      if (p.closed || audio.paused) return;
      var b = audio.buffered;
      if (!b || !b.length) return;
      var end = b.end(b.length - 1), d = end - audio.currentTime;
      var act = p.edge.decide(d, now());
      if (act.seek !== null) {
        p.jumps++;
        audio.currentTime = Math.max(b.start(b.length - 1), end - act.seek);
      }
      if (audio.playbackRate !== act.rate) audio.playbackRate = act.rate;
    }

    function onWaiting() {
      if (p.closed || audio.paused || !p.bytes) return;
      if (ahead() < 0.15 && !p.dry) { p.underruns++; p.dry = true; }
    }
    audio.addEventListener('waiting', onWaiting);

    function fail(e) {
      if (p.closed) return;
      close();
      if (hooks.end) hooks.end(e || null);
    }

    function close() {
      if (p.closed) return;
      p.closed = true;
      clearInterval(timer);
      audio.removeEventListener('waiting', onWaiting);
      try { ctl.abort(); } catch (e) { /* ignored */ }
      try { if (ms.readyState === 'open') ms.endOfStream(); } catch (e) { /* ignored */ }
      audio.playbackRate = 1;
    }

    timer = setInterval(tick, 200);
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
        if (p.dry) { p.dry = false; p.edge.resumed(t, t - p.lastData); }
        p.lastData = t;
        queue.push(c.value);
        pump();
        if (hooks.data) hooks.data();
      }
      fail(null);
    }).catch(function (e) { fail(e); });
    return p;
  }

  root.TVLLive = { Edge: Edge, mseSupported: mseSupported, open: open };
})(typeof window !== 'undefined' ? window : this);
