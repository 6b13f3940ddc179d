// The listener page's shell: the page's state, the notes, the status poll
// while not joined, the events of a joined listener and what they change;
// the parts (station card, session, audio, chat, camera) are mounted here
// and reach each other only through the context.
/* global TVL */
import { $, show, setNoteBox, load } from './dom.js?v=1.5.4';
import { onAir, takeStatus, endStep, statusDelay, programmeStep } from './decide.js?v=1.5.4';
import { eventChannel } from './events.js?v=1.5.4';
import * as hero from './hero.js?v=1.5.4';
import * as session from './session.js?v=1.5.4';
import * as player from './player.js?v=1.5.4';
import * as chat from './chat.js?v=1.5.4';
import * as cam from './cam.js?v=1.5.4';

const IDLE_POLL_MS = 6000;
const REJOIN_POLL_MS = 2000;  // a pending rejoin looks more often: the station is on its way back

const S = {
  last: {}, me: null, status: 'none', live: false, adj: null, fill: null, title: '', station: 'Tavrilo',
  chatOn: true, camOn: false, playing: false, retry: 0, es: null, esFails: 0, esGot: false,
  usePoll: false, evGen: 0, stSeq: 0, rejoin: null,
  player: null, mse: false, streamOn: false, opening: false, src: '', heard: null,
  adjSoon: false
};
let noteState = { key: 'l.connecting', kind: 'info', vars: null };
let joinNoteState = null;
let idleTimer = 0;

const ctx = {
  S,
  joined: () => !!S.me,
  note(key, kind, vars) {
    noteState = { key, kind: kind || 'info', vars: vars || null };
    setNoteBox($('#note'), noteState);
  },
  noteKey: () => noteState.key,
  joinNote(st) {
    joinNoteState = st;
    const el = $('#joinNote');
    if (!st) { show(el, false); return; }
    setNoteBox(el, st);
    show(el, true);
  },
  idlePoll,
  stopIdlePoll: () => clearTimeout(idleTimer),
  audioDelay: () => ctx.player.delay(),
  endSession: (key, why) => ctx.session.end(key, why),
  onEvent
};
ctx.events = eventChannel(ctx);
ctx.hero = hero.mount(document.getElementById('hero'), ctx);
ctx.player = player.mount(document.getElementById('joinedView'), ctx);
ctx.chat = chat.mount(document.getElementById('chatCard'), ctx);
ctx.cam = cam.mount(document.getElementById('camBox'), ctx);
ctx.session = session.mount(document.getElementById('joinView'), ctx);

// ---- status --------------------------------------------------------------

function setStatus(st) {
  st = st || {};
  takeStatus(S, st);
  if ('icon' in st) TVL.applyBrand(st);
  render();
  if ('cam' in st) ctx.cam.sync();
}

function render() {
  ctx.player.update();
  ctx.hero.update();
  ctx.chat.update();
}

function idlePoll() {
  clearTimeout(idleTimer);
  if (ctx.joined()) return;
  TVL.api('status').then((st) => {
    if (ctx.joined()) return;
    setStatus(st);
    ctx.session.statusSeen(st);
  }).catch(() => ctx.session.statusSeen(null)).then(() => {
    clearTimeout(idleTimer);
    if (!ctx.joined()) idleTimer = setTimeout(idlePoll, S.rejoin ? REJOIN_POLL_MS : IDLE_POLL_MS);
  });
}

// ---- events --------------------------------------------------------------

function onEvent(ev) {
  if (!ev || typeof ev !== 'object') return;
  switch (ev.t) {
    case 'hello':
      setStatus(ev.status || {});
      ctx.session.setMe(ev.me);
      break;
    case 'status': onStatusEvent(ev); break;
    case 'me': ctx.session.setMe(ev.status); break;
    case 'chat': ctx.chat.add(ev); break;
    case 'restart': if (onAir(S)) ctx.player.restart(); break;
    // The status update that follows says "not live" again; ending here once
    // (and marking the page not live) keeps the end from being shown twice.
    case 'end': {
      const step = endStep(S, ev);
      if (step === 'fillGoesOn') fillGoesOn();
      else if (step === 'autoFollows') autoFollows();
      else if (step === 'ended') { S.live = false; render(); onEnd(false); }
      break;
    }
    case 'cam': S.camOn = !!ev.on; ctx.cam.sync(); break;
  }
}

