// The coverage map's maths: masks, chunk kinds, hover readout and the view.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const M = await import('../../ui/modules/coverage_map.js');
const W = await import('../../ui/modules/world_state.js');
const P = await import('../../ui/modules/program_words.js');

function hexWith(bits) {
  const bytes = new Uint8Array(128);
  for (const i of bits) bytes[i >> 3] |= 1 << (i & 7);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const region = (regionX, regionZ, terrain, entities = [], poi = []) => ({
  regionX, regionZ, terrainMaskHex: hexWith(terrain), entityMaskHex: hexWith(entities), poiMaskHex: hexWith(poi),
});

test('mask bits are read lowest bit first within each byte', () => {
  assert.equal(M.maskBit(`01${'0'.repeat(254)}`, 0), true);
  assert.equal(M.maskBit(`80${'0'.repeat(254)}`, 7), true);
  assert.equal(M.maskBit(`0001${'0'.repeat(252)}`, 8), true);
  assert.equal(M.maskBit(`0001${'0'.repeat(252)}`, 0), false);
  assert.equal(M.maskBit(hexWith([1023]), 1023), true);
});

test('chunks with terrain are terrain, entities or poi alone are partial', () => {
  const kinds = M.chunkKinds(region(0, 0, [0, 5], [5, 6], [7]));
  assert.deepEqual([...kinds.slice(0, 8)], [1, 0, 0, 0, 0, 1, 2, 2]);
});

test('the readout names chunk, region, entry and families, negative chunks included', () => {
  const index = M.indexRegions({ regions: [region(-1, -1, [1023], [1023]), region(0, 0, [], [], [33])] });
  assert.deepEqual(M.chunkInfo(index, -1, -1), {
    chunkX: -1, chunkZ: -1, regionX: -1, regionZ: -1, localIndex: 1023, hasRegion: true,
    families: ['terrain', 'entities'], kind: M.KIND_TERRAIN,
  });
  const partial = M.chunkInfo(index, 1, 1);
  assert.deepEqual([partial.regionX, partial.localIndex, partial.kind, partial.families], [0, 33, M.KIND_PARTIAL, ['poi']]);
  const outside = M.chunkInfo(index, 100, 0);
  assert.equal(outside.hasRegion, false);
  assert.equal(M.familiesText(outside.families), 'not generated');
});

test('bounds cover whole regions and the fitted view shows them all', () => {
  const record = { regions: [region(-1, 0, [0]), region(2, 1, [0])] };
  const bounds = M.coverageBounds(record);
  assert.deepEqual(bounds, { minChunkX: -32, minChunkZ: 0, maxChunkX: 95, maxChunkZ: 63 });
  const view = M.fitView(bounds, 800, 600);
  assert.equal(view.centerX, 32);
  assert.equal(view.centerZ, 32);
  const nw = M.chunkToScreen(view, 800, 600, bounds.minChunkX, bounds.minChunkZ);
  const se = M.chunkToScreen(view, 800, 600, bounds.maxChunkX + 1, bounds.maxChunkZ + 1);
  assert.ok(nw.x >= 23.99 && nw.y >= 0 && se.x <= 776.01 && se.y <= 600);
  assert.equal(M.coverageBounds({ regions: [] }), null);
  assert.equal(M.fitView(null, 640, 640).centerX, 16);
});

test('screen and chunk positions invert, zoom keeps the point under the cursor', () => {
  const view = { centerX: 10, centerZ: -5, pixelsPerChunk: 4 };
  const p = M.chunkToScreen(view, 400, 300, 17, -9);
  assert.deepEqual(M.screenToChunk(view, 400, 300, p.x + 1, p.y + 1), { chunkX: 17, chunkZ: -9 });
  const zoomed = M.zoomAt(view, 400, 300, p.x + 1, p.y + 1, 2);
  assert.equal(zoomed.pixelsPerChunk, 8);
  assert.deepEqual(M.screenToChunk(zoomed, 400, 300, p.x + 1, p.y + 1), { chunkX: 17, chunkZ: -9 });
  assert.equal(M.zoomAt(view, 400, 300, 0, 0, 1000).pixelsPerChunk, M.MAX_PIXELS_PER_CHUNK);
  assert.equal(M.zoomAt(view, 400, 300, 0, 0, 1e-6).pixelsPerChunk, M.MIN_PIXELS_PER_CHUNK);
  const panned = M.panView(view, 8, -4);
  assert.deepEqual([panned.centerX, panned.centerZ], [8, -4]);
});

test('visible regions follow the view', () => {
  const view = { centerX: 0, centerZ: 0, pixelsPerChunk: 1 };
  assert.deepEqual(M.visibleRegions(view, 128, 64), { minRegionX: -2, minRegionZ: -1, maxRegionX: 2, maxRegionZ: 1 });
});

test('digests are shortened to twelve digits', () => {
  assert.equal(M.shortDigest('0123456789abcdef'), '0123456789ab\u2026');
  assert.equal(M.shortDigest('abc'), 'abc');
});

test('dimensions give the scan its arguments', () => {
  assert.deepEqual(W.dimensionArgs({ dimension: 'nether' }), { dimensionId: 'minecraft:the_nether', regionRoot: 'DIM-1/region' });
  assert.deepEqual(W.dimensionArgs({ dimension: 'end' }), { dimensionId: 'minecraft:the_end', regionRoot: 'DIM1/region' });
  assert.deepEqual(W.dimensionArgs({ dimension: 'custom', customDimensionId: 'a:b', customRegionRoot: 'dimensions/a/b/region' }),
    { dimensionId: 'a:b', regionRoot: 'dimensions/a/b/region' });
  assert.equal(W.suggestedRegionRoot('mymod:deep'), 'dimensions/mymod/deep/region');
  assert.equal(W.suggestedRegionRoot('nocolon'), '');
});

test('the world state is shared and announced', () => {
  const seen = [];
  const stop = W.onWorldState((s) => seen.push(s.worldRoot));
  W.setWorldState({ worldRoot: '/w' });
  stop();
  W.setWorldState({ worldRoot: '/x' });
  assert.deepEqual(seen, ['/w']);
  assert.equal(W.worldState().worldRoot, '/x');
  W.resetWorldState();
  assert.equal(W.worldState().worldRoot, null);
});

test('keys on a map pan by whole chunks, grow the mark, zoom and open', () => {
  const key = (k, extra = {}) => M.mapKeyAction({ key: k, shiftKey: false, ...extra }, { centerX: 0.5, centerZ: 0.5, pixelsPerChunk: 8 });
  assert.deepEqual(key('ArrowRight'), { kind: 'pan', dx: 8, dz: 0 });
  assert.deepEqual(key('ArrowUp'), { kind: 'pan', dx: 0, dz: -8 });
  assert.deepEqual(M.mapKeyAction({ key: 'ArrowLeft' }, { pixelsPerChunk: 48 }), { kind: 'pan', dx: -1, dz: 0 });
  assert.deepEqual(key('ArrowDown', { shiftKey: true }), { kind: 'grow', dx: 0, dz: 1 });
  assert.deepEqual(key('+'), { kind: 'zoom', factor: 1.5 });
  assert.equal(key('-').kind, 'zoom');
  assert.ok(key('-').factor < 1);
  assert.deepEqual(key('Enter'), { kind: 'open' });
  assert.deepEqual(key('Escape'), { kind: 'clear' });
  assert.equal(key('a'), null);
  assert.equal(key('ArrowRight', { ctrlKey: true }), null);
  assert.deepEqual(M.viewCentreChunk({ centerX: -0.25, centerZ: 3.9 }), { x: -1, z: 3 });
  assert.deepEqual(M.centreOn({ centerX: 0, centerZ: 0, pixelsPerChunk: 4 }, -3, 7), { centerX: -2.5, centerZ: 7.5, pixelsPerChunk: 4 });
});

test('refusals in the page\u2019s words: no level.dat, a changed world, an unfinished custom dimension', () => {
  const saves = '/home/me/.minecraft/saves';
  const hint = (path, found) => W.missingLevelDatHint(path, found);
  assert.deepEqual(hint(saves, { exists: true, folder: saves, worlds: [] }),
    { title: 'Not a world folder', text: 'This folder has no level.dat. Choose the world folder inside saves/.' });
  assert.equal(hint(`${saves}/`, { exists: true, folder: `${saves}/`, worlds: ['A', 'B'] }).text,
    'This folder has no level.dat. Choose the world folder inside saves/. Worlds here: A, B.');
  const many = Array.from({ length: 10 }, (_, i) => `W${i}`);
  assert.match(hint('/s', { exists: true, folder: '/s', worlds: many }).text, /Worlds here: W0, W1, W2, W3, W4, W5, W6, W7 and 2 more\.$/);
  assert.deepEqual(hint('/home/me/saves/My World/level.dat', { exists: true, folder: '/home/me/saves/My World/level.dat', worlds: [] }),
    { title: 'Not a world folder', text: "This is the world's level.dat file. Choose the folder that holds it: /home/me/saves/My World" });
  // A folder that is not there says so, whatever its name.
  assert.deepEqual(hint('/home/me/jb2.', { exists: false, folder: '/home/me/jb2.', worlds: [] }),
    { title: 'No such folder', text: 'The folder /home/me/jb2. does not exist. Check the path, or press Open world\u2026 to choose it.' });
  // A loop of links is said as one, in the words every area uses; a file is
  // no folder.
  assert.deepEqual(hint('/home/me/loop', { exists: false, linkLoop: true, folder: '/home/me/loop', worlds: [] }),
    { title: 'A link loop', text: '/home/me/loop is a link loop (too many levels of links), so nothing can be read there. '
      + 'Check the path, or press Open world\u2026 to choose it.' });
  assert.equal(P.linkLoopText('/p/x'), '/p/x is a link loop (too many levels of links), so nothing can be read there.');
  assert.deepEqual(hint('/home/me/world.zip', { exists: true, file: true, folder: '/home/me/world.zip', worlds: [] }),
    { title: 'Not a world folder', text: 'This is a file, not a folder. Choose the world folder that holds level.dat, inside saves/.' });
  // A launcher instance leads to the worlds in its game folder's saves/.
  assert.deepEqual(hint('/i/MyPack/', { exists: true, folder: '/i/MyPack/minecraft/saves', worlds: ['World'] }),
    { title: 'A launcher instance, not a world', text: 'This is a launcher instance. Choose one of its worlds in /i/MyPack/minecraft/saves: World.' });
  // Without an answer from the program, the words do not guess.
  assert.equal(hint('/x').title, 'Not a world folder');
  assert.equal(W.isMissingLevelDat('managed world identity level.dat is missing'), true);
  const changed = W.worldChangedText(`Generated Coverage revision changed: expected ${'a'.repeat(64)}, actual ${'b'.repeat(64)}`);
  assert.doesNotMatch(changed, /[0-9a-f]{64}/);
  assert.match(changed, /Rescan the coverage and try again\.$/);
  assert.equal(W.worldChangedText('something else'), 'something else');
  const custom = { dimension: 'custom', customDimensionId: ' ', customRegionRoot: '' };
  assert.equal(W.customDimensionProblem(custom), 'Type the dimension id, such as mymod:deep.');
  assert.equal(W.customDimensionProblem({ ...custom, customDimensionId: 'a:b' }), 'Type the region folder, such as dimensions/mymod/deep/region.');
  assert.equal(W.customDimensionProblem({ ...custom, customDimensionId: 'a:b', customRegionRoot: 'dimensions/a/b/region' }), null);
  assert.equal(W.customDimensionProblem({ dimension: 'nether' }), null);
  assert.equal(W.dimensionPresets.find((p) => p.key === 'nether').label, 'The Nether');
});

test('the last coverage stands for the dimension chosen now only', () => {
  const end = { dimensionId: 'minecraft:the_end', regionRoot: 'DIM1/region', regionCount: 0 };
  const cases = [
    [{ dimension: 'end', coverage: end }, end],
    [{ dimension: 'nether', coverage: end }, null],
    [{ dimension: 'custom', customDimensionId: '', customRegionRoot: '', coverage: end }, null],
    [{ dimension: 'custom', customDimensionId: 'minecraft:the_end', customRegionRoot: ' DIM1/region/ ', coverage: end }, end],
    [{ dimension: 'custom', customDimensionId: 'mod:deep', customRegionRoot: 'DIM1/region', coverage: end }, null],
    [{ dimension: 'end', coverage: null }, null],
  ];
  for (const [s, shown] of cases) assert.equal(W.scannedCoverage(s), shown, JSON.stringify(s));
});
