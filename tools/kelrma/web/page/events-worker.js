// One event stream for every tab of the editor in this browser. A browser
// opens at most six connections to one address, and a stream holds one for
// as long as the tab is open: with a stream per tab, the seventh tab's
// requests would wait for ever. This shared worker holds the one stream and
// hands each of its events to every tab that listens (events.js); the
// server sends every tab's events on every stream, so nothing is lost.
const names = ['open', 'redraw', 'dialogs', 'stopped', 'error'];
const ports = new Set();
let source = null;
let open = false;

function start(url) {
  source = new EventSource(url);
  for (const name of names) {
    source.addEventListener(name, event => {
      if (name === 'open') open = true;
      else if (name === 'error') open = source.readyState === EventSource.OPEN;
      else if (name === 'stopped') source.close();
      const message = { name, data: typeof event.data === 'string' ? event.data : null };
      for (const port of ports) port.postMessage(message);
    });
  }
}

self.addEventListener('connect', event => {
  const port = event.ports[0];
  port.addEventListener('message', message => {
    const request = message.data || {};
    if (request.type === 'listen') {
      ports.add(port);
      if (!source) start(request.url);
      else if (open) port.postMessage({ name: 'open', data: null });
    } else if (request.type === 'leave') {
      ports.delete(port);
    }
  });
  port.start();
});
