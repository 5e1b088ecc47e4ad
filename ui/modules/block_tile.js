// Block-volume tiles ("QRNBTV1") as the program sends them: the blocks of
// one chunk column over a run of sections, palettes of block states and
// biomes, densely packed indices (entries straddle 64-bit words), light of
// the present sections and the identity of the data they were cut from.
// Also the pure helpers of the chunk view: levels, counts and the section
// range a request asks for.

const MAGIC = 'QRNBTV1\0';
const MAX_SECTIONS = 128;
export const DEFAULT_SECTIONS = { minSectionY: -4, sectionCount: 24 };

// Little-endian fields of the program's binary answers; `what` names the
// format in messages.
export class Reader {
  constructor(buffer, what = 'Block tile') {
    this.view = new DataView(buffer);
    this.bytes = new Uint8Array(buffer);
    this.at = 0;
    this.what = what;
    this.text = new TextDecoder('utf-8', { fatal: true });
  }
  need(n) {
    if (this.at + n > this.bytes.length) throw new Error(`${this.what} ends early at byte ${this.at}.`);
  }
  u8() { this.need(1); return this.bytes[this.at++]; }
  u16() { this.need(2); const v = this.view.getUint16(this.at, true); this.at += 2; return v; }
  u32() { this.need(4); const v = this.view.getUint32(this.at, true); this.at += 4; return v; }
  i32() { this.need(4); const v = this.view.getInt32(this.at, true); this.at += 4; return v; }
  u64() { this.need(8); const v = this.view.getBigUint64(this.at, true); this.at += 8; return v; }
  string() {
    const n = this.u32();
    this.need(n);
    const s = this.text.decode(this.bytes.subarray(this.at, this.at + n));
    this.at += n;
    return s;
  }
  strings() {
    const n = this.u32();
    const out = [];
    for (let i = 0; i < n; i++) out.push(this.string());
    return out;
  }
  // 64-bit words as pairs of 32-bit halves, low half first: the packed bit
  // string reads straight through them.
  words() {
    const n = this.u32();
    this.need(n * 8);
    const halves = new Uint32Array(n * 2);
    for (let i = 0; i < n * 2; i++) halves[i] = this.view.getUint32(this.at + i * 4, true);
    this.at += n * 8;
    return halves;
  }
  byteList() {
    const n = this.u32();
    this.need(n);
    const out = this.bytes.slice(this.at, this.at + n);
    this.at += n;
    return out;
  }
}

// max(1, bit length of n - 1)
export function bitsForPalette(n) {
  if (!(n >= 1 && n <= 65536)) throw new Error('Palette size is outside the supported range.');
  return Math.max(1, 32 - Math.clz32(n - 1));
}

// `count` indices of `bits` each from 32-bit halves (see Reader.words).
export function unpackIndices(halves, count, bits) {
  if (halves.length !== Math.ceil((count * bits) / 64) * 2) throw new Error('Packed palette word count is invalid.');
  const out = new Uint32Array(count);
  const mask = bits === 32 ? 0xffffffff : (1 << bits) - 1;
  for (let k = 0; k < count; k++) {
    const p = k * bits;
    const h = p >>> 5;
    const s = p & 31;
    let v = halves[h] >>> s;
    if (s + bits > 32) v |= halves[h + 1] << (32 - s);
    out[k] = (v & mask) >>> 0;
  }
  return out;
}

function popcount32(v) {
  let n = 0;
  for (; v; v &= v - 1) n++;
  return n;
}

// The tile, or an Error naming what is wrong with the bytes.
export function decodeBlockTile(buffer) {
  const r = new Reader(buffer);
  r.need(8);
  const magic = String.fromCharCode(...r.bytes.subarray(0, 8));
  if (magic !== MAGIC) throw new Error('Not a block tile (the magic is wrong).');
  r.at = 8;
  const identity = {
    sourceKind: r.u8(),
    lod: r.u8(),
    generationId: r.u64(),
    chunkX: r.i32(),
    chunkZ: r.i32(),
    minSectionY: r.i32(),
    sectionCount: r.u16(),
  };
  identity.sourceRevision = r.string();
  identity.sourceFingerprint = r.string();
  identity.resourceRevision = r.string();
  identity.dimensionId = r.string();
  if (identity.sectionCount < 1 || identity.sectionCount > MAX_SECTIONS) throw new Error('Block tile section count is out of range.');
  const blockPalette = r.strings();
  const presence = r.words();
  const blockWords = r.words();
  const skyLight = r.byteList();
  const blockLight = r.byteList();
  const biomePalette = r.strings();
  const biomeWords = r.words();
  const lightComplete = r.u8() === 1;
  if (r.at !== r.bytes.length) throw new Error('Block tile has bytes after its end.');
  if (presence.length !== Math.ceil(identity.sectionCount / 64) * 2) throw new Error('Block tile section presence is invalid.');

  const slots = [];
  for (let i = 0; i < identity.sectionCount; i++) {
    if ((presence[(i >>> 5)] >>> (i & 31)) & 1) slots.push(i);
  }
  let setBits = 0;
  for (const half of presence) setBits += popcount32(half);
  if (setBits !== slots.length) throw new Error('Block tile marks sections beyond its range.');
  const present = slots.length;
  const blocks = unpackIndices(blockWords, present * 4096, bitsForPalette(blockPalette.length));
  const biomes = unpackIndices(biomeWords, present * 64, bitsForPalette(biomePalette.length));
  if (blocks.some((i) => i >= blockPalette.length) || biomes.some((i) => i >= biomePalette.length)) {
    throw new Error('Block tile has an index outside its palette.');
  }
  if (skyLight.length !== present * 2048 || blockLight.length !== present * 2048) throw new Error('Block tile light is invalid.');
  // Slot -> ordinal among the present sections.
  const ordinal = new Int32Array(identity.sectionCount).fill(-1);
  slots.forEach((slot, n) => { ordinal[slot] = n; });
  return { identity, blockPalette, biomePalette, slots, ordinal, blocks, biomes, skyLight, blockLight, lightComplete };
}

