// Numbers as the author types them. The page reads a point as the decimal
// separator only: "0,5" is refused with the reason rather than read as 5 or
// as 0.5, since a comma also separates the components of a vector.

const decimal = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;
const integer = /^[-+]?\d+$/;
const decimalComma = /^[-+]?\d*,\d+$/;

// {value} or {error}: the reason, naming what was typed.
export function parseNumber(text, { isInteger = false } = {}) {
  const typed = String(text).trim();
  if (typed === '') return { error: 'give a number' };
  if (!isInteger && decimalComma.test(typed))
    return { error: `"${typed}" is not a number: write decimals with a point (${typed.replace(',', '.')})` };
  if (!(isInteger ? integer : decimal).test(typed))
    return { error: `"${typed}" is not ${isInteger ? 'a whole number' : 'a number'}` };
  const value = Number(typed);
  if (!Number.isFinite(value)) return { error: `"${typed}" is too large` };
  return { value };
}

// The numbers of a value text ("0.8, 0.8, 0.8, 1" or "0 0 1").
export function numbersOf(text) {
  return String(text || '').split(/[\s,]+/).filter(s => s !== '').map(Number);
}

// A number as the page writes it back: short, and exact for what it stores.
export function formatNumber(value) {
  return String(Number(Number(value).toPrecision(6)));
}
