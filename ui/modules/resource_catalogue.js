// The resource catalogue on the page: which block states a surface shows,
// the request for their colours from the selected source profile, the
// colour of a column from a catalogue entry, its tint and its biome, and
// where the colours drawn came from.

import { plural } from './format.js';
import { blockColour, blockName, NO_ENTRY } from './surface_truth.js';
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

// The colour a state is drawn in: the catalogue's where it has one (kind
// "resolved" or "fallback"), else the workbench's own (kind "workbench"),
// so a profile without a client jar still shows grass green and sand beige.
export function drawnColour(entry, state, biome = null) {
  const colour = columnColour(entry, biome);
  if (colour.kind === 'resolved' || colour.kind === 'fallback') return colour;
  return { rgb: blockColour(state), kind: 'workbench' };
}

const UNDRAWN = new Set(['minecraft:air', 'minecraft:cave_air', 'minecraft:void_air']);

// How many of the distinct states take the profile's colours (`textured`
// answers which do) and how many keep the workbench's own; air, never
// drawn, counts for neither.
export function colourUse(states, textured) {
  const counts = { textured: 0, workbench: 0 };
  for (const state of new Set(states)) {
    if (!UNDRAWN.has(blockName(state))) counts[textured(state) ? 'textured' : 'workbench'] += 1;
  }
  return counts;
}

// colourUse of states against an indexed catalogue.
export function catalogueColourUse(index, states) {
  return colourUse(states, (state) => drawnColour(index?.get(state), state).kind !== 'workbench');
}

// Where the colours drawn come from, in a few words for a legend (`short`)
// and a sentence (`long`): `source` is null without a profile, else
// { profile, hasClient, textured, workbench } with colourUse's counts.
export function colourSourceOf(source) {
  if (!source) {
    return { short: 'workbench colours (no profile)',
      long: 'Colours: the workbench\u2019s own (pick a source profile in Sources for the blocks\u2019 textures)' };
  }
  const { profile, hasClient, textured = 0, workbench = 0 } = source;
  const noClient = hasClient ? '' : ' (no client jar)';
  const why = hasClient ? `${profile} gives them none` : `${profile} has no Minecraft client jar`;
  if (!workbench) return { short: `textures of ${profile}`, long: `Colours: textures of ${profile}` };
  if (!textured) return { short: `workbench colours${noClient}`, long: `Colours: the workbench\u2019s own, as ${why}` };
  return {
    short: `textures and workbench colours${noClient}`,
    long: `Colours: textures of ${profile} for ${plural(textured, 'block state')}, the workbench\u2019s own for the other `
      + `${workbench.toLocaleString('en-US')}, as ${why}`,
  };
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

// What each diagnostic of an entry says, in the page's words; the
// catalogue's message follows them.
const DIAGNOSTIC_WORDS = {
  invalid_block_state: 'Not a block state',
  missing_blockstate_asset: 'No blockstate file',
  missing_model_asset: 'No model file',
  missing_texture_asset: 'No texture file',
  ambiguous_mod_asset: 'Two mods give the same file',
  resource_asset_error: 'A file could not be read',
  multipart_blockstate: 'Built from parts',
  unsupported_blockstate_shape: 'A blockstate of an unknown shape',
  variant_not_found: 'No variant for these properties',
  ambiguous_variant: 'More than one variant fits',
  invalid_variant: 'A variant that cannot be read',
  weighted_variant: 'Random variants that differ',
  equivalent_weighted_variants: 'Random variants that look alike',
  rotated_variant: 'Turned on its side',
  missing_model_reference: 'No model named',
  invalid_model_reference: 'A model name that cannot be read',
  custom_model_loader: 'A mod draws it its own way',
  emissive_model: 'It glows',
  non_full_cube_model: 'Not a full cube',
  invalid_model_elements: 'Model shapes that cannot be read',
  missing_texture_reference: 'No top texture named',
  texture_decode_error: 'A texture that cannot be read',
  animated_texture_first_frame: 'Animated: its first frame is shown',
  unsupported_tint_provider: 'Tinted in a way the workbench does not know',
  emissive_texture: 'A glowing texture',
  liquid_still_texture: 'A liquid, coloured by its still texture',
};

// How closely an entry's colour follows the game's drawing, in words.
const FIDELITY_WORDS = {
  static_full_cube: 'a full cube',
  static_first_frame: 'the first frame of an animation',
  diagnostic_fallback: 'not from its model',
};

export function fidelityWords(fidelity) {
  return FIDELITY_WORDS[fidelity] ?? String(fidelity).replaceAll('_', ' ');
}

// A diagnostic code in words; one the page does not know, spelt out.
export function diagnosticWords(code) {
  const text = DIAGNOSTIC_WORDS[code] ?? String(code).replaceAll('_', ' ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// What the Entries list says when its filters leave none of them.
export function noEntriesText({ status = '', code = '' } = {}) {
  const marked = code ? `marked \u201c${diagnosticWords(code)}\u201d` : '';
  if (status && code) return `No ${status} entry is ${marked}.`;
  if (status) return `No entry is ${status === 'fallback' ? 'a fallback' : status}.`;
  if (code) return `No entry is ${marked}.`;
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

// Legend rows: the states the surface shows with the colour they are drawn
// in and their status.
export function legendRows(record, states) {
  const index = indexCatalogue(record);
  return states.map((state) => {
    const entry = index.get(state);
    const colour = drawnColour(entry, state);
    return { state, status: entry?.status ?? 'missing', rgb: colour.rgb, tint: entry?.tint ?? 'none', kind: colour.kind };
  });
}
