// The page's copy of the Streams Reflowing settings table: the values it
// marks before sending, what Apply sends, and edits kept over a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const S = await import('../../ui/modules/streams_settings.js');
const { failureStatus } = await import('../../ui/modules/pregen_next_steps.js');

const values = {
  bankNoise: 0.5, baseWidth: 1, connectNearbyWater: false, connectRadius: 16, containmentBerm: true, generateRivers: true,
  growDensity: 0.5, lakeMaxArea: 65536, lakeMinArea: 256, maxWidth: 12, meanderStrength: 1, minStreamLength: 48,
  plateSize: 512, streamDepth: 0.75, terrainAccuracyLevel: 'MEDIUM', wetnessDryFloor: 0.25, wetnessMultiplier: 1,
  widthScale: 1.5,
};

test('the eighteen settings in their reading order', () => {
  assert.equal(S.SETTINGS.length, 18);
  assert.deepEqual(S.SETTINGS.map((s) => s.name).slice(0, 3), ['generateRivers', 'terrainAccuracyLevel', 'plateSize']);
  assert.equal(S.SETTINGS.at(-1).name, 'connectRadius');
  assert.equal(S.settingByName('lakeMinArea').kind, 'decimal');
});

test('inputs are read and judged as the native side does, in the form\u2019s words', () => {
  const plate = 'Plate size must be a whole number from -1 to 8,192.';
  const multiplier = 'Wetness multiplier must be a number from 0.05 to 20.';
  for (const [name, input, expected] of [
    ['generateRivers', false, { value: false }],
    ['generateRivers', 'true', { error: 'Generate rivers must be on or off.' }],
    ['terrainAccuracyLevel', 'EXTREME', { value: 'EXTREME' }],
    ['terrainAccuracyLevel', 'high', { error: 'Terrain accuracy must be one of POTATO, LOW, MEDIUM, HIGH, MAX, EXTREME.' }],
    ['plateSize', '-1', { value: -1 }],
    ['plateSize', ' 8192 ', { value: 8192 }],
    ['plateSize', '8193', { error: plate }],
    ['plateSize', '-2', { error: plate }],
    ['plateSize', '5.0', { error: plate }],
    ['plateSize', '1e3', { error: plate }],
    ['plateSize', '', { error: plate }],
    ['connectRadius', '97', { error: 'Connect radius must be a whole number from -1 to 96.' }],
    ['wetnessMultiplier', '0.05', { value: 0.05 }],
    ['wetnessMultiplier', '0.049999999999999996', { error: multiplier }],
    ['wetnessMultiplier', '20.000000000000004', { error: multiplier }],
    ['growDensity', '0.1', { value: 0.1 }],
    ['growDensity', 'abc', { error: 'Grow density must be a number from 0.1 to 1.' }],
    ['growDensity', '', { error: 'Grow density must be a number from 0.1 to 1.' }],
    ['lakeMaxArea', '1e8', { value: 100000000 }],
    ['lakeMinArea', '63.9', { error: 'Smallest lake area must be a number from 64 to 1,000,000.' }],
    ['nothing', 1, { error: 'The workbench does not know the setting nothing.' }],
  ]) assert.deepEqual(S.readInput(name, input), expected, `${name} ${input}`);
});

