// The editor's event stream: one EventSource, one handler per event. Redraw
// events redraw the preview and the thumbnails; "dialogs" says another tab
// changed the window (read it again unless an action of this page is under
// way: its reply brings the window); a lost stream is either the editor
// gone (the page says so and turns its controls off) or a pause the browser
// rides out by itself.
import { call, acting, tab } from './api.js';
import { showStatus, statusIsError } from './dom.js';
import { logRedraw } from './log.js';
import { currentRevision, disableAll } from './tree.js';
import { redrawSwatch } from './swatch.js';
import { thumbnails } from './thumbnails.js';

const stoppedText = 'The editor has stopped (kelrma edit was ended): start it again and open the address it prints.';

// The stream as an object with EventSource's addEventListener and close:
// the one stream of every tab of this browser, held by a shared worker
// (events-worker.js), or a stream of this tab's own where the browser has no
// shared workers or the worker cannot start.
function openStream() {
  const own = () => new EventSource('api/events?tab=' + tab);
  if (typeof SharedWorker !== 'function') return own();
  let worker;
  try {
    worker = new SharedWorker('events-worker.js', { name: 'kelrma-events' });
  } catch {
    return own();
  }
  const handlers = {};
  let fallback = null;
  const port = worker.port;
  port.addEventListener('message', message => {
    const handler = handlers[message.data.name];
    if (handler) handler({ data: message.data.data });
  });
  port.start();
  port.postMessage({ type: 'listen', url: 'api/events?tab=shared' });
  const leave = () => port.postMessage({ type: 'leave' });
  window.addEventListener('pagehide', leave);
  // A worker that fails to start: this tab's own stream, with the same handlers.
  worker.addEventListener('error', () => {
    if (fallback) return;
    fallback = own();
    for (const [name, handler] of Object.entries(handlers)) fallback.addEventListener(name, handler);
  });
  return {
    addEventListener(name, handler) {
      handlers[name] = handler;
      if (fallback) fallback.addEventListener(name, handler);
    },
    close() {
      leave();
      port.close();
      if (fallback) fallback.close();
    },
  };
}

export function listen() {
  const events = openStream();
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    events.close();
    disableAll('stopped');
    showStatus(stoppedText, true);
  };
  const handlers = {
    open() {
      document.body.dataset.events = 'open';
      // Back after a pause: the window may have changed meanwhile.
      if (statusIsError()) call('tree');
    },
    redraw(message) {
      const data = JSON.parse(message.data);
      const swatch = data.swatch || {};
      logRedraw(swatch.material, data.sequence);
      redrawSwatch(swatch);
      thumbnails.update(swatch);
      document.dispatchEvent(new CustomEvent('kelredraw', { detail: data }));
    },
    // Another tab acted: follow it. Text typed here and not sent stays when
    // its field is still there (the focus keeps it); either way the status
    // line says what became of it.
    async dialogs(message) {
      const data = JSON.parse(message.data);
      if (data.tab === tab || acting() || data.revision === currentRevision()) return;
      const active = document.activeElement;
      const typed = active && active.dataset.typed ? { value: active.value, label: active.getAttribute('aria-label') || '' } : null;
      await call('tree', undefined, { quiet: true });
      if (!typed) return;
      const now = document.activeElement;
      if (now && now.dataset.typed && now.value === typed.value)
        showStatus('another tab changed the page; what you typed here is kept, not sent yet');
      else
        showStatus(`another tab changed the page; what you typed here was not sent (${typed.label}: "${typed.value}")`, true);
    },
    // The editor says it is stopping (Ctrl-C) before its streams end.
    stopped: stop,
    async error() {
      document.body.dataset.events = 'closed';
      if (stopped) return;
      // Is the editor still there? A refusal of this page's address (a new
      // editor has a new one) or no answer at all: it has stopped.
      const reply = await call('tree');
      if (reply.unreachable || reply.status === 404) stop();
      else showStatus('the editor\'s event stream was interrupted; reconnecting…', true);
    },
  };
  for (const [name, handler] of Object.entries(handlers)) events.addEventListener(name, handler);
  return events;
}

