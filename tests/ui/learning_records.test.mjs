// What the page records in the learning store, and what it learns back.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const L = await import('../../ui/modules/learning_records.js');

const vanilla = L.learningProfile({ minecraftVersion: '1_21_1', dimension: 'minecraft:overworld' });
const settings = L.renderSettings({ surfaceAccuracy: 'exact', computeTerrain: true, tileSize: 64, pixelsPerSample: 2, concurrency: 6 });

test('profiles: vanilla by version and dimension, a profile by path and its selected archives', () => {
  assert.equal(vanilla.profileKey, 'vanilla:1.21.1:minecraft:overworld');
  assert.deepEqual(vanilla, {
    schema: L.PROFILE_SCHEMA, profileKey: 'vanilla:1.21.1:minecraft:overworld', kind: 'vanilla',
    minecraftVersion: '1_21_1', dimension: 'minecraft:overworld', sourceProfilePath: null, selectedSourceKeys: [],
  });
  const a = L.learningProfile({ minecraftVersion: '1_20_4', dimension: 'minecraft:the_nether', sourceProfilePath: '/p',
    selectedSourceKeys: ['mod_jar:mods/b.jar', 'datapack_zip:d.zip', 'mod_jar:mods/b.jar'] });
  const b = L.learningProfile({ minecraftVersion: '1_20_4', dimension: 'minecraft:the_nether', sourceProfilePath: '/p',
    selectedSourceKeys: ['datapack_zip:d.zip', 'mod_jar:mods/b.jar'] });
  assert.equal(a.profileKey, 'profile:1.20.4:minecraft:the_nether:/p:datapack_zip:d.zip,mod_jar:mods/b.jar');
  assert.deepEqual(a, b);
  assert.equal(L.learningProfile({ minecraftVersion: '1_20_4', dimension: 'd', sourceProfilePath: '' }).kind, 'vanilla');
});

test('the status line says a profile in words, never its key', () => {
  assert.equal(L.profileWords(vanilla), 'vanilla Minecraft 1.21.1 in the Overworld');
  const pack = (dimension, keys) => L.profileWords(L.learningProfile({ minecraftVersion: '1_20_4', dimension,
    sourceProfilePath: '/home/u/Packs/North Pack/', selectedSourceKeys: keys }));
  assert.equal(pack('minecraft:the_nether', ['mod_jar:mods/b.jar', 'datapack_zip:d.zip']),
    'North Pack (2 archives) on Minecraft 1.20.4 in the Nether');
  assert.equal(pack('minecraft:the_end', []), 'North Pack on Minecraft 1.20.4 in the End');
  assert.equal(pack('mymod:deep', ['mod_jar:mods/b.jar']), 'North Pack (1 archive) on Minecraft 1.20.4 in mymod:deep');
});

test('a run request carries what the store requires: matching keys, an id and a start time', () => {
  const runId = L.newRunId(1_700_000_000_123, (a) => a.fill(171));
  assert.equal(runId, 'preview-1700000000123-abababababab');
  const request = L.runRequest({ profile: vanilla, runId, startedAtMs: 1_700_000_000_123, seed: '12345',
    stackRevision: 'preview:7', settings });
  assert.equal(request.profile, vanilla);
  assert.equal(request.run.profileKey, request.profile.profileKey);
  assert.equal(request.run.runId, runId);
  assert.equal(request.run.startedAt, '2023-11-14T22:13:20.123Z');
  assert.deepEqual(L.finishRequest({ runId, profileKey: vanilla.profileKey, status: 'completed' }),
    { runId, profileKey: vanilla.profileKey, status: 'completed', failure: null });
  assert.deepEqual(L.finishRequest({ runId, profileKey: 'k', status: 'failed', failure: 'boom' }).failure, { message: 'boom' });
});

function render({ complete = true, failed = 0, done = 20, elapsedMs = 2000, tileMs = [90, 100, 110, 400] } = {}) {
  return { done, failed, cancelled: 0, complete, elapsedMs, tileMs, total: done + failed };
}

test('render observations: timings from the tiles, learning only from whole renders', () => {
  const o = L.renderObservation({ observationId: 'o1', runId: 'r1', profileKey: 'k', measuredAtMs: 0, settings,
    view: { centerX: 0 }, summary: render(), cellsPerTile: 4489 });
  assert.equal(o.measuredAt, '1970-01-01T00:00:00.000Z');
  assert.equal(o.eligibleForLearning, true);
  assert.equal(o.timings.cells, 20 * 4489);
  assert.equal(o.timings.cellsPerSecond, (20 * 4489) / 2);
  assert.equal(o.timings.tilesPerSecond, 10);
  assert.equal(o.timings.tileMsMedian, 105);
  assert.equal(o.timings.tileMsP90, 400);
  const refused = [render({ complete: false }), render({ failed: 1 }), render({ done: 3 }), render({ elapsedMs: 0 })];
  for (const summary of refused) {
    assert.equal(L.renderObservation({ observationId: 'o', runId: 'r', profileKey: 'k', measuredAtMs: 0, settings,
      view: {}, summary, cellsPerTile: 4489 }).eligibleForLearning, false);
  }
});

