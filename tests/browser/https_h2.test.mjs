// The server installation in the browser: the listener page over HTTPS
// speaks HTTP/2 for its page, API calls, event channel and audio, and plays.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BINARY, freePort, launch, runner, sleep, until } from './harness.mjs';

process.env.NODE_TLS_REJECT_UNAUTHORIZED = '0';  // our own self-signed certificate
const t = runner();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-h2-'));
const cert = path.join(dir, 'cert.pem'), key = path.join(dir, 'key.pem');
execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1',
  '-keyout', key, '-out', cert], { stdio: 'ignore' });
// Six seconds of a tone as 128 kbit/s MP3.
const wav = path.join(dir, 'tone.wav'), mp3 = path.join(dir, 'tone.mp3');
execFileSync('sox', ['-n', '-r', '44100', '-c', '2', wav, 'synth', '8', 'sine', '440'], { stdio: 'ignore' });
execFileSync('lame', ['--quiet', '-b', '128', wav, mp3]);
const audio = fs.readFileSync(mp3);

const port = await freePort();
const proc = spawn(BINARY, ['-no-upnp', '-no-browser', '-port', String(port), '-data', path.join(dir, 'data'),
  '-cert', cert, '-key', key], { stdio: 'ignore' });
t.atEnd(() => { proc.kill('SIGTERM'); fs.rmSync(dir, { recursive: true, force: true }); });
const base = `https://127.0.0.1:${port}/`;
async function call(action, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers['X-TVL-Token'] = token;
  const r = await fetch(base + 'api/' + action, { method: 'POST', headers, body: JSON.stringify(body || {}) });
  return r.json();
}
for (let i = 0; i < 100; i++) { try { await call('status'); break; } catch { await sleep(100); } }

await t.run('listener page over HTTP/2 joins and plays', async () => {
  const token = (await call('setup', { password: 'listen-here-8', station: 'Secure FM' })).token;
  const gen = (await call('live', { live: true }, token)).gen;
  // Feed the relay in quarter-second pieces while the page joins and plays.
  let stop = false;
  const feeding = (async () => {
    for (let off = 0; !stop; off = (off + 4000) % (audio.length - 4000)) {
      await fetch(base + 'api/ingest', { method: 'POST', headers: { 'X-TVL-Token': token, 'X-TVL-Gen': String(gen) },
        body: audio.subarray(off, off + 4000) });
      await sleep(250);
    }
  })();
  const browser = await launch(['--ignore-certificate-errors']);
  try {
    const page = await browser.newPage();
    await page.goto(base);
    await page.fill('#name', 'Ada');
    await page.click('#joinBtn');
    await until(page, () => !document.getElementById('joinedView').classList.contains('hidden'));
    await page.evaluate(() => { const b = document.getElementById('playBtn'); if (!b.classList.contains('hidden')) b.click(); });
    const played = await until(page, () => { const a = document.getElementById('audio'); return a.currentTime > 1 && a.currentTime; }, null, 20000);
    if (!(played > 1)) throw new Error('audio did not play');
    const protocols = await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0].nextHopProtocol;
      const api = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/')).map((e) => e.nextHopProtocol);
      return { nav, api };
    });
    if (protocols.nav !== 'h2') throw new Error('page loaded over ' + protocols.nav);
    if (!protocols.api.length || protocols.api.some((p) => p !== 'h2')) throw new Error('API over ' + protocols.api.join(','));
  } finally {
    stop = true;
    await feeding;
    await browser.close();
  }
});

await t.finish();
