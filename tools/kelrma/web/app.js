// The material editor's page: draws the editor's window as the server's
// dialog toolkit holds it, sends every action back, and redraws swatches on
// the redraw events. It keeps no state of its own: no history, no values.
// Text from the document is only ever set as text (textContent, value).
'use strict';

const app = document.getElementById('app');
const log = document.getElementById('log');
const side = document.getElementById('side');
const statusBar = document.getElementById('status');
let revision = -1;
let acting = 0;  // actions sent and not answered yet

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Appends to the event log and keeps its end in view.
function logEntry(entry) {
  log.appendChild(entry);
  side.scrollTop = side.scrollHeight;
  return entry;
}

function showStatus(message, isError) {
  statusBar.textContent = message || '';
  statusBar.className = isError ? 'error' : '';
}

async function call(route, body) {
  const options = body === undefined ? {} :
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  const response = await fetch('api/' + route, options);
  const reply = await response.json();
  if (reply.tree) render(reply.tree);
  if (!response.ok || reply.ok === false) showStatus(reply.error || ('error ' + response.status), true);
  else showStatus('');
  return reply;
}

// What an action was, for the event log: "ior = 0.25", "Back".
function describe(id, value) {
  const node = app.querySelector('[data-id="' + id + '"]');
  if (!node) return 'element ' + id;
  const row = node.closest('[data-kind="parameter"]');
  if (node.dataset.kind === 'button') return node.textContent + (row ? ' (' + row.dataset.name + ')' : '');
  return (row ? row.dataset.name : node.dataset.name) + ' = ' + value;
}

async function act(id, value) {
  // Logged before it is sent: its redraw may come back before the reply.
  const entry = logEntry(el('li', 'action', describe(id, value)));
  ++acting;
  const reply = await call('act', { id: id, value: value }).finally(() => { --acting; });
  if (!reply.ok) entry.textContent += ' (refused)';
  return reply;
}

// --- widgets ---

function numbers(text) { return (text || '').split(/[\s,]+/).filter(s => s !== '').map(Number); }
function hex(v) { return Math.round(Math.min(1, Math.max(0, v)) * 255).toString(16).padStart(2, '0'); }

function numberField(value, step) {
  const input = el('input');
  input.type = 'number';
  input.step = step;
  input.value = value;
  return input;
}

const widgets = {
  checkbox(e) {
    const input = el('input');
    input.type = 'checkbox';
    input.checked = e.value === 'true';
    input.addEventListener('change', () => act(e.id, input.checked ? 'true' : 'false'));
    return [input];
  },
  integer(e) {
    const input = numberField(e.value, '1');
    input.addEventListener('change', () => act(e.id, input.value));
    return [input];
  },
  real(e) {
    const v = Number(e.value) || 0;
    const slider = el('input');
    slider.type = 'range';
    slider.min = String(Math.min(0, v));
    slider.max = String(Math.max(1, v));
    slider.step = 'any';
    slider.value = String(v);
    const field = numberField(e.value, 'any');
    slider.addEventListener('input', () => { field.value = slider.value; });
    slider.addEventListener('change', () => act(e.id, slider.value));
    field.addEventListener('change', () => act(e.id, field.value));
    return [slider, field];
  },
  text(e) {
    const input = el('input');
    input.type = 'text';
    input.value = e.value;
    input.addEventListener('change', () => act(e.id, input.value));
    return [input];
  },
  file(e) {
    const input = widgets.text(e)[0];
    input.placeholder = 'file name';
    input.classList.add('file');
    return [input];
  },
  color(e) {
    const c = numbers(e.value);
    while (c.length < 4) c.push(c.length === 3 ? 1 : 0);
    const picker = el('input');
    picker.type = 'color';
    picker.value = '#' + hex(c[0]) + hex(c[1]) + hex(c[2]);
    const alpha = numberField(String(c[3]), 'any');
    alpha.min = '0';
    alpha.max = '1';
    alpha.title = 'alpha';
    const send = () => {
      const rgb = [1, 3, 5].map(i => parseInt(picker.value.substr(i, 2), 16) / 255);
      // Channels the picker did not move keep their exact value.
      const same = rgb.every((v, i) => hex(v) === hex(c[i]));
      const values = (same ? c.slice(0, 3) : rgb.map(v => Number(v.toFixed(4)))).concat([Number(alpha.value)]);
      act(e.id, values.join(','));
    };
    picker.addEventListener('change', send);
    alpha.addEventListener('change', send);
    return [picker, el('span', 'tag', 'alpha'), alpha];
  },
  numbers(e) {
    const count = Number(e.attributes.count) || 3;
    const values = numbers(e.value);
    const box = el('div', count === 16 ? 'matrix' : 'controls');
    const fields = [];
    for (let i = 0; i < count; ++i) {
      const field = numberField(values[i] !== undefined ? String(values[i]) : '0', 'any');
      field.addEventListener('change', () => act(e.id, fields.map(f => f.value).join(',')));
      fields.push(field);
      box.appendChild(field);
    }
    return [box];
  },
  choice(e) {
    const select = el('select');
    for (const choice of e.choices || []) {
      const option = el('option', '', choice.label);
      option.value = choice.value;
      select.appendChild(option);
    }
    select.value = e.value;
    select.title = e.title;
    select.addEventListener('change', () => act(e.id, select.value));
    return [select];
  },
};

