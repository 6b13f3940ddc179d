// The broadcast console's shell: start-up, the three views, the poll's
// rendering, the status card, the settings, the addresses and the quick
// tunnel; the panels are mounted from panels.js and hear from the shell
// through their context and the store.
/* global TVL */
import { S, on, emit } from './store.js?v=1.5.4';
import { api, poll, onPoll, expired, stopPoll, statusChanged } from './net.js?v=1.5.4';
import { $, $$, el, fromTemplate, show, setText, setLabel, setNote, errNote, copy, dirUrl } from './dom.js?v=1.5.4';
import * as AU from './uplink.js?v=1.5.4';
import { healthNote, countNote, docTitle, addrRows, upnpNote, tunView, duckNote, fullDuck, pwTooShort, silence, peakDb,
  airGuard, airAlerts, guardSeconds, GUARD_KEY, modeChangeAsk, onAirKind } from './derive.js?v=1.5.4';
import { link } from './booth_link.js?v=1.5.4';
import { audibleSpan } from './queue/automix.js?v=1.5.4';
import * as clock from './booth/clock.js?v=1.5.4';
import { PANELS } from './panels.js?v=1.5.4';

const t = (k, v) => TVL.t(k, v);
const E = AU.E;

function setTitle() { document.title = docTitle(S.pending, t('c.title')); }

// ---- views ------------------------------------------------------------------------

function showView(v) {
  S.view = v;
  show($('#setupView'), v === 'setup');
  show($('#loginView'), v === 'login');
  show($('#consoleView'), v === 'console');
  stopPoll();
  emit('view', v);
  if (v === 'console') poll();
  if (v === 'login') setTimeout(() => { $('#loginPw').focus(); }, 0);
}

// Every refused session ends here (see net.js): the sign-in view.
on('expired', () => { if (S.view !== 'login') showView('login'); });

// A refusal from the uplink counts only when it concerns the token in use now;
// a worker still holding an older token is handed the new one at sign-in.
function uplinkRefused(workerToken) {
  let now = '';
  try { now = localStorage.getItem('tvl_token') || ''; } catch (e) { /* ignored */ }
  if (now && workerToken !== now) return;
  expired();
}

// ---- panels -------------------------------------------------------------------------

const panels = [];
const ctx = {
  state: S,
  api,
  poll,
  applyStatus,
  signOut: expired,
  addSys: (key) => emit('sys', key),
  on,
  emit
};

async function mountPanels() {
  const mods = await Promise.all(PANELS.map((name) =>
    import('./panels/' + name + '.js?v=1.5.4').catch((e) => { console.error(e); return null; })));
  PANELS.forEach((name, i) => {
    const host = document.querySelector('[data-panel="' + name + '"]');
    if (!mods[i] || !host) return;
    const skeleton = fromTemplate('tpl-' + name);
    if (skeleton) host.appendChild(skeleton);
    show(host, true);
    try { panels.push(mods[i].mount(host, ctx)); } catch (e) { console.error(e); }
  });
}

function eachPanel(fn) {
  for (const p of panels) { try { fn(p); } catch (e) { console.error(e); } }
}

// ---- start-up --------------------------------------------------------------------------

async function boot() {
  TVL.fillIcons();
  TVL.langPicker($('#langHost'));
  window.addEventListener('tvl-lang', () => {
    if (S.status) showStatus(S.status);
    if (S.lastDj) { renderAddrs(S.lastDj); renderTun(S.lastDj); }
    eachPanel((p) => p.relabel && p.relabel());
    sendHealth();
    setTitle();
  });
  setTitle();
  if (!TVL.secureOk()) {
    show($('#secureNote'), true);
    $('#liveBtn').disabled = true;
  }
  await mountPanels();
  let st;
  try {
    st = await TVL.api('status');
  } catch (e) {
    $('#bootNotes').appendChild(el('div', { class: 'note err', text: e.message }));
    return;
  }
  $('#station').textContent = st.station || 'Tavrilo';
  $('#version').textContent = 'v' + (st.version || '');
  TVL.applyBrand(st);
  show($('#codeField'), st.needCode === true);
  if (!st.configured) showView('setup');
  else if (!TVL.hasToken()) showView('login');
  else showView('console');
  setInterval(sendHealth, 1000);
  sendHealth();
}

