// The shader network beside the page: the page's shader and the nodes that
// drive its parameters (as the rows say, "Driven by ..."), one box each
// with a line from the parameter; a click on a node opens its page (the
// row's "Open node" button). Deeper nodes show on their node's page.
import { el } from './dom.js';

const svgNs = 'http://www.w3.org/2000/svg';
const box = () => document.getElementById('graph');

function svg(tag, attributes, text) {
  const node = document.createElementNS(svgNs, tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

// `page`: the page element of the window; `open(id, label)` presses a button.
export function drawGraph(page, open) {
  const links = [];
  for (const row of (page && page.children) || []) {
    if (row.kind !== 'parameter') continue;
    const label = (row.children || []).find(c => c.kind === 'label' && c.name === 'link');
    const button = (row.children || []).find(c => c.kind === 'button' && c.name === 'open');
    if (label && button) links.push({ parameter: row.title, node: label.title.replace(/^Driven by /, ''), button });
  }
  const target = box();
  if (!page || links.length === 0) {
    target.hidden = true;
    target.replaceChildren();
    return;
  }
  const row = 28, width = 270, height = Math.max(1, links.length) * row + 16;
  const picture = svg('svg', { viewBox: `0 0 ${width} ${height}`, width: '100%', role: 'group', 'aria-label': 'shader network' });
  const shaderY = height / 2;
  picture.appendChild(svg('rect', { x: 2, y: shaderY - 14, width: 90, height: 28, rx: 5, class: 'shader' }));
  picture.appendChild(svg('text', { x: 47, y: shaderY + 4, 'text-anchor': 'middle' }, page.title.slice(0, 14)));
  links.forEach((link, i) => {
    const y = 8 + i * row + row / 2;
    picture.appendChild(svg('path', { d: `M 92 ${shaderY} C 130 ${shaderY}, 130 ${y}, 150 ${y}`, class: 'link' }));
    const node = svg('g', { class: 'node', tabindex: 0, role: 'button', 'data-part': 'graph-' + link.button.id });
    node.appendChild(svg('title', {}, `${link.parameter}: ${link.node} (open its page)`));
    node.appendChild(svg('rect', { x: 150, y: y - 11, width: 116, height: 22, rx: 5 }));
    node.appendChild(svg('text', { x: 156, y: y + 4 }, link.node.length > 17 ? link.node.slice(0, 16) + '…' : link.node));
    const go = () => open(link.button.id, 'Open node (' + link.parameter + ')');
    node.addEventListener('click', go);
    node.addEventListener('keydown', event => { if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); go(); } });
    picture.appendChild(node);
  });
  target.replaceChildren(el('h2', '', 'Network'), picture);
  target.hidden = false;
}
