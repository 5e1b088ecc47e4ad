// The workbench's own block colours, for when no source profile gives the
// blocks' textures: near the colour each block's top shows in the game, so
// stone reads grey, dirt brown and water blue. None of them is the magenta
// and black the game draws for a missing texture, so nothing here can be
// mistaken for "missing".

import { hslToRgb } from './biome_colors.js';

const TABLE = Object.freeze({
  'minecraft:stone': [125, 125, 125],
  'minecraft:deepslate': [80, 80, 84],
  'minecraft:granite': [149, 103, 86],
  'minecraft:diorite': [188, 188, 188],
  'minecraft:andesite': [136, 136, 137],
  'minecraft:tuff': [108, 109, 102],
  'minecraft:calcite': [223, 224, 221],
  'minecraft:bedrock': [85, 85, 85],
  'minecraft:gravel': [131, 127, 126],
  'minecraft:sand': [219, 207, 163],
  'minecraft:red_sand': [190, 102, 33],
  'minecraft:sandstone': [216, 203, 155],
  'minecraft:dirt': [134, 96, 67],
  'minecraft:coarse_dirt': [119, 85, 59],
  'minecraft:rooted_dirt': [144, 103, 76],
  'minecraft:podzol': [91, 63, 24],
  'minecraft:mud': [60, 57, 60],
  'minecraft:clay': [160, 166, 179],
  'minecraft:grass_block': [124, 168, 82],
  'minecraft:mycelium': [111, 99, 105],
  'minecraft:moss_block': [89, 109, 45],
  'minecraft:snow': [249, 254, 254],
  'minecraft:snow_block': [249, 254, 254],
  'minecraft:powder_snow': [248, 253, 253],
  'minecraft:ice': [145, 183, 253],
  'minecraft:packed_ice': [141, 180, 250],
  'minecraft:blue_ice': [116, 167, 253],
  'minecraft:water': [63, 118, 228],
  'minecraft:lava': [207, 92, 20],
  'minecraft:obsidian': [15, 10, 24],
  'minecraft:netherrack': [97, 38, 38],
  'minecraft:soul_sand': [81, 62, 50],
  'minecraft:soul_soil': [75, 57, 46],
  'minecraft:basalt': [80, 81, 86],
  'minecraft:blackstone': [42, 36, 41],
  'minecraft:magma_block': [142, 63, 31],
  'minecraft:crimson_nylium': [130, 31, 31],
  'minecraft:warped_nylium': [43, 114, 101],
  'minecraft:glowstone': [171, 131, 84],
  'minecraft:end_stone': [219, 222, 158],
  'minecraft:coal_ore': [105, 105, 105],
  'minecraft:iron_ore': [136, 129, 122],
  'minecraft:gold_ore': [145, 133, 106],
  'minecraft:diamond_ore': [121, 141, 140],
  'minecraft:gold_block': [246, 208, 61],
  'minecraft:diamond_block': [98, 237, 228],
  'minecraft:iron_block': [220, 220, 220],
  'minecraft:oak_leaves': [60, 120, 30],
  'minecraft:birch_leaves': [96, 140, 58],
  'minecraft:spruce_leaves': [58, 94, 58],
  'minecraft:jungle_leaves': [48, 130, 20],
  'minecraft:oak_log': [109, 85, 50],
  'minecraft:birch_log': [216, 215, 210],
  'minecraft:spruce_log': [58, 37, 16],
  'minecraft:oak_planks': [162, 130, 78],
  'minecraft:cobblestone': [127, 127, 127],
  'minecraft:mossy_cobblestone': [110, 118, 94],
  'minecraft:terracotta': [152, 94, 67],
  'minecraft:cactus': [85, 127, 43],
  'minecraft:pumpkin': [198, 118, 24],
  'minecraft:melon': [111, 145, 30],
  'minecraft:short_grass': [110, 160, 70],
  'minecraft:tall_grass': [110, 160, 70],
  'minecraft:fern': [100, 150, 65],
  'minecraft:seagrass': [40, 110, 60],
  'minecraft:kelp': [70, 120, 40],
  'minecraft:kelp_plant': [70, 120, 40],
});

// Parts of a block name and the colour family they give a block the table
// does not know, the first match winning.
const FAMILIES = [
  ['water', [63, 118, 228]], ['lava', [207, 92, 20]], ['ice', [145, 183, 253]], ['snow', [245, 250, 250]],
  ['leaves', [70, 125, 40]], ['grass', [110, 160, 70]], ['moss', [89, 109, 45]], ['vine', [70, 115, 40]],
  ['log', [105, 80, 48]], ['wood', [105, 80, 48]], ['planks', [160, 128, 78]], ['stem', [95, 60, 70]],
  ['sand', [214, 200, 150]], ['dirt', [134, 96, 67]], ['mud', [70, 62, 60]], ['gravel', [131, 127, 126]],
  ['ore', [120, 118, 115]], ['deepslate', [80, 80, 84]], ['stone', [122, 122, 122]], ['brick', [150, 97, 83]],
  ['terracotta', [152, 94, 67]], ['nether', [97, 38, 38]], ['end_', [219, 222, 158]], ['copper', [190, 110, 80]],
];

// A stable colour from the name: earthy hues only (orange through green to
// blue), never the purples and pinks near the missing-texture magenta.
function hashedColour(name) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < name.length; i++) hash = Math.imul(hash ^ name.charCodeAt(i), 0x01000193) >>> 0;
  const hue = 25 + (hash % 200);         // 25..224 degrees
  const saturation = 0.22 + ((hash >>> 9) % 18) / 100;
  const lightness = 0.38 + ((hash >>> 17) % 20) / 100;
  return hslToRgb(hue / 360, saturation, lightness);
}

// The colour of a block by its name ("minecraft:stone", no properties).
export function defaultBlockColour(name) {
  const known = TABLE[name];
  if (known) return known;
  const path = name.slice(name.indexOf(':') + 1);
  const family = FAMILIES.find(([part]) => path.includes(part));
  return family ? family[1] : hashedColour(name);
}

// Whether a colour could pass for the missing-texture magenta: red and blue
// both well above green.
export function looksMissing([r, g, b]) {
  return r > g + 60 && b > g + 60;
}
