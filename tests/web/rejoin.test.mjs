// When a listener page whose session ended joins again by itself: after a
// restart of the station (a new "boot" in its status), or after the page lost
// the station; never after a removal by the same running station, nor once
// nobody may join by name, nor after a long wait.
import test from 'node:test';
import assert from 'node:assert/strict';
import { pending, decide, WINDOW_MS } from '../../web/assets/listener/rejoin.js';

test('only a session the station forgot or the page lost is rejoined', () => {
  for (const why of ['gone', 'lost']) assert.equal(pending(why, 'Kim', 'b1', 0).name, 'Kim', why);
  for (const why of [undefined, 'left', 'kicked', 'rejected']) assert.equal(pending(why, 'Kim', 'b1', 0), null, String(why));
  assert.equal(pending('gone', '', 'b1', 0), null, 'no name');
  assert.equal(pending('gone', 'Kim', undefined, 0), null, 'a station that never said which run it is');
});

test('what a status answer means for a pending rejoin', () => {
  const gone = pending('gone', 'Kim', 'b1', 1000), lost = pending('lost', 'Kim', 'b1', 1000);
  const cases = [
    // pending, status, now, expected
    [gone, { boot: 'b2' }, 2000, 'join'],                  // restarted
    [gone, { boot: 'b1' }, 2000, 'drop'],                  // the same run removed the listener
    [lost, { boot: 'b1' }, 2000, 'join'],                  // the page lost the station, which ran on
    [lost, { boot: 'b2' }, 2000, 'join'],
    [gone, null, 2000, 'wait'],                            // no answer yet
    [gone, { ok: true }, 2000, 'wait'],                    // an answer without a run name
    [gone, { boot: 'b2', inviteOnly: true }, 2000, 'drop'], // nobody may join by name now
    [gone, { boot: 'b2' }, 1000 + WINDOW_MS + 1, 'drop'],  // waited too long
    [gone, null, 1000 + WINDOW_MS + 1, 'drop'],
    [null, { boot: 'b2' }, 2000, 'drop']
  ];
  for (const [p, st, now, want] of cases) assert.equal(decide(p, st, now), want, JSON.stringify([p && p.why, st, now]));
});
