// The status card: what is on the air, who listens, and the show's switches
// (approval, chat, the programme mode, the title on air). Going live has its
// own panel inside this card (panels/live.js). Everything is drawn from the
// state of the last status record; the decisions are in status_view.js.
/* global TVL */
import { $, $$, show, setText, setLabel } from '../dom.js?v=1.5.4';
import * as AU from '../uplink.js?v=1.5.4';
import { cardView, switchBody, modePress, followValue, TITLE_DELAY_MS } from '../status_view.js?v=1.5.4';

export function mount(host, ctx) {
  const S = ctx.state;
  const t = (k, v) => TVL.t(k, v);
  const at = (sel) => $(sel, host);
  const kindPill = at('#kindPill'), chip = at('#airChip'), apprBtn = at('#apprBtn'), chatBtn = at('#chatBtn');
  const title = at('#title'), modeBtns = $$('#modeSeg [data-mode]', host);

  function draw() {
    const st = S.status;
    if (!st) return;
    const v = cardView(S);
    apprBtn.classList.toggle('on', v.approval.on);
    setLabel(apprBtn, v.approval.key);
    chatBtn.classList.toggle('on', v.chat.on);
    setLabel(chatBtn, v.chat.key);
    modeBtns.forEach((b) => { b.setAttribute('aria-pressed', String(b.getAttribute('data-mode') === v.mode)); });
    const typed = followValue({ focused: document.activeElement === title, dirty: !!S.titleDirty, value: title.value }, st.title || '');
    if (typed !== null) title.value = typed;
    setText(at('#limitPill'), 'limit', v.limit);
    at('#npText').textContent = v.np.text;
    show(at('#npLine'), v.np.shown);
    chip.classList.toggle('live', v.chip.live);
    setText(chip, v.chip.key);
    setText(kindPill, v.kind.key);
    kindPill.className = 'pill' + (v.kind.brand ? ' brand' : '');
    show(kindPill, v.kind.shown);
    setText(at('#countLine'), v.count.key, v.count.vars);
  }
  ctx.on('status', draw);

  apprBtn.addEventListener('click', async () => {
    if (await ctx.saveSettings(switchBody('approval', S))) ctx.poll();
  });
  chatBtn.addEventListener('click', () => { ctx.saveSettings(switchBody('chat', S)); });
  modeBtns.forEach((b) => {
    b.addEventListener('click', async () => {
      const p = modePress(b.getAttribute('data-mode'), S.mode, S.list);
      if (!p) return;
      // A new mode restarts every listener's player: say so while anybody listens.
      if (p.ask && !window.confirm(t('mode.changeQ', { n: p.ask.n, mode: t('mode.' + p.ask.mode) }))) return;
      const r = await ctx.saveSettings(p.body);
      if (r && typeof r.gen === 'number') AU.encoderConfig(r.gen, S.mode);
    });
  });

  let titleTimer = 0;
  title.addEventListener('input', () => {
    const mark = ++S.titleDirty;
    clearTimeout(titleTimer);
    titleTimer = setTimeout(async () => {
      try { await ctx.api('settings', { title: title.value }); } catch (e) { /* the next poll shows the server's title */ }
      if (S.titleDirty === mark) S.titleDirty = 0;
    }, TITLE_DELAY_MS);
  });

  return {
    update() { /* drawn with the poll's status record */ },
    relabel() { /* the shell re-applies the last status record */ }
  };
}
