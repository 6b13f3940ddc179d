// The relay feed's address and the Icecast <relay> block, imported straight
// from their module.
import test from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../web/assets/console/relay_block.js?v=1.5.4';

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
