// The preview's road through the commands, against a stand-in of the
// program that answers the way the commands are specified: the calls, their
// arguments and order, the seed-only delta upload, messages passed on, and
// what goes to the learning store.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeTile } from './tile_fixture.mjs';

const { createPreviewController, fingerprintWithSeed, stackHasTerrain, stackLevels, RENDER_LAYER } =
  await import('../../ui/modules/preview_controller.js');

function vanillaPayload({ seed, dimension, minecraftVersion }) {
  return {
    schema: 'orven-strandel-next.preview-stack.v1', seed, dimension,
    sourceStackFingerprint: `vanilla:${minecraftVersion.replaceAll('_', '.')}:${dimension}:${seed}`,
    preset: 'minecraft:normal', selectedSourceKeys: [], sourceProfilePath: '',
    noiseGeneratorSettingsJson: { sea_level: 63 }, levelMinY: -64, levelMaxY: 320,
  };
}

function standIn({ missing = [], refuseDelta = false } = {}) {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push([name, structuredClone(args)]);
    if (missing.includes(name)) throw `Command ${name} not found`;
    switch (name) {
      case 'load_vanilla_preview_stack': return vanillaPayload(args);
      case 'set_preview_stack':
        if (refuseDelta && args.baseRevision) throw `unknown base preview stack revision '${args.baseRevision}'`;
        return null;
      case 'sample_preview_tile': return makeTile(args.tileSize, { height: () => 70, biome: (i) => (i < 0 ? 'minecraft:river' : 'minecraft:plains') });
      case 'scan_region_metrics': return { schema: 'orven-strandel.region-metrics.v1', gridSize: args.gridSize, samples: { total: 4, finiteSurface: 4, clippedHigh: 0, clippedLow: 0 }, surface: { min: 70, max: 70, mean: 70 } };
      default: return null;
    }
  };
  return { calls, invoke, named: (n) => calls.filter(([name]) => name === n).map(([, a]) => a) };
}

let clock = 1_700_000_000_000;
function controllerWith(program) {
  return createPreviewController({ invoke: program.invoke, now: () => clock, wallClock: () => clock, randomValues: (a) => a.fill(1) });
}

test('a view is rendered through the stack, the render run and its tiles', async () => {
  const program = standIn();
  const c = controllerWith(program);
  c.setViewport({ seed: ' 12345 ', widthPx: 256, heightPx: 256, centerX: 256, centerZ: 256 });
  c.setTuning({ tileSize: 32, pixelsPerSample: 2, concurrency: 2 });
  const result = await c.render();

  assert.deepEqual(program.named('load_vanilla_preview_stack'), [{ seed: '12345', dimension: 'minecraft:overworld', minecraftVersion: '1_21_1' }]);
  const [upload] = program.named('set_preview_stack');
  assert.match(upload.revision, /^preview:\d+$/);
  assert.equal(upload.baseRevision, null);
  assert.equal(JSON.parse(upload.payloadJson).seed, '12345');
  const [run] = program.named('set_current_viewport_render_run');
  assert.deepEqual(run, { renderLayer: RENDER_LAYER, renderRunId: result.renderRunId });
  // 256 x 256 px at 4 blocks per px, 8 blocks per sample, 32 samples per tile:
  // 1024 blocks square over 256-block tiles.
  const tiles = program.named('sample_preview_tile');
  assert.equal(tiles.length, 16);
  assert.deepEqual(tiles[0], { revision: upload.revision, minX: 0, minZ: 0, maxX: 64, tileSize: 32,
    surfaceAccuracy: 'exact', computeTerrain: true, renderLayer: RENDER_LAYER, renderRunId: result.renderRunId });
  assert.equal(result.complete, true);
  assert.equal(result.tiles.length, 16);
  assert.equal(result.cells, 16 * 35 * 35);
  assert.equal(result.revision, upload.revision);

  // The readout finds the drawn sample under a block.
  assert.deepEqual(c.sampleAt(300, 300), { biome: 'minecraft:plains', height: 70, terrain: Infinity });
  assert.equal(c.drawableTiles().length, 16);
  assert.deepEqual(c.biomesInView(), [{ id: 'minecraft:plains', cells: 16 * 32 * 32 }]);

  // The same view again asks for nothing new.
  clock += 1000;
  const again = await c.render();
  assert.equal(program.named('sample_preview_tile').length, 16);
  assert.equal(again.complete, true);
  assert.equal(program.named('set_preview_stack').length, 1);
  assert.ok(again.renderRunId > result.renderRunId);
});

