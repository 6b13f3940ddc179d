// The promotion card's material, imported straight from its module: the
// download's name, the QR matrix and its sizes, the source data and its
// signature, and the message, embed code, button code and poster, with every
// text escaped.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import * as M from '../../web/assets/console/promo_material.js?v=1.5.4';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);
const qrcode = require(path.join(root, 'node_modules/qrcode-generator/dist/qrcode.js'));
const ctx = {};
vm.createContext(ctx);
vm.runInContext((fs.readFileSync(path.join(root, 'web/assets/i18n.js'), 'utf8') + '\n' + fs.readFileSync(path.join(root, 'web/assets/i18n-console.js'), 'utf8')) + '\nthis.D = TVL_I18N;', ctx);
const tOf = (lang) => (k, v) => String(ctx.D[lang][k] ?? k).replace(/\{(\w+)\}/g, (m, n) => (v && v[n] !== undefined ? String(v[n]) : m));
const t = tOf('en');

const src = (over = {}) => M.sourceData({
  shareUrl: 'https://sunset.example.org/', here: 'http://127.0.0.1:8080/',
  status: { station: 'Sunset Radio', tagline: 'By the sea', icon: '7' },
  iconAbs: (v) => 'https://sunset.example.org/api/icon?s=512' + (v ? '&v=' + v : ''), ...over
});
const count = (s, sub) => s.split(sub).length - 1;

test('the download is named after the station, "radio" when the name has no letters or digits', () => {
  const cases = [
    ['Sunset Radio', 'sunset-radio'],
    ['!!! ··· ???', 'radio'],
    ['', 'radio'],
    [undefined, 'radio'],
    ['  --Jazz__Club--  ', 'jazz__club'],
    ['Crème Brûlée FM', 'creme-brulee-fm'],        // accents of Latin letters are dropped, not split off
    ['Radio Žižkov 98.5', 'radio-zizkov-98-5'],
    ['Радио Ночь', 'радио-ночь'],
    ['ﬁve ＦＭ', 'five-fm'],                        // compatibility forms are unfolded
    ['ラジオ東京', 'ラジオ東京'.normalize('NFKD')],  // other scripts keep their marks
    ['<b>Sun</b> & Sea', 'b-sun-b-sea']
  ];
  for (const [name, want] of cases) assert.equal(M.slug(name), want, JSON.stringify(name));
  assert.equal(M.qrFileName('Sunset Radio'), 'sunset-radio-qr.png');
  assert.equal(M.qrFileName('!!!'), 'radio-qr.png');
});

test('a module is floor(size / (n + 8)) pixels, at least one', () => {
  const cases = [[220, 25, 6], [1200, 25, 36], [1200, 21, 41], [220, 29, 5], [220, 177, 1], [5, 21, 1]];
  for (const [s, n, want] of cases) assert.equal(M.moduleSize(s, n), want, `${s} px, ${n} modules`);
});

test('the matrix is the smallest level-M code of the UTF-8 bytes, squares offset by the quiet zone', () => {
  const viaLibrary = (text) => {
    const keep = qrcode.stringToBytes;
    qrcode.stringToBytes = qrcode.stringToBytesFuncs['UTF-8'];
    try {
      const q = qrcode(0, 'M');
      q.addData(text, 'Byte');
      q.make();
      const n = q.getModuleCount();
      return Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => q.isDark(r, c)));
    } finally {
      qrcode.stringToBytes = keep;
    }
  };
  for (const text of ['http://127.0.0.1:8080/', 'https://quiet-river-42.trycloudflare.com/', 'https://müzik.example/şarkı?ü=ğ']) {
    const m = M.qrMatrix(qrcode, text);
    assert.deepEqual(m, viaLibrary(text), text);
    const sq = M.darkSquares(m);
    assert.equal(sq.length, m.flat().filter(Boolean).length);
    assert.deepEqual(sq[0], { x: 4, y: 4 }, 'the top-left finder starts inside the quiet zone');
  }
  assert.equal(M.qrMatrix(qrcode, 'http://127.0.0.1:8080/').length, 25, 'version 2 holds a short link at level M');
  assert.equal(M.qrMatrix(qrcode, 'x').length, 21);
});

