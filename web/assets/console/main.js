// The broadcast console's shell: start-up, the three views, sign-in and
// sign-out, the one poll and the status records, which it takes into the
// store and hands to the panels (panels.js lists them; they hear from the
// shell through their context and the store).
/* global TVL */
import { S, on, emit, takeStatus, takePoll } from './store.js?v=1.5.4';
import { api, poll, onPoll, expired, stopPoll, statusChanged } from './net.js?v=1.5.4';
import { $, el, fromTemplate, show, setText, errNote, copy, dirUrl } from './dom.js?v=1.5.4';
import * as AU from './uplink.js?v=1.5.4';
import { docTitle, pwTooShort } from './derive.js?v=1.5.4';
import { PANELS } from './panels.js?v=1.5.4';
import * as statusPanel from './panels/status.js?v=1.5.4';
import * as livePanel from './panels/live.js?v=1.5.4';
import * as addrsPanel from './panels/addrs.js?v=1.5.4';
import * as settingsPanel from './panels/settings.js?v=1.5.4';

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

// ---- panels -------------------------------------------------------------------------

const panels = [];
// What a panel offers the others (see panels.js), by name.
const offers = {};
const ctx = {
  state: S,
  api,
  poll,
  applyStatus,
  saveSettings,
  signOut: expired,
  logOut: signOut,
  goLive: (on) => (offers.goLive ? offers.goLive(on) : Promise.resolve()),
  addSys: (key) => emit('sys', key),
  on,
  emit
};

// The shell's own panels come with this module and are mounted as soon as it
// runs, before the document counts as loaded: the status card, going live,
// the addresses and the settings are there with the page, as its markup.
const OWN = { status: statusPanel, live: livePanel, addrs: addrsPanel, settings: settingsPanel };

function mountOne(name, mod) {
  const host = document.querySelector('[data-panel="' + name + '"]');
  if (!mod || !host) return;
  const skeleton = fromTemplate('tpl-' + name);
  if (skeleton) host.appendChild(skeleton);
  show(host, true);
  try {
    const p = mod.mount(host, ctx);
    panels.push(p);
    if (p && p.offers) Object.assign(offers, p.offers);
  } catch (e) { console.error(e); }
}

function mountOwnPanels() {
  PANELS.filter((name) => OWN[name]).forEach((name) => mountOne(name, OWN[name]));
}

// The others load beside each other; one that fails leaves the rest working.
async function mountPanels() {
  const rest = PANELS.filter((name) => !OWN[name]);
  const mods = await Promise.all(rest.map((name) =>
    import('./panels/' + name + '.js?v=1.5.4').catch((e) => { console.error(e); return null; })));
  rest.forEach((name, i) => mountOne(name, mods[i]));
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
    eachPanel((p) => p.relabel && p.relabel());
    setTitle();
  });
  setTitle();
  if (!TVL.secureOk()) show($('#secureNote'), true);
  mountOwnPanels();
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

// The broadcaster signs out: a live broadcast ends first (asked before).
async function signOut() {
  if (S.live) {
    if (!window.confirm(t('logout.confirm'))) return;
    await ctx.goLive(false);
  }
  try { await api('logout'); } catch (e) { /* the session ends here either way */ }
  TVL.setToken('');
  showView('login');
}

// ---- the poll's reply ----------------------------------------------------------------------

onPoll((r) => {
  takePoll(S, r);
  showStatus(r);
  S.lastDj = r;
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

// A settings change whose reply is applied; errors are toasted and give null.
async function saveSettings(body) {
  try {
    const r = await api('settings', body);
    applyStatus(r);
    return r;
  } catch (e) {
    TVL.toast(e.message);
    return null;
  }
}

// Takes the record into the store, draws the page's own parts (header and
// footer) and tells the panels: "live" when that changed, then "status".
function showStatus(st) {
  const c = takeStatus(S, st, Date.now());
  $('#station').textContent = st.station || 'Tavrilo';
  TVL.applyBrand(st);
  if (st.version) $('#version').textContent = 'v' + st.version;
  if (c.modeChanged) AU.micMode(S.mode);
  if (c.liveChanged) emit('live', S.live);
  emit('status', st);
}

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
