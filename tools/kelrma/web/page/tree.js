// Draws the editor's window as the server's dialog toolkit holds it: one
// renderer per kind of element, a widget per value kind (widgets.js). The
// page keeps no values and no history; it keeps only how the author left
// the page: focus, open folders, the details view, the materials' search.
import { el } from './dom.js';
import { act } from './api.js';
import { logAction } from './log.js';
import { widgets, hintsOf } from './widgets.js';
import { linkPicker } from './link.js';
import { captureFocus, restoreFocus } from './focus.js';
import { showSwatch, liveValue } from './swatch.js';
import { thumbnails } from './thumbnails.js';
import { drawGraph } from './graph.js';

const app = () => document.getElementById('app');
let revision = -1;
let pageName = '';
const folderOpen = new Map();  // "page/folder" -> open
let details = false;           // type names shown
let search = '';               // the materials page's filter
let swatchShown = false;       // the page drawn has a swatch
let replacing = false;         // the page is being drawn anew

export function currentRevision() { return revision; }
export function currentPage() { return pageName; }

// Acts on an element, noting the action in the event log as it is sent.
function actOn(id, value, description) {
  let entry;
  return act(id, value, () => { entry = logAction(description); }).then(reply => {
    if (!reply.ok && entry) entry.textContent += ' (refused)';
    return reply;
  });
}

// --- parameters ---

// The folder of a row: <details> groups in the order their first row comes
// (the definition's order), "a/b" nested; an advanced row goes into its
// folder's "Advanced" group, collapsed until opened, and a folder of advanced
// rows only is itself collapsed.
function folderOf(section, folders, attributes, plain) {
  let parent = section, path = '';
  const names = (attributes.uifolder || '').split('/').map(s => s.trim()).filter(Boolean);
  const advanced = attributes.uiadvanced === 'true';
  if (advanced && (names.length === 0 || plain.has(names.join('/')))) names.push('Advanced');
  for (const name of names) {
    path += '/' + name;
    if (!folders.has(path)) {
      const group = el('details', 'folder');
      const key = pageName + path;
      const collapsed = name === 'Advanced' || (advanced && !plain.has(path.slice(1)));
      group.open = folderOpen.has(key) ? folderOpen.get(key) : !collapsed;
      group.addEventListener('toggle', () => folderOpen.set(key, group.open));
      group.appendChild(el('summary', '', name));
      group.dataset.folder = path.slice(1);
      parent.appendChild(group);
      folders.set(path, group);
    }
    parent = folders.get(path);
  }
  return parent;
}

// The folders that hold a row that is not advanced.
function plainFolders(children) {
  const plain = new Set();
  for (const child of children)
    if (child.kind === 'parameter' && child.attributes && child.attributes.uiadvanced !== 'true')
      plain.add((child.attributes.uifolder || '').split('/').map(s => s.trim()).filter(Boolean).join('/'));
  return plain;
}

function parameterRow(e) {
  const node = el('div', 'row');
  const attributes = e.attributes || {};
  const hints = hintsOf(attributes);
  const name = el('div', 'name');
  const label = el('span', 'label', e.title);
  if (attributes.doc) {
    label.title = attributes.doc;
    label.classList.add('documented');
  }
  name.appendChild(label);
  name.appendChild(el('small', 'type', attributes.name + ' · ' + attributes.type));
  node.appendChild(name);
  const controls = el('div', 'controls');
  const children = e.children || [];
  const choice = children.find(c => c.kind === 'choice' && c.name === 'node');
  const link = children.find(c => c.kind === 'button' && c.name === 'link');
  for (const child of children) {
    if (child === choice || child === link) continue;
    const part = widgets[child.kind] ? widget(child, hints, e) : renderElement(child);
    if (part) controls.appendChild(part);
  }
  if (choice && link) controls.appendChild(linkPicker(choice, link, actOn));
  node.appendChild(controls);
  return node;
}

