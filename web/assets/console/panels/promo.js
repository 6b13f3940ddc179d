// The promotion card (assets/promo.js) on the console: it follows the
// listener link of the address list and the station's status record, and
// looks again after every poll (it redraws only when something it shows changed).
import { mountPromo } from '../../promo.js?v=1.5.4';

export function mount(host, ctx) {
  const S = ctx.state;
  const card = mountPromo(host, { shareUrl: () => S.shareUrl, status: () => S.status });
  return {
    update() { card.refresh(false); },
    relabel() { card.relabel(); }
  };
}
