// The relay feed's decisions, without the page: its address, which follows
// the station's share link, and the Icecast <relay> block to copy.

export const FEED_PATH = '/relay.mp3';
// The mount that the relaying Icecast serves to its listeners.
export const LOCAL_MOUNT = '/canli.mp3';

// The feed's address on the host of the share link (the station's public
// address when it has one).
export function feedUrl(shareUrl) {
  const u = new URL(FEED_PATH, shareUrl);
  return u.origin + FEED_PATH;
}

// What Icecast needs of the address: host (IPv6 without brackets), port and
// whether the link is HTTPS.
export function feedParts(url) {
  const u = new URL(url);
  const tls = u.protocol === 'https:';
  const host = u.hostname.replace(/^\[(.*)\]$/, '$1');
  return { server: host, port: u.port ? Number(u.port) : (tls ? 443 : 80), mount: u.pathname, tls };
}

function xmlText(s) {
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// The <relay> block for icecast.xml: pulled at once, without metadata. The
// password is the one shown at creation, or the placeholder text when it is
// no longer known.
export function icecastBlock({ url, user, password }) {
  const p = feedParts(url);
  const line = (tag, v) => '    <' + tag + '>' + xmlText(v) + '</' + tag + '>';
  return [
    '<relay>',
    line('server', p.server),
    line('port', p.port),
    line('mount', p.mount),
    line('local-mount', LOCAL_MOUNT),
    line('username', user),
    line('password', password),
    line('on-demand', 0),
    line('relay-shoutcast-metadata', 0),
    '</relay>'
  ].join('\n');
}
