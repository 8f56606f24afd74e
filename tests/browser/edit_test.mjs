// `kelrma edit` in a real browser: headless Chromium of the system, driven by
// playwright-core. The editor runs as the user runs it (bin/kelrma edit) on
// documents made with the command line; each test makes its own document and
// editor, so that the tests pass in any order and one at a time.
//
// Settings (environment): KELRMA_EXE (the tool), KEL_DEMO_ROOT (a root with
// the next version of the sample kinds), KEL_MTLX_LIBRARIES (MaterialX
// definitions, for the tests on MaterialX kinds), KEL_ARTIFACTS (where
// screenshots go), KEL_CHROMIUM (the browser; default: `chromium` on PATH).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { EditorProcess, startEditing, launchBrowser, mtlxRoot, ui } from './editor.mjs';
import fs from 'node:fs';
import http from 'node:http';
import { spawnSync } from 'node:child_process';
import path from 'node:path';

const artifacts = process.env.KEL_ARTIFACTS || fs.mkdtempSync('/tmp/kelrma-edit-shots-');
fs.mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, name + '.png'), fullPage: true });
const demoRoot = process.env.KEL_DEMO_ROOT || '';
const red = [['add-material', 'Red', '--shader', 'KelSamplePlastic']];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

// Runs `body` with a session of its own on `commands`' document.
async function editing(commands, body, options) {
  const session = await startEditing(browser, commands, options);
  try {
    await body(session.page, session);
    assert.deepEqual(session.errors, [], 'the page threw');
  } finally {
    await session.close();
  }
}

const openMaterial = (page, row = 1) => ui.click(page, 'edit', `[data-name="material.${row}"]`);

test('the document page lists the materials, markup in a name shows as text', () => editing([
  ['add-material', '<img src=x onerror="window.__injected=1">', '--shader', 'KelSampleMetal'],
  ...red,
], async page => {
  assert.equal(await ui.pageTitle(page), 'Materials');
  const names = await page.locator('fieldset.material legend .title').allTextContents();
  assert.deepEqual(names, ['<img src=x onerror="window.__injected=1">', 'Red']);
  assert.equal(await page.locator('#app img').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.deepEqual(await ui.buttons(page), { back: false, forward: false });
  await shot(page, 'document');
}));

test('a new material from the kind picker opens its page', () => editing([], async page => {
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
}));

// One value of every kind: each real change redraws once, setting the same
// value again sends nothing (the next redraw follows without a gap).
const edits = [
  ['checkbox', 'twoSided', p => ui.check(p, ui.param('twoSided') + ' input[type=checkbox]')],
  ['integer', 'layers', p => ui.type(p, ui.param('layers') + ' input', '3')],
  ['real', 'ior', p => ui.type(p, ui.field('ior'), '1.33')],
  ['text', 'finish', p => ui.type(p, ui.param('finish') + ' input', 'gloss <b>coat</b>')],
  ['file', 'grain', p => ui.type(p, ui.param('grain') + ' input', 'wood/oak.png')],
  ['color', 'diffuse', p => ui.setColor(p, ui.param('diffuse'), '#cc2211')],
  ['vector', 'normalOffset', p => ui.type(p, ui.param('normalOffset') + ' input >> nth=2', '0.5')],
  ['matrix', 'placement', p => ui.type(p, ui.param('placement') + ' input >> nth=3', '2')],
];

test('a value of every kind: one redraw per real change, none for an equal value', () => editing(red, async page => {
  await openMaterial(page);
  for (const [kind, name, edit] of edits) {
    const before = await ui.lastRedraw(page);
    await ui.expectRedraw(page, 'Red', () => edit(page));
    assert.equal(await ui.lastRedraw(page), before + 1, kind);
    assert.equal(await ui.isDefault(page, name), false, kind);
    // The same value again: the action completes, nothing is sent.
    await ui.resend(page, name);
    // The next real change is the very next event.
    await ui.expectRedraw(page, 'Red', () => ui.type(page, ui.field('ior'), String(1.4 + before / 100)));
    assert.equal(await ui.lastRedraw(page), before + 2, kind);
  }
}));

test('numbers: "0,5" is refused with the reason and nothing is sent; Enter keeps the focus on the field', () => editing(red, async page => {
  await openMaterial(page);
  const field = page.locator(ui.field('roughness'));
  const before = await ui.lastRedraw(page);
  await field.fill('0,5');
  await field.press('Enter');
  assert.match(await page.locator('#status').textContent(), /"0,5" is not a number: write decimals with a point \(0\.5\)/);
  assert.equal(await field.getAttribute('aria-invalid'), '');
  assert.equal(await field.inputValue(), '0,5', 'what was typed stays to be mended');
  // Mended: sent, redrawn, and the focus is on the same field of the page drawn anew.
  await ui.expectRedraw(page, 'Red', () => ui.type(page, ui.field('roughness'), '0.25'));
  assert.equal(await ui.lastRedraw(page), before + 1);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.part + '@' +
    document.activeElement.closest('[data-kind=parameter]').dataset.name), 'field@roughness');
  // Arrow keys in a number field change nothing.
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  await page.waitForTimeout(200);
  assert.equal(await ui.lastRedraw(page), before + 1);
  assert.equal(await page.locator(ui.field('roughness')).inputValue(), '0.25');
  // The third field of a vector keeps the focus after Enter.
  await ui.expectRedraw(page, 'Red', () => ui.type(page, ui.param('normalOffset') + ' input >> nth=2', '0.75'));
  assert.equal(await page.evaluate(() => document.activeElement.dataset.part), 'n2');
}));