// ---- setup and sign-in -------------------------------------------------------------------

$('#setupForm').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const err = $('#setupErr');
  show(err, false);
  if (pwTooShort($('#setupPw').value)) { setText(err, 'e.pw_short'); show(err, true); return; }
  if ($('#setupPw').value !== $('#setupPw2').value) { setText(err, 'pw.mismatch'); show(err, true); return; }
  const btn = $('#setupBtn');
  btn.disabled = true;
  try {
    const r = await TVL.api('setup', { code: $('#setupCode').value, station: $('#setupStation').value,
      tagline: $('#setupTagline').value, password: $('#setupPw').value });
    TVL.setToken(r.token);
    $('#setupForm').reset();
    showView('console');
  } catch (e) {
    errNote(err, e.message);
  } finally {
    btn.disabled = false;
  }
});

$('#loginForm').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const err = $('#loginErr');
  show(err, false);
  const btn = $('#loginBtn');
  btn.disabled = true;
  try {
    const r = await TVL.api('login', { password: $('#loginPw').value });
    TVL.setToken(r.token);
    $('#loginForm').reset();
    // A running uplink continues under the new session.
    if (E.ready) AU.encoderConfig(E.gen, S.mode);
    showView('console');
  } catch (e) {
    errNote(err, e.message);
  } finally {
    btn.disabled = false;
  }
});

async function signOut() {
  if (S.live) {
    if (!window.confirm(t('logout.confirm'))) return;
    await toggleLive();
  }
  try { await api('logout'); } catch (e) { /* the session ends here either way */ }
  TVL.setToken('');
  showView('login');
}
$('#logoutBtn').addEventListener('click', signOut);

// ---- the poll's reply ----------------------------------------------------------------------

onPoll((r) => {
  S.list = Array.isArray(r.list) ? r.list : [];
  S.total = r.total || 0;
  S.pending = r.pending || 0;
  S.receiving = !!r.receiving;
  if (typeof r.gen === 'number') S.gen = r.gen;
  showStatus(r);
  drawResume();
  // A new generation, or a mode changed elsewhere, needs the matching encoder.
  if (E.ready && typeof r.gen === 'number' && (r.gen !== E.gen || E.mode !== S.mode)) AU.encoderConfig(r.gen, S.mode);
  S.lastDj = r;
  renderTun(r);
  const key = [r.ext, r.upnpNote, r.duckUrl, r.tunUrl].join('\n');
  if (S.addrKey !== key) { S.addrKey = key; renderAddrs(r); }
  eachPanel((p) => p.update && p.update(r));
  emit('dj', r);
  setTitle();
});

// ---- the status record -----------------------------------------------------------------------

// A status record from an action's reply: newer than a poll reply on its way.
function applyStatus(st) {
  if (!st) return;
  statusChanged();
  showStatus(st);
}

