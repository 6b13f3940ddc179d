// Small page helpers of the listener page: elements, dictionary texts, notes.
/* global TVL */

export const $ = (sel) => document.querySelector(sel);
export const t = (k, v) => TVL.t(k, v);
export function show(el, on) { el.classList.toggle('hidden', !on); }

// Shows a dictionary text in an element; texts with variables are redrawn on a language change.
export function setText(el, key, vars) {
  if (vars) el.removeAttribute('data-t'); else el.setAttribute('data-t', key);
  el.textContent = t(key, vars);
}

// A note box: a dictionary text ({key, vars}) or a text as it is ({raw}).
export function setNoteBox(el, st) {
  el.className = 'note ' + (st.kind || 'info');
  if (st.raw !== undefined) { el.removeAttribute('data-t'); el.textContent = st.raw; }
  else setText(el, st.key, st.vars);
}

export function load(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }
export function store(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* ignored */ } }
