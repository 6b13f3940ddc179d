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

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BINARY = process.env.TVL_BINARY || path.join(ROOT, 'build/tavrilo');
export const CHROMIUM = process.env.TVL_CHROMIUM || '/usr/bin/chromium';

// The translation dictionary, as the pages load it.
export function dictionary() {
  const ctx = {};
  vm.createContext(ctx);
  vm.runInContext(fs.readFileSync(path.join(ROOT, 'web/assets/i18n.js'), 'utf8') + '\nthis.D = TVL_I18N;', ctx);
  return ctx.D;
}

// A free loopback port, picked at random below the range the kernel gives to
// outgoing connections (32768 and up): a port from that range, free when
// asked, can become the local end of another test's connection before the
// station binds it.
export async function freePort() {
  for (let tries = 0; tries < 200; tries++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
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
export async function startStation({ env } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-web-'));
  const port = await freePort();
  const proc = spawn(BINARY, ['-no-upnp', '-no-browser', '-port', String(port), '-data', dir], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  // A test file that dies of an uncaught error skips its clean-up: the station goes with it.
  process.once('exit', () => { if (proc.exitCode === null) proc.kill('SIGTERM'); });
  let output = '';
  proc.stdout.on('data', (d) => { output += d; });
  proc.stderr.on('data', (d) => { output += d; });
  const url = `http://127.0.0.1:${port}/`;
  const station = {
    url, port, dir, proc,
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
      if (proc.exitCode === null) proc.kill('SIGTERM');
      try { fs.rmSync(dir, { recursive: true, force: true }); } catch { /* ignored */ }
    }
  };
  const until = Date.now() + 15000;
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`station exited with ${proc.exitCode}: ${output}`);
    try { const r = await station.call('status'); if (r.status === 200) break; } catch { /* not yet */ }
    if (Date.now() > until) { station.stop(); throw new Error('station did not answer: ' + output); }
    await sleep(100);
  }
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
