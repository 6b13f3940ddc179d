// The console shell's decisions, imported straight from its module: the
// uplink note, the count line, the title, the addresses, the tunnel box and
// the DuckDNS note, each from the server's replies.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as D from '../../web/assets/console/derive.js?v=1.5.4';

test('encoder profiles by mode', () => {
  assert.deepEqual([D.profile('muzik'), D.profile('podcast'), D.profile('sohbet'), D.profile('other'), D.profile('toString')],
    [{ kbps: 128, channels: 2 }, { kbps: 64, channels: 1 }, { kbps: 48, channels: 1 }, { kbps: 64, channels: 1 }, { kbps: 64, channels: 1 }]);
});

test('the uplink note', () => {
  const base = { live: true, now: 10000, lastOk: 8000, receiving: true, errs: 0, sent: 1572864 };
  const cases = [
    [{ live: false }, { kind: 'info', key: 'send.off' }],
    [{}, { kind: 'ok', key: 'send.ok', vars: { mb: '1.5' } }],
    [{ receiving: false }, { kind: 'warn', key: 'send.start' }],
    [{ lastOk: 7000, errs: 2 }, { kind: 'warn', key: 'send.start' }],
    [{ lastOk: 7000, errs: 3 }, { kind: 'err', key: 'send.err' }],
    [{ lastOk: 7001, errs: 9 }, { kind: 'ok', key: 'send.ok', vars: { mb: '1.5' } }]
  ];
  for (const [change, want] of cases) assert.deepEqual(D.healthNote({ ...base, ...change }), want, JSON.stringify(change));
});

test('the count line names who listens to what, and the title', () => {
  const list = [{ status: 'approved', listening: true }, { status: 'pending' }, { status: 'approved', listening: false }];
  const idle = [{ status: 'approved', listening: false }, { status: 'approved', listening: false }];
  const cases = [
    [[], true, {}, { key: 'c.noListeners' }],
    [list, true, { live: true }, { key: 'n.listening', vars: { n: 1 } }],
    [list, false, { adj: { n: 'Song' } }, { key: 'n.listeningAuto', vars: { n: 1 } }],
    // Nothing on the air: a player left connected does not count as listening.
    [list, false, {}, { key: 'count.waiting', vars: { n: 1 } }],
    [idle, false, { adj: { n: 'Song' } }, { key: 'count.waiting', vars: { n: 2 } }]
  ];
  for (const [rows, live, st, want] of cases) assert.deepEqual(D.countNote(rows, live, st), want, JSON.stringify([live, st]));
  assert.equal(D.docTitle(0, 'Console'), 'Tavrilo Pro · Console');
  assert.equal(D.docTitle(3, 'Console'), '(3) Tavrilo Pro · Console');
});

test('address rows: tunnel first, then DuckDNS, then the internet and LAN addresses', () => {
  const here = 'http://127.0.0.1:8000/';
  assert.deepEqual(D.addrRows({ port: 8000 }, 'http://127.0.0.1:8000', here), [{ k: 'addr.here', url: here }]);
  assert.deepEqual(D.addrRows({ port: 8000, ext: '198.51.100.4', lan: ['192.168.1.5', 'fe80::1'], duckUrl: 'http://me.duckdns.org:8000/', tunUrl: 'https://x.trycloudflare.com' }, '', here).map((r) => [r.k, r.url]), [
    ['tun.addr', 'https://x.trycloudflare.com'], ['dd.fixed', 'http://me.duckdns.org:8000/'],
    ['addr.internet', 'http://198.51.100.4:8000/'], ['addr.lan', 'http://192.168.1.5:8000/'], ['addr.lan', 'http://[fe80::1]:8000/']]);
  assert.deepEqual(D.addrRows({ tls: true, port: 443, ext: '198.51.100.4', lan: ['10.0.0.2'] }, 'https://radio.example', here),
    [{ k: 'addr.internet', url: 'https://radio.example/' }]);
  assert.deepEqual(D.upnpNote({ upnpNote: 'denied', port: 8000 }), [{ key: 'upnp.denied' }, { key: 'upnp.manual', vars: { port: 8000 } }]);
  assert.deepEqual(D.upnpNote({ upnpNote: 'cgnat', port: 8000 }), [{ key: 'upnp.cgnat' }]);
  assert.deepEqual(D.upnpNote({ upnpNote: 'denied', ext: '198.51.100.4' }), []);
  assert.deepEqual(D.upnpNote({ upnpNote: 'denied', tls: true }), []);
});

