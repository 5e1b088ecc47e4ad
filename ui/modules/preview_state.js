// The preview's choices and its viewport record: the keys a script reads and
// sets, their types, and the checks that refuse a bad change as a whole.

import { MAX_BLOCKS_PER_PIXEL, MIN_BLOCKS_PER_PIXEL } from './viewport.js';

export const versionKeys = Object.freeze([
  '1_19', '1_20', '1_20_2', '1_20_4', '1_20_6', '1_21_1', '1_21_3', '1_21_4', '1_21_5', '1_21_8', '1_21_10', '1_21_11',
]);

export function versionLabel(key) {
  return key.replaceAll('_', '.');
}

export const vanillaDimensions = Object.freeze([
  { id: 'minecraft:overworld', label: 'Overworld' },
  { id: 'minecraft:the_nether', label: 'The Nether' },
  { id: 'minecraft:the_end', label: 'The End' },
]);

// The dimensions offered for a source: the vanilla three, then the new
// dimensions of the profile's selected archives (none for the game's data).
export function offeredDimensions(summary = null, selectedSourceKeys = []) {
  const ids = new Set(vanillaDimensions.map((d) => d.id));
  const offered = [...vanillaDimensions];
  for (const source of summary?.previewSources ?? []) {
    if (selectedSourceKeys.length && !selectedSourceKeys.includes(source.key)) continue;
    for (const id of source.customDimensions ?? []) {
      if (!ids.has(id)) {
        ids.add(id);
        offered.push({ id, label: id });
      }
    }
  }
  return offered;
}

// The dimension to fall back to when the offered ones lack the current one:
// the overworld, or the first offered; null while the current one is offered.
export function dimensionFallback(dimension, offered) {
  if (offered.some((d) => d.id === dimension)) return null;
  return (offered.find((d) => d.id === 'minecraft:overworld') ?? offered[0])?.id ?? null;
}

// The words the tile command reads (it also takes "estimate_only" and
// "local_refine"; the page always sends the short ones).
export const accuracyWords = Object.freeze(['estimate', 'local', 'exact']);
const accuracyAliases = { estimate_only: 'estimate', local_refine: 'local' };

export const accuracyLabels = Object.freeze({ estimate: 'Estimate', local: 'Local refine', exact: 'Exact' });

export const tileSizes = Object.freeze([32, 48, 64, 96, 128]);
export const pixelsPerSampleChoices = Object.freeze([1, 2, 4]);

export function defaultViewport() {
  return {
    seed: '12345',
    minecraftVersion: '1_21_1',
    dimension: 'minecraft:overworld',
    centerX: 0,
    centerZ: 0,
    blocksPerPixel: 4,
    widthPx: 1000,
    heightPx: 800,
    surfaceAccuracy: 'exact',
    computeTerrain: true,
    sourceProfilePath: null,
    selectedSourceKeys: [],
  };
}

// Tile requests the page keeps in flight for this many processors: four for
// each sampler worker (counted as the native side counts them), at most 32,
// so that the workers still have tiles queued while the page decodes and
// draws the ones that came back. Six when the count is unknown.
export function tilesInFlight(processors) {
  if (!Number.isInteger(processors) || processors < 1) return 6;
  const workers = processors >= 2 ? Math.min(processors - 1, 10) : 1;
  return Math.min(4 * workers, 32);
}

// Tuning: how the page asks for tiles, not what they show.
export function defaultTuning(processors = globalThis.navigator?.hardwareConcurrency) {
  return { tileSize: 64, pixelsPerSample: 2, concurrency: tilesInFlight(processors), metricsGridSize: 96, relief: true };
}

// The values of the settings document's "tuning" object that the preview
// takes: tile size, detail, concurrent tile requests, region grid. Values it
// does not know, or that are out of range, are left to the document.
const tuningRules = {
  tileSize: [(v) => tileSizes.includes(v), `one of ${tileSizes.join(', ')}`],
  pixelsPerSample: [(v) => pixelsPerSampleChoices.includes(v), `one of ${pixelsPerSampleChoices.join(', ')}`],
  concurrency: [(v) => Number.isInteger(v) && v >= 1 && v <= 32, 'a whole number from 1 to 32'],
  metricsGridSize: [(v) => Number.isInteger(v) && v >= 8 && v <= 1024, 'a whole number from 8 to 1024'],
};

export function tuningFromSettings(tuning) {
  const patch = {};
  if (!tuning || typeof tuning !== 'object' || Array.isArray(tuning)) return patch;
  for (const [key, [valid]] of Object.entries(tuningRules)) {
    if (valid(tuning[key])) patch[key] = tuning[key];
  }
  return patch;
}

