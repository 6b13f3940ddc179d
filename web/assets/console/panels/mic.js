// The microphone card: on and off, its level (up to double), ducking of the
// music (always while it is on, or only while it carries speech, at a
// chosen strength; kept in this browser), and its meter. The microphone
// goes to the master bus only; it is never played on this device.
/* global TVL */
import { $, el, setLabel, show } from '../dom.js?v=1.5.4';
import { micStart, micStop, micOn, applyDuck, onAudio, graph } from '../uplink.js?v=1.5.4';
import { everyFrame } from '../booth/frame.js?v=1.5.4';
import { level, duckSettings, DUCK_DB } from '../booth/mix.js?v=1.5.4';

const DUCK_KEY = 'tvl_duck';

function stored(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }
function store(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* kept for this page only */ } }

// The ducking's way and strength, under the tick box of the template.
function duckControls(after) {
  const mode = el('select', { class: 'duck-mode', 'data-role': 'duckMode', 'data-ta': 'mic.duck' },
    el('option', { value: 'always', 'data-t': 'mic.duckAlways' }),
    el('option', { value: 'voice', 'data-t': 'mic.duckVoice' }));
  const voice = el('span', { class: 'duck-voice', 'data-role': 'speaking', 'data-t': 'mic.speaking', 'aria-hidden': 'true' });
  const db = el('input', { type: 'range', 'data-role': 'duckDb', min: String(DUCK_DB.min), max: String(DUCK_DB.max), step: '1', 'data-ta': 'mic.duckDepth' });
  const dbText = el('output', { class: 'duck-db', 'data-role': 'duckDbText' });
  const box = el('div', { class: 'duck-opts' },
    el('div', { class: 'duck-row' }, mode, voice),
    el('label', { class: 'duck-row' }, el('span', { 'data-t': 'mic.duckDepth' }), db, dbText));
  after.after(box);
  return { box, mode, voice, db, dbText };
}

export function mount(host, ctx) {
  const S = ctx.state;
  const role = (r) => $('[data-role="' + r + '"]', host);
  const btn = role('toggle'), lvl = role('level'), duck = role('duck'), bar = role('meter');
  host.prepend(el('link', { rel: 'stylesheet', href: 'assets/console/booth/duck.css?v=1.5.4' }));
  const D = duckControls(duck.closest('label') || duck);
  let busy = false;

  const set = duckSettings(stored(DUCK_KEY));
  duck.checked = set.on;
  D.mode.value = set.mode;
  D.db.value = String(set.db);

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
  function drawDuck() {
    TVL.setRange(D.db);
    D.dbText.textContent = '\u2212' + D.db.value + ' dB';
    D.box.classList.toggle('off', !duck.checked);
    D.mode.disabled = D.db.disabled = !duck.checked;
    const a = graph();
    D.voice.classList.toggle('on', !!(a && a.speaking && D.mode.value === 'voice' && duck.checked && micOn()));
    show(D.voice, D.mode.value === 'voice');
  }
  function applyDuckBox() {
    drawDuck();
    const a = graph();
    if (!a) return;
    a.duckOn = duck.checked;
    a.duckMode = D.mode.value;
    a.duckDb = Number(D.db.value);
    applyDuck();
  }
  function keepDuck() {
    store(DUCK_KEY, JSON.stringify({ on: duck.checked, mode: D.mode.value, db: Number(D.db.value) }));
    applyDuckBox();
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
      drawDuck();
    }
  });
  lvl.addEventListener('input', applyLevel);
  duck.addEventListener('change', keepDuck);
  D.mode.addEventListener('change', keepDuck);
  D.db.addEventListener('input', keepDuck);
  onAudio((a) => {
    applyLevel();
    applyDuckBox();
    a.onSpeaking = drawDuck;
  });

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
  drawDuck();
  draw();

  return {
    update() { draw(); },
    relabel() { draw(); drawDuck(); }
  };
}