test('a view larger than the tile cache says why it cannot be complete', async () => {
  const program = standIn();
  const c = controllerWith(program);
  c.setViewport({ seed: '1', widthPx: 864, heightPx: 864, blocksPerPixel: 1 });
  c.setTuning({ tileSize: 32, pixelsPerSample: 1, concurrency: 8 });
  const result = await c.render();
  assert.equal(result.complete, false);
  assert.equal(result.failedTiles, 0);
  assert.equal(result.errors.length, 1);
  assert.match(result.errors[0], /^The view needs \d+ tiles but only 640 are kept at once; use larger tiles/);
  // A view that fits says nothing.
  c.setViewport({ widthPx: 256, heightPx: 256 });
  const fits = await c.render();
  assert.equal(fits.complete, true);
  assert.deepEqual(fits.errors, []);
});

test('a new seed over the same sources goes up as a delta over the last revision', async () => {
  const program = standIn();
  const c = controllerWith(program);
  c.setViewport({ widthPx: 64, heightPx: 64 });
  await c.render();
  clock += 10;
  c.setViewport({ seed: 'abc' });
  await c.render();
  const uploads = program.named('set_preview_stack');
  assert.equal(program.named('load_vanilla_preview_stack').length, 1);
  assert.equal(uploads.length, 2);
  assert.equal(uploads[1].baseRevision, uploads[0].revision);
  assert.deepEqual(JSON.parse(uploads[1].payloadJson), { seed: '96354', sourceStackFingerprint: 'vanilla:1.21.1:minecraft:overworld:96354' });
  assert.ok(Number(uploads[1].revision.split(':')[1]) > Number(uploads[0].revision.split(':')[1]));

  // When the base is gone the whole payload goes up instead.
  const evicted = standIn({ refuseDelta: true });
  const d = controllerWith(evicted);
  d.setViewport({ widthPx: 64, heightPx: 64 });
  await d.render();
  d.setViewport({ seed: '7' });
  await d.render();
  const last = evicted.named('set_preview_stack').at(-1);
  assert.equal(last.baseRevision, null);
  assert.equal(JSON.parse(last.payloadJson).seed, '7');
  assert.equal(JSON.parse(last.payloadJson).sourceStackFingerprint, 'vanilla:1.21.1:minecraft:overworld:7');
});

test('a missing command is reported with its message, and nothing is drawn', async () => {
  const program = standIn({ missing: ['load_vanilla_preview_stack'] });
  const c = controllerWith(program);
  await assert.rejects(c.render(), (m) => m === 'Command load_vanilla_preview_stack not found');
  assert.equal(c.state.phase, 'error');
  assert.equal(c.state.message, 'Could not build the preview stack: Command load_vanilla_preview_stack not found');
  assert.equal(program.named('sample_preview_tile').length, 0);
  assert.deepEqual(c.drawableTiles(), []);

  const noTiles = standIn({ missing: ['sample_preview_tile'] });
  const d = controllerWith(noTiles);
  d.setViewport({ widthPx: 64, heightPx: 64 });
  const result = await d.render();
  assert.equal(result.complete, false);
  assert.equal(d.state.message, '4 of 4 tiles failed: Command sample_preview_tile not found');
  assert.equal(noTiles.named('record_learning_observation').length, 0);
});