function showStatus(st) {
  S.status = st;
  $('#station').textContent = st.station || 'Tavrilo';
  TVL.applyBrand(st);
  const src = TVL.iconUrl(192, st.icon ? st.icon : undefined);
  if ($('#iconPrev').getAttribute('src') !== src) $('#iconPrev').setAttribute('src', src);
  show($('#iconReset'), !!st.icon);
  if (st.version) $('#version').textContent = 'v' + st.version;

  S.approval = !!st.approval;
  if (typeof st.mode === 'string' && st.mode !== S.mode) { S.mode = st.mode; AU.micMode(S.mode); }
  S.chatOn = st.chatOn !== false;
  const ab = $('#apprBtn');
  // These two say their state in their label, so they carry no pressed state
  // (a screen reader would otherwise announce "Chat off, pressed").
  ab.classList.toggle('on', S.approval);
  setLabel(ab, S.approval ? 'c.approval' : 'c.open');
  const cb = $('#chatBtn');
  cb.classList.toggle('on', S.chatOn);
  setLabel(cb, S.chatOn ? 'chat.on' : 'chat.off');
  $$('#modeSeg [data-mode]').forEach((b) => { b.setAttribute('aria-pressed', String(b.getAttribute('data-mode') === S.mode)); });

  const title = $('#title');
  if (document.activeElement !== title && !S.titleDirty && title.value !== (st.title || '')) title.value = st.title || '';

  setText($('#limitPill'), 'limit', { n: st.max });
  // What is audible now, as listeners and players see it.
  const np = typeof st.np === 'string' ? st.np : '';
  $('#npText').textContent = np;
  show($('#npLine'), np !== '');
  renderDuck(st);

  if (!S.filled && st.configured !== false) {
    S.filled = true;
    $('#setStation').value = st.station || '';
    $('#setTagline').value = st.tagline || '';
    $('#setMax').value = typeof st.maxSetting === 'number' ? st.maxSetting : (st.max || '');
  }
  setLiveUI(!!st.live);
  // What the listeners hear now, whoever sends it.
  const kind = onAirKind(st, S.live).key;
  const kp = $('#kindPill');
  setText(kp, kind);
  kp.className = 'pill' + (kind === 'air.kindNone' ? '' : ' brand');
  // Live says itself in the chip beside it.
  show(kp, kind !== 'air.kindLive');
  countLine();
  emit('status', st);
}

function countLine() {
  const c = countNote(S.list, S.live, S.status);
  setText($('#countLine'), c.key, c.vars);
}

function setLiveUI(live) {
  const was = S.live;
  S.live = live;
  const chip = $('#airChip');
  chip.classList.toggle('live', live);
  setText(chip, live ? 'live' : 'notLive');
  const b = $('#liveBtn');
  b.classList.toggle('danger', live);
  b.classList.toggle('primary', !live);
  b.setAttribute('data-i', live ? 'stop' : 'radio');
  const svg = b.querySelector('svg');
  if (svg) svg.outerHTML = TVL.I[live ? 'stop' : 'radio'];
  setLabel(b, live ? 'c.stop' : 'c.start');
  show($('#keepOpen'), live);
  if (was && !live) {
    // Ended here or elsewhere (for instance by the server after a silence).
    AU.encoderOn(false);
    keepAwake(false);
  }
  if (!was && live) S.liveAt = Date.now();
  if (was !== live) emit('live', live);
}

// ---- going live ----------------------------------------------------------------------------

async function toggleLive() {
  if (S.busyLive) return;
  S.busyLive = true;
  const btn = $('#liveBtn');
  btn.disabled = true;
  try {
    if (!S.live) {
      // Music goes out in stereo at the music rate: a deck already playing
      // when the show starts in a speech mode proposes the switch first.
      if (S.mode !== 'muzik' && AU.musicPlaying() && window.confirm(t('mode.proposeMusic'))) {
        const m = await settings({ mode: 'muzik' });
        if (!m) return;
      }
      await AU.startEncoder(S.mode, { auth: uplinkRefused, gen: () => { poll(); } });
      const r = await api('live', { live: true });
      AU.encoderConfig(r.gen, typeof r.mode === 'string' ? r.mode : S.mode);
      applyStatus(r);
      AU.encoderOn(true);
      keepAwake(true);
      ctx.addSys('live.started');
      // Nothing on air yet: say what to do.
      if (!AU.musicPlaying() && !AU.micOn()) TVL.toast(t('live.hint'));
    } else {
      AU.encoderOn(false);
      const r = await api('live', { live: false });
      applyStatus(r);
      keepAwake(false);
      ctx.addSys('live.ended');
    }
  } catch (e) {
    TVL.toast(e.message);
  } finally {
    S.busyLive = false;
    btn.disabled = !TVL.secureOk();
  }
  poll();
}
$('#liveBtn').addEventListener('click', toggleLive);

