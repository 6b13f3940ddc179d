// The promotion card: the listener link's QR code (on screen and as a PNG),
// the A4 poster and A5 flyer, the share message with its WhatsApp link, and
// the embed and link-button code, all built here in the browser from the
// station's name, tagline, icon and listener link. The QR code generator
// (assets/qrcode.js, the global `qrcode`) is loaded before this module.
/* global TVL, qrcode */
import { copy, dirUrl } from './console/dom.js?v=1.5.4';
import * as M from './console/promo_material.js?v=1.5.4';

// host: the card's element, filled with its skeleton; shareUrl() and status()
// give the console's listener link and its last status record.
// Returns { refresh(force), relabel() }.
export function mountPromo(host, { shareUrl, status }) {
  const t = (k, v) => TVL.t(k, v);
  const R = (role) => host.querySelector('[data-role="' + role + '"]');
  const canvas = R('qr'), urlLink = R('url'), line = R('line'), msg = R('msg'), wa = R('wa'), embed = R('embed'), button = R('button');
  let src = null, sig = '', matrix = [], edited = false;

  const iconAbs = (v) => new URL(TVL.iconUrl(512, v), location.href).href;

  function codeOf(text) {
    try { return M.qrMatrix(qrcode, text); } catch (e) { console.error(e); return []; }
  }

  // The code drawn for about size pixels: white, dark modules, a quiet zone of four.
  function draw(cv, size) {
    const n = matrix.length, unit = M.moduleSize(size, n), side = unit * (n + 2 * M.QR_QUIET);
    cv.width = side;
    cv.height = side;
    const g = cv.getContext('2d');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, side, side);
    g.fillStyle = M.QR_DARK;
    for (const p of M.darkSquares(matrix)) g.fillRect(p.x * unit, p.y * unit, unit, unit);
  }

  function refresh(force) {
    const next = M.sourceData({ shareUrl: shareUrl(), here: dirUrl(), status: status(), iconAbs });
    const s = M.signature(next, TVL.getLang());
    if (!force && s === sig) return;
    sig = s;
    src = next;
    matrix = codeOf(src.url);
    draw(canvas, M.SCREEN_QR);
    canvas.setAttribute('data-url', src.url);
    urlLink.href = src.url;
    urlLink.textContent = src.url;
    if (!edited) msg.value = M.shareMessage(t, src);
    wa.href = M.waUrl(msg.value);
    embed.value = M.embedCode(src);
    button.value = M.buttonCode(src, t('pr.listenShort'));
  }

  function downloadPng() {
    refresh(false);
    const cv = document.createElement('canvas');
    draw(cv, M.PNG_QR);
    const name = M.qrFileName(src.station);
    cv.toBlob((blob) => {
      if (!blob) return;
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = name;
      a.hidden = true;
      document.body.appendChild(a);
      a.click();
      setTimeout(() => { a.remove(); URL.revokeObjectURL(a.href); }, 1000);
    }, 'image/png');
  }

  function openPoster(size) {
    refresh(false);
    const w = window.open('', '_blank');
    if (!w) { TVL.toast(t('pr.popup')); return; }
    const html = M.posterHtml({
      size, lang: TVL.getLang(), dir: document.documentElement.getAttribute('dir') || 'ltr', src, line: line.value, matrix,
      texts: { listen: t('pr.listen'), scan: t('pr.scan'), free: t('pr.free'), print: t('pr.print') }
    });
    w.document.open();
    w.document.write(html);
    w.document.close();
  }

  const copied = (text) => copy(text, t('copied'), 'share.prompt');
  R('urlCopy').addEventListener('click', () => copied(src.url));
  R('png').addEventListener('click', downloadPng);
  R('a4').addEventListener('click', () => openPoster('A4'));
  R('a5').addEventListener('click', () => openPoster('A5'));
  msg.addEventListener('input', () => { edited = true; wa.href = M.waUrl(msg.value); });
  R('msgCopy').addEventListener('click', () => copied(msg.value));
  R('embedCopy').addEventListener('click', () => copied(embed.value));
  R('buttonCopy').addEventListener('click', () => copied(button.value));

  refresh(true);
  setInterval(() => refresh(false), M.REFRESH_MS);

  return {
    refresh,
    // A new language: the message goes back to the default in that language.
    relabel() { edited = false; refresh(true); }
  };
}
