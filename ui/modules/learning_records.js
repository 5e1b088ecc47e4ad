// What the page writes into the learning store about preview rendering, and
// what it reads back out of it. The store keeps these objects as they are;
// all meaning lives here.
//
// - A profile is one source of world generation at one version and
//   dimension: the vanilla data, or a source profile with its selected
//   archives. Seeds do not make a new profile: they hardly change speed.
// - A run is one stack revision rendered with one set of settings; every
//   finished render of a view in it is an observation with its timings.
// - The fastest settings learnt for a profile are kept as a hint.

import { plural } from './format.js';
import { vanillaDimensions } from './preview_state.js';

export const PROFILE_SCHEMA = 'orven-strandel.learning-profile.v1';
export const RUN_SCHEMA = 'orven-strandel.learning-run.v1';
export const RENDER_OBSERVATION_SCHEMA = 'orven-strandel.preview-render-observation.v1';
export const REGION_OBSERVATION_SCHEMA = 'orven-strandel.region-metrics-observation.v1';
export const FASTEST_HINT_KIND = 'fastest-preview-settings';

// A render shorter than this says more about the queue than the sampler.
export const MIN_ELIGIBLE_TILES = 4;

function dotted(versionKey) {
  return String(versionKey).replaceAll('_', '.');
}

export function learningProfile({ minecraftVersion, dimension, sourceProfilePath = null, selectedSourceKeys = [] }) {
  const keys = [...new Set(selectedSourceKeys)].sort();
  const vanilla = sourceProfilePath === null || sourceProfilePath === '';
  const profileKey = vanilla
    ? `vanilla:${dotted(minecraftVersion)}:${dimension}`
    : `profile:${dotted(minecraftVersion)}:${dimension}:${sourceProfilePath}:${keys.join(',')}`;
  return {
    schema: PROFILE_SCHEMA,
    profileKey,
    kind: vanilla ? 'vanilla' : 'profile',
    minecraftVersion,
    dimension,
    sourceProfilePath: vanilla ? null : sourceProfilePath,
    selectedSourceKeys: vanilla ? [] : keys,
  };
}