// Why a tuning change (null removes a value) cannot take effect in the
// preview, naming the first bad key; null when it can. Keys the preview does
// not use are the document's business.
export function tuningChangeProblem(change) {
  for (const [key, value] of Object.entries(change)) {
    const rule = tuningRules[key];
    if (rule && value !== null && !rule[0](value)) return `Tuning key '${key}' must be ${rule[1]}.`;
  }
  return null;
}

export class ViewportChangeError extends Error {
  constructor(key, message) {
    super(message);
    this.name = 'ViewportChangeError';
    this.key = key;
  }
}

const isText = (v) => typeof v === 'string';
const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// key -> [check, what the value must be]; a check answers the value to keep
// or undefined for a refusal.
const viewportKeys = {
  seed: [(v) => (isText(v) ? v : undefined), 'a string'],
  minecraftVersion: [(v) => (versionKeys.includes(v) ? v : undefined), `one of ${versionKeys.join(', ')}`],
  dimension: [(v) => (isText(v) && v.trim() ? v : undefined), 'a non-empty string'],
  centerX: [(v) => (isFiniteNumber(v) && Math.abs(v) <= 3e7 ? v : undefined), 'a number of blocks within 30,000,000'],
  centerZ: [(v) => (isFiniteNumber(v) && Math.abs(v) <= 3e7 ? v : undefined), 'a number of blocks within 30,000,000'],
  blocksPerPixel: [
    (v) => (isFiniteNumber(v) && v >= MIN_BLOCKS_PER_PIXEL && v <= MAX_BLOCKS_PER_PIXEL ? v : undefined),
    `a number from ${MIN_BLOCKS_PER_PIXEL} to ${MAX_BLOCKS_PER_PIXEL}`,
  ],
  widthPx: [(v) => (Number.isInteger(v) && v >= 16 && v <= 8192 ? v : undefined), 'a whole number from 16 to 8192'],
  heightPx: [(v) => (Number.isInteger(v) && v >= 16 && v <= 8192 ? v : undefined), 'a whole number from 16 to 8192'],
  surfaceAccuracy: [
    (v) => (accuracyWords.includes(v) ? v : accuracyAliases[v]),
    `one of ${accuracyWords.join(', ')}`,
  ],
  computeTerrain: [(v) => (typeof v === 'boolean' ? v : undefined), 'true or false'],
  sourceProfilePath: [(v) => (v === null || (isText(v) && v !== '') ? v : undefined), 'null or a non-empty string'],
  selectedSourceKeys: [
    (v) => (Array.isArray(v) && v.every(isText) ? [...v] : undefined),
    'an array of strings',
  ],
};

export const viewportRecordKeys = Object.freeze(Object.keys(viewportKeys));

// The viewport after a change given as an object of some of its keys; throws
// ViewportChangeError naming the first bad key, leaving nothing changed.
export function applyViewportChange(viewport, change) {
  if (change === null || typeof change !== 'object' || Array.isArray(change)) {
    throw new ViewportChangeError(null, 'A viewport change must be a JSON object.');
  }
  const next = { ...viewport, selectedSourceKeys: [...viewport.selectedSourceKeys] };
  for (const [key, value] of Object.entries(change)) {
    const rule = viewportKeys[key];
    if (!rule) throw new ViewportChangeError(key, `Unknown viewport key '${key}'.`);
    const kept = rule[0](value);
    if (kept === undefined) throw new ViewportChangeError(key, `Viewport key '${key}' must be ${rule[1]}.`);
    next[key] = kept;
  }
  if (next.sourceProfilePath === null) next.selectedSourceKeys = [];
  return next;
}

// The record a script reads, with the keys in their documented order.
export function viewportRecord(viewport) {
  const out = {};
  for (const key of viewportRecordKeys) out[key] = key === 'selectedSourceKeys' ? [...viewport[key]] : viewport[key];
  return out;
}

// A region scan's samples as land, ocean and void (columns without a
// surface, as most of the End is), each a percent of every sample so the
// three add up to 100. The record's own land and ocean percents are of the
// samples with a surface only, which calls a view of void and one island
// all land.
export function surfaceShares(record) {
  const total = record?.samples?.total ?? 0;
  const share = (count) => (total > 0 && Number.isFinite(count) ? (count / total) * 100 : 0);
  return {
    land: share(record?.landOcean?.landSamples),
    ocean: share(record?.landOcean?.oceanSamples),
    void: share(record?.samples?.failedSurface),
  };
}
