// Runs auto-tuning: the current view's stack is stored again under an
// "autotune-..." label (the sampler evicts those first), every candidate
// renders the tiles nearest the view's centre on a render layer of its own,
// each trial goes into the learning store as an observation of an
// auto-tuning run, and the fastest settings that keep the requested quality
// are kept as the profile's hint.
//
//   const tuner = createAutotuner({ invoke, controller });
//   tuner.run(payload)   -> the status at the start (throws PayloadError or
//                           AutotuneBusyError); the work goes on after it
//   tuner.status()       -> { state, runId, trialsTotal, trialsDone, ... }
//   tuner.cancel()       -> the status; queued tiles are dropped
//   tuner.explanation()  -> the last finished run's explanation, or null
//   tuner.finished       -> a Promise of the running run's end

import {
  AUTOTUNE_LAYER, AUTOTUNE_REVISION_KEY, autotuneHint, autotunePlan, autotuneRunRequest, chooseSettings, explainChoice,
  newAutotuneRunId, trialObservation, trialResult, trialTiles,
} from './autotune.js';
import { finishRequest, timeText } from './learning_records.js';
import { tileRequestArgs } from './preview_controller.js';
import { decodePreviewTile } from './tile_decoder.js';
import { createTileScheduler } from './tile_scheduler.js';
import { nextSequenceNumber, revisionLabel } from './viewport.js';

export class AutotuneBusyError extends Error {
  constructor(runId) {
    super(`Auto-tuning run ${runId} is still running; cancel it or wait for it to end.`);
    this.name = 'AutotuneBusyError';
  }
}

function messageOf(error) {
  if (typeof error === 'string') return error;
  return String(error?.message ?? error);
}

