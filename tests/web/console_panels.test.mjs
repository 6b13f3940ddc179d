// The decisions of the console shell's own panels, imported straight from
// their modules: what the status card says when, what the going-live button
// does in each state, which addresses the card lists, what each settings
// form sends, and what a status record or a poll changes in the state.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as SV from '../../web/assets/console/status_view.js?v=1.5.4';
import * as LV from '../../web/assets/console/live_view.js?v=1.5.4';
import * as AV from '../../web/assets/console/addr_view.js?v=1.5.4';
import * as ST from '../../web/assets/console/settings_view.js?v=1.5.4';
import { takeStatus, takePoll } from '../../web/assets/console/store.js?v=1.5.4';

const listening = { status: 'approved', listening: true };
const waiting = { status: 'approved', listening: false };
const state = (over = {}) => ({ status: {}, live: false, list: [], mode: 'podcast', approval: false, chatOn: true, ...over });

test('the status card: what it says for each programme and audience', () => {
  const cases = [
    // state, chip, kind pill [key, brand, shown], count line
    [state(), ['notLive', false], ['air.kindNone', false, true], { key: 'c.noListeners' }],
    [state({ live: true, status: { live: true }, list: [listening, waiting] }), ['live', true], ['air.kindLive', true, false], { key: 'n.listening', vars: { n: 1 } }],
    // Another console is live: the record says so, this page's flag follows it.
    [state({ status: { live: true, fill: { n: 'Dawn' } }, live: true }), ['live', true], ['air.kindFill', true, true], { key: 'c.noListeners' }],
    [state({ status: { adj: { n: 'Night Music' } }, list: [listening] }), ['notLive', false], ['air.kindAuto', true, true], { key: 'n.listeningAuto', vars: { n: 1 } }],
    [state({ list: [waiting, waiting, { status: 'pending' }] }), ['notLive', false], ['air.kindNone', false, true], { key: 'count.waiting', vars: { n: 2 } }]
  ];
  for (const [s, [chip, chipLive], [kind, brand, shown], count] of cases) {
    const v = SV.cardView(s);
    const at = JSON.stringify(s);
    assert.deepEqual(v.chip, { live: chipLive, key: chip }, at);
    assert.deepEqual(v.kind, { key: kind, brand, shown }, at);
    assert.deepEqual(v.count, count, at);
  }
});

test('the status card: switches, mode, now playing and the cap', () => {
  const cases = [
    [state({ approval: true, chatOn: false, mode: 'muzik', status: { np: 'Blue in Green', max: 40 } }),
      { on: true, key: 'c.approval' }, { on: false, key: 'chat.off' }, 'muzik', { text: 'Blue in Green', shown: true }, { n: 40 }],
    [state({ status: { np: '', max: 500 } }), { on: false, key: 'c.open' }, { on: true, key: 'chat.on' }, 'podcast', { text: '', shown: false }, { n: 500 }],
    [state({ status: { np: 42 } }), { on: false, key: 'c.open' }, { on: true, key: 'chat.on' }, 'podcast', { text: '', shown: false }, { n: undefined }]
  ];
  for (const [s, approval, chat, mode, np, limit] of cases) {
    const v = SV.cardView(s);
    assert.deepEqual([v.approval, v.chat, v.mode, v.np, v.limit], [approval, chat, mode, np, limit], JSON.stringify(s));
  }
  assert.deepEqual(SV.cardView({ status: null, live: false }).kind.key, 'air.kindNone');
});

test('what the status card\'s controls send', () => {
  assert.deepEqual(SV.switchBody('approval', { approval: false }), { approval: true });
  assert.deepEqual(SV.switchBody('approval', { approval: true }), { approval: false });
  assert.deepEqual(SV.switchBody('chat', { chatOn: true }), { chatOn: false });
  assert.deepEqual(SV.switchBody('chat', { chatOn: false }), { chatOn: true });
  assert.equal(SV.switchBody('other', {}), null);
  const cases = [
    // wanted, current, list, answer
    ['podcast', 'podcast', [listening], null],
    ['muzik', 'podcast', [], { body: { mode: 'muzik' }, ask: null }],
    // Anybody listening: ask first, naming how many and the new mode.
    ['sohbet', 'muzik', [listening, waiting, listening], { body: { mode: 'sohbet' }, ask: { n: 2, mode: 'sohbet' } }],
    ['muzik', 'sohbet', [waiting], { body: { mode: 'muzik' }, ask: null }]
  ];
  for (const [want, mode, list, answer] of cases) assert.deepEqual(SV.modePress(want, mode, list), answer, want + ' from ' + mode);
});

