// Map geometry: screen and blocks, zoom, the visible tile set and tile keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const v = await import('../../ui/modules/viewport.js');
const { cellIndex } = await import('../../ui/modules/tile_decoder.js');

const view = { centerX: 100, centerZ: -40, blocksPerPixel: 4, widthPx: 1000, heightPx: 800 };

test('blocks and screen pixels map both ways', () => {
  assert.deepEqual(v.blockToScreen(view, 100, -40), { x: 500, y: 400 });
  assert.deepEqual(v.screenToBlock(view, 0, 0), { x: -1900, z: -1640 });
  for (const [x, y] of [[0, 0], [123.5, 77], [999, 799]]) {
    const b = v.screenToBlock(view, x, y);
    const s = v.blockToScreen(view, b.x, b.z);
    assert.ok(Math.abs(s.x - x) < 1e-9 && Math.abs(s.y - y) < 1e-9);
  }
  assert.deepEqual(v.visibleBlockRect(view), { minX: -1900, minZ: -1640, maxX: 2100, maxZ: 1560 });
});

test('zooming keeps the block under the cursor; panning moves the centre against the drag', () => {
  const zoomed = v.zoomView(view, 1, 250, 100);
  assert.equal(zoomed.blocksPerPixel, 1);
  assert.deepEqual(v.screenToBlock(zoomed, 250, 100), v.screenToBlock(view, 250, 100));
  assert.equal(v.zoomView(view, 100000).blocksPerPixel, v.MAX_BLOCKS_PER_PIXEL);
  assert.equal(v.zoomView(view, 0).blocksPerPixel, v.MIN_BLOCKS_PER_PIXEL);
  const panned = v.panView(view, 10, -5);
  assert.equal(panned.centerX, 60);
  assert.equal(panned.centerZ, -20);
  assert.equal(v.stepZoom(4, -1), 2);
  assert.equal(v.stepZoom(4, 1), 8);
  assert.equal(v.stepZoom(3, -1), 2);
  assert.equal(v.stepZoom(3, 1), 4);
  assert.equal(v.stepZoom(0.25, -1), 0.25);
  assert.equal(v.stepZoom(256, 1), 256);
});

test('the visible tiles cover the view exactly, nearest the centre first', () => {
  const grid = v.tileGrid(view, { tileSize: 64, pixelsPerSample: 2 });
  assert.deepEqual(grid, { tileSize: 64, stepBlocks: 8, stepQuarts: 2, spanQuarts: 128, spanBlocks: 512 });
  const tiles = v.visibleTiles(view, grid);
  // x from -1900 to 2100 over 512-block tiles: -4 .. 4; z from -1640 to 1560: -4 .. 3.
  assert.equal(tiles.length, 9 * 8);
  const xs = new Set(tiles.map((t) => t.tx));
  const zs = new Set(tiles.map((t) => t.tz));
  assert.deepEqual([Math.min(...xs), Math.max(...xs), Math.min(...zs), Math.max(...zs)], [-4, 4, -4, 3]);
  assert.deepEqual(tiles[0], { tx: 0, tz: -1, minX: 0, minZ: -128, maxX: 128, maxZ: 0 });
  for (let k = 1; k < tiles.length; k++) {
    const d = (t) => Math.hypot((t.tx + 0.5) * 512 - 100, (t.tz + 0.5) * 512 + 40);
    assert.ok(d(tiles[k - 1]) <= d(tiles[k]));
  }
  // A view whose edge lies on a tile edge does not ask for the tile beyond it.
  const aligned = { centerX: 256, centerZ: 256, blocksPerPixel: 4, widthPx: 128, heightPx: 128 };
  assert.equal(v.visibleTiles(aligned, grid).length, 1);
});

test('close views never sample finer than one block', () => {
  assert.equal(v.sampleStepBlocks(0.25, 1), 1);
  assert.equal(v.sampleStepBlocks(0.5, 4), 2);
  assert.equal(v.tileGrid({ ...view, blocksPerPixel: 0.5 }, { tileSize: 32 }).stepQuarts, 0.25);
});

test('a block position finds its tile and sample, matching the tile bounds', () => {
  const grid = v.tileGrid(view, { tileSize: 64, pixelsPerSample: 2 });
  const cases = [[0, 0, 0, 0, 0, 0], [7.9, 8, 0, 0, 0, 1], [-1, -1, -1, -1, 63, 63], [513, -513, 1, -2, 0, 63]];
  for (const [x, z, tx, tz, i, j] of cases) {
    assert.deepEqual(v.locateSample(grid, x, z), { tx, tz, i, j }, `${x},${z}`);
    const bounds = v.tileBounds(grid, tx, tz);
    const sampleX = (bounds.minX + i * grid.stepQuarts) * 4;
    assert.ok(sampleX <= x && x < sampleX + grid.stepBlocks);
  }
  assert.equal(cellIndex(64, 0, 0), 68);
  assert.equal(v.locateSample(grid, NaN, 0), null);
});

test('tile keys change with everything that changes a tile', () => {
  const base = { revision: 'preview:1', surfaceAccuracy: 'exact', computeTerrain: true, tileSize: 64, stepQuarts: 2, tx: 1, tz: -2 };
  const keys = new Set([v.tileKey(base)]);
  for (const change of [{ revision: 'preview:2' }, { surfaceAccuracy: 'local' }, { computeTerrain: false },
    { tileSize: 32 }, { stepQuarts: 4 }, { tx: -2, tz: 1 }]) {
    keys.add(v.tileKey({ ...base, ...change }));
  }
  assert.equal(keys.size, 7);
  assert.equal(v.tileKey(base), v.tileKey({ ...base }));
});

test('run ids and generations only go up, also after a reload', () => {
  const t = 1_700_000_000_000;
  const first = v.nextSequenceNumber(0, t);
  assert.equal(first, t * 1024);
  assert.equal(v.nextSequenceNumber(first, t), first + 1);
  // A reload a second later starts above everything the last page used.
  assert.ok(v.nextSequenceNumber(0, t + 1000) > first + 1000);
  // A clock that went back still moves forward.
  assert.equal(v.nextSequenceNumber(first + 5, t - 60000), first + 6);
  assert.ok(Number.isSafeInteger(v.nextSequenceNumber(0, Date.UTC(2200, 0, 1))));
  assert.equal(v.revisionLabel('preview', 17), 'preview:17');
  assert.ok(v.reliefZFactor(4) === 1 && v.reliefZFactor(64) === 4);
});

test('the detail label tells the real sample step at every zoom', () => {
  assert.equal(v.detailLabel(1, 4), '1 px \u00b7 4 blocks');
  assert.equal(v.detailLabel(2, 4), '2 px \u00b7 8 blocks');
  assert.equal(v.detailLabel(4, 0.5), '4 px \u00b7 2 blocks');
  // Close up one block is the finest step, so one sample spans several pixels.
  assert.equal(v.detailLabel(1, 0.25), '4 px \u00b7 1 block');
  assert.equal(v.detailLabel(2, 0.25), '4 px \u00b7 1 block');
  for (const bpp of v.zoomLevels) {
    for (const pps of [1, 2, 4]) {
      const step = v.tileGrid({ blocksPerPixel: bpp }, { tileSize: 64, pixelsPerSample: pps }).stepBlocks;
      assert.ok(v.detailLabel(pps, bpp).endsWith(`\u00b7 ${step} block${step === 1 ? '' : 's'}`), `${pps} px at ${bpp}: ${v.detailLabel(pps, bpp)}`);
    }
  }
});
