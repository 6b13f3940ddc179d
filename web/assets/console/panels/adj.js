// The automatic-broadcast panel: the station's own MP3 library that plays
// while nobody is live. Shown once the station says it has one ("adjCap");
// the list comes from "adjlist" once and then only from the replies of "adj"
// and "adjadd". One change at a time; uploads go one file after the other.
/* global TVL */
import { $, el, show, setText, setLabel, setNote } from '../dom.js?v=1.5.4';
import { tracksOf, isOn, currentId, stateNote, listSignature, summary, fmtDur, moved, refusal, batchNote } from '../adjview.js?v=1.5.4';
import { uploadTrack } from '../upload.js?v=1.5.4';

const ADDED_MS = 5000;

// Small line icons of the row buttons (the shared set has no arrows or bin).
const svg = (d) => '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + d + '</svg>';
const ICONS = {
  up: svg('<path d="M6 15l6-6 6 6"/>'),
  down: svg('<path d="M6 9l6 6 6-6"/>'),
  remove: svg('<path d="M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3"/>')
};

export function mount(host, ctx) {
  const S = ctx.state;
  const A = { data: null, loaded: false, loading: false, busy: false, sig: null, uploading: false, note: null, noteTimer: 0 };
  const sw = $('#adjSwitch', host), list = $('#adjList', host), file = $('#adjFile', host), note = $('#adjNote', host);
  show(host, false);

  const now = () => (S.status && S.status.adj) || null;

  async function load() {
    if (A.loaded || A.loading) return;
    A.loading = true;
    try {
      A.data = await ctx.api('adjlist', {});
      A.loaded = true;
      render();
    } catch (e) {
      // Tried again with the next status record.
    } finally {
      A.loading = false;
    }
  }

  function render() {
    const data = A.data, tracks = tracksOf(data), on = isOn(data);
    sw.disabled = !tracks.length;
    setLabel(sw, on ? 'adj.turnOff' : 'adj.turnOn');
    sw.classList.toggle('primary', !on && tracks.length > 0);
    const pill = $('#adjPill', host);
    pill.className = 'pill' + (on ? ' ok' : '');
    setText(pill, on ? 'adj.pillOn' : 'adj.pillOff');
    const n = stateNote(data, S.live, now());
    setNote($('#adjState', host), n.kind, n.key, n.vars);
    $('#adjSum', host).textContent = summary(data).map((p) => TVL.t(p.key, p.vars)).join(' · ');
    const sig = listSignature(TVL.getLang(), data, S.live, now());
    if (sig !== A.sig) { A.sig = sig; drawList(tracks, currentId(data, S.live, now())); }
  }

  function drawList(tracks, cur) {
    const ids = tracks.map((tr) => tr.id);
    list.textContent = '';
    tracks.forEach((tr, i) => {
      const tool = (kind, key, disabled, fn) => {
        const b = el('button', { type: 'button', class: 'btn ' + kind, 'data-ta': key, title: TVL.t(key), disabled, onclick: fn });
        b.insertAdjacentHTML('afterbegin', ICONS[kind]);
        return b;
      };
      list.appendChild(el('li', { class: 'adj-row' + (tr.id === cur ? ' cur' : ''), 'data-id': tr.id },
        el('span', { class: 'adj-no', text: i + 1 }),
        el('span', { class: 'adj-name', text: tr.n }),
        el('span', { class: 'adj-dur', text: fmtDur(tr.d) }),
        el('span', { class: 'adj-tools' },
          tool('up', 'adj.up', i === 0, () => change({ order: moved(ids, i, -1) })),
          tool('down', 'adj.down', i === tracks.length - 1, () => change({ order: moved(ids, i, 1) })),
          tool('remove', 'adj.remove', false, () => {
            if (A.busy || !window.confirm(TVL.t('adj.removeQ', { name: tr.n }))) return;
            change({ remove: tr.id });
          }))));
    });
    TVL.applyI18n(list);
  }

  // One change at a time; the reply is the new list, never a local guess.
  async function change(body) {
    if (A.busy || ('order' in body && !body.order)) return;
    A.busy = true;
    try {
      A.data = await ctx.api('adj', body);
      A.loaded = true;
      render();
      ctx.poll();
    } catch (e) {
      TVL.toast(e.message);
    } finally {
      A.busy = false;
    }
  }
  sw.addEventListener('click', () => { change({ on: !isOn(A.data) }); });

  // The note under the chooser: {kind, key, vars} or {kind, text}; kept so a
  // language change can redraw it. "adj.added" fades after a while.
  function drawNote(n) {
    if (n.key) {
      setNote(note, n.kind, n.key, n.vars);
      if (n.extra && n.extra.length) note.textContent = [note.textContent].concat(n.extra.map((p) => TVL.t(p.key, p.vars))).join(' \u00b7 ');
    }
    else { note.className = 'note ' + n.kind; note.removeAttribute('data-t'); note.textContent = n.text; }
    note.classList.add('adj-up');
    // While a file is on its way the note fills up behind its text.
    note.classList.toggle('prog', n.key === 'adj.uploading');
    if (n.key === 'adj.uploading') note.style.setProperty('--p', n.vars.p + '%');
  }
  function setUpNote(n) {
    clearTimeout(A.noteTimer);
    A.note = n;
    if (!n) { show(note, false); return; }
    drawNote(n);
    if (n.fade) A.noteTimer = setTimeout(() => { A.note = null; show(note, false); }, ADDED_MS);
  }

  async function uploadAll(files) {
    A.uploading = true;
    $('#adjAddBtn', host).classList.add('busy');
    file.disabled = true;
    const errors = [];
    let added = 0, skipped = 0;
    try {
      for (const f of files) {
        const maxBytes = A.data && A.data.maxBytes;
        const no = refusal(f.name, f.size, maxBytes);
        if (no) { errors.push(TVL.t(no.key, no.vars)); continue; }
        setUpNote({ kind: 'info', key: 'adj.uploading', vars: { name: f.name, p: 0 } });
        try {
          A.data = await uploadTrack(f, {
            maxBytes,
            onProgress: (p) => { setUpNote({ kind: 'info', key: 'adj.uploading', vars: { name: f.name, p } }); }
          });
          A.loaded = true;
          if (A.data && A.data.dup) skipped++; else added++;
          render();
        } catch (e) {
          errors.push(f.name + ': ' + e.message);
          if (e.status === 401) break;  // signed out: the rest would be refused too
        }
      }
    } finally {
      A.uploading = false;
      $('#adjAddBtn', host).classList.remove('busy');
      file.disabled = false;
    }
    setUpNote(batchNote(errors, added, skipped));
    ctx.poll();
  }
  file.addEventListener('change', () => {
    const files = Array.from(file.files || []);
    file.value = '';
    if (files.length && !A.uploading) uploadAll(files);
  });

  // The status record says whether the station has the library, whether it
  // is live and what plays; each one redraws what depends on it.
  // A list another part of the console changed (the queue's sending).
  ctx.on('adj', (data) => {
    if (!data || !Array.isArray(data.tracks)) return;
    A.data = data;
    A.loaded = true;
    render();
  });

  ctx.on('status', (st) => {
    if (st.adjCap === true) { show(host, true); load(); }
    if (A.loaded) render();
  });

  return {
    update(dj) {
      if (dj && dj.adjCap === true) { show(host, true); load(); }
      // Another console (or this one) changed the list: load it afresh.
      if (dj && typeof dj.adjRev === 'string') {
        if (A.rev && dj.adjRev !== A.rev && A.loaded && !A.busy && !A.uploading) { A.loaded = false; load(); }
        A.rev = dj.adjRev;
      }
    },
    relabel() {
      A.sig = null;
      if (A.loaded) render();
      if (A.note) drawNote(A.note);
    }
  };
}
