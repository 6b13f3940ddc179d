// The console's panels. Each name here is a module panels/<name>.js that
// exports mount(host, ctx) → { update(dj), relabel() }. Its host is the
// element with data-panel="<name>" in console.html, filled from the
// <template id="tpl-<name>"> skeleton (icons and data-t texts applied) and
// shown before mount is called. Adding a panel is its module, its template
// and one line here.
//
// The context, the same for every panel:
//   state          the console state S (store.js)
//   api(a, body)   a signed action; a 401 has already taken the sign-in path when it rejects
//   poll()         polls the station at once
//   applyStatus(r) applies a status record (every reply that carries one)
//   saveSettings(body) a "settings" call whose reply is applied; errors are toasted and give null
//   signOut()      the session is gone: token cleared, sign-in view
//   logOut()       the broadcaster signs out (asked first while live, which ends the broadcast)
//   goLive(on)     starts (true) or ends (false) the broadcast; nothing while a start or stop runs
//   addSys(key)    a system line for the chat
//   emit(topic, d) tells the others ("chat": a message drawn; "chatSent": one sent; "adj": the AutoDJ list changed)
//   on(topic, fn)  hears the shell: "view", "status", "dj", "live", "sys", "expired" (store.js)
// update(dj) runs after every poll, relabel() after a language change, both
// in the order of the list. A panel may also return `offers`, functions the
// others reach through the context (the going-live panel's goLive).
//
// The shell's own four (status card, going live, addresses, settings) are
// imported by main.js and mounted first, as soon as it runs; the others are
// loaded beside each other and mounted in this order once all have come.
// A host may sit inside another panel's skeleton (the going-live part of the
// status card, the relay feed in the settings): that panel comes first. The
// addresses come before every panel that hands out the listener link
// (state.shareUrl).
export const PANELS = [
  'status',
  'live',
  'addrs',
  'settings',
  'strip',
  'people',
  'invites',
  'chat',
  'queue',
  'adj',
  'recordings',
  'cam',
  'promo',
  'mic',
  'booth',
  'relay'
];
