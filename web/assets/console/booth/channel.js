// A channel strip of the mixer, one per deck: three-band equaliser, the
// vocal remover's button, the headphones' PFL button, the channel fader and
// the level meter.
/* global TVL */
import { el, setLabel } from '../dom.js?v=1.5.4';
import { faderGain } from './mix.js?v=1.5.4';

const EQ = [['hi', 'eq.hi'], ['mid', 'eq.mid'], ['lo', 'eq.lo']];

export class Channel {
  constructor(deck, host) {
    this.deck = deck;
    deck.channel = this;
    deck.onVox = () => this.voxLabel();
    this.eq = {};
    const knobs = EQ.map(([band, key]) => {
      const r = el('input', { type: 'range', class: 'eq-' + band, min: '-26', max: '6', step: '1', value: '0', 'data-ta': key, 'data-band': band });
      r.addEventListener('input', () => this.sync());
      r.addEventListener('dblclick', () => { r.value = '0'; this.sync(); });
      this.eq[band] = r;
      return el('label', { class: 'eq-band' }, el('span', { 'data-t': key }), r);
    });
    this.vox = el('button', { type: 'button', class: 'vox', 'data-t': 'vox.on', 'aria-pressed': 'false', title: TVL.t('vox.tip') });
    this.vox.addEventListener('click', () => deck.setVox(!deck.karaoke));
    // PFL: an icon button (headphones), named in words for screen readers and as a tooltip.
    this.pflBtn = el('button', { type: 'button', class: 'pfl', 'data-i': 'headphones', 'data-ta': 'dj.pfl', title: TVL.t('dj.pfl'), 'aria-pressed': 'false' });
    this.pflBtn.addEventListener('click', () => deck.setPfl(!deck.pfl));
    deck.onPflShown = (on) => this.pflBtn.setAttribute('aria-pressed', String(on));
    this.fader = el('input', { type: 'range', class: 'ch-fader', min: '0', max: '100', step: '1', value: '100', 'data-ta': 'deck.vol' });
    this.fader.addEventListener('input', () => this.sync());
    this.bar = el('i');
    host.classList.add('strip');
    host.setAttribute('data-strip', deck.name);
    host.append(
      el('span', { class: 'strip-name', text: deck.name }),
      el('div', { class: 'eqs' }, knobs),
      el('div', { class: 'strip-btns' }, this.vox, this.pflBtn),
      el('div', { class: 'ch-fader-row' }, el('div', { class: 'vfader' }, this.fader), el('span', { class: 'meter' }, this.bar)));
    TVL.fillIcons(host);
    this.sync();
  }

  // Equaliser gains in dB as set; the channel's volume as the fader squared.
  sync() {
    Object.values(this.eq).forEach((r) => TVL.setRange(r));
    TVL.setRange(this.fader);
    const n = this.deck.n;
    if (!n) return;
    n.hi.gain.value = Number(this.eq.hi.value);
    n.mid.gain.value = Number(this.eq.mid.value);
    n.lo.gain.value = Number(this.eq.lo.value);
    n.vol.gain.value = faderGain(this.fader.value);
  }

  // A new track starts with the equaliser flat.
  resetEq() {
    for (const r of Object.values(this.eq)) r.value = '0';
    this.sync();
  }

  voxLabel() {
    const on = this.deck.karaoke;
    this.vox.setAttribute('aria-pressed', String(on));
    setLabel(this.vox, on ? 'vox.kara' : 'vox.on');
  }

  relabel() { this.vox.title = TVL.t('vox.tip'); this.pflBtn.title = TVL.t('dj.pfl'); }

  meter(v) {
    const s = Math.round(v * 100) / 100;
    if (s !== this.shown) { this.shown = s; this.bar.style.transform = 'scaleY(' + s + ')'; }
  }
}
