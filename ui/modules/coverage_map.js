// Coverage map maths: what a coverage record says about each chunk, and the
// view (a centre in chunks and a scale) that maps chunks to the canvas.

export const KIND_NONE = 0;
export const KIND_TERRAIN = 1;
export const KIND_PARTIAL = 2;  // entities or poi data without terrain

export const MIN_PIXELS_PER_CHUNK = 0.25;
export const MAX_PIXELS_PER_CHUNK = 48;

// Bit i of a 256-digit mask: byte i / 8, least significant bit first.
export function maskBit(hex, index) {
  const byte = parseInt(hex.substr((index >> 3) * 2, 2), 16);
  return ((byte >> (index & 7)) & 1) === 1;
}

export function decodeMask(hex) {
  const bytes = new Uint8Array(128);
  for (let i = 0; i < 128; i += 1) bytes[i] = parseInt(hex.substr(i * 2, 2), 16) || 0;
  return bytes;
}

// One kind per location entry (index = local z * 32 + local x).
export function chunkKinds(region) {
  const terrain = decodeMask(region.terrainMaskHex);
  const entities = decodeMask(region.entityMaskHex);
  const poi = decodeMask(region.poiMaskHex);
  const kinds = new Uint8Array(1024);
  for (let i = 0; i < 1024; i += 1) {
    const bit = 1 << (i & 7);
    const byte = i >> 3;
    if (terrain[byte] & bit) kinds[i] = KIND_TERRAIN;
    else if ((entities[byte] | poi[byte]) & bit) kinds[i] = KIND_PARTIAL;
  }
  return kinds;
}

export function regionKey(regionX, regionZ) {
  return `${regionX},${regionZ}`;
}

// Regions of a record by "x,z", each with its chunk kinds.
export function indexRegions(record) {
  const index = new Map();
  for (const region of record?.regions ?? []) {
    index.set(regionKey(region.regionX, region.regionZ), { region, kinds: chunkKinds(region) });
  }
  return index;
}

// What the map says under a chunk: its region, its entry and which families
// hold it.
export function chunkInfo(index, chunkX, chunkZ) {
  const regionX = chunkX >> 5;
  const regionZ = chunkZ >> 5;
  const localIndex = (chunkZ & 31) * 32 + (chunkX & 31);
  const entry = index.get(regionKey(regionX, regionZ));
  const families = [];
  if (entry) {
    if (maskBit(entry.region.terrainMaskHex, localIndex)) families.push('terrain');
    if (maskBit(entry.region.entityMaskHex, localIndex)) families.push('entities');
    if (maskBit(entry.region.poiMaskHex, localIndex)) families.push('poi');
  }
  const kind = entry ? entry.kinds[localIndex] : KIND_NONE;
  return { chunkX, chunkZ, regionX, regionZ, localIndex, hasRegion: Boolean(entry), families, kind };
}

// Chunk bounds of every region in the record (inclusive), or null.
export function coverageBounds(record) {
  const regions = record?.regions ?? [];
  if (!regions.length) return null;
  let minX = Infinity; let minZ = Infinity; let maxX = -Infinity; let maxZ = -Infinity;
  for (const r of regions) {
    minX = Math.min(minX, r.regionX * 32);
    minZ = Math.min(minZ, r.regionZ * 32);
    maxX = Math.max(maxX, r.regionX * 32 + 31);
    maxZ = Math.max(maxZ, r.regionZ * 32 + 31);
  }
  return { minChunkX: minX, minChunkZ: minZ, maxChunkX: maxX, maxChunkZ: maxZ };
}

export function clampScale(pixelsPerChunk) {
  return Math.min(MAX_PIXELS_PER_CHUNK, Math.max(MIN_PIXELS_PER_CHUNK, pixelsPerChunk));
}

