// The Streams Reflowing settings the workbench edits, as the native side
// checks them: a value out of bounds is marked in the form before anything
// is sent, in the form's words (the native side stays the judge, and its
// refusals are said in the same words). Also what changed, and what an
// inspection says about a profile.

import { pageWords } from './program_words.js';

export const LEVELS = ['POTATO', 'LOW', 'MEDIUM', 'HIGH', 'MAX', 'EXTREME'];

// In the order the configuration lists them; group and label are the page's.
export const SETTINGS = [
  { name: 'generateRivers', kind: 'boolean', group: 'General', label: 'Generate rivers' },
  { name: 'terrainAccuracyLevel', kind: 'level', group: 'General', label: 'Terrain accuracy' },
  { name: 'plateSize', kind: 'whole', min: -1, max: 8192, group: 'General', label: 'Plate size' },
  { name: 'wetnessMultiplier', kind: 'decimal', min: 0.05, max: 20, group: 'Water', label: 'Wetness multiplier' },
  { name: 'wetnessDryFloor', kind: 'decimal', min: 0, max: 1, group: 'Water', label: 'Wetness dry floor' },
  { name: 'growDensity', kind: 'decimal', min: 0.1, max: 1, group: 'Water', label: 'Grow density' },
  { name: 'minStreamLength', kind: 'whole', min: 0, max: 2000, group: 'Water', label: 'Minimum stream length' },
  { name: 'lakeMinArea', kind: 'decimal', min: 64, max: 1000000, group: 'Lakes', label: 'Smallest lake area' },
  { name: 'lakeMaxArea', kind: 'decimal', min: 0, max: 100000000, group: 'Lakes', label: 'Largest lake area' },
  { name: 'widthScale', kind: 'decimal', min: 0, max: 50, group: 'Shape', label: 'Width scale' },
  { name: 'baseWidth', kind: 'decimal', min: 0.1, max: 4, group: 'Shape', label: 'Base width' },
  { name: 'maxWidth', kind: 'decimal', min: 1, max: 32, group: 'Shape', label: 'Maximum width' },
  { name: 'meanderStrength', kind: 'decimal', min: 0, max: 5, group: 'Shape', label: 'Meander strength' },
  { name: 'streamDepth', kind: 'decimal', min: 0, max: 2, group: 'Shape', label: 'Stream depth' },
  { name: 'bankNoise', kind: 'decimal', min: 0, max: 3, group: 'Shape', label: 'Bank noise' },
  { name: 'containmentBerm', kind: 'boolean', group: 'Connections', label: 'Containment berm' },
  { name: 'connectNearbyWater', kind: 'boolean', group: 'Connections', label: 'Connect nearby water' },
  { name: 'connectRadius', kind: 'whole', min: -1, max: 96, group: 'Connections', label: 'Connect radius' },
];

export const GROUPS = [...new Set(SETTINGS.map((s) => s.group))];

export function settingByName(name) {
  return SETTINGS.find((s) => s.name === name) ?? null;
}

export const CONFIG_CHANGED_MESSAGE = 'The Streams Reflowing settings file changed after this form was read from it. '
  + 'Press "Reload, keep my edits", check them, and apply again.';

export function isConfigChangedMessage(message) {
  return String(message ?? '').startsWith('The Streams Reflowing settings file changed');
}

// What a setting's value must be, in the page's words: the label the form
// shows, not the key the file and the program use.
export function settingRule(spec) {
  if (spec.kind === 'boolean') return `${spec.label} must be on or off.`;
  if (spec.kind === 'level') return `${spec.label} must be one of ${LEVELS.join(', ')}.`;
  return `${spec.label} must be ${spec.kind === 'whole' ? 'a whole number' : 'a number'} from ${boundsText(spec)}.`;
}

const unknownSetting = (name) => `The workbench does not know the setting ${name}.`;

// What the user typed or chose, as the JSON value to send, or the reason it
// cannot be sent. Whole numbers must be written without fraction or
// exponent, as the native side refuses 5.0 for them.
export function readInput(name, input) {
  const spec = settingByName(name);
  if (!spec) return { error: unknownSetting(name) };
  const refused = { error: settingRule(spec) };
  switch (spec.kind) {
    case 'boolean':
      return typeof input === 'boolean' ? { value: input } : refused;
    case 'level':
      return typeof input === 'string' && LEVELS.includes(input) ? { value: input } : refused;
    case 'whole':
    case 'decimal': {
      const text = typeof input === 'number' ? String(input) : String(input ?? '').trim();
      const whole = /^-?\d+$/.test(text) && Number.isSafeInteger(Number(text));
      const value = text === '' ? NaN : Number(text);
      if (spec.kind === 'whole' ? !whole : !Number.isFinite(value)) return refused;
      return value < spec.min || value > spec.max ? refused : { value };
    }
    default:
      return { error: unknownSetting(name) };
  }
}

