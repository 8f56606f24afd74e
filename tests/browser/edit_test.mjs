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
import { EditorProcess, startEditing, launchBrowser, mtlxRoot, writePng, ui } from './editor.mjs';
import fs from 'node:fs';
import http from 'node:http';
import { spawnSync } from 'node:child_process';
import path from 'node:path';

const artifacts = process.env.KEL_ARTIFACTS || fs.mkdtempSync('/tmp/kelrma-edit-shots-');
fs.mkdirSync(artifacts, { recursive: true });
// A screenshot of the page (`view`: of the window only, as the README shows it).
const shot = (page, name, { view = false } = {}) =>
  page.screenshot({ path: path.join(artifacts, name + '.png'), fullPage: !view });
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
  await acting(page, () => search.press('Enter'), 1);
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
  // While the picker is dragged the preview follows, and nothing is sent.
  const sent = await ui.lastRedraw(page);
  await page.locator(ui.param('diffuse') + ' input[type=color]').evaluate(picker => {
    picker.value = '#1030e0';
    picker.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const dragged = await ui.previewPixels(page);
  assert.ok(dragged.mean[2] > dragged.mean[0] + 60, 'blue while dragged: ' + dragged.mean);
  assert.equal(await ui.lastRedraw(page), sent);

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
  // The network beside the page: a click on the node opens its page.
  assert.deepEqual(await page.locator('#graph .node text').allTextContents(), ['Bump (KelSampleB…']);
  await acting(page, () => page.locator('#graph .node').click(), 1);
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

// --- MaterialX kinds (KEL_MTLX_LIBRARIES) ---

const mtlx = mtlxRoot();
const surface = 'Mtlx_standard_surface_surfaceshader';
const whenMtlx = mtlx ? test : (name, body) => test(name, { skip: 'no MaterialX libraries (KEL_MTLX_LIBRARIES)' }, body);

whenMtlx('MaterialX hints: slider ranges, hard limits refused with the reason, folders in order, advanced collapsed, choice lists, docs', () => editing([
  ['add-material', 'Coat', '--shader', surface], ['add-material', 'Leaf', '--shader', 'Mtlx_gltf_pbr_surfaceshader'],
], async page => {
  await openMaterial(page);
  const slider = async name => page.locator(ui.param(name) + ' input[type=range]').evaluate(s => [Number(s.min), Number(s.max)]);
  assert.deepEqual(await slider('specular_IOR'), [1, 3], 'uisoftmin..uisoftmax');
  assert.deepEqual(await slider('thin_film_thickness'), [0, 2000]);
  // uimax is a hard limit: refused with the reason, nothing stored.
  const before = await ui.lastRedraw(page);
  const refused = await ui.type(page, ui.field('base'), '1.5');
  assert.equal(refused.ok, false);
  assert.match(await page.locator('#status').textContent(), /Base: 1\.5 is above the maximum 1/);
  assert.equal(await ui.lastRedraw(page), before);
  // uisoftmax is not: the field takes more than the slider shows.
  await ui.expectRedraw(page, 'Coat', () => ui.type(page, ui.field('specular_IOR'), '4'));
  // Folders in the definition's order; advanced rows collapsed.
  const folders = await page.locator('section.page > details.folder > summary').allTextContents();
  assert.deepEqual(folders.slice(0, 4), ['Base', 'Specular', 'Transmission', 'Subsurface']);
  assert.equal(await page.locator(ui.param('base')).isVisible(), true);
  assert.equal(await page.locator(ui.param('diffuse_roughness')).isVisible(), false, 'advanced');
  assert.equal(await page.locator(ui.param('transmission')).isVisible(), false, 'a folder of advanced rows only');
  // A color3 has no alpha field; a documented input has its tooltip.
  assert.equal(await page.locator(ui.param('base_color') + ' input[data-part=alpha]').count(), 0);
  assert.ok((await page.locator(ui.param('base') + ' .label').getAttribute('title')).length > 10);
  await shot(page, 'standard_surface', { view: true });

  await ui.click(page, 'materials');
  await openMaterial(page, 2);
  const mode = page.locator(ui.param('alpha_mode') + ' select');
  assert.deepEqual(await mode.locator('option').allTextContents(), ['OPAQUE', 'MASK', 'BLEND']);
  await ui.expectRedraw(page, 'Leaf', () => ui.choose(page, ui.param('alpha_mode') + ' select', '2'));
  assert.equal(await page.locator(ui.param('alpha_mode') + ' select').inputValue(), '2');
  // A value outside the list, sent by hand, is refused with the list.
  const id = await page.locator(ui.param('alpha_mode') + ' .widget').getAttribute('data-id');
  const forged = await page.evaluate(async id => (await fetch('api/act', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ id: Number(id), value: '7' }),
  })).json(), id);
  assert.equal(forged.error, 'Alpha Mode: "7" is not one of its choices (OPAQUE, MASK, BLEND)');
}, { roots: mtlx }));

