// Which timer throttling a really hidden page gets in this Chromium: a page
// with a one-second setTimeout chain (and, with PROBE_AUDIO=1, a running
// audio context playing silence) is put behind another tab for PROBE_SECONDS;
// prints the chain's intervals. PROBE_FLAGS: extra Chromium switches.
import http from 'node:http';
import { launchHidden, sleep, freePort } from '../tests/browser/harness.mjs';

const SECONDS = Number(process.env.PROBE_SECONDS || 60);
const flags = (process.env.PROBE_FLAGS || '').split(/\s+/).filter(Boolean);
const port = await freePort();
const server = http.createServer((q, r) => { r.setHeader('Content-Type', 'text/html'); r.end('<!doctype html><title>probe</title><p>probe'); });
await new Promise((r) => server.listen(port, '127.0.0.1', r));
const h = await launchHidden(flags);
try {
  const page = h.context.pages()[0];
  await page.goto(`http://127.0.0.1:${port}/probe`);
  await page.evaluate(async (audio) => {
    window.__wakes = [];
    const tick = () => { window.__wakes.push(Date.now()); setTimeout(tick, 1000); };
    tick();
    if (audio) { const c = new AudioContext(); const g = c.createGain(); g.gain.value = 0; const o = c.createOscillator(); o.connect(g); g.connect(c.destination); o.start(); await c.resume(); window.__ctx = c; }
  }, process.env.PROBE_AUDIO === '1');
  await h.letGo();
  await h.cover();
  const tab = await h.tab('/probe');
  await tab.until(() => document.visibilityState === 'hidden');
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const w = (await tab.evaluate(() => window.__wakes)).filter((t) => t >= t0);
  const gaps = w.slice(1).map((t, i) => ((t - w[i]) / 1000).toFixed(1));
  console.log(`flags ${flags.join(' ') || '(none)'}, audio ${process.env.PROBE_AUDIO === '1'}: ${await tab.evaluate(() => document.visibilityState)}; ${w.length} wakes in ${SECONDS} s; intervals: ${gaps.join(' ')}`);
  tab.close();
} finally {
  await h.close();
  server.close();
}