test('a field that follows the station keeps what is being typed', () => {
  const cases = [
    // field, server value, written
    [{ focused: false, dirty: false, value: 'Old show' }, 'New show', 'New show'],
    [{ focused: true, dirty: false, value: 'Old show' }, 'New show', null],
    [{ focused: false, dirty: true, value: 'Typing' }, 'New show', null],
    [{ focused: false, dirty: false, value: 'Same' }, 'Same', null],
    [{ focused: false, dirty: false, value: 'x' }, '', '']
  ];
  for (const [field, server, want] of cases) assert.equal(SV.followValue(field, server), want, JSON.stringify([field, server]));
  assert.equal(SV.TITLE_DELAY_MS, 700);
});

test('the going-live button in each state', () => {
  const cases = [
    // live, toggling, secure → key, icon, style, disabled, "keep open" note
    [false, false, true, ['c.start', 'radio', 'primary', false, false]],
    [true, false, true, ['c.stop', 'stop', 'danger', false, true]],
    [false, true, true, ['c.start', 'radio', 'primary', true, false]],
    [true, true, true, ['c.stop', 'stop', 'danger', true, true]],
    // Not a secure context: the page cannot capture audio, the button stays off.
    [false, false, false, ['c.start', 'radio', 'primary', true, false]],
    [true, false, false, ['c.stop', 'stop', 'danger', true, true]]
  ];
  for (const [live, toggling, secure, want] of cases) {
    const v = LV.liveButton({ live, toggling, secure });
    assert.deepEqual([v.key, v.icon, v.cls, v.disabled, v.keepOpen], want, JSON.stringify({ live, toggling, secure }));
  }
});

test('what a request to go live or to end does in each state', () => {
  const cases = [
    // live, busy, secure, want → action
    [false, false, true, undefined, 'start'],
    [true, false, true, undefined, 'stop'],
    [false, false, true, true, 'start'],
    [true, false, true, false, 'stop'],
    // There already: nothing.
    [true, false, true, true, null],
    [false, false, true, false, null],
    // A start, stop or resume under way: nothing.
    [false, true, true, true, null],
    [true, true, true, false, null],
    // No start where the page cannot encode; an end still goes through (sign-out, "end").
    [false, false, false, true, null],
    [true, false, false, false, 'stop']
  ];
  for (const [live, busy, secure, want, action] of cases) {
    assert.equal(LV.liveAction({ live, busy, secure, want }), action, JSON.stringify({ live, busy, secure, want }));
  }
});

test('on the way to the air: the music mode proposed, the hint, the offer to resume, the refusals that count', () => {
  const propose = [
    ['podcast', true, true], ['sohbet', true, true], ['muzik', true, false], ['podcast', false, false]
  ];
  for (const [mode, musicPlaying, want] of propose) assert.equal(LV.proposeMusic({ mode, musicPlaying }), want, mode + ' ' + musicPlaying);
  const hint = [[false, false, true], [true, false, false], [false, true, false], [true, true, false]];
  for (const [musicPlaying, micOn, want] of hint) assert.equal(LV.liveHint({ musicPlaying, micOn }), want);
  const resume = [
    // live, this page's encoder ready, busy → shown
    [true, false, false, true], [true, true, false, false], [true, false, true, false], [false, false, false, false]
  ];
  for (const [live, encoderReady, busy, want] of resume) assert.equal(LV.resumeShown({ live, encoderReady, busy }), want, JSON.stringify({ live, encoderReady, busy }));
  // A worker refused with an older token (signed in again meanwhile) does not end the new session.
  assert.equal(LV.refusalCounts('old', 'new'), false);
  assert.equal(LV.refusalCounts('same', 'same'), true);
  assert.equal(LV.refusalCounts('old', ''), true);
  assert.deepEqual(Object.keys(LV.ALERT_NOTES).sort(), ['air.ending', 'air.fill', 'air.hold', 'air.refused', 'air.silent']);
});

