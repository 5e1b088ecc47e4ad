// Colours from the resource catalogue: which states a surface asks for, tints
// by class and biome, fallbacks and missing states, and the panel's filters.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const R = await import('../../ui/modules/resource_catalogue.js');
const { NO_ENTRY } = await import('../../ui/modules/surface_truth.js');

const entry = (blockState, status, extra = {}) => ({ blockState, blockId: blockState, status, tint: 'none', diagnostics: [], ...extra });

test('the request holds the distinct top states of decoded chunks, capped at 4096', () => {
  const chunk = (palette, topBlocks) => ({ palette, topBlocks });
  const index = { chunks: new Map([
    ['0,0', chunk(['minecraft:stone', 'minecraft:dirt', 'minecraft:unused'], [1, 0, NO_ENTRY, 1])],
    ['1,0', chunk(['minecraft:grass_block[snowy=false]'], [0, 0])],
  ]) };
  assert.deepEqual(R.surfaceStates(index), {
    states: ['minecraft:dirt', 'minecraft:grass_block[snowy=false]', 'minecraft:stone'], truncated: false });
  const many = Array.from({ length: 4097 }, (_, i) => `t:s${i}`);
  const big = R.surfaceStates({ chunks: new Map([['0,0', chunk(many, many.map((_, i) => i))]]) });
  assert.equal(big.states.length, 4096);
  assert.equal(big.truncated, true);
  assert.deepEqual(R.catalogueRequest({ profilePath: '/p', summary: { fingerprint: 'fp' } }, ['a']),
    { profilePath: '/p', profileFingerprint: 'fp', blockStates: ['a'] });
});

test('columns take the average colour times the tint of their biome', () => {
  const cases = [
    [entry('s', 'resolved', { averageColor: { r: 125, g: 125, b: 125, a: 255 } }), 'minecraft:plains',
      { rgb: [125, 125, 125], alpha: 255, kind: 'resolved' }],
    [entry('g', 'resolved', { averageColor: { r: 255, g: 255, b: 255, a: 255 }, tint: 'grass' }), 'minecraft:swamp',
      { rgb: [106, 112, 57], alpha: 255, kind: 'resolved' }],
    [entry('g', 'resolved', { averageColor: { r: 255, g: 255, b: 255, a: 255 }, tint: 'grass' }), 'mod:elsewhere',
      { rgb: [145, 189, 89], alpha: 255, kind: 'resolved' }],
    [entry('m', 'fallback', { averageColor: { r: 141, g: 62, b: 30, a: 255 } }), null,
      { rgb: [141, 62, 30], alpha: 255, kind: 'fallback' }],
    [entry('f', 'fallback'), null, { rgb: R.NEUTRAL, kind: 'neutral' }],
    [entry('x', 'missing'), null, { rgb: R.NEUTRAL, kind: 'missing' }],
    [undefined, null, { rgb: R.NEUTRAL, kind: 'unknown' }],
  ];
  for (const [e, biome, expected] of cases) assert.deepEqual(R.columnColour(e, biome), expected);
  assert.equal(R.tintColour('unsupported', 'minecraft:plains'), null);
});

test('entries filter by status and diagnostic code, and the stack tells whether a client jar is there', () => {
  const entries = [
    entry('a', 'resolved'),
    entry('b', 'fallback', { diagnostics: [{ code: 'rotated_variant' }] }),
    entry('c', 'missing', { diagnostics: [{ code: 'missing_blockstate_asset' }] }),
  ];
  assert.deepEqual(R.filterEntries(entries, { status: 'fallback' }).map((e) => e.blockState), ['b']);
  assert.deepEqual(R.filterEntries(entries, { code: 'missing_blockstate_asset' }).map((e) => e.blockState), ['c']);
  assert.deepEqual(R.filterEntries(entries, {}).length, 3);
  assert.deepEqual(R.diagnosticCodes(entries), ['missing_blockstate_asset', 'rotated_variant']);
  // Filters that leave nothing say so.
  for (const [filter, line] of [
    [{ status: 'missing' }, 'No entry is missing.'],
    [{ status: 'fallback' }, 'No entry is a fallback.'],
    [{ code: 'rotated_variant' }, 'No entry is marked \u201cTurned on its side\u201d.'],
    [{ status: 'resolved', code: 'rotated_variant' }, 'No resolved entry is marked \u201cTurned on its side\u201d.'],
    [{}, 'The catalogue has no entries.'],
  ]) assert.equal(R.noEntriesText(filter), line, JSON.stringify(filter));
  // Diagnostics read as words, never as the catalogue's codes.
  assert.equal(R.diagnosticWords('missing_blockstate_asset'), 'No blockstate file');
  assert.equal(R.diagnosticWords('some_new_code'), 'Some new code');
  assert.equal(R.fidelityWords('diagnostic_fallback'), 'not from its model');
  assert.equal(R.hasClientLayer({ resourceStack: [{ kind: 'resource_pack' }] }), false);
  assert.equal(R.hasClientLayer({ resourceStack: [{ kind: 'minecraft_client' }] }), true);
  // States without a colour of the catalogue are drawn in the workbench's own.
  assert.deepEqual(R.legendRows({ entries }, ['a', 'z']).map((r) => [r.state, r.status, r.kind]),
    [['a', 'resolved', 'workbench'], ['z', 'missing', 'workbench']]);
});

