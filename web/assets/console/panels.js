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
//   signOut()      the session is gone: token cleared, sign-in view
//   addSys(key)    a system line for the chat
//   emit(topic, d) tells the others ("chat": a message drawn; "chatSent": one sent; "adj": the AutoDJ list changed)
//   on(topic, fn)  hears the shell: "view", "status", "dj", "live", "sys", "expired" (store.js)
// update(dj) runs after every poll, relabel() after a language change.
export const PANELS = [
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
