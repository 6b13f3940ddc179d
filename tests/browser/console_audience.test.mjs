// The console's audience panels in headless Chromium against the real station:
// the listener list (approve, decline, remove, one request per press, the
// Turkish search, the 120-row cut), the chat, and the invitations (making,
// copying, using, revoking, clearing the expired, invitation-only mode).
// With TVL_SHOTS=/some/folder it also photographs a busy console.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { startStation, setUp, launch, until, runner, dictionary, sleep, watchPage } from './harness.mjs';

const D = dictionary();
const EN = D.en;
const R = runner();
const SHOTS = process.env.TVL_SHOTS || '';
const TITLE = 'Tavrilo Pro · ' + EN['c.title'];
const fill = (s, v) => s.replace(/\{(\w+)\}/g, (m, k) => (v[k] === undefined ? m : String(v[k])));

const { station, browser } = await R.startUp(async () => {
  const s = await setUp(await startStation());
  await s.act('settings', { approval: true });
  const b = await launch(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']);
  return { station: s, browser: b };
});
R.atEnd(() => browser.close());
R.atEnd(() => station.stop());

// A signed-in console page that records its API calls (with bodies) and may read the clipboard.
async function openConsole(st, { locale = 'en-US', viewport = { width: 1280, height: 900 } } = {}) {
  const ctx = await browser.newContext({ locale, viewport });
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: st.url.replace(/\/$/, '') });
  await ctx.addInitScript((t) => { if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); localStorage.setItem('tvl_token', t); } }, st.token);
  const page = await ctx.newPage();
  watchPage(page, (action, r) => action !== 'ingest' &&
    { action, at: Date.now(), body: r.postData() ? JSON.parse(r.postData()) : null });
  await page.goto(st.url + 'console.html');
  await until(page, () => !document.getElementById('consoleView').classList.contains('hidden'));
  return page;
}
const calls = (page, action) => page.calls.filter((c) => c.action === action);
const people = '[data-panel=people]', invites = '[data-panel=invites]', chat = '[data-panel=chat]';
const exact = (s) => new RegExp('^' + s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
const rowOf = (page, name) => page.locator(`${people} .person`).filter({ has: page.locator('.name', { hasText: exact(name) }) });
const invRow = (page, code) => page.locator(`${invites} .inv-row[data-code="${code}"]`);
const names = (page) => page.$$eval(`${people} .person .name`, (els) => els.map((e) => e.textContent));
const keysIn = (loc) => loc.locator('[data-t]').evaluateAll((els) => els.map((e) => e.getAttribute('data-t')));
const waitTitle = (page, want) => until(page, (w) => document.title === w, want, 8000);
const waitToast = (page, want) => until(page, (w) => { const e = document.querySelector('.toast.show'); return e && e.textContent === w; }, want, 8000);
// Hides the toast an earlier step left showing (it stays 3.2 s), so that the
// next waitToast sees only one that the next action brings.
const clearToast = (page) => page.evaluate(() => { const e = document.querySelector('.toast'); if (e) e.classList.remove('show'); });
// Each listener joins from an address of its own (127.0.1.1 and up), as people
// at their homes do: the station limits joins per address, and a kick keeps
// the kicked listener's address out for a while.
let joins = 0;
function joinFromOwnAddress(st, body) {
  const n = joins++;
  const text = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = http.request(st.url + 'api/join', {
      method: 'POST', localAddress: `127.0.${1 + Math.floor(n / 250)}.${1 + (n % 250)}`,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) },
    }, (res) => {
      let got = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { got += d; });
      res.on('end', () => { try { resolve({ status: res.statusCode, body: JSON.parse(got) }); } catch (e) { reject(e); } });
    });
    req.on('error', reject);
    req.end(text);
  });
}
async function join(name, extra = {}, st = station) {
  const r = await joinFromOwnAddress(st, { name, ...extra });
  if (r.status !== 200) throw new Error(`join ${name}: ${r.status} ${JSON.stringify(r.body)}`);
  return { name, ...r.body };
}
async function listed(st = station) { return (await st.act('dj')).list; }

const page = await R.startUp(() => openConsole(station));
R.atEnd(() => page.context().close());

