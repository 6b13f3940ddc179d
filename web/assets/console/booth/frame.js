// One animation-frame loop for every display of the booth and the
// microphone card (record, times, waveforms, meters). Each callback gets the
// frame's time; one that throws does not stop the others.
const fns = [];
let running = false;

function tick(now) {
  for (const fn of fns) { try { fn(now); } catch (e) { console.error(e); } }
  requestAnimationFrame(tick);
}

export function everyFrame(fn) {
  fns.push(fn);
  if (!running) { running = true; requestAnimationFrame(tick); }
}
