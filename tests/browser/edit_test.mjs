// `kelrma edit` in a real browser: headless Chromium of the system, driven by
// playwright-core. The editor runs as the user runs it (bin/kelrma edit) on
// documents made with the command line.
//
// Settings (environment): KELRMA_EXE (the tool), KEL_DEMO_ROOT (a root with
// the next version of the sample kinds), KEL_ARTIFACTS (where screenshots
// go), KEL_CHROMIUM (the browser; default: `chromium` on PATH).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EditorProcess, makeDocument, launchBrowser, ui } from './editor.mjs';
import fs from 'node:fs';
import http from 'node:http';
import { spawnSync } from 'node:child_process';
import path from 'node:path';

const artifacts = process.env.KEL_ARTIFACTS || fs.mkdtempSync('/tmp/kelrma-edit-shots-');
fs.mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, name + '.png'), fullPage: true });

let doc, editor, browser, page;

before(async () => {
  // A material of the current kind version, and one named with markup.
  doc = makeDocument([
    ['add-material', 'Old', '--shader', 'KelSamplePlastic'],
    ['set', 'Old', 'roughness', '0.3'],
    ['set', 'Old', 'legacy', 'false'],
    ['add-material', '<img src=x onerror="window.__injected=1">', '--shader', 'KelSampleMetal'],
  ]);
  // The editor sees the next version of the kinds: Old needs an upgrade.
  editor = await EditorProcess.start(doc, { KEL_ROOTS: process.env.KEL_DEMO_ROOT || '' });
  browser = await launchBrowser();
  page = await browser.newPage();
  await ui.open(page, editor.url);
});

after(async () => {
  if (browser) await browser.close();
  if (editor) await editor.stop();
  if (doc) fs.rmSync(path.dirname(doc), { recursive: true, force: true });
});

test('the document page lists the materials, markup in a name shows as text', async () => {
  assert.equal(await ui.pageTitle(page), 'Materials');
  const names = await page.locator('fieldset fieldset legend').allTextContents();
  assert.ok(names.some(n => n.startsWith('<img src=x onerror="window.__injected=1">')), names.join(' | '));
  assert.equal(await page.locator('#app img').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.deepEqual(await ui.buttons(page), { back: false, forward: false });
  await shot(page, 'document');
});

test('a new material from the kind picker opens its page', async () => {
  await ui.setText(page, '[data-name="new"] [data-name="name"] input', 'Red');
  await ui.choose(page, '[data-name="new"] [data-name="kind"] select', 'KelSamplePlastic');
  // The kind picker offers the material kinds, no texture kind.
  const kinds = await page.locator('[data-name="new"] [data-name="kind"] option').evaluateAll(o => o.map(x => x.value));
  assert.deepEqual(kinds.sort(), ['KelSampleMetal', 'KelSamplePlastic']);
  await ui.click(page, 'create');
  assert.equal(await ui.pageTitle(page), 'Red');
  assert.deepEqual(await ui.buttons(page), { back: true, forward: false });
  // Defaults show as defaults until set.
  assert.equal(await ui.isDefault(page, 'ior'), true);
});

// One value of every kind: each real change redraws once, setting the same
// value again sends nothing (the next redraw follows without a gap).
const edits = [
  ['checkbox', 'twoSided', p => ui.check(p, ui.param('twoSided') + ' input[type=checkbox]')],
  ['integer', 'layers', p => ui.setText(p, ui.param('layers') + ' input', '3')],
  ['real', 'ior', p => ui.setText(p, ui.param('ior') + ' input[type=number]', '1.33')],
  ['text', 'finish', p => ui.setText(p, ui.param('finish') + ' input', 'gloss <b>coat</b>')],
  ['file', 'grain', p => ui.setText(p, ui.param('grain') + ' input', 'wood/oak.png')],
  ['color', 'diffuse', p => ui.setColor(p, ui.param('diffuse'), '#cc2211')],
  ['vector', 'normalOffset', p => ui.setText(p, ui.param('normalOffset') + ' input >> nth=2', '0.5')],
  ['matrix', 'placement', p => ui.setText(p, ui.param('placement') + ' input >> nth=3', '2')],
];

for (const [kind, name, edit] of edits) {
  test(`a ${kind} value: one redraw per real change, none for an equal value`, async () => {
    const before = await ui.lastRedraw(page);
    await ui.expectRedraw(page, 'Red', () => edit(page));
    assert.equal(await ui.lastRedraw(page), before + 1);
    assert.equal(await ui.isDefault(page, name), false);
    // The same value again: the action completes, nothing is sent.
    await ui.resend(page, name);
    // The next real change is the very next event.
    await ui.expectRedraw(page, 'Red', () => ui.setText(page, ui.param('ior') + ' input[type=number]', String(1.4 + before / 100)));
    assert.equal(await ui.lastRedraw(page), before + 2);
  });
}

test('the swatch is a shaded sphere of the diffuse colour', async () => {
  const pixel = await page.evaluate(() => {
    const canvas = document.querySelector('canvas[data-material="Red"]');
    return Array.from(canvas.getContext('2d').getImageData(70, 70, 1, 1).data);
  });
  assert.ok(pixel[0] > pixel[1] + 40 && pixel[0] > pixel[2] + 40, 'red dominates: ' + pixel);
  await shot(page, 'material');
});

test('linking a node and opening its page; back and forward follow the 8/16 rule', async () => {
  await ui.choose(page, ui.param('bump') + ' select', 'KelSampleBump');
  await ui.click(page, 'link', ui.param('bump'));
  assert.match(await page.locator(ui.param('bump')).textContent(), /Driven by/);
  await ui.click(page, 'open', ui.param('bump'));
  assert.match(await ui.pageTitle(page), /KelSampleBump/);
  await shot(page, 'node');
  // History: document page, Red, the bump node.
  const steps = [
    ['back', 'Red', { back: true, forward: true }],
    ['back', 'Materials', { back: false, forward: true }],
    ['forward', 'Red', { back: true, forward: true }],
    ['forward', /KelSampleBump/, { back: true, forward: false }],
    ['back', 'Red', { back: true, forward: true }],
  ];
  for (const [button, title, state] of steps) {
    await ui.click(page, button);
    const shown = await ui.pageTitle(page);
    if (title instanceof RegExp) assert.match(shown, title);
    else assert.equal(shown, title);
    assert.deepEqual(await ui.buttons(page), state, `after ${button}`);
  }
  // A new page from the middle drops the later ones: forward is off.
  await ui.click(page, 'open', ui.param('bump'));
  assert.deepEqual(await ui.buttons(page), { back: true, forward: false });
});

test('a second tab follows what the first one does', async () => {
  const second = await browser.newPage();
  await ui.open(second, editor.url);
  assert.equal(await ui.pageTitle(second), await ui.pageTitle(page));
  await ui.click(page, 'materials');
  await second.waitForFunction(() => document.querySelector('section.page > h2').textContent === 'Materials');
  await second.close();
  await ui.click(page, 'back');
});

test('a page of another origin cannot act on the editor, even knowing its URL', async () => {
  await ui.click(page, 'back');
  assert.equal(await ui.pageTitle(page), 'Red');
  const id = await page.locator(ui.param('layers') + ' .widget').getAttribute('data-id');
  const before = await page.locator(ui.param('layers') + ' input').inputValue();
  // Another local site: a page served on another port of this machine.
  const site = http.createServer((request, response) => response.end('<p>another site</p>'));
  await new Promise(resolve => site.listen(0, '127.0.0.1', resolve));
  const stranger = await browser.newPage();
  await stranger.goto(`http://127.0.0.1:${site.address().port}/`);
  const outcomes = await stranger.evaluate(async ([url, id]) => {
    const body = JSON.stringify({ id: Number(id), value: '77' });
    const tries = [
      // A simple request goes out without asking first: the editor refuses its origin.
      fetch(url + 'api/act', { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body }),
      // A JSON request needs the editor's consent first, which it does not give.
      fetch(url + 'api/act', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }),
    ];
    return Promise.all(tries.map(t => t.then(r => r.type, e => 'refused: ' + e.name)));
  }, [editor.url, id]);
  await stranger.close();
  site.close();
  assert.deepEqual(outcomes, ['opaque', 'refused: TypeError']);
  await ui.click(page, 'back');
  await ui.click(page, 'forward');
  assert.equal(await page.locator(ui.param('layers') + ' input').inputValue(), before);
});

