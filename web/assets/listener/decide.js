// The listener page's decisions, apart from the page: what it shows and
// says when, and what a status update, an event or a stream answer means.
// tests/web/listener_decide.test.mjs imports them.

// On the air for this page: live, AutoDJ playing, or AutoDJ about to (the
// broadcast ended and the station said AutoDJ takes the air; it is on air
// before its status names the track).
export function onAir(S) { return S.live || !!S.adj || S.adjSoon; }

const track = (x) => (x && x.id ? { id: x.id, n: String(x.n || '') } : null);

// Takes a status record or update (only the members it names) into the
// page's state S.
export function takeStatus(S, st) {
  st = st || {};
  for (const k in st) S.last[k] = st[k];
  if ('live' in st) S.live = !!st.live;
  if (typeof st.station === 'string' && st.station.trim()) S.station = st.station;
  S.title = typeof S.last.title === 'string' ? S.last.title : '';
  S.chatOn = S.last.chatOn !== false;
  if ('adj' in st) S.adj = S.live ? null : track(st.adj);
  if (S.live) S.adj = null;
  if (S.live || S.adj) S.adjSoon = false;
  // The station's automatic programme fills in while the live broadcast sends nothing.
  if ('fill' in st) S.fill = S.live ? track(st.fill) : null;
  if (!S.live) S.fill = null;
  if ('cam' in st) S.camOn = !!st.cam;
}

// The note while the audio plays.
export function listeningNote(S) { return S.fill ? 'l.fill' : S.live ? 'l.listening' : 'l.adjListening'; }
export function noteKind(key) { return key === 'l.fill' ? 'info' : 'ok'; }

// The air chip: its text and whether it shows live or the automatic broadcast.
export function airChip(S) {
  const auto = !S.live && (!!S.adj || S.adjSoon);
  return { key: S.live ? 'live' : (auto ? 'adj.chip' : 'notLive'), live: S.live, auto };
}

// "Now playing": a text as it is ({raw}) or a dictionary text ({key}).
export function nowLine(S) {
  if (S.fill) return { raw: S.fill.n };
  if (S.live) return S.title ? { raw: S.title } : { key: 'liveOngoing' };
  if (S.adj) return { raw: S.adj.n };
  return { key: 'notStarted' };
}

// The title the system's media controls show.
export function mediaTitle(S) {
  if (S.fill) return S.fill.n || S.station;
  if (S.live) return S.title || S.station;
  return S.adj ? S.adj.n || S.station : S.station;
}

// The chat field's placeholder; only an approved listener may write (a
// pending one would only be refused).
export function chatKey(S, joined) {
  if (!S.chatOn) return 'l.chatClosed';
  return joined && S.status !== 'approved' ? 'air.chatPending' : 'l.chatPh';
}

// The join view around an invitation: inv.state is "" (none), "check",
// "ok" or "bad". note: what the invitation box says, or null; the form, its
// hint (approval may be needed: not for an invited listener, who is let in)
// and the intro show unless hidden.
export function joinView(inv, hasCode, inviteOnly) {
  let note = null;
  if (inv.state === 'ok') note = { key: 'l.invited', kind: 'ok', vars: { name: inv.name } };
  else if (inv.state === 'bad') note = { key: 'e.invite_bad', kind: 'err' };
  else if (!hasCode && inviteOnly === true) note = { key: 'l.inviteOnly', kind: 'info' };
  const hideForm = inv.state === 'check' || inv.state === 'bad' || (!hasCode && inviteOnly === true);
  return { note, form: !hideForm, hint: !hideForm && inv.state !== 'ok', intro: !hideForm };
}

// What the listener's own status asks of the page: a note, and whether to
// start or stop the audio or to end the session (with the note to leave).
export function meStep(S) {
  switch (S.status) {
    case 'pending': return { note: 'l.waitApproval' };
    case 'approved':
      if (!onAir(S)) return { note: 'l.waitLive', audio: 'stop' };
      return { audio: 'start' };
    case 'kicked': return { end: 'l.kicked' };
    case 'rejected': return { end: 'l.rejected' };
    default: return {};
  }
}

// The answer to a stream request: ok, or what to say and do instead.
export function streamStep(code) {
  if (code === 200) return { ok: true };
  if (code === 503) return { note: 'l.full', retryMs: 8000 };
  if (code === 410) return { end: 'l.expired', why: 'gone' };
  return { note: 'l.unreachable', retryMs: 0 };
}

// What the station's "end" event means: the automatic programme that filled
// in goes on ("fillGoesOn"), AutoDJ follows ("autoFollows", the event says
// so before its status names the track), or the broadcast ended ("ended").
// null: nothing to do (not live any more, or AutoDJ is already known).
export function endStep(S, ev) {
  if (S.live && S.fill) return 'fillGoesOn';
  if (ev && ev.adj && !S.adj && !S.adjSoon) return 'autoFollows';
  if (S.live) return 'ended';
  return null;
}

// A status update names a new automatic track when it is queued, not when
// it is heard: the rest of the update waits for the audio buffered ahead
// (seconds), or not at all (0).
export function statusDelay(S, st, buffered) {
  const next = st.adj && st.adj.id ? st.adj : null;
  if (st.live || S.live || !next || !S.adj || next.id === S.adj.id || !S.playing) return 0;
  return buffered > 0.5 ? buffered : 0;
}

// What changed between the programme before a status update and after it:
// "started" (live began), "fillEnded" (the broadcast ended while AutoDJ
// filled in: it goes on in the same stream), "toAdj" (live ended, AutoDJ
// plays), "ended" (live ended, nothing plays), "adjStarted", "adjEnded",
// "adjNext" (a new automatic track while nothing plays here), or null.
export function programmeStep(before, S) {
  if (!before.live && S.live) return 'started';
  if (before.live && !S.live && before.fill && S.adj) return 'fillEnded';
  if (before.live && !S.live) return S.adj ? 'toAdj' : 'ended';
  if (!S.live && !before.adj && S.adj) return 'adjStarted';
  if (!S.live && before.adj && !S.adj) return 'adjEnded';
  if (!S.live && S.adj && before.adj && S.adj.id !== before.adj.id && !S.playing) return 'adjNext';
  return null;
}
