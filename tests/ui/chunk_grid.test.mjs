import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  beyondWorldEdgeText, chunkRectangle, dimensionZones, ENTITIES, flagsText, KNOWN, MAX_FETCH_REGIONS, parseChunkCoordinate,
  POI, presenceErrorText, rectangleText, regionChunks, regionFlags, regionsToFetch, selectionContains, TERRAIN, zoneText,
} from '../../ui/modules/chunk_grid.js';

const point = (x, z) => ({ x, z });
const square = (center, radiusChunks) => ({ kind: 'square', center, radiusChunks });
const circle = (center, radiusChunks) => ({ kind: 'circle', center, radiusChunks });
const rectangle = (from, to) => ({ kind: 'rectangle', from, to });

test('selections hold the chunks the back end protects', () => {
  const cases = [
    [square(point(0, 0), 2), point(2, 2), true],
    [square(point(0, 0), 2), point(-2, -2), true],
    [square(point(0, 0), 2), point(3, 0), false],
    [circle(point(0, 0), 2), point(2, 0), true],
    [circle(point(0, 0), 2), point(2, 1), false],
    [circle(point(0, 0), 2), point(2, 2), false],
    [circle(point(7, -7), 0), point(7, -7), true],
    [rectangle(point(10, 5), point(-10, -5)), point(-10, 5), true],
    [rectangle(point(10, 5), point(-10, -5)), point(11, 0), false],
    // Exact far from zero, where doubles would round.
    [square({ x: 9223372036854775807n, z: 0 }, 9223372036854775807n), point(-2147483648, 0), false],
    [square({ x: -9223372036854775808n, z: 0 }, 9223372036854775807n), point(-2147483648, 0), true],
    [circle({ x: -9223372036854775808n, z: -9223372036854775808n }, 9223372036854775807n), point(-2147483648, -2147483648), false],
    [circle(point(0, 0), 9223372036854775807n), point(2147483647, -2147483648), true],
  ];
  for (const [selection, chunk, inside] of cases) {
    assert.equal(selectionContains(selection, chunk), inside, `${JSON.stringify(selection, (k, v) => (typeof v === 'bigint' ? String(v) : v))} ${chunk.x},${chunk.z}`);
  }
});

test('malformed selections fail with the back end\u2019s words', () => {
  const cases = [
    [{}, 'selection kind missing'],
    [[], 'selection kind missing'],
    [{ kind: 'hexagon' }, 'unsupported protection selection kind: hexagon'],
    [{ kind: 'square', radiusChunks: 1 }, 'selection center missing'],
    [{ kind: 'rectangle', from: point(0, 0) }, 'selection to missing'],
    [square(point(1.5, 0), 1), 'selection x missing'],
    [square({ x: 0 }, 1), 'selection z missing'],
    [square(point(0, 0), 2.5), 'selection radius missing'],
    [square(point(0, 0), 2n ** 63n), 'selection radius missing'],
    [circle(point(0, 0), -1), 'selection radius must be non-negative'],
  ];
  for (const [selection, message] of cases) assert.throws(() => selectionContains(selection, point(0, 0)), { message });
});

test('zones of the chosen dimension, with their flags and faults', () => {
  const doc = {
    protectionZones: [
      { id: 'spawn', dimensionId: 'o', overrideAllowed: true, selection: square(point(0, 0), 2) },
      { id: 'farm', dimensionId: 'o', overrideAllowed: 'true', selection: rectangle(point(4, 4), point(1, 9)) },
      { id: 'odd', dimensionId: 'o', selection: { kind: 'blob' } },
      { dimensionId: 'o', selection: square(point(0, 0), 1) },
      { id: 'nether', dimensionId: 'n', selection: square(point(0, 0), 1) },
    ],
  };
  const zones = dimensionZones(doc, 'o');
  assert.deepEqual(zones.map((z) => [z.id, z.overrideAllowed, z.error]), [
    ['spawn', true, null], ['farm', false, null], ['odd', false, 'unsupported protection selection kind: blob'],
    [null, false, 'protection zone id missing'],
  ]);
  assert.equal(zoneText(zones[0]), 'square, centre 0, 0, radius 2');
  assert.equal(zoneText(zones[1]), 'rectangle, 1, 4 to 4, 9');
  assert.deepEqual(dimensionZones({ protectionZones: 'x' }, 'o'), []);
});

