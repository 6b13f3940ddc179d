// The console camera's decisions: the quality level by audience, the upload
// warning, the centred 16:9 cut, the tick's key-frame rule, the frame record
// and the outgoing queue with its slow-link and failure rules.
import test from 'node:test';
import assert from 'node:assert/strict';
import { CAMQ, levelFor, encoderConfig, keyInterval, camWarn } from '../../web/assets/console/cam/levels.js?v=1.5.4';
import { centredCut, tickReady, stampMicros, isKeyTick } from '../../web/assets/console/cam/picture.js?v=1.5.4';
import { frameRecord, readRecords } from '../../web/assets/console/cam/record.js?v=1.5.4';
import { sendQueue, takePicture, sendQueued, QUEUE_LIMIT } from '../../web/assets/console/cam/sendq.js?v=1.5.4';

const size = (lv) => [CAMQ[lv].w, CAMQ[lv].h, CAMQ[lv].bps, CAMQ[lv].fps];

test('the level follows the listener count; the bound itself still belongs to the level', () => {
  const table = [[0, 0], [20, 0], [21, 1], [100, 1], [101, 2], [300, 2], [301, 3], [100000, 3], [undefined, 0], [-4, 0], ['x', 0]];
  for (const [n, lv] of table) assert.equal(levelFor(n), lv, `${n} listeners`);
  assert.deepEqual(size(levelFor(20)), [640, 360, 600000, 20]);
  assert.deepEqual(size(levelFor(21)), [480, 270, 350000, 15]);
  assert.deepEqual(encoderConfig(1), { codec: 'avc1.42e01f', width: 480, height: 270, bitrate: 350000, framerate: 15,
    latencyMode: 'realtime', avc: { format: 'annexb' } });
  assert.deepEqual([0, 1, 2, 3].map(keyInterval), [40, 30, 24, 20], 'a key frame every 2 seconds');
});

test('the upload warning', () => {
  assert.equal(camWarn(true, 20, 0), null, 'at most 20 listeners: no warning');
  assert.equal(camWarn(false, 500, 3), null, 'camera off: no warning');
  assert.deepEqual(camWarn(true, 21, 1), { key: 'cam.warnPro', vars: { n: 21, mbps: 7 } });
  assert.deepEqual(camWarn(true, 21, 0), { key: 'cam.warnPro', vars: { n: 21, mbps: 13 } }, 'before the new level is in force');
  assert.equal(camWarn(true, 301, 3).vars.mbps, 45);
  assert.equal(camWarn(true, 1000, 3).vars.mbps, 150);
});

test('the largest centred cut with the level\'s aspect ratio', () => {
  const table = [
    [[640, 480, 640, 360], { x: 0, y: 60, w: 640, h: 360 }],   // 4:3 → the middle band
    [[1280, 720, 640, 360], { x: 0, y: 0, w: 1280, h: 720 }],  // already 16:9
    [[1000, 360, 640, 360], { x: 180, y: 0, w: 640, h: 360 }], // wider → the middle column
    [[480, 640, 320, 180], { x: 0, y: 185, w: 480, h: 270 }],  // portrait
    [[0, 0, 640, 360], { x: 0, y: 0, w: 0, h: 0 }]             // no picture yet
  ];
  for (const [args, cut] of table) assert.deepEqual(centredCut(...args), cut, args.join('×'));
});

test('a tick: when it encodes, its timestamp and its key frames', () => {
  assert.equal(tickReady('configured', true, 2), true);
  assert.equal(tickReady('configured', true, 3), false, 'more than 2 frames wait in the encoder');
  assert.equal(tickReady('unconfigured', true, 0), false);
  assert.equal(tickReady('configured', false, 0), false, 'the preview has no picture yet');
  assert.equal(stampMicros(1234.5678, 1000), 234568);
  const keys = [];
  for (let i = 0; i < 81; i++) if (isKeyTick(false, i, 40)) keys.push(i);
  assert.deepEqual(keys, [0, 40, 80]);
  assert.equal(isKeyTick(true, 7, 40), true, 'forced');
});

