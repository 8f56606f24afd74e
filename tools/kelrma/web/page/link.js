// Linking a node to a parameter: a small button that opens a searchable list
// of the node kinds that fit (the row's "node" choice), instead of a
// drop-down on every row. Picking a kind presses the row's Link button with
// that kind.
import { el } from './dom.js';

export function linkPicker(choice, button, actOn) {
  const box = el('span', 'linkpicker');
  const open = el('button', 'small', 'Link…');
  open.type = 'button';
  open.dataset.part = 'link';
  open.setAttribute('aria-haspopup', 'listbox');
  open.setAttribute('aria-expanded', 'false');
  open.disabled = !button.sensitive;
  open.title = 'drive this parameter by a node';
  box.appendChild(open);

  let panel = null;
  const close = () => {
    if (!panel) return;
    panel.remove();
    panel = null;
    open.setAttribute('aria-expanded', 'false');
  };
  const pick = async value => {
    // The focus goes back to the button (the row keeps it once redrawn).
    open.focus();
    close();
    // The Link button takes the kind as its value.
    await actOn(button.id, value, 'Link ' + value);
  };
  open.addEventListener('click', () => {
    if (panel) { close(); open.focus(); return; }
    panel = el('div', 'linkpanel');
    const search = el('input');
    search.type = 'search';
    search.dataset.part = 'search';
    search.placeholder = 'search node kinds';
    search.setAttribute('aria-label', 'search node kinds');
    const options = el('ul', 'linkoptions');
    options.setAttribute('role', 'listbox');
    const items = (choice.choices || []).map(c => {
      const item = el('li');
      const pickIt = el('button', 'option', c.label);
      pickIt.type = 'button';
      pickIt.dataset.value = c.value;
      pickIt.setAttribute('role', 'option');
      pickIt.title = c.value;
      pickIt.addEventListener('click', () => pick(c.value));
      item.appendChild(pickIt);
      options.appendChild(item);
      return { item, text: (c.label + ' ' + c.value).toLowerCase() };
    });
    search.addEventListener('input', () => {
      const words = search.value.toLowerCase().split(/\s+/).filter(Boolean);
      for (const { item, text } of items) item.hidden = !words.every(w => text.includes(w));
    });
    panel.addEventListener('keydown', event => {
      if (event.key === 'Escape') { close(); open.focus(); }
      if (event.key === 'Enter' && event.target === search) {
        const first = items.find(i => !i.item.hidden);
        if (first) pick(first.item.firstChild.dataset.value);
        event.preventDefault();
      }
    });
    panel.append(search, options);
    box.appendChild(panel);
    open.setAttribute('aria-expanded', 'true');
    search.focus();
  });
  return box;
}
