// Watches image drags on http(s) pages and tells the extension's background,
// which announces them to Velmora; a drop the page itself takes cancels the
// announcement (Velmora forgets an announced drag after 30 seconds anyway).
"use strict";

(() => {
  let currentDragId = null;

  function newDragId() {
    return "drag_" + crypto.randomUUID().replaceAll("-", "");
  }

  function draggedImage(target) {
    if (!(target instanceof Element)) return null;
    if (target instanceof HTMLImageElement) return target;
    return target.querySelector("img");
  }

  function blobToDataUrl(blob) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  }

  // What the bridge needs to know of the image and its page.
  async function describe(img, dragId) {
    const source = img.currentSrc || img.src;
    const image = {
      dragId,
      pageUrl: location.href,
      pageTitle: document.title || null,
      imageTitle: img.title || null,
      alt: img.alt || null,
      width: img.naturalWidth || null,
      height: img.naturalHeight || null,
    };
    if (source.startsWith("data:")) {
      return { ...image, kind: "data", sourceType: "data", dataUrl: source };
    }
    if (source.startsWith("blob:")) {
      const blob = await (await fetch(source)).blob();
      return { ...image, kind: "blob", sourceType: "blob", dataUrl: await blobToDataUrl(blob) };
    }
    const inPicture = img.parentElement instanceof HTMLPictureElement;
    const fromSrcset = !inPicture && img.srcset !== "" && img.currentSrc !== img.src;
    return { ...image, kind: "url", sourceType: inPicture ? "picture" : fromSrcset ? "srcset" : "img", imageUrl: source };
  }

  document.addEventListener(
    "dragstart",
    (event) => {
      const img = draggedImage(event.target);
      if (!img || !(img.currentSrc || img.src)) return;
      const dragId = newDragId();
      currentDragId = dragId;
      describe(img, dragId)
        .then((image) => chrome.runtime.sendMessage({ type: "image-drag", image }))
        .catch(() => {});  // the drag goes on as a plain browser drag
    },
    true,
  );

  document.addEventListener(
    "drop",
    () => {
      if (!currentDragId) return;
      chrome.runtime.sendMessage({ type: "image-drag-cancelled", dragId: currentDragId }).catch(() => {});
      currentDragId = null;
    },
    true,
  );
})();