let pat, quinn;
await R.run('approving a pending listener: the title counts the waiting, the row turns approved', async () => {
  pat = await join('Pat');
  quinn = await join('Quinn');
  assert.deepEqual([pat.status, quinn.status], ['pending', 'pending']);
  await waitTitle(page, '(2) ' + TITLE);
  const row = rowOf(page, 'Pat');
  await row.waitFor();
  assert.deepEqual(await keysIn(row), ['people.pending', 'people.approve', 'people.reject']);
  assert.equal(await row.locator('[data-t="people.pending"]').textContent(), EN['people.pending']);
  await row.locator('[data-t="people.approve"]').click();
  await row.locator('[data-t="people.kick"]').waitFor();
  assert.deepEqual(await keysIn(row), ['people.waitLive', 'people.kick']);
  assert.deepEqual(calls(page, 'approve').map((c) => c.body), [{ id: pat.id }]);
  await waitTitle(page, '(1) ' + TITLE);
  assert.equal((await listed()).find((r) => r.id === pat.id).status, 'approved');
});

await R.run('a second quick press sends one request, also after a poll redrew the list', async () => {
  // The answer is held for 2.6 s, so a poll redraws the row meanwhile.
  await page.route('**/api/approve', async (r) => { await sleep(2600); await r.continue().catch(() => {}); });
  const before = calls(page, 'approve').length;
  const press = () => page.evaluate((id) => {
    const b = document.querySelector(`[data-panel=people] .person[data-id="${id}"] [data-t="people.approve"]`);
    b.click();
    return b.disabled;
  }, quinn.id);
  assert.equal(await press(), true, 'disabled by the press');
  assert.equal(await press(), true);
  const polls = calls(page, 'dj').length;
  while (calls(page, 'dj').length < polls + 1) await sleep(100);
  await sleep(300);
  assert.equal(await press(), true, 'still disabled after the redraw');
  await rowOf(page, 'Quinn').locator('[data-t="people.kick"]').waitFor({ timeout: 8000 });
  await page.unroute('**/api/approve');
  assert.equal(calls(page, 'approve').length - before, 1);
  await waitTitle(page, TITLE);
});

await R.run('declining and removing listeners; a refused press is toasted and its button comes back', async () => {
  const rita = await join('Rita');
  const kim = await join('Kim');
  await station.act('approve', { id: kim.id });
  await rowOf(page, 'Rita').locator('[data-t="people.reject"]').click();
  await rowOf(page, 'Rita').waitFor({ state: 'detached' });
  await rowOf(page, 'Kim').locator('[data-t="people.kick"]').click();
  await rowOf(page, 'Kim').waitFor({ state: 'detached' });
  assert.deepEqual(calls(page, 'reject').map((c) => c.body), [{ id: rita.id }]);
  assert.deepEqual(calls(page, 'kick').map((c) => c.body), [{ id: kim.id }]);
  const ids = (await listed()).map((r) => r.id);
  assert.ok(!ids.includes(rita.id) && !ids.includes(kim.id));
  // The listener left before the press reached the server; polls are held so the row stays.
  const gary = await join('Gary');
  await rowOf(page, 'Gary').waitFor();
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/api/dj', async (r) => { await held; await r.continue().catch(() => {}); });
  await station.call('leave', { id: gary.id, key: gary.key });
  const btn = rowOf(page, 'Gary').locator('[data-t="people.approve"]');
  await clearToast(page);
  await btn.click();
  await waitToast(page, EN['e.no_listener']);
  await until(page, (id) => !document.querySelector(`.person[data-id="${id}"] [data-t="people.approve"]`).disabled, gary.id);
  release();
  await page.unroute('**/api/dj');
  await rowOf(page, 'Gary').waitFor({ state: 'detached' });
});

await R.run('the search lower-cases with Turkish rules: a dotless ı finds a capital I', async () => {
  for (const n of ['IRMAK', 'Işık Su', 'İpek', 'Selin']) await join(n);
  await rowOf(page, 'Selin').waitFor();
  const search = page.locator(`${people} [data-role=search]`);
  assert.equal(await search.getAttribute('placeholder'), EN['people.filter']);
  await search.fill('ı');
  await until(page, () => document.querySelectorAll('[data-panel=people] .person').length === 2);
  assert.deepEqual((await names(page)).sort(), ['IRMAK', 'Işık Su']);
  await search.fill('İP');
  await until(page, () => document.querySelectorAll('[data-panel=people] .person').length === 1);
  assert.deepEqual(await names(page), ['İpek']);
  // A poll keeps the filter; the note counts what is hidden.
  await sleep(2300);
  assert.deepEqual(await names(page), ['İpek']);
  const total = (await station.act('dj')).total;
  assert.equal(await page.textContent(`${people} [data-role=shown]`), fill(EN['people.shown'], { a: 1, b: total }));
  await search.fill('');
  await until(page, (n) => document.querySelectorAll('[data-panel=people] .person').length === n, total);
  assert.equal(await page.textContent(`${people} [data-role=shown]`), '');
});

