// What a source profile's summary holds, arranged for the Sources area and
// for scripts: the counts with their labels, the preview version that fits
// the profile's Minecraft version, the archives chosen for the preview stack,
// the biome colours the archives declare, and the Brelloc configuration.

import { createBiomeColourTable, mapColoursOf, vanillaBiomeColors } from './biome_colors.js';
import { versionKeys } from './preview_state.js';
import { splitSkippedMods } from './skipped_mods.js';

// Each count's label, plural, then the one for a count of 1.
export const inventoryLabels = Object.freeze([
  ['mods', 'Mod jars', 'Mod jar'], ['datapacks', 'Datapacks', 'Datapack'], ['resourcepacks', 'Resource packs', 'Resource pack'],
  ['configs', 'Config files', 'Config file'], ['namespaces', 'Namespaces', 'Namespace'], ['dimensions', 'Dimensions', 'Dimension'],
  ['structures', 'Structures', 'Structure'], ['structureSets', 'Structure sets', 'Structure set'],
  ['densityFunctions', 'Density functions', 'Density function'], ['noises', 'Noises', 'Noise'], ['biomes', 'Biomes', 'Biome'],
  ['templatePools', 'Template pools', 'Template pool'], ['previewSources', 'Preview sources', 'Preview source'],
  ['warnings', 'Warnings', 'Warning'],
]);

// The game's own client jar picked as the profile: it names its version
// and no loader, and is no mod.
export function isGameJar(summary) {
  return summary?.sourceKind === 'file' && summary?.runtimeIdentity?.loaderId === 'vanilla'
    && (summary?.inventory?.mods ?? 0) === 1;
}

export function inventoryRows(summary) {
  const inventory = summary?.inventory ?? {};
  const gameJar = isGameJar(summary);
  return inventoryLabels.map(([key, label, one]) => ({ key, label: key === 'mods' && gameJar ? 'Game jar' : label,
    one: key === 'mods' && gameJar ? 'Game jar' : one, count: Number.isFinite(inventory[key]) ? inventory[key] : 0 }));
}

const known = (text) => typeof text === 'string' && text !== '' && text !== 'unknown';

// "1.20.1 · neoforge 47.1.0"; what the profile does not say reads
// "version unknown" or "loader unknown" (a bare "unknown" before the loader
// would read as part of its name), "unknown" when it says neither.
export function runtimeText(runtime) {
  const version = known(runtime?.minecraftVersion) ? runtime.minecraftVersion : 'version unknown';
  const id = runtime?.loaderId;
  let loader;
  if (id === 'vanilla') loader = 'no mod loader';
  else if (!known(id)) loader = 'loader unknown';
  else loader = known(runtime.loaderVersion) ? `${id} ${runtime.loaderVersion}` : id;
  return version === 'version unknown' && loader === 'loader unknown' ? 'unknown' : `${version} \u00b7 ${loader}`;
}

// Warnings of archives that could not be read at all.
function unreadableArchiveWarnings(summary) {
  return (summary?.warnings ?? []).filter((w) => w.startsWith('Could not open archive ') || w.startsWith('Could not inspect archive '));
}

// Why a profile is no use to the Preview, or null: nothing in it can feed a
// preview, or none of its archives can be read.
export function profileProblem(summary) {
  if (!summary) return null;
  const archives = summary.previewSources?.length ?? 0;
  if (!archives) {
    if (summary.sourceKind === 'directory') {
      return 'This folder holds no mod jar or datapack, so there is nothing to layer over the game\u2019s data.';
    }
    // A jar opened alone that is no mod is left out as a mods folder leaves it.
    const [left] = splitSkippedMods(summary.warnings).skipped;
    return left ? `This file is no mod, so there is nothing to layer over the game\u2019s data: ${left.reason}`
      : 'This file is neither a mod jar nor a datapack zip.';
  }
  const unreadable = unreadableArchiveWarnings(summary);
  if (unreadable.length >= archives) {
    return archives === 1 ? `The archive cannot be read: ${unreadable[0]}` : `None of the archives can be read: ${unreadable[0]}`;
  }
  return null;
}

// A long name cut in the middle, keeping its start and its end (where
// versions and extensions are).
export function middleEllipsis(text, max = 36) {
  const value = String(text ?? '');
  const chars = [...value];
  if (chars.length <= max) return value;
  const head = Math.ceil((max - 1) / 2);
  const tail = max - 1 - head;
  return `${chars.slice(0, head).join('')}\u2026${chars.slice(chars.length - tail).join('')}`;
}

// The archive table's kind column.
export function archiveKindLabel(summary, source) {
  if (isGameJar(summary)) return 'Game jar';
  return { mod_jar: 'Mod jar', datapack_zip: 'Datapack' }[source.kind] ?? source.kind;
}

// "1.20.1" -> [1, 20, 1]; null for anything but dotted numbers.
function versionParts(text) {
  if (typeof text !== 'string' || !/^\d+(\.\d+)*$/.test(text)) return null;
  return text.split('.').map(Number);
}

function compareParts(a, b) {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d) return d;
  }
  return 0;
}

