// The promotion card (assets/promo.js) on the console: it follows the
// listener link of the address list and the station's status record, and
// looks again after every poll (it redraws only when something it shows changed).
import { mountPromo } from '../../promo.js?v=1.5.4';
import { localLinkNote } from '../local_link.js?v=1.5.4';

export function mount(host, ctx) {
  const S = ctx.state;
  const card = mountPromo(host, { shareUrl: () => S.shareUrl, status: () => S.status });
  // Under the card's heading: visible as soon as the card opens.
  const local = localLinkNote(ctx);
  const summary = host.querySelector('summary');
  if (summary) summary.after(local.node); else host.prepend(local.node);
  return {
    update(dj) { card.refresh(false); local.update(dj); },
    relabel() { card.relabel(); local.relabel(); }
  };
}