test('region observations keep the surface numbers the store checks', () => {
  const o = L.regionObservation({ observationId: 'o2', runId: 'r1', profileKey: 'k', measuredAtMs: 0, elapsedMs: 500,
    metrics: { bounds: {}, gridSize: 10, samples: { total: 100, finiteSurface: 100, clippedHigh: 2, clippedLow: 0 },
      surface: { min: 40, max: 319, mean: 80 }, landOcean: { landPercent: 60, oceanPercent: 40 },
      biomeShares: { top: [{ id: 'minecraft:plains' }] } } });
  assert.deepEqual(o.metrics.surface, { min: 40, max: 319, mean: 80, clippedHighPercent: 2, clippedLowPercent: 0 });
  assert.equal(o.metrics.topBiome, 'minecraft:plains');
  assert.equal(o.timings.samplesPerSecond, 200);
  assert.equal(o.eligibleForLearning, true);
});

function observation(surfaceAccuracy, tileSize, cellsPerSecond, extra = {}) {
  return { kind: 'preview-render', eligibleForLearning: true, settings: { surfaceAccuracy, tileSize },
    timings: { cellsPerSecond, tileMsMedian: 100 }, ...extra };
}

test('the fastest settings are the best median speed among whole renders', () => {
  const knowledge = {
    observations: [
      observation('exact', 64, 1000), observation('exact', 64, 3000), observation('exact', 64, 2000),
      observation('exact', 32, 2500), observation('estimate', 128, 9000, { eligibleForLearning: false }),
      observation('local', 96, 2200), observation('local', 96, 'fast'), { kind: 'region-metrics' },
      observation('estimate', 48, 2500),
    ],
    hints: [],
  };
  const table = L.renderSpeedTable(knowledge);
  assert.deepEqual(table.map((r) => [r.surfaceAccuracy, r.tileSize, r.renders, r.cellsPerSecond]), [
    // Equal speeds: the smaller tile first.
    ['exact', 32, 1, 2500], ['estimate', 48, 1, 2500], ['local', 96, 1, 2200], ['exact', 64, 3, 2000],
  ]);
  assert.deepEqual(L.fastestSettings(knowledge), { surfaceAccuracy: 'exact', tileSize: 32, cellsPerSecond: 2500, renders: 1, source: 'observations' });
  assert.equal(L.fastestSettings(knowledge, { surfaceAccuracy: 'estimate' }).tileSize, 48);
  assert.equal(L.fastestSettings(knowledge, { surfaceAccuracy: 'local' }).tileSize, 96);
  assert.equal(L.fastestSettings({ observations: [], hints: [] }), null);
});

test('without measurements the last stored hint answers, and the hint round-trips', () => {
  const best = { surfaceAccuracy: 'local', tileSize: 96, renders: 4, cellsPerSecond: 5000 };
  const hint = L.fastestSettingsHint({ profileKey: vanilla.profileKey, best, decidedAtMs: 0 });
  assert.equal(hint.hintId, 'fastest-preview-settings:vanilla:1.21.1:minecraft:overworld');
  assert.equal(hint.profileKey, vanilla.profileKey);
  const older = { ...hint, settings: { surfaceAccuracy: 'local', tileSize: 32 } };
  const knowledge = { observations: [], hints: [older, { kind: 'other' }, hint] };
  assert.deepEqual(L.fastestSettings(knowledge), { surfaceAccuracy: 'local', tileSize: 96, cellsPerSecond: 5000, renders: 4, source: 'hint' });
  assert.equal(L.fastestSettings(knowledge, { surfaceAccuracy: 'exact' }), null);
});

test('what the store holds, in numbers and in sentences', () => {
  const knowledge = {
    profile: vanilla,
    observations: [
      observation('exact', 64, 1000), observation('exact', 64, 3000), observation('exact', 32, 1500),
      { ...observation('local', 96, 4000), source: 'autotune' }, observation('estimate', 48, 900, { eligibleForLearning: false }),
      { kind: 'region-metrics' },
    ],
    hints: [{ hintId: 'h', kind: L.FASTEST_HINT_KIND, settings: { surfaceAccuracy: 'local', tileSize: 96, pixelsPerSample: 1 },
      evidence: { source: 'autotune' } }],
  };
  const summary = L.learningSummary(knowledge);
  assert.equal(summary.profileKey, vanilla.profileKey);
  assert.deepEqual([summary.observations, summary.renders, summary.usableRenders, summary.autotuneTrials, summary.regionScans],
    [6, 5, 4, 1, 1]);
  assert.equal(summary.fastest.surfaceAccuracy, 'local');
  assert.equal(summary.fastestByAccuracy.exact.tileSize, 64);
  // The only estimate render did not count.
  assert.equal(summary.fastestByAccuracy.estimate, null);

  const explained = L.learningExplanation(knowledge);
  assert.equal(explained.speeds.length, 3);
  assert.deepEqual(explained.reasons, [
    'Exact surface: 64 × 64 tiles are fastest at 2000 cells/s (median of 2 renders), ahead of 32 × 32 at 1500 cells/s.',
    'Local refine surface: 96 × 96 tiles are fastest at 4000 cells/s (median of 1 render).',
    'The kept hint (from auto-tuning) says Local refine surface with 96 × 96 tiles at full detail.',
  ]);
  assert.match(L.learningExplanation({ observations: [], hints: [] }).reasons[0], /^No measured render of this profile yet/);
});
