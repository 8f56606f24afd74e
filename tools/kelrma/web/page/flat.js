// The flat swatch, for a browser without WebGL: a sphere shaded in page
// script from the base colour, roughness and metalness, or stripes of the
// material's colours.

// Gamma of the display, looked up rather than computed per pixel.
const gamma = new Uint8ClampedArray(1025);
for (let i = 0; i <= 1024; ++i) gamma[i] = Math.round(255 * Math.pow(i / 1024, 1 / 2.2));

function shadedSphere(g, w, h, swatch) {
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
    const specular = Math.pow(ndh, shininess) * (1 - rough * 0.7), lit = 0.08 + 0.92 * ndl;
    // A sky above and a floor below, mirrored by the specular colour, so
    // that a metal shows its colour away from the highlight.
    const env = (0.15 + 0.45 * (0.5 + 0.5 * ny)) * (1 - 0.4 * rough);
    const i = (y * w + x) * 4;
    for (let k = 0; k < 3; ++k) {
      const v = diffuse[k] * lit + f0[k] * (specular + env) + 0.03 * base[k];
      data[i + k] = gamma[Math.min(1024, Math.max(0, Math.round(v * 1024)))];
    }
    data[i + 3] = 255;
  }
  return image;
}

export function drawFlat(canvas, swatch) {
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
