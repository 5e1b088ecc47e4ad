// The viewport record a script reads and changes, and the map file name.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const { applyViewportChange, defaultViewport, surfaceShares, viewportRecord, viewportRecordKeys, versionKeys } =
  await import('../../ui/modules/preview_state.js');
const { mapFileName, pngBase64FromDataUrl } = await import('../../ui/modules/map_export.js');

test('the record lists its keys in their documented order', () => {
  assert.deepEqual(viewportRecordKeys, ['seed', 'minecraftVersion', 'dimension', 'centerX', 'centerZ', 'blocksPerPixel',
    'widthPx', 'heightPx', 'surfaceAccuracy', 'computeTerrain', 'sourceProfilePath', 'selectedSourceKeys']);
  assert.deepEqual(Object.keys(viewportRecord(defaultViewport())), viewportRecordKeys);
  assert.equal(versionKeys.length, 12);
});

test('a change applies whole, or not at all with the first bad key named', () => {
  const start = defaultViewport();
  const next = applyViewportChange(start, { seed: '99', minecraftVersion: '1_21_11', centerX: -12.5, surfaceAccuracy: 'local_refine',
    sourceProfilePath: '/pack', selectedSourceKeys: ['mod_jar:mods/a.jar'] });
  assert.equal(next.seed, '99');
  assert.equal(next.surfaceAccuracy, 'local');
  assert.deepEqual(next.selectedSourceKeys, ['mod_jar:mods/a.jar']);
  assert.equal(start.seed, '12345');
  assert.deepEqual(applyViewportChange(next, { sourceProfilePath: null }).selectedSourceKeys, []);

  const refusals = [
    [{ zoom: 2 }, "Unknown viewport key 'zoom'."],
    [{ seed: 12345 }, "Viewport key 'seed' must be a string."],
    [{ minecraftVersion: '1_21' }, "Viewport key 'minecraftVersion' must be one of 1_19, 1_20, 1_20_2, 1_20_4, 1_20_6, 1_21_1, 1_21_3, 1_21_4, 1_21_5, 1_21_8, 1_21_10, 1_21_11."],
    [{ centerX: '0' }, "Viewport key 'centerX' must be a number of blocks within 30,000,000."],
    [{ centerZ: Infinity }, "Viewport key 'centerZ' must be a number of blocks within 30,000,000."],
    [{ blocksPerPixel: 0 }, "Viewport key 'blocksPerPixel' must be a number from 0.25 to 256."],
    [{ widthPx: 100.5 }, "Viewport key 'widthPx' must be a whole number from 16 to 8192."],
    [{ surfaceAccuracy: 'EXACT' }, "Viewport key 'surfaceAccuracy' must be one of estimate, local, exact."],
    [{ computeTerrain: 'yes' }, "Viewport key 'computeTerrain' must be true or false."],
    [{ sourceProfilePath: '' }, "Viewport key 'sourceProfilePath' must be null or a non-empty string."],
    [{ selectedSourceKeys: ['a', 1] }, "Viewport key 'selectedSourceKeys' must be an array of strings."],
    [{ seed: '1', dimension: '' }, "Viewport key 'dimension' must be a non-empty string."],
  ];
  for (const [change, message] of refusals) {
    assert.throws(() => applyViewportChange(start, change), { name: 'ViewportChangeError', message });
  }
  assert.throws(() => applyViewportChange(start, [1]), { message: 'A viewport change must be a JSON object.' });
  assert.equal(start.dimension, 'minecraft:overworld');
});

test('the map is offered under a name that says what it shows', () => {
  assert.equal(mapFileName({ ...defaultViewport(), centerX: -1000.4, centerZ: 250.6 }),
    'qrn-map-12345-1_21_1-overworld-x-1000-z251');
  assert.equal(mapFileName({ ...defaultViewport(), seed: 'my world/é', dimension: 'mod:sky' }),
    'qrn-map-my_world_-1_21_1-sky-x0-z0');
  assert.equal(pngBase64FromDataUrl('data:image/png;base64,iVBORw0KGgo='), 'iVBORw0KGgo=');
  assert.throws(() => pngBase64FromDataUrl('data:,'), { message: 'The map could not be encoded as PNG.' });
});