test('runs and whole renders go to the learning store; region scans carry the stack\'s heights', async () => {
  const program = standIn();
  const c = controllerWith(program);
  c.setViewport({ widthPx: 512, heightPx: 512 });
  await c.render();
  await new Promise((resolve) => setImmediate(resolve));
  const [runArgs] = program.named('record_learning_run');
  assert.equal(runArgs.request.profile.profileKey, 'vanilla:1.21.1:minecraft:overworld');
  assert.equal(runArgs.request.run.profileKey, runArgs.request.profile.profileKey);
  const [observation] = program.named('record_learning_observation');
  assert.equal(observation.request.runId, runArgs.request.run.runId);
  assert.equal(observation.request.observationId, `${runArgs.request.run.runId}/1`);
  assert.equal(observation.request.kind, 'preview-render');
  assert.deepEqual(observation.request.settings, { surfaceAccuracy: 'exact', computeTerrain: true, tileSize: 64, pixelsPerSample: 2, concurrency: 6 });

  const record = await c.scanRegion({ minX: 0, minZ: 0, maxX: 1024, maxZ: 1024 }, 2);
  assert.equal(record.gridSize, 2);
  const [scan] = program.named('scan_region_metrics');
  assert.deepEqual(scan, { revision: runArgs.request.run.stackRevision, minBlockX: 0, minBlockZ: 0, maxBlockX: 1024, maxBlockZ: 1024,
    gridSize: 2, topN: 8, seaLevel: 63, levelMinY: -64, levelMaxY: 320 });

  // Other settings start another run; the last one is finished.
  c.setViewport({ surfaceAccuracy: 'local' });
  await c.render();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(program.named('record_learning_run').length, 2);
  const [finish] = program.named('finish_learning_run');
  assert.deepEqual(finish.request, { runId: runArgs.request.run.runId, profileKey: runArgs.request.profile.profileKey,
    status: 'completed', failure: null });
});

test('fingerprints for another seed, and the heights a stack gives', () => {
  assert.equal(fingerprintWithSeed({ sourceProfilePath: '/p', selectedSourceKeys: ['mod_jar:mods/a.jar', 'datapack_zip:b.zip'] },
    '1_20_4', 'minecraft:overworld', '5'), 'profile:1.20.4:minecraft:overworld:5:/p:mod_jar:mods/a.jar,datapack_zip:b.zip');
  assert.deepEqual(stackLevels({ noiseGeneratorSettingsJson: { sea_level: 32 }, levelMinY: 0, levelMaxY: 256 }),
    { seaLevel: 32, levelMinY: 0, levelMaxY: 256 });
  assert.deepEqual(stackLevels({}), { seaLevel: 63, levelMinY: null, levelMaxY: null });
});

test('a stack draws terrain only from a terrain density function it carries', () => {
  const functions = { 'minecraft:overworld/map_simple_terrain': 0.5, 'minecraft:y': 1 };
  const cases = [
    [{ terrainDensityFunctionId: 'minecraft:overworld/map_simple_terrain', densityFunctions: functions }, true],
    [{ terrainDensityFunctionId: 'y', densityFunctions: functions }, true],
    // The game's own stacks name none; a fallback may name one not carried.
    [{ terrainDensityFunctionId: null, densityFunctions: functions }, false],
    [{ terrainDensityFunctionId: 'ex:final', densityFunctions: functions }, false],
    [{ terrainDensityFunctionId: '<none>', densityFunctions: functions }, false],
    [{ terrainDensityFunctionId: '', densityFunctions: functions }, false],
    [{ terrainDensityFunctionId: 'minecraft:y' }, false],
    // An approved plan gives heights and biomes, no density.
    [{ terrainDensityFunctionId: 'minecraft:y', densityFunctions: functions, orvenVantrelApprovedPlan: {} }, false],
    [null, false],
  ];
  for (const [payload, drawn] of cases) assert.equal(stackHasTerrain(payload), drawn, JSON.stringify(payload));
});

test('the map and a script asking for the same view share one render', async () => {
  const program = standIn();
  const c = controllerWith(program);
  c.setViewport({ widthPx: 128, heightPx: 128 });
  const [a, b] = await Promise.all([c.render(), c.render()]);
  assert.equal(a, b);
  assert.equal(a.complete, true);
  assert.equal(program.named('set_current_viewport_render_run').length, 1);
  assert.deepEqual(a.tiles[0], { tx: -1, tz: -1, minX: -128, minZ: -128, maxX: 0, maxZ: 0 });
  assert.equal(a.tileSize, 64);
  assert.equal(c.needsRender(), false);
  // Another view is another render; the first one is interrupted.
  const first = c.render();
  c.setViewport({ centerX: 4096 });
  const second = c.render();
  assert.equal((await first).complete, false);
  assert.equal((await second).complete, true);
  assert.equal(c.needsRender(), false);
  c.invalidateStack();
  assert.equal(c.needsRender(), true);
});

