// What the browser tests and the benchmark share: the editor as a process,
// documents made with the command line, the system's Chromium, and the
// page's controls.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

const kelrma = process.env.KELRMA_EXE || 'kelrma';

// A new document in a temporary folder, made by `kelrma new` and the given
// commands (each [verb, ...arguments]; the document goes after the verb).
export function makeDocument(commands) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kelrma-edit-'));
  const doc = path.join(folder, 'materials.kel');
  execFileSync(kelrma, ['new', doc]);
  for (const [verb, ...rest] of commands) execFileSync(kelrma, [verb, doc, ...rest]);
  return doc;
}

export class EditorProcess {
  // Runs `kelrma edit DOC` and waits for the URL it prints.
  static start(doc, env = {}) {
    return new Promise((resolve, reject) => {
      const child = spawn(kelrma, ['edit', doc, '--port', '0'], {
        env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
      const editor = new EditorProcess(child);
      let out = '';
      child.stdout.on('data', chunk => {
        out += chunk;
        const line = out.split('\n')[0];
        if (out.includes('\n') && !editor.url) {
          editor.url = line.trim();
          resolve(editor);
        }
      });
      child.on('exit', code => { if (!editor.url) reject(new Error(`kelrma edit exited (${code}): ${editor.stderr}`)); });
    });
  }

  constructor(child) {
    this.child = child;
    this.url = '';
    this.stderr = '';
    child.stderr.on('data', chunk => { this.stderr += chunk; });
    this.exited = new Promise(resolve => child.on('exit', (code, signal) => resolve({ code, signal })));
  }

  // Ctrl-C, and what the editor said on its way out.
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGINT');
    const { code, signal } = await this.exited;
    return { code, signal, stderr: this.stderr };
  }
}

// The browser: KEL_CHROMIUM, or `chromium` on PATH; a fresh profile each run.
export function chromiumPath() {
  if (process.env.KEL_CHROMIUM) return process.env.KEL_CHROMIUM;
  const found = spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' });
  const where = found.stdout.trim().split('\n')[0];
  if (!where) throw new Error('no chromium on PATH: install Debian\'s chromium or set KEL_CHROMIUM');
  return where;
}

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kelrma-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    viewport: { width: 1200, height: 900 },
    // WebGL through Chromium's software renderer (SwiftShader), for the preview.
    args: ['--headless', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-quic',
           '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

// A root whose share/kelrma/mtlx holds the MaterialX libraries of
// KEL_MTLX_LIBRARIES (the standard surface, glTF PBR, USD preview surface and
// the standard nodes); null when they are not there.
export function mtlxRoot() {
  const from = process.env.KEL_MTLX_LIBRARIES;
  if (!from || !fs.existsSync(path.join(from, 'standard_surface.mtlx'))) return null;
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kelrma-mtlx-root-'));
  const into = path.join(root, 'share', 'kelrma', 'mtlx');
  fs.mkdirSync(into, { recursive: true });
  for (const file of fs.readdirSync(from)) if (file.endsWith('.mtlx')) fs.copyFileSync(path.join(from, file), path.join(into, file));
  return root;
}

// One document, its editor and a page on it, for one test; `close` ends
// them and removes the document. `roots` go to KEL_ROOTS.
export async function startEditing(browser, commands, { roots = '', editorRoots = roots, page: open = true } = {}) {
  const env = { KEL_ROOTS: editorRoots };
  const previous = process.env.KEL_ROOTS;
  process.env.KEL_ROOTS = roots;
  let doc;
  try {
    doc = makeDocument(commands);
  } finally {
    if (previous === undefined) delete process.env.KEL_ROOTS; else process.env.KEL_ROOTS = previous;
  }
  const editor = await EditorProcess.start(doc, env);
  const session = { doc, editor, env, page: null };
  if (open) {
    session.page = await browser.newPage();
    session.errors = [];
    session.page.on('pageerror', error => session.errors.push(error.message));
    await ui.open(session.page, editor.url);
  }
  session.close = async () => {
    if (session.page) await session.page.close();
    await session.editor.stop();
    fs.rmSync(path.dirname(doc), { recursive: true, force: true });
  };
  return session;
}

// A PNG of w x h pixels whose colour at (x, y) is rgb(x, y) ([r, g, b] bytes).
export function writePng(file, w, h, rgb) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = bytes => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < h; ++y) {
    rows.push(0);
    for (let x = 0; x < w; ++x) rows.push(...rgb(x, y));
  }
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(Buffer.from(rows))), chunk('IEND', Buffer.alloc(0))]));
}

// --- the page ---