test('presence answers become flags per region', () => {
  const chunks = regionChunks(-1, 2);
  assert.equal(chunks.length, 1024);
  assert.deepEqual(chunks[0], { x: -32, z: 64 });
  assert.deepEqual(chunks[1023], { x: -1, z: 95 });
  const flags = regionFlags([
    { x: -1, z: 95, terrain: true, entities: false, poi: true },
    { x: -32, z: 64, terrain: false, entities: true, poi: false },
    { x: -31, z: 64, terrain: false, entities: false, poi: false },
  ]);
  assert.equal(flags[1023], KNOWN | TERRAIN | POI);
  assert.equal(flags[0], KNOWN | ENTITIES);
  assert.equal(flagsText(flags[1023]), 'terrain, POI');
  assert.equal(flagsText(flags[1]), 'absent');
  assert.equal(flagsText(flags[2]), 'not read yet');
});

test('regions in view are fetched nearest first, and not at all when too many', () => {
  const view = { centerX: 0, centerZ: 0, pixelsPerChunk: 10 };
  const plan = regionsToFetch(view, 800, 600, new Set(['0,0']));
  assert.equal(plan.tooMany, false);
  assert.deepEqual(plan.regions.map((r) => `${r.regionX},${r.regionZ}`).slice(0, 3), ['-1,-1', '0,-1', '-1,0']);
  assert.equal(plan.regions.length, plan.inView - 1);
  const far = regionsToFetch({ ...view, pixelsPerChunk: 0.25 }, 800, 600, new Set());
  assert.equal(far.tooMany, true);
  assert.ok(far.inView > MAX_FETCH_REGIONS);
  assert.deepEqual(far.regions, []);
});

test('a dragged rectangle counts its chunks and the regions it spans', () => {
  const rect = chunkRectangle({ x: 40, z: -1 }, { x: -1, z: 0 });
  assert.deepEqual(rect, { minX: -1, minZ: -1, maxX: 40, maxZ: 0, width: 42, depth: 2, chunks: 84, regions: 6 });
  assert.equal(rectangleText(rect), '42 \u00d7 2 chunks (84) across 6 regions');
  assert.equal(chunkRectangle({ x: 3, z: 3 }, { x: 3, z: 3 }).regions, 1);
});

test('typed coordinates and the words beside the grid', () => {
  assert.equal(parseChunkCoordinate(' -12 '), -12);
  assert.equal(parseChunkCoordinate('2147483648'), null);
  assert.equal(parseChunkCoordinate('1.5'), null);
  assert.equal(parseChunkCoordinate(''), null);
  // The world's edge: chunks past the border are refused in words.
  assert.equal(beyondWorldEdgeText(1_874_999, -1_874_999), null);
  assert.equal(beyondWorldEdgeText(34_567_891, 0),
    'Chunk 34,567,891, 0 lies beyond the world\u2019s edge: chunks run from -1,874,999 to 1,874,999.');
  assert.match(beyondWorldEdgeText(0, -1_875_000), /^Chunk 0, -1,875,000 lies beyond/);
  assert.match(presenceErrorText('managed world fingerprint changed: expected a, actual b'), /level\.dat changed/);
  assert.match(presenceErrorText('invalid Anvil header during inspection: /w/entities/r.0.0.mca'),
    /^The region file \/w\/entities\/r\.0\.0\.mca is shorter than its header: it is damaged/);
  assert.equal(presenceErrorText('Permission denied (os error 13)'), 'Permission denied (os error 13)');
});
