// Block mesh bundles ("QRNBMV2") as the program sends them: the quads of one
// chunk column with their textures, tints, biomes and per-corner shading,
// one RGBA atlas with the region of every texture, and the three digests
// that say whether the mesh is current. Also the pure helpers of the 3D
// view: shading, tints, atlas coordinates, draw order and the camera.

import { Reader } from './block_tile.js';
import { tintColour } from './resource_catalogue.js';

const MAGIC = 'QRNBMV2\0';
const HEAD = 31;
const MAX_TEXT = 4096;
const MAX_TEXTURE_ID = 16384;
const MAX_QUADS = 1_000_000;
const MAX_BYTES = 33_554_432;

export const LAYERS = Object.freeze({ opaque: 0, cutout: 1, translucent: 2, fluid: 3, diagnostic: 4 });

class MeshReader extends Reader {
  constructor(buffer) {
    super(buffer, 'Block mesh');
  }
  f32() { this.need(4); const v = this.view.getFloat32(this.at, true); this.at += 4; return v; }
  bounded(max, what) {
    const n = this.u32();
    if (n < 1 || n > max) throw new Error(`Block mesh ${what} has an invalid length.`);
    this.need(n);
    const s = this.text.decode(this.bytes.subarray(this.at, this.at + n));
    this.at += n;
    return s;
  }
  flag(what) {
    const v = this.u8();
    if (v > 1) throw new Error(`Block mesh ${what} must be 0 or 1.`);
    return v;
  }
}

