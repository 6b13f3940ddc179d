// The microphone card: on and off, its level (up to double), ducking of the
// music while it is on, and its meter. The microphone goes to the master bus
// only; it is never played on this device.
/* global TVL */
import { $, setLabel } from '../dom.js?v=1.5.4';
import { micStart, micStop, micOn, applyDuck, onAudio, graph } from '../uplink.js?v=1.5.4';
import { everyFrame } from '../booth/frame.js?v=1.5.4';
import { level } from '../booth/mix.js?v=1.5.4';

export function mount(host, ctx) {
  const S = ctx.state;
  const role = (r) => $('[data-role="' + r + '"]', host);
  const btn = role('toggle'), lvl = role('level'), duck = role('duck'), bar = role('meter');
  let busy = false;

  function draw() {
    const on = micOn();
    setLabel(btn, on ? 'mic.off' : 'mic.on');
    btn.setAttribute('aria-pressed', String(on));
    btn.classList.toggle('danger', on);
    btn.classList.toggle('primary', !on);
    host.classList.toggle('mic-live', on);
  }
  function applyLevel() {
    TVL.setRange(lvl);
    const a = graph();
    if (a) a.mic.gain.value = Number(lvl.value) / 100;
  }
  function applyDuckBox() {
    const a = graph();
    if (!a) return;
    a.duckOn = duck.checked;
    applyDuck();
  }

  btn.addEventListener('click', async () => {
    if (busy) return;
    busy = true;
    btn.disabled = true;
    try {
      if (micOn()) micStop();
      else await micStart(S.mode);  // a refusal is toasted there
    } finally {
      busy = false;
      btn.disabled = !TVL.secureOk();
      draw();
    }
  });
  lvl.addEventListener('input', applyLevel);
  duck.addEventListener('change', applyDuckBox);
  onAudio(() => { applyLevel(); applyDuckBox(); });

  // Without a secure page the browser offers no microphone.
  if (!TVL.secureOk()) btn.disabled = true;

  let shown = -1;
  everyFrame(() => {
    const a = graph();
    let v = 0;
    if (a && micOn()) {
      if (!a.micBuf) a.micBuf = new Uint8Array(512);
      a.micAn.getByteTimeDomainData(a.micBuf);
      v = Math.round(level(a.micBuf) * 100) / 100;
    }
    if (v !== shown) { shown = v; bar.style.transform = 'scaleX(' + v + ')'; }
  });
  applyLevel();
  draw();

  return {
    update() { draw(); },
    relabel() { draw(); }
  };
}