test('the frame record: 13 header bytes, big-endian double and length', () => {
  const data = new Uint8Array(1000).map((_, i) => i & 255);
  const rec = frameRecord(true, 2500000, data);
  assert.equal(rec.length, 1013);
  assert.deepEqual(Array.from(rec.subarray(9, 13)), [0x00, 0x00, 0x03, 0xe8]);
  assert.equal(rec[0], 1);
  assert.equal(new DataView(rec.buffer).getFloat64(1, false), 2500000);
  assert.deepEqual(rec.subarray(13), data);
  const two = new Uint8Array([...frameRecord(false, 7, new Uint8Array([9])), ...rec, 1, 2]);
  assert.deepEqual(readRecords(two).map((r) => [r.key, r.ts, r.data.length]), [[false, 7, 1], [true, 2500000, 1000]]);
  assert.equal(frameRecord(false, 0, new Uint8Array(5))[0], 0);
});

// A queue whose uploads wait until the test settles them.
function link() {
  const L = { Q: sendQueue(), posts: [], refused: 0 };
  L.post = (body) => new Promise((resolve, reject) => L.posts.push({ body, resolve, reject }));
  L.send = () => sendQueued(L.Q, L.post, () => { L.refused++; });
  L.pic = (key, n = 100, ts = 0) => { if (takePicture(L.Q, key, ts, new Uint8Array(n))) L.send(); };
  L.kinds = (i) => readRecords(L.posts[i].body).map((r) => (r.key ? 'K' : 'd')).join('');
  L.settle = async (i, how) => { if (how === 'fail') L.posts[i].reject(new TypeError('offline')); else L.posts[i].resolve(how); for (let k = 0; k < 5; k++) await null; };
  return L;
}

test('one upload in flight; what queued meanwhile goes as one body', async () => {
  const L = link();
  L.pic(true); L.pic(false); L.pic(false); L.pic(false);
  assert.equal(L.posts.length, 1);
  assert.equal(L.kinds(0), 'K');
  assert.equal(L.Q.qBytes, 3 * 113);
  await L.settle(0, 500);  // other answers are not evaluated
  assert.equal(L.posts.length, 2);
  assert.equal(L.kinds(1), 'ddd');
  await L.settle(1, 200);
  assert.equal(L.posts.length, 2, 'nothing left to send');
  L.pic(false);
  assert.equal(L.posts.length, 3, 'an idle link sends at once');
});

test('a key picture empties the queue first', async () => {
  const L = link();
  L.pic(true); L.pic(false); L.pic(false); L.pic(true); L.pic(false);
  await L.settle(0, 200);
  assert.equal(L.kinds(1), 'Kd', 'the older deltas are no longer needed');
});

test('a link that falls behind: above 1.5 MB the queue is dropped and the picture resumes at a key frame', async () => {
  const L = link();
  L.pic(true);  // in flight, held
  let peak = 0;
  for (let i = 0; i < 200; i++) {
    L.pic(false, 20000);
    peak = Math.max(peak, L.Q.qBytes);
  }
  assert.ok(peak <= QUEUE_LIMIT && peak > QUEUE_LIMIT - 20013, `peak ${peak}`);
  assert.equal(L.Q.forceKey, true);
  // Deltas after the drop are refused until the key frame.
  L.Q.forceKey = false;
  const skipped = L.Q.qBytes;
  assert.equal(L.Q.skip, true);
  L.pic(false);
  assert.equal(L.Q.qBytes, skipped);
  L.pic(true); L.pic(false);
  await L.settle(0, 200);
  assert.equal(L.kinds(1), 'Kd');
  assert.equal(L.Q.skip, false);
});

test('a failed upload resumes at a key frame; a refused session ends the sending', async () => {
  const L = link();
  L.pic(true); L.pic(false);
  await L.settle(0, 'fail');
  assert.equal(L.posts.length, 1, 'what queued behind the lost pictures is dropped too');
  assert.deepEqual([L.Q.skip, L.Q.forceKey, L.Q.qBytes], [true, true, 0]);
  L.pic(false);
  assert.equal(L.posts.length, 1);
  L.pic(true, 50);
  assert.equal(L.kinds(1), 'K');
  L.pic(false);
  await L.settle(1, 401);
  assert.equal(L.refused, 1);
  assert.equal(L.posts.length, 2, 'nothing more goes out');
  assert.equal(L.Q.qBytes, 0);
});
