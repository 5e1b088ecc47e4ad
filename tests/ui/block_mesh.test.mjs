// The page's block-mesh decoder on bundles built byte by byte here, and the
// 3D view's pure helpers.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const M = await import('../../ui/modules/block_mesh.js');

// Writes a bundle in the transport form, field by field.
function encode(b) {
  const out = [];
  const u8 = (v) => out.push(v & 0xff);
  const u16 = (v) => { u8(v); u8(v >> 8); };
  const u32 = (v) => { for (let i = 0; i < 4; i++) u8(v >>> (8 * i)); };
  const f32 = (v) => { const d = new DataView(new ArrayBuffer(4)); d.setFloat32(0, v, true); for (let i = 0; i < 4; i++) u8(d.getUint8(i)); };
  const text = (s) => { const bytes = new TextEncoder().encode(s); u32(bytes.length); out.push(...bytes); };
  out.push(...new TextEncoder().encode(b.magic ?? 'QRNBMV2\0'));
  const id = BigInt(b.generationId);
  for (let i = 0n; i < 8n; i++) u8(Number((id >> (8n * i)) & 0xffn));
  u32(b.chunkX); u32(b.chunkZ); u32(b.minSectionY); u16(b.sectionCount); u8(0);
  for (const t of [b.sourceRevision, b.sourceFingerprint, b.resourceRevision, b.dimensionId, b.geometryDigest, b.meshDigest, b.atlasDigest]) text(t);
  for (const v of [0, 0, 0, 16, 16 * b.sectionCount, 16]) f32(v);
  u32(b.atlasWidth); u32(b.atlasHeight);
  u32(b.regions.length);
  for (const [name, x, y, w, h] of b.regions) { text(name); u32(x); u32(y); u32(w); u32(h); }
  u32(b.quads.length);
  for (const q of b.quads) {
    u8(q.layer); text(q.texture); u32(q.tintIndex); u8(q.diagnostic ?? (q.layer === 4 ? 1 : 0)); text(q.biome);
    u8(q.tintClass); u8(q.bright);
    for (const s of q.shading) { u8(s >>> 8); u8(s >>> 16); u8(s >>> 24); u8(s & 1); }
    for (const p of q.positions) { p.forEach(f32); q.normal.forEach(f32); }
    for (const [u, v] of q.uvs) { f32(u); f32(v); }
  }
  u32(b.pixels.length); out.push(...b.pixels);
  out.push(...(b.trailing ?? []));
  return new Uint8Array(out).buffer;
}

const top = (y, texture, extra = {}) => ({
  layer: 0, texture, tintIndex: -1, biome: 'minecraft:plains', tintClass: 0, bright: 0,
  shading: [0xff000000, 0xcd0f0301, 0x9b000000, 0x69000000],
  positions: [[0, y, 0], [0, y, 1], [1, y, 1], [1, y, 0]], normal: [0, 1, 0],
  uvs: [[0, 0], [0, 16], [16, 16], [16, 0]], ...extra,
});

function sample(over = {}) {
  const pixels = [];
  for (let i = 0; i < 32 * 16; i++) pixels.push(i & 0xff, 7, 9, 255);
  return {
    generationId: '18446744073709551615', chunkX: -3, chunkZ: 7, minSectionY: -1, sectionCount: 2,
    sourceRevision: 'src', sourceFingerprint: 'fp', resourceRevision: 'res', dimensionId: 'minecraft:overworld',
    geometryDigest: 'a'.repeat(64), meshDigest: 'b'.repeat(64), atlasDigest: 'c'.repeat(64),
    atlasWidth: 32, atlasHeight: 16,
    regions: [['minecraft:block/stone', 0, 0, 16, 16], ['orven:diagnostic/missing_model', 16, 0, 16, 16]],
    quads: [
      top(1, 'minecraft:block/stone'),
      top(2, 'orven:diagnostic/missing_model', { layer: 4, biome: 'orven:unknown_biome' }),
      top(3, 'minecraft:block/stone', { layer: 3, tintIndex: 0, tintClass: 3, bright: 1 }),
    ],
    pixels,
    ...over,
  };
}

