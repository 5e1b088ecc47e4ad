// The workbench's own map colours for the vanilla biomes, and the table the
// map draws with: colours an archive declares for a biome win over these,
// and biomes nobody gave a colour get a stable one made from their id.

export const vanillaBiomeColors = Object.freeze({
  // Oceans and rivers
  'minecraft:warm_ocean': '#1f9fb8',
  'minecraft:lukewarm_ocean': '#2a7fb5',
  'minecraft:deep_lukewarm_ocean': '#1f6a9a',
  'minecraft:ocean': '#1f5fa8',
  'minecraft:deep_ocean': '#17457f',
  'minecraft:cold_ocean': '#2b4f9a',
  'minecraft:deep_cold_ocean': '#1c3a78',
  'minecraft:frozen_ocean': '#6f8fc8',
  'minecraft:deep_frozen_ocean': '#4a64a6',
  'minecraft:river': '#3b7fd0',
  'minecraft:frozen_river': '#9cb8e6',
  // Shores
  'minecraft:beach': '#e3d39a',
  'minecraft:snowy_beach': '#e4e9ec',
  'minecraft:stony_shore': '#8c8f8a',
  // Open land
  'minecraft:plains': '#8cbf5a',
  'minecraft:sunflower_plains': '#b3c94a',
  'minecraft:meadow': '#93cf7a',
  'minecraft:snowy_plains': '#eef3f6',
  'minecraft:ice_spikes': '#bfe2f0',
  'minecraft:mushroom_fields': '#a783b5',
  // Forests
  'minecraft:forest': '#3f8a3a',
  'minecraft:flower_forest': '#5fa33d',
  'minecraft:birch_forest': '#6aa85a',
  'minecraft:old_growth_birch_forest': '#5b9950',
  'minecraft:dark_forest': '#2b5a27',
  'minecraft:pale_garden': '#a8aea4',
  'minecraft:cherry_grove': '#e7a6c6',
  'minecraft:taiga': '#3e6e55',
  'minecraft:old_growth_pine_taiga': '#4a6442',
  'minecraft:old_growth_spruce_taiga': '#3a5a40',
  'minecraft:snowy_taiga': '#c9dbd8',
  // Hills and mountains
  'minecraft:grove': '#a9c4bd',
  'minecraft:snowy_slopes': '#dde6ea',
  'minecraft:frozen_peaks': '#c2d4ea',
  'minecraft:jagged_peaks': '#e9eef3',
  'minecraft:stony_peaks': '#9c9b95',
  'minecraft:windswept_hills': '#7d8b78',
  'minecraft:windswept_gravelly_hills': '#8f918c',
  'minecraft:windswept_forest': '#58735a',
  'minecraft:windswept_savanna': '#a9a35a',
  // Dry land
  'minecraft:savanna': '#bdb260',
  'minecraft:savanna_plateau': '#a59d54',
  'minecraft:desert': '#e6d088',
  'minecraft:badlands': '#c9672e',
  'minecraft:eroded_badlands': '#d8803f',
  'minecraft:wooded_badlands': '#a9693a',
  // Jungles and wetlands
  'minecraft:jungle': '#2f9a28',
  'minecraft:sparse_jungle': '#5aaa3a',
  'minecraft:bamboo_jungle': '#4cb330',
  'minecraft:swamp': '#4c6b3c',
  'minecraft:mangrove_swamp': '#3d6a45',
  // Caves
  'minecraft:deep_dark': '#1e2a33',
  'minecraft:dripstone_caves': '#8a6e55',
  'minecraft:lush_caves': '#5c9b46',
  // The Nether
  'minecraft:nether_wastes': '#8a3a2e',
  'minecraft:crimson_forest': '#b0283a',
  'minecraft:warped_forest': '#2a8a86',
  'minecraft:soul_sand_valley': '#6b5648',
  'minecraft:basalt_deltas': '#5a5658',
  // The End
  'minecraft:the_end': '#c9c48f',
  'minecraft:end_highlands': '#d8d39c',
  'minecraft:end_midlands': '#bfb983',
  'minecraft:small_end_islands': '#a9a477',
  'minecraft:end_barrens': '#918d68',
  'minecraft:the_void': '#0b0c10',
});

const colourText = /^#[0-9a-fA-F]{6}$/;

