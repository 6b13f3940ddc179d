// The relay card: the feed's address, the Icecast <relay> block and the push
// targets, and the live console's now-playing report, imported straight
// from their module.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../web/assets/console/relay_block.js?v=1.5.4';
import * as I from '../../web/assets/console/icecast_targets.js?v=1.5.4';
import * as N from '../../web/assets/console/now_report.js?v=1.5.4';

test('the feed follows the share link to its host, whatever page the link names', () => {
  const cases = [
    ['http://203.0.113.7:8000/', 'http://203.0.113.7:8000/relay.mp3'],
    ['https://calm-tree.trycloudflare.com/', 'https://calm-tree.trycloudflare.com/relay.mp3'],
    ['https://radio.duckdns.org/index.html?invite=x#y', 'https://radio.duckdns.org/relay.mp3'],
    ['http://[2001:db8::1]:8000/', 'http://[2001:db8::1]:8000/relay.mp3']
  ];
  for (const [share, want] of cases) assert.equal(R.feedUrl(share), want, share);
});

test('server and port come from the address, with the scheme\'s port when it names none', () => {
  assert.deepEqual(R.feedParts('http://203.0.113.7:8000/relay.mp3'), { server: '203.0.113.7', port: 8000, mount: '/relay.mp3', tls: false });
  assert.deepEqual(R.feedParts('https://radio.example/relay.mp3'), { server: 'radio.example', port: 443, mount: '/relay.mp3', tls: true });
  assert.deepEqual(R.feedParts('http://radio.example/relay.mp3'), { server: 'radio.example', port: 80, mount: '/relay.mp3', tls: false });
  assert.equal(R.feedParts('http://[2001:db8::1]:8000/relay.mp3').server, '2001:db8::1');
});

test('the block carries every element Icecast\'s relay needs, the password escaped', () => {
  const b = R.icecastBlock({ url: 'http://203.0.113.7:8000/relay.mp3', user: 'relay', password: 'a<b&c>' });
  assert.equal(b, [
    '<relay>',
    '    <server>203.0.113.7</server>',
    '    <port>8000</port>',
    '    <mount>/relay.mp3</mount>',
    '    <local-mount>/canli.mp3</local-mount>',
    '    <username>relay</username>',
    '    <password>a&lt;b&amp;c&gt;</password>',
    '    <on-demand>0</on-demand>',
    '    <relay-shoutcast-metadata>0</relay-shoutcast-metadata>',
    '</relay>'
  ].join('\n'));
});

test('each Icecast target shows its state, with the last error while it tries again', () => {
  const cases = [
    [{ state: 'on' }, { kind: 'ok', key: 'ic.on', why: null }],
    [{ state: 'idle' }, { kind: 'info', key: 'ic.idle', why: null }],
    [{ state: 'connecting', err: '' }, { kind: 'info', key: 'ic.connecting', why: null }],
    [{ state: 'connecting', err: 'login' }, { kind: 'warn', key: 'ic.retrying', why: 'ic.err.login' }],
    [{ state: 'error', err: 'cert' }, { kind: 'warn', key: 'ic.error', why: 'ic.err.cert' }],
    [{ state: 'error' }, { kind: 'warn', key: 'ic.error', why: 'ic.err.other' }],
    [undefined, { kind: 'info', key: 'ic.idle', why: null }]
  ];
  for (const [row, want] of cases) assert.deepEqual(I.castNote(row), want, JSON.stringify(row));
});

test('the form becomes the action\'s targets: trimmed, numbered, empty rows dropped, ids kept', () => {
  const got = I.castPayload([
    { id: 'abc', host: ' ice.example ', port: '8443', mount: '/live ', user: '', password: '', tls: 'on' },
    { host: '', mount: '', password: '', port: 8000 },
    { host: 'b.example', port: '', mount: 'x', user: 'dj', password: 'p w', tls: 'weird' }
  ]);
  assert.deepEqual(got, [
    { id: 'abc', host: 'ice.example', port: 8443, mount: '/live', user: 'source', password: '', tls: 'on' },
    { host: 'b.example', port: 0, mount: 'x', user: 'dj', password: 'p w', tls: 'auto' }
  ]);
  assert.equal(I.blankTarget().user, 'source');
});

test('the live console reports the audible deck\'s track once per change', () => {
  const d = (playing, name) => ({ playing, name });
  const cases = [
    [false, 0, { A: d(true, 'a'), B: d(false, '') }, null],
    [true, 0, { A: d(true, 'a'), B: d(true, 'b') }, 'a'],
    [true, 49, { A: d(true, 'a'), B: d(true, 'b') }, 'a'],
    [true, 50, { A: d(true, 'a'), B: d(true, 'b') }, 'b'],  // the crossfade's midpoint
    [true, 100, { A: d(true, 'a'), B: d(false, 'b') }, 'a'],  // the favoured deck is silent
    [true, 100, { A: d(false, 'a'), B: d(false, 'b') }, '']
  ];
  for (const [live, xf, decks, want] of cases) assert.equal(N.audibleTrack(live, xf, decks), want, JSON.stringify([live, xf]));
  const sent = [];
  const report = N.nowReporter((t) => sent.push(t));
  for (const name of ['a', 'a', 'b', null, 'b', 'b', '']) report(name);
  // Going off air forgets: the same track is told again on the next broadcast.
  assert.deepEqual(sent, ['a', 'b', 'b', '']);
});
