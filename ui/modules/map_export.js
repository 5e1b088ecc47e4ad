// Saving the drawn map: the file name it is offered under and the Base64 of
// the PNG that save_map_png takes (the program adds ".png", cleans the name
// and never overwrites a file).

const dimensionWords = { 'minecraft:overworld': 'overworld', 'minecraft:the_nether': 'nether', 'minecraft:the_end': 'end' };

export function mapFileName(viewport) {
  const dimension = dimensionWords[viewport.dimension] ?? viewport.dimension.replace(/^.*:/, '');
  const seed = String(viewport.seed).trim() || '0';
  const x = Math.round(viewport.centerX);
  const z = Math.round(viewport.centerZ);
  return `qrn-map-${seed}-${viewport.minecraftVersion}-${dimension}-x${x}-z${z}`
    .replace(/[^A-Za-z0-9._-]+/g, '_');
}

const prefix = 'data:image/png;base64,';

// The Base64 part of a canvas's PNG data URL.
export function pngBase64FromDataUrl(url) {
  if (typeof url !== 'string' || !url.startsWith(prefix)) {
    throw new Error('The map could not be encoded as PNG.');
  }
  return url.slice(prefix.length);
}
