// One turntable of the booth: its media element and audio chain, its
// controls (platter, waveform, transport, pitch) and its display, redrawn
// every animation frame. The queue (booth_link.js) chooses what it plays;
// without a queue the load button opens a plain file chooser.
/* global TVL */
import { link } from '../booth_link.js?v=1.5.4';
import { audio } from '../uplink.js?v=1.5.4';
import { el } from '../dom.js?v=1.5.4';
import * as R from './rate.js?v=1.5.4';
import { cuePress, cueHold, HOLD_MS } from './cue.js?v=1.5.4';
import * as SC from './scratch.js?v=1.5.4';
import { drawWave, waveStep, seekFraction } from './wave.js?v=1.5.4';

const t = (k, v) => TVL.t(k, v);
const ACCEPT = 'audio/*,.mp3,.m4a,.aac,.wav,.ogg,.opus,.flac';
const ENDING_S = 20;       // the deck warns this long before the end of a playing track
const KEY_SEEK_S = 2;      // arrows on a focused platter
const VOX_TC = 0.35 / 3;   // vocal remover fade, time constant
const VOX_TC_QUIET = 0.01 / 3;

const svg = (d, fill) => '<svg viewBox="0 0 24 24" aria-hidden="true" fill="' + (fill ? 'currentColor' : 'none') +
  '" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' + d + '</svg>';
const ICON = {
  play: svg('<path d="M7 4.5l12 7.5-12 7.5z"/>', true),
  pause: svg('<path d="M7 4.5h3.5v15H7zM13.5 4.5H17v15h-3.5z"/>', true),
  next: svg('<path d="M5 5l9 7-9 7z"/><path d="M18 5v14"/>', true),
  eject: svg('<path d="M12 5l7 8H5z"/><path d="M5 18h14"/>'),
  plus: svg('<path d="M12 6v12M6 12h12"/>')
};

function randomId() { return Math.random().toString(36).slice(2, 10).padEnd(8, '0'); }

// A file loaded straight onto a deck while there is no queue to hold it.
export function bareItem(file, deck) {
  const name = String(file.name || '').replace(/\.[^.]*$/, '') || String(file.name || '');
  return { id: randomId(), name, blob: file, type: file.type || '', fname: file.name || '', dur: 0, peaks: null, deck };
}

export class Deck {
  constructor(name, root) {
    this.name = name;
    this.item = null;
    this.qi = -1;
    this.cue = 0;
    this.pitch = 0;
    this.tempo = 0;
    this.karaoke = false;
    this.keyFree = false;    // a released tempo match has let the key go (rate.js keepsPitch)
    this.pfl = false;        // sent to the headphones' cue, before its fader and the crossfader
    this.onPfl = null;       // set by the booth: the headphones follow
    this.onPflShown = null;  // set by the channel strip: redraws its PFL button
    this.keepOnLoad = () => false;  // set by the booth: a new track keeps EQ and pitch
    this.hold = cueHold();   // the CUE button held down
    this.scratchRate = 1;
    this.drag = null;        // the platter's hold while it is dragged
    this.n = null;           // audio nodes, once the graph exists
    this.onVox = null;       // set by the channel strip: redraws its vocal button
    this.keep = null;        // preservesPitch as last written
    this.shown = {};         // what the display shows now, to touch the page only on change
    this.step = -2;
    const m = this.el = new Audio();
    m.preload = 'auto';
    m.preservesPitch = false;
    this.build(root);
    m.addEventListener('play', () => this.paint());
    m.addEventListener('pause', () => this.paint());
    this.endTold = false;    // the end of this play-through was told to the queue
    // A preview under the CUE button is no start of the track.
    m.addEventListener('playing', () => { if (link.queue && !this.drag && !this.hold.held) link.queue.onPlayStart(this); });
    // A platter dragged past the end ends nothing: the release decides.
    m.addEventListener('ended', () => { this.paint(); if (this.drag) this.drag.pastEnd = true; else this.tellEnd(); });
    m.addEventListener('loadedmetadata', () => this.redraw(true));
    // The queue's planned change follows every jump and speed change of the playing track.
    const replan = () => { if (link.queue && link.queue.replan && !this.drag) link.queue.replan(); };
    for (const ev of ['seeked', 'ratechange', 'pause', 'durationchange']) m.addEventListener(ev, replan);
  }

