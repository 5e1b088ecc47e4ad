// Relief shading and the tile's pixels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeTile } from './tile_fixture.mjs';

const { decodePreviewTile } = await import('../../ui/modules/tile_decoder.js');
const { hillshade, shadeTile, renderTilePixels, heightColour, terrainColour } = await import('../../ui/modules/relief.js');
const { createBiomeColourTable, vanillaBiomeColors, parseColour } = await import('../../ui/modules/biome_colors.js');

test('flat ground is neutral; slopes facing the north-west light are brighter', () => {
  assert.equal(hillshade(0, 0), 1);
  // Ground rising towards the south-east faces the light in the north-west.
  const facing = hillshade(0.5, 0.5);
  const away = hillshade(-0.5, -0.5);
  assert.ok(facing > 1 && away < 1, `${facing} ${away}`);
  // Steep enough and turned away, no light at all.
  assert.equal(hillshade(-10, -10), 0);
  // Symmetric about the light's direction.
  assert.ok(Math.abs(hillshade(0.5, 0) - hillshade(0, 0.5)) < 1e-12);
  assert.ok(hillshade(0.5, 0, { azimuthDeg: 90 }) < 1);
});

test('shading uses the margin around the tile, and missing heights count as flat', () => {
  const size = 4;
  // A ramp rising 2 blocks per sample to the east, one missing surface.
  const tile = decodePreviewTile(makeTile(size, { height: (i, j) => (i === 2 && j === 1 ? Infinity : 60 + 2 * i) }));
  const shade = shadeTile(tile, 4);
  const ramp = hillshade(0.5, 0);
  assert.equal(shade.length, 16);
  // Edge cells read their neighbours from the margin, so they match the middle.
  for (const [i, j] of [[0, 0], [3, 3], [0, 3]]) assert.ok(Math.abs(shade[j * size + i] - ramp) < 1e-6, `${i},${j}`);
  assert.equal(shade[1 * size + 2], 1);
  // Beside the hole only one side's difference counts, halving the gradient.
  assert.ok(Math.abs(shade[1 * size + 1] - hillshade(0.25, 0)) < 1e-6);
  assert.ok(Math.abs(shade[1 * size + 3] - hillshade(0.25, 0)) < 1e-6);
  // Exaggeration scales the gradient; wider sample spacing flattens it.
  assert.ok(Math.abs(shadeTile(tile, 4, { zFactor: 2 })[0] - hillshade(1, 0)) < 1e-6);
  assert.ok(Math.abs(shadeTile(tile, 8)[0] - hillshade(0.25, 0)) < 1e-6);
  // The same input gives the same bytes.
  assert.deepEqual(shadeTile(tile, 4), shade);
});

test('pixels come out row by row in z, column by column in x', () => {
  const size = 3;
  const tile = decodePreviewTile(makeTile(size, {
    height: () => 70,
    biome: (i, j) => (i === 2 && j === 0 ? 'minecraft:desert' : i === 0 && j === 2 ? 'minecraft:ocean' : 'minecraft:plains'),
  }));
  const colours = createBiomeColourTable();
  const pixels = renderTilePixels(tile, { mode: 'biomes', colours, relief: true, seaLevel: 63, cellBlocks: 4 });
  assert.equal(pixels.length, size * size * 4);
  const at = (x, y) => [...pixels.slice((y * size + x) * 4, (y * size + x) * 4 + 4)];
  assert.deepEqual(at(2, 0), [...parseColour(vanillaBiomeColors['minecraft:desert']), 255]);
  assert.deepEqual(at(0, 2), [...parseColour(vanillaBiomeColors['minecraft:ocean']), 255]);
  assert.deepEqual(at(1, 1), [...parseColour(vanillaBiomeColors['minecraft:plains']), 255]);
});

test('water darkens with depth and a missing surface fades to the void', () => {
  const tile = decodePreviewTile(makeTile(2, { height: (i) => (i === 0 ? 40 : i === 1 ? Infinity : 70) }));
  const colours = createBiomeColourTable();
  const pixels = renderTilePixels(tile, { mode: 'biomes', colours, relief: false, seaLevel: 63, cellBlocks: 4 });
  const plains = parseColour(vanillaBiomeColors['minecraft:plains']);
  assert.ok(pixels[0] < plains[0] && pixels[1] < plains[1]);
  assert.ok(pixels[4] < plains[0] * 0.5);
  const heights = renderTilePixels(tile, { mode: 'height', colours, relief: false, seaLevel: 63 });
  assert.deepEqual([...heights.slice(0, 3)], heightColour(40, 63));
});

test('height and terrain colours', () => {
  assert.ok(heightColour(20, 63)[2] > heightColour(20, 63)[0], 'below sea level is blue');
  assert.deepEqual(heightColour(-500, 63), heightColour(-64 + 63, 63));
  assert.deepEqual(heightColour(1000, 63), [246, 248, 250]);
  assert.deepEqual(heightColour(Infinity, 63), [22, 24, 30]);
  assert.ok(terrainColour(-1)[2] > terrainColour(-1)[0]);
  assert.ok(terrainColour(0)[0] > terrainColour(0)[2]);
  assert.deepEqual(terrainColour(Infinity), [64, 66, 72]);
});