// The whole bundle from its bytes (an ArrayBuffer or a view of one). Quads
// are kept column by column in typed arrays; texture and biome texts are
// indices into `textures` and `biomes`.
export function decodeBlockMesh(input) {
  const buffer = ArrayBuffer.isView(input)
    ? input.buffer.slice(input.byteOffset, input.byteOffset + input.byteLength) : input;
  if (!(buffer instanceof ArrayBuffer)) throw new Error('Block mesh bytes are missing.');
  if (buffer.byteLength > MAX_BYTES) throw new Error('Block mesh bundle exceeds the 32 MiB transport limit.');
  const r = new MeshReader(buffer);
  r.need(HEAD);
  const magic = String.fromCharCode(...r.bytes.subarray(0, 8));
  if (magic !== MAGIC) throw new Error('These bytes are not a block mesh bundle.');
  r.at = 8;
  const mesh = {
    generationId: r.u64(),
    chunkX: r.i32(),
    chunkZ: r.i32(),
    minSectionY: r.i32(),
    sectionCount: r.u16(),
    lod: r.u8(),
  };
  if (mesh.sectionCount < 1 || mesh.sectionCount > 8) throw new Error('Block mesh section count must be between 1 and 8.');
  for (const key of ['sourceRevision', 'sourceFingerprint', 'resourceRevision', 'dimensionId', 'geometryDigest',
    'meshDigest', 'atlasDigest']) mesh[key] = r.bounded(MAX_TEXT, key);
  mesh.bounds = Array.from({ length: 6 }, () => r.f32());
  mesh.atlasWidth = r.u32();
  mesh.atlasHeight = r.u32();
  if (mesh.atlasWidth < 1 || mesh.atlasWidth > 8192 || mesh.atlasHeight < 1 || mesh.atlasHeight > 8192) {
    throw new Error('Block mesh atlas dimensions are invalid.');
  }

  const regionCount = r.u32();
  mesh.regions = new Map();
  mesh.textures = [];
  for (let i = 0; i < regionCount; i++) {
    const id = r.bounded(MAX_TEXTURE_ID, 'texture identifier');
    const region = { x: r.u32(), y: r.u32(), width: r.u32(), height: r.u32() };
    if (!region.width || !region.height || region.x + region.width > mesh.atlasWidth
      || region.y + region.height > mesh.atlasHeight) throw new Error('Block mesh atlas region is invalid.');
    if (mesh.regions.has(id)) throw new Error(`Block mesh texture ${id} has two regions.`);
    mesh.regions.set(id, region);
    mesh.textures.push(id);
  }
  const textureIndex = new Map(mesh.textures.map((id, i) => [id, i]));

  const q = r.u32();
  if (q > MAX_QUADS) throw new Error('Block mesh bundle exceeds the quad limit.');
  // The smallest quad record is 160 bytes and two one-byte texts.
  if (q * 162 > r.bytes.length - r.at) throw new Error(`Block mesh ends early at byte ${r.at}.`);
  const quads = {
    count: q,
    layer: new Uint8Array(q),
    texture: new Uint32Array(q),
    tintIndex: new Int32Array(q),
    diagnostic: new Uint8Array(q),
    biome: new Uint32Array(q),
    tintClass: new Uint8Array(q),
    bright: new Uint8Array(q),
    shading: new Uint32Array(q * 4),
    positions: new Float32Array(q * 12),
    normals: new Float32Array(q * 3),
    uvs: new Float32Array(q * 8),
  };
  mesh.biomes = [];
  const biomeIndex = new Map();
  for (let i = 0; i < q; i++) {
    const layer = r.u8();
    if (layer > 4) throw new Error('Block mesh material layer is invalid.');
    quads.layer[i] = layer;
    const texture = r.bounded(MAX_TEXTURE_ID, 'texture identifier');
    if (!textureIndex.has(texture)) throw new Error(`Block mesh texture ${texture} is absent from the atlas.`);
    quads.texture[i] = textureIndex.get(texture);
    quads.tintIndex[i] = r.i32();
    quads.diagnostic[i] = r.flag('diagnostic flag');
    if ((layer === LAYERS.diagnostic) !== (quads.diagnostic[i] === 1)) {
      throw new Error('Block mesh diagnostic flag and material layer differ.');
    }
    const biome = r.bounded(MAX_TEXT, 'biome');
    if (!biomeIndex.has(biome)) {
      biomeIndex.set(biome, mesh.biomes.length);
      mesh.biomes.push(biome);
    }
    quads.biome[i] = biomeIndex.get(biome);
    const tintClass = r.u8();
    if (tintClass > 3) throw new Error('Block mesh tint class is invalid.');
    quads.tintClass[i] = tintClass;
    quads.bright[i] = r.flag('bright flag');
    // Each corner travels as four bytes: sky, block light, occlusion
    // brightness, lit flag; kept packed as the program computes it.
    for (let k = 0; k < 4; k++) {
      const sky = r.u8();
      const block = r.u8();
      const occlusion = r.u8();
      const lit = r.flag('lit flag');
      quads.shading[i * 4 + k] = ((occlusion << 24) | (block << 16) | (sky << 8) | lit) >>> 0;
    }
    for (let k = 0; k < 4; k++) {
      for (let c = 0; c < 3; c++) quads.positions[i * 12 + k * 3 + c] = r.f32();
      for (let c = 0; c < 3; c++) {
        const n = r.f32();
        if (k === 0) quads.normals[i * 3 + c] = n;
      }
    }
    for (let k = 0; k < 8; k++) quads.uvs[i * 8 + k] = r.f32();
  }
  mesh.quads = quads;

  const pixelBytes = r.u32();
  if (pixelBytes !== mesh.atlasWidth * mesh.atlasHeight * 4) throw new Error('Block mesh atlas pixel length is invalid.');
  r.need(pixelBytes);
  mesh.atlasPixels = r.bytes.slice(r.at, r.at + pixelBytes);
  r.at += pixelBytes;
  if (r.at !== r.bytes.length) throw new Error(`Block mesh has ${r.bytes.length - r.at} byte(s) after its atlas.`);
  return mesh;
}

// One quad as a plain record, for readouts and tests.
export function quadAt(mesh, i) {
  const q = mesh.quads;
  return {
    layer: q.layer[i],
    texture: mesh.textures[q.texture[i]],
    tintIndex: q.tintIndex[i],
    diagnostic: q.diagnostic[i] === 1,
    biome: mesh.biomes[q.biome[i]],
    tintClass: q.tintClass[i],
    bright: q.bright[i],
    shading: Array.from(q.shading.subarray(i * 4, i * 4 + 4)),
    positions: Array.from({ length: 4 }, (_, k) => Array.from(q.positions.subarray(i * 12 + k * 3, i * 12 + k * 3 + 3))),
    normal: Array.from(q.normals.subarray(i * 3, i * 3 + 3)),
    uvs: Array.from({ length: 4 }, (_, k) => [q.uvs[i * 8 + k * 2], q.uvs[i * 8 + k * 2 + 1]]),
  };
}

// The packed corner value: occlusion brightness, block light, sky light and
// whether the light was known.
export function unpackShading(v) {
  return { occlusion: v >>> 24, block: (v >>> 16) & 0xff, sky: (v >>> 8) & 0xff, lit: (v & 1) === 1 };
}

export const SHADE_MODES = Object.freeze(['lit', 'occlusion', 'plain']);

