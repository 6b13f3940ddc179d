// What the live console tells the station is audible: the track of the deck
// the crossfader favours while it plays, else the other deck's while that
// one plays, else nothing. The crossfader's midpoint is where the audible
// deck changes.
import { audibleName } from './booth/mix.js?v=1.5.4';

// decks: {A: {playing, name}, B: {...}}; the name to report, or null when
// not live (nothing to report).
export function audibleTrack(live, xf, decks) {
  if (!live) return null;
  const first = audibleName(xf);
  for (const n of [first, first === 'A' ? 'B' : 'A']) {
    const d = decks && decks[n];
    if (d && d.playing && d.name) return String(d.name);
  }
  return '';
}

// Sends each change once while live; going live again sends afresh (the
// station forgets the track when a broadcast ends). Returns true when it
// sent.
export function nowReporter(send) {
  let last = null;
  return function report(name) {
    if (name === null) { last = null; return false; }
    if (name === last) return false;
    last = name;
    send(name);
    return true;
  };
}