// A material of the standard surface, its preview's centre and its spread.
async function previewOf(page, material) {
  await page.waitForFunction(name => document.querySelector('#preview canvas')?.dataset.material === name, material);
  return ui.previewPixels(page, [0.38, 0.38, 0.62, 0.62]);
}

whenMtlx('the preview: a metal reflects the room, glass shows the backdrop through, a texture shows its colours', () => editing([
  ['add-material', 'Chalk', '--shader', surface], ['set', 'Chalk', 'base_color', '0.8,0.8,0.8,1'],
  ['set', 'Chalk', 'specular_roughness', '0.05'],
  ['add-material', 'Chrome', '--shader', surface], ['set', 'Chrome', 'base_color', '0.8,0.8,0.8,1'],
  ['set', 'Chrome', 'metalness', '1'], ['set', 'Chrome', 'specular_roughness', '0.05'],
  ['add-material', 'Glass', '--shader', surface], ['set', 'Glass', 'transmission', '1'],
  ['set', 'Glass', 'specular_roughness', '0'], ['set', 'Glass', 'base_color', '1,1,1,1'],
  ['add-material', 'Brick', '--shader', surface], ['link', 'Brick', 'base_color', 'Mtlx_image_color3'],
  ['set', 'Brick', 'base_color.file', 'brick.png'],
], async (page, session) => {
  // A texture in the document's folder: red and green stripes.
  writePng(path.join(path.dirname(session.doc), 'brick.png'), 16, 16, x => (x % 8 < 4 ? [220, 20, 20] : [20, 200, 20]));
  const look = {};
  for (const [row, name] of [[1, 'Chalk'], [2, 'Chrome'], [3, 'Glass']]) {
    await ui.click(page, 'materials');
    await openMaterial(page, row);
    look[name] = await previewOf(page, name);
    await shot(page, name.toLowerCase(), { view: true });
  }
  assert.ok(look.Chrome.spread > 1.5 * look.Chalk.spread, `a metal mirrors the room: ${look.Chrome.spread} vs ${look.Chalk.spread}`);
  assert.ok(look.Glass.blue > 0.05 && look.Chalk.blue < 0.01, `the backdrop through glass: ${look.Glass.blue} vs ${look.Chalk.blue}`);
  await ui.click(page, 'materials');
  await openMaterial(page, 4);
  // The texture is fetched and the preview drawn in software: slow on a
  // loaded machine.
  await page.waitForFunction(() => {
    const canvas = document.querySelector('#preview canvas');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    copy.getContext('2d').drawImage(canvas, 0, 0);
    const data = copy.getContext('2d').getImageData(canvas.width * 0.3, canvas.height * 0.45, canvas.width * 0.4, 4).data;
    let red = 0, green = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] > data[i + 1] + 60) ++red;
      if (data[i + 1] > data[i] + 60) ++green;
    }
    return red > 10 && green > 10;
  }, null, { timeout: 30000 });
  await shot(page, 'textured', { view: true });
}, { roots: mtlx }));

test('layout: from 700 px up, long names wrap or are cut with their text on hover, the preview stays in view', () => editing([
  ['add-material', 'N'.repeat(300), '--shader', 'KelSamplePlastic'],
], async page => {
  await page.setViewportSize({ width: 700, height: 700 });
  const fits = () => page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  assert.equal(await fits(), true, 'the materials page fits');
  assert.equal(await page.locator('fieldset.material legend').getAttribute('title'), 'N'.repeat(300));
  await openMaterial(page);
  assert.equal(await fits(), true, 'the material page fits');
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  const box = await page.locator('#preview canvas').boundingBox();
  assert.ok(box && box.y >= 0 && box.y + box.height <= 700, 'the preview is in view: ' + JSON.stringify(box));
  await page.setViewportSize({ width: 1200, height: 900 });
}));

