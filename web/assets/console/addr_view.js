// The addresses card's decisions: which addresses it lists for a "dj" reply
// (and which one the console hands out), when the list is drawn again, and
// what the quick tunnel's button asks. Plain functions: the unit tests call
// them directly; panels/addrs.js only applies them.
import { addrRows, upnpNote, tunView } from './derive.js?v=1.5.4';

// { rows: [{k, url}], note: [{key, vars}], shareUrl }: the best address first,
// and it is the listener link everything else hands out (invitations, the
// promotion card, the relay feed). `origin` is the page's own origin, `here`
// the console page's folder.
export function addrView(r, origin, here) {
  const rows = addrRows(r, origin, here);
  return { rows, note: upnpNote(r), shareUrl: rows[0].url };
}

// What the list depends on: a poll that changes none of it leaves it alone
// (a copy button being pressed stays where it is).
export function addrKey(r) { return [r.ext, r.upnpNote, r.duckUrl, r.tunUrl].join('\n'); }

// The tunnel box (see tunView), and what its button sends in each state:
// off or failed starts it, anything else stops it.
export { tunView };
export function tunnelBody(state) { return { tunnel: state === 'off' || state === 'err' }; }
