// The widget of each value kind, built from an element of the window and
// the hints of its parameter (ranges, choice lists). Each widget sends its
// value with ctx.send(text) and, while a slider is dragged, shows it in the
// preview with ctx.live(values). Every input carries data-part, by which the
// page finds it again after a redraw.
import { el, showStatus } from './dom.js';
import { parseNumber, numbersOf, formatNumber } from './numbers.js';
import { hexOfLinear, linearOfHex } from './colour.js';

function input(type, part, value) {
  const node = el('input');
  node.type = type;
  node.dataset.part = part;
  if (value !== undefined) node.value = value;
  return node;
}

// A text field for a number: no spinner, wheel or arrow key changes it, and
// what it takes is read by parseNumber.
function numberField(part, value, title) {
  const field = input('text', part, value);
  field.inputMode = 'decimal';
  field.className = 'number';
  field.autocomplete = 'off';
  if (title) field.title = title;
  return field;
}

// The numbers typed in `fields`, or null after marking the first bad one
// and saying why on the status line.
function readFields(fields, isInteger) {
  const values = [];
  for (const field of fields) {
    const read = parseNumber(field.value, { isInteger });
    field.toggleAttribute('aria-invalid', Boolean(read.error));
    if (read.error) {
      showStatus((field.title ? field.title + ': ' : '') + read.error, true);
      return null;
    }
    values.push(read.value);
  }
  return values;
}

const num = text => (text === undefined || text === '' ? undefined : Number(text));
const list = text => (text ? String(text).split(',').map(s => s.trim()) : []);

// The hints of a parameter from its row's attributes.
export function hintsOf(attributes = {}) {
  return {
    min: num(attributes.uimin), max: num(attributes.uimax),
    softMin: num(attributes.uisoftmin), softMax: num(attributes.uisoftmax),
    names: list(attributes.enum), values: list(attributes.enumvalues),
    channels: num(attributes.channels),
  };
}

// A choice list over an enumeration: labels from `enum`, stored values from
// `enumvalues` (else the index for an integer, the name for a text). A value
// outside the list stays, marked as such, so that nothing is lost.
function enumSelect(e, hints, isInteger, ctx) {
  const select = el('select');
  select.dataset.part = 'choice';
  hints.names.forEach((name, i) => {
    const option = el('option', '', name);
    option.value = hints.values[i] ?? (isInteger ? String(i) : name);
    select.appendChild(option);
  });
  const known = Array.from(select.options).some(o => o.value === e.value);
  if (!known) {
    const option = el('option', '', e.value + ' (not in the list)');
    option.value = e.value;
    select.prepend(option);
  }
  select.value = e.value;
  select.addEventListener('change', () => ctx.send(select.value));
  return [select];
}

// A step for a slider over [lo, hi]: about a hundredth of it, rounded.
function stepOf(lo, hi) {
  const span = hi - lo;
  if (!(span > 0)) return 'any';
  return String(Math.pow(10, Math.floor(Math.log10(span / 100))));
}

export const widgets = {
  checkbox(e, hints, ctx) {
    const box = input('checkbox', 'check');
    box.checked = e.value === 'true';
    box.addEventListener('change', () => ctx.send(box.checked ? 'true' : 'false'));
    return [box];
  },
  integer(e, hints, ctx) {
    if (hints.names.length) return enumSelect(e, hints, true, ctx);
    const field = numberField('field', e.value);
    field.addEventListener('change', () => {
      const read = readFields([field], true);
      if (read) ctx.send(String(read[0]));
    });
    return [field];
  },
  real(e, hints, ctx) {
    const v = Number(e.value) || 0;
    const lo = hints.softMin ?? hints.min ?? Math.min(0, v);
    const hi = hints.softMax ?? hints.max ?? Math.max(1, v);
    const slider = input('range', 'slider');
    slider.min = String(lo);
    slider.max = String(hi);
    slider.step = stepOf(lo, hi);
    slider.value = String(v);
    slider.tabIndex = -1;  // the field is the tab stop; the slider is for the mouse
    const field = numberField('field', e.value);
    slider.addEventListener('input', () => {
      field.value = slider.value;
      ctx.live(Number(slider.value));
    });
    slider.addEventListener('change', () => ctx.send(slider.value));
    field.addEventListener('change', () => {
      const read = readFields([field], false);
      if (read) ctx.send(String(read[0]));
    });
    return [slider, field];
  },
  text(e, hints, ctx) {
    if (hints.names.length) return enumSelect(e, hints, false, ctx);
    const field = input('text', 'text', e.value);
    field.addEventListener('change', () => ctx.send(field.value));
    return [field];
  },
  file(e, hints, ctx) {
    const [field] = widgets.text(e, { names: [] }, ctx);
    field.placeholder = 'image file (relative to the document)';
    field.classList.add('file');
    return [field];
  },
  // Numeric fields (values above 1 where the definition allows them) and a
  // picker that shows and sets the display sRGB of the stored linear values;
  // an alpha field only for a kind with one.
  color(e, hints, ctx) {
    const stored = numbersOf(e.value);
    const channels = hints.channels || Number(e.attributes.count) || 4;
    while (stored.length < channels) stored.push(stored.length === 3 ? 1 : 0);
    const names = ['red', 'green', 'blue', 'alpha'].slice(0, channels);
    const fields = names.map((name, i) => numberField(name, formatNumber(stored[i]), name));
    const picker = input('color', 'picker', hexOfLinear(stored));
    picker.title = 'pick (sRGB)';
    // The alpha of a kind that stores one but shows none goes back as it was.
    const rest = stored.slice(channels, Number(e.attributes.count) || channels);
    const send = values => ctx.send(values.concat(rest).map(formatNumber).join(', '));
    for (const field of fields)
      field.addEventListener('change', () => {
        const read = readFields(fields, false);
        if (read) send(read);
      });
    picker.addEventListener('input', () => ctx.live(linearOfHex(picker.value)));
    picker.addEventListener('change', () => {
      // Channels the picker did not move keep their exact value.
      const picked = linearOfHex(picker.value);
      const rgb = picked.map((v, i) => (hexOfLinear([v, v, v]) === hexOfLinear([stored[i], stored[i], stored[i]]) ? stored[i] : v));
      send(rgb.concat(stored.slice(3, channels)));
    });
    const box = el('span', 'colour');
    box.append(picker, ...fields);
    return [box];
  },
  numbers(e, hints, ctx) {
    const count = Number(e.attributes.count) || 3;
    const values = numbersOf(e.value);
    const box = el('div', count === 16 ? 'matrix' : 'vector');
    const fields = [];
    for (let i = 0; i < count; ++i) {
      const field = numberField('n' + i, values[i] !== undefined ? formatNumber(values[i]) : '0',
                                count === 16 ? `row ${(i >> 2) + 1}, column ${(i & 3) + 1}` : 'xyzw'[i]);
      field.addEventListener('change', () => {
        const read = readFields(fields, false);
        if (read) ctx.send(read.map(formatNumber).join(', '));
      });
      fields.push(field);
      box.appendChild(field);
    }
    return [box];
  },
  choice(e, hints, ctx) {
    const select = el('select');
    select.dataset.part = 'choice';
    for (const choice of e.choices || []) {
      const option = el('option', '', choice.label);
      option.value = choice.value;
      select.appendChild(option);
    }
    select.value = e.value;
    select.title = e.title;
    select.addEventListener('change', () => ctx.send(select.value));
    return [select];
  },
};