test('the tuning values the preview takes from the settings document', async () => {
  const { tuningFromSettings } = await import('../../ui/modules/preview_state.js');
  assert.deepEqual(tuningFromSettings({ tileSize: 96, pixelsPerSample: 4, concurrency: 3, metricsGridSize: 128, relief: 0.5 }),
    { tileSize: 96, pixelsPerSample: 4, concurrency: 3, metricsGridSize: 128 });
  assert.deepEqual(tuningFromSettings({ tileSize: 100, pixelsPerSample: 3, concurrency: 0, metricsGridSize: 2048 }), {});
  assert.deepEqual(tuningFromSettings({ tileSize: '64', concurrency: 2.5 }), {});
  assert.deepEqual(tuningFromSettings(null), {});
  assert.deepEqual(tuningFromSettings([64]), {});
});

test('a dimension the new source lacks falls back to the overworld', async () => {
  const { offeredDimensions, dimensionFallback } = await import('../../ui/modules/preview_state.js');
  const summary = { previewSources: [
    { key: 'datapack_zip:sky.zip', customDimensions: ['sky:realm'] },
    { key: 'mod_jar:mods/b.jar', customDimensions: ['b:deep', 'sky:realm'] },
  ] };
  assert.deepEqual(offeredDimensions(summary, []).map((d) => d.id),
    ['minecraft:overworld', 'minecraft:the_nether', 'minecraft:the_end', 'sky:realm', 'b:deep']);
  assert.deepEqual(offeredDimensions(summary, ['mod_jar:mods/b.jar']).map((d) => d.id).slice(3), ['b:deep', 'sky:realm']);
  const vanilla = offeredDimensions();
  assert.equal(dimensionFallback('sky:realm', vanilla), 'minecraft:overworld');
  assert.equal(dimensionFallback('minecraft:the_end', vanilla), null);
  assert.equal(dimensionFallback('sky:realm', offeredDimensions(summary, [])), null);
  assert.equal(dimensionFallback('gone:one', [{ id: 'only:one' }]), 'only:one');
});

test('the page keeps four tiles in flight for every sampler worker, at most 32', async () => {
  const { defaultTuning, tilesInFlight } = await import('../../ui/modules/preview_state.js');
  const cases = [[1, 4], [2, 4], [4, 12], [8, 28], [9, 32], [64, 32], [undefined, 6], [0, 6], [2.5, 6]];
  for (const [processors, inFlight] of cases) assert.equal(tilesInFlight(processors), inFlight, `${processors} processors`);
  assert.equal(defaultTuning(8).concurrency, 28);
});

test('a tuning change the preview would ignore is named', async () => {
  const { tuningChangeProblem } = await import('../../ui/modules/preview_state.js');
  const cases = [
    [{ tileSize: 100000 }, "Tuning key 'tileSize' must be one of 32, 48, 64, 96, 128."],
    [{ concurrency: -5 }, "Tuning key 'concurrency' must be a whole number from 1 to 32."],
    [{ relief: 0.5, pixelsPerSample: 'abc' }, "Tuning key 'pixelsPerSample' must be one of 1, 2, 4."],
    [{ metricsGridSize: 2048 }, "Tuning key 'metricsGridSize' must be a whole number from 8 to 1024."],
    [{ tileSize: 96, concurrency: null, relief: 0.5, note: 'x' }, null],
  ];
  for (const [change, problem] of cases) assert.equal(tuningChangeProblem(change), problem, JSON.stringify(change));
});

test('a region scan\'s samples are land, ocean or void, and the three add up to every sample', () => {
  // [what, samples with a surface as land and ocean, samples without one, shares]
  const record = (land, ocean, none) => ({ samples: { total: land + ocean + none, finiteSurface: land + ocean, failedSurface: none },
    landOcean: { landSamples: land, oceanSamples: ocean, landPercent: land + ocean ? (land / (land + ocean)) * 100 : 0 } });
  for (const [what, scan, shares] of [
    ['the End: one island in the void', record(16, 0, 48), { land: 25, ocean: 0, void: 75 }],
    ['the overworld', record(30, 34, 0), { land: 46.875, ocean: 53.125, void: 0 }],
    ['nothing but void', record(0, 0, 64), { land: 0, ocean: 0, void: 100 }],
    ['no record', null, { land: 0, ocean: 0, void: 0 }],
  ]) assert.deepEqual(surfaceShares(scan), shares, what);
});
