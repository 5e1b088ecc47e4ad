// The resource catalogue on the page: which block states a surface shows,
// the request for their colours from the selected source profile, and the
// colour of a column from a catalogue entry, its tint and its biome.

import { NO_ENTRY } from './surface_truth.js';
import { splitSkippedMods } from './skipped_mods.js';

export const MAX_CATALOGUE_STATES = 4096;
export const NEUTRAL = [128, 128, 128];

// The distinct top states of the decoded chunks, sorted, at most the
// catalogue's limit per call.
export function surfaceStates(index) {
  const states = new Set();
  for (const chunk of index?.chunks?.values() ?? []) {
    for (const top of chunk.topBlocks) {
      if (top !== NO_ENTRY && chunk.palette[top] !== undefined) states.add(chunk.palette[top]);
    }
  }
  const sorted = [...states].sort();
  return { states: sorted.slice(0, MAX_CATALOGUE_STATES), truncated: sorted.length > MAX_CATALOGUE_STATES };
}

export function catalogueRequest(selection, states) {
  return {
    profilePath: selection.profilePath,
    profileFingerprint: selection.summary?.fingerprint || selection.profilePath,
    blockStates: states,
  };
}

export function indexCatalogue(record) {
  return new Map((record?.entries ?? []).map((entry) => [entry.blockState, entry]));
}

export function hasClientLayer(record) {
  return (record?.resourceStack ?? []).some((layer) => layer.kind === 'minecraft_client');
}

// The page's own biome tints, as the game's colour maps give them for the
// common biomes; other biomes take the class default.
const TINTS = {
  grass: {
    default: [145, 189, 89],
    'minecraft:plains': [145, 189, 89],
    'minecraft:forest': [121, 192, 90],
    'minecraft:birch_forest': [136, 187, 103],
    'minecraft:dark_forest': [80, 122, 50],
    'minecraft:taiga': [134, 183, 131],
    'minecraft:snowy_plains': [128, 180, 151],
    'minecraft:swamp': [106, 112, 57],
    'minecraft:jungle': [89, 201, 60],
    'minecraft:desert': [191, 183, 85],
    'minecraft:savanna': [191, 183, 85],
    'minecraft:badlands': [144, 129, 77],
    'minecraft:river': [142, 185, 113],
    'minecraft:meadow': [131, 187, 109],
  },
  foliage: {
    default: [119, 171, 47],
    'minecraft:plains': [119, 171, 47],
    'minecraft:forest': [89, 174, 48],
    'minecraft:birch_forest': [107, 169, 65],
    'minecraft:dark_forest': [89, 174, 48],
    'minecraft:taiga': [104, 164, 100],
    'minecraft:snowy_plains': [96, 161, 123],
    'minecraft:swamp': [106, 112, 57],
    'minecraft:jungle': [48, 187, 11],
    'minecraft:desert': [174, 164, 42],
    'minecraft:savanna': [174, 164, 42],
    'minecraft:badlands': [158, 129, 77],
    'minecraft:river': [113, 167, 77],
  },
  water: {
    default: [63, 118, 228],
    'minecraft:swamp': [97, 123, 100],
    'minecraft:warm_ocean': [67, 213, 238],
    'minecraft:lukewarm_ocean': [69, 173, 242],
    'minecraft:cold_ocean': [61, 87, 214],
    'minecraft:frozen_ocean': [57, 56, 201],
    'minecraft:frozen_river': [57, 56, 201],
  },
};

export function tintColour(tint, biome) {
  const table = TINTS[tint];
  if (!table) return null;
  return table[biome] ?? table.default;
}

// A column's colour: the texture's average times its biome tint. Fallbacks
// that carry a colour keep it and are marked; states without one are neutral.
export function columnColour(entry, biome) {
  if (!entry) return { rgb: NEUTRAL, kind: 'unknown' };
  const c = entry.averageColor;
  if (!c) return { rgb: NEUTRAL, kind: entry.status === 'missing' ? 'missing' : 'neutral' };
  const tint = tintColour(entry.tint, biome);
  const rgb = tint ? [c.r * tint[0] / 255, c.g * tint[1] / 255, c.b * tint[2] / 255] : [c.r, c.g, c.b];
  return { rgb: rgb.map(Math.round), alpha: c.a, kind: entry.status === 'resolved' ? 'resolved' : 'fallback' };
}

// A state's colour from an indexed catalogue, or null where the catalogue
// has none for it, so the caller keeps its own.
export function catalogueStateColour(index, state, biome = null) {
  const { rgb, kind } = columnColour(index?.get(state), biome);
  return kind === 'resolved' || kind === 'fallback' ? rgb : null;
}

// Fallback columns get a sparse dotted pattern over their colour.
export function fallbackMark(x, z) {
  return ((x + z) & 3) === 0 && (x & 1) === 0;
}

export function filterEntries(entries, { status = '', code = '' } = {}) {
  return (entries ?? []).filter((entry) => (!status || entry.status === status)
    && (!code || entry.diagnostics.some((d) => d.code === code)));
}

// What the Entries list says when its filters leave none of them.
export function noEntriesText({ status = '', code = '' } = {}) {
  if (status && code) return `No ${status} entry has the diagnostic ${code}.`;
  if (status) return `No entry is ${status}.`;
  if (code) return `No entry has the diagnostic ${code}.`;
  return 'The catalogue has no entries.';
}

export function diagnosticCodes(entries) {
  return [...new Set((entries ?? []).flatMap((entry) => entry.diagnostics.map((d) => d.code)))].sort();
}

// The limitations split into the files of mods/ the stack left out
// ("Skipped mods/x.jar: it is ...") and the catalogue's stated ones.
export function splitLimitations(record) {
  const { skipped, rest } = splitSkippedMods(record?.limitations);
  return { skipped, stated: rest };
}

// Legend rows: the states the surface shows with their colour and status.
export function legendRows(record, states) {
  const index = indexCatalogue(record);
  return states.map((state) => {
    const entry = index.get(state);
    const colour = columnColour(entry, null);
    return { state, status: entry?.status ?? 'missing', rgb: colour.rgb, tint: entry?.tint ?? 'none', kind: colour.kind };
  });
}
