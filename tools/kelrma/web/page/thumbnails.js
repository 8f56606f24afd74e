// The materials page's thumbnails, drawn by the preview when they scroll
// into view: their swatches are asked for in batches (api/swatches) and
// kept until a redraw event brings a newer one, so that a page of a
// thousand materials asks only for what the author looks at.
import { call } from './api.js';
import { drawThumbnail } from './swatch.js';

const batch = 48;
const known = new Map();    // material -> swatch
const waiting = new Set();  // canvases in view without a swatch
let observer = null;
let asking = false;

function draw(canvas) {
  const swatch = known.get(canvas.dataset.material);
  if (!swatch) return false;
  drawThumbnail(canvas, swatch);
  canvas.dataset.drawn = '1';
  return true;
}

async function ask() {
  if (asking || waiting.size === 0) return;
  asking = true;
  try {
    while (waiting.size) {
      const canvases = Array.from(waiting).slice(0, batch);
      const names = [...new Set(canvases.map(c => c.dataset.material))];
      const reply = await call('swatches', { materials: names });
      if (!reply.ok) break;
      names.forEach((name, i) => known.set(name, reply.swatches[i] || {}));
      for (const canvas of canvases) {
        waiting.delete(canvas);
        if (canvas.isConnected) draw(canvas);
      }
    }
  } finally {
    asking = false;
  }
}

function seen(entries) {
  for (const entry of entries) {
    const canvas = entry.target;
    if (!entry.isIntersecting || canvas.dataset.drawn) continue;
    if (!draw(canvas)) waiting.add(canvas);
  }
  ask();
}

export const thumbnails = {
  watch(canvas) {
    if (!observer) observer = new IntersectionObserver(seen, { rootMargin: '200px' });
    observer.observe(canvas);
  },
  // The page is drawn anew: the old canvases are gone.
  reset() {
    if (observer) observer.disconnect();
    waiting.clear();
  },
  // A redraw event: the newer swatch, drawn where it shows.
  update(swatch) {
    if (!swatch || !swatch.material) return;
    known.set(swatch.material, swatch);
    for (const canvas of document.querySelectorAll('canvas.thumbnail'))
      if (canvas.dataset.material === swatch.material) draw(canvas);
  },
};
