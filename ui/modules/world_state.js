// The world the Worlds area works on: its folder, the dimension chosen and
// the last coverage record scanned. Later world views read the fingerprint
// and revision from here and pass them back to the program.

export const dimensionPresets = [
  { key: 'overworld', label: 'Overworld', dimensionId: 'minecraft:overworld', regionRoot: 'region' },
  { key: 'nether', label: 'Nether', dimensionId: 'minecraft:the_nether', regionRoot: 'DIM-1/region' },
  { key: 'end', label: 'End', dimensionId: 'minecraft:the_end', regionRoot: 'DIM1/region' },
];

const empty = () => ({
  worldRoot: null,          // the folder as chosen or typed
  dimension: 'overworld',   // a preset key or 'custom'
  customDimensionId: '',
  customRegionRoot: '',
  coverage: null,           // the last coverage record scanned
  coverageWorldRoot: null,  // the folder that record was scanned from
});

let state = empty();
const listeners = new Set();

export function worldState() {
  return state;
}

export function setWorldState(patch) {
  state = { ...state, ...patch };
  for (const listener of listeners) listener(state);
}

export function resetWorldState() {
  state = empty();
  for (const listener of listeners) listener(state);
}

export function onWorldState(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The dimension id and region root the scan is asked for.
export function dimensionArgs(s = state) {
  const preset = dimensionPresets.find((p) => p.key === s.dimension);
  if (preset) return { dimensionId: preset.dimensionId, regionRoot: preset.regionRoot };
  return { dimensionId: s.customDimensionId, regionRoot: s.customRegionRoot };
}

// The region root of a namespaced custom dimension: "ns:path" lives in
// dimensions/ns/path/region.
export function suggestedRegionRoot(dimensionId) {
  const [ns, path] = String(dimensionId ?? '').trim().split(':');
  if (!ns || !path) return '';
  return `dimensions/${ns}/${path}/region`;
}

// A read refused because the world changed since its coverage was scanned:
// the page offers a rescan.
const WORLD_CHANGED = ['World fingerprint changed', 'Generated Coverage revision changed', 'Generated Coverage changed while'];
export function isWorldChanged(message) {
  return WORLD_CHANGED.some((start) => String(message).startsWith(start));
}
