// The promotion card's material, without the page: the source data and its
// signature, the QR matrix and its sizes, the download's file name, the share
// message, the embed and link-button code, and the printable poster. Every
// text that goes into markup here passes through esc.
import { waUrl } from './invite_links.js?v=1.5.4';

export { waUrl };

export const QR_DARK = '#121a2e';
export const QR_QUIET = 4;          // modules of white around the code on every side
export const SCREEN_QR = 220;       // pixels of the card's QR canvas
export const PNG_QR = 1200;         // pixels of the downloaded QR image
export const REFRESH_MS = 3000;

// The same escaping as the shared library's esc, for text and attribute values.
export function esc(v) {
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

// The listener link and what the material says about the station.
// shareUrl: the console's listener link ('' when not known yet); here: the
// console page's folder; status: the last status record; iconAbs(v): the
// absolute address of the 512-pixel icon of version v.
export function sourceData({ shareUrl, here, status, iconAbs }) {
  const st = status || {};
  const url = shareUrl || here;
  return {
    url,
    base: url.slice(0, url.lastIndexOf('/') + 1),
    station: st.station || 'Tavrilo',
    tagline: st.tagline || '',
    icon: iconAbs(st.icon ? st.icon : undefined)
  };
}

export function signature(src, lang) {
  return JSON.stringify([src.url, src.station, src.tagline, src.icon, lang]);
}

// A string whose characters are the UTF-8 bytes of s: the generator's byte
// mode takes each character's low eight bits as one byte.
export function utf8Bytes(s) {
  return Array.from(new TextEncoder().encode(String(s)), (b) => String.fromCharCode(b)).join('');
}

// The QR code of text as rows of dark (true) and light modules, from the
// generator library's factory: the smallest version that holds the text, level M.
export function qrMatrix(qrcode, text) {
  const q = qrcode(0, 'M');
  q.addData(utf8Bytes(text), 'Byte');
  q.make();
  const n = q.getModuleCount();
  const rows = [];
  for (let r = 0; r < n; r++) {
    const row = [];
    for (let c = 0; c < n; c++) row.push(!!q.isDark(r, c));
    rows.push(row);
  }
  return rows;
}

// Pixels per module for a picture of about s pixels of an n-module code with its quiet zone.
export function moduleSize(s, n) { return Math.max(1, Math.floor(s / (n + 2 * QR_QUIET))); }

// The dark modules as squares {x, y} in the picture's module grid (quiet zone included).
export function darkSquares(matrix) {
  const out = [];
  matrix.forEach((row, r) => row.forEach((dark, c) => { if (dark) out.push({ x: c + QR_QUIET, y: r + QR_QUIET }); }));
  return out;
}

// The download's file name: the station's name in lower case with accents
// dropped from Latin letters, every run of other characters than letters
// (with their marks), digits and "_" made one "-", no "-" at either end.
export function slug(name) {
  const s = String(name || '').toLowerCase().normalize('NFKD')
    .replace(/(\p{Script=Latin})\p{M}+/gu, '$1')
    .replace(/[^\p{L}\p{M}\p{N}_]+/gu, '-')
    .replace(/^-+|-+$/g, '');
  return /[\p{L}\p{N}_]/u.test(s) ? s : 'radio';
}

export function qrFileName(station) { return slug(station) + '-qr.png'; }

export function shareMessage(t, src) { return t('pr.msgText', { station: src.station, url: src.url }); }

// The code of an inline frame showing the station's small card.
export function embedCode(src) {
  return '<iframe src="' + esc(src.base + 'embed.html') + '" title="' + esc(src.station) + '"' +
    ' style="width:100%;height:96px;border:0;max-width:440px;border-radius:16px" loading="lazy"></iframe>';
}

const PILL_STYLE = 'display:inline-flex;align-items:center;gap:10px;padding:12px 22px;border-radius:999px;' +
  'background:#6a2ee8;color:#fff;font-weight:600;font-size:16px;line-height:1.2;' +
  'font-family:system-ui,-apple-system,&#39;Segoe UI&#39;,Roboto,sans-serif;text-decoration:none';

// The code of a plain link button to the listener page.
export function buttonCode(src, listenShort) {
  return '<a href="' + esc(src.url) + '" target="_blank" rel="noopener" style="' + PILL_STYLE + '">' +
    '\u25B6 ' + esc(src.station) + ' \u00B7 ' + esc(listenShort) + '</a>';
}

// The link as printed at the poster's foot: no scheme, no trailing "/".
export function bareLink(url) { return String(url).replace(/^https?:\/\//i, '').replace(/\/$/, ''); }

// The poster's measures (millimetres) for each size.
export const SHEETS = {
  A4: { w: 210, h: 297, band: 54, icon: 42, name: 18, tag: 6.2, qr: 92, k: 1 },
  A5: { w: 148, h: 210, band: 37, icon: 30, name: 13, tag: 4.6, qr: 62, k: 148 / 210 }
};

// How much of a line a text fills, in "average letters": wide (East Asian) characters count double.
function textWidth(s) {
  let w = 0;
  for (const ch of String(s)) w += /[\u1100-\u115F\u2E80-\uA4CF\uAC00-\uD7A3\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFF60\uFFE0-\uFFE6\u{20000}-\u{3FFFD}]/u.test(ch) ? 1.8 : 1;
  return w;
}

// The heading's type size: the full size for a name that fits one line, smaller
// for a longer one, so that the poster stays one page (never below half).
export function nameSize(full, station) {
  const fits = 15;   // average letters of the full size across the sheet
  const w = textWidth(station);
  return w <= fits ? full : Math.max(full / 2, full * fits / w);
}

// The QR code as vector graphics: one 1 × 1 square per dark module, offset by the quiet zone.
export function qrSvg(matrix) {
  const m = matrix.length + 2 * QR_QUIET;
  const squares = darkSquares(matrix).map((p) => '<rect x="' + p.x + '" y="' + p.y + '" width="1" height="1"/>').join('');
  return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' + m + ' ' + m + '" shape-rendering="crispEdges" aria-hidden="true">' +
    '<rect width="' + m + '" height="' + m + '" fill="#fff"/><g fill="' + QR_DARK + '">' + squares + '</g></svg>';
}

const mm = (v) => (Math.round(v * 100) / 100) + 'mm';

// The complete printable poster document.
// size: "A4" or "A5"; texts: {listen, scan, free, print} already in the page's language.
export function posterHtml({ size, lang, dir, src, line, matrix, texts }) {
  const P = SHEETS[size] || SHEETS.A4;
  const k = P.k;
  const pad = 2.5 * k;   // the code's own quiet zone is most of the white inside the frame
  const frame = 1.2 * k; // the frame's width
  const extra = String(line || '').trim();
  const css = [
    '@page { size: ' + P.w + 'mm ' + P.h + 'mm; margin: 0; }',
    '* { box-sizing: border-box; }',
    'html, body { margin: 0; padding: 0; }',
    'html { -webkit-print-color-adjust: exact; print-color-adjust: exact; }',
    'body { background: #e9e6f0; font-family: "Inter", system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, "Noto Sans", sans-serif; color: #1b1630; }',
    '.bar { position: sticky; top: 0; z-index: 2; display: flex; justify-content: center; padding: 10px; background: #1c1730; box-shadow: 0 2px 10px rgba(0,0,0,.3); }',
    '.bar button { font-family: inherit; font-weight: 600; font-size: 16px; line-height: 1; padding: 11px 28px; border: 0; border-radius: 999px; background: #6a2ee8; color: #fff; cursor: pointer; }',
    '.bar button:hover { background: #7b45f0; }',
    '.sheet { position: relative; width: ' + P.w + 'mm; height: ' + P.h + 'mm; margin: 24px auto; overflow: hidden; background: #fff; box-shadow: 0 6px 30px rgba(30, 20, 60, .25); }',
    '.band { position: absolute; left: 0; top: 0; right: 0; height: ' + mm(P.band) + '; background: linear-gradient(135deg, #6a2ee8, #3b1d8f); }',
    '.body { position: relative; height: 100%; display: flex; flex-direction: column; align-items: center; text-align: center; padding: ' +
      mm(P.band - P.icon / 2) + ' ' + mm(14 * k) + ' ' + mm(11 * k) + '; }',
    '.icon { flex: none; width: ' + mm(P.icon) + '; height: ' + mm(P.icon) + '; padding: ' + mm(2.2 * k) + '; border-radius: ' + mm(9 * k) + '; background: #fff; box-shadow: 0 ' + mm(1.5 * k) + ' ' + mm(6 * k) + ' rgba(40, 20, 90, .28); }',
    '.icon img { display: block; width: 100%; height: 100%; object-fit: cover; border-radius: ' + mm(7 * k) + '; }',
    '.icon.gone { display: none; }',
    '.icon.gone + h1 { margin-top: ' + mm(P.icon / 2 + 6 * k) + '; }',
    'h1 { margin: ' + mm(6 * k) + ' 0 0; font-family: "Space Grotesk", "Inter", system-ui, sans-serif; font-weight: 800; font-size: ' + mm(nameSize(P.name, src.station)) +
      '; line-height: 1.08; letter-spacing: -.01em; color: #1b1630; max-width: 100%; overflow-wrap: anywhere; }',
    '.tag { margin: ' + mm(2.2 * k) + ' 0 0; font-size: ' + mm(P.tag) + '; line-height: 1.25; color: #5f5a70; max-width: 100%; overflow-wrap: anywhere; }',
    // The middle group takes the free height in equal parts above and below it.
    '.mid { margin: auto 0; padding: ' + mm(5 * k) + ' 0 ' + mm(3 * k) + '; display: flex; flex-direction: column; align-items: center; max-width: 100%; }',
    '.pill { flex: none; padding: ' + mm(2.6 * k) + ' ' + mm(8 * k) + '; border-radius: 999px; background: #6a2ee8; color: #fff; font-weight: 700; font-size: ' + mm(6 * k) + '; line-height: 1.2; }',
    '.qr { flex: none; margin-top: ' + mm(6 * k) + '; width: ' + mm(P.qr + 2 * (pad + frame)) + '; height: ' + mm(P.qr + 2 * (pad + frame)) + '; padding: ' + mm(pad) + '; border: ' + mm(frame) + ' solid #d9cdfb; border-radius: ' + mm(7 * k) + '; background: #fff; }',
    '.qr svg { display: block; width: 100%; height: 100%; }',
    '.scan { margin: ' + mm(5 * k) + ' 0 0; font-weight: 800; font-size: ' + mm(7.5 * k) + '; line-height: 1.2; }',
    '.free { margin: ' + mm(1.2 * k) + ' 0 0; font-size: ' + mm(5 * k) + '; line-height: 1.25; color: #6b6680; }',
    '.line { margin: ' + mm(4 * k) + ' 0 0; font-weight: 800; font-size: ' + mm(6.4 * k) + '; line-height: 1.2; color: #6a2ee8; max-width: 100%; overflow-wrap: anywhere; }',
    '.foot { flex: none; font-weight: 800; font-size: ' + mm(6.2 * k) + '; line-height: 1.2; color: #6a2ee8; max-width: 100%; word-break: break-all; }',
    '@media print { body { background: #fff; } .bar { display: none; } .sheet { margin: 0; box-shadow: none; } }'
  ].join('\n');
  const script = '(function () { var done = false;' +
    ' window.tvlIcon = function (ok) { if (!ok) document.getElementById("icon").className += " gone";' +
    ' if (done) return; done = true; setTimeout(function () { window.print(); }, 300); }; })();';
  return '<!doctype html>\n<html lang="' + esc(lang || 'en') + '" dir="' + esc(dir || 'ltr') + '">\n<head>\n<meta charset="utf-8">\n' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">\n' +
    '<title>' + esc(src.station + ' \u00B7 ' + size) + '</title>\n<style>\n' + css + '\n</style>\n<script>' + script + '</script>\n</head>\n<body>\n' +
    '<div class="bar"><button type="button" onclick="window.print()">' + esc(texts.print) + '</button></div>\n' +
    '<div class="sheet"><div class="band"></div><div class="body">\n' +
    '<div class="icon" id="icon"><img src="' + esc(src.icon) + '" alt="" onload="tvlIcon(true)" onerror="tvlIcon(false)"></div>\n' +
    '<h1>' + esc(src.station) + '</h1>\n' +
    (src.tagline ? '<p class="tag">' + esc(src.tagline) + '</p>\n' : '') +
    '<div class="mid">\n<div class="pill">' + esc(texts.listen) + '</div>\n' +
    '<div class="qr">' + qrSvg(matrix) + '</div>\n' +
    '<p class="scan">' + esc(texts.scan) + '</p>\n' +
    '<p class="free">' + esc(texts.free) + '</p>\n' +
    (extra ? '<p class="line">' + esc(extra) + '</p>\n' : '') + '</div>\n' +
    '<div class="foot">' + esc(bareLink(src.url)) + '</div>\n' +
    '</div></div>\n</body>\n</html>\n';
}
