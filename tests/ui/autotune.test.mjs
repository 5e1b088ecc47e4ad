// Auto-tuning decisions: the candidates a request asks for, the tiles of a
// trial, the measured result, the choice that keeps the requested quality,
// its explanation, and the records for the learning store.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const A = await import('../../ui/modules/autotune.js');
const { PayloadError } = await import('../../ui/modules/control_payloads.js');
const { defaultTuning, defaultViewport } = await import('../../ui/modules/preview_state.js');
const L = await import('../../ui/modules/learning_records.js');

const viewport = defaultViewport();
const tuning = defaultTuning();

test('by default every accuracy, the usual tile sizes and the current one, at the current detail, best quality first', () => {
  const plan = A.autotunePlan(null, { viewport, tuning: { ...tuning, tileSize: 96 } });
  assert.deepEqual(plan.floor, { surfaceAccuracy: 'exact', pixelsPerSample: 2 });
  assert.deepEqual(plan.current, { surfaceAccuracy: 'exact', tileSize: 96, pixelsPerSample: 2 });
  assert.equal(plan.candidates.length, 3 * 4);
  assert.deepEqual(plan.candidates.slice(0, 4).map((c) => c.tileSize), [32, 64, 96, 128]);
  assert.deepEqual([...new Set(plan.candidates.map((c) => c.surfaceAccuracy))], ['exact', 'local', 'estimate']);
  assert.equal(plan.maxTilesPerTrial, A.DEFAULT_MAX_TILES_PER_TRIAL);
  assert.equal(plan.apply, false);

  const narrow = A.autotunePlan({ surfaceAccuracies: ['local'], tileSizes: [128, 48], pixelsPerSample: [4, 1],
    minSurfaceAccuracy: 'estimate', maxPixelsPerSample: 4, maxTilesPerTrial: 3, apply: true }, { viewport, tuning });
  assert.deepEqual(narrow.candidates, [
    { surfaceAccuracy: 'local', tileSize: 48, pixelsPerSample: 1 }, { surfaceAccuracy: 'local', tileSize: 128, pixelsPerSample: 1 },
    { surfaceAccuracy: 'local', tileSize: 48, pixelsPerSample: 4 }, { surfaceAccuracy: 'local', tileSize: 128, pixelsPerSample: 4 }]);
  assert.deepEqual(narrow.floor, { surfaceAccuracy: 'estimate', pixelsPerSample: 4 });
  assert.equal(narrow.apply, true);
});

test('a bad request names its key and starts nothing', () => {
  for (const [payload, key] of [
    [{ tileSizes: [] }, 'tileSizes'], [{ tileSizes: [33] }, 'tileSizes'], [{ surfaceAccuracies: 'exact' }, 'surfaceAccuracies'],
    [{ pixelsPerSample: [3] }, 'pixelsPerSample'], [{ minSurfaceAccuracy: 'perfect' }, 'minSurfaceAccuracy'],
    [{ maxTilesPerTrial: 0 }, 'maxTilesPerTrial'], [{ maxTilesPerTrial: 257 }, 'maxTilesPerTrial'], [{ apply: 'yes' }, 'apply'],
    [{ budget: 3 }, 'budget'],
    // Only estimate tried, exact asked for: nothing could be chosen.
    [{ surfaceAccuracies: ['estimate'] }, 'minSurfaceAccuracy'],
  ]) {
    assert.throws(() => A.autotunePlan(payload, { viewport, tuning }), (e) => e instanceof PayloadError && e.key === key, JSON.stringify(payload));
  }
});

test('a trial renders the view\'s tiles nearest its centre and knows how many the whole view has', () => {
  const view = { ...viewport, widthPx: 1000, heightPx: 800, blocksPerPixel: 4 };
  const small = A.trialTiles(view, { tileSize: 64, pixelsPerSample: 2 }, 5);
  assert.equal(small.viewTiles, 64); // 4000 x 3200 blocks over 512-block tiles
  assert.equal(small.tiles.length, 5);
  assert.deepEqual(small.tiles.slice(0, 4).map((t) => [t.tx, t.tz]), [[-1, -1], [-1, 0], [0, -1], [0, 0]]);
  assert.equal(A.trialTiles(view, { tileSize: 128, pixelsPerSample: 2 }, 100).tiles.length, 16);
});

function trial(surfaceAccuracy, tileSize, pixelsPerSample, { viewTiles = 64, done = 10, elapsedMs = 1000, failed = 0, contended = false } = {}) {
  return A.trialResult({ candidate: { surfaceAccuracy, tileSize, pixelsPerSample }, viewTiles, contended,
    summary: { done, failed, cancelled: 0, complete: failed === 0, elapsedMs, tileMs: [], errors: failed ? ['boom'] : [] } });
}

test('measured results: speed, the time the whole view would take, and whether the trial counts', () => {
  const t = trial('exact', 64, 2, { done: 16, elapsedMs: 2000 });
  assert.equal(t.tilesPerSecond, 8);
  assert.equal(t.cellsPerSecond, 8 * 67 * 67);
  assert.equal(t.estimatedViewMs, 8000);
  assert.equal(t.complete, true);
  assert.equal(trial('exact', 64, 2, { failed: 1 }).complete, false);
  assert.equal(trial('exact', 64, 2, { done: 0, elapsedMs: 0 }).estimatedViewMs, null);
});