export function createAutotuner({
  invoke,
  controller,
  now = () => performance.now(),
  wallClock = () => Date.now(),
  randomValues = (a) => crypto.getRandomValues(a),
  onApply = () => {},
}) {
  const listeners = new Set();
  let run = null;          // the current or last run
  let lastExplanation = null;
  let lastGeneration = 0;
  let lastRenderRunId = 0;
  let scheduler = null;
  let finished = Promise.resolve();

  function emit() {
    for (const listener of listeners) {
      try {
        listener(status());
      } catch (error) {
        console.error('autotune listener failed', error);
      }
    }
  }

  function status() {
    if (!run) return { state: 'idle', runId: null, trialsTotal: 0, trialsDone: 0, current: null, best: null };
    const best = run.plan ? chooseSettings(run.trials, run.plan.floor) : null;
    return {
      state: run.state,
      runId: run.runId,
      profileKey: run.profile.profileKey,
      startedAt: timeText(run.startedAtMs),
      finishedAt: run.finishedAtMs ? timeText(run.finishedAtMs) : null,
      stackRevision: run.revision,
      trialsTotal: run.plan.candidates.length,
      trialsDone: run.trials.length,
      current: run.current,
      best: best ? { surfaceAccuracy: best.surfaceAccuracy, tileSize: best.tileSize, pixelsPerSample: best.pixelsPerSample,
        estimatedViewMs: best.estimatedViewMs } : null,
      message: run.message,
      learningError: run.learningError,
    };
  }

  async function learning(current, request, what) {
    if (!current.recorded) return;
    try {
      await invoke(what, { request });
    } catch (message) {
      current.learningError = `${what}: ${messageOf(message)}`;
    }
  }

  async function uploadStack(stack) {
    lastGeneration = nextSequenceNumber(lastGeneration, wallClock());
    const revision = revisionLabel(AUTOTUNE_REVISION_KEY, lastGeneration);
    try {
      // An empty delta over the view's stack: a copy under the new label.
      await invoke('set_preview_stack', { revision, payloadJson: '{}', baseRevision: stack.revision });
    } catch (message) {
      if (!messageOf(message).startsWith('unknown base preview stack revision')) throw message;
      await invoke('set_preview_stack', { revision, payloadJson: JSON.stringify(stack.payload), baseRevision: null });
    }
    return revision;
  }

  async function newRenderRun() {
    lastRenderRunId = nextSequenceNumber(lastRenderRunId, wallClock());
    await invoke('set_current_viewport_render_run', { renderLayer: AUTOTUNE_LAYER, renderRunId: lastRenderRunId });
    return lastRenderRunId;
  }

  function jobsFor(view, candidate, revision, maxTiles) {
    const { viewTiles, tiles } = trialTiles(view, candidate, maxTiles);
    const jobs = tiles.map((bounds) => ({ revision, bounds, tileSize: candidate.tileSize,
      surfaceAccuracy: candidate.surfaceAccuracy, computeTerrain: view.computeTerrain }));
    return { viewTiles, jobs };
  }

  async function execute(current) {
    const { plan, view } = current;
    let outcome = 'failed';
    try {
      const stack = await controller.stackForView();
      current.seed = stack.seed;
      current.revision = await uploadStack(stack);
      current.recorded = true;
      try {
        await invoke('record_learning_run', { request: autotuneRunRequest({ profile: current.profile, runId: current.runId,
          startedAtMs: current.startedAtMs, seed: stack.seed, stackRevision: current.revision, plan, view }) });
      } catch (message) {
        current.recorded = false;
        current.learningError = `record_learning_run: ${messageOf(message)}`;
      }
      emit();

      // Every worker builds its sampler for the new label once; that cost
      // belongs to no trial.
      const warm = jobsFor(view, { ...plan.candidates.at(-1), tileSize: Math.min(...plan.candidates.map((c) => c.tileSize)) },
        current.revision, current.concurrency * 2);
      await scheduler.run(await newRenderRun(), warm.jobs);

      let sequence = 0;
      for (const candidate of plan.candidates) {
        if (current.cancelRequested) break;
        current.current = candidate;
        emit();
        const { viewTiles, jobs } = jobsFor(view, candidate, current.revision, plan.maxTilesPerTrial);
        const runId = await newRenderRun();
        const tokenBefore = controller.state.renderToken;
        const busyBefore = controller.state.rendering > 0;
        const summary = await scheduler.run(runId, jobs);
        if (current.cancelRequested) break;
        const contended = busyBefore || controller.state.rendering > 0 || controller.state.renderToken !== tokenBefore;
        const trial = trialResult({ candidate, viewTiles, summary, contended });
        current.trials.push(trial);
        emit();
        sequence += 1;
        await learning(current, trialObservation({ observationId: `${current.runId}/${sequence}`, runId: current.runId,
          profileKey: current.profile.profileKey, measuredAtMs: wallClock(), trial, computeTerrain: view.computeTerrain,
          concurrency: current.concurrency, view: { centerX: view.centerX, centerZ: view.centerZ,
            blocksPerPixel: view.blocksPerPixel, widthPx: view.widthPx, heightPx: view.heightPx },
          summary }), 'record_learning_observation');
      }
      current.current = null;
      const cancelled = current.cancelRequested;
      const explanation = explainChoice({ trials: current.trials, floor: plan.floor, current: plan.current, cancelled });
      let hint = null;
      if (!cancelled && explanation.chosenTrial) {
        hint = autotuneHint({ profileKey: current.profile.profileKey, chosenTrial: explanation.chosenTrial,
          runId: current.runId, trials: current.trials.length, decidedAtMs: wallClock() });
        try {
          await invoke('upsert_learning_hint', { request: hint });
        } catch (message) {
          current.learningError = `upsert_learning_hint: ${messageOf(message)}`;
          hint = null;
        }
      }
      let applied = false;
      if (!cancelled && plan.apply && explanation.chosen) {
        applied = applyChoice(explanation.chosen);
      }
      current.explanation = { ...explanation, hintId: hint?.hintId ?? null, applied };
      await finishLearning(current, cancelled ? 'cancelled' : 'completed', null);
      outcome = cancelled ? 'cancelled' : 'done';
    } catch (error) {
      outcome = 'failed';
      current.message = messageOf(error);
      current.explanation = { ...explainChoice({ trials: current.trials, floor: plan.floor, current: plan.current }),
        hintId: null, applied: false, failure: current.message };
      await finishLearning(current, 'failed', current.message);
    } finally {
      // The run reads as ended only once its explanation is there to read.
      current.state = outcome;
      current.current = null;
      current.finishedAtMs = wallClock();
      lastExplanation = describe(current);
      emit();
    }
  }

  async function finishLearning(current, status, failure) {
    if (!current.recorded) return;
    try {
      await invoke('finish_learning_run', { request: finishRequest({ runId: current.runId,
        profileKey: current.profile.profileKey, status, failure }) });
    } catch (message) {
      current.learningError = `finish_learning_run: ${messageOf(message)}`;
    }
  }

  function applyChoice(chosen) {
    controller.setTuning({ tileSize: chosen.tileSize, pixelsPerSample: chosen.pixelsPerSample });
    controller.setViewport({ surfaceAccuracy: chosen.surfaceAccuracy });
    onApply(chosen);
    return true;
  }

  function describe(current) {
    return {
      runId: current.runId,
      profileKey: current.profile.profileKey,
      state: current.state,
      startedAt: timeText(current.startedAtMs),
      finishedAt: timeText(current.finishedAtMs),
      stackRevision: current.revision,
      floor: current.plan.floor,
      current: current.plan.current,
      maxTilesPerTrial: current.plan.maxTilesPerTrial,
      trials: current.trials,
      ...current.explanation,
    };
  }

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    status,

    run(payload) {
      if (run?.state === 'running') throw new AutotuneBusyError(run.runId);
      const view = { ...controller.state.viewport, selectedSourceKeys: [...controller.state.viewport.selectedSourceKeys] };
      const plan = autotunePlan(payload, { viewport: view, tuning: controller.state.tuning });
      const startedAtMs = wallClock();
      const concurrency = controller.state.tuning.concurrency;
      scheduler = createTileScheduler({
        concurrency,
        now,
        fetchTile: async (job, renderRunId) => decodePreviewTile(await invoke('sample_preview_tile',
          { ...tileRequestArgs({ ...job, renderRunId }), renderLayer: AUTOTUNE_LAYER })),
      });
      run = {
        runId: newAutotuneRunId(startedAtMs, randomValues), profile: controller.profile(), plan, view, concurrency,
        startedAtMs, finishedAtMs: null, state: 'running', trials: [], current: null, revision: null, seed: null,
        recorded: false, cancelRequested: false, message: null, learningError: null, explanation: null,
      };
      finished = execute(run);
      emit();
      return status();
    },

    // Stops at once: the queued tiles are dropped and the sampler refuses
    // those already sent once the layer has a newer render run.
    async cancel() {
      if (run?.state !== 'running') return status();
      run.cancelRequested = true;
      scheduler?.cancel();
      try {
        await newRenderRun();
      } catch {
        // the trial's own answers end the run anyway
      }
      await finished;
      return status();
    },

    explanation() {
      return lastExplanation;
    },

    get finished() {
      return finished;
    },
  };
}
