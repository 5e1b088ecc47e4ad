// Writes binary preview tiles the way the sampler's encoder lays them out,
// so the page's decoder can be checked against known bytes.

export function encodeTile({
  version = 3, step, tileSize, cellCount, biomePalette, biomeIndices, surfaceHeights, terrainValues,
  surfaceKinds, vegetationKinds, topBlockPalette = [], topBlockIndices,
}) {
  const n = cellCount ?? biomeIndices.length;
  const p1 = new TextEncoder().encode(JSON.stringify(biomePalette));
  const p2 = new TextEncoder().encode(JSON.stringify(topBlockPalette));
  const buffer = new ArrayBuffer(28 + p1.length + p2.length + 22 * n);
  const view = new DataView(buffer);
  const bytes = new Uint8Array(buffer);
  let at = 0;
  const i32 = (v) => { view.setInt32(at, v, true); at += 4; };
  const f64 = (v) => { view.setFloat64(at, v, true); at += 8; };
  i32(version); f64(step); i32(tileSize); i32(n); i32(p1.length);
  bytes.set(p1, at); at += p1.length;
  for (let k = 0; k < n; k++) { view.setUint16(at, biomeIndices[k], true); at += 2; }
  for (let k = 0; k < n; k++) f64(surfaceHeights[k]);
  for (let k = 0; k < n; k++) f64(terrainValues[k]);
  for (let k = 0; k < n; k++) bytes[at++] = surfaceKinds?.[k] ?? 0;
  for (let k = 0; k < n; k++) bytes[at++] = vegetationKinds?.[k] ?? 0;
  i32(p2.length);
  bytes.set(p2, at); at += p2.length;
  for (let k = 0; k < n; k++) { view.setUint16(at, topBlockIndices?.[k] ?? 0xffff, true); at += 2; }
  return buffer;
}

// A tile of tileSize whose surface is height(i, j) over sample indices
// -1 .. tileSize + 1 and whose biome is biome(i, j).
export function makeTile(tileSize, { height = () => 64, biome = () => 'minecraft:plains', terrain = () => Infinity, step = 2 } = {}) {
  const span = tileSize + 3;
  const n = span * span;
  const biomePalette = [];
  const biomeIndices = new Array(n);
  const surfaceHeights = new Array(n);
  const terrainValues = new Array(n);
  for (let i = -1; i <= tileSize + 1; i++) {
    for (let j = -1; j <= tileSize + 1; j++) {
      const k = (i + 1) * span + (j + 1);
      const id = biome(i, j);
      let index = biomePalette.indexOf(id);
      if (index < 0) index = biomePalette.push(id) - 1;
      biomeIndices[k] = index;
      surfaceHeights[k] = height(i, j);
      terrainValues[k] = terrain(i, j);
    }
  }
  return encodeTile({ step, tileSize, biomePalette, biomeIndices, surfaceHeights, terrainValues });
}
