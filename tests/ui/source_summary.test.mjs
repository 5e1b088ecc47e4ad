// What the Sources area makes of a profile summary: counts, the preview
// version that fits, the archive choice, declared colours and the Brelloc
// configuration.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const S = await import('../../ui/modules/source_summary.js');
const { colourToHex, fallbackColour, vanillaBiomeColors } = await import('../../ui/modules/biome_colors.js');

const summary = {
  inventory: { mods: 2, datapacks: 1, biomes: 3, warnings: 1 },
  previewSources: [
    { key: 'mod_jar:mods/a.jar' }, { key: 'mod_jar:mods/b.jar' }, { key: 'datapack_zip:datapacks/c.zip' },
  ],
  // A biome that declares only its water colour has that as its surface
  // colour, as the game's own river does.
  biomeColors: { 'minecraft:plains': '#ff0010', 'minecraft:river': '#3f76e4', 'mod:glade': '#7fb238' },
  biomeColorModes: {
    surface: { 'minecraft:plains': '#ff0010', 'minecraft:river': '#3f76e4', 'mod:glade': '#7fb238' },
    grass: { 'mod:glade': '#7fb238' }, foliage: { 'mod:glade': '#77ab2f' },
    water: { 'minecraft:river': '#3f76e4', 'mod:glade': '#3f76e4', 'mod:lake': '#000001' },
  },
};

test('the fourteen counts come in their order with labels, missing ones as 0', () => {
  const rows = S.inventoryRows(summary);
  assert.equal(rows.length, 14);
  assert.deepEqual(rows.slice(0, 3), [
    { key: 'mods', label: 'Mod jars', one: 'Mod jar', count: 2 },
    { key: 'datapacks', label: 'Datapacks', one: 'Datapack', count: 1 },
    { key: 'resourcepacks', label: 'Resource packs', one: 'Resource pack', count: 0 }]);
  assert.deepEqual(rows.at(-1), { key: 'warnings', label: 'Warnings', one: 'Warning', count: 1 });
  assert.equal(rows.find((r) => r.key === 'configs').one, 'Config file');
  assert.equal(S.inventoryRows(null).every((r) => r.count === 0), true);
});

test('a profile\'s Minecraft version picks the preview version that generates like it', () => {
  for (const [version, key] of [
    ['1.21.1', '1_21_1'], ['1.21', '1_21_1'], ['1.21.2', '1_21_1'], ['1.21.4', '1_21_4'], ['1.21.9', '1_21_8'],
    ['1.20.1', '1_20'], ['1.20', '1_20'], ['1.20.5', '1_20_4'], ['1.19.2', '1_19'], ['1.22', '1_21_11'],
    ['1.18.2', null], ['unknown', null], ['', null], [undefined, null], ['1.20.1-pre1', null],
  ]) assert.equal(S.previewVersionKey(version), key, version);
});

test('the archive choice: empty takes all; the last archive cannot be unchecked', () => {
  assert.equal(S.isSourceSelected([], 'x'), true);
  let keys = S.toggleSourceKey(summary, [], 'mod_jar:mods/b.jar', false);
  assert.deepEqual(keys, ['mod_jar:mods/a.jar', 'datapack_zip:datapacks/c.zip']);
  keys = S.toggleSourceKey(summary, keys, 'mod_jar:mods/a.jar', false);
  assert.deepEqual(keys, ['datapack_zip:datapacks/c.zip']);
  assert.deepEqual(S.toggleSourceKey(summary, keys, 'datapack_zip:datapacks/c.zip', false), ['datapack_zip:datapacks/c.zip']);
  keys = S.toggleSourceKey(summary, keys, 'mod_jar:mods/b.jar', true);
  assert.deepEqual(keys, ['mod_jar:mods/b.jar', 'datapack_zip:datapacks/c.zip']);
  assert.deepEqual(S.toggleSourceKey(summary, keys, 'mod_jar:mods/a.jar', true), []);
  assert.deepEqual(S.toggleSourceKey(summary, keys, 'mod_jar:gone.jar', true), keys);
  // Read again: archives that went away drop out, all left means all.
  assert.deepEqual(S.keptSourceKeys(summary, ['mod_jar:gone.jar', 'mod_jar:mods/a.jar']), ['mod_jar:mods/a.jar']);
  assert.deepEqual(S.keptSourceKeys(summary, S.previewSourceKeys(summary)), []);
});

