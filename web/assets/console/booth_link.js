// The DJ booth (decks, mixer) and the play queue need each other: a deck asks
// the queue for its next item, the queue loads items into decks. Neither
// imports the other; each registers itself here when its panel mounts.
//
//   link.decks.A / link.decks.B   the two decks (booth panel), null until mounted
//   link.queue                    the play queue (queue panel), null until mounted
//   link.audibleDeck()            the deck the crossfader favours (booth panel)
//   link.fadeTo(v, s)             moves the crossfader (booth panel)
export const link = {
  decks: { A: null, B: null },
  queue: null,
  audibleDeck: () => null,
  fadeTo: () => {}
};
