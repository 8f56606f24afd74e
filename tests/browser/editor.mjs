// What the browser tests and the benchmark share: the editor as a process,
// documents made with the command line, the system's Chromium, and the
// page's controls.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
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
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

// --- the page ---

function isAct(response) { return response.url().endsWith('/api/act') && response.request().method() === 'POST'; }

// Runs `action` and returns the reply of the api/act request it made.
async function acting(page, action) {
  const [response] = await Promise.all([page.waitForResponse(isAct), action()]);
  return response.json();
}

export const ui = {
  async open(page, url) {
    await page.goto(url);
    await page.waitForSelector('body[data-events="open"]');
    await page.waitForSelector('section.page h2');
  },
  param: name => `section.page [data-kind="parameter"][data-name="${name}"]`,
  pageTitle: page => page.locator('section.page > h2').textContent(),
  async buttons(page) {
    const on = name => page.locator(`nav.toolbar button[data-name="${name}"]`).isEnabled();
    return { back: await on('back'), forward: await on('forward') };
  },
  click: (page, name, scope = '') => acting(page, () => page.locator(`${scope} button[data-name="${name}"]`.trim()).click()),
  // Gives an input (or select) a value and tells the page it changed.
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
  // Runs `action` (which acts once) and waits until the page logged the
  // redraw of `material` that the action caused.
  async expectRedraw(page, material, action) {
    const reply = await action();
    if (!reply.ok) throw new Error('the action failed: ' + reply.error);
    await page.waitForSelector(`#log li[data-sequence="${reply.lastEvent}"][data-material="${material}"]`,
                               { timeout: 5000 });
    return reply;
  },
};
