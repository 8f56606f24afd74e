// The editor's HTTP API: every request and its reply, errors included. A
// reply that carries the window hands it to the renderer; a refusal or a
// failure is shown on the status line and never left uncaught.
import { showStatus } from './dom.js';

let drawTree = () => {};
let pending = 0;  // actions sent and not answered yet

export function onTree(draw) { drawTree = draw; }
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

export async function call(route, body) {
  const options = body === undefined ? {} :
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  let reply;
  try {
    const response = await fetch('api/' + route, options);
    reply = await readReply(response);
    reply.status = response.status;
    if (!response.ok && reply.ok !== false) reply.ok = false;
    if (reply.ok === false && !reply.error) reply.error = 'error ' + response.status;
  } catch (error) {
    reply = { ok: false, error: 'cannot reach the editor (' + error.message + ')', unreachable: true };
  }
  if (reply.tree) drawTree(reply.tree);
  if (reply.ok === false) showStatus(reply.error, true);
  else showStatus('');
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
