// Plain logic of the Chunks area: the presence answers kept per region, the
// regions to fetch for a view, the dragged rectangle, and the protected zones
// of a managed-world document with the same containment test the back end
// applies before a chunk reset.

import { regionKey, screenToChunk } from './coverage_map.js';

export const TERRAIN = 1;
export const ENTITIES = 2;
export const POI = 4;
export const KNOWN = 8;

// More regions than this in view are not fetched: zoom in first.
export const MAX_FETCH_REGIONS = 64;

// The 1,024 chunks of a region, as the presence command takes them.
export function regionChunks(regionX, regionZ) {
  const chunks = [];
  for (let z = 0; z < 32; z += 1) {
    for (let x = 0; x < 32; x += 1) chunks.push({ x: regionX * 32 + x, z: regionZ * 32 + z });
  }
  return chunks;
}

export function localIndex(chunkX, chunkZ) {
  return (chunkZ & 31) * 32 + (chunkX & 31);
}

// The presence answer for a region as one flag byte per chunk.
export function regionFlags(presence) {
  const flags = new Uint8Array(1024);
  for (const p of presence) {
    flags[localIndex(p.x, p.z)] = KNOWN | (p.terrain ? TERRAIN : 0) | (p.entities ? ENTITIES : 0) | (p.poi ? POI : 0);
  }
  return flags;
}

export function flagsText(flags) {
  if (!(flags & KNOWN)) return 'not read yet';
  const kinds = [];
  if (flags & TERRAIN) kinds.push('terrain');
  if (flags & ENTITIES) kinds.push('entities');
  if (flags & POI) kinds.push('POI');
  return kinds.length ? kinds.join(', ') : 'absent';
}

// The regions that meet the canvas and are not known yet, nearest to the
// centre first; `tooMany` when more regions are in view than a view fetches.
export function regionsToFetch(view, width, height, known) {
  const nw = screenToChunk(view, width, height, 0, 0);
  const se = screenToChunk(view, width, height, width - 1, height - 1);
  const minX = nw.chunkX >> 5; const maxX = se.chunkX >> 5;
  const minZ = nw.chunkZ >> 5; const maxZ = se.chunkZ >> 5;
  const inView = (maxX - minX + 1) * (maxZ - minZ + 1);
  if (inView > MAX_FETCH_REGIONS) return { regions: [], inView, tooMany: true };
  const cx = view.centerX / 32;
  const cz = view.centerZ / 32;
  const regions = [];
  for (let rz = minZ; rz <= maxZ; rz += 1) {
    for (let rx = minX; rx <= maxX; rx += 1) {
      if (!known.has(regionKey(rx, rz))) regions.push({ regionX: rx, regionZ: rz });
    }
  }
  const distance = (r) => (r.regionX + 0.5 - cx) ** 2 + (r.regionZ + 0.5 - cz) ** 2;
  regions.sort((a, b) => distance(a) - distance(b));
  return { regions, inView, tooMany: false };
}

// The rectangle between two chunks, corners included, with how many chunks
// and regions (32 x 32 chunks, whether or not a file holds them) it spans.
export function chunkRectangle(a, b) {
  const minX = Math.min(a.x, b.x); const maxX = Math.max(a.x, b.x);
  const minZ = Math.min(a.z, b.z); const maxZ = Math.max(a.z, b.z);
  const width = maxX - minX + 1;
  const depth = maxZ - minZ + 1;
  const regions = ((maxX >> 5) - (minX >> 5) + 1) * ((maxZ >> 5) - (minZ >> 5) + 1);
  return { minX, minZ, maxX, maxZ, width, depth, chunks: width * depth, regions };
}

export function rectangleText(rect) {
  const n = (v) => v.toLocaleString('en-US');
  return `${rect.width} \u00d7 ${rect.depth} chunks (${n(rect.chunks)}) across ${n(rect.regions)} region${rect.regions === 1 ? '' : 's'}`;
}

// The game's world border stands 29,999,984 blocks from the world's centre:
// no chunk past this one, either way, is ever generated.
export const WORLD_BORDER_CHUNK = 1_874_999;

// What Go says of a chunk beyond the world's edge, or null for one within.
export function beyondWorldEdgeText(x, z) {
  if (Math.abs(x) <= WORLD_BORDER_CHUNK && Math.abs(z) <= WORLD_BORDER_CHUNK) return null;
  const edge = WORLD_BORDER_CHUNK.toLocaleString('en-US');
  return `Chunk ${x.toLocaleString('en-US')}, ${z.toLocaleString('en-US')} lies beyond the world\u2019s edge: `
    + `chunks run from -${edge} to ${edge}.`;
}