  // ---- the page ---------------------------------------------------------------------

  build(root) {
    this.root = root;
    root.setAttribute('data-deck', this.name);
    root.classList.add('deck', 'empty');
    root.setAttribute('role', 'group');
    root.setAttribute('aria-label', t('deck', { n: this.name }));
    const b = (cls, key, icon, fn, text) => {
      const n = el('button', { type: 'button', class: cls, 'data-ta': key, title: t(key), onclick: fn }, text || null);
      if (icon) n.insertAdjacentHTML('afterbegin', ICON[icon]);
      return n;
    };
    this.title = el('b', { class: 'deck-name', 'data-t': 'deck.empty' });
    this.time = el('span', { class: 'deck-time', text: '0:00 / 0:00' });
    this.bpm = el('span', { class: 'deck-bpm' });
    this.record = el('div', { class: 'record' }, el('span', { class: 'record-label', text: this.name }));
    this.loadBtn = b('load', 'deck.load', 'plus', (e) => { e.stopPropagation(); this.loadButton(); });
    // The load button sits over the platter but outside it: a control inside
    // a control is neither reachable nor announced properly.
    this.platter = el('div', { class: 'platter', tabindex: '0', role: 'button', 'data-ta': 'deck.scratch' }, this.record);
    this.canvas = el('canvas', { class: 'wave', 'data-ta': 'deck.seek', role: 'slider', tabindex: '0',
      'aria-valuemin': '0', 'aria-valuemax': '0', 'aria-valuenow': '0', 'aria-valuetext': '0:00 / 0:00' });
    this.pitchIn = el('input', { type: 'range', class: 'pitch-fader', min: '-8', max: '8', step: '0.1', value: '0', 'data-ta': 'deck.pitch' });
    this.rateOut = el('output', { class: 'deck-rate', 'data-ta': 'deck.pitch', text: '0.0%' });
    this.ppBtn = b('pp', 'deck.pp', 'play', () => this.toggle());
    this.file = el('input', { type: 'file', accept: ACCEPT, class: 'hidden' });
    root.append(
      el('div', { class: 'deck-head' },
        el('span', { class: 'deck-badge', text: this.name }),
        el('div', { class: 'deck-what' }, this.title, el('div', { class: 'deck-sub' }, this.time, this.bpm)),
        b('load-mini', 'deck.load', 'plus', () => this.loadButton()),
        b('eject', 'deck.remove', 'eject', () => this.unload())),
      el('div', { class: 'deck-body' },
        el('div', { class: 'platter-box' }, this.platter, this.loadBtn),
        el('div', { class: 'deck-pitch' },
          b('nudge', 'deck.pitch', null, () => this.setPitch(R.nudged(this.pitch, 1)), '+'),
          el('div', { class: 'vfader' }, this.pitchIn),
          b('nudge', 'deck.pitch', null, () => this.setPitch(R.nudged(this.pitch, -1)), '\u2212'),
          this.rateOut)),
      this.canvas,
      el('div', { class: 'transport' },
        // Its name starts with the word it shows, in every language; the hint follows unseen.
        this.cueButton = el('button', { type: 'button', class: 'cue', title: t('deck.cueHint') },
          'CUE', el('span', { class: 'sr-only', 'data-t': 'deck.cueHint', text: t('deck.cueHint') })),
        this.ppBtn,
        b('next', 'deck.loadNext', 'next', () => this.next())),
      this.file);
    TVL.fillIcons(root);
    this.pitchIn.addEventListener('input', () => this.setPitch(this.pitchIn.value));
    this.pitchIn.addEventListener('dblclick', () => this.setPitch(0));
    this.rateOut.addEventListener('dblclick', () => this.setPitch(0));
    this.canvas.addEventListener('pointerdown', (e) => this.seekAt(e));
    this.canvas.addEventListener('keydown', (e) => this.seekKey(e));
    this.file.addEventListener('change', () => {
      const f = this.file.files && this.file.files[0];
      this.file.value = '';
      if (f) this.load(bareItem(f, this.name), -1, this.playAfterChoice);
    });
    this.platterEvents();
    this.cueEvents();
    // Files dropped on the deck's column join its list (or load at once without a queue).
    root.addEventListener('dragover', (e) => { if (hasFiles(e)) { e.preventDefault(); root.classList.add('drop'); } });
    root.addEventListener('dragleave', (e) => { if (!root.contains(e.relatedTarget)) root.classList.remove('drop'); });
    root.addEventListener('drop', (e) => {
      root.classList.remove('drop');
      const files = Array.from((e.dataTransfer && e.dataTransfer.files) || []);
      if (!files.length) return;
      e.preventDefault();
      this.dropFiles(files);
    });
  }

