// The listener's session: the join view with its invitation, joining and
// leaving, the listener's own status (approval, kick), the end of a session
// and joining again by itself after a restart of the station.
/* global TVL, TVL_API */
import { $, show, setNoteBox, store } from './dom.js?v=1.5.4';
import { joinView, meStep } from './decide.js?v=1.5.4';
import * as rejoin from './rejoin.js?v=1.5.4';

export function mount(host, ctx) {
  const S = ctx.S;
  // Invitation code from the address: letters and digits only, upper case, at most 16.
  const invCode = (new URLSearchParams(location.search).get('invite') || '')
    .toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 16);
  const inv = { state: invCode ? 'check' : '', name: '' };

  function invBoot() {
    if (!invCode) return;
    drawInvitation();
    TVL.api('invcheck', { code: invCode }).then((r) => {
      inv.state = 'ok';
      inv.name = r && typeof r.name === 'string' ? r.name : '';
      if (inv.name) $('#name').value = inv.name;
    }).catch(() => { inv.state = 'bad'; }).then(drawInvitation);
  }

  function drawInvitation() {
    const el = $('#invNote'), v = joinView(inv, !!invCode, S.last.inviteOnly);
    if (v.note) setNoteBox(el, v.note);
    show(el, !!v.note);
    show($('#joinForm'), v.form);
    show($('#joinHint'), v.hint);
    show($('#intro'), v.intro);
  }

  function join(ev) {
    ev.preventDefault();
    const name = $('#name').value.trim();
    if (!name) return;
    store('tvl_name', name);
    S.rejoin = null;
    ctx.player.unlock();
    const body = { name };
    if (invCode) body.invite = invCode;
    joinWith(body);
  }

  function joinWith(body) {
    const name = body.name;
    $('#joinBtn').disabled = true;
    TVL.api('join', body).then((r) => {
      S.me = { id: r.id, key: r.key, name };
      S.status = 'none';
      ctx.joinNote(null);
      show($('#joinView'), false);
      show($('#joinedView'), true);
      show($('#chatCard'), true);
      ctx.stopIdlePoll();
      ctx.note('l.connecting', 'info');
      ctx.events.open();
      setMe(r.status);
    }).catch((e) => {
      ctx.joinNote({ raw: e.message, kind: 'err' });
    }).then(() => { $('#joinBtn').disabled = false; });
  }

  function setMe(st) {
    if (!ctx.joined()) return;
    S.status = st || S.status;
    ctx.chat.update();
    ctx.cam.sync();
    const step = meStep(S);
    if (step.end) { end(step.end); return; }
    if (step.audio === 'start') {
      if (!S.streamOn && !S.player && !S.opening) { ctx.note('l.connectingLive', 'info'); ctx.player.start(); }
    } else if (step.audio === 'stop') {
      // The page may have joined on a status that said "live" and opened a stream
      // the station now has nothing to put in: close it, or it reads as silence.
      if (S.streamOn || S.player) ctx.player.stop();
    }
    if (step.note) ctx.note(step.note, 'info');
  }

  // why: "gone" or "lost" when the station forgot the listener or stopped
  // answering (the page may join again by itself), else nothing.
  function end(key, why) {
    const was = S.me;
    S.rejoin = was ? rejoin.pending(why, was.name, S.last.boot, Date.now()) : null;
    if (S.rejoin) Object.assign(S.rejoin, { id: was.id, key: was.key, note: key });
    ctx.player.stop();
    ctx.cam.end();
    ctx.events.forget();
    S.me = null;
    S.status = 'none';
    ctx.chat.clear();
    ctx.chat.update();
    show($('#joinedView'), false);
    show($('#chatCard'), false);
    show($('#joinView'), true);
    ctx.joinNote(S.rejoin ? { key: 'l.rejoining', kind: 'info' } : { key, kind: 'info' });
    drawInvitation();
    ctx.idlePoll();
  }

  // A status answer (or none) while the page is not joined.
  function statusSeen(st) {
    if (st) drawInvitation();
    const p = S.rejoin;
    if (!p || ctx.joined()) return;
    const d = rejoin.decide(p, st, Date.now());
    if (d === 'wait') return;
    S.rejoin = null;
    if (d === 'drop') { ctx.joinNote({ key: p.note, kind: 'info' }); return; }
    // The old credential may still be known (the page lost the station, not
    // the station the listener): leaving it first keeps the name listed once.
    if (st.boot === p.boot) TVL.api('leave', { id: p.id, key: p.key }).catch(() => {});
    joinWith({ name: p.name });
  }

  function leave() {
    if (!ctx.joined()) return;
    TVL.api('leave', { id: S.me.id, key: S.me.key }).catch(() => {});
    end('l.left');
  }

  // The page is going away: tell the station now rather than let it time the listener out.
  function beaconLeave() {
    if (!ctx.joined()) return;
    const body = JSON.stringify({ id: S.me.id, key: S.me.key });
    let sent = false;
    // A beacon can be lost on a busy machine; a reload of this tab repeats the leave.
    try { sessionStorage.setItem('tvl_leaving', body); } catch (e) { /* ignored */ }
    try {
      if (navigator.sendBeacon) sent = navigator.sendBeacon(TVL_API + 'leave', new Blob([body], { type: 'application/json' }));
    } catch (e) { /* the request below */ }
    if (!sent) {
      try { fetch(TVL_API + 'leave', { method: 'POST', keepalive: true, headers: { 'Content-Type': 'application/json' }, body }); } catch (e) { /* ignored */ }
    }
  }

  // The session this tab left when it was last closed or reloaded: leaving twice is harmless.
  function leaveAgain() {
    let body = null;
    try { body = sessionStorage.getItem('tvl_leaving'); sessionStorage.removeItem('tvl_leaving'); } catch (e) { /* ignored */ }
    if (body) fetch(TVL_API + 'leave', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }).catch(() => {});
  }

  $('#joinForm').addEventListener('submit', join);
  $('#leaveBtn').addEventListener('click', leave);
  window.addEventListener('pagehide', (e) => { if (!e.persisted) beaconLeave(); });
  leaveAgain();

  return { setMe, end, statusSeen, boot: invBoot, update: drawInvitation, relabel: drawInvitation };
}