test('the program\u2019s refusals name the setting by its label and keep their text under it', () => {
  for (const [message, words] of [
    ['Streams Reflowing setting plateSize is outside its supported range', 'Plate size must be a whole number from -1 to 8,192.'],
    ['Streams Reflowing setting terrainAccuracyLevel must be a string',
      'Terrain accuracy must be one of POTATO, LOW, MEDIUM, HIGH, MAX, EXTREME.'],
    ['Streams Reflowing config does not contain setting maxWidth',
      'The settings file has no line for Maximum width; the workbench never adds one.'],
    ['Streams Reflowing config contains duplicate setting plateSize',
      'The settings file sets Plate size more than once: keep one line of it in the file.'],
    ['unsupported Streams Reflowing setting: zeta', 'The workbench does not know the setting zeta.'],
    ['Could not read /p/config/streamsreflowing-common.toml: Permission denied (os error 13)',
      'The changes were not applied. The system refused access to a file or folder.'],
  ]) {
    assert.deepEqual(S.settingsFailure(message, 'The changes were not applied.'),
      { message: words, next: null, cause: null, detail: message }, message);
  }
  // A profile that cannot hold the mod says what to pick instead, in the
  // page's words alone: the program's text tells nothing more.
  const notAJar = 'profile path must be a directory or mod JAR';
  assert.deepEqual(S.settingsFailure(notAJar, 'The profile could not be inspected.'), {
    message: 'This profile is a single file that is no mod jar, such as a datapack, so it cannot hold Streams Reflowing.',
    next: 'Pick the instance or mod pack folder with Folder\u2026, or the Streams Reflowing jar with Mod jar\u2026',
    cause: null, detail: null, words: true });
  assert.equal(failureStatus('The profile could not be inspected', S.settingsFailure(notAJar, 'x')),
    'This profile is a single file that is no mod jar, such as a datapack, so it cannot hold Streams Reflowing. \u2014 '
    + 'Pick the instance or mod pack folder with Folder\u2026, or the Streams Reflowing jar with Mod jar\u2026');
  const gone = 'profile path does not exist: /home/u/Pack';
  assert.deepEqual(S.settingsFailure(gone, 'The profile could not be inspected.'), {
    message: 'No file or folder is at this profile\u2019s path.',
    next: 'Pick the instance or mod pack folder with Folder\u2026, or the Streams Reflowing jar with Mod jar\u2026',
    cause: null, detail: gone });
  // Plain words stay as they are.
  assert.deepEqual(S.settingsFailure('Streams Reflowing is not installed in the active profile', 'x'),
    { message: 'Streams Reflowing is not installed in the active profile', next: null, cause: null, detail: null });
});

test('the form marks changed and invalid rows; Apply sends only real changes', () => {
  const edits = { plateSize: '1024', baseWidth: '1.0', generateRivers: false, connectRadius: '200' };
  const rows = Object.fromEntries(S.formRows(values, edits).map((r) => [r.name, r]));
  assert.equal(rows.plateSize.changed, true);
  assert.equal(rows.baseWidth.changed, false, '1.0 is the stored 1');
  assert.equal(rows.generateRivers.changed, true);
  assert.equal(rows.connectRadius.error, 'Connect radius must be a whole number from -1 to 96.');
  assert.equal(rows.wetnessMultiplier.input, '1');
  assert.equal(rows.terrainAccuracyLevel.input, 'MEDIUM');
  const blocked = S.changeSet(values, edits);
  assert.equal(blocked.count, 3);
  assert.deepEqual(blocked.errors, ['Connect radius must be a whole number from -1 to 96.']);
  const { changes, errors, count } = S.changeSet(values, { ...edits, connectRadius: '96' });
  assert.deepEqual(errors, []);
  assert.equal(count, 3);
  assert.deepEqual(changes, { plateSize: 1024, generateRivers: false, connectRadius: 96 });
  assert.equal(JSON.stringify(changes.plateSize), '1024');
});

test('a setting the file lacks cannot be changed', () => {
  const { plateSize, ...without } = values;
  const rows = Object.fromEntries(S.formRows(without, { plateSize: '5' }).map((r) => [r.name, r]));
  assert.equal(rows.plateSize.present, false);
  assert.equal(rows.plateSize.changed, false);
  assert.deepEqual(S.changeSet(without, { plateSize: '5' }).changes, {});
});

test('a reload keeps the edits that still differ from the file', () => {
  const fresh = { ...values, plateSize: 1024, maxWidth: 20 };
  const kept = S.keptEdits(fresh, { plateSize: '1024', maxWidth: '16', bankNoise: 'x', streamDepth: '0.75' });
  assert.deepEqual(kept, { maxWidth: '16', bankNoise: 'x' });
});

test('inspections, messages and texts', () => {
  assert.equal(S.profileState(null), 'none');
  assert.equal(S.profileState({ available: false }), 'absent');
  assert.equal(S.profileState({ available: true, configPath: null }), 'no-config');
  assert.equal(S.profileState({ available: true, configPath: '/c' }), 'ready');
  assert.equal(S.isConfigChangedMessage(S.CONFIG_CHANGED_MESSAGE), true);
  assert.equal(S.isConfigChangedMessage('Streams Reflowing backup already exists: /x'), false);
  assert.equal(S.inputText(-0), '-0');
  assert.equal(S.inputText(0.30000000000000004), '0.30000000000000004');
  assert.equal(S.boundsText(S.settingByName('lakeMaxArea')), '0 to 100,000,000');
  assert.equal(S.boundsText(S.settingByName('wetnessMultiplier')), '0.05 to 20');
  assert.equal(S.boundsText(S.settingByName('generateRivers')), '');
});
