// Surface Truth on the page: the dragged rectangle, columns under the
// pointer, the picture, and the canonical bundle text the program accepts.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const S = await import('../../ui/modules/surface_truth.js');

const schema = '"schema":"orven-strandel.world-observatory-review-bundle.v1"';

test('the canonical text orders keys by UTF-8 bytes and escapes only what JSON needs', () => {
  const cases = [
    // The same texts the program's review bundle test stores.
    [{ schema: S.REVIEW_SCHEMA, b: [9223372036854775807n, -1, { '\u{1F600}': 0, '\uFFFF': 1 }], a: '\u0001\n"/\u00e9' },
      `{"a":"\\u0001\\n\\"/\u00e9","b":[9223372036854775807,-1,{"\uFFFF":1,"\u{1F600}":0}],${schema}}\n`],
    [{ schema: S.REVIEW_SCHEMA }, `{${schema}}\n`],
    [{ z: { y: [[], {}], x: null }, t: '\t\b\f\r\u001f\u007f\\', u: 18446744073709551615n, n: -9007199254740991, f: false, schema: S.REVIEW_SCHEMA },
      `{"f":false,"n":-9007199254740991,${schema},"t":"\\t\\b\\f\\r\\u001f\u007f\\\\","u":18446744073709551615,"z":{"x":null,"y":[[],{}]}}\n`],
  ];
  for (const [value, text] of cases) assert.equal(S.canonicalText(value), text);
  assert.ok(S.compareUtf8('\uFFFF', '\u{1F600}') < 0);
  assert.ok('\uFFFF' > '\u{1F600}');  // what the default order would do
});

test('values without one exact form are refused', () => {
  for (const value of [1.5, 2 ** 60, Number.NaN, 2n ** 64n, '\uD800', { [String.fromCharCode(0xDC00)]: 1 }, () => 1]) {
    assert.throws(() => S.canonicalText(value));
  }
});

test('a dragged rectangle is ordered, sized and refused above 1024 chunks', () => {
  const full = S.selectionFrom({ chunkX: 15, chunkZ: -16 }, { chunkX: -16, chunkZ: 15 });
  assert.deepEqual([full.minChunkX, full.minChunkZ, full.maxChunkX, full.maxChunkZ, full.count, full.tooLarge],
    [-16, -16, 15, 15, 1024, false]);
  const over = S.selectionFrom({ chunkX: 0, chunkZ: 0 }, { chunkX: 1024, chunkZ: 0 });
  assert.equal(over.count, 1025);
  assert.equal(over.tooLarge, true);
  assert.match(S.selectionText(over), /at most 1024 per scan/);
});

const column = (fill) => new Array(256).fill(fill);
const record = {
  minChunkX: -1, minChunkZ: 0, maxChunkX: 1, maxChunkZ: 0,
  chunks: [{
    chunkX: -1, chunkZ: 0, palette: ['minecraft:stone', 'minecraft:water[level=0]'],
    topBlocks: column(0).map((v, i) => (i === 1 ? 1 : i === 2 ? 65535 : 0)),
    surfaceY: column(64).map((v, i) => (i === 2 ? -32768 : v)),
    biomePalette: ['minecraft:plains'], topBiomes: column(0),
    waterY: column(-32768).map((v, i) => (i === 1 ? 64 : v)),
    skyLight: column(15), blockLight: column(255), lightComplete: false, chunkRevision: 'x',
  }],
  diagnostics: [{ chunkX: 0, chunkZ: 0, code: 'NBT_SECTIONS_MISSING', message: 'Chunk has no sections list.' }],
  warnings: [{ chunkX: -1, chunkZ: 0, code: 'LIGHT_INCOMPLETE', message: 'not lit' },
    { chunkX: 1, chunkZ: 0, code: 'SECTIONS_OUTSIDE_HEIGHT', message: 'Section 100 lies outside.' }],
};

test('columns under the pointer say block, height, water, biome and light', () => {
  const index = S.indexSurface(record);
  const water = S.columnAt(index, -15, 0);
  assert.deepEqual([water.block, water.y, water.waterY, water.biome, water.skyLight, water.blockLight, water.unlit],
    ['minecraft:water[level=0]', 64, 64, 'minecraft:plains', 15, null, true]);
  assert.match(S.columnText(water), /Y 64 · water · minecraft:plains · sky 15 · block light not stored/);
  assert.equal(S.columnAt(index, -14, 0).block, null);
  assert.match(S.columnText(S.columnAt(index, 3, 3)), /NBT_SECTIONS_MISSING: Chunk has no sections list/);
  assert.equal(S.columnAt(index, 17, 0).state, 'missing');
  // Only the light warning marks a chunk not light-complete.
  assert.deepEqual(S.unlitWarnings(record).map((w) => w.chunkX), [-1]);
  assert.deepEqual(S.otherWarnings(record).map((w) => w.code), ['SECTIONS_OUTSIDE_HEIGHT']);
  assert.equal(index.unlit.has('1,0'), false);
});