// --- the swatch ---

// Gamma of the display, looked up rather than computed per pixel.
const gamma = new Uint8ClampedArray(1025);
for (let i = 0; i <= 1024; ++i) gamma[i] = Math.round(255 * Math.pow(i / 1024, 1 / 2.2));
// The last spheres drawn: a page drawn again after a reply shows the same
// swatch the redraw event then brings.
const spheres = new Map();

function shadedSphere(g, w, h, swatch) {
  const key = w + 'x' + h + JSON.stringify([swatch.base, swatch.roughness, swatch.metalness]);
  const cached = spheres.get(key);
  if (cached) return cached;
  const base = swatch.base, rough = Math.min(1, Math.max(0.02, swatch.roughness ?? 0.5));
  const metal = Math.min(1, Math.max(0, swatch.metalness ?? 0));
  const image = g.createImageData(w, h);
  const light = [-0.45, 0.55, 0.7], len = Math.hypot(...light);
  const l = light.map(v => v / len), half = [l[0], l[1], l[2] + 1], hl = Math.hypot(...half);
  const hv = half.map(v => v / hl), shininess = Math.min(4096, 2 / (rough ** 4 + 1e-4));
  const diffuse = base.map(b => b * (1 - metal)), f0 = base.map(b => 0.04 * (1 - metal) + b * metal);
  const r = w / 2 - 4, data = image.data;
  for (let y = 0; y < h; ++y) for (let x = 0; x < w; ++x) {
    const nx = (x - w / 2) / r, ny = (h / 2 - y) / r, d = nx * nx + ny * ny;
    if (d > 1) continue;
    const nz = Math.sqrt(1 - d), ndl = Math.max(0, nx * l[0] + ny * l[1] + nz * l[2]);
    const ndh = Math.max(0, nx * hv[0] + ny * hv[1] + nz * hv[2]);
    const specular = Math.pow(ndh, shininess) * (1 - rough * 0.7), light = 0.08 + 0.92 * ndl;
    // A sky above and a floor below, mirrored by the specular colour, so
    // that a metal shows its colour away from the highlight.
    const env = (0.15 + 0.45 * (0.5 + 0.5 * ny)) * (1 - 0.4 * rough);
    const i = (y * w + x) * 4;
    for (let k = 0; k < 3; ++k) {
      const v = diffuse[k] * light + f0[k] * (specular + env) + 0.03 * base[k];
      data[i + k] = gamma[Math.min(1024, Math.round(v * 1024))];
    }
    data[i + 3] = 255;
  }
  if (spheres.size > 16) spheres.delete(spheres.keys().next().value);
  spheres.set(key, image);
  return image;
}

function drawSwatch(canvas, swatch) {
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  if (!swatch) return;
  if (swatch.base) {
    g.putImageData(shadedSphere(g, w, h, swatch), 0, 0);
    return;
  }
  const colors = swatch.colors || [];
  colors.forEach((c, i) => {
    g.fillStyle = 'rgba(' + [c[0], c[1], c[2]].map(v => Math.round(255 * Math.min(1, Math.max(0, v)))).join(',') +
                  ',' + c[3] + ')';
    g.fillRect(Math.floor(i * w / colors.length), 0, Math.ceil(w / colors.length), h);
  });
}

// --- the tree ---

function renderChildren(parent, e) {
  for (const child of e.children || []) {
    const node = renderElement(child);
    if (node) parent.appendChild(node);
  }
}

