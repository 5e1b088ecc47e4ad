// Map geometry: blocks and screen pixels, zoom levels, and the grid of
// preview tiles in quart coordinates (one quart is 4 blocks).
//
// A view is { centerX, centerZ (blocks), blocksPerPixel, widthPx, heightPx }.
// Screen x grows with block x (east), screen y with block z (south).
//
// Tile (tx, tz) of a grid with tileSize samples per edge and a sample step of
// stepQuarts covers quart x in [tx * span, (tx + 1) * span] and z likewise,
// span = tileSize * stepQuarts; its sample i sits at minX + i * stepQuarts.

export const QUART = 4;

// Blocks per screen pixel, from close up to far out.
export const zoomLevels = Object.freeze([0.25, 0.5, 1, 2, 4, 8, 16, 32, 64, 128, 256]);
export const MIN_BLOCKS_PER_PIXEL = zoomLevels[0];
export const MAX_BLOCKS_PER_PIXEL = zoomLevels.at(-1);

export function clampBlocksPerPixel(value) {
  return Math.min(MAX_BLOCKS_PER_PIXEL, Math.max(MIN_BLOCKS_PER_PIXEL, value));
}

// The next level in (direction -1) or out (+1) from any value.
export function stepZoom(blocksPerPixel, direction) {
  if (direction < 0) {
    const finer = zoomLevels.filter((level) => level < blocksPerPixel - 1e-9);
    return finer.length ? finer.at(-1) : MIN_BLOCKS_PER_PIXEL;
  }
  const coarser = zoomLevels.find((level) => level > blocksPerPixel + 1e-9);
  return coarser ?? MAX_BLOCKS_PER_PIXEL;
}

export function blockToScreen(view, blockX, blockZ) {
  return {
    x: (blockX - view.centerX) / view.blocksPerPixel + view.widthPx / 2,
    y: (blockZ - view.centerZ) / view.blocksPerPixel + view.heightPx / 2,
  };
}

export function screenToBlock(view, x, y) {
  return {
    x: view.centerX + (x - view.widthPx / 2) * view.blocksPerPixel,
    z: view.centerZ + (y - view.heightPx / 2) * view.blocksPerPixel,
  };
}

// The view moved by a drag of (dx, dy) screen pixels.
export function panView(view, dx, dy) {
  return { ...view, centerX: view.centerX - dx * view.blocksPerPixel, centerZ: view.centerZ - dy * view.blocksPerPixel };
}

// The view at another zoom, keeping the block under screen point (x, y)
// where it is.
export function zoomView(view, blocksPerPixel, x = view.widthPx / 2, y = view.heightPx / 2) {
  const scale = clampBlocksPerPixel(blocksPerPixel);
  const anchor = screenToBlock(view, x, y);
  return {
    ...view,
    blocksPerPixel: scale,
    centerX: anchor.x - (x - view.widthPx / 2) * scale,
    centerZ: anchor.z - (y - view.heightPx / 2) * scale,
  };
}

export function visibleBlockRect(view) {
  const halfW = (view.widthPx / 2) * view.blocksPerPixel;
  const halfH = (view.heightPx / 2) * view.blocksPerPixel;
  return { minX: view.centerX - halfW, minZ: view.centerZ - halfH, maxX: view.centerX + halfW, maxZ: view.centerZ + halfH };
}

// Distance between samples: pixelsPerSample screen pixels, never finer than
// one block (closer views draw one sample over several pixels).
export function sampleStepBlocks(blocksPerPixel, pixelsPerSample = 1) {
  return Math.max(1, blocksPerPixel * pixelsPerSample);
}

