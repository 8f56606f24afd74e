// Small helpers for building the page. Text from the document is only ever
// set as text (textContent, value), never as markup.

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The status line: the one place the page announces (aria-live) what
// happened; an error stays until the next action.
const statusBar = () => document.getElementById('status');

export function showStatus(message, isError) {
  const bar = statusBar();
  bar.textContent = message || '';
  bar.className = isError ? 'error' : '';
}

export function statusIsError() { return statusBar().className === 'error'; }
