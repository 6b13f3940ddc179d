// The status card's decisions: what it says for a status record and the
// console's state, and what its controls send. Plain functions: the unit
// tests call them directly; panels/status.js only applies them.
import { onAirKind, countNote, modeChangeAsk } from './derive.js?v=1.5.4';

// Everything the card draws: { chip, kind, approval, chat, mode, np, limit, count }.
// s: the console state's status, live, list, mode, approval and chatOn.
export function cardView({ status, live, list, mode, approval, chatOn }) {
  const st = status || {};
  const kind = onAirKind(st, live).key;
  const np = typeof st.np === 'string' ? st.np : '';
  return {
    chip: { live: !!live, key: live ? 'live' : 'notLive' },
    // What the listeners hear now, whoever sends it; live says itself in the chip beside it.
    kind: { key: kind, brand: kind !== 'air.kindNone', shown: kind !== 'air.kindLive' },
    // These two say their state in their label (they carry no pressed state).
    approval: { on: !!approval, key: approval ? 'c.approval' : 'c.open' },
    chat: { on: !!chatOn, key: chatOn ? 'chat.on' : 'chat.off' },
    mode,
    np: { text: np, shown: np !== '' },
    limit: { n: st.max },
    count: countNote(list, live, status)
  };
}

// What a press of the approval or chat switch sends.
export function switchBody(which, { approval, chatOn }) {
  if (which === 'approval') return { approval: !approval };
  if (which === 'chat') return { chatOn: !chatOn };
  return null;
}

// A press of a mode button: null when it is the mode already; otherwise the
// settings to send and, while anybody listens, the question to ask first
// ({ n, mode }: their players restart).
export function modePress(want, mode, list) {
  if (want === mode) return null;
  const ask = modeChangeAsk(list);
  return { body: { mode: want }, ask: ask ? { n: ask.n, mode: want } : null };
}

// The value a field that follows the station takes from a record, or null to
// leave it: never while it has the focus or holds typing not sent yet.
export function followValue({ focused, dirty, value }, server) {
  if (focused || dirty || value === server) return null;
  return server;
}

// The title field's words go to the station this long after the last key.
export const TITLE_DELAY_MS = 700;