test('an upgrade shows what was kept, reset and dropped', async () => {
  await ui.click(page, 'materials');
  await ui.click(page, 'edit', '[data-name="material.1"]');
  assert.equal(await ui.pageTitle(page), 'Old');
  await ui.click(page, 'upgrade');
  const report = await page.locator('pre.report').textContent();
  // The report as `kelrma upgrade` prints it: kept, reset to the default, dropped.
  assert.match(report, /version 1 -> 2/);
  assert.match(report, /^ *kept +diffuse/m);
  assert.match(report, /^ *default +gloss \(renamed from roughness, which was 0\.3\)/m);
  assert.match(report, /^ *dropped +legacy \(was false\)/m);
  await shot(page, 'upgrade');
});

test('saved values survive a restart; unsaved ones are discarded', async () => {
  await ui.click(page, 'save');
  assert.equal(await page.locator('.unsaved').count(), 0);
  await ui.click(page, 'materials');
  await ui.click(page, 'edit', '[data-name="material.3"]');
  await ui.expectRedraw(page, 'Red', () => ui.setText(page, ui.param('layers') + ' input', '9'));
  // A command that would change the document meanwhile is refused, clearly.
  const set = spawnSync(process.env.KELRMA_EXE || 'kelrma', ['set', doc, 'Red', 'layers', '4', '--wait', '0'],
                        { encoding: 'utf8' });
  assert.equal(set.status, 1);
  assert.match(set.stderr, /being changed by another command/);
  const stopped = await editor.stop();
  assert.match(stopped.stderr, /1 change\(s\) discarded/);
  assert.equal(stopped.code, 0, stopped.stderr);

  editor = await EditorProcess.start(doc, { KEL_ROOTS: process.env.KEL_DEMO_ROOT || '' });
  await ui.open(page, editor.url);
  await ui.click(page, 'edit', '[data-name="material.3"]');
  assert.equal(await page.locator(ui.param('layers') + ' input').inputValue(), '3');
  assert.equal(await page.locator(ui.param('finish') + ' input').inputValue(), 'gloss <b>coat</b>');
  assert.match(await page.locator(ui.param('bump')).textContent(), /Driven by/);
});
