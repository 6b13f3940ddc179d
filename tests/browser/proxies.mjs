// Loopback proxies in front of the station, for the tests and benchmarks that
// disturb a page's way to it on purpose.
import net from 'node:net';
import { freePort, sleep } from './harness.mjs';

// Passes everything through and can hold all traffic for a while (a stall
// of the network): hold(), then release() delivers what waited, in order.
export async function stallingProxy(targetPort) {
  const port = await freePort();
  const p = { port, held: false, pairs: new Set() };
  const server = net.createServer((client) => {
    const up = net.connect(targetPort, '127.0.0.1');
    const pair = { client, up };
    p.pairs.add(pair);
    const pipe = (from, to) => from.on('data', (d) => {
      if (p.held) { from.pause(); (pair.queue = pair.queue || []).push([to, d]); return; }
      to.write(d);
    });
    pipe(client, up);
    pipe(up, client);
    const end = () => { client.destroy(); up.destroy(); p.pairs.delete(pair); };
    client.on('error', end); up.on('error', end); client.on('close', end); up.on('close', end);
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  p.hold = () => { p.held = true; };
  p.release = () => {
    p.held = false;
    for (const pair of p.pairs) {
      for (const [to, d] of pair.queue || []) to.write(d);
      pair.queue = [];
      pair.client.resume(); pair.up.resume();
    }
  };
  p.close = () => { for (const pair of p.pairs) { pair.client.destroy(); pair.up.destroy(); } server.close(); };
  return p;
}

// A console's way to the station: passes every HTTP request through whole
// and, when asked, holds the next uploads ("/api/ingest") back so that none
// reaches the station for `ms` after the last one that did: gap(ms) makes
// an upload gap of that length exactly where the station sees it. `ingests`
// lists when each upload was passed on; `requests` every request passed on,
// as { at, path, bytes } (the body's length).
export async function uplinkProxy(targetPort) {
  const p = { port: await freePort(), holdUntil: 0, ingests: [], requests: [], socks: new Set() };
  const server = net.createServer((client) => {
    const up = net.connect(targetPort, '127.0.0.1');
    p.socks.add(client); p.socks.add(up);
    up.on('data', (d) => client.write(d));
    let buf = Buffer.alloc(0), busy = false;
    const q = [];
    const drain = async () => {
      if (busy) return;
      busy = true;
      while (q.length) {
        const r = q.shift();
        if (r.ingest) {
          const wait = p.holdUntil - Date.now();
          if (wait > 0) await sleep(wait);
          p.ingests.push(Date.now());
        }
        p.requests.push({ at: Date.now(), path: r.path, bytes: r.bytes });
        up.write(r.req);
      }
      busy = false;
    };
    client.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buf.subarray(0, end + 4).toString('latin1');
        const len = Number((/\r\ncontent-length:\s*(\d+)/i.exec(head) || [0, 0])[1]);
        if (buf.length < end + 4 + len) return;
        q.push({ req: buf.subarray(0, end + 4 + len), ingest: /^POST \/api\/ingest[ ?]/.test(head),
          path: (/^[A-Z]+ (\S+)/.exec(head) || [0, ''])[1], bytes: len });
        buf = buf.subarray(end + 4 + len);
        drain();
      }
    });
    const end = () => { client.destroy(); up.destroy(); p.socks.delete(client); p.socks.delete(up); };
    client.on('error', end); up.on('error', end); client.on('close', end); up.on('close', end);
  });
  await new Promise((r) => server.listen(p.port, '127.0.0.1', r));
  p.gap = (ms) => { p.holdUntil = (p.ingests[p.ingests.length - 1] || Date.now()) + ms; };
  p.close = () => { for (const s of p.socks) s.destroy(); server.close(); };
  return p;
}