// A refusal of the program about the profile or its settings, in the
// page's words with the program's text kept as `detail` where the words
// differ, and the next step where there is one. `lead` says what failed,
// for other messages that name a key or a system error. The program's text
// stays under the words only where it tells more (a path, a value); a
// refusal the words say whole shows the words alone.
export function settingsFailure(message, lead) {
  const text = String(message);
  const label = (name) => settingByName(name)?.label ?? name;
  const pickAgain = 'Pick the instance or mod pack folder with Folder\u2026, or the Streams Reflowing jar with Mod jar\u2026';
  const rules = [
    [/^profile path must be a directory or mod JAR$/,
      () => 'This profile is a single file that is no mod jar, such as a datapack, so it cannot hold Streams Reflowing.', pickAgain,
      false],
    [/^profile path does not exist: /, () => 'No file or folder is at this profile\u2019s path.', pickAgain],
    [/^Streams Reflowing setting (\w+) /, (m) => (settingByName(m[1]) ? settingRule(settingByName(m[1])) : unknownSetting(m[1]))],
    [/^Streams Reflowing config does not contain setting (\w+)/,
      (m) => `The settings file has no line for ${label(m[1])}; the workbench never adds one.`],
    [/^Streams Reflowing config contains duplicate setting (\w+)/,
      (m) => `The settings file sets ${label(m[1])} more than once: keep one line of it in the file.`],
    [/^unsupported Streams Reflowing setting: (\w+)/, (m) => unknownSetting(m[1])],
    [/^Could not encode Streams Reflowing setting (\w+): /, (m) => `The settings file holds a value of ${label(m[1])} the workbench cannot read.`],
  ];
  let said = null;
  let next = null;
  let tellsMore = true;
  for (const [pattern, words, step = null, more = true] of rules) {
    const m = pattern.exec(text);
    if (m) {
      said = words(m);
      next = step;
      tellsMore = more;
      break;
    }
  }
  said ??= pageWords(text, lead);
  const words = Boolean(said) && said !== text;
  return { message: said ?? text, next, cause: null, detail: words && tellsMore ? text : null, ...(words && !tellsMore ? { words } : {}) };
}

// The text a stored value shows in its field.
export function inputText(value) {
  if (typeof value === 'number') return Object.is(value, -0) ? '-0' : String(value);
  return value === undefined || value === null ? '' : String(value);
}

// "-1 to 8192" for the form's hint.
export function boundsText(spec) {
  if (spec.kind !== 'whole' && spec.kind !== 'decimal') return '';
  return `${spec.min.toLocaleString('en-US', { maximumFractionDigits: 20 })} to ${spec.max.toLocaleString('en-US', { maximumFractionDigits: 20 })}`;
}

// The form after the user's edits over the inspected values: each setting's
// shown input, whether the file holds it, whether it changed, its problem.
// `edits` maps names to inputs; an edit equal to the stored value is no change.
export function formRows(values = {}, edits = {}) {
  return SETTINGS.map((spec) => {
    const present = Object.hasOwn(values, spec.name);
    const stored = present ? values[spec.name] : undefined;
    const edited = Object.hasOwn(edits, spec.name);
    const input = edited ? edits[spec.name] : spec.kind === 'boolean' || spec.kind === 'level' ? stored : inputText(stored);
    let changed = false;
    let error = null;
    if (edited && present) {
      const read = readInput(spec.name, input);
      if (read.error) {
        error = read.error;
        changed = true;
      } else {
        changed = !sameValue(read.value, stored);
      }
    }
    return { ...spec, present, stored, input, changed, error };
  });
}

function sameValue(a, b) {
  return Object.is(a, b);
}

// What "Apply" sends: only the changed settings, or the problems that stop it.
export function changeSet(values, edits) {
  const rows = formRows(values, edits).filter((row) => row.changed);
  const errors = rows.filter((row) => row.error).map((row) => row.error);
  const changes = {};
  for (const row of rows) if (!row.error) changes[row.name] = readInput(row.name, row.input).value;
  return { changes, errors, count: rows.length };
}

// Edits the user keeps after the configuration was read again: every edit
// stays, those the fresh file already holds drop out as no longer changes.
export function keptEdits(freshValues = {}, edits = {}) {
  const rows = formRows(freshValues, edits);
  const kept = {};
  for (const row of rows) if (Object.hasOwn(edits, row.name) && row.present && row.changed) kept[row.name] = edits[row.name];
  return kept;
}

// What an inspection says, for the header of the area.
export function profileState(profile) {
  if (!profile) return 'none';
  if (!profile.available) return 'absent';
  if (!profile.configPath) return 'no-config';
  return 'ready';
}
