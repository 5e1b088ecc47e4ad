// Auto-tuning of the preview: which surface accuracy, tile size and detail
// render the current view fastest. This module holds the decisions (the
// candidates a request asks for, the tiles of a trial, the measured result,
// the choice and its explanation, and what the learning store is told); the
// runner in autotune_runner.js does the rendering.
//
// A choice never lowers the quality asked for: the chosen settings keep at
// least the floor's surface accuracy and at most its pixels per sample.
// Faster settings below the floor are measured and reported, not chosen.

import { PayloadError, onlyKeys, payloadObject } from './control_payloads.js';
import { plural } from './format.js';
import { FASTEST_HINT_KIND, newRunId, renderObservation, renderSettings, runRequest, timeText } from './learning_records.js';
import { accuracyLabels, accuracyWords, pixelsPerSampleChoices, tileSizes } from './preview_state.js';
import { tileGrid, visibleTiles } from './viewport.js';

// Stack labels that begin "autotune-" are the sampler's first to evict.
export const AUTOTUNE_REVISION_KEY = 'autotune-preview';
export const AUTOTUNE_LAYER = 'autotune';
export const DEFAULT_TILE_SIZES = Object.freeze([32, 64, 128]);
export const DEFAULT_MAX_TILES_PER_TRIAL = 24;
export const MAX_TILES_PER_TRIAL = 256;

const accuracyRank = { estimate: 0, local: 1, exact: 2 };

export const autotuneKeys = Object.freeze(['surfaceAccuracies', 'tileSizes', 'pixelsPerSample', 'minSurfaceAccuracy',
  'maxPixelsPerSample', 'maxTilesPerTrial', 'apply']);

function listOf(object, key, allowed, fallback) {
  const value = object[key];
  if (value === undefined || value === null) return [...fallback];
  if (!Array.isArray(value) || value.length === 0 || !value.every((v) => allowed.includes(v))) {
    throw new PayloadError(key, `Key '${key}' must be a non-empty array of ${allowed.join(', ')}.`);
  }
  return allowed.filter((v) => value.includes(v));
}

function oneOf(object, key, allowed, fallback) {
  const value = object[key];
  if (value === undefined || value === null) return fallback;
  if (!allowed.includes(value)) throw new PayloadError(key, `Key '${key}' must be one of ${allowed.join(', ')}.`);
  return value;
}

export function meetsFloor(settings, floor) {
  return accuracyRank[settings.surfaceAccuracy] >= accuracyRank[floor.surfaceAccuracy]
    && settings.pixelsPerSample <= floor.pixelsPerSample;
}

// The plan of one auto-tuning run from the autotune.run payload and the
// Preview's settings: by default every accuracy, tile sizes 32, 64, 128 and
// the current one, the current detail, and the current accuracy and detail
// as the floor. Throws PayloadError naming the key at fault.
export function autotunePlan(payload, { viewport, tuning }) {
  const object = payloadObject(payload, 'autotune.run');
  onlyKeys(object, autotuneKeys, 'autotune.run');
  const current = { surfaceAccuracy: viewport.surfaceAccuracy, tileSize: tuning.tileSize, pixelsPerSample: tuning.pixelsPerSample };
  const accuracies = listOf(object, 'surfaceAccuracies', accuracyWords, accuracyWords);
  const sizes = listOf(object, 'tileSizes', tileSizes,
    tileSizes.filter((s) => DEFAULT_TILE_SIZES.includes(s) || s === current.tileSize));
  const details = listOf(object, 'pixelsPerSample', pixelsPerSampleChoices, [current.pixelsPerSample]);
  const floor = {
    surfaceAccuracy: oneOf(object, 'minSurfaceAccuracy', accuracyWords, current.surfaceAccuracy),
    pixelsPerSample: oneOf(object, 'maxPixelsPerSample', pixelsPerSampleChoices, current.pixelsPerSample),
  };
  const maxTiles = object.maxTilesPerTrial ?? DEFAULT_MAX_TILES_PER_TRIAL;
  if (!Number.isInteger(maxTiles) || maxTiles < 1 || maxTiles > MAX_TILES_PER_TRIAL) {
    throw new PayloadError('maxTilesPerTrial', `Key 'maxTilesPerTrial' must be a whole number from 1 to ${MAX_TILES_PER_TRIAL}.`);
  }
  const apply = object.apply ?? false;
  if (typeof apply !== 'boolean') throw new PayloadError('apply', "Key 'apply' must be true or false.");

  // Best quality first, so that equal times favour it in the report.
  const candidates = [];
  for (const surfaceAccuracy of [...accuracies].reverse()) {
    for (const pixelsPerSample of details) {
      for (const tileSize of sizes) candidates.push({ surfaceAccuracy, tileSize, pixelsPerSample });
    }
  }
  if (!candidates.some((c) => meetsFloor(c, floor))) {
    throw new PayloadError('minSurfaceAccuracy',
      `No candidate keeps ${accuracyLabels[floor.surfaceAccuracy]} surface at ${detailText(floor.pixelsPerSample)} or better.`);
  }
  return { candidates, floor, current, maxTilesPerTrial: maxTiles, apply };
}