test('colours: numbers above 1, a picker in display sRGB of the stored linear values', () => editing(red, async page => {
  await openMaterial(page);
  const row = ui.param('diffuse');
  await ui.expectRedraw(page, 'Red', () => ui.type(page, row + ' input[data-part=red]', '2.5'));
  assert.equal(await page.locator(row + ' input[data-part=red]').inputValue(), '2.5');
  // #c83214 picked is stored as its linear values and shows again as #c83214.
  await ui.expectRedraw(page, 'Red', () => ui.setColor(page, row, '#c83214'));
  const stored = await Promise.all(['red', 'green', 'blue'].map(c => page.locator(`${row} input[data-part=${c}]`).inputValue()));
  assert.deepEqual(stored.map(Number).map(v => Math.round(v * 1000) / 1000), [0.578, 0.032, 0.007]);
  assert.equal(await page.locator(row + ' input[type=color]').inputValue(), '#c83214');
}));

test('linking: a Link button opens a searchable list of the fitting kinds; type names only in the details view', () => editing(red, async page => {
  await openMaterial(page);
  // No drop-down of node kinds on the rows.
  assert.equal(await page.locator('section.page [data-kind=parameter] select').count(), 0);
  assert.equal(await page.locator('.row small.type').first().isVisible(), false);
  await page.locator('nav.toolbar input[data-part=details]').check();
  assert.match(await page.locator(ui.param('ior') + ' small.type').textContent(), /ior · KelRmaScalar/);
  await page.locator(ui.param('bump') + ' button[data-part=link]').click();
  const search = page.locator(ui.param('bump') + ' .linkpanel input[type=search]');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.part), 'search');
  await search.fill('bum');
  assert.deepEqual(await page.locator(ui.param('bump') + ' .linkoptions li:not([hidden]) button').allTextContents(), ['Bump']);
  await acting(page, () => search.press('Enter'), 2);
  assert.match(await page.locator(ui.param('bump')).textContent(), /Driven by Bump/);
  // The focus stays in the row.
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-kind=parameter]')?.dataset.name), 'bump');
}));

// Waits for `count` replies of api/act caused by `action`, and for the page
// to draw the window of the last.
async function acting(page, action, count) {
  let seen = 0;
  const done = new Promise(resolve => page.on('response', function onReply(response) {
    if (response.url().endsWith('/api/act') && ++seen === count) { page.off('response', onReply); resolve(response); }
  }));
  await action();
  await ui.drawn(page, await (await done).json());
}

test('the preview: a red base colour makes the sphere red; without WebGL the flat swatch says why', () => editing(red, async page => {
  await openMaterial(page);
  await ui.expectRedraw(page, 'Red', () => ui.type(page, ui.param('diffuse') + ' input[data-part=red]', '0.9'));
  await ui.expectRedraw(page, 'Red', () => ui.type(page, ui.param('diffuse') + ' input[data-part=green]', '0.02'));
  await ui.expectRedraw(page, 'Red', () => ui.type(page, ui.param('diffuse') + ' input[data-part=blue]', '0.02'));
  const centre = await ui.previewPixels(page);
  assert.equal(centre.renderer, 'webgl');
  assert.ok(centre.mean[0] > centre.mean[1] + 60 && centre.mean[0] > centre.mean[2] + 60, 'red dominates: ' + centre.mean);
  await shot(page, 'material');

  const flat = await browser.newPage();
  await flat.addInitScript(() => {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return /webgl/.test(kind) ? null : getContext.call(this, kind, ...rest);
    };
  });
  await ui.open(flat, page.url());
  if (await ui.pageTitle(flat) !== 'Red') await ui.click(flat, 'edit', '[data-name="material.1"]');
  assert.match(await flat.locator('#preview .note').textContent(), /WebGL is not available/);
  const swatch = await ui.previewPixels(flat);
  assert.equal(swatch.renderer, 'flat');
  assert.ok(swatch.mean[0] > swatch.mean[1] + 40, 'the flat swatch is red too: ' + swatch.mean);
  await flat.close();
}));

