// The world the Worlds area works on: its folder, the dimension chosen and
// the last coverage record scanned. Later world views read the fingerprint
// and revision from here and pass them back to the program.

import { linkLoopText } from './program_words.js';

export const dimensionPresets = [
  { key: 'overworld', label: 'Overworld', dimensionId: 'minecraft:overworld', regionRoot: 'region' },
  { key: 'nether', label: 'The Nether', dimensionId: 'minecraft:the_nether', regionRoot: 'DIM-1/region' },
  { key: 'end', label: 'The End', dimensionId: 'minecraft:the_end', regionRoot: 'DIM1/region' },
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

// The last coverage record while it is of the dimension and region folder
// chosen now; null once another one is chosen and not yet scanned.
export function scannedCoverage(s = state) {
  const record = s.coverage;
  if (!record) return null;
  const { dimensionId, regionRoot } = dimensionArgs(s);
  const folder = (path) => String(path ?? '').trim().split('/').filter(Boolean).join('/');
  return record.dimensionId === dimensionId && folder(record.regionRoot) === folder(regionRoot) ? record : null;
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

// The refusal in the page's words; the digests it names stay out of sight.
export function worldChangedText(message) {
  const text = String(message);
  if (text.startsWith('World fingerprint changed')) {
    return 'The world\u2019s level.dat changed since its coverage was scanned (the game may have saved it). Rescan the coverage and try again.';
  }
  if (text.startsWith('Generated Coverage revision changed')) {
    return 'Region files of this world changed since its coverage was scanned (the game may be running in it). Rescan the coverage and try again.';
  }
  if (text.startsWith('Generated Coverage changed while')) {
    return 'The world changed while it was being read (the game may be running in it). Rescan the coverage and try again.';
  }
  return text;
}

// Whether a scan was refused for want of level.dat: the commonest mistake
// is choosing saves/ itself, the launcher instance, or the level.dat file.
export function isMissingLevelDat(message) {
  return String(message) === 'managed world identity level.dat is missing';
}

// What the map and the World card say when the chosen folder has no
// level.dat, as { title, text }: `found` is what the program found there
// (find_world_observatory_worlds): whether the folder exists (or is a loop
// of links, or a file), and the folder whose worlds it names (the folder
// itself, or the saves/ of the launcher instance it is).
export function missingLevelDatHint(path, found = {}) {
  const trimmed = String(path ?? '').replace(/\/+$/, '') || '/';
  const worlds = found.worlds ?? [];
  if (/(^|\/)level\.dat$/.test(trimmed)) {
    const folder = trimmed.slice(0, -'level.dat'.length).replace(/\/+$/, '') || '/';
    return { title: 'Not a world folder', text: `This is the world's level.dat file. Choose the folder that holds it: ${folder}` };
  }
  const again = 'Check the path, or press Open world\u2026 to choose it.';
  if (found.linkLoop) return { title: 'A link loop', text: `${linkLoopText(trimmed)} ${again}` };
  if (found.exists === false) return { title: 'No such folder', text: `The folder ${trimmed} does not exist. ${again}` };
  if (found.file) {
    return { title: 'Not a world folder', text: 'This is a file, not a folder. Choose the world folder that holds level.dat, inside saves/.' };
  }
  const shown = worlds.slice(0, 8).join(', ');
  const more = worlds.length > 8 ? ` and ${(worlds.length - 8).toLocaleString('en-US')} more` : '';
  const inside = String(found.folder ?? trimmed).replace(/\/+$/, '');
  if (worlds.length && inside !== trimmed) {
    return { title: 'A launcher instance, not a world', text: `This is a launcher instance. Choose one of its worlds in ${inside}: ${shown}${more}.` };
  }
  const base = 'This folder has no level.dat. Choose the world folder inside saves/.';
  return { title: 'Not a world folder', text: worlds.length ? `${base} Worlds here: ${shown}${more}.` : base };
}

// Why the custom dimension cannot be scanned yet, or null.
export function customDimensionProblem(s = state) {
  if (s.dimension !== 'custom') return null;
  if (!String(s.customDimensionId ?? '').trim()) return 'Type the dimension id, such as mymod:deep.';
  if (!String(s.customRegionRoot ?? '').trim()) return 'Type the region folder, such as dimensions/mymod/deep/region.';
  return null;
}