test('a bundle decodes field by field', () => {
  const mesh = M.decodeBlockMesh(encode(sample()));
  assert.equal(mesh.generationId, 18446744073709551615n);
  assert.deepEqual([mesh.chunkX, mesh.chunkZ, mesh.minSectionY, mesh.sectionCount, mesh.lod], [-3, 7, -1, 2, 0]);
  assert.deepEqual([mesh.sourceRevision, mesh.dimensionId, mesh.meshDigest], ['src', 'minecraft:overworld', 'b'.repeat(64)]);
  assert.deepEqual(mesh.bounds, [0, 0, 0, 16, 32, 16]);
  assert.deepEqual(mesh.regions.get('orven:diagnostic/missing_model'), { x: 16, y: 0, width: 16, height: 16 });
  assert.equal(mesh.quads.count, 3);
  const q = M.quadAt(mesh, 1);
  assert.deepEqual([q.layer, q.texture, q.diagnostic, q.biome, q.tintIndex], [4, 'orven:diagnostic/missing_model', true, 'orven:unknown_biome', -1]);
  assert.deepEqual(q.positions[2], [1, 2, 1]);
  assert.deepEqual(q.uvs[1], [0, 16]);
  assert.deepEqual(q.normal, [0, 1, 0]);
  assert.deepEqual(M.quadAt(mesh, 0).shading, [0xff000000, 0xcd0f0301, 0x9b000000, 0x69000000]);
  assert.deepEqual([M.quadAt(mesh, 2).tintClass, M.quadAt(mesh, 2).bright], [3, 1]);
  assert.equal(mesh.atlasPixels.length, 32 * 16 * 4);
  assert.equal(mesh.atlasPixels[4 * 5], 5);
});

test('an empty mesh still carries its atlas', () => {
  const pixels = new Array(16 * 16 * 4).fill(0);
  const mesh = M.decodeBlockMesh(encode(sample({ atlasWidth: 16, regions: [['orven:diagnostic/missing_model', 0, 0, 16, 16]], quads: [], pixels })));
  assert.equal(mesh.quads.count, 0);
  assert.deepEqual(mesh.textures, ['orven:diagnostic/missing_model']);
});

test('damaged bundles are refused with a reason', () => {
  const good = encode(sample());
  const cases = [
    [good.slice(0, good.byteLength - 1), /ends early/],
    [encode(sample({ trailing: [0] })), /after its atlas/],
    [encode(sample({ magic: 'QRNBMV1\0' })), /not a block mesh bundle/],
    [encode(sample({ sectionCount: 9 })), /section count/],
    [encode(sample({ meshDigest: '' })), /invalid length/],
    [encode(sample({ pixels: sample().pixels.slice(4) })), /pixel length/],
    [encode(sample({ regions: [['minecraft:block/stone', 17, 0, 16, 16]] })), /region is invalid/],
    [encode(sample({ quads: [top(1, 'minecraft:block/dirt')] })), /texture minecraft:block\/dirt is absent/],
    [encode(sample({ quads: [top(1, 'minecraft:block/stone', { diagnostic: 1 })] })), /diagnostic flag/],
    [encode(sample({ quads: [top(1, 'minecraft:block/stone', { layer: 5 })] })), /material layer/],
    [encode(sample({ quads: [top(1, 'minecraft:block/stone', { tintClass: 4 })] })), /tint class/],
    [encode(sample({ quads: [top(1, 'minecraft:block/stone', { bright: 2 })] })), /bright flag/],
  ];
  for (const [bytes, message] of cases) assert.throws(() => M.decodeBlockMesh(bytes), message);
});

test('corner shading unpacks and turns into brightness by mode', () => {
  assert.deepEqual(M.unpackShading(0xcd0f0301), { occlusion: 205, block: 15, sky: 3, lit: true });
  assert.deepEqual(M.unpackShading(0xff000000), { occlusion: 255, block: 0, sky: 0, lit: false });
  assert.equal(M.cornerBrightness(0x69000000, 'plain'), 1);
  assert.equal(M.cornerBrightness(0x69000f01, 'occlusion'), 105 / 255);
  assert.equal(M.cornerBrightness(0xff000f01, 'lit'), 1, 'full sky light');
  assert.ok(M.cornerBrightness(0xff000001, 'lit') < 0.1, 'dark where no light reaches');
  assert.equal(M.cornerBrightness(0xff000001, 'lit', 1), 1, 'a glowing block');
  assert.equal(M.cornerBrightness(0xcd000000, 'lit'), 205 / 255, 'unknown light keeps full light');
  assert.deepEqual([M.faceShade(0, 1, 0, 'lit'), M.faceShade(0, -1, 0, 'lit'), M.faceShade(0, 0, 1, 'lit'),
    M.faceShade(-1, 0, 0, 'occlusion'), M.faceShade(0, -1, 0, 'plain')], [1, 0.5, 0.8, 0.6, 1]);
});

