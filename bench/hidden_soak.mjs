// A broadcast from a console that stays behind another tab for a long time
// (default 31 minutes: past Chromium's five-minute step to heavier timer
// throttling): the station must stay live, the console's poll keep it so,
// and its uploads keep arriving. Prints the longest gap between uploads as a
// listener receives them and the broadcast's state minute by minute. Not part of the test suite (it takes half an
// hour); run: node bench/hidden_soak.mjs [minutes]
import http from 'node:http';
import { startStation, setUp, launchHidden, sleep } from '../tests/browser/harness.mjs';

const minutes = Number(process.argv[2] || 31);
const station = await setUp(await startStation());
const h = await launchHidden(['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream']);
try {
  const page = h.context.pages()[0];
  await page.goto(station.url + 'console.html');
  // The guard would hold the uploads when the programme is silent; the fake
  // microphone's beeps are the programme here.
  await page.evaluate((t) => { localStorage.setItem('tvl_token', t); localStorage.setItem('tvl_airguard', '0'); }, station.token);
  await page.reload();
  await page.waitForFunction(() => !document.getElementById('consoleView').classList.contains('hidden'));
  await page.click('#micCard [data-role=toggle]');
  await page.click('#liveBtn');
  await page.waitForFunction(() => document.getElementById('airChip').classList.contains('live'), null, { timeout: 30000 });
  await h.letGo();
  await h.cover();
  const tab = await h.tab('console.html');
  await tab.until(() => document.visibilityState === 'hidden');
  const j = await station.act('join', { name: 'Soak' });
  let last = Date.now(), longest = 0, bytes = 0, longestAt = 0;
  const t0 = Date.now();
  const req = http.get(`${station.url}canli.mp3?id=${j.id}&key=${j.key}`, (res) => {
    res.on('data', (d) => {
      const now = Date.now();
      if (now - last > longest) { longest = now - last; longestAt = (now - t0) / 60000; }
      last = now; bytes += d.length;
    });
  });
  for (let m = 1; m <= minutes; m++) {
    await sleep(60000);
    const st = (await station.call('status')).body;
    console.log(`${m} min: live ${st.live}, ${(bytes / 1e6).toFixed(1)} MB received, longest gap so far ${longest} ms (at ${longestAt.toFixed(1)} min), hidden ${await tab.evaluate(() => document.visibilityState)}`);
  }
  req.destroy();
  tab.close();
} finally {
  await h.close();
  station.stop();
}