test('the quick-tunnel box by state', () => {
  const cases = [
    [{ tunCap: true }, true, 'tun.on', true, 'tun.note'],
    [{ tunCap: true, tunState: 'download', tunPct: 42 }, true, 'tun.off', false, 'tun.dl'],
    [{ tunCap: true, tunState: 'start' }, true, 'tun.off', false, 'tun.starting'],
    [{ tunCap: true, tunState: 'on' }, true, 'tun.off', false, 'tun.onNote'],
    [{ tunCap: true, tunState: 'err', tunErr: 'timeout' }, true, 'tun.retry', true, 'tun.err.timeout'],
    [{ tunCap: true, tunState: 'err' }, true, 'tun.retry', true, 'tun.err.exited'],
    [{ tunCap: true, tls: true }, false, 'tun.on', true, 'tun.note'],
    [{ tunCap: false }, false, 'tun.on', true, 'tun.note']
  ];
  for (const [r, shown, button, primary, text] of cases) {
    const v = D.tunView(r);
    assert.deepEqual([v.shown, v.button, v.primary, v.text.key], [shown, button, primary, text], JSON.stringify(r));
  }
  assert.deepEqual(D.tunView({ tunState: 'download', tunPct: 42 }).text.vars, { p: 42 });
});

test('the DuckDNS note', () => {
  assert.deepEqual(D.duckNote({ duckSet: false, duckStatus: 'ok' }), { kind: 'info', key: 'dd.off' });
  assert.deepEqual(D.duckNote({ duckSet: true, duckStatus: 'ok', duckDomain: 'me' }), { kind: 'ok', key: 'dd.ok', vars: { url: 'me.duckdns.org' } });
  assert.deepEqual(D.duckNote({ duckSet: true, duckStatus: 'ok', duckUrl: 'http://me.duckdns.org:8000/' }).vars.url, 'http://me.duckdns.org:8000/');
  assert.deepEqual(D.duckNote({ duckSet: true, duckStatus: 'ko' }), { kind: 'warn', key: 'dd.ko' });
  assert.deepEqual(D.duckNote({ duckSet: true, duckStatus: 'err' }), { kind: 'warn', key: 'dd.err' });
  assert.deepEqual(D.duckNote({ duckSet: true }), { kind: 'info', key: 'dd.wait' });
  assert.equal(D.fullDuck(''), '');
});

test('the password length is counted as the station counts it (UTF-8 bytes)', () => {
  assert.deepEqual(['', 'seven77', 'eight888', 'şifreğü', 'ğğğ'].map(D.pwTooShort), [true, true, false, false, true]);
});

test('the uplink note is green only while the accepted audio carries a signal', () => {
  const base = { live: true, now: 10000, lastOk: 9500, receiving: true, errs: 0, sent: 1048576 };
  assert.equal(D.healthNote(base).kind, 'ok');
  assert.deepEqual(D.healthNote({ ...base, signal: false }), { kind: 'warn', key: 'air.noSignal' });
  assert.equal(D.healthNote({ ...base, signal: false, live: false }).key, 'send.off');
});