test('declared colours list every biome once, and say which replace the workbench\'s own', () => {
  const rows = S.declaredColourRows(summary);
  assert.deepEqual(rows.map((r) => r.id), ['minecraft:plains', 'minecraft:river', 'mod:glade', 'mod:lake']);
  assert.equal(rows[0].surface, '#ff0010');
  assert.match(rows[0].workbench, /^#[0-9a-f]{6}$/);
  assert.equal(rows[0].map, '#ff0010');
  assert.deepEqual(rows[2], { id: 'mod:glade', map: '#7fb238', mapColour: '#7fb238', mapFrom: 'declared', surface: '#7fb238',
    grass: '#7fb238', foliage: '#77ab2f', water: '#3f76e4', workbench: null });
  assert.deepEqual(S.declaredColourRows({}), []);
});

test('the colour the map draws a biome with is never its water colour', () => {
  // [biome, map colour, where it comes from]: a declared colour that may
  // paint the map, else the workbench's own, else one made from the id.
  const generated = colourToHex(fallbackColour('mod:lake'));
  for (const [id, colour, from] of [
    ['minecraft:plains', '#ff0010', 'declared'],
    ['minecraft:river', vanillaBiomeColors['minecraft:river'], 'vanilla'],
    ['mod:glade', '#7fb238', 'declared'],
    ['mod:lake', generated, 'generated'],
  ]) {
    const row = S.declaredColourRows(summary).find((r) => r.id === id);
    assert.deepEqual([row.mapColour, row.mapFrom], [colour, from], id);
    assert.notEqual(row.mapColour, row.water, id);
  }
});

test('the Brelloc configuration in its seven groups, numbers apart from notes', () => {
  const config = {
    _schema: 'orven.vantrel.terrain-config.v1',
    peaks: { _comment: 'Tall ones', height: 320, sharpness_doc: 'How sharp', sharpness: 1.5 },
    summitBand: {}, rangeVariation: { amount: 0.2 }, gorges: [], belt: { width: 12 }, surface: {}, limits: { maxY: 400 },
  };
  const groups = S.brellocGroups(config);
  assert.deepEqual(groups.map((g) => g.name), S.brellocGroupNames);
  assert.deepEqual(groups.map((g) => g.label), ['Peaks', 'Summit band', 'Range variation', 'Gorges', 'Belt', 'Surface', 'Limits']);
  assert.deepEqual(groups[0], { name: 'peaks', label: 'Peaks', values: [{ key: 'height', value: 320 }, { key: 'sharpness', value: 1.5 }],
    notes: [{ key: '_comment', text: 'Tall ones' }, { key: 'sharpness_doc', text: 'How sharp' }] });
  assert.deepEqual(groups[3], { name: 'gorges', label: 'Gorges', values: [], notes: [] });
  assert.equal(S.isMissingBrellocConfig('The active source profile contains no JAR with data/orven_worldgen/vantrel/terrain_config.json.'), true);
  assert.equal(S.isMissingBrellocConfig('The active source profile contains multiple Brelloc configs: a.jar, b.jar. Keep exactly one orven_worldgen JAR active.'), false);
});

test('fingerprints shorten, paths compare without a trailing slash', () => {
  assert.equal(S.shortFingerprint('md5:0123456789abcdef0123456789abcdef'), 'md5:0123456789ab\u2026');
  assert.equal(S.shortFingerprint('md5:unavailable'), 'md5:unavailable');
  assert.equal(S.samePath('/a/b/', '/a/b'), true);
  assert.equal(S.samePath('/', '/'), true);
  assert.equal(S.samePath('/a/b', '/a/c'), false);
  assert.equal(S.samePath(null, null), false);
});

test('the runtime says unknown where the profile does not say', () => {
  assert.equal(S.runtimeText({ minecraftVersion: '1.20.1', loaderId: 'neoforge', loaderVersion: '47.1.0' }), '1.20.1 \u00b7 neoforge 47.1.0');
  // Never "unknown · neoforge", which reads as the loader's name.
  assert.equal(S.runtimeText({ minecraftVersion: 'unknown', loaderId: 'fabric', loaderVersion: 'unknown' }), 'version unknown \u00b7 fabric');
  assert.equal(S.runtimeText({ minecraftVersion: '', loaderId: 'neoforge', loaderVersion: '21.1.77' }),
    'version unknown \u00b7 neoforge 21.1.77');
  assert.equal(S.runtimeText({ minecraftVersion: '1.21.1', loaderId: 'unknown', loaderVersion: 'unknown' }), '1.21.1 \u00b7 loader unknown');
  assert.equal(S.runtimeText({ minecraftVersion: '1.21.1', loaderId: 'vanilla', loaderVersion: 'unknown' }), '1.21.1 \u00b7 no mod loader');
  assert.equal(S.runtimeText({ minecraftVersion: 'unknown', loaderId: 'unknown', loaderVersion: 'unknown' }), 'unknown');
  assert.equal(S.runtimeText(undefined), 'unknown');
});

test('the game jar is named for what it is', () => {
  const gameJar = { sourceKind: 'file', runtimeIdentity: { loaderId: 'vanilla' }, inventory: { mods: 1 } };
  assert.equal(S.inventoryRows(gameJar)[0].label, 'Game jar');
  assert.equal(S.archiveKindLabel(gameJar, { kind: 'mod_jar' }), 'Game jar');
  const mod = { sourceKind: 'file', runtimeIdentity: { loaderId: 'fabric' }, inventory: { mods: 1 } };
  assert.equal(S.inventoryRows(mod)[0].label, 'Mod jars');
  assert.equal(S.archiveKindLabel(mod, { kind: 'mod_jar' }), 'Mod jar');
});

test('a profile with nothing to preview, or only unreadable archives, is unusable with the reason', () => {
  assert.match(S.profileProblem({ sourceKind: 'directory', previewSources: [], warnings: [] }), /holds no mod jar or datapack/);
  assert.match(S.profileProblem({ sourceKind: 'file', previewSources: [], warnings: [] }), /neither a mod jar nor a datapack/);
  // A jar opened alone that is no mod says why.
  assert.equal(S.profileProblem({ sourceKind: 'file', previewSources: [],
    warnings: ['Skipped broken.jar: it is not a ZIP archive, so it cannot be a mod.'] }),
  'This file is no mod, so there is nothing to layer over the game\u2019s data: it is not a ZIP archive, so it cannot be a mod.');
  const broken = 'Could not inspect archive /p/mods/a.jar: Not a zip archive';
  assert.equal(S.profileProblem({ previewSources: [{ key: 'mod_jar:a.jar' }], warnings: [broken] }),
    `The archive cannot be read: ${broken}`);
  assert.equal(S.profileProblem({ previewSources: [{ key: 'a' }, { key: 'b' }], warnings: [broken] }), null);
  assert.equal(S.profileProblem({ previewSources: [{ key: 'a' }], warnings: ['Could not hash x: denied'] }), null);
});

test('long names are shortened in the middle', () => {
  assert.equal(S.middleEllipsis('short.jar', 20), 'short.jar');
  const cut = S.middleEllipsis('create-mechanical-extruder-forge-1.20.1-2.0.3.jar', 21);
  assert.equal([...cut].length, 21);
  assert.ok(cut.startsWith('create-mec') && cut.endsWith('-2.0.3.jar'), cut);
});
