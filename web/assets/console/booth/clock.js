// Wake-ups on the audio clock. A hidden page gets no animation frames and
// its timers run once a second (after five hidden minutes once a minute),
// but the audio thread keeps time: a silent source node scheduled to stop at
// a moment fires its "ended" event then, and that event is not throttled.
// Each wake-up also has a page timer behind it, for a context that is not
// running (suspended before the first gesture); whichever comes first wins.

let ctx = null, sink = null;

// The console's audio context, once it exists.
export function useContext(c) {
  if (ctx === c) return;
  ctx = c;
  sink = c.createGain();
  sink.gain.value = 0;
  sink.connect(c.destination);
}

export function now() { return ctx ? ctx.currentTime : performance.now() / 1000; }

// Calls fn once when the audio clock reaches t (seconds); returns a cancel function.
export function at(t, fn) {
  let done = false, timer = 0, src = null;
  const fire = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    if (src) { src.onended = null; try { src.disconnect(); } catch (e) { /* gone */ } }
    try { fn(); } catch (e) { console.error(e); }
  };
  const wait = Math.max(0, t - now());
  timer = setTimeout(fire, wait * 1000);
  if (ctx && ctx.state !== 'closed') {
    try {
      src = ctx.createConstantSource();
      src.offset.value = 0;
      src.connect(sink);
      src.onended = fire;
      const c = ctx.currentTime;
      src.start(c);
      src.stop(Math.max(c, t));
    } catch (e) { src = null; }
  }
  return () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    if (src) { src.onended = null; try { src.stop(); } catch (e) { /* ended */ } try { src.disconnect(); } catch (e) { /* gone */ } }
  };
}

// Calls fn every `secs` seconds of the audio clock (and of a page timer), for good.
export function every(secs, fn) {
  const run = () => {
    try { fn(); } catch (e) { console.error(e); }
    at(now() + secs, run);
  };
  at(now() + secs, run);
}