test('a silent programme while live: no signal before the first sound or 2 s into a quiet spell, the warning after 8 s, both gone with sound', () => {
  // Steps of [ms since start, live, master dBFS] -> expected {signal, warn}.
  const steps = [
    [0, true, -20, true, false],
    [1000, true, -60, true, false],
    [2999, true, -Infinity, true, false],
    [3000, true, -55, false, false],
    [8999, true, -51, false, false],
    [9000, true, -70, false, true],
    [20000, true, -70, false, true],
    [20250, true, -49, true, false],   // sound returns
    [20500, true, -80, true, false],   // a new quiet spell starts from zero
    [28500, true, -80, false, true],
    [28750, false, -80, true, false],  // off air: nothing to warn about
    [29000, true, -Infinity, false, false], // live again, not a sound yet: no signal at once
    [31000, true, -80, false, false],
    [31250, true, -30, true, false]
  ];
  let st = {};
  for (const [now, live, db, signal, warn] of steps) {
    st = D.silence(st, { live, now, db });
    assert.deepEqual([st.signal, st.warn], [signal, warn], `at ${now} ms`);
  }
});

test('peak level in dBFS', () => {
  assert.equal(D.peakDb(new Float32Array(8)), -Infinity);
  assert.equal(D.peakDb(Float32Array.from([0, -1, 0.5])), 0);
  assert.ok(Math.abs(D.peakDb(Float32Array.from([0.001, -0.002])) - (20 * Math.log10(0.002))) < 1e-6);
  assert.ok(D.peakDb(Float32Array.from([0.003])) < -50);
});

test('the dead-air guard: once the next item, then the uploads held until sound returns; off does nothing', () => {
  const run = (afterMs, readings, fillWorks = true) => {
    let st = {};
    const acts = [];
    for (const [now, db, live = true] of readings) {
      st = D.airGuard(st, { live, now, db, afterMs });
      // The shell: a "fill" with nothing to play holds at once.
      if (st.act === 'fill' && !fillWorks) st = D.airGuard(st, { live, now: now + afterMs, db, afterMs });
      if (st.act) acts.push(now + ':' + st.act);
    }
    return { acts, hold: st.hold };
  };
  const silent = (from, to, step = 500) => { const r = []; for (let t = from; t <= to; t += step) r.push([t, -80]); return r; };
  const cases = [
    { why: 'fill after 2 s, hold 2 s later, resume on sound', after: 2000, r: [...silent(0, 5000), [5500, -20]], want: ['2000:fill', '4000:hold', '5500:resume'] },
    { why: 'nothing to play: hold at once', after: 2000, r: silent(0, 3000), fill: false, want: ['2000:hold'] },
    { why: 'sound in time: nothing', after: 2000, r: [...silent(0, 1500), [1800, -30], ...silent(2000, 3500)], want: [] },
    { why: 'off', after: 0, r: silent(0, 60000, 5000), want: [] },
    { why: 'off air', after: 2000, r: silent(0, 6000).map(([t, db]) => [t, db, false]), want: [] },
    { why: 'the broadcast ends while held', after: 1000, r: [...silent(0, 2500), [3000, -80, false]], fill: false, want: ['1000:hold', '3000:resume'] }
  ];
  for (const c of cases) assert.deepEqual(run(c.after, c.r, c.fill !== false).acts, c.want, c.why);
  assert.deepEqual([D.guardSeconds(null), D.guardSeconds(''), D.guardSeconds('0'), D.guardSeconds('2'), D.guardSeconds('x'), D.guardSeconds('-3'), D.guardSeconds('2.5')], [10, 10, 0, 2, 10, 10, 10]);
});

