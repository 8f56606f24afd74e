// The event log: each action as it is sent, each redraw with its number, so
// that an action with no redraw after it shows.
import { el } from './dom.js';

const log = () => document.getElementById('log');

function add(entry) {
  const list = log();
  list.appendChild(entry);
  // The log keeps its last few hundred entries.
  while (list.childElementCount > 500) list.firstElementChild.remove();
  list.parentElement.scrollTop = list.parentElement.scrollHeight;
  return entry;
}

export function logAction(text) { return add(el('li', 'action', text)); }

export function logRedraw(material, sequence) {
  const entry = el('li', 'redraw', 'redraw ' + material + ' (#' + sequence + ')');
  entry.dataset.material = material;
  entry.dataset.sequence = sequence;
  return add(entry);
}
