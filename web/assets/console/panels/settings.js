// The settings card: the station's name, tagline and listener cap, its icon,
// the DuckDNS name, the relay feed (a panel of its own inside this card), the
// password and signing out. Fields follow the status records without
// overwriting typing; the decisions are in settings_view.js.
/* global TVL */
import { $, show, setNote } from '../dom.js?v=1.5.4';
import { stationBody, stationFields, fillsForm, iconView, iconError, duckView, duckBody, DUCK_REMOVE, DUCK_RECHECK_MS,
  passwordChange } from '../settings_view.js?v=1.5.4';
import { followValue } from '../status_view.js?v=1.5.4';

export function mount(host, ctx) {
  const S = ctx.state;
  const t = (k, v) => TVL.t(k, v);
  const at = (sel) => $(sel, host);
  const station = at('#setStation'), tagline = at('#setTagline'), max = at('#setMax');
  const duckName = at('#duckName'), duckToken = at('#duckToken');

  function fill(f) {
    station.value = f.station;
    tagline.value = f.tagline;
    if (f.max !== undefined) max.value = f.max;
  }

  function drawIcon(st) {
    const v = iconView(st);
    const src = TVL.iconUrl(192, v.icon);
    const img = at('#iconPrev');
    if (img.getAttribute('src') !== src) img.setAttribute('src', src);
    show(at('#iconReset'), v.reset);
  }

  function drawDuck(st) {
    const v = duckView(st);
    show(at('#duckBox'), v.shown);
    setNote(at('#duckState'), v.note.kind, v.note.key, v.note.vars);
    const name = followValue({ focused: document.activeElement === duckName, dirty: !!S.duckDirty, value: duckName.value }, v.name);
    if (name !== null) duckName.value = name;
    duckToken.placeholder = v.tokenPh;
    show(at('#duckRemove'), v.remove);
  }

  ctx.on('status', (st) => {
    drawIcon(st);
    drawDuck(st);
    if (fillsForm(S.filled, st)) { S.filled = true; fill(stationFields(st, true)); }
  });

  at('#stationForm').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (await ctx.saveSettings(stationBody({ station: station.value, tagline: tagline.value, max: max.value }))) {
      // Show what the station kept.
      fill(stationFields(S.status, false));
      TVL.toast(t('saved'));
    }
  });

  at('#iconFile').addEventListener('change', async function () {
    const f = this.files && this.files[0];
    this.value = '';
    if (!f) return;
    try {
      const p = await TVL.makeIcons(f);
      ctx.applyStatus(await ctx.api('iconset', { p512: p.p512, p192: p.p192 }));
      TVL.toast(t('icon.saved'));
    } catch (e) {
      const m = iconError(e.message);
      TVL.toast(m.key ? t(m.key) : m.text);
    }
  });
  at('#iconReset').addEventListener('click', async () => {
    try {
      ctx.applyStatus(await ctx.api('iconset', { reset: true }));
      TVL.toast(t('saved'));
    } catch (e) {
      TVL.toast(e.message);
    }
  });

  duckName.addEventListener('input', () => { S.duckDirty = true; });
  at('#duckForm').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (await ctx.saveSettings(duckBody({ name: duckName.value, token: duckToken.value }))) {
      duckToken.value = '';
      S.duckDirty = false;
      if (S.status) drawDuck(S.status);
      TVL.toast(t('saved'));
      setTimeout(ctx.poll, DUCK_RECHECK_MS);
    }
  });
  at('#duckRemove').addEventListener('click', () => { ctx.saveSettings(DUCK_REMOVE); });

  at('#pwForm').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const c = passwordChange({ old: at('#pwOld').value, next: at('#pwNew').value });
    if (c.error) { TVL.toast(t(c.error)); return; }
    try {
      await ctx.api('settings', c.body);
      at('#pwForm').reset();
      TVL.toast(t('pw.changed'));
    } catch (e) {
      TVL.toast(e.message);
    }
  });

  at('#logoutBtn').addEventListener('click', () => ctx.logOut());

  return {
    update() { /* drawn from the status records */ },
    relabel() { /* its texts are bound to their keys; the shell re-applies the last record */ }
  };
}