function widget(e, hints, row) {
  const node = el('span', 'widget');
  const rowName = row ? row.attributes.name : e.name;
  const ctx = {
    // A field taken off the page (drawn anew) may still report a change as
    // it loses the focus: that is no action of the author's.
    send: value => (node.isConnected && !replacing ? actOn(e.id, value, (rowName || e.name) + ' = ' + value)
      : Promise.resolve({ ok: false })),
    live: value => liveValue(rowName, value),
  };
  for (const part of widgets[e.kind](e, hints, ctx)) {
    for (const field of [part, ...part.querySelectorAll('input, select')]) {
      if (field.tagName !== 'INPUT' && field.tagName !== 'SELECT') continue;
      field.disabled = !e.sensitive;
      // The row's label names its fields for assistive technology.
      if (row) field.setAttribute('aria-label', row.title + (field.title ? ' (' + field.title + ')' : ''));
      if (row && row.attributes.doc) field.setAttribute('aria-description', row.attributes.doc);
    }
    node.appendChild(part);
  }
  if (e.attributes && e.attributes.default === 'true') {
    node.classList.add('default');
    node.appendChild(el('span', 'tag', 'default'));
  }
  return mark(node, e);
}

// --- the materials page ---

function materialsSearch(list) {
  const box = el('input');
  box.type = 'search';
  box.dataset.part = 'search';
  box.placeholder = 'search materials';
  box.setAttribute('aria-label', 'search materials');
  box.value = search;
  const count = el('span', 'count');
  const filter = () => {
    search = box.value;
    const words = search.toLowerCase().split(/\s+/).filter(Boolean);
    let shown = 0;
    for (const item of list.querySelectorAll('fieldset.material')) {
      const text = item.dataset.search;
      item.hidden = !words.every(w => text.includes(w));
      if (!item.hidden) ++shown;
    }
    count.textContent = words.length ? `${shown} of ${list.querySelectorAll('fieldset.material').length}` : '';
  };
  box.addEventListener('input', filter);
  const bar = el('div', 'search');
  bar.append(box, count);
  return { bar, filter };
}

// --- elements ---

function mark(node, e) {
  node.dataset.id = e.id;
  node.dataset.kind = e.kind;
  node.dataset.name = e.name;
  return node;
}

function renderChildren(parent, e) {
  for (const child of e.children || []) {
    const node = renderElement(child);
    if (node) parent.appendChild(node);
  }
}

const renderers = {
  window(e) {
    const node = el('div', 'window');
    const head = el('header', 'window');
    head.appendChild(el('h1', '', e.title));
    node.appendChild(head);
    renderChildren(node, e);
    return node;
  },
  toolbar(e) {
    const node = el('nav', 'toolbar');
    renderChildren(node, e);
    const toggle = el('label', 'details');
    const box = el('input');
    box.type = 'checkbox';
    box.dataset.part = 'details';
    box.checked = details;
    box.addEventListener('change', () => {
      details = box.checked;
      document.body.classList.toggle('details', details);
    });
    toggle.append(box, ' Details');
    toggle.title = 'show the parameters\' names and types';
    node.appendChild(toggle);
    return node;
  },
  button(e) {
    const node = el('button', '', e.title);
    node.type = 'button';
    node.disabled = !e.sensitive;
    node.addEventListener('click', () => {
      const row = node.closest('[data-kind="parameter"]');
      actOn(e.id, '', e.title + (row ? ' (' + row.dataset.name + ')' : ''));
    });
    return node;
  },
  page(e) {
    pageName = e.name;
    const node = el('section', 'page');
    const heading = el('h2', '', e.title);
    heading.tabIndex = -1;
    node.appendChild(heading);
    const folders = new Map();
    const plain = plainFolders(e.children || []);
    for (const child of e.children || []) {
      const part = renderElement(child);
      if (!part) continue;
      const parent = child.kind === 'parameter' ? folderOf(node, folders, child.attributes || {}, plain) : node;
      parent.appendChild(part);
    }
    // A folder's advanced rows come after its others.
    for (const [path, group] of folders) if (path.endsWith('/Advanced')) group.parentElement.appendChild(group);
    return node;
  },
  group(e) {
    const node = el('fieldset');
    const legend = el('legend');
    legend.appendChild(el('span', 'title', e.title));
    node.appendChild(legend);
    const isMaterial = /^material\.\d+$/.test(e.name || '');
    if (isMaterial) {
      node.classList.add('material');
      node.dataset.search = ((e.title || '') + ' ' + (e.attributes.kind || '')).toLowerCase();
      legend.title = e.title;
      const thumb = el('canvas', 'thumbnail');
      thumb.width = thumb.height = 64;
      thumb.dataset.material = e.title;
      node.appendChild(thumb);
      thumbnails.watch(thumb);
    }
    if (e.attributes.kind) legend.appendChild(el('span', 'kindnote', e.attributes.kind));
    const controls = el('div', 'controls');
    for (const child of e.children || []) {
      const part = widgets[child.kind] ? widget(child, hintsOf(child.attributes), null) : renderElement(child);
      if (!part) continue;
      if (widgets[child.kind] && child.title) {
        const label = el('label', 'field', child.title);
        label.appendChild(part);
        controls.appendChild(label);
      } else {
        controls.appendChild(part);
      }
    }
    node.appendChild(controls);
    if (e.name === 'materials' && (e.children || []).length) {
      const { bar, filter } = materialsSearch(controls);
      node.insertBefore(bar, controls);
      node.classList.add('materials');
      queueMicrotask(filter);
    }
    return node;
  },
  label: e => el('p', 'label', e.title),
  report(e) {
    const node = el('div', 'report');
    node.appendChild(el('h3', '', e.title));
    node.appendChild(el('pre', 'report', e.value));
    return node;
  },
  // The swatch shows beside the page (swatch.js), not in it.
  swatch(e) {
    swatchShown = true;
    showSwatch(e.value, e.swatch);
    return null;
  },
  parameter: parameterRow,
};