function onStatusEvent(ev) {
  const seq = ++S.stSeq;
  const st = {};
  for (const k in ev) if (k !== 't') st[k] = ev[k];
  const d = statusDelay(S, st, ctx.player.delay());
  if (d > 0) {
    S.adj = { id: st.adj.id, n: String(st.adj.n || '') };
    setTimeout(() => { if (seq === S.stSeq) applyStatusEvent(st); }, d * 1000);
    return;
  }
  applyStatusEvent(st);
}

function applyStatusEvent(st) {
  const before = { live: S.live, adj: S.adj, fill: S.fill };
  setStatus(st);
  if (!ctx.joined()) return;
  const approved = S.status === 'approved';
  switch (programmeStep(before, S)) {
    case 'started':
      ctx.chat.sys('live.started');
      if (approved) { ctx.note('l.connectingLive', 'info'); ctx.player.restart(true); }
      break;
    case 'fillEnded':
      // The broadcast ended while the automatic programme filled in: it goes on in the same stream.
      ctx.cam.end();
      ctx.chat.sys('live.endedAdj');
      ctx.player.update();
      break;
    case 'toAdj': if (approved) ctx.player.restart(); break;
    case 'ended': onEnd(false); break;
    case 'adjStarted':
      if (approved) { if (!S.playing) ctx.note('l.connectingLive', 'info'); ctx.player.restart(true); }
      break;
    case 'adjEnded': onEnd(true); break;
    case 'adjNext': if (approved) ctx.player.start(); break;
  }
}

// The broadcast ended (the station gave up on a console gone silent) while
// its automatic programme filled in: that programme simply goes on, in the
// same stream, so the player keeps playing.
function fillGoesOn() {
  const track = S.fill;
  S.live = false;
  S.fill = null;
  S.adj = track;
  ctx.cam.end();
  render();
  if (!ctx.joined()) return;
  ctx.chat.sys('live.endedAdj');
  ctx.player.update();
}

// The broadcast ended and AutoDJ takes the air: its audio follows in the
// same stream once it has loaded its track, and the status that names the
// track restarts the player. Until then the page is on the automatic
// broadcast, connecting.
function autoFollows() {
  S.live = false;
  S.adjSoon = true;
  ctx.cam.end();
  render();
  if (!ctx.joined()) return;
  ctx.chat.sys('live.endedAdj');
  if (S.status !== 'approved') return;
  ctx.note('l.connectingLive', 'info');
  // Should a status update have ended the broadcast first, the stream is closed.
  ctx.player.start();
}

function onEnd(quiet) {
  ctx.player.stop();
  ctx.cam.end();
  if (!ctx.joined()) return;
  if (S.status === 'approved' || S.status === 'none') ctx.note(quiet ? 'l.waitLive' : 'l.endedAuto', 'info');
  if (!quiet) ctx.chat.sys('live.ended');
}

// ---- start-up ------------------------------------------------------------

TVL.fillIcons();
TVL.langPicker($('#langHost'));
window.addEventListener('tvl-lang', () => {
  ctx.hero.relabel();
  ctx.chat.relabel();
  ctx.session.relabel();
  if (ctx.joined()) setNoteBox($('#note'), noteState);
  if (joinNoteState) setNoteBox($('#joinNote'), joinNoteState);
});
$('#installBtn').addEventListener('click', () => TVL.install());
const saved = load('tvl_name');
if (saved) $('#name').value = saved;
render();
ctx.session.update();
idlePoll();
ctx.session.boot();
window.TVL_PAGE = S;
