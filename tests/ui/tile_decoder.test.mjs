// The binary preview tile, version 3: every field read from its place, and
// clear refusals of bytes that are cut short, of another version, or that
// do not hold together.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { encodeTile, makeTile } from './tile_fixture.mjs';

const { decodePreviewTile, cellIndex, NO_TOP_BLOCK, TileDecodeError } = await import('../../ui/modules/tile_decoder.js');

// tileSize 1: 16 cells, with every field distinct so a shifted read shows.
function smallTile() {
  const n = 16;
  return {
    step: 0.5,
    tileSize: 1,
    biomePalette: ['minecraft:plains', 'mod:"odd\\name"\n', 'minecraft:river'],
    biomeIndices: Array.from({ length: n }, (_, k) => k % 3),
    surfaceHeights: Array.from({ length: n }, (_, k) => (k === 5 ? Infinity : 60 + k + 0.25)),
    terrainValues: Array.from({ length: n }, (_, k) => (k === 7 ? -0 : k === 8 ? NaN : -1 + k / 8)),
    surfaceKinds: Array.from({ length: n }, (_, k) => k),
    vegetationKinds: Array.from({ length: n }, (_, k) => 255 - k),
    topBlockPalette: ['minecraft:grass_block', 'minecraft:sand'],
    topBlockIndices: Array.from({ length: n }, (_, k) => (k % 4 === 3 ? 0xffff : k % 2)),
  };
}

test('every field of a version-3 tile is read from its place', () => {
  const fields = smallTile();
  const bytes = encodeTile(fields);
  const l1 = new TextEncoder().encode(JSON.stringify(fields.biomePalette)).length;
  const l2 = new TextEncoder().encode(JSON.stringify(fields.topBlockPalette)).length;
  assert.equal(bytes.byteLength, 28 + l1 + l2 + 22 * 16);

  const tile = decodePreviewTile(bytes);
  assert.equal(tile.version, 3);
  assert.equal(tile.step, 0.5);
  assert.equal(tile.tileSize, 1);
  assert.equal(tile.cellCount, 16);
  assert.deepEqual(tile.biomePalette, fields.biomePalette);
  assert.deepEqual([...tile.biomeIndices], fields.biomeIndices);
  assert.deepEqual([...tile.surfaceHeights], fields.surfaceHeights);
  assert.equal(tile.surfaceHeights[5], Infinity);
  assert.ok(Object.is(tile.terrainValues[7], -0));
  assert.ok(Number.isNaN(tile.terrainValues[8]));
  assert.deepEqual([...tile.surfaceKinds], fields.surfaceKinds);
  assert.deepEqual([...tile.vegetationKinds], fields.vegetationKinds);
  assert.deepEqual(tile.topBlockPalette, fields.topBlockPalette);
  assert.deepEqual([...tile.topBlockIndices], fields.topBlockIndices);
  assert.equal(tile.topBlockIndices[3], NO_TOP_BLOCK);
});

test('a tile inside a larger buffer and the tile sampler\'s empty top-block palette decode', () => {
  const bytes = new Uint8Array(makeTile(4, { height: (i, j) => i * 10 + j }));
  const padded = new Uint8Array(bytes.length + 7);
  padded.set(bytes, 3);
  const tile = decodePreviewTile(padded.subarray(3, 3 + bytes.length));
  assert.equal(tile.cellCount, 49);
  assert.deepEqual(tile.topBlockPalette, []);
  assert.ok(tile.topBlockIndices.every((v) => v === NO_TOP_BLOCK));
  // x-major with a one-sample margin: sample (i, j) sits at (i + 1) * 7 + (j + 1).
  assert.equal(cellIndex(4, -1, -1), 0);
  assert.equal(cellIndex(4, 5, 5), 48);
  for (const [i, j] of [[-1, 0], [0, 0], [3, 2], [5, -1]]) {
    assert.equal(tile.surfaceHeights[cellIndex(4, i, j)], i * 10 + j);
  }
});