test('a profile stack with an approved plan takes the Brelloc configuration; other scans stay off the panel', async () => {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push([name, args]);
    if (name === 'load_source_profile_preview_stack') return { seed: args.seed, orvenVantrelApprovedPlan: { plan: 1 } };
    if (name === 'scan_region_metrics') return { gridSize: args.gridSize };
    return null;
  };
  const c = createPreviewController({ invoke, now: () => clock, wallClock: () => clock, randomValues: (a) => a.fill(1),
    profileExtras: (path) => (path === '/pack' ? { brellocTerrainConfig: { peaks: {} } } : null) });
  c.setViewport({ sourceProfilePath: '/pack', selectedSourceKeys: ['mod_jar:mods/a.jar'], widthPx: 16, heightPx: 16 });
  const stack = await c.stackForView();
  assert.deepEqual(stack.payload.brellocTerrainConfig, { peaks: {} });
  const upload = calls.find(([name]) => name === 'set_preview_stack')[1];
  assert.deepEqual(JSON.parse(upload.payloadJson).brellocTerrainConfig, { peaks: {} });

  await c.scanRegion({ minBlockX: 0, minBlockZ: 0, maxBlockX: 16, maxBlockZ: 16 }, 4);
  assert.equal(c.state.metrics, null);
  await c.scanRegion();
  assert.equal(c.state.metrics.record.gridSize, 96);
  // A changed profile builds its stack again.
  c.invalidateStack();
  await c.stackForView();
  assert.equal(calls.filter(([name]) => name === 'load_source_profile_preview_stack').length, 2);
});

test('a new seed keeps the old picture, dimmed, until the new one is drawn', async () => {
  const program = standIn();
  const c = controllerWith(program);
  c.setViewport({ seed: '1', widthPx: 256, heightPx: 256 });
  c.setTuning({ tileSize: 32, concurrency: 2 });
  const first = await c.render();
  c.setViewport({ seed: '2' });
  clock += 1000;
  let fadingWhileDrawing = null;
  const unsubscribe = c.subscribe((what) => {
    if (what === 'tile' && fadingWhileDrawing === null) fadingWhileDrawing = c.fadingTiles().length;
  });
  const second = await c.render();
  unsubscribe();
  assert.notEqual(second.revision, first.revision);
  assert.equal(fadingWhileDrawing, first.tiles.length);
  assert.equal(c.fadingTiles().length, 0);
  assert.equal(c.drawableTiles().length, second.tiles.length);
});

test('a stack that fails clears the figures of the render before', async () => {
  const program = standIn();
  const failing = { ...program, invoke: async (name, args) => {
    if (name === 'load_vanilla_preview_stack' && args.dimension === 'sky:realm') throw "Dimension 'sky:realm' was not found";
    return program.invoke(name, args);
  } };
  const d = controllerWith(failing);
  d.setViewport({ seed: '1', widthPx: 128, heightPx: 128 });
  await d.render();
  await d.scanRegion();
  assert.ok(d.state.metrics && d.state.lastRender);
  d.setViewport({ dimension: 'sky:realm' });
  await assert.rejects(d.render());
  assert.equal(d.state.metrics, null);
  assert.equal(d.state.lastRender, null);
  assert.equal(d.state.stack, null);
  assert.deepEqual(d.drawableTiles(), []);
  assert.deepEqual(d.biomesInView(), []);
  assert.equal(d.state.phase, 'error');
});

