// The binary preview tile (version 3) that sample_preview_tile answers:
//
//   i32 version (3) | f64 step | i32 tileSize | i32 n | i32 L1 | L1 bytes biome palette JSON
//   n u16 biome indices | n f64 surface heights | n f64 terrain values
//   n u8 surface kinds | n u8 vegetation kinds
//   i32 L2 | L2 bytes top-block palette JSON | n u16 top-block indices
//
// All numbers little-endian, no padding; the cells run x-major over sample
// indices -1 .. tileSize + 1 in both axes.

export const TILE_VERSION = 3;
export const NO_TOP_BLOCK = 0xffff;

export class TileDecodeError extends Error {
  constructor(message) {
    super(message);
    this.name = 'TileDecodeError';
  }
}

// Samples per tile edge including the one-sample margin on each side.
export function tileSpan(tileSize) {
  return tileSize + 3;
}

// Index of sample (i, j), each from -1 to tileSize + 1.
export function cellIndex(tileSize, i, j) {
  return (i + 1) * (tileSize + 3) + (j + 1);
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

class Reader {
  constructor(buffer) {
    this.view = new DataView(buffer);
    this.offset = 0;
  }

  need(bytes, what) {
    const left = this.view.byteLength - this.offset;
    if (bytes > left) {
      throw new TileDecodeError(`Preview tile is truncated: ${what} needs ${bytes} bytes at offset ${this.offset}, `
        + `but only ${left} remain.`);
    }
  }

  i32(what) {
    this.need(4, what);
    const value = this.view.getInt32(this.offset, true);
    this.offset += 4;
    return value;
  }

  f64(what) {
    this.need(8, what);
    const value = this.view.getFloat64(this.offset, true);
    this.offset += 8;
    return value;
  }

  u16s(n, what) {
    this.need(2 * n, what);
    const out = new Uint16Array(n);
    for (let k = 0; k < n; k++) out[k] = this.view.getUint16(this.offset + 2 * k, true);
    this.offset += 2 * n;
    return out;
  }

  f64s(n, what) {
    this.need(8 * n, what);
    const out = new Float64Array(n);
    for (let k = 0; k < n; k++) out[k] = this.view.getFloat64(this.offset + 8 * k, true);
    this.offset += 8 * n;
    return out;
  }

  u8s(n, what) {
    this.need(n, what);
    const out = new Uint8Array(this.view.buffer, this.view.byteOffset + this.offset, n).slice();
    this.offset += n;
    return out;
  }

  palette(length, what) {
    if (length < 0) throw new TileDecodeError(`Preview tile has a negative ${what} length (${length}).`);
    this.need(length, what);
    const bytes = new Uint8Array(this.view.buffer, this.view.byteOffset + this.offset, length);
    this.offset += length;
    let list;
    try {
      list = JSON.parse(utf8.decode(bytes));
    } catch (error) {
      throw new TileDecodeError(`Preview tile ${what} is not valid UTF-8 JSON: ${error.message}`);
    }
    if (!Array.isArray(list) || !list.every((entry) => typeof entry === 'string')) {
      throw new TileDecodeError(`Preview tile ${what} is not a JSON array of strings.`);
    }
    return list;
  }
}

function toArrayBuffer(bytes) {
  if (bytes instanceof ArrayBuffer) return bytes;
  if (ArrayBuffer.isView(bytes)) return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  throw new TileDecodeError('Preview tile must be an ArrayBuffer or a byte view.');
}

// Reads one tile; throws TileDecodeError naming what is wrong.
export function decodePreviewTile(bytes) {
  const reader = new Reader(toArrayBuffer(bytes));
  const version = reader.i32('the version');
  if (version !== TILE_VERSION) {
    throw new TileDecodeError(`Unsupported preview tile version ${version}; this page reads version ${TILE_VERSION}.`);
  }
  const step = reader.f64('the step');
  const tileSize = reader.i32('the tile size');
  const n = reader.i32('the cell count');
  if (tileSize < 1) throw new TileDecodeError(`Preview tile has tile size ${tileSize}; it must be positive.`);
  if (n !== tileSpan(tileSize) ** 2) {
    throw new TileDecodeError(`Preview tile has ${n} cells, but tile size ${tileSize} needs ${tileSpan(tileSize) ** 2}.`);
  }
  const biomePalette = reader.palette(reader.i32('the biome palette length'), 'biome palette');
  const biomeIndices = reader.u16s(n, 'the biome indices');
  const surfaceHeights = reader.f64s(n, 'the surface heights');
  const terrainValues = reader.f64s(n, 'the terrain values');
  const surfaceKinds = reader.u8s(n, 'the surface kinds');
  const vegetationKinds = reader.u8s(n, 'the vegetation kinds');
  const topBlockPalette = reader.palette(reader.i32('the top-block palette length'), 'top-block palette');
  const topBlockIndices = reader.u16s(n, 'the top-block indices');
  const extra = reader.view.byteLength - reader.offset;
  if (extra !== 0) throw new TileDecodeError(`Preview tile has ${extra} unexpected bytes after its last field.`);

  for (let k = 0; k < n; k++) {
    if (biomeIndices[k] >= biomePalette.length) {
      throw new TileDecodeError(`Preview tile cell ${k} names biome ${biomeIndices[k]}, `
        + `but the palette holds ${biomePalette.length}.`);
    }
    const top = topBlockIndices[k];
    if (top !== NO_TOP_BLOCK && top >= topBlockPalette.length) {
      throw new TileDecodeError(`Preview tile cell ${k} names top block ${top}, `
        + `but the palette holds ${topBlockPalette.length}.`);
    }
  }

  return {
    version, step, tileSize, cellCount: n,
    biomePalette, biomeIndices, surfaceHeights, terrainValues, surfaceKinds, vegetationKinds,
    topBlockPalette, topBlockIndices,
  };
}
