import { EditorProcess, makeDocument, launchBrowser, ui } from './editor.mjs';
const doc = makeDocument([['add-material', 'Red', '--shader', 'KelSamplePlastic']]);
const editor = await EditorProcess.start(doc);
const browser = await launchBrowser();
const page = await browser.newPage();
await ui.open(page, editor.url);
await ui.click(page, 'edit', '[data-name="material.1"]');
const r = await page.evaluate(async () => {
  const row = 'section.page [data-kind="parameter"][data-name="ior"]';
  const out = { reply: [], redraw: [], render: [], swatch: [] };
  const origFetch = window.fetch;
  let t0 = 0;
  window.fetch = async (...a) => { const r = await origFetch(...a); out.reply.push(performance.now() - t0); return r; };
  for (let i = 0; i < 200; ++i) {
    const field = document.querySelector(row + ' input[type=number]');
    const redrawn = new Promise(res => document.addEventListener('kelredraw', res, { once: true }));
    t0 = performance.now();
    field.value = String(1.3 + (i % 2) * 0.1 + i * 1e-4);
    field.dispatchEvent(new Event('change', { bubbles: true }));
    await redrawn;
    out.redraw.push(performance.now() - t0);
  }
  const c = document.querySelector('canvas'); const s = performance.now();
  for (let i = 0; i < 20; ++i) drawSwatch(c, { base: [0.5, 0.2, 0.1], roughness: 0.3, metalness: 0 });
  out.swatch.push((performance.now() - s) / 20);
  const s2 = performance.now();
  const tree = await (await origFetch('api/tree')).json();
  const s3 = performance.now();
  for (let i = 0; i < 20; ++i) { revision = -1; render(tree.tree); }
  out.render.push((performance.now() - s3) / 20, s3 - s2);
  return out;
});
const med = a => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)].toFixed(2);
console.log('reply', med(r.reply), 'redraw', med(r.redraw), 'swatch', r.swatch[0].toFixed(2), 'render', r.render.map(x => x.toFixed(2)));
await browser.close(); await editor.stop();
