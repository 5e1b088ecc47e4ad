// The page's block-tile decoder on tiles the program encoded (written into
// the build folder by the program's own test), and the chunk view's helpers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const B = await import('../../ui/modules/block_tile.js');

const folder = process.env.QRN_BLOCK_TILE_DIR;
const read = (name) => {
  const bytes = readFileSync(join(folder, name));
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
};

test('a world tile decodes to what the program wrote', () => {
  const expected = JSON.parse(readFileSync(join(folder, 'world.json'), 'utf8'));
  const tile = B.decodeBlockTile(read('world.qrnbt'));
  assert.equal(tile.identity.generationId, BigInt(expected.generationId));
  for (const key of ['chunkX', 'chunkZ', 'minSectionY', 'sectionCount', 'sourceRevision']) {
    assert.equal(tile.identity[key], expected[key], key);
  }
  assert.equal(tile.identity.sourceKind, 0);
  assert.deepEqual(tile.slots, expected.slots);
  assert.deepEqual(tile.blockPalette, expected.blockPalette);
  assert.deepEqual(tile.biomePalette, expected.biomePalette);
  assert.equal(tile.lightComplete, expected.lightComplete);
  for (const p of expected.probes) {
    const at = B.blockAt(tile, p.x, p.y, p.z);
    assert.deepEqual({ state: tile.blockPalette[at.state], biome: tile.biomePalette[at.biome], sky: at.sky, light: at.light },
      { state: p.state, biome: p.biome, sky: p.sky, light: p.light }, `${p.x},${p.y},${p.z}`);
  }
  const level = B.levelAt(tile, -11);
  assert.equal(tile.blockPalette[level[7 * 16 + 3]], 'minecraft:oak_log[axis=y]');
  assert.equal(tile.blockPalette[level[0]], 'minecraft:air');
  assert.ok(B.levelAt(tile, 0).every((i) => i === -1), 'an absent section is air');
  assert.equal(B.lightLevelAt(tile, 0), null);
  const counts = B.paletteCounts(tile);
  assert.equal(counts.blocks.reduce((a, b) => a + b, 0), 2 * 4096);
  assert.equal(counts.blocks[tile.blockPalette.indexOf('minecraft:oak_log[axis=y]')], 1);
  assert.equal(counts.biomes.reduce((a, b) => a + b, 0), 2 * 64);
  assert.equal(B.highestFilledLevel(tile), 47);
});

test('the smallest tile and damaged bytes', () => {
  const small = read('smallest.qrnbt');
  assert.equal(small.byteLength, 99);
  const tile = B.decodeBlockTile(small);
  assert.deepEqual(tile.slots, []);
  assert.deepEqual([tile.blockPalette, tile.biomePalette], [['x'], ['y']]);
  assert.equal(B.highestFilledLevel(tile), null);
  assert.throws(() => B.decodeBlockTile(small.slice(0, 98)), /ends early/);
  const bad = new Uint8Array(small.slice(0));
  bad[0] = 0x58;
  assert.throws(() => B.decodeBlockTile(bad.buffer), /magic/);
  const longer = new Uint8Array(100);
  longer.set(new Uint8Array(small));
  assert.throws(() => B.decodeBlockTile(longer.buffer), /after its end/);
});

test('unpacking straddles words as the program packs them', () => {
  // Indices 1, 2, 0, 1 at width 2 are the word 0x49.
  assert.deepEqual([...B.unpackIndices(new Uint32Array([0x49, 0]), 4, 2)], [1, 2, 0, 1]);
  // Index 12 at width 5 starts at bit 60: 0110 ends word 0, the top bit opens word 1.
  const halves = new Uint32Array([0, 0x6 << 28, 1, 0]);
  assert.equal(B.unpackIndices(halves, 13, 5)[12], 22);
  assert.throws(() => B.unpackIndices(new Uint32Array(8), 64, 3), /word count/);
  assert.equal(B.bitsForPalette(1), 1);
  assert.equal(B.bitsForPalette(17), 5);
  assert.equal(B.bitsForPalette(65536), 16);
});

test('the section range follows the surface and stays within 128 sections', () => {
  assert.deepEqual(B.sectionRangeAround([]), B.DEFAULT_SECTIONS);
  assert.deepEqual(B.sectionRangeAround([null, 64, 70, 95]), { minSectionY: 2, sectionCount: 5 });
  assert.deepEqual(B.sectionRangeAround([-60]), { minSectionY: -6, sectionCount: 4 });
  assert.deepEqual(B.sectionRangeAround([-2000, 2000]).sectionCount, 128);
});
