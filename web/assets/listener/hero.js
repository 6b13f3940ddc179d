// The station card: name, tagline, the air and mode chips, what plays now,
// the listener count and the address for players; also the tab's title and
// the system's media controls.
/* global TVL */
import { $, t, show, setText } from './dom.js?v=1.5.4';
import { airChip, nowLine, mediaTitle } from './decide.js?v=1.5.4';

export function mount(host, ctx) {
  const S = ctx.S;

  function mediaMeta() {
    if (!('mediaSession' in navigator) || typeof MediaMetadata === 'undefined') return;
    const v = S.last.icon ? String(S.last.icon) : '';
    const src = new URL(TVL.iconUrl(512, v || undefined), location.href).href;
    try {
      navigator.mediaSession.metadata = new MediaMetadata({
        title: mediaTitle(S), artist: S.station,
        artwork: [{ src, sizes: '512x512', type: 'image/png' }]
      });
    } catch (e) { /* ignored */ }
  }

  function update() {
    const L = S.last;
    $('#station').textContent = S.station;
    $('#footer').innerHTML = t('footer.listener', { station: TVL.esc(S.station) });
    const tag = typeof L.tagline === 'string' && L.tagline.trim() ? L.tagline : '';
    const tl = $('#tagline');
    if (tag) { tl.removeAttribute('data-t'); tl.textContent = tag; } else setText(tl, 'tagline.default');
    document.title = S.station + ' · ' + t('tagline.default');
    // Anybody may listen without joining: offer the address players take.
    show($('#inPlayer'), L.pub === true);
    $('#playerUrl').textContent = new URL('canli.mp3', location.href).href;

    const chip = $('#airChip'), c = airChip(S);
    chip.classList.toggle('live', c.live);
    chip.classList.toggle('auto', c.auto);
    setText(chip, c.key);
    setText($('#modeChip'), 'mode.' + (L.mode || 'podcast'));

    const now = $('#now'), line = nowLine(S);
    if (line.raw !== undefined) { now.removeAttribute('data-t'); now.textContent = line.raw; } else setText(now, line.key);
    show($('#eqAnim'), S.playing);

    if (typeof L.listeners === 'number') {
      $('#count').textContent = S.live && L.listeners > 0 ? t('n.listening', { n: L.listeners }) : '';
    }
    mediaMeta();
  }

  return { update, relabel: update };
}