test('the scan after a render belongs to its render run and stops quietly when a newer run makes it stale', async () => {
  const program = standIn();
  let staleRun = null;
  const invoke = async (name, args) => {
    if (name === 'scan_region_metrics' && args.renderRunId === staleRun) {
      program.calls.push([name, structuredClone(args)]);
      throw `stale render run '${args.renderRunId}' for layer '${args.renderLayer}' (latest is ${staleRun + 1})`;
    }
    return program.invoke(name, args);
  };
  const c = controllerWith({ invoke });
  c.setViewport({ widthPx: 64, heightPx: 64 });
  const first = await c.render();
  staleRun = first.renderRunId;
  assert.equal(await c.scanRegion(null, undefined, { followsRender: true }), null);
  assert.equal(c.state.scansStopped, 1);
  assert.equal(c.state.metrics, null);
  const [scan] = program.named('scan_region_metrics');
  assert.equal(scan.renderLayer, RENDER_LAYER);
  assert.equal(scan.renderRunId, first.renderRunId);

  c.setViewport({ centerX: 512 });
  const second = await c.render();
  assert.ok(second.renderRunId > first.renderRunId);
  const record = await c.scanRegion(null, undefined, { followsRender: true });
  assert.equal(record.gridSize, 96);
  assert.equal(program.named('scan_region_metrics').at(-1).renderRunId, second.renderRunId);
  // Scans a script asks for belong to no render run.
  await c.scanRegion();
  assert.equal(program.named('scan_region_metrics').at(-1).renderRunId, undefined);
  await c.scanRegion({ minBlockX: 0, minBlockZ: 0, maxBlockX: 16, maxBlockZ: 16 }, 4);
  assert.equal(program.named('scan_region_metrics').at(-1).renderRunId, undefined);
});

// The sampler service as the program keeps it, with answers that take their
// time: stacks stored by revision, a label of a lower generation stored but
// not made current, one render run per layer, tiles refused as stale before
// and after sampling. Each tile's biome names the stack it was sampled from
// (its choice and seed), so a tile of an earlier choice is seen at once.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function samplerStandIn({ loadMs = () => 20, uploadMs = () => 10, tileMs = 150 } = {}) {
  loadMs ??= () => 20;
  uploadMs ??= () => 10;
  tileMs ??= 150;
  const stacks = new Map();
  const current = new Map();
  const runs = new Map();
  const keyOf = (label) => label.slice(0, label.lastIndexOf(':'));
  const generationOf = (label) => BigInt(label.slice(label.lastIndexOf(':') + 1));
  const stale = ({ revision, renderLayer, renderRunId }) => {
    const latest = current.get(keyOf(revision));
    if (latest !== undefined && latest !== revision) return `stale preview revision '${revision}' (latest is '${latest}')`;
    const run = runs.get(renderLayer);
    if (run !== undefined && run !== renderRunId) return `stale render run '${renderRunId}' for layer '${renderLayer}' (latest is ${run})`;
    return null;
  };
  const payloadOf = (args, source) => ({ ...vanillaPayload(args), sourceProfilePath: source ?? '',
    choice: `${args.minecraftVersion}|${args.dimension}|${source ?? 'vanilla'}` });
  const invoke = async (name, args) => {
    switch (name) {
      case 'load_vanilla_preview_stack':
        await sleep(loadMs(args));
        return payloadOf(args, null);
      case 'load_source_profile_preview_stack':
        await sleep(loadMs(args));
        return payloadOf(args, args.profilePath);
      case 'set_preview_stack': {
        await sleep(uploadMs(JSON.parse(args.payloadJson)));
        let payload = JSON.parse(args.payloadJson);
        if (args.baseRevision) {
          if (!stacks.has(args.baseRevision)) throw `unknown base preview stack revision '${args.baseRevision}'`;
          payload = { ...stacks.get(args.baseRevision), ...payload };
        }
        const key = keyOf(args.revision);
        if (!current.has(key) || generationOf(args.revision) >= generationOf(current.get(key))) current.set(key, args.revision);
        stacks.set(args.revision, payload);
        return null;
      }
      case 'set_current_viewport_render_run':
        runs.set(args.renderLayer, Math.max(runs.get(args.renderLayer) ?? 0, args.renderRunId));
        return null;
      case 'sample_preview_tile': {
        const before = stale(args);
        if (before) throw before;
        const payload = stacks.get(args.revision);
        if (!payload) throw `unknown preview stack revision '${args.revision}'`;
        await sleep(tileMs);
        const after = stale(args);
        if (after) throw after;
        return makeTile(args.tileSize, { biome: () => `${payload.choice}|${payload.seed}` });
      }
      default: return null;
    }
  };
  return { invoke };
}