await R.run('a listener\'s chat message appears; the console\'s own is shown once; going live and ending are notices', async () => {
  const log = `${chat} [data-role=log]`;
  const r = await station.call('chat', { id: pat.id, key: pat.key, x: 'Hello from Pat' });
  assert.equal(r.status, 200);
  await page.locator(`${log} .msg`, { hasText: 'Hello from Pat' }).waitFor({ timeout: 8000 });
  assert.equal(await page.textContent(`${log} .msg:not(.sys) b`), 'Pat');
  const field = page.locator(`${chat} [data-role=text]`);
  assert.equal(await field.getAttribute('placeholder'), EN['chat.djPh']);
  assert.equal(await field.getAttribute('maxlength'), '300');
  await field.fill('  Good evening, Pat  ');
  await page.click(`${chat} [data-role=send]`);
  const own = page.locator(`${log} .msg.me`);
  await own.waitFor();
  assert.deepEqual(calls(page, 'chat').map((c) => c.body), [{ x: 'Good evening, Pat' }]);
  assert.equal(await own.locator('b').textContent(), 'Night Owl');
  assert.equal(await field.inputValue(), '');
  // Two more polls: djchat hands the console's message back, and it is not drawn again.
  const n = calls(page, 'djchat').length;
  while (calls(page, 'djchat').length < n + 2) await sleep(100);
  await sleep(300);
  assert.equal(await page.locator(`${log} .msg`, { hasText: 'Good evening, Pat' }).count(), 1);
  assert.equal(await page.locator(`${log} .msg`, { hasText: 'Hello from Pat' }).count(), 1);
  assert.deepEqual(calls(page, 'djchat').slice(-1)[0].body, { after: 2 });
  assert.equal(await page.textContent(`${chat} [data-t="chat.notePro"]`), EN['chat.notePro']);

  await page.click('#liveBtn');
  await until(page, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
  await until(page, () => !document.getElementById('liveBtn').disabled);
  await page.click('#liveBtn');
  await until(page, () => !document.getElementById('airChip').classList.contains('live'), undefined, 15000);
  assert.deepEqual(await page.$$eval(`${log} .msg.sys`, (els) => els.map((e) => e.textContent)), [EN['live.started'], EN['live.ended']]);
  assert.equal(await page.$eval(`${log} .msg.sys`, (e) => getComputedStyle(e).alignSelf), 'center');
});

let adaCode = '';
await R.run('an invitation for Ada with 2 uses and no expiry: request, copied link, and the link admits Ada at once', async () => {
  await page.fill(`${invites} [data-role=name]`, '  Ada ');
  assert.equal(await page.inputValue(`${invites} [data-role=uses]`), '1');
  assert.equal(await page.inputValue(`${invites} [data-role=days]`), '7');
  await page.selectOption(`${invites} [data-role=uses]`, '2');
  await page.selectOption(`${invites} [data-role=days]`, '0');
  assert.deepEqual(await page.$$eval(`${invites} [data-role=days] option`, (o) => o.map((x) => x.textContent)),
    [EN['inv.days1'], fill(EN['inv.days'], { n: 7 }), fill(EN['inv.days'], { n: 30 }), EN['inv.daysInf']]);
  await clearToast(page);
  await page.click(`${invites} [data-role=create]`);
  await waitToast(page, EN.copied);
  assert.deepEqual(calls(page, 'invite').map((c) => c.body), [{ name: 'Ada', uses: 2, days: 0 }]);
  const stored = (await station.act('invites')).invites;
  assert.equal(stored.length, 1);
  adaCode = stored[0].code;
  assert.deepEqual([stored[0].name, stored[0].uses, stored[0].exp], ['Ada', 2, 0]);
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  const url = new URL(copied);
  assert.equal(url.searchParams.get('invite'), adaCode);
  assert.equal(url.origin + url.pathname, station.url.replace(/\/$/, '') + '/');
  assert.equal(await page.textContent(`${invites} [data-role=readyText]`), fill(EN['inv.ready'], { name: 'Ada' }));
  assert.equal(await page.textContent(`${invites} [data-role=readyUrl]`), copied);
  const wa = new URL(await page.getAttribute(`${invites} [data-role=readyWa]`, 'href'));
  assert.equal(wa.searchParams.get('text'), fill(EN['inv.msg'], { name: 'Ada', station: 'Night Owl', url: copied }));
  assert.equal(await page.inputValue(`${invites} [data-role=name]`), '');
  const row = invRow(page, adaCode);
  assert.equal(await row.locator('.usage').textContent(), fill(EN['inv.usedOf'], { a: 0, b: 2 }));
  assert.equal(await row.locator('.pill').count(), 0, 'no expiry');
  // A language change redraws the texts and keeps the choice.
  await page.selectOption('select.lang', 'ja');
  assert.equal(await row.locator('.usage').textContent(), fill(D.ja['inv.usedOf'], { a: 0, b: 2 }));
  assert.equal(await page.textContent(`${invites} [data-role=readyText]`), fill(D.ja['inv.ready'], { name: 'Ada' }));
  assert.equal(await page.$eval(`${invites} [data-role=uses]`, (s) => s.selectedOptions[0].textContent), fill(D.ja['inv.uses'], { n: 2 }));
  await page.selectOption('select.lang', 'en');
  assert.deepEqual([await page.inputValue(`${invites} [data-role=uses]`), await page.inputValue(`${invites} [data-role=days]`)], ['2', '0']);

  // Ada opens the link: the page knows her name and she is in at once, though approval is on.
  const lctx = await browser.newContext({ locale: 'en-US' });
  const lis = await lctx.newPage();
  await lis.goto(copied);
  await until(lis, () => document.getElementById('name').value === 'Ada');
  const answer = lis.waitForResponse((r) => r.url().endsWith('/api/join'));
  await lis.click('#joinBtn');
  assert.equal((await (await answer).json()).status, 'approved');
  const adaRow = rowOf(page, 'Ada');
  await adaRow.waitFor({ timeout: 8000 });
  assert.deepEqual(await keysIn(adaRow), ['inv.via', 'people.waitLive', 'people.kick']);
  assert.equal(await adaRow.locator('[data-t="inv.via"]').getAttribute('title'), EN['inv.viaTip']);
  await lctx.close();
});

await R.run('revoking asks first, then the link no longer admits anyone', async () => {
  const row = invRow(page, adaCode);
  let asked = '';
  page.once('dialog', (d) => { asked = d.message(); d.dismiss(); });
  await row.locator('[data-t="inv.revoke"]').click();
  await sleep(300);
  assert.equal(asked, EN['inv.revokeQ']);
  assert.equal(calls(page, 'uninvite').length, 0);
  page.once('dialog', (d) => d.accept());
  await row.locator('[data-t="inv.revoke"]').click();
  await row.waitFor({ state: 'detached' });
  assert.deepEqual(calls(page, 'uninvite').map((c) => c.body), [{ code: adaCode }]);
  assert.equal(await page.isVisible(`${invites} [data-role=ready]`), false, 'the box of that link closed');
  assert.equal(await page.isVisible(`${invites} [data-t="inv.none"]`), true);
  const r = await station.call('join', { name: 'Ada', invite: adaCode });
  assert.deepEqual([r.status, r.body.code], [403, 'invite_bad']);
});

await R.run('a used-up invitation is dimmed and "Remove expired" clears it', async () => {
  await page.fill(`${invites} [data-role=name]`, 'Bo');
  await page.selectOption(`${invites} [data-role=uses]`, '1');
  await clearToast(page);
  await page.click(`${invites} [data-role=create]`);
  await waitToast(page, EN.copied);
  const bo = calls(page, 'invite').length;
  const code = (await station.act('invites')).invites.find((i) => i.name === 'Bo').code;
  await join('Bo', { invite: code });
  await page.fill(`${invites} [data-role=name]`, 'Cy');
  await page.click(`${invites} [data-role=create]`);
  while (calls(page, 'invite').length === bo) await sleep(50);
  const row = invRow(page, code);
  await until(page, (c) => { const r = document.querySelector(`.inv-row[data-code="${c}"]`); return r && r.classList.contains('off'); }, code);
  assert.equal(await row.locator('.pill').textContent(), EN['inv.expired']);
  assert.equal(await row.locator('[data-t=copy]').count(), 0);
  assert.ok(Number(await row.locator('.what').evaluate((e) => getComputedStyle(e).opacity)) < 1);
  await page.click(`${invites} [data-role=clean]`);
  await row.waitFor({ state: 'detached' });
  assert.deepEqual(calls(page, 'uninvite').slice(-1)[0].body, { expired: true });
  assert.deepEqual((await station.act('invites')).invites.map((i) => i.name), ['Cy']);
  assert.equal(await page.isVisible(`${invites} [data-role=clean]`), false);
});

await R.run('invitation-only on: a stranger is refused; a failed switch returns to its state', async () => {
  const box = page.locator(`${invites} [data-role=only]`);
  await clearToast(page);
  await box.check();
  await waitToast(page, EN.saved);
  assert.deepEqual(calls(page, 'settings').slice(-1)[0].body, { inviteOnly: true });
  assert.equal((await station.call('status')).body.inviteOnly, true);
  const r = await station.call('join', { name: 'Stranger' });
  assert.deepEqual([r.status, r.body.code], [403, 'invite_only']);
  await page.route('**/api/settings', (rt) => rt.abort());
  await box.click();
  await waitToast(page, EN['err.network']);
  assert.equal(await box.isChecked(), true);
  await page.unroute('**/api/settings');
  await clearToast(page);
  await box.uncheck();
  await waitToast(page, EN.saved);
  assert.equal((await station.call('status')).body.inviteOnly, false);
});

await R.run('a crowd shows 120 rows and "Showing 120 of …"', async () => {
  await Promise.all(Array.from({ length: 125 }, (_, i) => join('Crowd ' + String(i).padStart(3, '0'))));
  const total = (await station.act('dj')).total;
  assert.ok(total >= 125);
  await until(page, (w) => document.querySelector('[data-panel=people] [data-role=shown]').textContent === w,
    fill(EN['people.shown'], { a: 120, b: total }), 8000);
  assert.equal(await page.locator(`${people} .person`).count(), 120);
  assert.deepEqual(page.errors, []);
});

// ---- screenshots ----------------------------------------------------------------------------------

if (!SHOTS) R.skip('screenshots of a busy console', 'TVL_SHOTS is not set');
else await R.run('screenshots of a busy console', async () => {
  const st = await setUp(await startStation(), { station: 'Radio Nachtigall Kreuzberg', tagline: 'Jazz, soul und Gespräche' });
  try {
    await st.act('settings', { approval: true });
    const inv = async (name, uses, days) => (await st.act('invite', { name, uses, days })).code;
    const used = await inv('Bo', 1, 7);
    const family = await inv('Family & friends', 0, 30);
    await inv('Ada Lovelace', 2, 0);
    await inv('Maximilian Hohenberger', 5, 7);
    const who = [];
    who.push(await join('Bo', { invite: used }, st));
    who.push(await join('Grandma Ilse', { invite: family }, st));
    who.push(await join('Kemal', { invite: family }, st));
    for (const n of ['Şebnem Yıldırım', 'Tom', 'Alexandria Konstantinopoulou', 'Lea']) {
      const j = await join(n, {}, st);
      await st.act('approve', { id: j.id });
      who.push(j);
    }
    for (const n of ['Wolfgang Amadeus Mozart Jr', 'Юлия Смирнова', 'Zoë']) who.push(await join(n, {}, st));
    const c = await openConsole(st, { viewport: { width: 1366, height: 900 } });
    // On air with two of them listening.
    await c.click('#liveBtn');
    await until(c, () => document.getElementById('airChip').classList.contains('live'), undefined, 15000);
    const streams = [who[1], who[3]].map((w) => http.get(`${st.url}canli.mp3?id=${w.id}&key=${w.key}`, (res) => res.resume()).on('error', () => {}));
    await st.call('chat', { id: who[1].id, key: who[1].key, x: 'Guten Abend! Is this the jazz hour?' });
    await sleep(2100);
    await st.call('chat', { id: who[3].id, key: who[3].key, x: 'Merhaba from Istanbul! The sound is great tonight, could you play something by Nina Simone after this one?' });
    await c.fill(`${chat} [data-role=text]`, 'Welcome everybody! Nina Simone comes next.');
    await c.click(`${chat} [data-role=send]`);
    await until(c, () => document.querySelectorAll('[data-panel=people] [data-t="people.listening"]').length === 2, undefined, 10000);
    await c.locator(`${chat} .msg`, { hasText: 'Merhaba' }).waitFor({ timeout: 8000 });
    await until(c, () => document.querySelectorAll('[data-panel=invites] .inv-row').length === 4);
    await c.fill(`${invites} [data-role=name]`, 'Jo');
    await c.click(`${invites} [data-role=create]`);
    await c.locator(`${invites} [data-role=ready]`).waitFor();
    for (const lang of ['en', 'ru']) {
      await c.selectOption('select.lang', lang);
      for (const [w, h] of [[1366, 900], [390, 844]]) {
        await c.setViewportSize({ width: w, height: h });
        await sleep(300);
        await c.screenshot({ path: path.join(SHOTS, `audience-${lang}-${w}.png`), fullPage: true });
        for (const [sel, name] of [[people, 'people'], [invites, 'invites'], [chat, 'chat']]) {
          await c.locator(sel).screenshot({ path: path.join(SHOTS, `audience-${lang}-${w}-${name}.png`) });
        }
      }
    }
    streams.forEach((s) => s.destroy());
    assert.deepEqual(c.errors, []);
    await c.context().close();
  } finally {
    st.stop();
  }
});

await R.finish();