whenMtlx('the materials page with 1,000 materials: a search and thumbnails drawn as they come into view', () => editing([], async (page, session) => {
  const file = path.join(path.dirname(session.doc), 'many.mtlx');
  let text = '<?xml version="1.0"?>\n<materialx version="1.38">\n';
  for (let i = 0; i < 1000; ++i)
    text += `  <standard_surface name="SR_${i}" type="surfaceshader"><input name="base_color" type="color3" value="${(i % 10) / 10}, 0.2, 0.2" /></standard_surface>\n` +
            `  <surfacematerial name="Look_${i}" type="material"><input name="surfaceshader" type="surfaceshader" nodename="SR_${i}" /></surfacematerial>\n`;
  fs.writeFileSync(file, text + '</materialx>\n');
  // The editor holds the document: import with it stopped, then start again.
  await session.editor.stop();
  const imported = spawnSync(process.env.KELRMA_EXE || 'kelrma', ['mtlx', 'import', session.doc, file],
                             { encoding: 'utf8', env: { ...process.env, KEL_ROOTS: mtlx } });
  assert.equal(imported.status, 0, imported.stderr);
  session.editor = await EditorProcess.start(session.doc, session.env);
  await ui.open(page, session.editor.url);
  assert.equal(await page.locator('fieldset.material').count(), 1000);
  await page.waitForFunction(() => document.querySelectorAll('canvas.thumbnail[data-drawn]').length > 0);
  const drawn = await page.locator('canvas.thumbnail[data-drawn]').count();
  assert.ok(drawn < 200, `only what is in view is drawn: ${drawn}`);
  await page.locator('.search input').fill('look_99');
  assert.equal(await page.locator('.search .count').textContent(), '11 of 1000');
  assert.deepEqual(await page.locator('fieldset.material:not([hidden]) legend .title').evaluateAll(n => n.slice(0, 2).map(x => x.textContent)),
                   ['Look_99', 'Look_990']);
  // What the search shows is drawn as it comes into view.
  await page.waitForFunction(() => Array.from(document.querySelectorAll('fieldset.material:not([hidden]) canvas.thumbnail'))
    .every(c => c.dataset.drawn));
  await shot(page, 'materials', { view: true });
}, { roots: mtlx }));

test('tabs show one window: another tab\'s action is followed, text typed here is kept or said lost', () => editing(red, async (page, session) => {
  await openMaterial(page);
  const second = await browser.newPage();
  await ui.open(second, session.editor.url);
  assert.equal(await ui.pageTitle(second), 'Red');
  // Typed in the first tab and not sent (no Enter, the field keeps the focus).
  const field = page.locator(ui.field('ior'));
  await field.fill('1.7');
  await ui.expectRedraw(second, 'Red', () => ui.type(second, ui.field('roughness'), '0.3'));
  await page.waitForFunction(() => document.querySelector('[data-name="roughness"] input[data-part=field]').value === '0.3');
  assert.equal(await field.inputValue(), '1.7');
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-kind=parameter]').dataset.name), 'ior');
  await page.waitForFunction(() => /another tab changed the page; what you typed here is kept/.test(document.getElementById('status').textContent));
  // The second tab goes to another page: the first follows and says what it could not keep.
  await ui.click(second, 'materials');
  await page.waitForFunction(() => document.querySelector('section.page > h2').textContent === 'Materials');
  await page.waitForFunction(() => /was not sent \(Index of refraction: "1\.7"\)/.test(document.getElementById('status').textContent));
  await second.close();
}));

test('ten tabs of one browser all load and act: they share one event stream', () => editing(red, async (page, session) => {
  await openMaterial(page);
  // The browser is one profile: its tabs share the connections to the
  // editor's address, as an author's tabs do (the first is `page`).
  const tabs = [];
  try {
    for (let i = 0; i < 10; ++i) {
      const tab = await browser.newPage();
      await ui.open(tab, session.editor.url);
      assert.equal(await ui.pageTitle(tab), 'Red');
      tabs.push(tab);
    }
    for (const [i, tab] of tabs.entries()) {
      const value = (0.05 * (i + 1)).toFixed(2);
      await ui.expectRedraw(tab, 'Red', () => ui.type(tab, ui.field('roughness'), value));
    }
    for (const tab of tabs)
      await tab.waitForFunction(() => document.querySelector('[data-name="roughness"] input[data-part=field]').value === '0.5');
  } finally {
    for (const tab of tabs) await tab.close();
  }
}));

