// Surface Truth on the page: the chunk rectangle a user drags, the top-down
// picture of a surface record (one pixel per block column), what lies under
// a column, and the review bundle with the exact canonical text the program
// stores (keys in UTF-8 byte order, minimal escapes, integers only).

import { defaultBlockColour } from './block_colours.js';
import { hillshade } from './relief.js';

export const MAX_SURFACE_CHUNKS = 1024;
export const REVIEW_SCHEMA = 'orven-strandel.world-observatory-review-bundle.v1';
export const NO_ENTRY = 65535;
export const NO_Y = -32768;
export const NO_LIGHT = 255;

// The chunk rectangle between two dragged corners, inclusive, with its size.
export function selectionFrom(a, b) {
  const minChunkX = Math.min(a.chunkX, b.chunkX);
  const maxChunkX = Math.max(a.chunkX, b.chunkX);
  const minChunkZ = Math.min(a.chunkZ, b.chunkZ);
  const maxChunkZ = Math.max(a.chunkZ, b.chunkZ);
  const width = maxChunkX - minChunkX + 1;
  const depth = maxChunkZ - minChunkZ + 1;
  const count = width * depth;
  return { minChunkX, minChunkZ, maxChunkX, maxChunkZ, width, depth, count, tooLarge: count > MAX_SURFACE_CHUNKS };
}

export function selectionText(sel) {
  const size = `${sel.width} \u00d7 ${sel.depth} chunks (${sel.count.toLocaleString('en-US')})`;
  return sel.tooLarge ? `${size}: at most ${MAX_SURFACE_CHUNKS} per scan` : size;
}

// The block name of a state text: "minecraft:oak_stairs[...]" -> "minecraft:oak_stairs".
export function blockName(state) {
  const bracket = state.indexOf('[');
  return bracket < 0 ? state : state.slice(0, bracket);
}

// Until the resource catalogue gives real colours, the workbench's own.
export function blockColour(state) {
  return defaultBlockColour(blockName(state));
}

const WATER = [46, 98, 196];
const MISSING = [0, 0, 0, 0];
const CORRUPT = [190, 52, 52, 255];

// A surface's warnings are of two kinds: chunks not light-complete, and
// sections the game does not load (SECTIONS_OUTSIDE_HEIGHT), which are left
// out of the picture.
export function unlitWarnings(record) {
  return (record?.warnings ?? []).filter((w) => w.code === 'LIGHT_INCOMPLETE');
}
export function otherWarnings(record) {
  return (record?.warnings ?? []).filter((w) => w.code !== 'LIGHT_INCOMPLETE');
}

// The record's columns by absolute block position, for drawing and hover.
export function indexSurface(record) {
  const chunks = new Map();
  for (const c of record?.chunks ?? []) chunks.set(`${c.chunkX},${c.chunkZ}`, c);
  const corrupt = new Map();
  for (const d of record?.diagnostics ?? []) corrupt.set(`${d.chunkX},${d.chunkZ}`, d);
  const unlit = new Set(unlitWarnings(record).map((w) => `${w.chunkX},${w.chunkZ}`));
  return { record, chunks, corrupt, unlit };
}

// What the record says about the block column at (x, z).
export function columnAt(index, x, z) {
  const chunkX = Math.floor(x / 16);
  const chunkZ = Math.floor(z / 16);
  const key = `${chunkX},${chunkZ}`;
  const chunk = index.chunks.get(key);
  if (!chunk) {
    const d = index.corrupt.get(key);
    return { x, z, chunkX, chunkZ, state: d ? 'corrupt' : 'missing', diagnostic: d ?? null };
  }
  const i = (z - chunkZ * 16) * 16 + (x - chunkX * 16);
  const top = chunk.topBlocks[i];
  const biome = chunk.topBiomes[i];
  return {
    x, z, chunkX, chunkZ, state: 'decoded',
    block: top === NO_ENTRY ? null : chunk.palette[top],
    y: chunk.surfaceY[i] === NO_Y ? null : chunk.surfaceY[i],
    waterY: chunk.waterY[i] === NO_Y ? null : chunk.waterY[i],
    biome: biome === NO_ENTRY ? null : chunk.biomePalette[biome],
    skyLight: chunk.skyLight[i] === NO_LIGHT ? null : chunk.skyLight[i],
    blockLight: chunk.blockLight[i] === NO_LIGHT ? null : chunk.blockLight[i],
    unlit: index.unlit.has(key),
  };
}