// The preview version for a profile's Minecraft version: within its minor
// version the newest key not newer than it (or the oldest key of that minor
// when all are newer, as 1.21 previews as 1.21.1); beyond every key the
// newest one. Null when the preview has nothing that fits.
export function previewVersionKey(minecraftVersion) {
  const wanted = versionParts(minecraftVersion);
  if (!wanted) return null;
  const keyed = versionKeys.map((key) => ({ key, parts: key.split('_').map(Number) }));
  const sameMinor = keyed.filter((k) => k.parts[0] === wanted[0] && (k.parts[1] ?? 0) === (wanted[1] ?? 0));
  if (sameMinor.length) {
    const notNewer = sameMinor.filter((k) => compareParts(k.parts, wanted) <= 0);
    return (notNewer.at(-1) ?? sameMinor[0]).key;
  }
  const newest = keyed.at(-1);
  return compareParts(wanted, newest.parts) > 0 ? newest.key : null;
}

export function previewSourceKeys(summary) {
  return (summary?.previewSources ?? []).map((source) => source.key);
}

// The archives a selection takes: an empty selection takes every archive,
// as the stack commands read it.
export function isSourceSelected(selectedKeys, key) {
  return selectedKeys.length === 0 || selectedKeys.includes(key);
}

// The selection after checking or unchecking one archive, in the summary's
// order; every archive checked is the empty selection again. The last
// checked archive cannot be unchecked (an empty list would mean all).
export function toggleSourceKey(summary, selectedKeys, key, checked) {
  const all = previewSourceKeys(summary);
  if (!all.includes(key)) return [...selectedKeys];
  const current = new Set(all.filter((k) => isSourceSelected(selectedKeys, k)));
  if (checked) current.add(key);
  else if (current.size > 1) current.delete(key);
  return current.size === all.length ? [] : all.filter((k) => current.has(k));
}

// Keys of a stored selection that the summary still has.
export function keptSourceKeys(summary, selectedKeys) {
  const all = new Set(previewSourceKeys(summary));
  const kept = selectedKeys.filter((key) => all.has(key));
  return kept.length === all.size ? [] : kept;
}

// One row per biome an archive gives a colour, with the four colour modes,
// the colour it paints the map with when the archives' colours are chosen
// (`map`, null where none may), and the colour the map then really draws it
// with (`mapColour`) and where that comes from (`mapFrom`: declared,
// vanilla for the workbench's own, generated for one made from the id).
export function declaredColourRows(summary) {
  const surface = summary?.biomeColors ?? {};
  const modes = summary?.biomeColorModes ?? {};
  const ids = new Set([...Object.keys(surface), ...['grass', 'foliage', 'water'].flatMap((m) => Object.keys(modes[m] ?? {}))]);
  const map = mapColoursOf(summary);
  // What the map draws each biome with under the Preview's "Archives"
  // colours: the declared colour that may paint it, else the workbench's.
  const drawn = createBiomeColourTable(map);
  return [...ids].sort(byteOrder).map((id) => ({
    id,
    map: map[id] ?? null,
    mapColour: drawn.hexOf(id),
    mapFrom: drawn.sourceOf(id),
    surface: surface[id] ?? null,
    grass: modes.grass?.[id] ?? null,
    foliage: modes.foliage?.[id] ?? null,
    water: modes.water?.[id] ?? null,
    workbench: vanillaBiomeColors[id] ?? null,
  }));
}

function byteOrder(a, b) {
  const x = new TextEncoder().encode(a);
  const y = new TextEncoder().encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

export const brellocGroupNames = Object.freeze(['peaks', 'summitBand', 'rangeVariation', 'gorges', 'belt', 'surface', 'limits']);

function isNote(key) {
  return key.startsWith('_') || key.endsWith('_doc');
}

// The configuration's seven groups with their numbers and their notes
// (members starting "_" or ending "_doc"), in the document's order.
export function brellocGroups(config) {
  return brellocGroupNames.map((name) => {
    const group = config?.[name];
    const entries = group && typeof group === 'object' && !Array.isArray(group) ? Object.entries(group) : [];
    return {
      name,
      label: name.replace(/([a-z])([A-Z])/g, '$1 $2').toLowerCase().replace(/^./, (c) => c.toUpperCase()),
      values: entries.filter(([key, value]) => !isNote(key) && typeof value === 'number').map(([key, value]) => ({ key, value })),
      notes: entries.filter(([key, value]) => isNote(key) && typeof value === 'string').map(([key, text]) => ({ key, text })),
    };
  });
}

// The Brelloc command's refusal when the profile simply has no such jar:
// the Sources area then shows nothing rather than an error.
export function isMissingBrellocConfig(message) {
  const text = String(message ?? '');
  return text.startsWith('The active source profile contains no JAR with ')
    || text.startsWith('Load a source profile containing orven_worldgen');
}

export function shortFingerprint(text) {
  const value = String(text ?? '');
  const colon = value.indexOf(':');
  if (colon < 0 || value.length - colon - 1 <= 12) return value;
  return `${value.slice(0, colon + 1)}${value.slice(colon + 1, colon + 13)}\u2026`;
}

// Two spellings of one folder (a trailing slash aside).
export function samePath(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string' || !a || !b) return false;
  const trim = (p) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
  return trim(a) === trim(b);
}
