// The DJ booth: two decks, their channel strips, the master, the local
// monitor (optionally on another output device), the headphones' cue (PFL,
// the cue/master knob, the split cue), the crossfader, the meters and the
// ON AIR lamp. The decks register with the queue through booth_link.
/* global TVL */
import { $, setLabel, show } from '../dom.js?v=1.5.4';
import { link } from '../booth_link.js?v=1.5.4';
import { audibleTrack, nowReporter } from '../now_report.js?v=1.5.4';
import { audio, onAudio, graph, applyPhones } from '../uplink.js?v=1.5.4';
import { Deck } from '../booth/deck.js?v=1.5.4';
import { Channel } from '../booth/channel.js?v=1.5.4';
import { everyFrame } from '../booth/frame.js?v=1.5.4';
import { xfadeGains, xfCurves, xfAt, audibleName, level, startsCompact } from '../booth/mix.js?v=1.5.4';

const XF_TC = 0.02;
const COMPACT_KEY = 'tvl_compact';
const SPLIT_KEY = 'tvl_splitcue';   // "1"/"0" once the DJ chose; else one output splits
const KEEP_KEY = 'tvl_keepdeck';    // "1": a new track keeps the deck's EQ and pitch

function stored(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }
function store(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* kept for this page only */ } }

export function mount(host, ctx) {
  const role = (r) => $('[data-role="' + r + '"]', host);
  const decks = { A: new Deck('A', role('deckA')), B: new Deck('B', role('deckB')) };
  const strips = { A: new Channel(decks.A, role('stripA')), B: new Channel(decks.B, role('stripB')) };
  const xf = role('xfade'), master = role('master'), monitor = role('monitor'), sink = role('sink');
  const lamp = role('onair'), outBar = role('outMeter'), compactBtn = role('compact');
  const cueMix = role('cueMix'), split = role('split'), keep = role('keep');
  // The automatic crossfader move, {from, to, t0, secs} on the audio clock:
  // the gains follow it as AudioParam curves, the slider only shows it.
  let move = null;

  const clockNow = () => { const a = graph(); return a ? a.ctx.currentTime : 0; };
  // The slider's value now: a scheduled move decides, not the last frame drawn.
  function xfValue(t) {
    const v = xfAt(move, t === undefined ? clockNow() : t);
    return v === null ? Number(xf.value) : v;
  }
  // Stops whatever the gains were scheduled to do, holding where they are.
  function hold(p, t) {
    if (p.cancelAndHoldAtTime) p.cancelAndHoldAtTime(t);
    else { const v = p.value; p.cancelScheduledValues(t); p.setValueAtTime(v, t); }
  }
  function applyXfade() {
    TVL.setRange(xf);
    const g = xfadeGains(xf.value);
    for (const n of ['A', 'B']) {
      const d = decks[n];
      if (!d.n) continue;
      const t = d.n.ctx.currentTime;
      hold(d.n.xf.gain, t);
      d.n.xf.gain.setTargetAtTime(g[n], t, XF_TC);
    }
  }
  // Moves the crossfader to v (0…100) over `secs` seconds (default 4) from the
  // audio-clock time `at` (now when absent); 0 seconds or less jumps at `at`.
  function fadeTo(v, secs, at) {
    if (secs === undefined) secs = 4;
    const a = graph();
    if (!a || !decks.A.n || !decks.B.n) { move = null; xf.value = String(v); applyXfade(); return; }
    const c = a.ctx.currentTime, t0 = Math.max(c, Number(at) || 0);
    const from = xfValue(t0), to = Number(v);
    for (const n of ['A', 'B']) hold(decks[n].n.xf.gain, c);
    if (!(secs > 0)) {
      const g = xfadeGains(to);
      for (const n of ['A', 'B']) decks[n].n.xf.gain.setValueAtTime(g[n], t0);
      move = { from, to, t0, secs: 0 };
    } else {
      const curves = xfCurves(from, to, Math.max(16, Math.round(secs * 30)));
      for (const n of ['A', 'B']) decks[n].n.xf.gain.setValueCurveAtTime(curves[n], t0, secs);
      move = { from, to, t0, secs };
    }
    if (t0 <= c) showMove();
  }
  // The slider shows the move (on animation frames, and whenever asked).
  function showMove() {
    if (!move) return;
    const t = clockNow(), v = xfValue(t);
    if (Number(xf.value) !== v) { xf.value = String(v); TVL.setRange(xf); }
    if (t >= move.t0 + move.secs) move = null;
  }
  // The DJ's hand overrides an automatic move, scheduled or under way.
  xf.addEventListener('input', () => { move = null; applyXfade(); });

  // ---- master and monitor ---------------------------------------------------------------
  function applyMaster() {
    TVL.setRange(master);
    const a = graph();
    if (a) a.master.gain.value = Number(master.value) / 100;
  }
  function applyMonitor() {
    const a = graph();
    if (a) a.monitor.gain.value = monitor.checked ? 1 : 0;
  }
  master.addEventListener('input', applyMaster);
  monitor.addEventListener('change', applyMonitor);

  // ---- headphones: PFL, the cue/master knob, the split cue --------------------------------
  // With one output only (no headphones of their own to send the cue to) the
  // cue goes left and the music right, unless the DJ chose otherwise.
  let outputs = 1;
  const splitStored = () => { const v = stored(SPLIT_KEY); return v === '1' ? true : v === '0' ? false : null; };
  function applyHeadphones() {
    const chosen = splitStored();
    split.checked = chosen === null ? outputs <= 1 : chosen;
    TVL.setRange(cueMix);
    applyPhones({ pfl: decks.A.pfl || decks.B.pfl, split: split.checked, knob: Number(cueMix.value) });
    host.classList.toggle('pfl-on', decks.A.pfl || decks.B.pfl);
  }
  decks.A.onPfl = decks.B.onPfl = () => { audio(); applyHeadphones(); };
  cueMix.addEventListener('input', applyHeadphones);
  cueMix.addEventListener('dblclick', () => { cueMix.value = '50'; applyHeadphones(); });
  split.addEventListener('change', () => { store(SPLIT_KEY, split.checked ? '1' : '0'); applyHeadphones(); });

  // A new track on a deck starts flat unless this box says otherwise.
  keep.checked = stored(KEEP_KEY) === '1';
  keep.addEventListener('change', () => store(KEEP_KEY, keep.checked ? '1' : '0'));
  decks.A.keepOnLoad = decks.B.keepOnLoad = () => keep.checked;

  // The monitor can go to another output (headphones) where the browser lets
  // a page choose one; the master bus on air does not depend on it.
  const canSink = typeof AudioContext !== 'undefined' && 'setSinkId' in AudioContext.prototype &&
    !!(navigator.mediaDevices && navigator.mediaDevices.enumerateDevices);
  async function listOutputs() {
    if (!canSink) return;
    let outs = [];
    try { outs = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audiooutput' && d.deviceId); } catch (e) { /* none */ }
    const cur = sink.value;
    sink.textContent = '';
    outs.forEach((d, i) => {
      const o = document.createElement('option');
      o.value = d.deviceId === 'default' ? '' : d.deviceId;
      o.textContent = d.label || ('\u{1F3A7} ' + (i + 1));
      sink.appendChild(o);
    });
    if (Array.from(sink.options).some((o) => o.value === cur)) sink.value = cur;
    show(sink, outs.length > 1);
    outputs = Math.max(1, outs.length);
    applyHeadphones();
  }
  sink.addEventListener('change', async () => {
    const a = await audio();
    try { await a.ctx.setSinkId(sink.value); } catch (e) { TVL.toast(e.message); }
  });
  if (canSink) {
    listOutputs();
    navigator.mediaDevices.addEventListener('devicechange', listOutputs);
  }

  // ---- the graph --------------------------------------------------------------------------
  onAudio((a) => {
    decks.A.connect(a);
    decks.B.connect(a);
    strips.A.sync();
    strips.B.sync();
    applyXfade();
    applyMaster();
    applyMonitor();
    applyHeadphones();
    listOutputs();  // device names appear once media access was granted
  });

  // ---- every frame: decks, crossfader moves, meters -----------------------------------------
  const outBuf = new Uint8Array(512);
  let outShown = -1;
  everyFrame(() => {
    showMove();
    decks.A.frame();
    decks.B.frame();
    const a = graph();
    if (!a) return;
    strips.A.meter(decks.A.level(level));
    strips.B.meter(decks.B.level(level));
    a.outAn.getByteTimeDomainData(outBuf);
    const v = Math.round(level(outBuf) * 100) / 100;
    if (v !== outShown) { outShown = v; outBar.style.transform = 'scaleX(' + v + ')'; }
  });

  // ---- layout ----------------------------------------------------------------------------------
  let compact = startsCompact(stored(COMPACT_KEY), window.innerWidth);
  function applyCompact() {
    host.classList.toggle('compact', compact);
    setLabel(compactBtn, compact ? 'dj.full' : 'dj.compact');
    compactBtn.setAttribute('aria-pressed', String(compact));
    decks.A.redraw(true);
    decks.B.redraw(true);
  }
  compactBtn.addEventListener('click', () => {
    compact = !compact;
    store(COMPACT_KEY, compact ? '1' : '0');
    applyCompact();
  });
  applyCompact();
  let resized = 0;
  window.addEventListener('resize', () => {
    cancelAnimationFrame(resized);
    resized = requestAnimationFrame(() => { decks.A.redraw(true); decks.B.redraw(true); });
  });

  // ---- on air ----------------------------------------------------------------------------------
  const setLamp = (live) => { lamp.classList.toggle('on', !!live); };
  ctx.on('live', setLamp);
  ctx.on('status', (st) => setLamp(st.live === true));

  // ---- what is audible, for the station's now-playing -------------------------------------------
  // Checked on every deck start and stop, every crossfader move and once a
  // second (automatic fades move the crossfader on the audio clock).
  const report = nowReporter((t) => { ctx.api('nowplaying', { t }).catch(() => {}); });
  const deckView = (d) => ({ playing: d.playing(), name: d.item ? (d.item.name || d.item.fname || '') : '' });
  function checkNow() {
    report(audibleTrack(!!ctx.state.live, xfValue(), { A: deckView(decks.A), B: deckView(decks.B) }));
  }
  for (const n of ['A', 'B']) for (const ev of ['play', 'playing', 'pause', 'ended']) decks[n].el.addEventListener(ev, checkNow);
  ctx.on('live', checkNow);
  setInterval(checkNow, 1000);

  link.decks.A = decks.A;
  link.decks.B = decks.B;
  link.audibleDeck = () => decks[audibleName(xfValue())];
  link.fadeTo = fadeTo;
  applyXfade();
  applyMaster();
  applyHeadphones();

  return {
    update() {},
    relabel() {
      decks.A.relabel(); decks.B.relabel();
      strips.A.relabel(); strips.B.relabel();
      setLabel(compactBtn, compact ? 'dj.full' : 'dj.compact');
    }
  };
}