function isAct(response) { return response.url().endsWith('/api/act') && response.request().method() === 'POST'; }

// Runs `action` and returns the reply of the api/act request it made, once
// the page has drawn the window the reply brought.
async function acting(page, action) {
  const [response] = await Promise.all([page.waitForResponse(isAct), action()]);
  const reply = await response.json();
  await ui.drawn(page, reply);
  return reply;
}

export const ui = {
  // Waits until the page shows the window of `reply` (or a later one).
  drawn: (page, reply) => (reply.tree ? page.waitForFunction(
    revision => Number(document.body.dataset.revision) >= revision, reply.tree.revision) : Promise.resolve()),
  async open(page, url) {
    await page.goto(url);
    await page.waitForSelector('body[data-events="open"]');
    await page.waitForSelector('section.page h2');
  },
  field: name => `section.page [data-kind="parameter"][data-name="${name}"] input[data-part=field]`,
  param: name => `section.page [data-kind="parameter"][data-name="${name}"]`,
  pageTitle: page => page.locator('section.page > h2').textContent(),
  async buttons(page) {
    const on = name => page.locator(`nav.toolbar button[data-name="${name}"]`).isEnabled();
    return { back: await on('back'), forward: await on('forward') };
  },
  click: (page, name, scope = '') => acting(page, () => page.locator(`${scope} button[data-name="${name}"]`.trim()).click()),
  // Gives an input (or select) a value and tells the page it changed.
  // Types `text` into a field and presses Enter, as the author does.
  type: (page, selector, text) => acting(page, async () => {
    const field = page.locator(selector).first();
    await field.fill(text);
    await field.press('Enter');
  }),
  change: (page, selector, value) => acting(page, () => page.locator(selector).first().evaluate((input, v) => {
    if (v === undefined) { /* as it is */ } else if (input.type === 'checkbox') input.checked = v;
    else input.value = v;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, value)),
  setText: (page, selector, text) => ui.change(page, selector, text),
  choose: (page, selector, value) => ui.change(page, selector, value),
  check: (page, selector) => page.locator(selector).isChecked().then(on => ui.change(page, selector, !on)),
  setColor: (page, row, color) => ui.change(page, `${row} input[type=color]`, color),
  // Sends the value a parameter's widget shows, unchanged.
  resend: (page, name) => ui.change(page, `${ui.param(name)} .widget input`,
                                     undefined).catch(() => { throw new Error('cannot resend ' + name); }),
  isDefault: (page, name) => page.locator(`${ui.param(name)} .widget.default`).count().then(n => n > 0),
  // The sequence of the last redraw in the page's log (0 for none).
  lastRedraw: page => page.evaluate(() => {
    const entries = document.querySelectorAll('#log li[data-sequence]');
    return entries.length ? Number(entries[entries.length - 1].dataset.sequence) : 0;
  }),
  // The preview's pixels in a region given in fractions of the canvas
  // ([x0, y0, x1, y1]): their mean colour, the spread of their brightness,
  // and the share of blue-dominant ones (the backdrop's blue squares).
  previewPixels: (page, region = [0.4, 0.4, 0.6, 0.6]) => page.evaluate(region => {
    const canvas = document.querySelector('#preview canvas');
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    copy.getContext('2d').drawImage(canvas, 0, 0);
    const [x0, y0, x1, y1] = [region[0] * copy.width, region[1] * copy.height, region[2] * copy.width, region[3] * copy.height].map(Math.round);
    const data = copy.getContext('2d').getImageData(x0, y0, x1 - x0, y1 - y0).data;
    const n = data.length / 4, mean = [0, 0, 0];
    let blue = 0, sum = 0, squares = 0;
    for (let i = 0; i < data.length; i += 4) {
      for (let k = 0; k < 3; ++k) mean[k] += data[i + k] / n;
      const light = (data[i] + data[i + 1] + data[i + 2]) / 3;
      sum += light;
      squares += light * light;
      if (data[i + 2] > data[i] + 40) ++blue;
    }
    return { mean: mean.map(Math.round), spread: Math.sqrt(Math.max(0, squares / n - (sum / n) ** 2)), blue: blue / n,
             renderer: canvas.dataset.renderer };
  }, region),
  // Runs `action` (which acts once) and waits until the page logged the
  // redraw of `material` that the action caused.
  async expectRedraw(page, material, action) {
    const reply = await action();
    if (!reply.ok) throw new Error('the action failed: ' + reply.error);
    await page.waitForSelector(`#log li[data-sequence="${reply.lastEvent}"][data-material="${material}"]`,
                               { state: 'attached', timeout: 5000 });
    return reply;
  },
};
