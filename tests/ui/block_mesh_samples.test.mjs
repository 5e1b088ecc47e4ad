// The page's block-mesh decoder on bundles the program wrote (into the build
// folder, by the program's own sample test): a record of known values and
// the mesh command's bundle of a world of real blocks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const M = await import('../../ui/modules/block_mesh.js');

const folder = process.env.QRN_BLOCK_MESH_DIR;
const read = (name) => {
  const bytes = readFileSync(join(folder, name));
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
};
const expectedOf = (name) => JSON.parse(readFileSync(join(folder, name), 'utf8'));

test('a record of known values decodes field by field', () => {
  const expected = expectedOf('record.json');
  const mesh = M.decodeBlockMesh(read('record.qrnbm'));
  assert.equal(mesh.generationId, BigInt(expected.generationId));
  for (const key of ['chunkX', 'chunkZ', 'minSectionY', 'sectionCount', 'sourceRevision', 'atlasWidth', 'atlasHeight']) {
    assert.equal(mesh[key], expected[key], key);
  }
  assert.deepEqual(mesh.bounds, [0, 0, 0, 16, 32, 16]);
  assert.deepEqual([...mesh.regions].map(([id, r]) => [id, [r.x, r.y, r.width, r.height]]), Object.entries(expected.regions));
  assert.equal(mesh.quads.count, expected.quads.length);
  expected.quads.forEach((q, i) => {
    const got = M.quadAt(mesh, i);
    assert.deepEqual({ ...got, positions: got.positions.map((p) => p.map((v) => Math.fround(v))) },
      { ...q, positions: q.positions.map((p) => p.map((v) => Math.fround(v))) }, `quad ${i}`);
  });
  assert.deepEqual(M.unpackShading(M.quadAt(mesh, 0).shading[0]), { occlusion: 205, block: 15, sky: 3, lit: true });
  assert.deepEqual([...mesh.atlasPixels.subarray(4 * 300, 4 * 301)], [300 & 255, 1, 7, 255]);
});

test('the command\u2019s bundle of a world decodes to its quads, digests and atlas', () => {
  const expected = expectedOf('world.json');
  const mesh = M.decodeBlockMesh(read('world.qrnbm'));
  assert.equal(mesh.quads.count, expected.quads);
  assert.deepEqual({ geometry: mesh.geometryDigest, mesh: mesh.meshDigest, atlas: mesh.atlasDigest }, expected.digests);
  assert.equal(mesh.generationId, BigInt(expected.request.generationId));
  assert.deepEqual([mesh.chunkX, mesh.chunkZ, mesh.minSectionY, mesh.sectionCount], [0, 0, 4, 1]);
  assert.equal(mesh.resourceRevision, expected.request.resourceRevision);
  assert.ok(mesh.quads.count > 0);

  // Only the unknown mod's block at (12, 1, 0) is drawn as a checkerboard.
  const quads = Array.from({ length: mesh.quads.count }, (_, i) => M.quadAt(mesh, i));
  const diagnostic = quads.filter((q) => q.diagnostic);
  assert.ok(diagnostic.length > 0);
  for (const q of diagnostic) {
    assert.equal(q.layer, M.LAYERS.diagnostic);
    for (const [x, y, z] of q.positions) assert.ok(x >= 12 && x <= 13 && y >= 1 && y <= 2 && z >= 0 && z <= 1, `${x},${y},${z}`);
  }
  // Water is fluid with the water tint; leaves take the foliage tint; every
  // quad's texture has its region.
  const water = quads.filter((q) => q.layer === M.LAYERS.fluid);
  assert.ok(water.length > 0 && water.every((q) => q.tintClass === 3));
  assert.ok(quads.some((q) => q.texture.includes('leaves') && q.tintClass === 2));
  assert.ok(quads.every((q) => mesh.regions.has(q.texture)));
  assert.ok(quads.every((q) => q.biome === 'minecraft:forest'));
  const { solid, blended } = M.drawOrder(mesh);
  assert.equal(solid.length + blended.length, mesh.quads.count);
  assert.ok(quads.some((q) => q.texture === 'minecraft:block/glass' && q.layer === M.LAYERS.cutout), 'the glass');
  assert.deepEqual(blended.map((i) => mesh.quads.layer[i]), water.map(() => M.LAYERS.fluid), 'the water after the rest');
});
