// Focus across redraws: the page is drawn anew from each reply, and the
// author's place (the field, the caret, text typed and not yet sent) is put
// back on the element of the same key in the new page: the names of the
// element's window elements from the page down, and its part.

const focusable = 'input, select, button, textarea, [tabindex]';

export function keyOf(node) {
  const names = [];
  for (let at = node.closest('[data-id]'); at; at = at.parentElement && at.parentElement.closest('[data-id]'))
    if (at.dataset.kind !== 'window') names.unshift(at.dataset.kind + ':' + at.dataset.name);
  return names.join('/') + '#' + (node.dataset.part || node.tagName.toLowerCase());
}

// Text typed in a field since its last change event.
export function trackTyping(root) {
  root.addEventListener('input', event => { event.target.dataset.typed = '1'; });
  root.addEventListener('change', event => { delete event.target.dataset.typed; }, true);
}

export function captureFocus(root) {
  const active = document.activeElement;
  if (!active || active === document.body || !root.contains(active)) return null;
  const place = { key: keyOf(active) };
  if (active.dataset.typed) place.value = active.value;
  try {
    place.selection = [active.selectionStart, active.selectionEnd];
  } catch { /* not a text field */ }
  return place;
}

// Focuses the element of the captured key, else the first control of the
// nearest element that is still there, else the page's heading.
export function restoreFocus(root, place) {
  if (!place) return;
  const [path, part] = place.key.split('#');
  const all = Array.from(root.querySelectorAll(focusable)).filter(n => !n.disabled && !n.hidden);
  let target = all.find(n => keyOf(n) === place.key);
  if (target && place.value !== undefined) {
    target.value = place.value;
    target.dataset.typed = '1';
  }
  for (let names = path.split('/'); !target && names.length > 1; names.pop()) {
    const prefix = names.join('/');
    target = all.find(n => keyOf(n).startsWith(prefix + '/') || keyOf(n).startsWith(prefix + '#'));
  }
  if (!target) target = root.querySelector('section.page > h2');
  if (!target) return;
  target.focus({ preventScroll: true });
  if (part && place.selection && place.selection[0] !== null && target.setSelectionRange)
    try { target.setSelectionRange(...place.selection); } catch { /* not a text field */ }
}