function keepAwake(want) {
  if (!want) {
    if (S.wake) { try { S.wake.release(); } catch (e) { /* ignored */ } }
    S.wake = null;
    return;
  }
  if (S.wake || !navigator.wakeLock) return;
  navigator.wakeLock.request('screen').then((l) => {
    if (!S.live) { l.release(); return; }
    S.wake = l;
    l.addEventListener('release', () => { if (S.wake === l) S.wake = null; });
  }).catch(() => { /* refused or unavailable */ });
}
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && S.live) keepAwake(true);
});
window.addEventListener('beforeunload', (e) => {
  if (!S.live) return;
  e.preventDefault();
  e.returnValue = '';
});

// ---- a broadcast live without this page's encoder --------------------------------------------

// Opened (or reloaded) while the station is live and nothing here sends: the
// broadcaster resumes from this page, with the microphone or the decks, or ends it.
function drawResume() { show($('#resumeBox'), S.live && !E.ready && !S.busyLive); }
async function resume(withMic) {
  if (S.busyLive) return;
  S.busyLive = true;
  drawResume();
  try {
    await AU.startEncoder(S.mode, { auth: uplinkRefused, gen: () => { poll(); } });
    AU.encoderConfig(typeof S.gen === 'number' ? S.gen : E.gen, S.mode);
    if (withMic) await AU.micStart(S.mode);
    AU.encoderOn(true);
    keepAwake(true);
  } catch (e) {
    TVL.toast(e.message);
  } finally {
    S.busyLive = false;
  }
  drawResume();
  poll();
}
$('#resumeMic').addEventListener('click', () => resume(true));
$('#resumeDecks').addEventListener('click', () => resume(false));
$('#resumeEnd').addEventListener('click', () => { if (S.live) toggleLive(); });

// The uplink note, refreshed every second.
function sendHealth() {
  const n = E.held ? { kind: 'info', key: 'air.holdNote' }
    : healthNote({ live: S.live, now: Date.now(), lastOk: E.lastOk, receiving: S.receiving, errs: E.errs, sent: E.sent, signal: quiet.signal,
      auto: !!(S.status && S.status.adj) });
  setNote($('#sendNote'), n.kind, n.key, n.vars);
}

// The console measures what it sends: the master bus level, four times a
// second, on the page's timer and on the audio clock (a hidden page's timers
// are slow). A programme that stays silent while live gets a warning; after
// the dead-air guard's time the next queue item plays, or, with nothing to
// play, the uploads are held back so that the station's automatic broadcast
// fills in until this console's sound returns.
let quiet = { since: 0, heard: false, signal: true, warn: false };
let guard = {};
const levelBuf = new Float32Array(32768);
function masterDb() {
  const a = AU.graph();
  if (!a || !a.levelAn || a.ctx.state !== 'running') return -Infinity;
  a.levelAn.getFloatTimeDomainData(levelBuf);
  return peakDb(levelBuf);
}
function guardAfterMs() {
  if (typeof S.guardS !== 'number') {
    let v = null;
    try { v = localStorage.getItem(GUARD_KEY); } catch (e) { /* unavailable */ }
    S.guardS = guardSeconds(v);
  }
  return S.guardS * 1000;
}
function watchSilence() {
  const was = quiet, now = Date.now();
  const db = S.live ? masterDb() : 0;
  quiet = silence(quiet, { live: S.live, now, db });
  guard = airGuard(guard, { live: S.live && E.ready && !S.busyLive, now, db, afterMs: guardAfterMs() });
  if (guard.act === 'fill') {
    const played = !!(link.queue && link.queue.fillIn && link.queue.fillIn());
    if (!played) guard = airGuard(guard, { live: true, now: now + guardAfterMs(), db, afterMs: guardAfterMs() });
  }
  if (guard.hold !== E.held) AU.encoderHold(guard.hold);
  drawAlerts();
  if (was.signal !== quiet.signal || was.warn !== quiet.warn) sendHealth();
}
setInterval(watchSilence, 250);
clock.every(0.25, watchSilence);
window.addEventListener('tvl-lang', () => { alertKey = ''; drawAlerts(); });