test('which addresses the card lists, and the link the console hands out', () => {
  const origin = 'https://radio.example.org', here = 'http://127.0.0.1:8000/';
  const cases = [
    // reply, rows [k, url], note keys
    [{ port: 8000, lan: ['192.168.1.5'] }, [['addr.lan', 'http://192.168.1.5:8000/']], []],
    [{ port: 8000, lan: [] }, [['addr.here', here]], []],
    [{ port: 8000, lan: ['fd00::5'], ext: '203.0.113.9', tunUrl: 'https://quiet-river.trycloudflare.com', duckUrl: 'http://owl.duckdns.org:8000/' },
      [['tun.addr', 'https://quiet-river.trycloudflare.com'], ['dd.fixed', 'http://owl.duckdns.org:8000/'], ['addr.internet', 'http://203.0.113.9:8000/'], ['addr.lan', 'http://[fd00::5]:8000/']], []],
    // A server installation: its own origin only, and no router note.
    [{ port: 443, tls: true, lan: ['10.0.0.2'], upnpNote: 'denied' }, [['addr.internet', origin + '/']], []],
    [{ port: 8000, lan: ['192.168.1.5'], upnpNote: 'denied' }, [['addr.lan', 'http://192.168.1.5:8000/']], ['upnp.denied', 'upnp.manual']],
    [{ port: 8000, lan: [], upnpNote: 'cgnat' }, [['addr.here', here]], ['upnp.cgnat']]
  ];
  for (const [r, rows, note] of cases) {
    const v = AV.addrView(r, origin, here);
    assert.deepEqual(v.rows.map((x) => [x.k, x.url]), rows, JSON.stringify(r));
    assert.deepEqual(v.note.map((n) => n.key), note, JSON.stringify(r));
    assert.equal(v.shareUrl, rows[0][1]);
  }
  assert.deepEqual(AV.addrView({ port: 8080, upnpNote: 'unsupported' }, origin, here).note[1].vars, { port: 8080 });
});

test('the address list is drawn again only when what it shows changed; the tunnel button asks for the other state', () => {
  const base = { ext: '203.0.113.9', upnpNote: '', duckUrl: '', tunUrl: '', list: [1], total: 1 };
  assert.equal(AV.addrKey(base), AV.addrKey({ ...base, list: [], total: 0, receiving: true }));
  for (const change of [{ ext: '' }, { upnpNote: 'denied' }, { duckUrl: 'http://owl.duckdns.org/' }, { tunUrl: 'https://x.trycloudflare.com' }]) {
    assert.notEqual(AV.addrKey(base), AV.addrKey({ ...base, ...change }), JSON.stringify(change));
  }
  const cases = [['off', true], ['err', true], ['download', false], ['start', false], ['on', false]];
  for (const [st, on] of cases) assert.deepEqual(AV.tunnelBody(st), { tunnel: on }, st);
});

test('what the station form sends and shows', () => {
  const cases = [
    [{ station: 'Night Owl', tagline: 'Jazz', max: '40' }, { station: 'Night Owl', tagline: 'Jazz', maxListeners: 40 }],
    // An empty or unreadable cap is left out; 0 goes as 0 (the station clamps it).
    [{ station: 'Night Owl', tagline: '', max: '' }, { station: 'Night Owl', tagline: '' }],
    [{ station: 'Night Owl', tagline: '', max: '  ' }, { station: 'Night Owl', tagline: '' }],
    [{ station: 'Night Owl', tagline: '', max: 'many' }, { station: 'Night Owl', tagline: '' }],
    [{ station: '', tagline: 'x', max: ' 0 ' }, { station: '', tagline: 'x', maxListeners: 0 }]
  ];
  for (const [fields, body] of cases) assert.deepEqual(ST.stationBody(fields), body, JSON.stringify(fields));
  const shown = [
    // record, first fill → fields
    [{ station: 'Night Owl', tagline: 'Jazz', max: 500, maxSetting: 0 }, true, { station: 'Night Owl', tagline: 'Jazz', max: 0 }],
    [{ station: 'Night Owl', max: 40 }, true, { station: 'Night Owl', tagline: '', max: 40 }],
    [{}, true, { station: '', tagline: '', max: '' }],
    // After a save: what the station kept; a cap it does not name stays as typed.
    [{ station: 'Night Owl', tagline: 'Jazz', max: 1, maxSetting: 0 }, false, { station: 'Night Owl', tagline: 'Jazz', max: 1 }],
    [{ station: 'Night Owl' }, false, { station: 'Night Owl', tagline: '' }]
  ];
  for (const [st, first, want] of shown) assert.deepEqual(ST.stationFields(st, first), want, JSON.stringify([st, first]));
  const fills = [[false, { configured: true }, true], [false, {}, true], [false, { configured: false }, false], [true, { configured: true }, false]];
  for (const [filled, st, want] of fills) assert.equal(ST.fillsForm(filled, st), want, JSON.stringify([filled, st]));
});

