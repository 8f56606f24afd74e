// The browser's Back button is the editor's Back: the page keeps one entry
// of its own above the editor's address, and a Back that reaches it presses
// the editor's Back (when the editor has a page to go back to) and puts the
// entry back, so that the author stays in the editor.
import { showStatus } from './dom.js';

export function keepInEditor() {
  history.replaceState({ kelrma: 'base' }, '');
  history.pushState({ kelrma: 'page' }, '');
  window.addEventListener('popstate', () => {
    history.pushState({ kelrma: 'page' }, '');
    const back = document.querySelector('nav.toolbar button[data-name="back"]');
    if (back && !back.disabled) back.click();
    else showStatus('this is the editor\'s first page: there is no page to go back to');
  });
}