test('bytes cut short anywhere are refused with the field that is missing', () => {
  const bytes = new Uint8Array(encodeTile(smallTile()));
  const l1 = new TextEncoder().encode(JSON.stringify(smallTile().biomePalette)).length;
  const cuts = [
    [0, 'the version'], [3, 'the version'], [10, 'the step'], [14, 'the tile size'], [18, 'the cell count'],
    [22, 'the biome palette length'], [24 + l1 - 1, 'biome palette'], [24 + l1 + 31, 'the biome indices'],
    [24 + l1 + 32 + 127, 'the surface heights'], [24 + l1 + 160 + 1, 'the terrain values'],
    [24 + l1 + 288 + 15, 'the surface kinds'], [24 + l1 + 304 + 2, 'the vegetation kinds'],
    [24 + l1 + 320 + 3, 'the top-block palette length'], [bytes.length - 33, 'top-block palette'],
    [bytes.length - 1, 'the top-block indices'],
  ];
  for (const [length, field] of cuts) {
    assert.throws(() => decodePreviewTile(bytes.slice(0, length)), (error) => {
      assert.ok(error instanceof TileDecodeError, `cut at ${length}`);
      assert.match(error.message, /^Preview tile is truncated: /, `cut at ${length}`);
      assert.ok(error.message.includes(`${field} needs`), `cut at ${length}: ${error.message}`);
      return true;
    });
  }
});

test('other versions and inconsistent tiles are refused by name', () => {
  const cases = [
    [{ version: 2 }, 'Unsupported preview tile version 2; this page reads version 3.'],
    [{ version: 0x03000000 }, 'Unsupported preview tile version 50331648; this page reads version 3.'],
    [{ tileSize: 0 }, 'Preview tile has tile size 0; it must be positive.'],
    [{ tileSize: 2 }, 'Preview tile has 16 cells, but tile size 2 needs 25.'],
    [{ biomeIndices: Array(16).fill(3) }, 'Preview tile cell 0 names biome 3, but the palette holds 3.'],
    [{ topBlockIndices: Array(16).fill(2) }, 'Preview tile cell 0 names top block 2, but the palette holds 2.'],
  ];
  for (const [change, message] of cases) {
    const bytes = encodeTile({ ...smallTile(), ...change });
    assert.throws(() => decodePreviewTile(bytes), { name: 'TileDecodeError', message });
  }

  const trailing = new Uint8Array(encodeTile(smallTile()).byteLength + 2);
  trailing.set(new Uint8Array(encodeTile(smallTile())));
  assert.throws(() => decodePreviewTile(trailing), { message: 'Preview tile has 2 unexpected bytes after its last field.' });

  // A palette that is not an array of strings, or not UTF-8.
  for (const palette of [[1], { a: 'b' }]) {
    const bytes = encodeTile({ ...smallTile(), biomePalette: palette, biomeIndices: Array(16).fill(0) });
    assert.throws(() => decodePreviewTile(bytes), { message: 'Preview tile biome palette is not a JSON array of strings.' });
  }
  const broken = new Uint8Array(encodeTile({ ...smallTile(), biomePalette: ['\u00e9'], biomeIndices: Array(16).fill(0) }));
  broken[26] = 0xff; // inside the two UTF-8 bytes of the accented letter
  assert.throws(() => decodePreviewTile(broken), /^TileDecodeError: Preview tile biome palette is not valid UTF-8 JSON: /);

  const negative = new Uint8Array(encodeTile(smallTile()));
  new DataView(negative.buffer).setInt32(20, -4, true);
  assert.throws(() => decodePreviewTile(negative), { message: 'Preview tile has a negative biome palette length (-4).' });
  assert.throws(() => decodePreviewTile('bytes'), { message: 'Preview tile must be an ArrayBuffer or a byte view.' });
});

test('a huge announced cell count fails on length before anything is allocated', () => {
  const bytes = new ArrayBuffer(26);
  const view = new DataView(bytes);
  view.setInt32(0, 3, true);
  view.setInt32(12, 46337, true);
  view.setInt32(16, 46340 * 46340, true);
  view.setInt32(20, 2, true);
  new Uint8Array(bytes).set([0x5b, 0x5d], 24);
  assert.throws(() => decodePreviewTile(bytes), {
    message: 'Preview tile is truncated: the biome indices needs 4294791200 bytes at offset 26, but only 0 remain.',
  });
});