// A typed chunk coordinate: an integer within 32 bits, or null.
export function parseChunkCoordinate(text) {
  const trimmed = String(text ?? '').trim();
  if (!/^-?\d+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return value >= -(2 ** 31) && value < 2 ** 31 ? value : null;
}

// Zones ------------------------------------------------------------------------------

const I64_MIN = -(2n ** 63n);
const I64_MAX = 2n ** 63n - 1n;

// A JSON integer in the signed 64-bit range, as BigInt; null otherwise.
// (The page's JSON reader has already rounded integers beyond 2^53.)
function integer(value) {
  if (typeof value === 'bigint') return value >= I64_MIN && value <= I64_MAX ? value : null;
  if (typeof value !== 'number' || !Number.isInteger(value)) return null;
  const big = BigInt(value);
  return big >= I64_MIN && big <= I64_MAX ? big : null;
}

function member(object, key) {
  return object !== null && typeof object === 'object' && !Array.isArray(object) && key in object ? object[key] : undefined;
}

function point(selection, key) {
  const p = member(selection, key);
  if (p === undefined) throw new Error(`selection ${key} missing`);
  const x = integer(member(p, 'x'));
  if (x === null) throw new Error('selection x missing');
  const z = integer(member(p, 'z'));
  if (z === null) throw new Error('selection z missing');
  return { x, z };
}

function radius(selection) {
  const r = integer(member(selection, 'radiusChunks'));
  if (r === null) throw new Error('selection radius missing');
  if (r < 0n) throw new Error('selection radius must be non-negative');
  return r;
}

const abs = (v) => (v < 0n ? -v : v);
const min = (a, b) => (a < b ? a : b);
const max = (a, b) => (a > b ? a : b);

// The shape a selection describes, in BigInt chunk bounds; throws the back
// end's message for a malformed one.
export function selectionShape(selection) {
  const kind = member(selection, 'kind');
  if (typeof kind !== 'string') throw new Error('selection kind missing');
  if (kind === 'square' || kind === 'circle') {
    const c = point(selection, 'center');
    const r = radius(selection);
    return { kind, center: c, radius: r, minX: c.x - r, maxX: c.x + r, minZ: c.z - r, maxZ: c.z + r };
  }
  if (kind === 'rectangle') {
    const from = point(selection, 'from');
    const to = point(selection, 'to');
    return { kind, minX: min(from.x, to.x), maxX: max(from.x, to.x), minZ: min(from.z, to.z), maxZ: max(from.z, to.z) };
  }
  throw new Error(`unsupported protection selection kind: ${kind}`);
}

// Whether the selection holds chunk (x, z): inclusive bounds, a square of
// 2r + 1 chunks per side, a circle by dx * dx + dz * dz <= r * r, exact.
export function selectionContains(selection, chunk) {
  const shape = selectionShape(selection);
  const x = BigInt(chunk.x);
  const z = BigInt(chunk.z);
  if (shape.kind === 'rectangle') return shape.minX <= x && x <= shape.maxX && shape.minZ <= z && z <= shape.maxZ;
  const dx = abs(x - shape.center.x);
  const dz = abs(z - shape.center.z);
  if (dx > shape.radius || dz > shape.radius) return false;
  return shape.kind === 'square' || dx * dx + dz * dz <= shape.radius * shape.radius;
}

// The zones of one dimension as the page draws them: id, override flag and
// shape, or the reason a zone cannot be drawn.
export function dimensionZones(doc, dimensionId) {
  const zones = Array.isArray(doc?.protectionZones) ? doc.protectionZones : [];
  const out = [];
  for (const zone of zones) {
    if (member(zone, 'dimensionId') !== dimensionId) continue;
    const id = member(zone, 'id');
    const entry = { id: typeof id === 'string' ? id : null, overrideAllowed: member(zone, 'overrideAllowed') === true,
      selection: member(zone, 'selection'), shape: null, error: null };
    try {
      if (entry.id === null) throw new Error('protection zone id missing');
      if (entry.selection === undefined) throw new Error('protection zone selection missing');
      entry.shape = selectionShape(entry.selection);
    } catch (error) {
      entry.error = error.message;
    }
    out.push(entry);
  }
  return out;
}

export function zoneText(zone) {
  if (zone.error) return zone.error;
  const s = zone.shape;
  const where = s.kind === 'rectangle'
    ? `${s.minX}, ${s.minZ} to ${s.maxX}, ${s.maxZ}`
    : `centre ${s.center.x}, ${s.center.z}, radius ${s.radius}`;
  return `${s.kind}, ${where}`;
}

// The dimensions of a managed-world document that name an id.
export function documentDimensions(doc) {
  return (Array.isArray(doc?.dimensions) ? doc.dimensions : [])
    .filter((d) => d && typeof d.dimensionId === 'string')
    .map((d) => ({ dimensionId: d.dimensionId, regionRoot: typeof d.regionRoot === 'string' ? d.regionRoot : '' }));
}

// Plain words for the back end's refusals beside the grid.
export function presenceErrorText(message) {
  const text = String(message);
  if (text.startsWith('managed world fingerprint changed')) {
    return `This world's level.dat changed since it was registered, so it may not be the same world. Register it again from Pre-generation. (${text})`;
  }
  const shortHeader = 'invalid Anvil header during inspection: ';
  if (text.startsWith(shortHeader)) {
    return `The region file ${text.slice(shortHeader.length)} is shorter than its header: it is damaged or still being `
      + 'written. Move it out of the world folder or restore it from a backup, then look again.';
  }
  if (text === 'managed world profile is not registered') return 'This managed world is no longer registered.';
  if (text === 'managed dimension is not registered') return 'This dimension is not registered for the managed world.';
  return text;
}
