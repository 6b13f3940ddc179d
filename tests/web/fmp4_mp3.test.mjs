// The MP3-in-fragmented-MP4 writer the live player uses where Media Source
// Extensions take MP3 only inside MP4: its boxes are read back with a small
// parser and checked field by field (sizes, format, sample times and sizes,
// the data offset pointing at the frames).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ctx = { window: {} };
vm.createContext(ctx);
vm.runInContext(fs.readFileSync(path.join(root, 'web/assets/fmp4-mp3.js'), 'utf8'), ctx);
vm.runInContext(fs.readFileSync(path.join(root, 'web/assets/live-player.js'), 'utf8'), ctx);
const { Remuxer, formatAt } = ctx.window.TVLMp4;
const { frameAt } = ctx.window.TVLLive;

// Header bytes: version bits (3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5), layer bits
// (1: Layer III), bit-rate and sample-rate indexes, channel mode (3: mono).
const header = (ver, bri, sri, mode = 0) => [0xff, 0xe0 | (ver << 3) | (1 << 1) | 1, (bri << 4) | (sri << 2), mode << 6];
function frames(n, h) {
  const len = frameAt(Uint8Array.from(h), 0).len, out = new Uint8Array(n * len);
  for (let i = 0; i < n; i++) { out.set(h, i * len); out.fill(i + 1, i * len + 4, (i + 1) * len); }
  return { data: out, lens: Array(n).fill(len) };
}
const cat = (...xs) => ({ data: Buffer.concat(xs.map((x) => x.data)), lens: xs.flatMap((x) => x.lens) });

const CONTAINERS = new Set(['moov', 'trak', 'mdia', 'minf', 'stbl', 'dinf', 'mvex', 'moof', 'traf']);
// Boxes of b[from, to): [{type, at, size, body: [start, end), kids}]; every size must fit.
function parse(b, from = 0, to = b.length) {
  const out = [];
  for (let at = from; at < to;) {
    assert.ok(at + 8 <= to, `box header past the end at ${at}`);
    const size = b.readUInt32BE(at), type = b.toString('latin1', at + 4, at + 8);
    assert.ok(size >= 8 && at + size <= to, `${type} at ${at}: size ${size} past ${to}`);
    const bx = { type, at, size, body: [at + 8, at + size] };
    if (CONTAINERS.has(type)) bx.kids = parse(b, at + 8, at + size);
    out.push(bx);
    at += size;
  }
  return out;
}
function find(boxes, pathStr) {
  let level = boxes, hit = null;
  for (const t of pathStr.split('/')) {
    hit = level.find((x) => x.type === t);
    assert.ok(hit, `no ${pathStr}`);
    level = hit.kids || [];
  }
  return hit;
}
// The segments of one append: [{init: boxes} | {moof, mdat}] in order.
function segments(b) {
  const top = parse(b), out = [];
  for (let i = 0; i < top.length; i++) {
    if (top[i].type === 'ftyp') { assert.equal(top[i + 1].type, 'moov'); out.push({ init: [top[i], top[i + 1]] }); i++; }
    else if (top[i].type === 'moof') { assert.equal(top[i + 1].type, 'mdat'); out.push({ moof: top[i], mdat: top[i + 1] }); i++; }
    else assert.fail(`unexpected ${top[i].type}`);
  }
  return out;
}
function initFields(b, init) {
  const moov = init[1].kids;
  const mdhd = find(moov, 'trak/mdia/mdhd').body[0];
  const stsd = find(moov, 'trak/mdia/minf/stbl/stsd').body[0];
  const entry = stsd + 8; // version+flags, entry count
  assert.equal(b.toString('latin1', entry + 4, entry + 8), 'mp4a');
  const esds = entry + 36;
  assert.equal(b.toString('latin1', esds + 4, esds + 8), 'esds');
  assert.equal(b[esds + 12], 3, 'ES descriptor');
  const dcd = esds + 12 + 2 + 3;
  assert.equal(b[dcd], 4, 'decoder config descriptor');
  assert.equal(b.readUInt32BE(find(moov, 'mvex/trex').body[0] + 4), 1, 'trex track 1');
  return {
    scale: b.readUInt32BE(mdhd + 12), handler: b.toString('latin1', find(moov, 'trak/mdia/hdlr').body[0] + 8, find(moov, 'trak/mdia/hdlr').body[0] + 12),
    channels: b.readUInt16BE(entry + 24), rate: b.readUInt32BE(entry + 32) / 65536, oti: b[dcd + 2], stream: b[dcd + 3]
  };
}
function fragFields(b, s) {
  const tfhd = find(s.moof.kids, 'traf/tfhd').body[0], tfdt = find(s.moof.kids, 'traf/tfdt').body[0];
  const trun = find(s.moof.kids, 'traf/trun').body[0];
  assert.equal(b[tfdt], 1, 'tfdt version 1');
  assert.equal(b.readUInt32BE(tfhd) & 0xffffff, 0x20000, 'base is the moof');
  const flags = b.readUInt32BE(trun) & 0xffffff, n = b.readUInt32BE(trun + 4), offset = b.readInt32BE(trun + 8);
  assert.equal(flags, 0x301);
  const durs = [], sizes = [];
  for (let i = 0; i < n; i++) { durs.push(b.readUInt32BE(trun + 12 + 8 * i)); sizes.push(b.readUInt32BE(trun + 16 + 8 * i)); }
  const start = s.moof.at + offset;
  assert.equal(start, s.mdat.body[0], 'the data offset points at the frames');
  return { seq: b.readUInt32BE(find(s.moof.kids, 'mfhd').body[0] + 4), time: Number(b.readBigUInt64BE(tfdt + 4)), durs, sizes, data: b.subarray(start, s.mdat.body[1]) };
}

