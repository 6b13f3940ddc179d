// The one event channel of a joined listener: server-sent events, or a
// long poll where those fail (or behind the quick tunnel, which buffers
// them). Events go to ctx.onEvent; a channel that cannot be had ends the
// session through ctx.endSession.
/* global TVL_API */

const SSE_GIVE_UP = 5;   // errors of a working event source before the session ends
const POLL_GIVE_UP = 6;  // failed polls in a row before the session ends
const POLL_BACKOFF_MS = 1500;

export function eventChannel(ctx) {
  const S = ctx.S;

  function url(extra) {
    return TVL_API + 'events?' + (extra || '') + 'id=' + encodeURIComponent(S.me.id) + '&key=' + encodeURIComponent(S.me.key);
  }
  const onQuickTunnel = () => /(^|\.)trycloudflare\.com$/i.test(location.hostname);

  function close() {
    if (S.es) { try { S.es.close(); } catch (e) { /* ignored */ } S.es = null; }
  }

  function open() {
    close();
    const gen = ++S.evGen;
    if (S.usePoll || onQuickTunnel()) { S.usePoll = true; poll(gen); return; }
    S.esFails = 0;
    S.esGot = false;
    const es = new EventSource(url());
    S.es = es;
    es.onmessage = (m) => {
      if (gen !== S.evGen) return;
      S.esFails = 0;
      S.esGot = true;
      let ev;
      try { ev = JSON.parse(m.data); } catch (e) { return; }
      ctx.onEvent(ev);
    };
    es.onerror = () => {
      if (gen !== S.evGen) return;
      S.esFails++;
      // A closed source will not reconnect by itself (the answer was not a stream,
      // e.g. 410 for a forgotten listener): the poll form tells a lost session
      // from a passing fault, so carry on there.
      if (es.readyState === 2 || (!S.esGot && S.esFails >= 2)) {
        close();
        S.usePoll = true;
        open();
      } else if (S.esFails > SSE_GIVE_UP) {
        close();
        ctx.endSession('l.serverGone', 'lost');
      }
    };
  }

  async function poll(gen) {
    let first = true, fails = 0;
    while (ctx.joined() && gen === S.evGen) {
      let r = null, data = null;
      try {
        r = await fetch(url('poll=1&' + (first ? 'first=1&' : '')), { cache: 'no-store' });
        if (r.ok) data = await r.json();
      } catch (e) { r = r || null; }
      if (!ctx.joined() || gen !== S.evGen) return;
      if (r && r.status === 410) { ctx.endSession('l.serverGone', 'gone'); return; }
      if (!r || !r.ok || !data || !Array.isArray(data.ev)) {
        fails++;
        if (fails > POLL_GIVE_UP) { ctx.endSession('l.serverGone', 'lost'); return; }
        await new Promise((res) => setTimeout(res, POLL_BACKOFF_MS * fails));
        continue;
      }
      fails = 0;
      first = false;
      for (const ev of data.ev) {
        if (!ctx.joined() || gen !== S.evGen) return;
        ctx.onEvent(ev);
      }
    }
  }

  // A new generation: events of the channel that was open are ignored.
  function forget() {
    close();
    S.evGen++;
  }

  return { open, close, forget };
}
