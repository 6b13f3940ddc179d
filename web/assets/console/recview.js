// What the recordings panel shows, worked out without the page: sizes and
// dates as text, the show report's lines, the listener curve as SVG points,
// the warning of a recording that stopped and the summary toast of a show.
import { fmtDur } from './adjview.js?v=1.5.4';

export { fmtDur };

export const LIMITS_GB = [1, 2, 5, 10, 20, 50, 100];

const UNITS = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'];

// 1536 → "1.5 kB" in the language's own unit names ("1,5 кБ"); binary
// steps, as the limits count them.
export function fmtBytes(n, lang) {
  let x = Number(n) > 0 ? Number(n) : 0, i = 0;
  // From 1000 on the next unit, so that no figure reads like "1024 MB".
  while (x >= 1000 && i < UNITS.length - 1) { x /= 1024; i++; }
  const digits = i === 0 || x >= 100 ? 0 : 1;
  try {
    // Bytes by their long name: the short one does not take the plural ("0 byte").
    return new Intl.NumberFormat(lang || 'en', { style: 'unit', unit: UNITS[i], unitDisplay: i === 0 ? 'long' : 'short', maximumFractionDigits: digits }).format(x);
  } catch (e) {
    return (digits ? Math.round(x * 10) / 10 : Math.round(x)) + ' ' + ['B', 'kB', 'MB', 'GB', 'TB'][i];
  }
}

// A limit in whole gigabytes, as fmtBytes names the unit.
export function fmtGb(n, lang) { return fmtBytes(Number(n) * 1073741824, lang); }

// The date and time a show began, in the console's language.
export function fmtStart(unix, lang) {
  try {
    return new Date(Number(unix) * 1000).toLocaleString(lang || undefined, { dateStyle: 'medium', timeStyle: 'short' });
  } catch (e) {
    return new Date(Number(unix) * 1000).toISOString().slice(0, 16).replace('T', ' ');
  }
}

// The title shown: the show's own, or "Show of <date>".
export function shownTitle(rec, lang) {
  if (rec && rec.title) return { text: rec.title };
  return { key: 'rec.untitled', vars: { date: fmtStart(rec ? rec.start : 0, lang) } };
}

const round1 = (x) => Math.round((Number(x) || 0) * 10) / 10;

// The show report as its lines (each a dictionary key with its values).
export function reportLines(report) {
  const r = report || {};
  return [
    { key: 'rec.rDur', vars: { time: fmtDur(r.dur) } },
    { key: 'rec.rPeak', vars: { n: Number(r.peak) || 0 } },
    { key: 'rec.rAvg', vars: { n: round1(r.avg) } },
    { key: 'rec.rMin', vars: { n: round1(r.lmin) } },
    { key: 'rec.rChat', vars: { n: Number(r.chat) || 0 } },
    { key: 'rec.rInv', vars: { n: Number(r.inv) || 0 } }
  ];
}

// The listener curve in a w × h box: a step line ("points" of a polyline)
// and the area below it (a path), with the highest count near the top (room
// above it for the figure). One point per step of the curve; a flat line at
// the bottom without listeners.
export function chartShape(curve, w, h) {
  const c = Array.isArray(curve) && curve.length ? curve.map((n) => Math.max(0, Number(n) || 0)) : [0];
  const peak = Math.max(...c);
  const top = Math.max(1, peak);
  const pad = 2, above = 16;
  const y = (n) => +(h - pad - (n / top) * (h - pad - above)).toFixed(1);
  const step = w / c.length;
  const pts = [];
  c.forEach((n, i) => {
    pts.push([+(i * step).toFixed(1), y(n)]);
    pts.push([+((i + 1) * step).toFixed(1), y(n)]);
  });
  const points = pts.map((p) => p.join(',')).join(' ');
  const area = 'M0,' + h + ' L' + pts.map((p) => p.join(',')).join(' L') + ' L' + w + ',' + h + ' Z';
  return { points, area, top, peak };
}

// The warning of a recording that stopped during the show ("" for none).
export function stopKey(reason) {
  return { space: 'rec.stopSpace', limit: 'rec.stopLimit', write: 'rec.stopWrite' }[reason] || '';
}

// The toast at a show's end.
export function endToast(rec) {
  const r = (rec && rec.report) || {};
  return { key: 'rec.toast', vars: { time: fmtDur(r.dur), peak: Number(r.peak) || 0, min: round1(r.lmin), chat: Number(r.chat) || 0 } };
}

// The newest closed recording that began at or after a moment (seconds).
export function newestSince(recs, since) {
  for (const r of recs || []) if (!r.open && Number(r.start) >= since) return r;
  return null;
}

// The disk line: recordings' bytes of the limit, free space when known.
export function diskLine(data, lang) {
  const d = data || {};
  const vars = { used: fmtBytes(d.used, lang), limit: fmtGb(Number(d.limitGb) || 10, lang) };
  if (Number(d.free) >= 0) return { key: 'rec.disk', vars: { ...vars, free: fmtBytes(d.free, lang) } };
  return { key: 'rec.diskNoFree', vars };
}

// The file's address for the page's player: the play key, as an audio
// element cannot send the session token.
export function playUrl(base, rec) {
  return new URL('rec/' + encodeURIComponent(rec.id) + '.mp3?k=' + encodeURIComponent(rec.key || ''), base).href;
}

export function feedUrl(base) { return new URL('podcast.xml', base).href; }