test('the alerts in view while live: most urgent first, the fill line instead of the hold line', () => {
  const base = { live: true, silentWarn: false, held: false, fill: null, refusedMs: 0, sending: true, ending: null };
  const keys = (s) => D.airAlerts({ ...base, ...s }).map((a) => a.key);
  const cases = [
    [{}, []],
    [{ silentWarn: true }, ['air.silent']],
    [{ refusedMs: 2000 }, ['air.refused']],
    [{ refusedMs: 1999 }, []],
    [{ refusedMs: 5000, sending: false }, [], 'not sending: nothing to refuse'],
    [{ ending: { deck: 'A', secs: 9.2 } }, ['air.ending']],
    [{ ending: { deck: 'A', secs: 10.5 } }, []],
    [{ held: true, silentWarn: true, refusedMs: 9000 }, ['air.hold'], 'held on purpose: neither silence nor refusal is news'],
    [{ held: true, fill: { id: 'x', n: 'Night' } }, ['air.fill']],
    [{ live: false, fill: { id: 'x', n: 'Night' } }, ['air.fill']],
    [{ live: false, silentWarn: true, ending: { deck: 'B', secs: 1 } }, []]
  ];
  for (const [s, want, why] of cases) assert.deepEqual(keys(s), want, why || JSON.stringify(s));
  assert.deepEqual(D.airAlerts({ ...base, ending: { deck: 'B', secs: 4.2 } })[0].vars, { d: 'B', s: 5 });
  assert.deepEqual(D.airAlerts({ ...base, fill: { id: 'x', n: 'Night' } })[0].vars, { n: 'Night' });
});

test('what is on the air, the strip\'s knock, its clock, and when a link is only local', () => {
  const kinds = [[{ live: true }, true, 'air.kindLive'], [{ live: true, fill: { n: 'x' } }, true, 'air.kindFill'],
    [{ live: false, adj: { n: 'x' } }, false, 'air.kindAuto'], [{ live: false, adj: null }, false, 'air.kindNone'], [null, false, 'air.kindNone']];
  for (const [st, live, key] of kinds) assert.equal(D.onAirKind(st, live).key, key, JSON.stringify(st));
  assert.equal(D.knockView([{ id: 'a', status: 'approved', name: 'A' }]), null);
  assert.deepEqual(D.knockView([{ id: 'p', status: 'pending', name: 'Ada' }, { id: 'q', status: 'pending', name: 'Bo' }, { id: 'a', status: 'approved' }]),
    { id: 'p', name: 'Ada', more: 1 });
  for (const [ms, txt] of [[0, '0:00'], [61999, '1:01'], [3600000 + 5000, '1:00:05'], [-5, '0:00']]) assert.equal(D.elapsedText(ms), txt);
  const local = [[{ lan: ['192.168.1.2'] }, true], [{ tunUrl: 'https://x.trycloudflare.com' }, false], [{ duckUrl: 'http://a.duckdns.org:8000/' }, false],
    [{ ext: '203.0.113.9' }, false], [{ tls: true }, false]];
  for (const [r, want] of local) assert.equal(D.localOnly(r), want, JSON.stringify(r));
  assert.equal(D.modeChangeAsk([{ listening: false }]), null);
  assert.deepEqual(D.modeChangeAsk([{ listening: true }, { listening: true }, {}]), { n: 2 });
  assert.deepEqual(D.healthNote({ live: false, auto: true }), { kind: 'info', key: 'send.offAuto' });
});

test('what plays and what comes next, from the decks and the queue', () => {
  const deck = (name, item, playing) => ({ name, item, playing: () => playing });
  const a = { name: 'Alpha' }, b = { name: 'Beta' }, c = { name: 'Gamma' };
  const queue = { items: [a, b, c], nextFor: () => 2 };
  const link = (A, B, fav) => ({ decks: { A, B }, audibleDeck: () => (fav === 'A' ? A : B), queue });
  const cases = [
    [link(deck('A', a, true), deck('B', b, false), 'A'), {}, true, { now: 'Alpha', next: 'Beta' }],
    [link(deck('A', a, true), deck('B', b, true), 'B'), {}, true, { now: 'Beta', next: 'Gamma' }],
    [link(deck('A', null, false), deck('B', null, false), 'A'), { np: 'Auto song' }, false, { now: 'Auto song', next: '' }]
  ];
  for (const [l, st, live, want] of cases) assert.deepEqual(D.stripNowNext(l, st, live), want);
});
