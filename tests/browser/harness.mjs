// Shared pieces of the browser tests: the real station binary on a free
// loopback port with a fresh data folder, Debian's chromium through
// playwright-core, and a small table runner that prints "N passed, N failed".
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createRequire } from 'node:module';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BINARY = process.env.TVL_BINARY || path.join(ROOT, 'build/tavrilo');
export const CHROMIUM = process.env.TVL_CHROMIUM || '/usr/bin/chromium';

// The translation dictionary, as the pages load it.
export function dictionary() {
  const ctx = {};
  vm.createContext(ctx);
  vm.runInContext((fs.readFileSync(path.join(ROOT, 'web/assets/i18n.js'), 'utf8') + '\n' + fs.readFileSync(path.join(ROOT, 'web/assets/i18n-console.js'), 'utf8')) + '\nthis.D = TVL_I18N;', ctx);
  return ctx.D;
}

// A free loopback port, picked at random below the range the kernel gives to
// outgoing connections (32768 and up): a port from that range, free when
// asked, can become the local end of another test's connection before the
// station binds it.
// restartable: for a station stopped and started again on its port, from a
// range no other test picks from, so nobody takes the port meanwhile.
export async function freePort({ restartable = false } = {}) {
  for (let tries = 0; tries < 200; tries++) {
    const port = restartable ? 15000 + Math.floor(Math.random() * 5000) : 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const s = net.createServer();
      s.unref();
      s.once('error', () => resolve(false));
      s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error('no free port between 20000 and 32000');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the station; resolves once "status" answers. env: variables added
// to the station's environment (for instance a fake tunnel client).
export async function startStation({ env, restartable = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-web-'));
  const port = await freePort({ restartable });
  let output = '';
  const run = () => {
    const proc = spawn(BINARY, ['-no-upnp', '-no-browser', '-port', String(port), '-data', dir], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
    // A test file that dies of an uncaught error skips its clean-up: the station goes with it.
    process.once('exit', () => { if (proc.exitCode === null) proc.kill('SIGTERM'); });
    proc.stdout.on('data', (d) => { output += d; });
    proc.stderr.on('data', (d) => { output += d; });
    return proc;
  };
  const url = `http://127.0.0.1:${port}/`;
  const station = {
    url, port, dir, proc: run(),
    token: '',
    output: () => output,
    async call(action, body, token) {
      const headers = { 'Content-Type': 'application/json' };
      if (token) headers['X-TVL-Token'] = token;
      const r = await fetch(url + 'api/' + action, body === undefined ? { headers } : { method: 'POST', headers, body: JSON.stringify(body) });
      return { status: r.status, body: await r.json().catch(() => null) };
    },
    // Calls an action with the console's session token and fails on an error answer.
    async act(action, body) {
      const r = await station.call(action, body === undefined ? {} : body, station.token);
      if (r.status !== 200 || !r.body || r.body.ok !== true) throw new Error(`${action}: ${r.status} ${JSON.stringify(r.body)}`);
      return r.body;
    },
    async supports(action, body) {
      const r = await station.call(action, body === undefined ? {} : body, station.token);
      return !(r.status === 404 && r.body && r.body.code === 'unknown');
    },
    stop() {
      if (station.proc.exitCode === null) station.proc.kill('SIGTERM');
      try { fs.rmSync(dir, { recursive: true, force: true }); } catch { /* ignored */ }
    },
    // Stops the process and starts it again on the same port and data
    // folder (what it keeps in memory is gone: listeners, console sessions).
    // down(): runs while the station is stopped.
    async restart(down) {
      const old = station.proc;
      if (old.exitCode === null) {
        const gone = new Promise((r) => old.once('exit', r));
        old.kill('SIGTERM');
        await gone;
      }
      if (down) await down();
      station.proc = run();
      await answers();
    }
  };
  async function answers() {
    const until = Date.now() + 15000;
    for (;;) {
      if (station.proc.exitCode !== null) throw new Error(`station exited with ${station.proc.exitCode}: ${output}`);
      try { const r = await station.call('status'); if (r.status === 200) break; } catch { /* not yet */ }
      if (Date.now() > until) { station.stop(); throw new Error('station did not answer: ' + output); }
      await sleep(100);
    }
  }
  await answers();
  return station;
}

// Sets the station up from this computer and keeps the console's token.
export async function setUp(station, fields = {}) {
  const r = await station.call('setup', { password: 'listen-here-8', station: 'Night Owl', tagline: 'Jazz every night', ...fields });
  if (r.status !== 200 || !r.body.token) throw new Error('setup failed: ' + JSON.stringify(r.body));
  station.token = r.body.token;
  return station;
}

// What the station's Content-Security-Policy refused in any page of this
// file (directive and what was blocked): finish() fails when there is any,
// so every flow the tests walk through checks that the pages keep to it.
const policyRefusals = [];
const POLICY_MARK = 'tvl-csp-refused ';
function watchPolicy(page) {
  page.on('console', (m) => {
    const t = m.text();
    if (t.startsWith(POLICY_MARK)) policyRefusals.push(page.url() + ': ' + t.slice(POLICY_MARK.length));
  });
}
async function watchContext(ctx) {
  await ctx.addInitScript((mark) => {
    document.addEventListener('securitypolicyviolation', (e) => console.log(mark + e.violatedDirective + ' ' + e.blockedURI));
  }, POLICY_MARK);
  ctx.on('page', watchPolicy);
  return ctx;
}

export async function launch(extraArgs = []) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required', ...extraArgs]
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...args) => watchContext(await newContext(...args));
  browser.newPage = async (...args) => {
    const ctx = await browser.newContext(...args);
    const page = await ctx.newPage();
    page.close = ((close) => async (...a) => { await close(...a); await ctx.close(); })(page.close.bind(page));
    return page;
  };
  return browser;
}

// Waits until fn (run in the page) returns a truthy value; returns it.
export async function until(page, fn, arg, timeout = 10000) {
  const h = await page.waitForFunction(fn, arg, { timeout, polling: 100 });
  return h.jsonValue();
}

// A tiny sequential runner: run(name, fn) records, finish() prints the tally and exits.
export function runner() {
  let passed = 0, failed = 0, skipped = 0;
  const cleanups = [];
  return {
    async run(name, fn) {
      const t0 = Date.now();
      try {
        await fn();
        passed++;
        console.log(`ok   ${name} (${Date.now() - t0} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${name}\n     ${String(e && e.stack || e).split('\n').slice(0, 6).join('\n     ')}`);
      }
    },
    skip(name, why) { skipped++; console.log(`skip ${name}: ${why}`); },
    // Runs what every test needs first; a failure there ends the file.
    async startUp(fn) {
      try {
        return await fn();
      } catch (e) {
        console.log('FAIL start-up\n     ' + (e && e.stack || e));
        console.log('0 passed, 1 failed');
        process.exit(1);
      }
    },
    atEnd(fn) { cleanups.push(fn); },
    async finish() {
      for (const fn of cleanups.reverse()) { try { await fn(); } catch { /* ignored */ } }
      if (policyRefusals.length) {
        failed++;
        console.log('FAIL the pages keep to their Content-Security-Policy\n     ' + [...new Set(policyRefusals)].join('\n     '));
      }
      console.log(`${passed} passed, ${failed} failed` + (skipped ? `, ${skipped} skipped` : ''));
      process.exit(failed ? 1 : 0);
    }
  };
}

// Records a page's script errors in page.errors and its API requests in
// page.calls, as callOf(action, request) describes each (nothing when it
// returns a false value).
export function watchPage(page, callOf) {
  page.errors = [];
  page.calls = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('request', (r) => {
    const m = /\/api\/([a-z]+)$/.exec(new URL(r.url()).pathname);
    const call = m && callOf(m[1], r);
    if (call) page.calls.push(call);
  });
}

// A console that is really behind another tab. Playwright's own pages always
// say "visible", so Chromium is started here with a debugging port, taken over
// through CDP, and a second tab is opened and brought to the front through the
// port's HTTP interface: the first tab is hidden then (no animation frames,
// throttled timers). extraArgs go to Chromium (for instance the intensive
// throttling's grace period).
export async function launchHidden(extraArgs = []) {
  const port = await freePort();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-chromium-'));
  const proc = spawn(CHROMIUM, ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required', `--remote-debugging-port=${port}`, '--remote-debugging-address=127.0.0.1',
    `--user-data-dir=${dir}`, ...extraArgs, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
  process.once('exit', () => { if (proc.exitCode === null) proc.kill('SIGKILL'); });
  const base = `http://127.0.0.1:${port}`;
  let browser = null;
  for (let tries = 0; tries < 100 && !browser; tries++) {
    await sleep(100);
    if (proc.exitCode !== null) throw new Error('chromium exited with ' + proc.exitCode);
    try { browser = await chromium.connectOverCDP(base); } catch { /* not up yet */ }
  }
  if (!browser) { proc.kill('SIGKILL'); throw new Error('chromium did not open its debugging port'); }
  return {
    browser,
    base,
    context: browser.contexts()[0],
    // Opens a blank tab in front of every other one; resolves with its id.
    async cover() {
      let r = await fetch(`${base}/json/new?about:blank`, { method: 'PUT' });
      if (!r.ok) r = await fetch(`${base}/json/new?about:blank`);
      const tab = await r.json();
      await fetch(`${base}/json/activate/${tab.id}`);
      return tab.id;
    },
    // Playwright keeps the pages it is attached to "visible" (focus
    // emulation): let go of them before hiding, and talk to the page through
    // a plain CDP connection afterwards (tab(), below).
    async letGo() { try { await browser.close(); } catch { /* gone */ } },
    // A plain CDP connection to the tab whose URL contains `part`: evaluate(fn, arg) runs fn(arg) in it.
    async tab(part) {
      const list = await (await fetch(`${base}/json/list`)).json();
      const t = list.find((x) => x.type === 'page' && x.url.includes(part));
      if (!t) throw new Error('no tab with ' + part);
      return cdpTab(t.webSocketDebuggerUrl);
    },
    async close() {
      try { await browser.close(); } catch { /* gone */ }
      if (proc.exitCode === null) proc.kill('SIGKILL');
      try { fs.rmSync(dir, { recursive: true, force: true }); } catch { /* ignored */ }
    }
  };
}

// A minimal CDP client over the WebSocket library that playwright-core carries.
async function cdpTab(url) {
  const { ws: WebSocket } = createRequire(import.meta.url)('playwright-core/lib/utilsBundle');
  const sock = new WebSocket(url, { perMessageDeflate: false });
  await new Promise((resolve, reject) => { sock.once('open', resolve); sock.once('error', reject); });
  let seq = 0;
  const waiting = new Map();
  sock.on('message', (data) => {
    const m = JSON.parse(String(data));
    const w = m.id && waiting.get(m.id);
    if (!w) return;
    waiting.delete(m.id);
    if (m.error) w.reject(new Error(m.error.message));
    else w.resolve(m.result);
  });
  const send = (method, params) => new Promise((resolve, reject) => {
    const id = ++seq;
    waiting.set(id, { resolve, reject });
    sock.send(JSON.stringify({ id, method, params }));
  });
  return {
    send,
    async evaluate(fn, arg) {
      const expression = `(${fn.toString()})(${JSON.stringify(arg === undefined ? null : arg)})`;
      const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error('in the page: ' + (r.exceptionDetails.exception && r.exceptionDetails.exception.description || r.exceptionDetails.text));
      return r.result.value;
    },
    // Waits until fn(arg) in the page is truthy (polled every 100 ms); returns its value.
    async until(fn, arg, timeout = 10000) {
      const end = Date.now() + timeout;
      for (;;) {
        const v = await this.evaluate(fn, arg);
        if (v) return v;
        if (Date.now() > end) throw new Error('timed out waiting for ' + fn.toString().slice(0, 120));
        await sleep(100);
      }
    },
    close() { try { sock.close(); } catch { /* gone */ } }
  };
}