test('the source data: the listener link or the folder, its base, the defaults, the icon', () => {
  assert.deepEqual(src(), {
    url: 'https://sunset.example.org/', base: 'https://sunset.example.org/', station: 'Sunset Radio', tagline: 'By the sea',
    icon: 'https://sunset.example.org/api/icon?s=512&v=7'
  });
  const bare = src({ shareUrl: '', status: null });
  assert.equal(bare.url, 'http://127.0.0.1:8080/');
  assert.equal(bare.station, 'Tavrilo');
  assert.equal(bare.tagline, '');
  assert.equal(bare.icon, 'https://sunset.example.org/api/icon?s=512');
  assert.equal(src({ shareUrl: 'http://10.0.0.2:8080/index.html?x=1' }).base, 'http://10.0.0.2:8080/');
});

test('the signature changes with the link, name, tagline, icon and language, and only with them', () => {
  const base = M.signature(src(), 'en');
  assert.equal(M.signature(src(), 'en'), base);
  const changed = [
    M.signature(src({ shareUrl: 'https://quiet-river-42.trycloudflare.com/' }), 'en'),
    M.signature(src({ status: { station: 'Sunrise Radio', tagline: 'By the sea', icon: '7' } }), 'en'),
    M.signature(src({ status: { station: 'Sunset Radio', tagline: 'By the bay', icon: '7' } }), 'en'),
    M.signature(src({ status: { station: 'Sunset Radio', tagline: 'By the sea', icon: '8' } }), 'en'),
    M.signature(src(), 'tr')
  ];
  for (const s of changed) assert.notEqual(s, base);
  assert.equal(M.signature(src({ status: { station: 'Sunset Radio', tagline: 'By the sea', icon: '7', live: true } }), 'en'), base);
});

test('message, WhatsApp link, embed code and button code', () => {
  const s = src();
  const msg = M.shareMessage(t, s);
  assert.equal(msg, '🎧 Sunset Radio is on air! Tap to listen, no app needed: https://sunset.example.org/');
  assert.equal(M.shareMessage(tOf('ru'), s), tOf('ru')('pr.msgText', { station: 'Sunset Radio', url: 'https://sunset.example.org/' }));
  assert.equal(M.waUrl(msg), 'https://wa.me/?text=' + encodeURIComponent(msg));
  assert.equal(M.embedCode(s), '<iframe src="https://sunset.example.org/embed.html" title="Sunset Radio"' +
    ' style="width:100%;height:96px;border:0;max-width:440px;border-radius:16px" loading="lazy"></iframe>');
  const btn = M.buttonCode(s, 'Listen');
  assert.match(btn, /^<a href="https:\/\/sunset\.example\.org\/" target="_blank" rel="noopener" style="[^"]+">▶ Sunset Radio · Listen<\/a>$/);
  const style = /style="([^"]+)"/.exec(btn)[1];
  for (const rule of ['display:inline-flex', 'gap:10px', 'padding:12px 22px', 'border-radius:999px', 'background:#6a2ee8', 'color:#fff',
    'font-weight:600', 'font-size:16px', 'line-height:1.2', 'font-family:system-ui', 'text-decoration:none']) assert.ok(style.includes(rule), rule);
});