test('a page of another origin cannot act on the editor, even knowing its URL', () => editing(red, async (page, session) => {
  await openMaterial(page);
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
      // An image of the document's folder is not for other sites either.
      fetch(url + 'api/texture/materials.kel', { mode: 'cors' }),
    ];
    return Promise.all(tries.map(t => t.then(r => r.type, e => 'refused: ' + e.name)));
  }, [session.editor.url, id]);
  await stranger.close();
  site.close();
  assert.deepEqual(outcomes, ['opaque', 'refused: TypeError', 'refused: TypeError']);
  await ui.click(page, 'back');
  await ui.click(page, 'forward');
  assert.equal(await page.locator(ui.param('layers') + ' input').inputValue(), before);
}));

test('linking a node and opening its page; back and forward follow the 8/16 rule, the browser\'s Back is the editor\'s', () => editing([
  ...red, ['link', 'Red', 'bump', 'KelSampleBump'],
], async page => {
  await openMaterial(page);
  await ui.click(page, 'open', ui.param('bump'));
  assert.match(await ui.pageTitle(page), /Bump/);
  await shot(page, 'node');
  // History: document page, Red, the bump node.
  const steps = [
    ['back', 'Red', { back: true, forward: true }],
    ['back', 'Materials', { back: false, forward: true }],
    ['forward', 'Red', { back: true, forward: true }],
    ['forward', /Bump/, { back: true, forward: false }],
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
  // The browser's Back: the editor's Back, twice, and then the author stays.
  const url = page.url();
  await acting(page, () => page.goBack(), 1);
  assert.equal(await ui.pageTitle(page), 'Red');
  await acting(page, () => page.goBack(), 1);
  assert.equal(await ui.pageTitle(page), 'Materials');
  await page.goBack();
  await page.waitForTimeout(300);
  assert.equal(page.url(), url);
  assert.equal(await ui.pageTitle(page), 'Materials');
}));

test('an upgrade shows what was kept, reset and dropped', () => editing([
  ['add-material', 'Old', '--shader', 'KelSamplePlastic'], ['set', 'Old', 'roughness', '0.3'], ['set', 'Old', 'legacy', 'false'],
], async page => {
  // The editor sees the next version of the kinds: Old needs an upgrade.
  await openMaterial(page);
  assert.equal(await ui.pageTitle(page), 'Old');
  await ui.click(page, 'upgrade');
  const report = await page.locator('pre.report').textContent();
  // The report as `kelrma upgrade` prints it: kept, reset to the default, dropped.
  assert.match(report, /version 1 -> 2/);
  assert.match(report, /^ *kept +diffuse/m);
  assert.match(report, /^ *default +gloss \(renamed from roughness, which was 0\.3\)/m);
  assert.match(report, /^ *dropped +legacy \(was false\)/m);
  // The focus stays on the button pressed.
  assert.equal(await page.evaluate(() => document.activeElement.dataset.name), 'upgrade');
  await shot(page, 'upgrade');
}, { editorRoots: demoRoot }));

test('saved values survive a restart; unsaved ones are discarded; a stopped editor is said so', () => editing(red, async (page, session) => {
  await openMaterial(page);
  await ui.expectRedraw(page, 'Red', () => ui.type(page, ui.param('layers') + ' input', '3'));
  await ui.click(page, 'save');
  assert.equal(await page.locator('.unsaved').count(), 0);
  await ui.expectRedraw(page, 'Red', () => ui.type(page, ui.param('layers') + ' input', '9'));
  // A command that would change the document meanwhile is refused, clearly.
  const set = spawnSync(process.env.KELRMA_EXE || 'kelrma', ['set', session.doc, 'Red', 'layers', '4', '--wait', '0'],
                        { encoding: 'utf8' });
  assert.equal(set.status, 1);
  assert.match(set.stderr, /being changed by another command/);
  const stopped = await session.editor.stop();
  assert.match(stopped.stderr, /1 change\(s\) discarded/);
  assert.equal(stopped.code, 0, stopped.stderr);
  // The page says the editor has stopped and turns its controls off.
  await page.waitForSelector('body[data-stopped]', { timeout: 10000 });
  assert.match(await page.locator('#status').textContent(), /The editor has stopped/);
  assert.equal(await page.locator('#app input:enabled, #app button:enabled, #app select:enabled').count(), 0);

  session.editor = await EditorProcess.start(session.doc, session.env);
  await ui.open(page, session.editor.url);
  await openMaterial(page);
  assert.equal(await page.locator(ui.param('layers') + ' input').inputValue(), '3');
}));