// Diagnostics or warnings grouped by what they say: a surface of 1,024
// chunks that are all not light-complete gives one line, not 1,024.
export function groupDiagnostics(list, shown = 4) {
  const groups = new Map();
  for (const d of list ?? []) {
    const key = `${d.code}\u0000${d.message}`;
    if (!groups.has(key)) groups.set(key, { code: d.code, message: d.message, count: 0, chunks: [] });
    const g = groups.get(key);
    g.count += 1;
    if (g.chunks.length < shown) g.chunks.push([d.chunkX, d.chunkZ]);
  }
  return [...groups.values()].sort((a, b) => b.count - a.count);
}

export function columnText(c) {
  if (c.state === 'missing') return `Block ${c.x}, ${c.z} \u00b7 chunk ${c.chunkX}, ${c.chunkZ} not generated`;
  if (c.state === 'corrupt') return `Block ${c.x}, ${c.z} \u00b7 ${c.diagnostic.code}: ${c.diagnostic.message}`;
  const light = (v) => (v === null ? 'not stored' : String(v));
  const parts = [`Block ${c.x}, ${c.z}`, c.block ?? 'only air', c.y === null ? 'no surface' : `Y ${c.y}`];
  if (c.waterY !== null) parts.push('water');
  parts.push(c.biome ?? 'biome unknown', `sky ${light(c.skyLight)}`, `block light ${light(c.blockLight)}`);
  if (c.unlit) parts.push('not light-complete');
  return parts.join(' \u00b7 ');
}

// The viewport as RGBA pixels, one per block column: 'blocks' colours the
// top block, shaded by the relief and blue where water tops the column;
// 'light' shows sky light in blue and block light in amber. `colourOf`
// (block, biome, x, z), when given, answers the block colours.
export function surfacePixels(index, mode = 'blocks', colourOf = null) {
  const r = index.record;
  const width = (r.maxChunkX - r.minChunkX + 1) * 16;
  const height = (r.maxChunkZ - r.minChunkZ + 1) * 16;
  const pixels = new Uint8ClampedArray(width * height * 4);
  const x0 = r.minChunkX * 16;
  const z0 = r.minChunkZ * 16;
  const yAt = (x, z) => {
    const chunk = index.chunks.get(`${Math.floor(x / 16)},${Math.floor(z / 16)}`);
    if (!chunk) return null;
    const y = chunk.surfaceY[(((z % 16) + 16) % 16) * 16 + (((x % 16) + 16) % 16)];
    return y === NO_Y ? null : y;
  };
  const colours = new Map();
  for (let pz = 0; pz < height; pz += 1) {
    for (let px = 0; px < width; px += 1) {
      const x = x0 + px;
      const z = z0 + pz;
      const c = columnAt(index, x, z);
      let rgba = MISSING;
      if (c.state === 'corrupt') {
        rgba = CORRUPT;
      } else if (c.state === 'decoded' && c.block !== null) {
        if (mode === 'light') {
          const sky = c.skyLight ?? 0;
          const block = c.blockLight ?? 0;
          rgba = c.skyLight === null && c.blockLight === null
            ? [90, 90, 90, 255]
            : [40 + block * 13, 40 + block * 9 + sky * 4, 50 + sky * 13, 255];
        } else {
          let base = colourOf?.(c.block, c.biome, x, z);
          if (!base) base = colours.get(c.block);
          if (!base) colours.set(c.block, (base = c.waterY !== null && blockName(c.block) === 'minecraft:water' ? WATER : blockColour(c.block)));
          const west = yAt(x - 1, z);
          const north = yAt(x, z - 1);
          const shade = hillshade(west === null ? 0 : c.y - west, north === null ? 0 : c.y - north);
          const k = 0.55 + 0.45 * Math.min(1.6, shade);
          rgba = [base[0] * k, base[1] * k, base[2] * k, 255];
          if (c.waterY !== null && blockName(c.block) !== 'minecraft:water') {
            rgba = [(rgba[0] + WATER[0]) / 2, (rgba[1] + WATER[1]) / 2, (rgba[2] + WATER[2]) / 2, 255];
          }
        }
      }
      pixels.set(rgba, (pz * width + px) * 4);
    }
  }
  return { width, height, pixels };
}