export function detailText(pixelsPerSample) {
  return pixelsPerSample === 1 ? 'full detail' : `1 sample per ${pixelsPerSample} px`;
}

export function settingsText(s) {
  return `${accuracyLabels[s.surfaceAccuracy] ?? s.surfaceAccuracy} surface, ${s.tileSize} \u00d7 ${s.tileSize} tiles, ${detailText(s.pixelsPerSample)}`;
}

// The tiles one trial renders: those of the view nearest its centre.
export function trialTiles(viewport, candidate, maxTiles) {
  const grid = tileGrid(viewport, { tileSize: candidate.tileSize, pixelsPerSample: candidate.pixelsPerSample });
  const all = visibleTiles(viewport, grid);
  return { grid, viewTiles: all.length, tiles: all.slice(0, maxTiles) };
}

// What one trial measured. A trial counts only when every tile came back.
export function trialResult({ candidate, viewTiles, summary, contended = false }) {
  const seconds = summary.elapsedMs / 1000;
  const tilesPerSecond = seconds > 0 ? summary.done / seconds : null;
  const cells = summary.done * (candidate.tileSize + 3) ** 2;
  return {
    ...candidate,
    tiles: summary.done,
    failed: summary.failed,
    viewTiles,
    elapsedMs: summary.elapsedMs,
    tilesPerSecond,
    cellsPerSecond: seconds > 0 ? cells / seconds : null,
    estimatedViewMs: tilesPerSecond > 0 ? (viewTiles / tilesPerSecond) * 1000 : null,
    complete: summary.complete && summary.failed === 0 && summary.done > 0,
    contended,
    error: summary.errors?.[0] ?? null,
  };
}

function qualityOrder(a, b) {
  return accuracyRank[b.surfaceAccuracy] - accuracyRank[a.surfaceAccuracy] || a.pixelsPerSample - b.pixelsPerSample;
}

export function fastestFirst(trials) {
  return trials.filter((t) => t.complete && Number.isFinite(t.estimatedViewMs))
    .sort((a, b) => a.estimatedViewMs - b.estimatedViewMs || qualityOrder(a, b) || a.tileSize - b.tileSize);
}

// The fastest measured settings that keep the floor, or null.
export function chooseSettings(trials, floor) {
  return fastestFirst(trials).find((t) => meetsFloor(t, floor)) ?? null;
}

function seconds(ms) {
  return `${(ms / 1000).toFixed(ms < 10_000 ? 2 : 1)} s`;
}

function sameSettings(a, b) {
  return a && b && a.surfaceAccuracy === b.surfaceAccuracy && a.tileSize === b.tileSize && a.pixelsPerSample === b.pixelsPerSample;
}