// The game's light curve: a level 0-15 to a brightness, dark but not black.
export function lightBrightness(level) {
  const b = Math.min(15, Math.max(0, level)) / 15;
  return 0.08 + 0.92 * (b / (4 - 3 * b));
}

// How bright a corner is drawn (0-1). "plain" draws every corner at full
// brightness; "occlusion" only darkens the corners the neighbours shade;
// "lit" also applies the stored light, brightest of sky and block light,
// with glowing blocks at full block light. A corner without known light
// keeps full light.
export function cornerBrightness(packed, mode, bright = 0) {
  if (mode === 'plain') return 1;
  const s = unpackShading(packed);
  const occlusion = s.occlusion / 255;
  if (mode === 'occlusion' || !s.lit) return occlusion;
  return occlusion * lightBrightness(Math.max(s.sky, bright ? 15 : s.block));
}

// The fixed shade of a face by its direction, as the game shades faces, so
// that the sides of a cube can be told apart; none in "plain".
export function faceShade(nx, ny, nz, mode) {
  if (mode === 'plain') return 1;
  const ax = Math.abs(nx);
  const ay = Math.abs(ny);
  const az = Math.abs(nz);
  if (ay >= ax && ay >= az) return ny > 0 ? 1 : 0.5;
  return az >= ax ? 0.8 : 0.6;
}

const TINT_TABLES = [null, 'grass', 'foliage', 'water'];

// The colour a tint class takes in a biome, from the page's tint table;
// white for untinted quads.
export function tintOf(tintClass, biome) {
  const table = TINT_TABLES[tintClass];
  return (table && tintColour(table, biome)) || [255, 255, 255];
}

// A quad corner's texture coordinates (the model's 0-16 units) inside its
// atlas region, as 0-1 fractions of the atlas.
export function atlasCoordinates(region, u, v, atlasWidth, atlasHeight) {
  return [(region.x + (u / 16) * region.width) / atlasWidth, (region.y + (v / 16) * region.height) / atlasHeight];
}

// Layers drawn first (depth written) and last (blended, back to front).
export const isBlended = (layer) => layer === LAYERS.translucent || layer === LAYERS.fluid;

// Quad indices of the mesh, the solid ones first in quad order, then the
// translucent and fluid ones.
export function drawOrder(mesh) {
  const { count, layer } = mesh.quads;
  const solid = [];
  const blended = [];
  for (let i = 0; i < count; i++) (isBlended(layer[i]) ? blended : solid).push(i);
  return { solid, blended };
}

// Quad indices sorted from the farthest to the nearest centre as seen from
// `eye`; ties keep quad order.
export function backToFront(mesh, indices, eye) {
  const p = mesh.quads.positions;
  const depth = new Float64Array(indices.length);
  indices.forEach((i, n) => {
    let d = 0;
    for (let c = 0; c < 3; c++) {
      const centre = (p[i * 12 + c] + p[i * 12 + 3 + c] + p[i * 12 + 6 + c] + p[i * 12 + 9 + c]) / 4;
      d += (centre - eye[c]) ** 2;
    }
    depth[n] = d;
  });
  return indices.map((i, n) => [i, depth[n], n]).sort((a, b) => b[1] - a[1] || a[2] - b[2]).map(([i]) => i);
}

// The sections a request may cover around a block height: at most eight,
// within the tile's range when one is known.
export const MAX_MESH_SECTIONS = 8;

// The sections a dimension has: the overworld from Y -64 to 319, the Nether
// and the End from 0 to 255; other dimensions the range their own tile
// showed, or -64 to 319 when none was read.
export function dimensionSections(dimensionId, tile = null) {
  if (dimensionId === 'minecraft:overworld') return { minSectionY: -4, sectionCount: 24 };
  if (dimensionId === 'minecraft:the_nether' || dimensionId === 'minecraft:the_end') return { minSectionY: 0, sectionCount: 16 };
  return tile ?? { minSectionY: -4, sectionCount: 24 };
}