// What the map shows once the controller has settled: the stack's name of
// every visible tile of the current grid (null where none is drawn), and of
// every tile drawn at all, dimmed ones too.
async function settledPicture(c, timeoutMs) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until && (c.state.phase !== 'done' || c.needsRender())) await sleep(10);
  const grid = c.grid();
  const visible = visibleTiles(c.state.viewport, grid).map((t) => {
    const sample = c.sampleAt((t.minX + t.maxX) * 2, (t.minZ + t.maxZ) * 2);
    return sample?.biome ?? null;
  });
  const drawn = [...c.drawableTiles(), ...c.fadingTiles()].map((e) => e.tile.biomePalette.join(','));
  return { phase: c.state.phase, settled: !c.needsRender(), visible, drawn };
}

const { visibleTiles } = await import('../../ui/modules/viewport.js');

// Choices made one after another, faster than the last was drawn; the first
// picks load slowest, so their answers come back after the later ones.
const OVERWORLD = 'minecraft:overworld';
const NETHER = 'minecraft:the_nether';
const END = 'minecraft:the_end';
const quickChanges = [
  // As the user did it. The Overworld's stack takes longest to
  // build: its answer comes after the End's that was asked for later.
  { what: 'dimension', picks: [{ dimension: END }, { dimension: OVERWORLD }, { dimension: NETHER }, { dimension: END }],
    gaps: [600, 150, 150], loadMs: (a) => ({ [OVERWORLD]: 700, [NETHER]: 80, [END]: 60 })[a.dimension] },
  { what: 'dimension', picks: [{ dimension: END }, { dimension: OVERWORLD }, { dimension: NETHER }, { dimension: END }],
    gaps: [0, 0, 0], loadMs: (a) => ({ [OVERWORLD]: 400, [NETHER]: 200, [END]: 60 })[a.dimension] },
  // Back to a choice still being drawn before the ones between have answered.
  { what: 'dimension', picks: [{ dimension: END }, { dimension: NETHER }, { dimension: OVERWORLD }, { dimension: END }],
    gaps: [100, 50, 50], loadMs: (a) => (a.dimension === END ? 50 : 250) },
  { what: 'seed', picks: [{ seed: '2' }, { seed: '3' }, { seed: '4' }, { seed: '2' }],
    gaps: [100, 50, 50], uploadMs: (p) => (p.seed === '2' ? 10 : 300) },
  { what: 'version', picks: [{ minecraftVersion: '1_20' }, { minecraftVersion: '1_21_4' }, { minecraftVersion: '1_19' }, { minecraftVersion: '1_20' }],
    gaps: [100, 50, 50], loadMs: (a) => (a.minecraftVersion === '1_20' ? 50 : 250) },
  { what: 'source', picks: [{ sourceProfilePath: '/packs/a' }, { sourceProfilePath: null }, { sourceProfilePath: '/packs/b' }, { sourceProfilePath: '/packs/a' }],
    gaps: [100, 50, 50], loadMs: (a) => (a.profilePath === '/packs/a' ? 50 : 250) },
  // An upload of an earlier choice that answers only after the last choice
  // could have been drawn twice over is not waited for.
  { what: 'dimension', picks: [{ dimension: END }, { dimension: NETHER }], gaps: [100],
    uploadMs: (p) => (p.dimension === END ? 2500 : 10), settleMs: 1200 },
  // Choices that keep the stack: the last grid is drawn whole.
  { what: 'zoom', picks: [{ blocksPerPixel: 8 }, { blocksPerPixel: 2 }, { blocksPerPixel: 16 }, { blocksPerPixel: 4 }],
    gaps: [0, 100, 200] },
  { what: 'tile size', tuning: true, picks: [{ tileSize: 64 }, { tileSize: 128 }, { tileSize: 48 }, { tileSize: 32 }],
    gaps: [200, 0, 100] },
];

