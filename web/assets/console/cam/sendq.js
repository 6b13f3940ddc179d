// The camera's outgoing queue: encoded pictures become records, at most one
// upload is in flight and whatever queues meanwhile goes in the next body.
// A slow or broken link never lets the queue grow without bound: the picture
// restarts at a key frame instead.
import { frameRecord, joinRecords } from './record.js?v=1.5.4';

export const QUEUE_LIMIT = 1500000;  // bytes

// The queue's state; `skip` drops delta pictures until the next key picture,
// `forceKey` asks the capture for a key frame next.
export function sendQueue() {
  return { queue: [], qBytes: 0, busy: false, skip: false, forceKey: false };
}

export function clearQueue(Q) {
  Q.queue = [];
  Q.qBytes = 0;
}

// One encoded picture; true when it was queued and a send should follow.
export function takePicture(Q, key, timestamp, data) {
  if (Q.skip && !key) return false;
  if (key) {
    Q.skip = false;
    clearQueue(Q);  // a key picture makes everything before it unneeded
  }
  const rec = frameRecord(key, timestamp, data);
  Q.queue.push(rec);
  Q.qBytes += rec.length;
  if (Q.qBytes > QUEUE_LIMIT) {
    // The link is behind: start again from the next (forced) key frame.
    clearQueue(Q);
    Q.skip = true;
    Q.forceKey = true;
    return false;
  }
  return true;
}

// Sends the whole queue as one body when nothing is in flight, then again
// as long as records queued meanwhile. post(body) resolves to the HTTP
// status and rejects on a network failure; refused() runs on a 401, after
// which nothing more is sent.
export async function sendQueued(Q, post, refused) {
  while (!Q.busy && Q.queue.length) {
    const body = joinRecords(Q.queue);
    clearQueue(Q);
    Q.busy = true;
    let status = 0;
    try {
      status = await post(body);
    } catch (e) {
      // Lost pictures break every delta after them: drop what queued
      // meanwhile too and resume at a key frame.
      clearQueue(Q);
      Q.skip = true;
      Q.forceKey = true;
    }
    Q.busy = false;
    if (status === 401) {
      clearQueue(Q);
      refused();
      return;
    }
  }
}