test('markup in the name, tagline, extra line or link stays text in every piece of code', () => {
  const s = src({ shareUrl: 'https://x.example/"><script>alert(1)</script>/',
    status: { station: '<b>Sun</b> & "Sea"', tagline: '<i>hi</i>', icon: '"><img src=x>' } });
  const pieces = [
    M.embedCode(s),
    M.buttonCode(s, '<u>Listen</u>'),
    M.posterHtml({ size: 'A4', lang: 'en"x', dir: 'ltr', src: s, line: '<em>Fridays</em>', matrix: M.qrMatrix(qrcode, s.url),
      texts: { listen: '<s>l</s>', scan: '<s>s</s>', free: '<s>f</s>', print: '<s>p</s>' } })
  ];
  for (const code of pieces) {
    for (const raw of ['<b>', '<i>', '<u>', '<em>', '<s>', '<script>alert', '<img src=x']) assert.ok(!code.includes(raw), `${raw} in ${code.slice(0, 60)}`);
  }
  assert.ok(pieces[0].includes('title="&lt;b&gt;Sun&lt;/b&gt; &amp; &quot;Sea&quot;"'));
  assert.ok(pieces[1].includes('▶ &lt;b&gt;Sun&lt;/b&gt; &amp; &quot;Sea&quot; · &lt;u&gt;Listen&lt;/u&gt;</a>'));
  assert.ok(pieces[2].includes('<h1>&lt;b&gt;Sun&lt;/b&gt; &amp; &quot;Sea&quot;</h1>'));
  assert.ok(pieces[2].includes('<title>&lt;b&gt;Sun&lt;/b&gt; &amp; &quot;Sea&quot; · A4</title>'));
  assert.ok(pieces[2].includes('<p class="line">&lt;em&gt;Fridays&lt;/em&gt;</p>'));
});

test('the poster: page size, QR squares, texts and the bare link at its foot', () => {
  const s = src();
  const matrix = M.qrMatrix(qrcode, s.url);
  const texts = { listen: 'Listen live', scan: 'Scan to listen', free: 'Free · no app needed', print: 'Print' };
  const a4 = M.posterHtml({ size: 'A4', lang: 'en', dir: 'ltr', src: s, line: '  Every Friday  ', matrix, texts });
  const a5 = M.posterHtml({ size: 'A5', lang: 'de', dir: 'ltr', src: { ...s, tagline: '' }, line: '', matrix, texts });
  assert.match(a4, /^<!doctype html>\n<html lang="en" dir="ltr">/);
  assert.ok(a4.includes('@page { size: 210mm 297mm; margin: 0; }'));
  assert.ok(a5.includes('@page { size: 148mm 210mm; margin: 0; }'));
  assert.ok(a4.includes('height: 54mm') && a5.includes('height: 37mm'), 'the band');
  assert.ok(a4.includes('font-size: 18mm') && a5.includes('font-size: 13mm'), 'the heading');
  assert.ok(a4.includes('<title>Sunset Radio · A4</title>'));
  assert.ok(a4.includes('<p class="tag">By the sea</p>') && !a5.includes('class="tag"'));
  assert.ok(a4.includes('<p class="line">Every Friday</p>') && !a5.includes('class="line"'));
  assert.ok(a4.includes('<img src="https://sunset.example.org/api/icon?s=512&amp;v=7"'));
  assert.ok(a4.includes('<div class="foot">sunset.example.org</div>'));
  assert.ok(a4.includes('@media print { body { background: #fff; } .bar { display: none; }'));
  assert.ok(a4.includes('shape-rendering="crispEdges"'));
  const dark = matrix.flat().filter(Boolean).length;
  assert.equal(count(a4, 'width="1" height="1"'), dark, 'one square per dark module');
  assert.ok(a4.includes(`viewBox="0 0 ${matrix.length + 8} ${matrix.length + 8}"`));
  assert.ok(a4.includes('setTimeout(function () { window.print(); }, 300)'));
});

test('the foot shows the link without scheme and trailing slash', () => {
  const cases = [
    ['https://sunset.example.org/', 'sunset.example.org'],
    ['http://127.0.0.1:8080/', '127.0.0.1:8080'],
    ['HTTPS://Quiet-River.trycloudflare.com/', 'Quiet-River.trycloudflare.com'],
    ['http://[::1]:8080/listen/', '[::1]:8080/listen'],
    ['https://a.example/x', 'a.example/x']
  ];
  for (const [url, want] of cases) assert.equal(M.bareLink(url), want, url);
});

test('a long name is set smaller, never below half the size', () => {
  assert.equal(M.nameSize(18, 'Sunset Radio'), 18);
  const long = M.nameSize(18, 'Радиостанция Полуночный Экспресс Москвы');
  assert.ok(long < 18 && long >= 9, String(long));
  assert.equal(M.nameSize(18, 'x'.repeat(200)), 9);
  assert.ok(M.nameSize(18, '東京ミッドナイトレディオ局') < 18, 'wide characters count more');
});
