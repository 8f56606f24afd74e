// The material editor's page: draws the editor's window as the server's
// dialog toolkit holds it (tree.js), sends every action back (api.js), and
// redraws the preview on the library's redraw events (events.js). It keeps
// no values and no history of its own.
import { call, onTree } from './api.js';
import { showStatus } from './dom.js';
import { listen } from './events.js';
import { render, applyChanges, heldRevision } from './tree.js';
import { trackTyping } from './focus.js';
import { startPreview } from './swatch.js';
import { keepInEditor } from './history.js';

onTree(render, applyChanges, heldRevision);
// A fault of the page itself is shown, not left to the console.
window.addEventListener('error', event => showStatus('the page failed: ' + event.message, true));
window.addEventListener('unhandledrejection', event =>
  showStatus('the page failed: ' + (event.reason && event.reason.message || event.reason), true));
trackTyping(document.getElementById('app'));
const preview = startPreview();
call('tree').then(async reply => {
  if (!reply.tree) {
    showStatus('cannot read the editor\'s window: ' + reply.error, true);
    return;
  }
  await preview;
  listen();
  keepInEditor();
}, error => showStatus('cannot reach the editor: ' + error, true));
