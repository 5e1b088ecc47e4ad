// Turns a decoded preview tile into pixels: biome colours, heights or terrain
// values, lit by a hill shade computed from the surface heights. The tile's
// one-sample margin gives every drawn cell its four neighbours.
//
// Axes: x grows east, z grows south (down on screen); the light comes from
// the north-west, as on most printed relief maps.

import { cellIndex } from './tile_decoder.js';

export const reliefDefaults = Object.freeze({
  azimuthDeg: 315,
  altitudeDeg: 45,
  zFactor: 1,
  strength: 0.6,
});

// Lambert light on the surface with the given height gradients (blocks per
// block), divided by the light on flat ground: 1 for flat land, below 1 on
// slopes turned away, above 1 on slopes facing the light.
export function hillshade(dhdx, dhdz, options = {}) {
  return shadeUnder(lightOf(options), dhdx, dhdz);
}

// The light's direction, worked out once for a whole tile.
function lightOf(options) {
  const { azimuthDeg, altitudeDeg } = { ...reliefDefaults, ...options };
  const azimuth = (azimuthDeg * Math.PI) / 180;
  const altitude = (altitudeDeg * Math.PI) / 180;
  return {
    lx: Math.sin(azimuth) * Math.cos(altitude),
    lz: -Math.cos(azimuth) * Math.cos(altitude),
    ly: Math.sin(altitude),
  };
}

function shadeUnder({ lx, lz, ly }, dhdx, dhdz) {
  const length = Math.hypot(dhdx, 1, dhdz);
  const lit = (-dhdx * lx + ly - dhdz * lz) / length;
  return Math.max(0, lit) / ly;
}

// One shade factor per drawn cell (tileSize x tileSize, row z, column x).
// cellBlocks is the distance between samples in blocks. Cells without a
// finite surface, and sides whose neighbour has none, count as flat.
export function shadeTile(tile, cellBlocks, options = {}) {
  const { tileSize: t, surfaceHeights: h } = tile;
  const { zFactor } = { ...reliefDefaults, ...options };
  const out = new Float32Array(t * t);
  const scale = zFactor / (2 * cellBlocks);
  const light = lightOf(options);
  const span = t + 3;
  for (let i = 0; i < t; i++) {
    for (let j = 0; j < t; j++) {
      const c = cellIndex(t, i, j);
      const centre = h[c];
      if (!Number.isFinite(centre)) {
        out[j * t + i] = 1;
        continue;
      }
      // Neighbours at i +- 1 are a row of the grid away, at j +- 1 a cell.
      const dhdx = (orCentre(h[c + span], centre) - orCentre(h[c - span], centre)) * scale;
      const dhdz = (orCentre(h[c + 1], centre) - orCentre(h[c - 1], centre)) * scale;
      out[j * t + i] = shadeUnder(light, dhdx, dhdz);
    }
  }
  return out;
}

function orCentre(v, centre) {
  return Number.isFinite(v) ? v : centre;
}

// Blends a shade factor into a colour channel by strength (0: no relief).
function lit(channel, factor, strength) {
  return channel * (1 + strength * (factor - 1));
}

const heightStops = [
  // [height above sea level, r, g, b]
  [-64, 12, 30, 66], [-24, 26, 62, 118], [-6, 48, 104, 168], [-1, 84, 142, 196],
  [0, 190, 186, 128], [6, 112, 160, 86], [30, 70, 128, 62], [60, 138, 132, 88],
  [100, 150, 128, 110], [150, 196, 192, 186], [220, 246, 248, 250],
];

// A hypsometric tint: water blues below sea level, greens to rock and snow
// above it.
export function heightColour(height, seaLevel) {
  if (!Number.isFinite(height)) return [22, 24, 30];
  const d = height - seaLevel;
  if (d <= heightStops[0][0]) return heightStops[0].slice(1);
  for (let k = 1; k < heightStops.length; k++) {
    const [d1, ...c1] = heightStops[k];
    if (d <= d1) {
      const [d0, ...c0] = heightStops[k - 1];
      const f = (d - d0) / (d1 - d0);
      return c0.map((c, n) => Math.round(c + (c1[n] - c) * f));
    }
  }
  return heightStops.at(-1).slice(1);
}

// Terrain density at the sampled height: open (below 0) in dark blue-grey,
// solid in warm tones, stronger with the value; no value in neutral grey.
export function terrainColour(value) {
  if (!Number.isFinite(value)) return [64, 66, 72];
  const m = Math.min(1, Math.abs(value) / 1.5);
  return value < 0
    ? [Math.round(40 - 20 * m), Math.round(52 - 18 * m), Math.round(70 + 40 * m)]
    : [Math.round(150 + 90 * m), Math.round(128 + 40 * m), Math.round(92 - 30 * m)];
}

const voidColour = [16, 17, 21];

// RGBA pixels of the drawn cells (tileSize x tileSize, row-major by z).
// options: mode 'biomes' | 'height' | 'terrain'; colours (a biome colour
// table); relief (boolean); seaLevel (number or null); cellBlocks.
export function renderTilePixels(tile, options) {
  const { mode = 'biomes', colours, relief = true, seaLevel = null, cellBlocks = 4 } = options;
  const strength = relief ? options.strength ?? reliefDefaults.strength : 0;
  const t = tile.tileSize;
  const shade = relief ? shadeTile(tile, cellBlocks, options) : null;
  const pixels = new Uint8ClampedArray(t * t * 4);
  const paletteColours = mode === 'biomes' ? tile.biomePalette.map((id) => colours.colourOf(id)) : null;
  for (let j = 0; j < t; j++) {
    for (let i = 0; i < t; i++) {
      const cell = cellIndex(t, i, j);
      const height = tile.surfaceHeights[cell];
      let rgb;
      let strengthHere = strength;
      if (mode === 'height') {
        rgb = heightColour(height, seaLevel ?? 63);
      } else if (mode === 'terrain') {
        rgb = terrainColour(tile.terrainValues[cell]);
      } else {
        rgb = paletteColours[tile.biomeIndices[cell]];
        if (!Number.isFinite(height)) {
          rgb = [rgb[0] * 0.35 + voidColour[0] * 0.65, rgb[1] * 0.35 + voidColour[1] * 0.65,
            rgb[2] * 0.35 + voidColour[2] * 0.65];
          strengthHere = 0;
        } else if (seaLevel !== null && height < seaLevel) {
          // Water: darker with depth, and only a hint of the floor's relief.
          const dim = 1 - 0.35 * Math.min(1, (seaLevel - height) / 40);
          rgb = [rgb[0] * dim, rgb[1] * dim, rgb[2] * dim];
          strengthHere = strength * 0.25;
        }
      }
      const factor = shade ? shade[j * t + i] : 1;
      const p = (j * t + i) * 4;
      pixels[p] = lit(rgb[0], factor, strengthHere);
      pixels[p + 1] = lit(rgb[1], factor, strengthHere);
      pixels[p + 2] = lit(rgb[2], factor, strengthHere);
      pixels[p + 3] = 255;
    }
  }
  return pixels;
}