test('the picture has a pixel per column: coloured tops, corrupt chunks marked, missing ones clear', () => {
  const { width, height, pixels } = S.surfacePixels(S.indexSurface(record));
  assert.equal(width, 48);
  assert.equal(height, 16);
  const at = (x, z) => [...pixels.slice((z * width + x) * 4, (z * width + x) * 4 + 4)];
  assert.equal(at(0, 0)[3], 255);
  assert.equal(at(2, 0)[3], 0);       // only air
  assert.deepEqual(at(20, 0), [190, 52, 52, 255]);
  assert.equal(at(40, 0)[3], 0);
  assert.deepEqual(S.blockColour('minecraft:oak_stairs[facing=north]'), S.blockColour('minecraft:oak_stairs'));
  const light = S.surfacePixels(S.indexSurface(record), 'light');
  assert.equal(light.pixels[3], 255);
});

test('the bundle carries the revisions, counts, codes, snapshot and note', () => {
  const surface = { ...record, worldFingerprint: 'f', coverageRevision: 'c', surfaceRevision: 'abcdef0123456789',
    dimensionId: 'minecraft:overworld', regionRoot: 'region', targetChunkCount: 3, decodedChunkCount: 1,
    missingChunkCount: 1, corruptChunkCount: 1, unlitChunkCount: 1 };
  const bundle = S.composeBundle({ surface, snapshot: { snapshotId: 'surface-x-1' }, note: 'look \u{1F600}' });
  assert.equal(bundle.snapshotId, 'surface-x-1');
  assert.deepEqual(bundle.diagnosticCodes, ['NBT_SECTIONS_MISSING']);
  assert.ok(S.canonicalText(bundle).startsWith('{"counts":{"corruptChunkCount":1,'));
  assert.equal(S.bundleFileName(surface), 'review-abcdef012345.json');
  assert.equal(S.composeBundle({ surface }).snapshotId, undefined);
});

test('diagnostics that say the same are one line with a count and a few chunks', () => {
  const warnings = [];
  for (let i = 0; i < 1024; i++) warnings.push({ chunkX: i % 32, chunkZ: i >> 5, code: 'LIGHT_INCOMPLETE', message: 'Chunk is not light-complete.' });
  warnings.push({ chunkX: 5, chunkZ: 5, code: 'OTHER', message: 'Else.' });
  const groups = S.groupDiagnostics(warnings);
  assert.equal(groups.length, 2);
  assert.deepEqual(groups[0], { code: 'LIGHT_INCOMPLETE', message: 'Chunk is not light-complete.', count: 1024,
    chunks: [[0, 0], [1, 0], [2, 0], [3, 0]] });
  assert.deepEqual(groups[1].chunks, [[5, 5]]);
  assert.deepEqual(S.groupDiagnostics(undefined), []);
});

test('the workbench\u2019s own block colours read as the blocks and never as missing-texture magenta', async () => {
  const { looksMissing } = await import('../../ui/modules/block_colours.js');
  assert.deepEqual(S.blockColour('minecraft:stone'), [125, 125, 125]);
  assert.deepEqual(S.blockColour('minecraft:water[level=0]'), [63, 118, 228]);
  const [r, g, b] = S.blockColour('minecraft:dirt');
  assert.ok(r > g && g > b, 'dirt is brown');
  for (let i = 0; i < 2000; i++) {
    const colour = S.blockColour(`somemod:block_${i}`);
    assert.equal(looksMissing(colour), false, `somemod:block_${i} is ${colour}`);
  }
  assert.equal(looksMissing([248, 0, 248]), true);
});

test('a failed bundle save names the folder and leaves out the error number', () => {
  assert.equal(S.bundleErrorText('Could not create review temporary file: Read-only file system (os error 30)', '/media/ro'),
    'The review bundle could not be written into /media/ro: Read-only file system. Choose a folder you can write to.');
  assert.equal(S.bundleErrorText('Review export directory does not exist.', '/gone'), 'The folder /gone does not exist. Choose another folder.');
  assert.equal(S.bundleErrorText('Review filename must be a safe JSON basename.', '/x'),
    'The review bundle could not be saved: Review filename must be a safe JSON basename.');
});
