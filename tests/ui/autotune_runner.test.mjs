// Auto-tuning against a stand-in of the program whose tiles cost time by
// their size and accuracy: the stack it uses, the layer its tiles go on, what
// the learning store is told, the hint, cancelling, and applying the choice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeTile } from './tile_fixture.mjs';

const { createPreviewController } = await import('../../ui/modules/preview_controller.js');
const { createAutotuner, AutotuneBusyError } = await import('../../ui/modules/autotune_runner.js');
const { AUTOTUNE_LAYER } = await import('../../ui/modules/autotune.js');

const accuracyCost = { exact: 4, local: 2, estimate: 1 };

function standIn({ refuseDelta = false, gate = null, previewGate = null } = {}) {
  const calls = [];
  const program = { clock: 1_700_000_000_000, calls };
  program.named = (n) => calls.filter(([name]) => name === n).map(([, a]) => a);
  program.invoke = async (name, args) => {
    calls.push([name, structuredClone(args)]);
    switch (name) {
      case 'load_vanilla_preview_stack':
        return { schema: 'orven-strandel-next.preview-stack.v1', seed: args.seed, noiseGeneratorSettingsJson: { sea_level: 63 } };
      case 'set_preview_stack':
        if (refuseDelta && args.baseRevision) throw `unknown base preview stack revision '${args.baseRevision}'`;
        return null;
      case 'sample_preview_tile':
        if (gate && args.renderLayer === AUTOTUNE_LAYER) await gate.promise;
        if (previewGate && args.renderLayer !== AUTOTUNE_LAYER) await previewGate.promise;
        // A tile costs a fixed overhead plus its cells, more for better accuracy.
        program.clock += 40 + (args.tileSize ** 2 / 100) * accuracyCost[args.surfaceAccuracy];
        return makeTile(args.tileSize, { height: () => 64 });
      default:
        return null;
    }
  };
  return program;
}

function setUp(program, options = {}) {
  const now = () => program.clock;
  const controller = createPreviewController({ invoke: program.invoke, now, wallClock: now, randomValues: (a) => a.fill(2) });
  const applied = [];
  const tuner = createAutotuner({ invoke: program.invoke, controller, now, wallClock: now, randomValues: (a) => a.fill(3),
    onApply: (chosen) => applied.push(chosen), ...options });
  return { controller, tuner, applied };
}

test('every candidate is measured on an autotune stack and layer; the fastest that keeps the quality is kept', async () => {
  const program = standIn();
  const { controller, tuner, applied } = setUp(program);
  const started = tuner.run({ maxTilesPerTrial: 8 });
  assert.equal(started.state, 'running');
  assert.equal(started.trialsTotal, 9);
  assert.throws(() => tuner.run(null), AutotuneBusyError);
  await tuner.finished;

  const status = tuner.status();
  assert.equal(status.state, 'done');
  assert.equal(status.trialsDone, 9);
  // The view's stack, copied under an autotune label.
  const [viewUpload, tuneUpload] = program.named('set_preview_stack');
  assert.match(viewUpload.revision, /^preview:\d+$/);
  assert.match(tuneUpload.revision, /^autotune-preview:\d+$/);
  assert.equal(tuneUpload.payloadJson, '{}');
  assert.equal(tuneUpload.baseRevision, viewUpload.revision);
  assert.equal(status.stackRevision, tuneUpload.revision);
  const tiles = program.named('sample_preview_tile');
  assert.ok(tiles.every((t) => t.renderLayer === AUTOTUNE_LAYER && t.revision === tuneUpload.revision));
  assert.ok(program.named('set_current_viewport_render_run').every((r) => r.renderLayer === AUTOTUNE_LAYER));
  // Warm-up (12 tiles) and eight tiles per trial.
  assert.equal(tiles.length, 12 + 9 * 8);

  // Exact with the largest tiles needs the least time for the whole view
  // (16 tiles at 695 ms against 64 at 204 and 256 at 81).
  const explanation = tuner.explanation();
  assert.deepEqual(explanation.chosen, { surfaceAccuracy: 'exact', tileSize: 128, pixelsPerSample: 2 });
  assert.equal(explanation.state, 'done');
  assert.equal(explanation.trials.length, 9);
  assert.equal(explanation.fastestTrial.surfaceAccuracy, 'estimate');
  assert.match(explanation.reasons.join(' '), /below the requested quality/);
  assert.equal(explanation.applied, false);
  assert.deepEqual(applied, []);
  assert.equal(controller.state.tuning.tileSize, 64);

  // The learning store: one run, an observation per trial, the hint, the end.
  const [run] = program.named('record_learning_run');
  assert.equal(run.request.run.kind, 'autotune');
  assert.equal(run.request.run.runId, status.runId);
  const observations = program.named('record_learning_observation');
  assert.deepEqual(observations.map((o) => o.request.observationId), [...Array(9)].map((_, k) => `${status.runId}/${k + 1}`));
  assert.ok(observations.every((o) => o.request.source === 'autotune' && o.request.eligibleForLearning));
  const [hint] = program.named('upsert_learning_hint');
  assert.equal(hint.request.hintId, 'fastest-preview-settings:vanilla:1.21.1:minecraft:overworld');
  assert.deepEqual(hint.request.settings, explanation.chosen);
  assert.equal(explanation.hintId, hint.request.hintId);
  const [finish] = program.named('finish_learning_run');
  assert.equal(finish.request.status, 'completed');
});

