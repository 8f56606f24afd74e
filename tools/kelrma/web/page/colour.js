// Colours are stored linear; the picker and the screen are sRGB.

export function linearToSrgb(c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055;
}

export function srgbToLinear(c) {
  return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
}

const byte = v => Math.round(Math.min(1, Math.max(0, v)) * 255);

// '#rrggbb' of stored linear values (values above 1 show as white).
export function hexOfLinear(rgb) {
  return '#' + rgb.slice(0, 3).map(v => byte(linearToSrgb(v)).toString(16).padStart(2, '0')).join('');
}

// The stored linear values of a picked '#rrggbb', to five digits: enough for
// the hex to read back the same.
export function linearOfHex(hex) {
  return [1, 3, 5].map(i => Number(srgbToLinear(parseInt(hex.substr(i, 2), 16) / 255).toPrecision(5)));
}
