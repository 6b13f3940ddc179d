// A tiny element builder and the few DOM helpers every part of the console
// shares. Texts come from the dictionary by key, so a language change can
// re-apply them (data-t for fixed labels; a text with values is set once and
// redrawn by its owner).
/* global TVL */

export function $(sel, root) { return (root || document).querySelector(sel); }
export function $$(sel, root) { return Array.prototype.slice.call((root || document).querySelectorAll(sel)); }

// el('button', { class: 'btn small', 'data-t': 'copy', onclick: fn }, child, 'text', …)
// Attributes starting with "on" become listeners; `text` sets the text content;
// null, undefined and false attributes and children are left out.
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') node.addEventListener(k.slice(2), v);
    else if (k === 'text') node.textContent = String(v);
    else if (k === 'class') node.className = v;
    else node.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    node.appendChild(typeof c === 'object' ? c : document.createTextNode(String(c)));
  }
  if (attrs && (attrs['data-t'] || attrs['data-ta'] || attrs['data-tp'] || attrs['data-i'])) TVL.fillIcons(node);
  return node;
}

// A copy of the <template id=…> skeleton, with its icons and texts filled in.
export function fromTemplate(id) {
  const tpl = document.getElementById(id);
  if (!tpl) return null;
  const frag = tpl.content.cloneNode(true);
  const box = document.createElement('div');
  box.appendChild(frag);
  TVL.fillIcons(box);
  const out = document.createDocumentFragment();
  while (box.firstChild) out.appendChild(box.firstChild);
  return out;
}

export function show(node, on) { node.classList.toggle('hidden', !on); }

// A text by key: without values it stays bound to the key (re-applied on a
// language change); with values it is written once and its owner redraws it.
export function setText(node, key, vars) {
  if (vars) node.removeAttribute('data-t'); else node.setAttribute('data-t', key);
  node.textContent = TVL.t(key, vars);
}

// The label of a control that may start with an icon: only the words change.
export function setLabel(node, key) { node.setAttribute('data-t', key); TVL.applyI18n(node); }

export function setNote(node, kind, key, vars) { node.className = 'note ' + kind; setText(node, key, vars); }

export function errNote(node, msg) { node.removeAttribute('data-t'); node.textContent = msg; show(node, true); }

// Copies a text to the clipboard with a toast; a refused clipboard falls back to a prompt.
export function copy(text, done, promptKey) {
  const fallback = () => { window.prompt(TVL.t(promptKey), text); };
  if (!navigator.clipboard || !navigator.clipboard.writeText) { fallback(); return; }
  navigator.clipboard.writeText(text).then(() => { TVL.toast(done); }, fallback);
}

// The folder of the console page: the listener page's address when nothing better is known.
export function dirUrl() { return new URL('.', location.href).href; }