// A playing deck whose sound ends within the warning time with nothing to follow it.
function endingDeck() {
  const decks = ['A', 'B'].map((n) => link.decks[n]).filter(Boolean);
  const on = decks.filter((d) => { try { return d.playing(); } catch (e) { return false; } });
  if (on.length !== 1 || !link.queue || (link.queue.hasNext && link.queue.hasNext())) return null;
  const d = on[0], dur = d.duration();
  if (!d.item || !(dur > 0)) return null;
  return { deck: d.name, secs: Math.max(0, audibleSpan(d.item, dur).last - d.position()) / d.speed() };
}

const ALERTS = { 'air.fill': 'fillNote', 'air.hold': 'holdNote', 'air.refused': 'refusedWarn', 'air.silent': 'silenceWarn', 'air.ending': 'endingWarn' };
let alertKey = '';
function drawAlerts() {
  const list = airAlerts({
    live: S.live, silentWarn: quiet.warn, held: E.held, fill: S.status && S.status.fill,
    sending: S.live && E.ready && !E.held && !S.busyLive, refusedMs: Date.now() - Math.max(E.lastTaken, S.liveAt || 0),
    ending: S.live ? endingDeck() : null
  });
  const key = JSON.stringify(list);
  if (key === alertKey) return;
  alertKey = key;
  const shown = new Set(list.map((a) => a.key));
  for (const [k, id] of Object.entries(ALERTS)) {
    const n = $('#' + id);
    const a = list.find((x) => x.key === k);
    if (a) setNote(n, a.kind, k, a.vars);
    show(n, shown.has(k));
  }
  const box = $('#airAlert');
  show(box, list.length > 0);
  document.body.classList.toggle('has-air-alert', list.length > 0);
  // Room below the page's end, so that nothing has to stay under the alert
  // (inside the live strip, the strip keeps its own room).
  if (!box.closest('[data-panel=strip]')) document.body.style.paddingBottom = list.length ? (box.offsetHeight + 24) + 'px' : '';
}

// ---- status card controls --------------------------------------------------------------------

// A settings change whose reply is applied; errors are toasted and give null.
async function settings(body) {
  try {
    const r = await api('settings', body);
    applyStatus(r);
    return r;
  } catch (e) {
    TVL.toast(e.message);
    return null;
  }
}

$('#apprBtn').addEventListener('click', async () => {
  if (await settings({ approval: !S.approval })) poll();
});
$('#chatBtn').addEventListener('click', () => { settings({ chatOn: !S.chatOn }); });
$$('#modeSeg [data-mode]').forEach((b) => {
  b.addEventListener('click', async () => {
    const m = b.getAttribute('data-mode');
    if (m === S.mode) return;
    // A new mode restarts every listener's player: say so while anybody listens.
    const ask = modeChangeAsk(S.list);
    if (ask && !window.confirm(t('mode.changeQ', { n: ask.n, mode: t('mode.' + m) }))) return;
    const r = await settings({ mode: m });
    if (r && typeof r.gen === 'number') AU.encoderConfig(r.gen, S.mode);
  });
});

let titleTimer = 0;
$('#title').addEventListener('input', () => {
  const mark = ++S.titleDirty;
  clearTimeout(titleTimer);
  titleTimer = setTimeout(async () => {
    try { await api('settings', { title: $('#title').value }); } catch (e) { /* the next poll shows the server's title */ }
    if (S.titleDirty === mark) S.titleDirty = 0;
  }, 700);
});

// ---- settings panel ------------------------------------------------------------------------------

$('#stationForm').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const body = { station: $('#setStation').value, tagline: $('#setTagline').value };
  const max = $('#setMax').value.trim();
  if (max !== '' && isFinite(Number(max))) body.maxListeners = Number(max);
  if (await settings(body)) {
    // Show what the server kept (an empty name leaves the old one, the cap is clamped).
    const st = S.status;
    $('#setStation').value = st.station || '';
    $('#setTagline').value = st.tagline || '';
    if (typeof st.max === 'number') $('#setMax').value = st.max;
    TVL.toast(t('saved'));
  }
});

