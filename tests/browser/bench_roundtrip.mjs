// Benchmark: change-to-redrawn-page measured in the page, from the change of
// a widget to the page redrawn: the action's reply drawn (the window as it
// now is) and the redraw event it causes handled (the preview drawn anew),
// whichever comes last. On the plastic page (a sample kind) and on a
// standard_surface page (KEL_MTLX_LIBRARIES, by default the MaterialX
// libraries of ../shared), optionally with idle connections held open.
//
//   KELRMA_EXE=build/bin/kelrma node tests/browser/bench_roundtrip.mjs [rounds] [idle connections]
//
// Prints, per page, the median, the 90th percentile and the fastest round in ms.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startEditing, launchBrowser, mtlxRoot, ui } from './editor.mjs';

const rounds = Number(process.argv[2] || 200);
const idle = Number(process.argv[3] || 0);
const here = path.dirname(fileURLToPath(import.meta.url));
process.env.KEL_MTLX_LIBRARIES ||= path.resolve(here, '../../../shared/materialx/libraries');

const pages = [
  { name: 'plastic', kind: 'KelSamplePlastic', field: 'ior', values: i => 1.3 + (i % 2) * 0.1 + i * 1e-4 },
  { name: 'standard_surface', kind: 'Mtlx_standard_surface_surfaceshader', field: 'specular_roughness',
    values: i => 0.3 + (i % 2) * 0.1 + i * 1e-4, mtlx: true },
];

// Connections that send half a request and then nothing.
function holdIdle(url, count) {
  const { port } = new URL(url);
  return Array.from({ length: count }, () => {
    const socket = net.connect(Number(port), '127.0.0.1', () => socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n'));
    socket.on('error', () => {});
    return socket;
  });
}

const browser = await launchBrowser();
try {
  for (const bench of pages) {
    const roots = bench.mtlx ? mtlxRoot() : '';
    if (roots === null) {
      console.log(`${bench.name}: skipped (no MaterialX libraries at ${process.env.KEL_MTLX_LIBRARIES})`);
      continue;
    }
    const session = await startEditing(browser, [['add-material', 'Look', '--shader', bench.kind]], { roots });
    const sockets = holdIdle(session.editor.url, idle);
    try {
      const page = session.page;
      await ui.click(page, 'edit', '[data-name="material.1"]');
      const values = Array.from({ length: rounds }, (_, i) => String(bench.values(i)));
      const times = await page.evaluate(async ([selector, values]) => {
        const times = [];
        for (const value of values) {
          const redrawn = new Promise(resolve => document.addEventListener('kelredraw', resolve, { once: true }));
          const rendered = new Promise(resolve => document.addEventListener('kelrendered', resolve, { once: true }));
          // The row is drawn anew after each reply: look the field up each round.
          const field = document.querySelector(selector);
          const start = performance.now();
          field.value = value;
          field.dispatchEvent(new Event('change', { bubbles: true }));
          await Promise.all([redrawn, rendered]);
          times.push(performance.now() - start);
        }
        return times;
      }, [ui.field(bench.field), values]);
      times.sort((a, b) => a - b);
      const at = q => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2);
      console.log(`${bench.name}: change to redrawn page over ${rounds} rounds${idle ? `, ${idle} idle connections held` : ''}: ` +
                  `median ${at(0.5)} ms, p90 ${at(0.9)} ms, min ${at(0)} ms`);
    } finally {
      for (const socket of sockets) socket.destroy();
      await session.close();
      if (roots) fs.rmSync(roots, { recursive: true, force: true });
    }
  }
} finally {
  await browser.close();
}