export function parseColour(text) {
  if (typeof text !== 'string' || !colourText.test(text)) return null;
  const value = Number.parseInt(text.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

// A muted colour that depends only on the id (FNV-1a over UTF-16 units), so a
// modded biome without a declared colour looks the same every time.
export function fallbackColour(id) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) hash = Math.imul(hash ^ id.charCodeAt(i), 0x01000193) >>> 0;
  const hue = (hash % 360) / 360;
  const saturation = 0.35 + ((hash >>> 9) % 20) / 100;
  const lightness = 0.42 + ((hash >>> 17) % 18) / 100;
  return hslToRgb(hue, saturation, lightness);
}

export function hslToRgb(h, s, l) {
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (t) => {
    const u = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
    if (u < 1 / 6) return p + (q - p) * 6 * u;
    if (u < 1 / 2) return q;
    if (u < 2 / 3) return p + (q - p) * (2 / 3 - u) * 6;
    return p;
  };
  return [channel(h + 1 / 3), channel(h), channel(h - 1 / 3)].map((c) => Math.round(c * 255));
}

export function colourToHex([r, g, b]) {
  return `#${((1 << 24) | (r << 16) | (g << 8) | b).toString(16).slice(1)}`;
}

// Where the map takes its colours from: the workbench's own table for
// every biome, or an archive's colour where the archive really gives one.
export const colourChoices = Object.freeze(['workbench', 'archives']);
export const DEFAULT_COLOUR_CHOICE = 'archives';

export function colourChoiceOf(value) {
  return colourChoices.includes(value) ? value : DEFAULT_COLOUR_CHOICE;
}

// The colours of a profile summary that may paint the map: a colour from
// an archive's colour file or from a declared grass or foliage colour. The
// summary's surface colour falls back to a biome's water colour (vanilla
// biome files declare little else), and water must never paint land, so a
// surface colour equal to the biome's water colour counts only where grass
// or foliage stands behind it.
export function mapColoursOf(summary) {
  const surface = summary?.biomeColors ?? {};
  const modes = summary?.biomeColorModes ?? {};
  const out = {};
  const ids = new Set([...Object.keys(surface), ...Object.keys(modes.grass ?? {}), ...Object.keys(modes.foliage ?? {})]);
  for (const id of ids) {
    const grassOrFoliage = modes.grass?.[id] ?? modes.foliage?.[id];
    const colour = surface[id] !== undefined && surface[id] !== modes.water?.[id] ? surface[id] : grassOrFoliage;
    if (parseColour(colour)) out[id] = colour;
  }
  return out;
}

// The colours the map draws with for a choice and a profile summary (none
// for the game's own data).
export function declaredMapColours(choice, summary) {
  return colourChoiceOf(choice) === 'archives' && summary ? mapColoursOf(summary) : {};
}

// The table the map uses. `declared` is a map of biome id to colour text, as
// a profile summary's biomeColors gives it; malformed entries are ignored.
// colourOf(id) answers [r, g, b]; sourceOf(id) says where it came from.
export function createBiomeColourTable(declared = {}) {
  const colours = new Map();
  const sources = new Map();
  for (const [id, text] of Object.entries(vanillaBiomeColors)) {
    colours.set(id, parseColour(text));
    sources.set(id, 'vanilla');
  }
  for (const [id, text] of Object.entries(declared ?? {})) {
    const rgb = parseColour(text);
    if (!rgb) continue;
    colours.set(id, rgb);
    sources.set(id, 'declared');
  }
  return {
    colourOf(id) {
      let rgb = colours.get(id);
      if (!rgb) {
        rgb = fallbackColour(String(id));
        colours.set(id, rgb);
        sources.set(id, 'generated');
      }
      return rgb;
    },
    hexOf(id) {
      return colourToHex(this.colourOf(id));
    },
    sourceOf(id) {
      this.colourOf(id);
      return sources.get(id);
    },
  };
}

// "minecraft:old_growth_pine_taiga" reads "Old Growth Pine Taiga"; other
// namespaces keep their name beside it.
export function biomeDisplayName(id) {
  const text = String(id ?? '');
  const colon = text.indexOf(':');
  const namespace = colon < 0 ? 'minecraft' : text.slice(0, colon);
  const path = colon < 0 ? text : text.slice(colon + 1);
  const words = path.split(/[/_]+/).filter(Boolean).map((w) => w[0].toUpperCase() + w.slice(1));
  const name = words.join(' ') || text;
  return namespace === 'minecraft' ? name : `${name} (${namespace})`;
}