test('the formats of the stream\'s kinds of MP3 frames', () => {
  const cases = [
    [header(3, 9, 0), { rate: 44100, channels: 2, mpeg1: true, samples: 1152 }],
    [header(3, 9, 1, 3), { rate: 48000, channels: 1, mpeg1: true, samples: 1152 }],
    [header(3, 3, 2, 1), { rate: 32000, channels: 2, mpeg1: true, samples: 1152 }],
    [header(2, 8, 0), { rate: 22050, channels: 2, mpeg1: false, samples: 576 }],
    [header(0, 8, 2, 3), { rate: 8000, channels: 1, mpeg1: false, samples: 576 }]
  ];
  for (const [h, want] of cases) assert.deepEqual({ ...formatAt(Uint8Array.from(h), 0) }, want, h.join(','));
});

test('one batch: an init segment naming the format, then one fragment of every frame with its time and size', () => {
  const cases = [
    // header, frames, time scale, channels, object type
    [header(3, 9, 0), 10, 44100, 2, 0x6b],
    [header(3, 5, 1, 3), 7, 48000, 1, 0x6b],
    [header(2, 8, 1), 5, 24000, 2, 0x69]
  ];
  for (const [h, n, rate, channels, oti] of cases) {
    const f = frames(n, h), out = Buffer.from(new Remuxer().push(f.data, f.lens));
    const segs = segments(out);
    assert.equal(segs.length, 2);
    assert.deepEqual(initFields(out, segs[0].init), { scale: rate, handler: 'soun', channels, rate, oti, stream: 0x15 });
    const fr = fragFields(out, segs[1]);
    const samples = formatAt(Uint8Array.from(h), 0).samples;
    assert.deepEqual(fr.durs, Array(n).fill(samples));
    assert.deepEqual(fr.sizes, f.lens);
    assert.equal(fr.seq, 1);
    assert.equal(fr.time, 0);
    assert.ok(fr.data.equals(Buffer.from(f.data)), 'the frames unchanged');
  }
});

test('later batches: fragments only, numbered on, the decode time running on', () => {
  const r = new Remuxer(), h = header(3, 9, 0), sizes = [];
  let expectTime = 0;
  for (let k = 0; k < 4; k++) {
    const f = frames(3 + k, h), out = Buffer.from(r.push(f.data, f.lens)), segs = segments(out);
    assert.equal(segs.length, k === 0 ? 2 : 1);
    const fr = fragFields(out, segs[segs.length - 1]);
    assert.equal(fr.seq, k + 1);
    assert.equal(fr.time, expectTime);
    expectTime += (3 + k) * 1152;
    sizes.push(out.length);
  }
  assert.equal(r.inits, 1);
  // moof (8 + mfhd 16 + traf 8 + tfhd 16 + tfdt 20 + trun 20 + 8 a frame) + mdat header + frames.
  assert.equal(sizes[1], 8 + 16 + 8 + 16 + 20 + 20 + 8 * 4 + 8 + 4 * 417);
});

test('a change of format starts a new init segment, and the time carries over in the new rate', () => {
  const a = frames(4, header(3, 9, 0)), b = frames(3, header(3, 9, 1, 3)), c = frames(2, header(3, 9, 1, 3));
  const r = new Remuxer();
  const out = Buffer.from(r.push(...Object.values(cat(a, b)))), segs = segments(out);
  assert.deepEqual(segs.map((s) => (s.init ? 'init' : 'frag')), ['init', 'frag', 'init', 'frag']);
  assert.equal(initFields(out, segs[0].init).rate, 44100);
  assert.deepEqual({ rate: initFields(out, segs[2].init).rate, channels: initFields(out, segs[2].init).channels }, { rate: 48000, channels: 1 });
  const f1 = fragFields(out, segs[1]), f2 = fragFields(out, segs[3]);
  assert.deepEqual(f1.sizes, a.lens);
  assert.deepEqual(f2.sizes, b.lens);
  assert.equal(f2.time, Math.round(4 * 1152 * 48000 / 44100));
  // The same format again later: no new init segment.
  const more = segments(Buffer.from(r.push(c.data, c.lens)));
  assert.deepEqual(more.map((s) => (s.init ? 'init' : 'frag')), ['frag']);
  assert.equal(r.inits, 2);
});

test('a failed append is undone: the next push repeats the init segment', () => {
  const r = new Remuxer(), f = frames(2, header(3, 9, 0));
  const before = r.state();
  r.push(f.data, f.lens);
  r.restore(before);
  const segs = segments(Buffer.from(r.push(f.data, f.lens)));
  assert.equal(segs.length, 2);
  assert.ok(segs[0].init);
});

test('the player takes MP3 as it is where Media Source Extensions do, else wrapped in MP4, else neither', () => {
  const { mseType } = ctx.window.TVLLive;
  const cases = [
    [['audio/mpeg', 'audio/mp4; codecs="mp3"'], 'audio/mpeg'], // Chromium
    [['audio/mp4; codecs="mp3"'], 'audio/mp4; codecs="mp3"'],  // Firefox
    [[], null]
  ];
  try {
    for (const [types, want] of cases) {
      ctx.window.MediaSource = { isTypeSupported: (t) => types.includes(t) };
      assert.equal(mseType(), want, types.join(', '));
    }
  } finally { delete ctx.window.MediaSource; }
});