test('a state takes the catalogue colour only where the catalogue has one', () => {
  const index = R.indexCatalogue({ entries: [
    entry('minecraft:stone', 'resolved', { averageColor: { r: 125, g: 125, b: 125, a: 255 } }),
    entry('minecraft:grass_block[snowy=false]', 'resolved', { averageColor: { r: 255, g: 255, b: 255, a: 255 }, tint: 'grass' }),
    entry('mod:odd', 'fallback', { averageColor: { r: 141, g: 62, b: 30, a: 255 } }),
    entry('mod:grey', 'fallback'),
    entry('mod:gone', 'missing'),
  ] });
  const cases = [
    ['minecraft:stone', [125, 125, 125]],
    ['minecraft:grass_block[snowy=false]', [145, 189, 89]],
    ['mod:odd', [141, 62, 30]],
    ['mod:grey', null],
    ['mod:gone', null],
    ['minecraft:not_asked', null],
  ];
  for (const [state, want] of cases) assert.deepEqual(R.catalogueStateColour(index, state), want, state);
  assert.equal(R.catalogueStateColour(null, 'minecraft:stone'), null);
});

test('files of mods/ the stack left out are told apart from the stated limitations', () => {
  const record = { limitations: [
    'Only static full-cube block models are resolved, and only where the blockstate names one deterministic answer.',
    'Skipped mods/half.jar: it is not a ZIP archive, so it cannot be a mod.',
    'Skipped mods/a: b.jar: it is a folder, not a mod file.',
  ] };
  assert.deepEqual(R.splitLimitations(record), {
    skipped: [{ file: 'mods/half.jar', reason: 'it is not a ZIP archive, so it cannot be a mod.' },
      { file: 'mods/a: b.jar', reason: 'it is a folder, not a mod file.' }],
    stated: [record.limitations[0]],
  });
  assert.deepEqual(R.splitLimitations(null), { skipped: [], stated: [] });
});

test('water takes the biome\'s water colour and lava keeps its own', () => {
  const water = entry('minecraft:water[level=0]', 'resolved', { averageColor: { r: 177, g: 177, b: 177, a: 180 }, tint: 'water' });
  const lava = entry('minecraft:lava[level=0]', 'resolved', { averageColor: { r: 216, g: 104, b: 26, a: 255 } });
  assert.deepEqual(R.columnColour(water, 'minecraft:plains').rgb, [44, 82, 158]);
  assert.deepEqual(R.columnColour(water, 'minecraft:warm_ocean').rgb, [47, 148, 165]);
  assert.deepEqual(R.columnColour(lava, 'minecraft:plains').rgb, [216, 104, 26]);
  assert.deepEqual(R.legendRows({ entries: [water, lava] }, ['minecraft:water[level=0]', 'minecraft:lava[level=0]'])
    .map((r) => [r.kind, r.tint]), [['resolved', 'water'], ['resolved', 'none']]);
});

// A mod pack without the client jar: the catalogue has no colour for the
// vanilla blocks, so each keeps the workbench's own (grass, sand and water
// differ), a block the pack does colour takes the pack's, and the legend
// says which were used.
test('blocks the profile gives no colour keep the workbench\'s own, and the legend says what was used', () => {
  const states = ['minecraft:grass_block[snowy=false]', 'minecraft:sand', 'minecraft:water[level=0]', 'mod:glade', 'minecraft:air'];
  const index = R.indexCatalogue({ entries: [
    entry('minecraft:grass_block[snowy=false]', 'missing', { diagnostics: [{ code: 'missing_blockstate_asset' }] }),
    entry('minecraft:sand', 'missing'),
    entry('minecraft:water[level=0]', 'missing'),
    entry('mod:glade', 'resolved', { averageColor: { r: 10, g: 200, b: 30, a: 255 } }),
  ] });
  const drawn = states.slice(0, 4).map((state) => R.drawnColour(index.get(state), state));
  assert.deepEqual(drawn.map((c) => c.kind), ['workbench', 'workbench', 'workbench', 'resolved']);
  assert.equal(new Set(drawn.map((c) => c.rgb.join())).size, 4, 'grass, sand, water and the mod\'s block differ');
  assert.ok(drawn[0].rgb[1] > drawn[0].rgb[0] && drawn[0].rgb[1] > drawn[0].rgb[2], 'grass is green');
  assert.ok(drawn[2].rgb[2] > drawn[2].rgb[0] + 60, 'water is blue');
  assert.ok(drawn[1].rgb[0] > 180 && drawn[1].rgb[1] > 180, 'sand is light');
  assert.deepEqual(R.catalogueColourUse(index, states), { textured: 1, workbench: 3 });

  const pack = { profile: 'My Test Pack', hasClient: false };
  assert.deepEqual(R.colourSourceOf({ ...pack, textured: 1, workbench: 3 }), {
    short: 'textures and workbench colours (no client jar)',
    long: 'Colours: textures of My Test Pack for 1 block state, the workbench\u2019s own for the other 3, as My Test Pack has no Minecraft client jar',
  });
  assert.deepEqual(R.colourSourceOf({ ...pack, textured: 0, workbench: 3 }), {
    short: 'workbench colours (no client jar)', long: 'Colours: the workbench\u2019s own, as My Test Pack has no Minecraft client jar' });
  // With the client jar every block has its texture, and the legend says so.
  assert.deepEqual(R.colourSourceOf({ profile: 'My Test Pack', hasClient: true, textured: 4, workbench: 0 }),
    { short: 'textures of My Test Pack', long: 'Colours: textures of My Test Pack' });
  assert.equal(R.colourSourceOf(null).short, 'workbench colours (no profile)');
});