// The view that shows every region with a margin; the origin region when
// there is none.
export function fitView(bounds, width, height, margin = 24) {
  const b = bounds ?? { minChunkX: 0, minChunkZ: 0, maxChunkX: 31, maxChunkZ: 31 };
  const spanX = b.maxChunkX - b.minChunkX + 1;
  const spanZ = b.maxChunkZ - b.minChunkZ + 1;
  const usableW = Math.max(1, width - 2 * margin);
  const usableH = Math.max(1, height - 2 * margin);
  return {
    centerX: b.minChunkX + spanX / 2,
    centerZ: b.minChunkZ + spanZ / 2,
    pixelsPerChunk: clampScale(Math.min(usableW / spanX, usableH / spanZ)),
  };
}

// Canvas position of a chunk's north-west corner.
export function chunkToScreen(view, width, height, chunkX, chunkZ) {
  return {
    x: width / 2 + (chunkX - view.centerX) * view.pixelsPerChunk,
    y: height / 2 + (chunkZ - view.centerZ) * view.pixelsPerChunk,
  };
}

export function screenToChunk(view, width, height, x, y) {
  return {
    chunkX: Math.floor(view.centerX + (x - width / 2) / view.pixelsPerChunk),
    chunkZ: Math.floor(view.centerZ + (y - height / 2) / view.pixelsPerChunk),
  };
}

export function panView(view, dx, dy) {
  return { ...view, centerX: view.centerX - dx / view.pixelsPerChunk, centerZ: view.centerZ - dy / view.pixelsPerChunk };
}

// Zooms by factor keeping the point under (x, y) where it is.
export function zoomAt(view, width, height, x, y, factor) {
  const pixelsPerChunk = clampScale(view.pixelsPerChunk * factor);
  const fx = view.centerX + (x - width / 2) / view.pixelsPerChunk;
  const fz = view.centerZ + (y - height / 2) / view.pixelsPerChunk;
  return {
    pixelsPerChunk,
    centerX: fx - (x - width / 2) / pixelsPerChunk,
    centerZ: fz - (y - height / 2) / pixelsPerChunk,
  };
}

// Region coordinates whose squares meet the canvas.
export function visibleRegions(view, width, height) {
  const nw = screenToChunk(view, width, height, 0, 0);
  const se = screenToChunk(view, width, height, width, height);
  return { minRegionX: nw.chunkX >> 5, minRegionZ: nw.chunkZ >> 5, maxRegionX: se.chunkX >> 5, maxRegionZ: se.chunkZ >> 5 };
}

export function familiesText(families) {
  if (!families.length) return 'not generated';
  return families.join(', ');
}

// A digest as the page shows it: the first 12 digits.
export function shortDigest(hex) {
  return typeof hex === 'string' && hex.length > 12 ? `${hex.slice(0, 12)}\u2026` : (hex ?? '');
}

// The keyboard on a focused map: what a key asks for, or null for keys the
// map leaves alone. Arrows pan by whole chunks (about 64 pixels, at least
// one chunk), Shift+arrows move one chunk and grow the mark, + and - zoom,
// Enter opens the chunk at the centre, Escape drops the mark.
export function mapKeyAction(event, view) {
  const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  const step = steps[event.key];
  if (step) {
    if (event.shiftKey) return { kind: 'grow', dx: step[0], dz: step[1] };
    const n = Math.max(1, Math.round(64 / view.pixelsPerChunk));
    return { kind: 'pan', dx: step[0] * n, dz: step[1] * n };
  }
  if (event.key === '+' || event.key === '=') return { kind: 'zoom', factor: 1.5 };
  if (event.key === '-' || event.key === '_') return { kind: 'zoom', factor: 1 / 1.5 };
  if (event.key === 'Enter') return { kind: 'open' };
  if (event.key === 'Escape') return { kind: 'clear' };
  return null;
}

// The chunk under the centre of the view: the keyboard's chunk.
export function viewCentreChunk(view) {
  return { x: Math.floor(view.centerX), z: Math.floor(view.centerZ) };
}

// The view moved so that chunk (x, z) sits at its centre.
export function centreOn(view, x, z) {
  return { ...view, centerX: x + 0.5, centerZ: z + 0.5 };
}
