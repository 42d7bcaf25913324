/*
 * Holds the page script that lets a dragged link carry the picture under the pointer. A
 * pointerdown listener remembers the link and the press position; the dragstart listener uses them
 * up, finds the picture and writes its address into the drag data.
 */
#include "workbench/link_image_script.hpp"

namespace velmora::workbench {

// The search starts at the link and climbs through at most 8 elements, stopping at body or at an
// element with more than 16 images. Among loaded, visible images of at least 32 by 32 under the
// point, the largest wins: 200 by 100 (20000) beats 120 by 120 (14400). The press position counts
// only if the drag starts on the same link, otherwise the drag's own point is used. Dragging an
// image itself is left to the browser.
const std::string_view kLinkImageScript = R"js((() => {
  let origin = null;
  const imageUnder = (link, x, y) => {
    let element = link;
    for (let step = 0; step < 8 && element && element !== document.body; step += 1) {
      const images = element.querySelectorAll('img');
      if (images.length > 16) return null;
      let best = null;
      let bestArea = 0;
      for (const image of images) {
        if (!image.complete || image.naturalWidth === 0) continue;
        const box = image.getBoundingClientRect();
        if (box.width < 32 || box.height < 32) continue;
        if (x < box.left || x > box.right || y < box.top || y > box.bottom) continue;
        if (getComputedStyle(image).visibility !== 'visible') continue;
        const area = box.width * box.height;
        if (area > bestArea) {
          best = image;
          bestArea = area;
        }
      }
      if (best) return best;
      element = element.parentElement;
    }
    return null;
  };
  window.addEventListener('pointerdown', (event) => {
    origin = null;
    if (!event.isTrusted || event.button !== 0 || !(event.target instanceof Element)) return;
    const link = event.target.closest('a[href]');
    if (link) origin = { link, x: event.clientX, y: event.clientY };
  }, true);
  window.addEventListener('dragstart', (event) => {
    const remembered = origin;
    origin = null;
    if (!event.isTrusted || !event.dataTransfer) return;
    const target = event.target;
    if (!(target instanceof Element) || target instanceof HTMLImageElement) return;
    const link = target.closest('a[href]');
    if (!link) return;
    const x = remembered && remembered.link === link ? remembered.x : event.clientX;
    const y = remembered && remembered.link === link ? remembered.y : event.clientY;
    const image = imageUnder(link, x, y);
    const source = image && image.currentSrc;
    if (!source || !/^https?:\/\//i.test(source)) return;
    const copy = document.createElement('img');
    copy.src = source;
    event.dataTransfer.setData('text/html', copy.outerHTML);
    event.dataTransfer.setData('text/uri-list', source);
    event.dataTransfer.setData('text/plain', source);
  }, true);
})();)js";

}  // namespace velmora::workbench
