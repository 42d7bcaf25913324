#include "workbench/page_structure.hpp"

namespace velmora::workbench {

// One expression evaluating to {url, structure}. It reads layout only: tag
// names, roles, boxes and computed styles of the visible structural elements.
const std::string_view kLayoutScript = R"js((() => {
  const TAGS = new Set(['header', 'nav', 'main', 'section', 'article', 'aside', 'footer', 'form', 'div', 'ul', 'ol',
    'li', 'table', 'button', 'input', 'select', 'img', 'svg', 'canvas', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'a']);
  const ROLES = new Set(['banner', 'navigation', 'main', 'region', 'complementary', 'contentinfo', 'toolbar',
    'button', 'tablist', 'tab', 'tabpanel', 'list', 'listbox', 'option', 'menubar', 'menu', 'menuitem', 'dialog',
    'grid', 'status', 'separator']);
  const SKIPPED = new Set(['iframe', 'script', 'style', 'template', 'noscript']);
  const SVG = 'http://www.w3.org/2000/svg';
  const MAX_WALKED = 2000;
  const MAX_ROWS = 90;
  const width = window.innerWidth;
  const height = window.innerHeight;
  const root = document.body || document.documentElement;
  const rows = [];
  let limited = false;
  if (root) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT, {
      acceptNode(node) {
        if (SKIPPED.has(node.localName)) return NodeFilter.FILTER_REJECT;
        if (node.namespaceURI === SVG && node.localName !== 'svg') return NodeFilter.FILTER_SKIP;
        return NodeFilter.FILTER_ACCEPT;
      },
    });
    let walked = 0;
    let element = walker.currentNode;
    if (SKIPPED.has(element.localName)) element = walker.nextNode();
    else if (element.namespaceURI === SVG && element.localName !== 'svg') element = walker.nextNode();
    while (element) {
      if (walked >= MAX_WALKED || rows.length >= MAX_ROWS) {
        limited = true;
        break;
      }
      walked += 1;
      const role = element.getAttribute('role') || '';
      if (TAGS.has(element.localName) || ROLES.has(role)) {
        const box = element.getBoundingClientRect();
        const visibleBox = box.width >= 1 && box.height >= 1 && box.right > 0 && box.left < width &&
          box.bottom > 0 && box.top < height;
        const style = visibleBox ? getComputedStyle(element) : null;
        if (style && style.visibility === 'visible' && style.opacity !== '0') {
          let depth = 0;
          for (let up = element.parentElement; up && depth < 18; up = up.parentElement) depth += 1;
          const round = (value) => Math.floor(value + 0.5);
          const row = { tag: element.localName, depth };
          if (ROLES.has(role)) row.role = role;
          row.box = [round(box.left), round(box.top), round(box.width), round(box.height)];
          row.display = style.display;
          row.position = style.position;
          row.gap = style.gap;
          row.padding = style.padding;
          row.radius = style.borderRadius;
          row.background = style.backgroundColor;
          row.color = style.color;
          row.fontSize = style.fontSize;
          row.fontWeight = style.fontWeight;
          if (element.matches(':disabled, [aria-disabled="true"]')) row.disabled = true;
          if (element.matches('[aria-selected="true"], [aria-pressed="true"]')) row.selected = true;
          if (element.matches('[aria-expanded="true"]')) row.expanded = true;
          if (style.display.includes('grid')) row.columns = Array.from(style.gridTemplateColumns).slice(0, 100).join('');
          if (style.display.includes('flex')) {
            row.direction = style.flexDirection;
            row.align = style.alignItems;
            row.justify = style.justifyContent;
          }
          rows.push(row);
        }
      }
      element = walker.nextNode();
    }
  }
  return {
    url: location.href,
    structure: {
      kind: 'rendered-page-layout',
      viewport: [width, height],
      boxFields: ['left', 'top', 'width', 'height'],
      limited,
      elements: rows,
    },
  };
})())js";

}  // namespace velmora::workbench