test('tints come from the page table by class and biome', () => {
  assert.deepEqual(M.tintOf(0, 'minecraft:forest'), [255, 255, 255]);
  assert.deepEqual(M.tintOf(1, 'minecraft:forest'), [121, 192, 90]);
  assert.deepEqual(M.tintOf(2, 'minecraft:jungle'), [48, 187, 11]);
  assert.deepEqual(M.tintOf(3, 'orven:unknown_biome'), [63, 118, 228]);
});

test('texture coordinates land inside their atlas region', () => {
  const region = { x: 16, y: 32, width: 16, height: 32 };
  assert.deepEqual(M.atlasCoordinates(region, 0, 0, 64, 64), [0.25, 0.5]);
  assert.deepEqual(M.atlasCoordinates(region, 16, 8, 64, 64), [0.5, 0.75]);
});

test('translucent and fluid quads come after the others, far ones first', () => {
  const mesh = M.decodeBlockMesh(encode(sample({
    quads: [
      top(1, 'minecraft:block/stone', { layer: 2 }), top(2, 'minecraft:block/stone'),
      top(9, 'minecraft:block/stone', { layer: 3 }), top(3, 'orven:diagnostic/missing_model', { layer: 4 }),
      top(4, 'minecraft:block/stone', { layer: 1 }),
    ],
  })));
  const order = M.drawOrder(mesh);
  assert.deepEqual(order, { solid: [1, 3, 4], blended: [0, 2] });
  assert.deepEqual(M.backToFront(mesh, order.blended, [0.5, 20, 0.5]), [0, 2]);
  assert.deepEqual(M.backToFront(mesh, order.blended, [0.5, -20, 0.5]), [2, 0]);
});

test('the camera orbits, zooms and projects the centre to the middle', () => {
  const mesh = M.decodeBlockMesh(encode(sample()));
  assert.deepEqual(M.meshExtent(mesh), [0, 1, 0, 1, 3, 1]);
  const empty = M.decodeBlockMesh(encode(sample({ quads: [] })));
  assert.deepEqual(M.initialCamera(empty).target, [8, 16, 8]);
  const camera = M.initialCamera(mesh);
  assert.deepEqual(camera.target, [0.5, 2, 0.5]);
  const m = M.viewProjection(camera, 4 / 3);
  const [x, y] = M.project(m, camera.target, 400, 300);
  assert.ok(Math.abs(x - 200) < 1e-3 && Math.abs(y - 150) < 1e-3);
  assert.ok(M.orbit(camera, 0, 1e6).pitch < Math.PI / 2);
  assert.equal(M.zoom(camera, 2).distance, camera.distance * 2);
  const moved = M.pan(camera, 10, 0, 300);
  assert.equal(moved.target[1], camera.target[1]);
  assert.equal(M.project(m, M.cameraEye(camera).map((v, i) => 2 * v - camera.target[i]), 400, 300), null, 'behind the eye');
});

test('the section range holds at most eight sections inside the tile', () => {
  assert.deepEqual(M.meshSectionRange(70), { minSectionY: 2, sectionCount: 4 });
  assert.deepEqual(M.meshSectionRange(-60), { minSectionY: -4, sectionCount: 4 });
  assert.deepEqual(M.meshSectionRange(318), { minSectionY: 16, sectionCount: 4 });
  assert.deepEqual(M.meshSectionRange(70, undefined, 20), { minSectionY: -2, sectionCount: 8 });
  assert.deepEqual(M.meshSectionRange(5, { minSectionY: 0, sectionCount: 1 }), { minSectionY: 0, sectionCount: 1 });
});

test('a typed mesh range stays within the dimension', async () => {
  const { dimensionSections, meshRangeProblem } = await import('../../ui/modules/block_mesh.js');
  const overworld = dimensionSections('minecraft:overworld');
  assert.equal(meshRangeProblem(4, 4, overworld), null);
  assert.equal(meshRangeProblem(-4, 8, overworld), null);
  assert.equal(meshRangeProblem(16, 4, overworld), null);
  assert.match(meshRangeProblem(999, 4, overworld), /^Choose a first section from -4 to 19 and 1 to 8 sections that end by section 19 \(Y -64 to 319/);
  assert.notEqual(meshRangeProblem(17, 4, overworld), null);
  assert.notEqual(meshRangeProblem(0, 9, overworld), null);
  assert.notEqual(meshRangeProblem(0.5, 2, overworld), null);
  const nether = dimensionSections('minecraft:the_nether');
  assert.equal(meshRangeProblem(12, 4, nether), null);
  assert.match(meshRangeProblem(-1, 2, nether), /Y 0 to 255/);
  assert.deepEqual(dimensionSections('mymod:deep', { minSectionY: 0, sectionCount: 8 }), { minSectionY: 0, sectionCount: 8 });
});
