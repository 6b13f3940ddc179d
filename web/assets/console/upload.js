// Sending one MP3 file to the station's automatic-broadcast library
// ("adjadd"). The file goes as the raw request body through XMLHttpRequest,
// whose upload progress events give the percentage that fetch cannot. Used
// by the automatic-broadcast panel and by the play queue.
/* global TVL */
import { expired } from './net.js?v=1.5.4';
import { limitMb } from './adjview.js?v=1.5.4';

function apiBase() { return typeof globalThis.TVL_API === 'string' ? globalThis.TVL_API : 'api/'; }
function storedToken() { try { return localStorage.getItem('tvl_token') || ''; } catch (e) { return ''; } }

// The display name the station gets: the file name without its extension.
export function trackName(fileName) { return String(fileName).replace(/\.[^.]*$/, ''); }

// Whole percent of an upload's progress, 0 to 100.
export function percent(loaded, total) {
  return total > 0 ? Math.max(0, Math.min(100, Math.floor(loaded * 100 / total))) : 0;
}

// The message of a failed upload, as {key, vars} or the server's own {text}:
// the error code's dictionary text when there is one; a 413 without a code
// (a proxy in front of the station, for instance) is the size limit; then the
// server's words; then the bare HTTP status. Status 0 is no answer at all.
export function uploadError(status, data, maxBytes, has) {
  if (!status) return { key: 'err.network' };
  const code = data && typeof data.code === 'string' ? data.code : '';
  if (code && has('e.' + code)) return { key: 'e.' + code, vars: data.vars && typeof data.vars === 'object' ? data.vars : {} };
  if (status === 413 && !code) return { key: 'e.adj_big', vars: { mb: limitMb(maxBytes) } };
  if (data && data.error) return { text: String(data.error) };
  return { key: 'err.server', vars: { code: status } };
}

// Uploads a file; resolves with the station's AutoDJ list, or rejects with an
// Error whose message is ready to show and which carries `status` and `code`.
// opts.maxBytes (the server's limit, for the 413 text) and
// opts.onProgress(percent). A refused session takes the console's sign-out path.
export function uploadTrack(file, opts = {}) {
  return new Promise((resolve, reject) => {
    const fail = (status, data) => {
      const m = uploadError(status, data, opts.maxBytes, (k) => TVL.has(k));
      const e = new Error(m.text !== undefined ? m.text : TVL.t(m.key, m.vars));
      e.status = status;
      e.code = data && typeof data.code === 'string' ? data.code : undefined;
      if (status === 401) expired();
      reject(e);
    };
    const xhr = new XMLHttpRequest();
    xhr.open('POST', apiBase() + 'adjadd');
    const token = storedToken();
    if (token) xhr.setRequestHeader('X-TVL-Token', token);
    xhr.setRequestHeader('X-TVL-Name', encodeURIComponent(trackName(file.name)));
    xhr.upload.onprogress = (ev) => {
      if (ev.lengthComputable && opts.onProgress) opts.onProgress(percent(ev.loaded, ev.total));
    };
    xhr.onload = () => {
      let data = null;
      try { data = JSON.parse(xhr.responseText); } catch (e) { data = null; }
      if (data === null || typeof data !== 'object') data = null;
      if (xhr.status >= 200 && xhr.status < 300 && data && data.ok === true) resolve(data);
      else fail(xhr.status, data);
    };
    xhr.onerror = xhr.onabort = xhr.ontimeout = () => fail(0, null);
    xhr.send(file);
  });
}