// Lowest and one past the highest block Y the tile covers.
export function tileYRange(tile) {
  const min = tile.identity.minSectionY * 16;
  return { minY: min, maxY: min + tile.identity.sectionCount * 16 };
}

// What stands at local (x, z) and block Y: its palette index (null where
// the section is absent: air), biome and light.
export function blockAt(tile, x, y, z) {
  const slot = Math.floor(y / 16) - tile.identity.minSectionY;
  if (slot < 0 || slot >= tile.identity.sectionCount) return null;
  const n = tile.ordinal[slot];
  const ly = ((y % 16) + 16) % 16;
  if (n < 0) return { state: null, biome: null, sky: null, light: null };
  const i = (ly * 16 + z) * 16 + x;
  const nibble = (bytes) => (bytes[n * 2048 + (i >> 1)] >> ((i & 1) * 4)) & 15;
  const cell = ((ly >> 2) * 4 + (z >> 2)) * 4 + (x >> 2);
  return {
    state: tile.blocks[n * 4096 + i],
    biome: tile.biomes[n * 64 + cell],
    sky: nibble(tile.skyLight),
    light: nibble(tile.blockLight),
  };
}

// The 16 x 16 palette indices at block Y, index z * 16 + x; -1 for air of
// an absent section.
export function levelAt(tile, y) {
  const out = new Int32Array(256).fill(-1);
  const slot = Math.floor(y / 16) - tile.identity.minSectionY;
  if (slot < 0 || slot >= tile.identity.sectionCount) return out;
  const n = tile.ordinal[slot];
  if (n < 0) return out;
  const ly = ((y % 16) + 16) % 16;
  out.set(tile.blocks.subarray(n * 4096 + ly * 256, n * 4096 + ly * 256 + 256));
  return out;
}

// Light levels at block Y: { sky, block } arrays of 256, or null when absent.
export function lightLevelAt(tile, y) {
  const slot = Math.floor(y / 16) - tile.identity.minSectionY;
  const n = slot >= 0 && slot < tile.identity.sectionCount ? tile.ordinal[slot] : -1;
  if (n < 0) return null;
  const ly = ((y % 16) + 16) % 16;
  const sky = new Uint8Array(256);
  const block = new Uint8Array(256);
  for (let i = 0; i < 256; i++) {
    const k = ly * 256 + i;
    sky[i] = (tile.skyLight[n * 2048 + (k >> 1)] >> ((k & 1) * 4)) & 15;
    block[i] = (tile.blockLight[n * 2048 + (k >> 1)] >> ((k & 1) * 4)) & 15;
  }
  return { sky, block };
}

// Blocks and biome cells per palette entry over the present sections.
export function paletteCounts(tile) {
  const blocks = new Array(tile.blockPalette.length).fill(0);
  for (const i of tile.blocks) blocks[i]++;
  const biomes = new Array(tile.biomePalette.length).fill(0);
  for (const i of tile.biomes) biomes[i]++;
  return { blocks, biomes };
}

// The sections to ask for around the chunk's surface heights: two below
// the lowest surface to one above the highest, at most 128; without
// heights the overworld's build height.
export function sectionRangeAround(heights) {
  const known = (heights ?? []).filter((h) => Number.isInteger(h));
  if (!known.length) return { ...DEFAULT_SECTIONS };
  const low = Math.floor(Math.min(...known) / 16) - 2;
  const high = Math.floor(Math.max(...known) / 16) + 1;
  return { minSectionY: low, sectionCount: Math.min(MAX_SECTIONS, high - low + 1) };
}

// The highest block Y whose level holds anything but air, or null.
export function highestFilledLevel(tile) {
  const air = tile.blockPalette.indexOf('minecraft:air');
  for (let n = tile.slots.length - 1; n >= 0; n--) {
    for (let ly = 15; ly >= 0; ly--) {
      const level = tile.blocks.subarray(n * 4096 + ly * 256, n * 4096 + ly * 256 + 256);
      if (level.some((i) => i !== air)) return (tile.identity.minSectionY + tile.slots[n]) * 16 + ly;
    }
  }
  return null;
}