function renderElement(e) {
  let node;
  switch (e.kind) {
    case 'window': {
      node = el('div', 'window');
      const head = el('header', 'window');
      head.appendChild(el('h1', '', e.title));
      node.appendChild(head);
      renderChildren(node, e);
      return node;
    }
    case 'toolbar':
      node = el('nav', 'toolbar');
      renderChildren(node, e);
      return node;
    case 'button':
      node = el('button', '', e.title);
      node.type = 'button';
      node.disabled = !e.sensitive;
      node.addEventListener('click', () => act(e.id, ''));
      break;
    case 'page':
      node = el('section', 'page');
      node.appendChild(el('h2', '', e.title));
      renderChildren(node, e);
      break;
    case 'group': {
      node = el('fieldset');
      const legend = el('legend', '', e.title);
      if (e.attributes.kind) legend.appendChild(el('span', 'kindnote', e.attributes.kind));
      node.appendChild(legend);
      const controls = el('div', 'controls');
      // Fields of a group show their titles.
      for (const child of e.children || []) {
        const part = renderElement(child);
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
      break;
    }
    case 'label':
      node = el('p', 'label', e.title);
      break;
    case 'report':
      node = el('div', 'report');
      node.appendChild(el('h3', '', e.title));
      node.appendChild(el('pre', 'report', e.value));
      break;
    case 'swatch': {
      node = el('figure', 'swatch');
      const canvas = el('canvas');
      canvas.width = 160;
      canvas.height = 160;
      canvas.dataset.material = e.value;
      node.appendChild(canvas);
      node.appendChild(el('figcaption', '', e.value));
      drawSwatch(canvas, e.swatch);
      break;
    }
    case 'parameter': {
      node = el('div', 'row');
      const name = el('div', 'name', e.title);
      name.appendChild(el('small', '', e.attributes.name + ' · ' + e.attributes.type));
      node.appendChild(name);
      const controls = el('div', 'controls');
      renderChildren(controls, e);
      // The row's label names its fields for assistive technology.
      for (const field of controls.querySelectorAll('input, select'))
        field.setAttribute('aria-label', e.title + (field.title ? ' (' + field.title + ')' : ''));
      node.appendChild(controls);
      break;
    }
    default: {
      const widget = widgets[e.kind];
      if (!widget) return null;
      node = el('span', 'widget');
      for (const part of widget(e)) {
        if (part.tagName === 'INPUT' || part.tagName === 'SELECT') part.disabled = !e.sensitive;
        node.appendChild(part);
      }
      if (e.attributes.default === 'true') {
        node.classList.add('default');
        node.appendChild(el('span', 'tag', 'default'));
      }
    }
  }
  node.dataset.id = e.id;
  node.dataset.kind = e.kind;
  node.dataset.name = e.name;
  return node;
}

function render(tree) {
  if (tree.revision === revision) return;
  revision = tree.revision;
  const focused = document.activeElement && document.activeElement.closest('[data-id]');
  const focusedId = focused ? focused.dataset.id : null;
  app.replaceChildren();
  if (tree.window) app.appendChild(renderElement(tree.window));
  const head = app.querySelector('header.window');
  if (head && tree.unsaved > 0) head.appendChild(el('span', 'unsaved', tree.unsaved + ' unsaved change(s)'));
  if (focusedId) {
    const again = app.querySelector('[data-id="' + focusedId + '"] input, [data-id="' + focusedId + '"] select');
    if (again) again.focus();
  }
}

// --- redraw events ---

function listen() {
  const events = new EventSource('api/events');
  events.addEventListener('open', () => { document.body.dataset.events = 'open'; });
  events.addEventListener('redraw', message => {
    const data = JSON.parse(message.data);
    const swatch = data.swatch || {};
    const entry = el('li', 'redraw', 'redraw ' + swatch.material + ' (#' + data.sequence + ')');
    entry.dataset.material = swatch.material;
    entry.dataset.sequence = data.sequence;
    logEntry(entry);
    for (const canvas of document.querySelectorAll('canvas[data-material]'))
      if (canvas.dataset.material === swatch.material) drawSwatch(canvas, swatch);
    document.dispatchEvent(new CustomEvent('kelredraw', { detail: data }));
  });
  // Another page acted: read the window as it is now.
  // (An action of this page brings the window back in its reply.)
  events.addEventListener('dialogs', message => {
    if (acting === 0 && JSON.parse(message.data).revision !== revision) call('tree');
  });
  events.addEventListener('error', () => {
    // The browser tries again by itself; say so while the editor is away.
    document.body.dataset.events = 'closed';
    showStatus('lost the editor (stopped with Ctrl-C?); trying again…', true);
  });
  events.addEventListener('open', () => { if (statusBar.className === 'error') call('tree'); });
}

call('tree').then(listen, error => showStatus('cannot reach the editor: ' + error, true));
