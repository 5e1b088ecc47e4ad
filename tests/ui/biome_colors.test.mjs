// The map's biome colours: one of the workbench's own for every vanilla
// biome, colours an archive declares winning over them, stable colours for
// the rest.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const { vanillaBiomeColors, createBiomeColourTable, parseColour, fallbackColour, biomeDisplayName } =
  await import('../../ui/modules/biome_colors.js');

const shared = process.env.QRN_SHARED_DIR || fileURLToPath(new URL('../../../shared', import.meta.url));
const lists = join(shared, 'vanilla', 'parameter-lists');

function biomesOfLists() {
  const ids = new Set();
  for (const file of readdirSync(lists).filter((f) => f.endsWith('.json'))) {
    for (const entry of JSON.parse(readFileSync(join(lists, file), 'utf8'))) ids.add(entry.biome);
  }
  return ids;
}

const endBiomes = ['minecraft:the_end', 'minecraft:end_highlands', 'minecraft:end_midlands',
  'minecraft:small_end_islands', 'minecraft:end_barrens'];

test('every biome of the carried parameter lists, and the End\'s, has its own colour', () => {
  const ids = [...biomesOfLists(), ...endBiomes];
  assert.ok(ids.length >= 64, `only ${ids.length} biomes found in ${lists}`);
  const table = createBiomeColourTable();
  for (const id of ids) {
    assert.ok(parseColour(vanillaBiomeColors[id]), `${id} has no colour`);
    assert.equal(table.sourceOf(id), 'vanilla');
  }
  const colours = ids.map((id) => vanillaBiomeColors[id]);
  assert.equal(new Set(colours).size, colours.length, 'two biomes share a colour');
});

test('colours declared by archives win; malformed ones are ignored', () => {
  const table = createBiomeColourTable({
    'minecraft:plains': '#ff0010',
    'minecraft:desert': 'ff0010',
    'minecraft:forest': '#12345',
    'orven_vantrel:peaks': '#A0b0C0',
    'minecraft:river': 42,
  });
  assert.deepEqual(table.colourOf('minecraft:plains'), [255, 0, 16]);
  assert.equal(table.sourceOf('minecraft:plains'), 'declared');
  assert.equal(table.hexOf('minecraft:desert'), vanillaBiomeColors['minecraft:desert']);
  assert.equal(table.hexOf('minecraft:forest'), vanillaBiomeColors['minecraft:forest']);
  assert.equal(table.hexOf('minecraft:river'), vanillaBiomeColors['minecraft:river']);
  assert.equal(table.hexOf('orven_vantrel:peaks'), '#a0b0c0');
  assert.equal(createBiomeColourTable(null).hexOf('minecraft:plains'), vanillaBiomeColors['minecraft:plains']);
});

test('a biome without any colour gets one that depends only on its id', () => {
  const a = createBiomeColourTable();
  const b = createBiomeColourTable();
  assert.deepEqual(a.colourOf('mod:crystal_fields'), b.colourOf('mod:crystal_fields'));
  assert.deepEqual(a.colourOf('mod:crystal_fields'), fallbackColour('mod:crystal_fields'));
  assert.notDeepEqual(fallbackColour('mod:a'), fallbackColour('mod:b'));
  assert.equal(a.sourceOf('mod:crystal_fields'), 'generated');
  for (const channel of fallbackColour('x:y')) assert.ok(Number.isInteger(channel) && channel >= 0 && channel <= 255);
});

test('biome names read as words', () => {
  assert.equal(biomeDisplayName('minecraft:old_growth_pine_taiga'), 'Old Growth Pine Taiga');
  assert.equal(biomeDisplayName('terralith:cave/crystal_caves'), 'Cave Crystal Caves (terralith)');
  assert.equal(biomeDisplayName('plains'), 'Plains');
});

test('the map takes an archive colour only from a colour file or a declared grass or foliage colour', async () => {
  const { mapColoursOf, declaredMapColours, colourChoiceOf } = await import('../../ui/modules/biome_colors.js');
  // As the game's client jar reads: surface falls back to water for most biomes.
  const summary = {
    biomeColors: {
      'minecraft:forest': '#3f76e4',     // water only
      'minecraft:badlands': '#90814d',   // grass declared
      'minecraft:plains': '#ff0010',     // colour file beside a water colour
      'minecraft:swamp': '#3f76e4',      // a later archive's water over an earlier grass colour
      'mod:glade': '#7fb238',
    },
    biomeColorModes: {
      grass: { 'minecraft:badlands': '#90814d', 'minecraft:swamp': '#6a7039', 'mod:glade': '#7fb238' },
      foliage: { 'mod:leafy': '#77ab2f' },
      water: { 'minecraft:forest': '#3f76e4', 'minecraft:badlands': '#3f76e4', 'minecraft:plains': '#3f76e4',
        'minecraft:swamp': '#3f76e4' },
    },
  };
  assert.deepEqual(mapColoursOf(summary), {
    'minecraft:badlands': '#90814d', 'minecraft:plains': '#ff0010', 'minecraft:swamp': '#6a7039',
    'mod:glade': '#7fb238', 'mod:leafy': '#77ab2f',
  });
  assert.deepEqual(declaredMapColours('workbench', summary), {});
  assert.deepEqual(declaredMapColours('archives', null), {});
  assert.equal(colourChoiceOf('archives'), 'archives');
  assert.equal(colourChoiceOf('nonsense'), 'archives');
  // The forest keeps the workbench's green, never the water's blue.
  const table = createBiomeColourTable(declaredMapColours('archives', summary));
  assert.equal(table.hexOf('minecraft:forest'), vanillaBiomeColors['minecraft:forest']);
  assert.equal(table.sourceOf('minecraft:badlands'), 'declared');
});