function renderElement(e) {
  if (widgets[e.kind]) return widget(e, hintsOf(e.attributes), null);
  const renderer = renderers[e.kind];
  if (!renderer) return null;
  const node = renderer(e);
  return node ? mark(node, e) : null;
}

let held = null;  // the window drawn, as the server sent it

export function heldRevision() { return held ? held.revision : null; }

function drawn() {
  document.body.dataset.revision = revision;
  document.dispatchEvent(new CustomEvent('kelrendered', { detail: { revision } }));
}

function showUnsaved(root, unsaved) {
  const head = root.querySelector('header.window');
  if (!head) return;
  head.querySelector('.unsaved')?.remove();
  if (unsaved > 0) head.appendChild(el('span', 'unsaved', unsaved + ' unsaved change(s)'));
}

// What changed since the window the page holds: the elements of the same
// ids replaced. A value widget or a swatch is redrawn where it is; any other
// change draws the window anew. False when the page cannot apply it (it
// holds another revision, or an element it does not know).
export function applyChanges(changes) {
  if (!held || changes.since !== held.revision) return false;
  const index = new Map();
  (function walk(e, parent) {
    index.set(e.id, { e, parent });
    for (const child of e.children || []) walk(child, e);
  })(held.window, null);
  const patches = [];
  for (const element of changes.elements) {
    const at = index.get(element.id);
    if (!at) return false;
    if (at.parent) at.parent.children[at.parent.children.indexOf(at.e)] = element;
    else held.window = element;
    patches.push({ element, parent: at.parent });
  }
  const tree = { revision: changes.revision, document: changes.document, unsaved: changes.unsaved, window: held.window };
  const inPlace = ({ element, parent }) => element.kind === 'swatch' ||
    (widgets[element.kind] && parent && parent.kind === 'parameter' && app().querySelector(`[data-id="${element.id}"]`));
  if (!patches.every(inPlace)) {
    render(tree);
    return true;
  }
  held = tree;
  revision = tree.revision;
  const root = app();
  const place = captureFocus(root);
  for (const { element, parent } of patches) {
    if (element.kind === 'swatch') showSwatch(element.value, element.swatch);
    else {
      const fresh = widget(element, hintsOf(parent.attributes), parent);
      replacing = true;
      try {
        root.querySelector(`[data-id="${element.id}"]`).replaceWith(fresh);
      } finally {
        replacing = false;
      }
    }
  }
  showUnsaved(root, tree.unsaved);
  restoreFocus(root, place);
  drawn();
  return true;
}

export function render(tree) {
  if (tree.revision === revision) return;
  held = tree;
  revision = tree.revision;
  const root = app();
  const place = captureFocus(root);
  swatchShown = false;
  thumbnails.reset();
  const frame = tree.window ? renderElement(tree.window) : null;
  if (!swatchShown) showSwatch(null);
  replacing = true;
  try {
    root.replaceChildren(...(frame ? [frame] : []));
  } finally {
    replacing = false;
  }
  const page = tree.window && (tree.window.children || []).find(c => c.kind === 'page');
  drawGraph(page && page.name !== 'document' ? page : null, actOn);
  showUnsaved(root, tree.unsaved);
  restoreFocus(root, place);
  drawn();
}

// Every control off: the editor has stopped.
export function disableAll(reason) {
  const root = app();
  for (const control of root.querySelectorAll('input, select, button, textarea')) control.disabled = true;
  root.setAttribute('aria-disabled', 'true');
  document.body.dataset.stopped = reason;
}
