// The material's look beside its page: the 3D preview when the browser has
// WebGL (and the page its three.js), else the flat swatch with a word why.
// The same preview draws the thumbnails of the materials page.
import { el } from './dom.js';
import { drawFlat } from './flat.js';

const side = () => document.getElementById('preview');
let preview = null;      // the 3D preview, once made
let flatReason = '';     // why there is none
let shown = null;        // {material, swatch} in the side panel
let figure = null;

const textureUrl = file => 'api/texture/' + encodeURIComponent(file);

function webglMissing() {
  const probe = document.createElement('canvas');
  return !(probe.getContext('webgl2') || probe.getContext('webgl'));
}

// Loads the 3D preview; on failure the flat swatch stays, saying why.
export async function startPreview() {
  figure = el('figure', 'swatch');
  const canvas = el('canvas');
  canvas.width = 240;
  canvas.height = 240;
  figure.appendChild(canvas);
  figure.appendChild(el('figcaption'));
  side().replaceChildren(figure);
  side().hidden = true;
  if (webglMissing()) {
    flatReason = 'WebGL is not available in this browser: the preview is a flat swatch.';
  } else {
    try {
      const { Preview } = await import('./preview.js');
      preview = new Preview(canvas, textureUrl);
      canvas.dataset.renderer = 'webgl';
    } catch (error) {
      flatReason = 'The 3D preview could not start (' + error.message + '): the preview is a flat swatch.';
    }
  }
  if (!preview) {
    // A canvas that had a WebGL context cannot draw 2D: start a new one.
    const flat = el('canvas');
    flat.width = 240;
    flat.height = 240;
    flat.dataset.renderer = 'flat';
    canvas.replaceWith(flat);
    figure.appendChild(el('p', 'note', flatReason));
  }
  if (shown) draw();
}

function draw() {
  const canvas = figure.querySelector('canvas');
  canvas.dataset.material = shown.material;
  figure.querySelector('figcaption').textContent = shown.material;
  if (preview) preview.show(shown.swatch);
  else drawFlat(canvas, shown.swatch);
}

// The page shows `material`'s swatch (null: a page without one). The reply
// of an action and its redraw event bring the same swatch: it is drawn once.
export function showSwatch(material, swatch) {
  if (!figure) return;
  side().hidden = material === null;
  if (material === null) { shown = null; return; }
  const text = JSON.stringify(swatch || {});
  if (shown && shown.material === material && shown.text === text) return;
  shown = { material, swatch: swatch || {}, text };
  draw();
}

// A redraw event of a material: the preview when it is the one shown.
export function redrawSwatch(swatch) {
  if (shown && swatch && swatch.material === shown.material) showSwatch(shown.material, swatch);
}

// A value being dragged on the page, shown before it is sent.
export function liveValue(name, value) {
  if (preview && shown) preview.live(name, value);
}

export function drawThumbnail(canvas, swatch) {
  if (preview) preview.thumbnail(swatch, canvas);
  else drawFlat(canvas, swatch);
}