test('the icon row, the DuckDNS box and what their forms send', () => {
  assert.deepEqual(ST.iconView({ icon: 'v3' }), { icon: 'v3', reset: true });
  assert.deepEqual(ST.iconView({ icon: '' }), { icon: undefined, reset: false });
  assert.deepEqual(ST.iconError('type'), { key: 'icon.bad' });
  assert.deepEqual(ST.iconError('size'), { key: 'icon.bad' });
  assert.deepEqual(ST.iconError('Too many requests'), { text: 'Too many requests' });
  const ducks = [
    // record → shown, note key, name, token placeholder, remove
    [{ program: true }, [true, 'dd.off', '', '', false]],
    [{ program: true, duckSet: true, duckDomain: 'owl', duckStatus: 'ok' }, [true, 'dd.ok', 'owl.duckdns.org', '\u2022'.repeat(8), true]],
    [{ program: true, duckSet: true, duckDomain: 'owl', duckStatus: 'ko' }, [true, 'dd.ko', 'owl.duckdns.org', '\u2022'.repeat(8), true]],
    [{ program: false, duckSet: true, duckDomain: 'owl' }, [false, 'dd.wait', 'owl.duckdns.org', '\u2022'.repeat(8), true]]
  ];
  for (const [st, want] of ducks) {
    const v = ST.duckView(st);
    assert.deepEqual([v.shown, v.note.key, v.name, v.tokenPh, v.remove], want, JSON.stringify(st));
  }
  assert.deepEqual(ST.duckBody({ name: 'owl.duckdns.org', token: 'abc' }), { duckDomain: 'owl.duckdns.org', duckToken: 'abc' });
  assert.deepEqual(ST.DUCK_REMOVE, { duckRemove: true });
  assert.equal(ST.DUCK_RECHECK_MS, 4000);
  const pw = [
    [{ old: 'listen-here-8', next: 'night-owl-9' }, { body: { oldPassword: 'listen-here-8', newPassword: 'night-owl-9' } }],
    [{ old: 'listen-here-8', next: 'short' }, { error: 'e.pw_new_short' }],
    // Counted in UTF-8 bytes, as the station counts: four two-byte letters are enough.
    [{ old: 'x', next: 'çöşğ' }, { body: { oldPassword: 'x', newPassword: 'çöşğ' } }]
  ];
  for (const [fields, want] of pw) assert.deepEqual(ST.passwordChange(fields), want, JSON.stringify(fields));
});

test('what a status record and a poll change in the console\'s state', () => {
  const S = { status: null, live: false, mode: 'podcast', approval: false, chatOn: true, liveAt: 0 };
  const steps = [
    // record, now → changed {mode, live}, then live, mode, approval, chatOn, liveAt
    [{ live: false, mode: 'podcast', approval: true }, 1000, [false, false], [false, 'podcast', true, true, 0]],
    [{ live: true, mode: 'muzik', chatOn: false }, 2000, [true, true], [true, 'muzik', false, false, 2000]],
    // Still live: the time it went live stays.
    [{ live: true, mode: 'muzik' }, 5000, [false, false], [true, 'muzik', false, true, 2000]],
    // A record without a mode keeps the mode.
    [{ live: false }, 6000, [false, true], [false, 'muzik', false, true, 2000]],
    [{ live: true, mode: 'sohbet' }, 9000, [true, true], [true, 'sohbet', false, true, 9000]]
  ];
  for (const [st, now, [mode, live], want] of steps) {
    const c = takeStatus(S, st, now);
    assert.deepEqual([c.modeChanged, c.liveChanged], [mode, live], JSON.stringify(st));
    assert.deepEqual([S.live, S.mode, S.approval, S.chatOn, S.liveAt], want, JSON.stringify(st));
    assert.equal(S.status, st);
  }
  const P = { gen: 4 };
  takePoll(P, { list: [listening], total: 3, pending: 1, receiving: 1, gen: 7 });
  assert.deepEqual(P, { gen: 7, list: [listening], total: 3, pending: 1, receiving: true });
  takePoll(P, { list: 'no' });
  assert.deepEqual(P, { gen: 7, list: [], total: 0, pending: 0, receiving: false });
});
