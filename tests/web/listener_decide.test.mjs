// The listener page's decisions: what a status update does to the page's
// state, what it says and shows, and what an event, the listener's own
// status and a stream answer ask of it.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as D from '../../web/assets/listener/decide.js?v=1.5.4';

const page = (over = {}) => ({
  last: {}, live: false, adj: null, fill: null, adjSoon: false, title: '', station: 'Tavrilo', chatOn: true,
  camOn: false, playing: false, status: 'none', ...over
});
const A = { id: 'a1', n: 'Night Music' }, B = { id: 'b2', n: 'Dawn' };

test('a status update keeps only what fits the programme', () => {
  const cases = [
    // update, then: live, adj, fill
    [{ live: true, adj: A, fill: null }, [true, null, null]],
    [{ live: true, fill: A }, [true, null, A]],
    [{ live: false, adj: A, fill: A }, [false, A, null]],   // a fill-in only while live
    [{ live: false, adj: { id: '', n: 'x' } }, [false, null, null]],
    [{ live: false, adj: null }, [false, null, null]]
  ];
  for (const [st, [live, adj, fill]] of cases) {
    const S = page();
    D.takeStatus(S, st);
    assert.deepEqual([S.live, S.adj, S.fill], [live, adj, fill], JSON.stringify(st));
  }
  // Members it does not name stay; an AutoDJ announced by "end" is named at last.
  const S = page({ adjSoon: true });
  D.takeStatus(S, { station: 'Night Owl', title: 'Show', chatOn: false });
  D.takeStatus(S, { adj: B });
  assert.deepEqual([S.station, S.title, S.chatOn, S.adj, S.adjSoon], ['Night Owl', 'Show', false, B, false]);
  D.takeStatus(S, { station: '  ' });
  assert.equal(S.station, 'Night Owl', 'a blank name keeps the last one');
});

test('what the page says and shows for each programme', () => {
  const cases = [
    // state, chip key, now line, listening note
    [page({ live: true, title: 'Jazz Hour' }), 'live', { raw: 'Jazz Hour' }, 'l.listening'],
    [page({ live: true }), 'live', { key: 'liveOngoing' }, 'l.listening'],
    [page({ live: true, fill: A }), 'live', { raw: 'Night Music' }, 'l.fill'],
    [page({ adj: A }), 'adj.chip', { raw: 'Night Music' }, 'l.adjListening'],
    [page({ adjSoon: true }), 'adj.chip', { key: 'notStarted' }, 'l.adjListening'],
    [page(), 'notLive', { key: 'notStarted' }, 'l.adjListening']
  ];
  for (const [S, chip, now, note] of cases) {
    assert.equal(D.airChip(S).key, chip);
    assert.deepEqual(D.nowLine(S), now);
    assert.equal(D.listeningNote(S), note);
  }
  assert.equal(D.onAir(page()), false);
  assert.equal(D.onAir(page({ adjSoon: true })), true);
});

test('the station\'s "end": the fill-in goes on, AutoDJ follows, or the broadcast ended', () => {
  const cases = [
    [page({ live: true, fill: A }), { t: 'end' }, 'fillGoesOn'],
    [page({ live: true }), { t: 'end', adj: true }, 'autoFollows'],
    [page({ live: true }), { t: 'end' }, 'ended'],
    [page({ live: false, adj: A }), { t: 'end', adj: true }, null],  // AutoDJ is known already
    [page({ live: false }), { t: 'end' }, null]                      // a status said so first
  ];
  for (const [S, ev, want] of cases) assert.equal(D.endStep(S, ev), want, JSON.stringify([S.live, S.fill, ev]));
});

test('a status update\'s change of programme', () => {
  const cases = [
    // before, after, step
    [{ live: false, adj: null }, { live: true }, 'started'],
    [{ live: false, adj: A }, { live: true }, 'started'],
    [{ live: true, fill: A }, { live: false, adj: A }, 'fillEnded'],
    [{ live: true }, { live: false, adj: A }, 'toAdj'],
    [{ live: true }, { live: false }, 'ended'],
    [{ live: false }, { live: false, adj: A }, 'adjStarted'],
    [{ live: false, adj: A }, { live: false }, 'adjEnded'],
    [{ live: false, adj: A }, { live: false, adj: B }, 'adjNext'],
    [{ live: false, adj: A }, { live: false, adj: B, playing: true }, null],  // the stream goes on
    [{ live: true }, { live: true }, null]
  ];
  for (const [b, a, want] of cases) {
    const before = { live: b.live, adj: b.adj || null, fill: b.fill || null };
    assert.equal(D.programmeStep(before, page(a)), want, JSON.stringify([b, a]));
  }
});

test('a new automatic track waits for the audio buffered ahead', () => {
  const playing = page({ adj: A, playing: true });
  assert.equal(D.statusDelay(playing, { live: false, adj: B }, 2.5), 2.5);
  assert.equal(D.statusDelay(playing, { live: false, adj: B }, 0.4), 0, 'little buffered: at once');
  assert.equal(D.statusDelay(playing, { live: false, adj: A }, 2.5), 0, 'the same track');
  assert.equal(D.statusDelay(playing, { live: true }, 2.5), 0, 'live begins at once');
  assert.equal(D.statusDelay(page({ adj: A }), { adj: B }, 2.5), 0, 'nothing plays here');
});

test('the join view around an invitation', () => {
  const cases = [
    // invitation state, code in the address, invitation-only, note key, form shown, hint shown
    [{ state: '' }, false, false, null, true, true],
    [{ state: '' }, false, true, 'l.inviteOnly', false, false],
    [{ state: 'check' }, true, true, null, false, false],
    [{ state: 'ok', name: 'Ann' }, true, true, 'l.invited', true, false],  // let in: no approval note
    [{ state: 'bad' }, true, false, 'e.invite_bad', false, false]
  ];
  for (const [inv, code, only, key, form, hint] of cases) {
    const v = D.joinView(inv, code, only);
    assert.deepEqual([v.note && v.note.key, v.form, v.hint], [key, form, hint], JSON.stringify([inv, code, only]));
  }
});

test('the listener\'s own status and the answers to a stream request', () => {
  assert.deepEqual(D.meStep(page({ status: 'pending' })), { note: 'l.waitApproval' });
  assert.deepEqual(D.meStep(page({ status: 'approved', live: true })), { audio: 'start' });
  assert.deepEqual(D.meStep(page({ status: 'approved' })), { note: 'l.waitLive', audio: 'stop' });
  assert.deepEqual(D.meStep(page({ status: 'kicked' })), { end: 'l.kicked' });
  assert.deepEqual(D.meStep(page({ status: 'rejected' })), { end: 'l.rejected' });
  assert.deepEqual(D.streamStep(200), { ok: true });
  assert.deepEqual(D.streamStep(503), { note: 'l.full', retryMs: 8000 });
  assert.deepEqual(D.streamStep(410), { end: 'l.expired', why: 'gone' });
  assert.deepEqual(D.streamStep(0), { note: 'l.unreachable', retryMs: 0 });
  assert.equal(D.chatKey(page({ chatOn: false }), true), 'l.chatClosed');
  assert.equal(D.chatKey(page({ status: 'pending' }), true), 'air.chatPending');
  assert.equal(D.chatKey(page({ status: 'pending' }), false), 'l.chatPh');
});