test('the choice is the fastest setting that keeps the floor; faster ones below it are reported, not chosen', () => {
  const floor = { surfaceAccuracy: 'exact', pixelsPerSample: 2 };
  const trials = [
    trial('exact', 32, 2, { viewTiles: 256, done: 20, elapsedMs: 1000 }),   // 12.8 s
    trial('exact', 64, 2, { viewTiles: 64, done: 16, elapsedMs: 1000 }),    // 4 s
    trial('exact', 128, 2, { viewTiles: 16, done: 3, elapsedMs: 1000 }),    // 5.33 s
    trial('estimate', 64, 2, { viewTiles: 64, done: 64, elapsedMs: 1000 }), // 1 s, below the floor
    trial('exact', 96, 2, { failed: 2 }),
  ];
  const chosen = A.chooseSettings(trials, floor);
  assert.deepEqual([chosen.surfaceAccuracy, chosen.tileSize], ['exact', 64]);

  const current = { surfaceAccuracy: 'exact', tileSize: 128, pixelsPerSample: 2 };
  const e = A.explainChoice({ trials, floor, current });
  assert.deepEqual(e.chosen, { surfaceAccuracy: 'exact', tileSize: 64, pixelsPerSample: 2 });
  assert.equal(e.speedup, 5333.333333333333 / 4000);
  assert.equal(e.reasons.length, 4);
  assert.match(e.reasons[0], /^Exact surface, 64 × 64 tiles, 1 sample per 2 px renders this view fastest of the 3 measured settings/);
  assert.match(e.reasons[1], /^That is 1\.33× as fast as the current Exact surface, 128 × 128 tiles/);
  assert.match(e.reasons[2], /^Estimate surface, 64 × 64 tiles, 1 sample per 2 px would take about 1\.00 s, but it is below the requested quality\./);
  assert.equal(e.reasons[3], '1 trial did not finish: boom.');

  // Equal times favour better quality, then smaller tiles.
  const tie = [trial('local', 64, 1), trial('exact', 64, 1), trial('exact', 32, 1, { viewTiles: 64 })];
  assert.deepEqual(A.chooseSettings(tie, { surfaceAccuracy: 'local', pixelsPerSample: 2 }),
    tie[2]);
  assert.equal(A.chooseSettings([trial('estimate', 64, 2)], floor), null);
  assert.match(A.explainChoice({ trials: [], floor, current }).reasons[0], /^No trial ran/);
  assert.match(A.explainChoice({ trials: [trial('exact', 64, 2, { contended: true })], floor, current }).reasons.at(-1),
    /^1 trial ran while the Preview was rendering too/);
  assert.equal(A.explainChoice({ trials: [trial('exact', 128, 2)], floor, current }).reasons[1], 'That is what the Preview uses already.');
  assert.match(A.explainChoice({ trials: [trial('exact', 64, 2)], floor, current, cancelled: true }).reasons[0], /^Cancelled after 1 trial/);
});

test('runs, trial observations and the hint are what the learning store and the page read back', () => {
  const profile = L.learningProfile({ minecraftVersion: '1_21_1', dimension: 'minecraft:overworld' });
  const plan = A.autotunePlan(null, { viewport, tuning });
  const runId = A.newAutotuneRunId(1_700_000_000_123, (a) => a.fill(1));
  assert.equal(runId, 'autotune-1700000000123-010101010101');
  const run = A.autotuneRunRequest({ profile, runId, startedAtMs: 1_700_000_000_123, seed: '12345',
    stackRevision: 'autotune-preview:9', plan, view: { centerX: 0 } });
  assert.equal(run.run.kind, 'autotune');
  assert.equal(run.run.profileKey, profile.profileKey);
  assert.equal(run.run.settings.candidates.length, plan.candidates.length);

  const t = trial('exact', 64, 2, { done: 16, elapsedMs: 2000 });
  const summary = { done: 16, failed: 0, cancelled: 0, complete: true, elapsedMs: 2000, tileMs: [100, 120] };
  const observation = A.trialObservation({ observationId: `${runId}/1`, runId, profileKey: profile.profileKey,
    measuredAtMs: 1_700_000_001_000, trial: t, computeTerrain: true, concurrency: 6, view: {}, summary });
  assert.equal(observation.kind, 'preview-render');
  assert.equal(observation.source, 'autotune');
  assert.equal(observation.eligibleForLearning, true);
  assert.deepEqual(observation.settings, { surfaceAccuracy: 'exact', computeTerrain: true, tileSize: 64, pixelsPerSample: 2, concurrency: 6 });
  const busy = A.trialObservation({ observationId: 'o', runId, profileKey: 'k', measuredAtMs: 0,
    trial: { ...t, contended: true }, computeTerrain: true, concurrency: 6, view: {}, summary });
  assert.equal(busy.eligibleForLearning, false);
  // What the page learns from the trial: its speed table reads it.
  assert.deepEqual(L.renderSpeedTable({ observations: [observation] }).map((r) => [r.surfaceAccuracy, r.tileSize]), [['exact', 64]]);

  const hint = A.autotuneHint({ profileKey: profile.profileKey, chosenTrial: t, runId, trials: 12, decidedAtMs: 1_700_000_002_000 });
  assert.equal(hint.hintId, `fastest-preview-settings:${profile.profileKey}`);
  assert.deepEqual(hint.settings, { surfaceAccuracy: 'exact', tileSize: 64, pixelsPerSample: 2 });
  assert.deepEqual(L.fastestSettings({ observations: [], hints: [hint] }),
    { surfaceAccuracy: 'exact', tileSize: 64, cellsPerSecond: t.cellsPerSecond, renders: 1, source: 'hint' });
});