// Canonical text ----------------------------------------------------------------

// Code point order is UTF-8 byte order; the default string order compares
// UTF-16 units and puts U+10000 and above before U+E000..U+FFFF.
export function compareUtf8(a, b) {
  const ia = a[Symbol.iterator]();
  const ib = b[Symbol.iterator]();
  for (;;) {
    const x = ia.next();
    const y = ib.next();
    if (x.done || y.done) return (x.done ? 0 : 1) - (y.done ? 0 : 1);
    const d = x.value.codePointAt(0) - y.value.codePointAt(0);
    if (d !== 0) return d;
  }
}

const SHORT_ESCAPES = { '"': '\\"', '\\': '\\\\', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t' };

function quote(text) {
  if (!text.isWellFormed()) throw new TypeError('Text holds a lone surrogate and has no UTF-8 form.');
  let out = '"';
  for (const ch of text) {
    const code = ch.codePointAt(0);
    if (SHORT_ESCAPES[ch]) out += SHORT_ESCAPES[ch];
    else if (code < 0x20) out += `\\u${code.toString(16).padStart(4, '0')}`;
    else out += ch;
  }
  return `${out}"`;
}

function canonical(value) {
  if (value === null) return 'null';
  if (value === true) return 'true';
  if (value === false) return 'false';
  if (typeof value === 'bigint') {
    if (value < -(2n ** 63n) || value >= 2n ** 64n) throw new RangeError('Integer does not fit 64 bits.');
    return value.toString();
  }
  if (typeof value === 'number') {
    // Only integers: other numbers would need the program's exact number form.
    if (!Number.isSafeInteger(value)) throw new RangeError(`Number ${value} is not a safe integer.`);
    return String(value === 0 ? 0 : value);
  }
  if (typeof value === 'string') return quote(value);
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (typeof value === 'object') {
    const keys = Object.keys(value).filter((k) => value[k] !== undefined).sort(compareUtf8);
    return `{${keys.map((k) => `${quote(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  throw new TypeError(`A ${typeof value} has no JSON form.`);
}

// The text the program accepts as canonical: compact, one line feed at the end.
export function canonicalText(value) {
  return `${canonical(value)}\n`;
}

// The review bundle of what the page shows now.
export function composeBundle({ surface, snapshot = null, note = '' }) {
  const codes = [...new Set((surface.diagnostics ?? []).map((d) => d.code))].sort(compareUtf8);
  const bundle = {
    schema: REVIEW_SCHEMA,
    worldFingerprint: surface.worldFingerprint,
    coverageRevision: surface.coverageRevision,
    surfaceRevision: surface.surfaceRevision,
    dimensionId: surface.dimensionId,
    regionRoot: surface.regionRoot,
    viewport: {
      minChunkX: surface.minChunkX, minChunkZ: surface.minChunkZ, maxChunkX: surface.maxChunkX, maxChunkZ: surface.maxChunkZ,
    },
    counts: {
      targetChunkCount: surface.targetChunkCount,
      decodedChunkCount: surface.decodedChunkCount,
      missingChunkCount: surface.missingChunkCount,
      corruptChunkCount: surface.corruptChunkCount,
      unlitChunkCount: surface.unlitChunkCount,
    },
    diagnosticCodes: codes,
    note,
  };
  if (snapshot) bundle.snapshotId = snapshot.snapshotId;
  return bundle;
}

// "review-<first 12 digits of the surface revision>.json"
export function bundleFileName(surface) {
  return `review-${String(surface.surfaceRevision ?? 'surface').slice(0, 12)}.json`;
}

// A failed save of a review bundle in the page's words: the folder named,
// the system's error number left out.
export function bundleErrorText(message, directory) {
  const text = String(message).replace(/ \(os error \d+\)$/, '');
  const reason = text.includes(': ') ? text.slice(text.lastIndexOf(': ') + 2) : text;
  if (/^Could not (create|persist|atomically publish|verify saved) review/.test(text)) {
    return `The review bundle could not be written into ${directory}: ${reason}. Choose a folder you can write to.`;
  }
  if (text === 'Review export directory does not exist.') return `The folder ${directory} does not exist. Choose another folder.`;
  return `The review bundle could not be saved: ${text}`;
}