for (const { what, picks, gaps, loadMs, uploadMs, tileMs, tuning, settleMs = 3000 } of quickChanges) {
  test(`quick ${what} changes (${gaps.join(', ')} ms apart) end with the last choice drawn whole`, async () => {
    const program = samplerStandIn({ loadMs, uploadMs, tileMs });
    const c = createPreviewController({ invoke: program.invoke, randomValues: (a) => a.fill(1) });
    c.setViewport({ seed: '1', widthPx: 256, heightPx: 256 });
    c.setTuning({ tileSize: 32, pixelsPerSample: 2, concurrency: 4 });
    await c.render();
    // As the page does: every change asks for a render at once.
    for (const [k, pick] of picks.entries()) {
      if (k > 0) await sleep(gaps[k - 1]);
      if (tuning) c.setTuning(pick);
      else c.setViewport(pick);
      c.render().catch(() => {});
    }
    const last = c.state.viewport;
    const expected = `${last.minecraftVersion}|${last.dimension}|${last.sourceProfilePath ?? 'vanilla'}|${last.seed}`;
    const picture = await settledPicture(c, settleMs);
    assert.equal(picture.phase, 'done');
    assert.equal(picture.settled, true, 'the last view is rendered to the end');
    assert.deepEqual(picture.visible, picture.visible.map(() => expected), 'every tile of the view shows the last choice');
    assert.deepEqual([...new Set(picture.drawn)], [expected], 'nothing of an earlier choice is drawn');
  });
}

test('back to a stack another upload replaced: it goes up again as a copy and keeps its drawn tiles', async () => {
  const calls = [];
  const program = samplerStandIn({ uploadMs: (p) => (p.seed === '2' ? 200 : 5), tileMs: 5 });
  const invoke = (name, args) => {
    calls.push([name, args]);
    return program.invoke(name, args);
  };
  const c = createPreviewController({ invoke, randomValues: (a) => a.fill(1) });
  c.setViewport({ seed: '1', widthPx: 256, heightPx: 256 });
  c.setTuning({ tileSize: 32, pixelsPerSample: 2 });
  const first = await c.render();
  const sampled = () => calls.filter(([name]) => name === 'sample_preview_tile').length;
  const before = sampled();
  // Seed 2 goes up at once (a delta needs nothing built) and is dropped
  // while on its way; seed 1 is the view again.
  c.setViewport({ seed: '2' });
  const dropped = c.render();
  c.setViewport({ seed: '1' });
  const back = await c.render();
  assert.equal((await dropped).complete, false);
  assert.equal(back.complete, true);
  const uploads = calls.filter(([name]) => name === 'set_preview_stack').map(([, args]) => args);
  assert.equal(uploads.length, 3);
  assert.deepEqual(uploads[2], { revision: back.revision, payloadJson: '{}', baseRevision: first.revision });
  assert.equal(sampled(), before, 'the tiles drawn under the first label are drawn again');
  assert.equal(c.state.stack.revision, back.revision);
  assert.equal(c.drawableTiles().length, 16);
  await sleep(300);
  // The dropped stack's upload answered late and changed nothing.
  assert.equal(c.state.stack.revision, back.revision);
  assert.equal(c.state.phase, 'done');
  assert.equal(c.needsRender(), false);
});

test('a stack made stale while it is built is built again, and the view drawn from the new one', async () => {
  let loads = 0;
  const program = samplerStandIn({ loadMs: () => 50, tileMs: 5 });
  const invoke = (name, args) => {
    if (name === 'load_source_profile_preview_stack') loads++;
    return program.invoke(name, args);
  };
  const c = createPreviewController({ invoke, randomValues: (a) => a.fill(1) });
  c.setViewport({ sourceProfilePath: '/packs/a', widthPx: 128, heightPx: 128 });
  const first = c.render();
  await sleep(10);
  // The profile changed on disk, as the Sources area reads it again.
  c.invalidateStack();
  const second = await c.render();
  assert.equal((await first).complete, false);
  assert.equal(second.complete, true);
  assert.equal(loads, 2);
  assert.equal(c.state.stack.revision, second.revision);
});

test('a render asked for after one was cancelled is a new one and draws the view', async () => {
  const program = samplerStandIn({ loadMs: () => 30, tileMs: 5 });
  const c = createPreviewController({ invoke: program.invoke, randomValues: (a) => a.fill(1) });
  c.setViewport({ widthPx: 128, heightPx: 128 });
  const stopped = c.render();
  // The Preview is left and opened again while the stack is built.
  c.cancel();
  const again = await c.render();
  assert.equal((await stopped).complete, false);
  assert.equal(again.complete, true);
  assert.equal(c.needsRender(), false);
});
