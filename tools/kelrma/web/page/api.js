// The editor's HTTP API: every request and its reply, errors included. A
// reply that carries the window hands it to the renderer; a refusal or a
// failure is shown on the status line and never left uncaught.
import { showStatus } from './dom.js';

let drawTree = () => {};
let drawChanges = () => false;
let heldRevision = () => null;
let pending = 0;  // actions sent and not answered yet

// This page's name among the editor's tabs, sent with its actions and its
// event stream.
export const tab = 'tab-' + Array.from(crypto.getRandomValues(new Uint8Array(6)), b => b.toString(16).padStart(2, '0')).join('');

// `tree(window)` draws a whole window; `changes(changes)` applies what
// changed since the revision the page holds (false: it could not, the
// whole window is asked for); `revision()` is that revision.
export function onTree(tree, changes, revision) {
  drawTree = tree;
  drawChanges = changes;
  heldRevision = revision;
}
export function acting() { return pending > 0; }

// The reply's JSON, or {ok: false, error} when there is none (a proxy's
// page, a cut connection, an editor that stopped).
async function readReply(response) {
  const type = response.headers.get('Content-Type') || '';
  if (!type.startsWith('application/json'))
    return { ok: false, error: `the editor answered ${response.status} without data` };
  try {
    return await response.json();
  } catch (error) {
    return { ok: false, error: 'the editor\'s reply was cut short (' + error.message + ')' };
  }
}

const windowRoutes = new Set(['tree', 'act', 'save']);

// Asks only for what changed since the window the page holds, when it holds
// one and no other action is under way (whose reply would move it).
// `quiet`: a read of the page's own (another tab acted) leaves the status
// line as it is unless it fails.
export async function call(route, body, { whole = false, quiet = false } = {}) {
  const since = !whole && pending <= 1 && windowRoutes.has(route) ? heldRevision() : null;
  let url = 'api/' + route, options = {};
  if (body === undefined) {
    if (since !== null && route === 'tree') url += '?since=' + since;
  } else {
    const sent = { ...body, tab };
    if (since !== null) sent.since = since;
    options = { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(sent) };
  }
  let reply;
  try {
    const response = await fetch(url, options);
    reply = await readReply(response);
    reply.status = response.status;
    if (!response.ok && reply.ok !== false) reply.ok = false;
    if (reply.ok === false && !reply.error) reply.error = 'error ' + response.status;
  } catch (error) {
    reply = { ok: false, error: 'cannot reach the editor (' + error.message + ')', unreachable: true };
  }
  if (reply.tree) drawTree(reply.tree);
  else if (reply.changes && !drawChanges(reply.changes)) return call('tree', undefined, { whole: true, quiet });
  if (reply.ok === false) showStatus(reply.error, true);
  else if (!quiet) showStatus('');
  return reply;
}

// Acts on element `id` with `value`; `before` runs once the action is
// known to be sent (the event log notes it there: its redraw may come back
// before the reply).
export async function act(id, value, before) {
  ++pending;
  try {
    if (before) before();
    return await call('act', { id: Number(id), value: String(value) });
  } finally {
    --pending;
  }
}