  dropFiles(files) {
    if (link.queue) { link.queue.addFiles(files, this.name); return; }
    const f = files.find((x) => /^audio\//.test(x.type || '') || /\.(mp3|m4a|aac|wav|ogg|oga|opus|flac|webm)$/i.test(x.name || ''));
    if (f) this.load(bareItem(f, this.name), -1, false);
  }

  // ---- audio ------------------------------------------------------------------------

  // Builds the deck's chain once, when the console's graph is made:
  // source → dry + vocal remover → low shelf → peaking → high shelf → vol → xf → music,
  // with a level analyser on vol.
  connect(A) {
    if (this.n) return;
    const c = A.ctx;
    const gain = (v) => { const g = c.createGain(); g.gain.value = v; return g; };
    const filter = (type, f, q) => { const n = c.createBiquadFilter(); n.type = type; n.frequency.value = f; if (q) n.Q.value = q; return n; };
    const src = c.createMediaElementSource(this.el);
    const dry = gain(1), wet = gain(0);
    src.connect(dry);
    // Vocal remover: the side 0.7·(L − R) takes out what sits in the middle
    // (usually the voice); the mid's bass, 0.5·(L + R) under 150 Hz, puts the
    // kick and bass back. Both are mono and reach both output channels.
    const split = c.createChannelSplitter(2);
    src.connect(split);
    const sideL = gain(0.7), sideR = gain(-0.7), midL = gain(0.5), midR = gain(0.5);
    split.connect(sideL, 0); split.connect(sideR, 1); split.connect(midL, 0); split.connect(midR, 1);
    const lp1 = filter('lowpass', 150), lp2 = filter('lowpass', 150);
    midL.connect(lp1); midR.connect(lp1); lp1.connect(lp2);
    sideL.connect(wet); sideR.connect(wet); lp2.connect(wet);
    const lo = filter('lowshelf', 250), mid = filter('peaking', 1000, 0.8), hi = filter('highshelf', 4000);
    dry.connect(lo); wet.connect(lo); lo.connect(mid); mid.connect(hi);
    const vol = gain(1), xf = gain(1), an = c.createAnalyser(), pfl = gain(this.pfl ? 1 : 0);
    an.fftSize = 512;
    hi.connect(vol); vol.connect(xf); xf.connect(A.music); vol.connect(an);
    // The cue takes the deck after its equaliser, before fader and crossfader.
    hi.connect(pfl); pfl.connect(A.cue);
    this.n = { ctx: c, dry, wet, lo, mid, hi, vol, xf, an, pfl, buf: new Uint8Array(512) };
    this.setVox(this.karaoke, true);
  }

  // PFL: this deck in the headphones whatever its fader and the crossfader say.
  setPfl(on) {
    this.pfl = !!on;
    if (this.n) this.n.pfl.gain.setTargetAtTime(this.pfl ? 1 : 0, this.n.ctx.currentTime, 0.005);
    if (this.onPflShown) this.onPflShown(this.pfl);
    if (this.onPfl) this.onPfl(this.pfl);
  }

  setVox(on, quiet) {
    this.karaoke = !!on;
    if (this.n) {
      const now = this.n.ctx.currentTime, tc = quiet ? VOX_TC_QUIET : VOX_TC;
      this.n.dry.gain.setTargetAtTime(on ? 0 : 1, now, tc);
      this.n.wet.gain.setTargetAtTime(on ? 1 : 0, now, tc);
    }
    if (on && !quiet) this.warnMono();
    if (this.onVox) this.onVox();
  }

  // The vocal remover can do little with a mono file or one whose sides are
  // nearly equal: say so once per item.
  warnMono() {
    const it = this.item;
    if (!it || !this.karaoke || it.monoWarned) return;
    const mono = it.chans === 1 || (typeof it.side === 'number' && it.chans >= 2 && it.side < 0.02);
    if (!mono) return;
    it.monoWarned = true;
    TVL.toast(t('vox.mono', { name: it.name }));
  }

  // ---- playback ---------------------------------------------------------------------

  playing() { return !this.el.paused && !this.el.ended; }
  position() { return this.el.currentTime || 0; }
  speed() { return this.el.playbackRate || 1; }
  seek(s) { this.el.currentTime = Math.max(0, Number(s) || 0); }

  // One end per play-through, however it came (the media's end, or the
  // queue stopping a track whose sound is over).
  tellEnd() {
    if (this.endTold) return;
    this.endTold = true;
    if (link.queue) link.queue.onDeckEnded(this);
  }
  endNow() {
    this.el.pause();
    this.paint();
    this.tellEnd();
  }
  duration() {
    const d = this.el.duration;
    if (isFinite(d) && d > 0) return d;
    return this.item && this.item.dur > 0 ? this.item.dur : NaN;
  }
  remaining() { return R.remaining(this.el.duration, this.el.currentTime, this.el.playbackRate); }
  rateFactor() { return R.rateFactor(this.pitch, this.tempo); }

  applyRate() {
    const dragging = !!this.drag;
    const keep = R.keepsPitch(this.tempo, dragging, this.keyFree);
    if (keep !== this.keep) {
      this.keep = keep;
      this.el.preservesPitch = keep;
      if ('webkitPreservesPitch' in this.el) this.el.webkitPreservesPitch = keep;
    }
    const rate = R.playbackRate(this.pitch, this.tempo, dragging ? this.scratchRate : null);
    this.el.defaultPlaybackRate = rate;  // a new source starts at the default rate
    this.el.playbackRate = rate;
    this.rateOut.textContent = R.rateText(this.pitch, this.tempo);
    const bpm = this.item && link.queue && link.queue.bpmOf ? link.queue.bpmOf(this.item) : 0;
    this.bpm.textContent = R.bpmText(bpm, this.pitch, this.tempo);
    if (document.activeElement !== this.pitchIn) this.pitchIn.value = String(this.pitch);
    TVL.setRange(this.pitchIn);
  }

  setPitch(v) {
    this.pitch = R.pitchValue(v);
    this.applyRate();
  }

  // Plays; `user` says the broadcaster asked, so a refusal is worth a word.
  async play(user) {
    if (!this.item) return false;
    this.endTold = false;
    await audio();
    try {
      await this.el.play();
      return true;
    } catch (e) {
      if (user) TVL.toast(t('deck.playFail', { e: (e && e.message) || String(e) }));
      return false;
    }
  }

  pause() { this.el.pause(); }

  loadItem(i, play) {
    const q = link.queue;
    const it = q && q.items[i];
    if (it) this.load(it, i, play);
  }

  load(item, qi, play) {
    audio();  // loading is a sound action: the graph (and this deck's chain) exists from here on
    if (!item.url) item.url = URL.createObjectURL(item.blob);
    this.item = item;
    this.qi = qi;
    this.cue = 0;
    this.tempo = 0;
    this.keyFree = false;
    this.endTold = false;
    if (link.queue && link.queue.cancelGlide) link.queue.cancelGlide(this);
    // A new track starts flat (EQ and pitch at 0) unless the DJ keeps them.
    if (!this.keepOnLoad()) {
      this.pitch = 0;
      if (this.channel) this.channel.resetEq();
    }
    this.el.src = item.url;
    this.applyRate();
    if (this.karaoke) this.warnMono();
    this.paint();
    this.redraw(true);
    if (link.queue) link.queue.render();
    if (play) this.play(false);
  }

  unload() {
    this.el.pause();
    this.el.removeAttribute('src');
    this.el.load();
    this.item = null;
    this.qi = -1;
    this.cue = 0;
    this.paint();
    this.redraw(true);
    if (link.queue) link.queue.render();
  }

  // The next item for this deck, as the queue chooses it; none opens the
  // file chooser (the running mode's list, or this deck's).
  next() { this.chooseAndLoad(this.playing(), true); }
  loadButton() { this.chooseAndLoad(false, false); }

  chooseAndLoad(play, modeList) {
    const q = link.queue;
    if (!q) { this.playAfterChoice = play; this.file.click(); return; }
    const i = q.pick(this);
    if (i >= 0) { this.loadItem(i, play); return; }
    q.choose(modeList && q.mode ? q.mode : this.name);
  }

  toggle() {
    if (!this.item) {
      const q = link.queue;
      if (!q) { this.playAfterChoice = true; this.file.click(); return; }
      const i = q.pick(this);
      if (i < 0) { q.choose(q.mode || this.name); return; }
      this.loadItem(i, false);
      this.play(true);
      return;
    }
    if (this.playing()) this.el.pause();
    else this.play(true);
  }

  cueBtn() {
    const r = cuePress({ hasItem: !!this.item, playing: this.playing(), pos: this.el.currentTime, cue: this.cue });
    if (!r) return false;
    this.cue = r.cue;
    if (r.pause) this.el.pause();
    if (r.seek !== null) this.el.currentTime = r.seek;
    this.redraw(true);
    return true;
  }

  // The CUE button by pointer and by keyboard (Space or Enter held): a press
  // acts at once (cueBtn); held past HOLD_MS it previews from the cue point
  // until let go, then stops back at the cue point.
  cueEvents() {
    const b = this.cueButton;
    let timer = 0, touched = -Infinity;
    const down = () => {
      touched = performance.now();
      if (this.hold.held || !this.cueBtn()) return;
      const t0 = performance.now();
      this.hold.down(t0);
      timer = setTimeout(() => {
        if (!this.hold.tick(Math.max(performance.now(), t0 + HOLD_MS))) return;
        this.el.currentTime = this.cue;
        this.root.classList.add('previewing');
        this.play(false);
      }, HOLD_MS);
    };
    const up = () => {
      clearTimeout(timer);
      if (!this.hold.held) return;
      touched = performance.now();
      const was = this.hold.up();
      if (!was) return;
      this.root.classList.remove('previewing');
      this.el.pause();
      this.el.currentTime = this.cue;
      this.redraw(true);
    };
    b.addEventListener('pointerdown', (e) => {
      if (e.button > 0) return;
      e.preventDefault();
      try { b.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
      b.focus();
      down();
    });
    b.addEventListener('pointerup', up);
    b.addEventListener('pointercancel', up);
    b.addEventListener('lostpointercapture', up);
    b.addEventListener('keydown', (e) => {
      if (e.key !== ' ' && e.key !== 'Enter') return;
      e.preventDefault();
      if (!e.repeat) down();
    });
    b.addEventListener('keyup', (e) => { if (e.key === ' ' || e.key === 'Enter') { e.preventDefault(); up(); } });
    b.addEventListener('blur', up);
    b.addEventListener('contextmenu', (e) => e.preventDefault());  // a long touch is a hold, not a menu
    // Pointer and keys did the work; a click without them (assistive
    // technology) is a plain press.
    b.addEventListener('click', (e) => {
      e.preventDefault();
      if (performance.now() - touched > 500) this.cueBtn();
    });
  }

  seekAt(e) {
    const dur = this.duration();
    if (!this.item || !(dur > 0)) return;
    const r = this.canvas.getBoundingClientRect();
    this.el.currentTime = seekFraction(e.clientX, r.left, r.width) * dur;
    this.redraw(true);
  }

  // The waveform as a keyboard slider: arrows move 5 s, page keys 30 s,
  // Home and End go to the track's ends.
  seekKey(e) {
    const dur = this.duration();
    const step = { ArrowLeft: -5, ArrowDown: -5, ArrowRight: 5, ArrowUp: 5, PageDown: -30, PageUp: 30 }[e.key];
    if (!this.item || !(dur > 0) || (step === undefined && e.key !== 'Home' && e.key !== 'End')) return;
    e.preventDefault();
    const pos = this.el.currentTime || 0;
    const to = e.key === 'Home' ? 0 : e.key === 'End' ? dur - 0.5 : pos + step;
    this.el.currentTime = Math.max(0, Math.min(dur - 0.5, to));
    this.redraw(true);
  }

  // ---- the platter ------------------------------------------------------------------

  platterEvents() {
    const p = this.platter;
    const angle = (e) => {
      const r = p.getBoundingClientRect();
      return SC.angleAt(r.left + r.width / 2, r.top + r.height / 2, e.clientX, e.clientY);
    };
    p.addEventListener('pointerdown', (e) => {
      const dur = this.duration();
      if (!this.item || !(dur > 0) || e.button > 0) return;
      e.preventDefault();
      p.focus();
      try { p.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer */ }
      audio();
      const now = performance.now();
      this.drag = { hold: { angle: angle(e), t: now, pos: this.el.currentTime }, pos: this.el.currentTime, was: this.playing(), lastSeek: 0, dur };
      this.el.pause();
      this.root.classList.add('scratching');
    });
    p.addEventListener('pointermove', (e) => {
      const d = this.drag;
      if (!d) return;
      const now = performance.now();
      const m = SC.scratchMove(d.hold, angle(e), now, d.dur);
      d.hold = m.hold;
      d.pos = m.pos;
      const a = SC.scratchAction(m, this.el.currentTime, d.lastSeek, now);
      if (a.play) {
        this.scratchRate = a.rate;
        this.applyRate();
        // An ended element would start again from 0:00: put it back under the hand first.
        if (a.seek !== null || this.el.ended) this.el.currentTime = m.pos;
        if (this.el.paused) this.el.play().catch(() => { /* the hand keeps turning */ });
      } else {
        this.el.pause();
        if (a.seek !== null) { this.el.currentTime = a.seek; d.lastSeek = now; }
      }
      this.turn(m.pos);
    });
    const release = () => {
      const d = this.drag;
      if (!d) return;
      this.el.currentTime = d.pos;
      this.drag = null;
      this.scratchRate = 1;
      this.applyRate();
      this.root.classList.remove('scratching');
      if (d.was) this.play(false); else this.el.pause();
      this.redraw(true);
      if (link.queue && link.queue.replan) link.queue.replan();
    };
    p.addEventListener('pointerup', release);
    p.addEventListener('pointercancel', release);
    p.addEventListener('keydown', (e) => {
      if (e.key === ' ' || e.key === 'Spacebar') { e.preventDefault(); this.toggle(); return; }
      if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
      e.preventDefault();
      if (!this.item) return;
      const dur = this.duration();
      let to = this.el.currentTime + (e.key === 'ArrowRight' ? KEY_SEEK_S : -KEY_SEEK_S);
      if (dur > 0) to = Math.min(dur, to);
      this.el.currentTime = Math.max(0, to);
      this.redraw(true);
    });
  }

  turn(pos) {
    const a = Math.round(SC.recordAngle(pos) * 10) / 10;
    if (a !== this.shown.angle) { this.shown.angle = a; this.record.style.transform = 'rotate(' + a + 'deg)'; }
  }

  // ---- display ----------------------------------------------------------------------

  // Title, play button and states that change with the track, not the frame.
  paint() {
    if (this.item) {
      this.title.removeAttribute('data-t');
      this.title.textContent = this.item.name;
      this.title.title = this.item.fname || this.item.name;
    } else {
      this.title.setAttribute('data-t', 'deck.empty');
      this.title.textContent = t('deck.empty');
      this.title.removeAttribute('title');
    }
    const on = this.playing();
    if (this.shown.pp !== on) {
      this.shown.pp = on;
      this.ppBtn.querySelector('svg').outerHTML = ICON[on ? 'pause' : 'play'];
      this.ppBtn.setAttribute('aria-pressed', String(on));
    }
    this.root.classList.toggle('empty', !this.item);
    this.root.classList.toggle('playing', on);
    this.applyRate();
  }

  relabel() {
    this.root.setAttribute('aria-label', t('deck', { n: this.name }));
    this.root.querySelectorAll('button[data-ta]').forEach((b) => { b.title = t(b.getAttribute('data-ta')); });
    this.root.querySelector('.cue').title = t('deck.cueHint');
    this.paint();
  }

  // Runs every animation frame.
  frame() {
    const pos = this.el.currentTime || 0, dur = this.duration();
    if (!this.drag) this.turn(pos);
    const time = TVL.fmtTime(pos) + ' / ' + TVL.fmtTime(dur > 0 ? dur : 0);
    if (time !== this.shown.time) {
      this.shown.time = time;
      this.time.textContent = time;
      const c = this.canvas;
      c.setAttribute('aria-valuemax', String(Math.round(dur > 0 ? dur : 0)));
      c.setAttribute('aria-valuenow', String(Math.round(pos)));
      c.setAttribute('aria-valuetext', time);
    }
    const ending = !!this.item && this.playing() && this.remaining() < ENDING_S;
    if (ending !== this.shown.ending) { this.shown.ending = ending; this.root.classList.toggle('ending', ending); }
    if (waveStep(pos, dur) !== this.step) this.redraw(false);
  }

  // Draws the waveform: when forced, or when the playhead reached another
  // of the 400 steps across the track.
  redraw(force) {
    const pos = this.el.currentTime || 0, dur = this.duration();
    const step = waveStep(pos, dur);
    if (!force && step === this.step) return;
    this.step = step;
    const c = this.canvas, w = c.clientWidth, h = c.clientHeight;
    if (!w || !h) return;
    const dpr = window.devicePixelRatio || 1;
    if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
      c.width = Math.round(w * dpr);
      c.height = Math.round(h * dpr);
    }
    const g = c.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    drawWave(g, { w, h, peaks: this.item && this.item.peaks, pos, dur: this.item ? dur : 0, cue: this.item ? this.cue : 0 });
    this.redraws = (this.redraws || 0) + 1;
  }

  // Level after the channel fader, 0…1.
  level(fn) {
    if (!this.n) return 0;
    this.n.an.getByteTimeDomainData(this.n.buf);
    return fn(this.n.buf);
  }
}

function hasFiles(e) {
  const types = e.dataTransfer && e.dataTransfer.types;
  return !!types && Array.prototype.indexOf.call(types, 'Files') >= 0;
}
