// What the map areas share about their canvas: its size follows the map box
// at the screen's pixel ratio, drawing happens once per frame however often
// it is asked for, and theme colours become bytes for pixel pictures.

// The map box's size in CSS pixels; a canvas keeps its own size unless told.
export function boxSize(box) {
  return { w: box?.clientWidth ?? 0, h: box?.clientHeight ?? 0 };
}

// Gives the canvas the box's size; false while the box is not laid out yet
// (its resize observer calls again).
export function fitCanvasToBox(canvas, box) {
  const { w, h } = boxSize(box);
  if (!canvas || !w || !h) return false;
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(w * dpr));
  canvas.height = Math.max(1, Math.round(h * dpr));
  canvas.style.width = `${w}px`;
  canvas.style.height = `${h}px`;
  return true;
}

// A function that draws on the next animation frame, once.
export function frameDrawer(draw) {
  let queued = false;
  return () => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      draw();
    });
  };
}

// A CSS colour as its RGBA bytes.
export function colourBytes(text) {
  const probe = document.createElement('canvas').getContext('2d');
  probe.fillStyle = text;
  probe.fillRect(0, 0, 1, 1);
  return probe.getImageData(0, 0, 1, 1).data;
}

// The pointer and wheel listeners of a map canvas; the wheel is not passive
// so that it can keep the page from scrolling.
export function wireCanvas(canvas, { down, move, up, leave, wheel }) {
  canvas.addEventListener('pointerdown', down);
  canvas.addEventListener('pointermove', move);
  canvas.addEventListener('pointerup', up);
  canvas.addEventListener('pointercancel', up);
  canvas.addEventListener('pointerleave', leave);
  canvas.addEventListener('wheel', wheel, { passive: false });
}

// Wires a page's map canvas the first time the page draws it: pointer,
// wheel and keys, a leave and a blur that drop the hover and the keyboard
// cursor, and a resize observer on the box the canvas fills. `refresh`
// redraws after those drops.
export function adoptMapCanvas(page, canvas, box, { down, move, up, wheel, keydown, refresh, resize }) {
  if (canvas === page.canvas) return;
  page.canvas = canvas;
  wireCanvas(canvas, { down, move, up, wheel, leave: () => { page.hover = null; refresh(); } });
  canvas.addEventListener('keydown', keydown);
  canvas.addEventListener('blur', () => { page.cursor = null; page.anchor = null; refresh(); });
  page.resizeObserver?.disconnect();
  page.resizeObserver = new ResizeObserver(resize);
  page.resizeObserver.observe(box);
}

// Clicks, changes and submits inside an area's container; answers the
// function that stops listening.
export function listenOnArea(container, handlers) {
  const entries = Object.entries(handlers);
  for (const [type, handler] of entries) container.addEventListener(type, handler);
  return () => {
    for (const [type, handler] of entries) container.removeEventListener(type, handler);
  };
}
