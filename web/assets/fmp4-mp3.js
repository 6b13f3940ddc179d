// Wraps whole MP3 frames into fragmented MP4, for browsers whose Media Source
// Extensions take MP3 only inside MP4 ('audio/mp4; codecs="mp3"', Firefox).
// An init segment (ftyp + moov) describes one format: sample rate, channels
// and MPEG version; each batch of frames becomes one moof + mdat, its samples
// one frame each, timed in the format's sample rate. A frame of another format
// starts a new init segment, so the element follows the change.
(function (root) {
  'use strict';

  var RATES = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

  // The format of the MP3 frame whose header starts at b[i] (a header the
  // caller has already found valid): {rate, channels, mpeg1, samples}.
  function formatAt(b, i) {
    var ver = (b[i + 1] >> 3) & 3, layer = (b[i + 1] >> 1) & 3;
    var rate = RATES[ver][(b[i + 2] >> 2) & 3];
    var samples = layer === 3 ? 384 : (layer === 1 && ver !== 3 ? 576 : 1152);
    return { rate: rate, channels: (b[i + 3] >> 6) === 3 ? 1 : 2, mpeg1: ver === 3, samples: samples };
  }
  function sameFormat(a, b) {
    return !!a && !!b && a.rate === b.rate && a.channels === b.channels && a.mpeg1 === b.mpeg1;
  }

  // ---- boxes -------------------------------------------------------------

  function u32(n) { return [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255]; }
  function u16(n) { return [(n >> 8) & 255, n & 255]; }
  function chars(s) { var a = []; for (var i = 0; i < s.length; i++) a.push(s.charCodeAt(i)); return a; }
  function zeros(n) { var a = []; for (var i = 0; i < n; i++) a.push(0); return a; }
  // A box: size, type, then its parts (byte arrays or other boxes) in order.
  function box(type) {
    var body = [];
    for (var i = 1; i < arguments.length; i++) body = body.concat(arguments[i]);
    return u32(8 + body.length).concat(chars(type), body);
  }
  function full(type, version, flags) {
    var rest = Array.prototype.slice.call(arguments, 3);
    return box.apply(null, [type, [version].concat(u32(flags).slice(1))].concat(rest));
  }
  var MATRIX = [].concat(u32(0x10000), u32(0), u32(0), u32(0), u32(0x10000), u32(0), u32(0), u32(0), u32(0x40000000));

  // An MPEG-4 descriptor: tag, one-byte length (all of these are short).
  function desc(tag, body) { return [tag, body.length].concat(body); }

  // The sample entry: 'mp4a' with an elementary stream descriptor naming MPEG-1
  // audio (0x6B) or MPEG-2 audio at half rates (0x69); MP3 needs no decoder
  // configuration beyond that.
  function sampleEntry(f) {
    var dcd = desc(4, [f.mpeg1 ? 0x6b : 0x69, 0x15].concat([0, 0, 0], u32(0), u32(0)));
    var esd = desc(3, u16(1).concat([0], dcd, desc(6, [2])));
    return box('mp4a', zeros(6), u16(1), zeros(8), u16(f.channels), u16(16), zeros(4),
      u32(f.rate * 65536 >>> 0), full('esds', 0, 0, esd));
  }

  // ftyp + moov for one track of format `f`, its time scale the sample rate.
  function initSegment(f) {
    var ftyp = box('ftyp', chars('isom'), u32(0x200), chars('isom'), chars('iso6'), chars('mp41'));
    var mvhd = full('mvhd', 0, 0, u32(0), u32(0), u32(1000), u32(0), u32(0x10000), u16(0x100), zeros(10),
      MATRIX, zeros(24), u32(2));
    var tkhd = full('tkhd', 0, 3, u32(0), u32(0), u32(1), u32(0), u32(0), zeros(8), u16(0), u16(0),
      u16(0x100), u16(0), MATRIX, u32(0), u32(0));
    var mdhd = full('mdhd', 0, 0, u32(0), u32(0), u32(f.rate), u32(0), u16(0x55c4), u16(0));
    var hdlr = full('hdlr', 0, 0, u32(0), chars('soun'), zeros(12), chars('SoundHandler'), [0]);
    var stbl = box('stbl', full('stsd', 0, 0, u32(1), sampleEntry(f)), full('stts', 0, 0, u32(0)),
      full('stsc', 0, 0, u32(0)), full('stsz', 0, 0, u32(0), u32(0)), full('stco', 0, 0, u32(0)));
    var minf = box('minf', full('smhd', 0, 0, u16(0), u16(0)),
      box('dinf', full('dref', 0, 0, u32(1), full('url ', 0, 1))), stbl);
    var trak = box('trak', tkhd, box('mdia', mdhd, hdlr, minf));
    var mvex = box('mvex', full('trex', 0, 0, u32(1), u32(1), u32(0), u32(0), u32(0)));
    return Uint8Array.from(ftyp.concat(box('moov', mvhd, trak, mvex)));
  }

  // moof + mdat of frames `lens` (bytes each, laid end to end in `data`), each
  // `dur` ticks long, the first at `time` ticks; `seq` numbers the fragment.
  function fragment(seq, time, dur, data, lens) {
    var n = lens.length, samples = [];
    for (var i = 0; i < n; i++) samples = samples.concat(u32(dur), u32(lens[i]));
    var hi = Math.floor(time / 4294967296), lo = time - hi * 4294967296;
    var trunSize = 20 + samples.length, moofSize = 8 + 16 + 8 + 16 + 20 + trunSize;
    var traf = box('traf', full('tfhd', 0, 0x20000, u32(1)), full('tfdt', 1, 0, u32(hi), u32(lo)),
      full('trun', 0, 0x301, u32(n), u32(moofSize + 8), samples));
    var moof = box('moof', full('mfhd', 0, 0, u32(seq)), traf);
    var out = new Uint8Array(moof.length + 8 + data.length);
    out.set(moof);
    out.set(u32(8 + data.length).concat(chars('mdat')), moof.length);
    out.set(data, moof.length + 8);
    return out;
  }

  // ---- the remuxer -------------------------------------------------------

  // Turns batches of whole frames into what a SourceBuffer of type
  // 'audio/mp4; codecs="mp3"' takes. push(data, lens) answers the bytes to
  // append: an init segment first, and again wherever the format changes,
  // then one fragment per run of frames of one format. The decode time runs
  // on across batches (and across a change of rate, converted).
  function Remuxer() { this.fmt = null; this.seq = 0; this.time = 0; this.inits = 0; }
  // What an append that failed must undo.
  Remuxer.prototype.state = function () { return { fmt: this.fmt, seq: this.seq, time: this.time, inits: this.inits }; };
  Remuxer.prototype.restore = function (s) { this.fmt = s.fmt; this.seq = s.seq; this.time = s.time; this.inits = s.inits; };
  Remuxer.prototype.push = function (data, lens) {
    var parts = [], at = 0, runAt = 0, run = [], self = this;
    function flush() {
      if (!run.length) return;
      var bytes = data.subarray(runAt, at);
      parts.push(fragment(++self.seq, self.time, self.fmt.samples, bytes, run));
      self.time += run.length * self.fmt.samples;
      run = [];
    }
    for (var i = 0; i < lens.length; i++) {
      var f = formatAt(data, at);
      if (!sameFormat(f, this.fmt)) {
        flush();
        if (this.fmt) this.time = Math.round(this.time * f.rate / this.fmt.rate);
        this.fmt = f;
        this.inits++;
        parts.push(initSegment(f));
        runAt = at;
      }
      run.push(lens[i]);
      at += lens[i];
    }
    flush();
    var n = 0, k;
    for (k = 0; k < parts.length; k++) n += parts[k].length;
    var out = new Uint8Array(n);
    for (n = 0, k = 0; k < parts.length; k++) { out.set(parts[k], n); n += parts[k].length; }
    return out;
  };

  root.TVLMp4 = { formatAt: formatAt, initSegment: initSegment, fragment: fragment, Remuxer: Remuxer };
})(typeof window !== 'undefined' ? window : this);
