// The console's one poll, imported straight from its module with a scripted
// station: a reply that was under way while an action brought a newer status
// (a mode switch, a new generation) is dropped and the poll runs again at once.
import test from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../web/assets/console/store.js?v=1.5.4';
import { poll, onPoll, statusChanged, stopPoll } from '../../web/assets/console/net.js?v=1.5.4';

// Each "dj" call waits until the test answers it.
const calls = [];
globalThis.TVL = {
  api: (action) => new Promise((resolve) => { calls.push({ action, answer: resolve }); }),
  setToken: () => {}
};
const settle = () => new Promise((r) => setImmediate(r));

test('a poll reply older than an action\'s status is dropped and the poll runs again', async () => {
  S.view = 'console';
  const seen = [];
  onPoll((r) => seen.push(r));

  poll();
  assert.equal(calls.length, 1);
  calls[0].answer({ gen: 2, mode: 'muzik' });
  await settle();
  assert.deepEqual(seen, [{ gen: 2, mode: 'muzik' }], 'a reply with nothing newer in between is taken');

  poll();
  assert.equal(calls.length, 2);
  statusChanged();  // the mode switch's reply arrives while this poll is out
  calls[1].answer({ gen: 2, mode: 'muzik' });
  await settle();
  assert.equal(seen.length, 1, 'the stale reply is not taken');
  assert.equal(calls.length, 3, 'a new poll left at once');
  calls[2].answer({ gen: 3, mode: 'sohbet' });
  await settle();
  assert.deepEqual(seen.at(-1), { gen: 3, mode: 'sohbet' });
  stopPoll();
  S.view = '';
});
