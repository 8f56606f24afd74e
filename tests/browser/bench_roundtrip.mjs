// Benchmark: a SetValue round trip measured in the page, from the change of
// a widget to the redraw event it causes arriving back over the event
// stream (the request, the library's SetValue, KelModifyAttribut, the
// server-sent event, the swatch drawn).
//
//   KELRMA_EXE=build/bin/kelrma node tests/browser/bench_roundtrip.mjs [rounds]
//
// Prints the median, the 90th percentile and the fastest round, in ms.
import fs from 'node:fs';
import path from 'node:path';
import { EditorProcess, makeDocument, launchBrowser, ui } from './editor.mjs';

const rounds = Number(process.argv[2] || 300);
const doc = makeDocument([['add-material', 'Red', '--shader', 'KelSamplePlastic']]);
const editor = await EditorProcess.start(doc);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await ui.open(page, editor.url);
  await ui.click(page, 'edit', '[data-name="material.1"]');
  const times = await page.evaluate(async count => {
    const row = 'section.page [data-kind="parameter"][data-name="ior"]';
    const times = [];
    for (let i = 0; i < count; ++i) {
      // The row is drawn anew after each reply: look the field up each round.
      const field = document.querySelector(row + ' input[data-part=field]');
      const redrawn = new Promise(resolve => document.addEventListener('kelredraw', resolve, { once: true }));
      const start = performance.now();
      field.value = String(1.3 + (i % 2) * 0.1 + i * 1e-4);
      field.dispatchEvent(new Event('change', { bubbles: true }));
      await redrawn;
      times.push(performance.now() - start);
    }
    return times;
  }, rounds);
  times.sort((a, b) => a - b);
  const at = q => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2);
  console.log(`SetValue round trip over ${rounds} rounds: median ${at(0.5)} ms, p90 ${at(0.9)} ms, min ${at(0)} ms`);
} finally {
  await browser.close();
  await editor.stop();
  fs.rmSync(path.dirname(doc), { recursive: true, force: true });
}