// Why a typed mesh range cannot be asked for, or null: whole numbers, 1 to
// MAX_MESH_SECTIONS sections, all inside the dimension's sections.
export function meshRangeProblem(from, count, bounds) {
  const last = bounds.minSectionY + bounds.sectionCount - 1;
  const within = `Choose a first section from ${bounds.minSectionY} to ${last} and 1 to ${MAX_MESH_SECTIONS} sections `
    + `that end by section ${last} (Y ${bounds.minSectionY * 16} to ${last * 16 + 15} in this dimension).`;
  if (!Number.isInteger(from) || !Number.isInteger(count) || count < 1 || count > MAX_MESH_SECTIONS) return within;
  if (from < bounds.minSectionY || from + count - 1 > last) return within;
  return null;
}
export function meshSectionRange(y, { minSectionY = -4, sectionCount = 24 } = {}, count = 4) {
  const n = Math.max(1, Math.min(MAX_MESH_SECTIONS, count, sectionCount));
  const first = Math.floor(y / 16) - Math.max(0, n - 2);
  return { minSectionY: Math.max(minSectionY, Math.min(first, minSectionY + sectionCount - n)), sectionCount: n };
}

// Camera: orbiting a target at a distance, yaw around Y and pitch above the
// horizon, in radians.
export function cameraEye({ target, yaw, pitch, distance }) {
  const cp = Math.cos(pitch);
  return [target[0] + distance * cp * Math.sin(yaw), target[1] + distance * Math.sin(pitch),
    target[2] + distance * cp * Math.cos(yaw)];
}

// Framed on the quads themselves (the bounds when there are none), so that
// a thin layer of blocks in a tall range fills the view.
export function meshExtent(mesh) {
  const p = mesh.quads.positions;
  if (!p.length) return mesh.bounds;
  const box = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
  for (let i = 0; i < p.length; i += 3) {
    for (let c = 0; c < 3; c++) {
      box[c] = Math.min(box[c], p[i + c]);
      box[c + 3] = Math.max(box[c + 3], p[i + c]);
    }
  }
  return box;
}

export function initialCamera(mesh) {
  const [x0, y0, z0, x1, y1, z1] = meshExtent(mesh);
  const size = Math.max(x1 - x0, y1 - y0, z1 - z0, 1);
  return { target: [(x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2], yaw: Math.PI / 4, pitch: 0.6, distance: size * 1.5 };
}

export function orbit(camera, dx, dy) {
  const limit = Math.PI / 2 - 0.01;
  return { ...camera, yaw: camera.yaw - dx * 0.01, pitch: Math.max(-limit, Math.min(limit, camera.pitch + dy * 0.01)) };
}

export function zoom(camera, factor) {
  return { ...camera, distance: Math.max(2, Math.min(1000, camera.distance * factor)) };
}

// Moves the target across the view plane by screen pixels.
export function pan(camera, dx, dy, height) {
  const scale = (2 * camera.distance * Math.tan(FOV / 2)) / Math.max(1, height);
  const right = [Math.cos(camera.yaw), 0, -Math.sin(camera.yaw)];
  const sp = Math.sin(camera.pitch);
  const up = [-sp * Math.sin(camera.yaw), Math.cos(camera.pitch), -sp * Math.cos(camera.yaw)];
  const t = camera.target.map((v, c) => v - right[c] * dx * scale + up[c] * dy * scale);
  return { ...camera, target: t };
}

export const FOV = Math.PI / 4;

// Column-major 4 x 4 matrices, as WebGL takes them.
export function perspective(fov, aspect, near, far) {
  const f = 1 / Math.tan(fov / 2);
  const nf = 1 / (near - far);
  return new Float32Array([f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) * nf, -1, 0, 0, 2 * far * near * nf, 0]);
}

export function lookAt(eye, target, up = [0, 1, 0]) {
  const sub = (a, b) => a.map((v, i) => v - b[i]);
  const norm = (a) => { const l = Math.hypot(...a) || 1; return a.map((v) => v / l); };
  const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const z = norm(sub(eye, target));
  const x = norm(cross(up, z));
  const y = cross(z, x);
  return new Float32Array([x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
    -dot(x, eye), -dot(y, eye), -dot(z, eye), 1]);
}

export function multiply(a, b) {
  const out = new Float32Array(16);
  for (let c = 0; c < 4; c++) {
    for (let r = 0; r < 4; r++) {
      let s = 0;
      for (let k = 0; k < 4; k++) s += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = s;
    }
  }
  return out;
}

export function viewProjection(camera, aspect) {
  const far = camera.distance * 4 + 256;
  return multiply(perspective(FOV, aspect, 0.1, far), lookAt(cameraEye(camera), camera.target));
}

// A point through the matrix to canvas pixels and a depth; null behind the eye.
export function project(m, [x, y, z], width, height) {
  const w = m[3] * x + m[7] * y + m[11] * z + m[15];
  if (w <= 1e-6) return null;
  const px = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w;
  const py = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
  return [(px + 1) * width / 2, (1 - py) * height / 2, w];
}