test('applying puts the choice into the Preview; an evicted base sends the whole stack', async () => {
  const program = standIn({ refuseDelta: true });
  const { controller, tuner, applied } = setUp(program);
  await controller.render();
  tuner.run({ surfaceAccuracies: ['exact'], tileSizes: [32, 128], apply: true, maxTilesPerTrial: 4 });
  await tuner.finished;
  const uploads = program.named('set_preview_stack');
  assert.equal(uploads.at(-1).baseRevision, null);
  assert.match(uploads.at(-1).revision, /^autotune-preview:/);
  assert.equal(JSON.parse(uploads.at(-1).payloadJson).schema, 'orven-strandel-next.preview-stack.v1');
  assert.deepEqual(applied, [{ surfaceAccuracy: 'exact', tileSize: 128, pixelsPerSample: 2 }]);
  assert.equal(controller.state.tuning.tileSize, 128);
  assert.equal(tuner.explanation().applied, true);
});

test('cancelling drops the queued tiles, keeps no hint and finishes the run as cancelled', async () => {
  let open;
  const gate = { promise: new Promise((resolve) => { open = resolve; }) };
  const program = standIn({ gate });
  const { tuner } = setUp(program);
  tuner.run({ maxTilesPerTrial: 8 });
  while (!program.named('sample_preview_tile').length) await new Promise((resolve) => setImmediate(resolve));
  const cancelling = tuner.cancel();
  open();
  const status = await cancelling;
  assert.equal(status.state, 'cancelled');
  assert.equal(program.named('upsert_learning_hint').length, 0);
  assert.equal(program.named('finish_learning_run')[0].request.status, 'cancelled');
  // Only the warm-up's first requests went out.
  assert.ok(program.named('sample_preview_tile').length <= 6);
  assert.match(tuner.explanation().reasons[0], /^Cancelled after 0 trial/);
  // A new run may start afterwards.
  assert.equal(tuner.run({ surfaceAccuracies: ['exact'], tileSizes: [64], maxTilesPerTrial: 1 }).state, 'running');
  await tuner.finished;
  assert.equal(tuner.status().state, 'done');
});

test('a stack that cannot be built fails the run with its message', async () => {
  const program = standIn();
  const failing = { ...program, invoke: async (name, args) => {
    if (name === 'load_vanilla_preview_stack') throw 'unknown minecraftVersion';
    return program.invoke(name, args);
  } };
  const { tuner } = setUp({ ...failing, clock: program.clock, named: program.named });
  tuner.run(null);
  await tuner.finished;
  assert.equal(tuner.status().state, 'failed');
  assert.equal(tuner.status().message, 'unknown minecraftVersion');
  assert.equal(tuner.explanation().failure, 'unknown minecraftVersion');
  assert.equal(program.named('record_learning_run').length, 0);
});

test('trials run while the Preview renders are marked, and do not teach', async () => {
  let open;
  const previewGate = { promise: new Promise((resolve) => { open = resolve; }) };
  const program = standIn({ previewGate });
  const { controller, tuner } = setUp(program);
  controller.setViewport({ widthPx: 256, heightPx: 256 });
  const rendering = controller.render();
  tuner.run({ surfaceAccuracies: ['exact'], tileSizes: [64], maxTilesPerTrial: 2 });
  await tuner.finished;
  const [trial] = tuner.explanation().trials;
  assert.equal(trial.contended, true);
  assert.equal(program.named('record_learning_observation').at(-1).request.eligibleForLearning, false);
  assert.match(tuner.explanation().reasons.at(-1), /ran while the Preview was rendering too/);
  open();
  await rendering;
  assert.equal(controller.state.rendering, 0);

  tuner.run({ surfaceAccuracies: ['exact'], tileSizes: [64], maxTilesPerTrial: 2 });
  await tuner.finished;
  assert.equal(tuner.explanation().trials[0].contended, false);
});

test('a render interrupted by leaving the Preview no longer counts as rendering', async () => {
  let open;
  const previewGate = { promise: new Promise((resolve) => { open = resolve; }) };
  const program = standIn({ previewGate });
  const { controller } = setUp(program);
  controller.setViewport({ widthPx: 256, heightPx: 256 });
  const interrupted = controller.render();
  while (controller.state.phase !== 'tiles') await new Promise((resolve) => setImmediate(resolve));
  controller.cancel();
  assert.equal(controller.state.phase, 'idle');
  assert.equal((await interrupted).complete, false);
  assert.equal(controller.state.rendering, 0);
  open();
});