// A profile as the status line says it: "vanilla Minecraft 1.21.1 in the
// Overworld", "Pack (2 archives) on Minecraft 1.20.1 in mymod:deep"; its key
// is for the store.
export function profileWords({ kind, minecraftVersion, dimension, sourceProfilePath, selectedSourceKeys = [] }) {
  const vanilla = vanillaDimensions.find((d) => d.id === dimension);
  const where = vanilla ? `the ${vanilla.label.replace(/^The /, '')}` : dimension;
  const name = String(sourceProfilePath ?? '').replace(/\/+$/, '').split('/').pop() || sourceProfilePath;
  const source = kind === 'vanilla' ? 'vanilla Minecraft'
    : `${name}${selectedSourceKeys.length ? ` (${plural(selectedSourceKeys.length, 'archive')})` : ''} on Minecraft`;
  return `${source} ${dotted(minecraftVersion)} in ${where}`;
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Identifiers are unique across all profiles: time plus random bits.
export function newRunId(nowMs, randomValues = (a) => crypto.getRandomValues(a), kind = 'preview') {
  return `${kind}-${Math.floor(nowMs)}-${hex(randomValues(new Uint8Array(6)))}`;
}

export function timeText(ms) {
  return new Date(ms).toISOString();
}

// The settings that decide how fast a view renders.
export function renderSettings({ surfaceAccuracy, computeTerrain, tileSize, pixelsPerSample, concurrency }) {
  return { surfaceAccuracy, computeTerrain, tileSize, pixelsPerSample, concurrency };
}

// The record_learning_run request (a Preview render unless `kind` says
// otherwise; an auto-tuning run also records the view it measured).
export function runRequest({ profile, runId, startedAtMs, seed, stackRevision, settings, stackMs = null, kind = 'preview', view }) {
  return {
    profile,
    run: {
      schema: RUN_SCHEMA,
      runId,
      profileKey: profile.profileKey,
      startedAt: timeText(startedAtMs),
      kind,
      seed,
      stackRevision,
      settings,
      ...(view === undefined ? {} : { view }),
      stackMs,
    },
  };
}

export function finishRequest({ runId, profileKey, status, failure = null }) {
  return { runId, profileKey, status, failure: failure === null ? null : { message: String(failure) } };
}

function median(values) {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!sorted.length) return null;
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function quantile(values, q) {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (!sorted.length) return null;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

// The record_learning_observation request for one render of a view.
// summary is the tile scheduler's; cellsPerTile is (tileSize + 3)^2.
export function renderObservation({ observationId, runId, profileKey, measuredAtMs, settings, view, summary, cellsPerTile }) {
  const tiles = summary.done;
  const cells = tiles * cellsPerTile;
  const seconds = summary.elapsedMs / 1000;
  return {
    schema: RENDER_OBSERVATION_SCHEMA,
    observationId,
    runId,
    profileKey,
    measuredAt: timeText(measuredAtMs),
    kind: 'preview-render',
    eligibleForLearning: summary.complete && summary.failed === 0 && tiles >= MIN_ELIGIBLE_TILES && seconds > 0,
    settings,
    view,
    outcome: { complete: summary.complete, tiles, failed: summary.failed, cancelled: summary.cancelled },
    timings: {
      elapsedMs: summary.elapsedMs,
      tileMsMedian: median(summary.tileMs),
      tileMsP90: quantile(summary.tileMs, 0.9),
      tilesPerSecond: seconds > 0 ? tiles / seconds : null,
      cellsPerSecond: seconds > 0 ? cells / seconds : null,
      cells,
    },
  };
}

// The record_learning_observation request for a region-metrics scan: what
// the region looked like, and how long the scan took.
export function regionObservation({ observationId, runId, profileKey, measuredAtMs, elapsedMs, metrics }) {
  const total = metrics.samples?.total ?? 0;
  const clippedHigh = metrics.samples?.clippedHigh ?? 0;
  const clippedLow = metrics.samples?.clippedLow ?? 0;
  return {
    schema: REGION_OBSERVATION_SCHEMA,
    observationId,
    runId,
    profileKey,
    measuredAt: timeText(measuredAtMs),
    kind: 'region-metrics',
    eligibleForLearning: (metrics.samples?.finiteSurface ?? 0) > 0,
    bounds: metrics.bounds,
    gridSize: metrics.gridSize,
    timings: { elapsedMs, samplesPerSecond: elapsedMs > 0 ? total / (elapsedMs / 1000) : null },
    metrics: {
      surface: {
        min: metrics.surface?.min ?? null,
        max: metrics.surface?.max ?? null,
        mean: metrics.surface?.mean ?? null,
        clippedHighPercent: total ? (clippedHigh / total) * 100 : 0,
        clippedLowPercent: total ? (clippedLow / total) * 100 : 0,
      },
      landPercent: metrics.landOcean?.landPercent ?? null,
      oceanPercent: metrics.landOcean?.oceanPercent ?? null,
      topBiome: metrics.biomeShares?.top?.[0]?.id ?? null,
    },
  };
}

function usableRender(observation) {
  const s = observation?.settings;
  return observation?.kind === 'preview-render'
    && observation.eligibleForLearning === true
    && s && typeof s.surfaceAccuracy === 'string' && Number.isInteger(s.tileSize)
    && Number.isFinite(observation.timings?.cellsPerSecond) && observation.timings.cellsPerSecond > 0;
}

// One row per (accuracy, tile size) measured for the profile, fastest first.
export function renderSpeedTable(knowledge) {
  const groups = new Map();
  for (const observation of knowledge?.observations ?? []) {
    if (!usableRender(observation)) continue;
    const { surfaceAccuracy, tileSize } = observation.settings;
    const key = `${surfaceAccuracy}|${tileSize}`;
    if (!groups.has(key)) groups.set(key, { surfaceAccuracy, tileSize, speeds: [], tileMs: [] });
    const group = groups.get(key);
    group.speeds.push(observation.timings.cellsPerSecond);
    if (Number.isFinite(observation.timings.tileMsMedian)) group.tileMs.push(observation.timings.tileMsMedian);
  }
  return [...groups.values()]
    .map((g) => ({
      surfaceAccuracy: g.surfaceAccuracy, tileSize: g.tileSize, renders: g.speeds.length,
      cellsPerSecond: median(g.speeds), tileMs: median(g.tileMs),
    }))
    .sort((a, b) => b.cellsPerSecond - a.cellsPerSecond || b.renders - a.renders || a.tileSize - b.tileSize);
}

// The fastest settings known for the profile, optionally for one accuracy:
// from measured renders when there are any, else from a stored hint.
export function fastestSettings(knowledge, { surfaceAccuracy = null } = {}) {
  const rows = renderSpeedTable(knowledge).filter((r) => !surfaceAccuracy || r.surfaceAccuracy === surfaceAccuracy);
  if (rows.length) {
    const best = rows[0];
    return { surfaceAccuracy: best.surfaceAccuracy, tileSize: best.tileSize, cellsPerSecond: best.cellsPerSecond,
      renders: best.renders, source: 'observations' };
  }
  const hints = (knowledge?.hints ?? []).filter((h) => h?.kind === FASTEST_HINT_KIND
    && Number.isInteger(h.settings?.tileSize) && typeof h.settings?.surfaceAccuracy === 'string'
    && (!surfaceAccuracy || h.settings.surfaceAccuracy === surfaceAccuracy));
  const hint = hints.at(-1); // hints arrive oldest first
  if (!hint) return null;
  return { surfaceAccuracy: hint.settings.surfaceAccuracy, tileSize: hint.settings.tileSize,
    cellsPerSecond: hint.evidence?.cellsPerSecond ?? null, renders: hint.evidence?.renders ?? 0, source: 'hint' };
}

// The upsert_learning_hint request that keeps a profile's fastest settings.
export function fastestSettingsHint({ profileKey, best, decidedAtMs }) {
  return {
    hintId: `${FASTEST_HINT_KIND}:${profileKey}`,
    profileKey,
    kind: FASTEST_HINT_KIND,
    settings: { surfaceAccuracy: best.surfaceAccuracy, tileSize: best.tileSize },
    evidence: { renders: best.renders, cellsPerSecond: best.cellsPerSecond },
    decidedAt: timeText(decidedAtMs),
  };
}

// What the store holds for a profile, in numbers a script can use.
export function learningSummary(knowledge) {
  const observations = knowledge?.observations ?? [];
  const renders = observations.filter((o) => o?.kind === 'preview-render');
  const fastestByAccuracy = {};
  for (const surfaceAccuracy of ['estimate', 'local', 'exact']) {
    fastestByAccuracy[surfaceAccuracy] = fastestSettings(knowledge, { surfaceAccuracy });
  }
  return {
    profile: knowledge?.profile ?? null,
    profileKey: knowledge?.profile?.profileKey ?? null,
    observations: observations.length,
    renders: renders.length,
    usableRenders: renders.filter(usableRender).length,
    autotuneTrials: renders.filter((o) => o.source === 'autotune').length,
    regionScans: observations.filter((o) => o?.kind === 'region-metrics').length,
    hints: knowledge?.hints ?? [],
    fastest: fastestSettings(knowledge),
    fastestByAccuracy,
  };
}

const accuracyNames = { estimate: 'Estimate', local: 'Local refine', exact: 'Exact' };

// What has been learnt, in sentences, with the table behind them.
export function learningExplanation(knowledge) {
  const speeds = renderSpeedTable(knowledge);
  const reasons = [];
  if (!speeds.length) {
    reasons.push('No measured render of this profile yet: finished renders of four or more tiles and auto-tuning trials '
      + 'teach the workbench which settings are fastest.');
  }
  for (const surfaceAccuracy of ['exact', 'local', 'estimate']) {
    const rows = speeds.filter((r) => r.surfaceAccuracy === surfaceAccuracy);
    if (!rows.length) continue;
    const [best, next] = rows;
    reasons.push(`${accuracyNames[surfaceAccuracy]} surface: ${best.tileSize} \u00d7 ${best.tileSize} tiles are fastest at `
      + `${Math.round(best.cellsPerSecond)} cells/s (median of ${plural(best.renders, 'render')})`
      + (next ? `, ahead of ${next.tileSize} \u00d7 ${next.tileSize} at ${Math.round(next.cellsPerSecond)} cells/s.` : '.'));
  }
  const hint = (knowledge?.hints ?? []).filter((h) => h?.kind === FASTEST_HINT_KIND).at(-1) ?? null;
  if (hint?.settings) {
    const s = hint.settings;
    reasons.push(`The kept hint (${hint.evidence?.source === 'autotune' ? 'from auto-tuning' : 'from measured renders'}) `
      + `says ${accuracyNames[s.surfaceAccuracy] ?? s.surfaceAccuracy} surface with ${s.tileSize} \u00d7 ${s.tileSize} tiles`
      + `${s.pixelsPerSample === 1 ? ' at full detail' : Number.isInteger(s.pixelsPerSample) ? ` at 1 sample per ${s.pixelsPerSample} px` : ''}.`);
  }
  return { profileKey: knowledge?.profile?.profileKey ?? null, speeds, fastest: fastestSettings(knowledge), hint, reasons };
}
