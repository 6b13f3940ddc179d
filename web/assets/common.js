// Shared client library of every page: translations, API calls, the session
// token, icons, toasts, app install and the station's brand.
// Each page sets TVL_API, TVL_ICON and TVL_EDITION and loads i18n.js first.
var TVL = (function () {
  'use strict';
  var D = (typeof TVL_I18N !== 'undefined' && TVL_I18N) || { en: {} };
  var API = (typeof TVL_API !== 'undefined') ? TVL_API : 'api/';
  var ICON = (typeof TVL_ICON !== 'undefined') ? TVL_ICON : 'api/icon?s=';
  var PICKER_ORDER = ['en', 'tr', 'de', 'fr', 'es', 'it', 'pt', 'nl', 'sv', 'no', 'da', 'fi', 'ru', 'uk', 'az', 'hi', 'ja'];

  // Storage may throw (private mode, blocked storage): every access goes through these.
  function load(k) { try { return window.localStorage.getItem(k); } catch (e) { return null; } }
  function store(k, v) { try { window.localStorage.setItem(k, v); } catch (e) { /* ignored */ } }
  function drop(k) { try { window.localStorage.removeItem(k); } catch (e) { /* ignored */ } }

  function known(code) { return typeof code === 'string' && Object.prototype.hasOwnProperty.call(D, code); }

  function chooseLang() {
    var saved = load('tvl_lang');
    if (known(saved)) return saved;
    var nav = window.navigator || {};
    var list = nav.languages && nav.languages.length ? nav.languages : [nav.language || 'en'];
    for (var i = 0; i < list.length; i++) {
      var c = String(list[i] || '').slice(0, 2).toLowerCase();
      if (c === 'nb' || c === 'nn') c = 'no';
      if (known(c)) return c;
    }
    return 'en';
  }

  var lang = chooseLang();
  var token = load('tvl_token') || '';

  // Plural forms: a key's text is its "other" form; the language's other
  // forms (Intl.PluralRules: "one", "few", "many", "two", "zero") live under
  // key + "." + form. A numeric {n} chooses the form.
  var rules = {};
  function pluralForm(n, code) {
    var l = code || lang;
    try {
      if (!rules[l]) rules[l] = new Intl.PluralRules(l);
      return rules[l].select(n);
    } catch (e) {
      return n === 1 ? 'one' : 'other';
    }
  }

  function t(key, vars) {
    var cur = D[lang] || {};
    var s = cur[key];
    if (vars && typeof vars.n === 'number' && s !== undefined && s !== null) {
      var form = cur[key + '.' + pluralForm(vars.n)];
      if (form !== undefined && form !== null) s = form;
    }
    if (s === undefined || s === null) s = (D.en || {})[key];
    if (s === undefined || s === null) s = key;
    s = String(s);
    if (vars) {
      s = s.replace(/\{(\w+)\}/g, function (m, name) {
        return vars[name] === undefined ? m : String(vars[name]);
      });
    }
    return s;
  }

  function has(key) {
    var cur = D[lang] || {}, en = D.en || {};
    return (cur[key] !== undefined && cur[key] !== null) || (en[key] !== undefined && en[key] !== null);
  }

  function all(root, sel) {
    var out = [];
    if (root.nodeType === 1 && root.matches && root.matches(sel)) out.push(root);
    var list = root.querySelectorAll(sel);
    for (var i = 0; i < list.length; i++) out.push(list[i]);
    return out;
  }

  // Sets the text of an element that may start with an icon: only the label changes.
  function setLabel(el, text) {
    var hasIcon = false, last = null;
    for (var n = el.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 1 && n.nodeName.toLowerCase() === 'svg') hasIcon = true;
      if (n.nodeType === 3 && n.nodeValue.trim() !== '') last = n;
    }
    if (!hasIcon) { el.textContent = text; return; }
    if (last) last.nodeValue = text;
    else el.appendChild(document.createTextNode(text));
  }

  function applyI18n(root) {
    root = root || document;
    document.documentElement.setAttribute('lang', lang);
    all(root, '[data-t]').forEach(function (el) { setLabel(el, t(el.getAttribute('data-t'))); });
    all(root, '[data-th]').forEach(function (el) { el.innerHTML = t(el.getAttribute('data-th')); });
    all(root, '[data-tp]').forEach(function (el) { el.setAttribute('placeholder', t(el.getAttribute('data-tp'))); });
    all(root, '[data-ta]').forEach(function (el) { el.setAttribute('aria-label', t(el.getAttribute('data-ta'))); });
    all(root, 'select.lang').forEach(function (el) { el.value = lang; });
  }

  function setLang(code) {
    if (!known(code)) return;
    lang = code;
    store('tvl_lang', code);
    applyI18n(document);
    var ev;
    try { ev = new CustomEvent('tvl-lang', { detail: code }); } catch (e) {
      ev = document.createEvent('CustomEvent'); ev.initCustomEvent('tvl-lang', false, false, code);
    }
    window.dispatchEvent(ev);
  }

  function getLang() { return lang; }

  function langPicker(host) {
    var sel = document.createElement('select');
    sel.className = 'lang';
    sel.setAttribute('aria-label', 'Language');
    PICKER_ORDER.forEach(function (code) {
      if (!known(code)) return;
      var o = document.createElement('option');
      o.value = code;
      o.textContent = (D[code] && D[code]['lang.name']) || code;
      sel.appendChild(o);
    });
    sel.value = lang;
    sel.addEventListener('change', function () { setLang(sel.value); });
    if (host) host.appendChild(sel);
    return sel;
  }

  function fail(message, status, code) {
    var e = new Error(message);
    e.status = status;
    e.code = code;
    return e;
  }

  async function api(action, body, opts) {
    opts = opts || {};
    var init = { method: 'GET', headers: { 'Content-Type': 'application/json' }, cache: 'no-store' };
    if (body !== undefined && body !== null) {
      init.method = 'POST';
      init.body = JSON.stringify(body);
    }
    if (opts.auth && token) init.headers['X-TVL-Token'] = token;
    var res;
    try {
      res = await fetch(API + encodeURIComponent(action), init);
    } catch (e) {
      throw fail(t('err.network'), 0);
    }
    var data = null;
    try { data = await res.json(); } catch (e) { data = null; }
    if (data === null || typeof data !== 'object') data = null;
    if (!res.ok || !data || data.ok === false) {
      var code = data && typeof data.code === 'string' ? data.code : '';
      var msg;
      if (code && has('e.' + code)) msg = t('e.' + code, (data.vars && typeof data.vars === 'object') ? data.vars : {});
      else if (data && data.error) msg = String(data.error);
      else msg = t('err.server', { code: res.status });
      throw fail(msg, res.status, code || undefined);
    }
    return data;
  }

  function setToken(v) {
    token = v ? String(v) : '';
    if (token) store('tvl_token', token); else drop('tvl_token');
  }

  function hasToken() { return !!token; }

  function $(sel, root) { return (root || document).querySelector(sel); }

  function esc(v) {
    return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  var LOGO = '<svg class="tvl-logo" viewBox="0 0 64 64" aria-hidden="true" focusable="false">' +
    '<defs><radialGradient id="tvlLogoGlow" cx="30%" cy="22%" r="90%">' +
    '<stop offset="0" stop-color="#8b5cf6"/><stop offset=".55" stop-color="#4c1d95"/><stop offset="1" stop-color="#1a1030"/>' +
    '</radialGradient></defs>' +
    '<rect width="64" height="64" rx="14" fill="url(#tvlLogoGlow)"/>' +
    '<g fill="none" stroke="#fff" stroke-linecap="round">' +
    '<path d="M26.5 22.5a8 8 0 0 1 11 0" stroke-width="3"/>' +
    '<path d="M21.5 17.5a15 15 0 0 1 21 0" stroke-width="3" opacity=".8"/>' +
    '<path d="M16.5 12.5a22 22 0 0 1 31 0" stroke-width="3" opacity=".55"/>' +
    '</g><circle cx="32" cy="28" r="3.4" fill="#fff"/>' +
    '<text x="32" y="51" text-anchor="middle" font-family="Space Grotesk,Inter,Arial,sans-serif" ' +
    'font-weight="700" font-size="13" fill="#fff">Tavrilo</text></svg>';

  function icon(body) {
    return '<svg class="ic" viewBox="0 0 24 24" width="24" height="24" aria-hidden="true" focusable="false" fill="none" ' +
      'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' + body + '</svg>';
  }

  var I = {
    radio: icon('<circle cx="12" cy="12" r="2"/><path d="M16.2 7.8a6 6 0 0 1 0 8.4M7.8 16.2a6 6 0 0 1 0-8.4M19.1 4.9a10 10 0 0 1 0 14.2M4.9 19.1a10 10 0 0 1 0-14.2"/>'),
    phone: icon('<rect x="6" y="2" width="12" height="20" rx="2.5"/><path d="M11 18h2"/>'),
    shield: icon('<path d="M12 22s8-3.5 8-10V5l-8-3-8 3v7c0 6.5 8 10 8 10z"/><path d="M9 12l2 2 4-4"/>'),
    headphones: icon('<path d="M3 18v-6a9 9 0 0 1 18 0v6"/><path d="M21 19a2 2 0 0 1-2 2h-1v-7h3zM3 19a2 2 0 0 0 2 2h1v-7H3z"/>'),
    mic: icon('<rect x="9" y="2" width="6" height="12" rx="3"/><path d="M19 10v1a7 7 0 0 1-14 0v-1M12 18v4M8 22h8"/>'),
    cam: icon('<rect x="2" y="6" width="14" height="12" rx="2"/><path d="M22 8l-6 4 6 4z"/>'),
    vol: icon('<path d="M11 5L6 9H2v6h4l5 4z"/><path d="M15.5 8.5a5 5 0 0 1 0 7M19 5a10 10 0 0 1 0 14"/>'),
    play: icon('<path d="M7 4l13 8-13 8z"/>'),
    pause: icon('<path d="M7 4h3v16H7zM14 4h3v16h-3z"/>'),
    next: icon('<path d="M5 4l10 8-10 8z"/><path d="M19 5v14"/>'),
    plus: icon('<path d="M12 5v14M5 12h14"/>'),
    send: icon('<path d="M22 2L11 13"/><path d="M22 2l-7 20-4-9-9-4z"/>'),
    stop: icon('<rect x="6" y="6" width="12" height="12" rx="1.5"/>'),
    link: icon('<path d="M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7"/><path d="M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7"/>')
  };

  function fillIcons(root) {
    root = root || document;
    all(root, '[data-i]').forEach(function (el) {
      if (el.hasAttribute('data-i-done')) return;
      var svg = I[el.getAttribute('data-i')];
      if (!svg) return;
      el.insertAdjacentHTML('afterbegin', svg);
      el.setAttribute('data-i-done', '');
    });
    all(root, '.logo').forEach(function (el) {
      if (!el.firstElementChild && el.textContent.trim() === '') el.innerHTML = LOGO;
    });
    applyI18n(root);
  }

  var toastEl = null, toastTimer = 0;
  function toast(msg) {
    if (!toastEl) {
      toastEl = document.createElement('div');
      toastEl.className = 'toast';
      toastEl.setAttribute('role', 'status');
      document.body.appendChild(toastEl);
    }
    toastEl.textContent = String(msg);
    toastEl.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toastEl.classList.remove('show'); }, 3200);
  }

  var installPrompt = null;
  async function install() {
    if (installPrompt) {
      var p = installPrompt;
      installPrompt = null;
      try { p.prompt(); await p.userChoice; } catch (e) { /* ignored */ }
      return;
    }
    var standalone = false;
    try { standalone = window.matchMedia('(display-mode: standalone)').matches || window.navigator.standalone === true; } catch (e) { /* ignored */ }
    if (standalone) { toast(t('install.done')); return; }
    toast(t(/iPhone|iPad|iPod/.test(window.navigator.userAgent || '') ? 'install.ios' : 'install.other'));
  }

  function secureOk() { return !!window.isSecureContext; }

  function iconUrl(size, v) {
    return ICON + size + (v !== undefined && v !== null && v !== '' ? '&v=' + v : '');
  }

  var brand = null;
  function linkEl(rel) {
    var el = document.head.querySelector('link[rel="' + rel + '"]');
    if (!el) {
      el = document.createElement('link');
      el.rel = rel;
      document.head.appendChild(el);
    }
    return el;
  }

  function applyBrand(st) {
    var v = st && st.icon ? String(st.icon) : '';
    if (v === '0') v = '';
    if (v === brand) return;
    brand = v;
    all(document, '.logo').forEach(function (el) {
      el.classList.toggle('custom', !!v);
      el.innerHTML = v ? '<img src="' + esc(iconUrl(192, v)) + '" alt="">' : LOGO;
    });
    var ic = document.head.querySelector('link[rel~="icon"]') || linkEl('icon');
    ic.href = v ? iconUrl(192, v) : 'icon.svg';
    ic.type = v ? 'image/png' : 'image/svg+xml';
    linkEl('apple-touch-icon').href = iconUrl(192, v);
  }

  function decodeImage(file) {
    if (window.createImageBitmap) return window.createImageBitmap(file);
    return new Promise(function (resolve, reject) {
      var url = URL.createObjectURL(file), img = new Image();
      img.onload = function () { URL.revokeObjectURL(url); resolve(img); };
      img.onerror = function () { URL.revokeObjectURL(url); reject(new Error('type')); };
      img.src = url;
    });
  }

  async function makeIcons(file) {
    if (!file || !/^image\//.test(file.type || '')) throw new Error('type');
    if (file.size > 8 * 1024 * 1024) throw new Error('size');
    var img;
    try { img = await decodeImage(file); } catch (e) { throw new Error('type'); }
    var w = img.width || img.naturalWidth, h = img.height || img.naturalHeight;
    if (!w || !h) throw new Error('type');
    var side = Math.min(w, h), sx = (w - side) / 2, sy = (h - side) / 2, out = {};
    [512, 192].forEach(function (size) {
      var c = document.createElement('canvas');
      c.width = c.height = size;
      var g = c.getContext('2d');
      g.imageSmoothingEnabled = true;
      g.imageSmoothingQuality = 'high';
      g.drawImage(img, sx, sy, side, side, 0, 0, size, size);
      out['p' + size] = c.toDataURL('image/png');
    });
    if (img.close) img.close();
    return { p512: out.p512, p192: out.p192 };
  }

  function fmtTime(sec) {
    sec = Number(sec);
    if (!isFinite(sec) || sec < 0) sec = 0;
    var m = Math.floor(sec / 60), s = Math.floor(sec % 60);
    return m + ':' + (s < 10 ? '0' : '') + s;
  }

  function setRange(el) {
    var min = el.min === '' || el.min === undefined ? 0 : Number(el.min);
    var max = el.max === '' || el.max === undefined ? 100 : Number(el.max);
    var p = max > min ? (Number(el.value) - min) / (max - min) * 100 : 0;
    el.style.setProperty('--p', p + '%');
  }

  window.addEventListener('beforeinstallprompt', function (e) {
    e.preventDefault();
    installPrompt = e;
  });

  try {
    if (window.navigator && 'serviceWorker' in window.navigator && window.isSecureContext &&
        window.location.protocol !== 'file:') {
      window.addEventListener('load', function () {
        window.navigator.serviceWorker.register('sw.js').catch(function () { /* ignored */ });
      });
    }
  } catch (e) { /* ignored */ }

  return {
    t: t, has: has, pluralForm: pluralForm, setLang: setLang, getLang: getLang, applyI18n: applyI18n, langPicker: langPicker,
    api: api, setToken: setToken, hasToken: hasToken, I: I, LOGO: LOGO, $: $, esc: esc,
    fillIcons: fillIcons, toast: toast, install: install, secureOk: secureOk, iconUrl: iconUrl,
    applyBrand: applyBrand, makeIcons: makeIcons, fmtTime: fmtTime, setRange: setRange
  };
})();