// Why the choice fell as it did, as a record and as sentences.
export function explainChoice({ trials, floor, current, cancelled = false }) {
  const chosen = chooseSettings(trials, floor);
  const ranked = fastestFirst(trials);
  const eligible = ranked.filter((t) => meetsFloor(t, floor));
  const currentTrial = trials.find((t) => t.complete && sameSettings(t, current)) ?? null;
  const fastest = ranked[0] ?? null;
  const reasons = [];
  if (cancelled) reasons.push(`Cancelled after ${plural(trials.length, 'trial')}; nothing was kept.`);
  if (!chosen) {
    reasons.push(trials.length
      ? 'No trial that keeps the requested quality finished without failures, so nothing was chosen.'
      : 'No trial ran, so nothing was chosen.');
  } else {
    reasons.push(`${settingsText(chosen)} renders this view fastest of the ${plural(eligible.length, 'measured setting')} that keep `
      + `${accuracyLabels[floor.surfaceAccuracy]} surface at ${detailText(floor.pixelsPerSample)} or better: about `
      + `${seconds(chosen.estimatedViewMs)} for the ${chosen.viewTiles} tiles of the view (${chosen.tilesPerSecond.toFixed(1)} tiles/s).`);
    if (sameSettings(chosen, current)) reasons.push('That is what the Preview uses already.');
    else if (currentTrial) {
      reasons.push(`That is ${(currentTrial.estimatedViewMs / chosen.estimatedViewMs).toFixed(2)}\u00d7 as fast as the current `
        + `${settingsText(currentTrial)} (${seconds(currentTrial.estimatedViewMs)}).`);
    }
  }
  if (fastest && chosen && !meetsFloor(fastest, floor)) {
    reasons.push(`${settingsText(fastest)} would take about ${seconds(fastest.estimatedViewMs)}, but it is below the requested quality.`);
  }
  const failed = trials.filter((t) => !t.complete);
  if (failed.length) reasons.push(`${plural(failed.length, 'trial')} did not finish${failed[0].error ? `: ${failed[0].error}` : ''}.`);
  const contended = trials.filter((t) => t.contended).length;
  if (contended) reasons.push(`${plural(contended, 'trial')} ran while the Preview was rendering too; their times may be slower than usual.`);
  return {
    chosen: chosen ? { surfaceAccuracy: chosen.surfaceAccuracy, tileSize: chosen.tileSize, pixelsPerSample: chosen.pixelsPerSample } : null,
    chosenTrial: chosen,
    currentTrial,
    fastestTrial: fastest,
    speedup: chosen && currentTrial ? currentTrial.estimatedViewMs / chosen.estimatedViewMs : null,
    reasons,
  };
}

export function newAutotuneRunId(nowMs, randomValues = (a) => crypto.getRandomValues(a)) {
  return newRunId(nowMs, randomValues, 'autotune');
}

// The record_learning_run request of an auto-tuning run.
export function autotuneRunRequest({ profile, runId, startedAtMs, seed, stackRevision, plan, view }) {
  const settings = { candidates: plan.candidates, floor: plan.floor, maxTilesPerTrial: plan.maxTilesPerTrial };
  return runRequest({ profile, runId, startedAtMs, seed, stackRevision, settings, kind: 'autotune', view });
}

// The record_learning_observation request of one trial: a render
// observation like the Preview's own, so that what is learnt reads both.
export function trialObservation({ observationId, runId, profileKey, measuredAtMs, trial, computeTerrain, concurrency, view, summary }) {
  const observation = renderObservation({
    observationId, runId, profileKey, measuredAtMs, view,
    settings: renderSettings({ ...trial, computeTerrain, concurrency }),
    summary, cellsPerTile: (trial.tileSize + 3) ** 2,
  });
  return {
    ...observation,
    source: 'autotune',
    contended: trial.contended,
    eligibleForLearning: observation.eligibleForLearning && !trial.contended,
    estimatedViewMs: trial.estimatedViewMs,
  };
}

// The upsert_learning_hint request that keeps the choice.
export function autotuneHint({ profileKey, chosenTrial, runId, trials, decidedAtMs }) {
  return {
    hintId: `${FASTEST_HINT_KIND}:${profileKey}`,
    profileKey,
    kind: FASTEST_HINT_KIND,
    settings: { surfaceAccuracy: chosenTrial.surfaceAccuracy, tileSize: chosenTrial.tileSize, pixelsPerSample: chosenTrial.pixelsPerSample },
    evidence: {
      source: 'autotune', runId, renders: 1, trials,
      cellsPerSecond: chosenTrial.cellsPerSecond, tilesPerSecond: chosenTrial.tilesPerSecond,
      estimatedViewMs: chosenTrial.estimatedViewMs,
    },
    decidedAt: timeText(decidedAtMs),
  };
}