$('#iconFile').addEventListener('change', async function () {
  const f = this.files && this.files[0];
  this.value = '';
  if (!f) return;
  try {
    const p = await TVL.makeIcons(f);
    applyStatus(await api('iconset', { p512: p.p512, p192: p.p192 }));
    TVL.toast(t('icon.saved'));
  } catch (e) {
    TVL.toast(e.message === 'type' || e.message === 'size' ? t('icon.bad') : e.message);
  }
});
$('#iconReset').addEventListener('click', async () => {
  try {
    applyStatus(await api('iconset', { reset: true }));
    TVL.toast(t('saved'));
  } catch (e) {
    TVL.toast(e.message);
  }
});

function renderDuck(st) {
  show($('#duckBox'), st.program === true);
  const n = duckNote(st);
  setNote($('#duckState'), n.kind, n.key, n.vars);
  const name = $('#duckName');
  if (document.activeElement !== name && !S.duckDirty) name.value = fullDuck(st.duckDomain || '');
  $('#duckToken').placeholder = st.duckSet ? '\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022' : '';
  show($('#duckRemove'), !!st.duckSet);
}
$('#duckName').addEventListener('input', () => { S.duckDirty = true; });
$('#duckForm').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  if (await settings({ duckDomain: $('#duckName').value, duckToken: $('#duckToken').value })) {
    $('#duckToken').value = '';
    S.duckDirty = false;
    if (S.status) renderDuck(S.status);
    TVL.toast(t('saved'));
    setTimeout(poll, 4000);
  }
});
$('#duckRemove').addEventListener('click', () => { settings({ duckRemove: true }); });

$('#pwForm').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  if (pwTooShort($('#pwNew').value)) { TVL.toast(t('e.pw_new_short')); return; }
  try {
    await api('settings', { oldPassword: $('#pwOld').value, newPassword: $('#pwNew').value });
    $('#pwForm').reset();
    TVL.toast(t('pw.changed'));
  } catch (e) {
    TVL.toast(e.message);
  }
});

// ---- addresses and the quick tunnel ---------------------------------------------------------------

function renderAddrs(r) {
  const rows = addrRows(r, location.origin, dirUrl());
  S.shareUrl = rows[0].url;
  const box = $('#addrList');
  box.textContent = '';
  rows.forEach((row) => {
    const k = el('span', { class: 'k' });
    setText(k, row.k);
    const b = el('button', { type: 'button', class: 'btn small', onclick: () => copy(row.url, t('copied'), 'addr.prompt') });
    setText(b, 'copy');
    box.appendChild(el('div', { class: 'addr' }, k, el('a', { href: row.url, target: '_blank', rel: 'noopener', text: row.url }), b));
  });
  const note = upnpNote(r);
  if (note.length) box.appendChild(el('div', { class: 'addr note-row', text: note.map((n) => t(n.key, n.vars)).join(' ') }));
}

function renderTun(r) {
  const v = tunView(r);
  show($('#tunBox'), v.shown);
  S.tunState = v.state;
  const b = $('#tunBtn');
  b.disabled = false;
  b.classList.toggle('primary', v.primary);
  setText(b, v.button);
  const p = $('#tunText');
  p.classList.toggle('err', v.err);
  if (v.text) setText(p, v.text.key, v.text.vars);
}
$('#tunBtn').addEventListener('click', async function () {
  const b = this;
  b.disabled = true;
  try {
    await api('settings', { tunnel: S.tunState === 'off' || S.tunState === 'err' });
    poll();
  } catch (e) {
    TVL.toast(e.message);
    b.disabled = false;
  }
});

// ---- buttons row ----------------------------------------------------------------------------------

$('#installBtn').addEventListener('click', () => { TVL.install(); });
$('#shareBtn').addEventListener('click', async () => {
  const url = S.shareUrl || dirUrl();
  if (navigator.share) {
    try {
      await navigator.share({ title: (S.status && S.status.station) || 'Tavrilo', text: t('share.text'), url });
      return;
    } catch (e) { /* cancelled or refused: copy instead */ }
  }
  copy(url, t('share.copied', { url }), 'share.prompt');
});

boot();