// What one choice of detail means at a zoom: screen pixels per sample and
// blocks between samples, as the tiles are really sampled (close views
// cannot go finer than one block, so the pixels per sample grow there).
export function detailLabel(pixelsPerSample, blocksPerPixel) {
  const step = sampleStepBlocks(blocksPerPixel, pixelsPerSample);
  const px = step / blocksPerPixel;
  const number = (n) => (Number.isInteger(n) ? String(n) : n.toFixed(2).replace(/0+$/, ''));
  const blocks = `${number(step)} block${step === 1 ? '' : 's'}`;
  return `${number(px)} px \u00b7 ${blocks}`;
}

export function tileGrid(view, { tileSize, pixelsPerSample = 1 }) {
  const stepBlocks = sampleStepBlocks(view.blocksPerPixel, pixelsPerSample);
  const stepQuarts = stepBlocks / QUART;
  return { tileSize, stepBlocks, stepQuarts, spanQuarts: tileSize * stepQuarts, spanBlocks: tileSize * stepBlocks };
}

// The request bounds of tile (tx, tz), in quart coordinates.
export function tileBounds(grid, tx, tz) {
  const minX = tx * grid.spanQuarts;
  const minZ = tz * grid.spanQuarts;
  return { minX, minZ, maxX: minX + grid.spanQuarts, maxZ: minZ + grid.spanQuarts };
}

// Every tile that touches the view, nearest to the centre first.
export function visibleTiles(view, grid) {
  const rect = visibleBlockRect(view);
  const span = grid.spanBlocks;
  const x0 = Math.floor(rect.minX / span);
  const x1 = Math.ceil(rect.maxX / span) - 1;
  const z0 = Math.floor(rect.minZ / span);
  const z1 = Math.ceil(rect.maxZ / span) - 1;
  const tiles = [];
  for (let tx = x0; tx <= x1; tx++) {
    for (let tz = z0; tz <= z1; tz++) {
      const cx = (tx + 0.5) * span - view.centerX;
      const cz = (tz + 0.5) * span - view.centerZ;
      tiles.push({ tx, tz, distance: Math.hypot(cx, cz) });
    }
  }
  tiles.sort((a, b) => a.distance - b.distance || a.tx - b.tx || a.tz - b.tz);
  return tiles.map(({ tx, tz }) => ({ tx, tz, ...tileBounds(grid, tx, tz) }));
}

// The tile and sample that hold a block position, or null when the tile is
// not part of the grid's column and row numbers (never for finite input).
export function locateSample(grid, blockX, blockZ) {
  const qx = blockX / QUART;
  const qz = blockZ / QUART;
  const tx = Math.floor(qx / grid.spanQuarts);
  const tz = Math.floor(qz / grid.spanQuarts);
  const i = Math.min(grid.tileSize - 1, Math.floor((qx - tx * grid.spanQuarts) / grid.stepQuarts));
  const j = Math.min(grid.tileSize - 1, Math.floor((qz - tz * grid.spanQuarts) / grid.stepQuarts));
  if (!Number.isFinite(i) || !Number.isFinite(j)) return null;
  return { tx, tz, i, j };
}

// Everything that changes a tile's content is part of its key.
export function tileKey({ revision, surfaceAccuracy, computeTerrain, tileSize, stepQuarts, tx, tz }) {
  return `${revision}|${surfaceAccuracy}|${computeTerrain ? 'terrain' : 'surface'}|${tileSize}@${stepQuarts}|${tx},${tz}`;
}

// Render run ids and stack generations grow across page reloads: the native
// side keeps the largest run id it has seen per layer and refuses lower
// generations of a revision key, so both start from the clock and only ever
// go up. Milliseconds times 1024 stay below 2^53 until the 2200s.
export function nextSequenceNumber(previous, nowMs) {
  return Math.max(Math.floor(previous) + 1, Math.floor(nowMs) * 1024);
}

export function revisionLabel(key, generation) {
  return `${key}:${generation}`;
}

// How strongly heights are exaggerated for shading at a given sample spacing:
// wide spacings flatten slopes, so they get more.
export function reliefZFactor(stepBlocks) {
  return Math.min(4, Math.max(1, Math.sqrt(stepBlocks / 4)));
}
