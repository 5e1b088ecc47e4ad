// The page's copy of the Streams Reflowing settings table: the values it
// marks before sending, what Apply sends, and edits kept over a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const S = await import('../../ui/modules/streams_settings.js');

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

test('inputs are read and judged as the native side does', () => {
  const out = (name) => `Streams Reflowing setting ${name} is outside its supported range`;
  for (const [name, input, expected] of [
    ['generateRivers', false, { value: false }],
    ['generateRivers', 'true', { error: 'Streams Reflowing setting generateRivers must be boolean' }],
    ['terrainAccuracyLevel', 'EXTREME', { value: 'EXTREME' }],
    ['terrainAccuracyLevel', 'high', { error: 'Streams Reflowing setting terrainAccuracyLevel has an unsupported value' }],
    ['plateSize', '-1', { value: -1 }],
    ['plateSize', ' 8192 ', { value: 8192 }],
    ['plateSize', '8193', { error: out('plateSize') }],
    ['plateSize', '-2', { error: out('plateSize') }],
    ['plateSize', '5.0', { error: 'Streams Reflowing setting plateSize must be an integer' }],
    ['plateSize', '1e3', { error: 'Streams Reflowing setting plateSize must be an integer' }],
    ['plateSize', '', { error: 'Streams Reflowing setting plateSize must be an integer' }],
    ['connectRadius', '97', { error: out('connectRadius') }],
    ['wetnessMultiplier', '0.05', { value: 0.05 }],
    ['wetnessMultiplier', '0.049999999999999996', { error: out('wetnessMultiplier') }],
    ['wetnessMultiplier', '20.000000000000004', { error: out('wetnessMultiplier') }],
    ['growDensity', '0.1', { value: 0.1 }],
    ['growDensity', 'abc', { error: 'Streams Reflowing setting growDensity must be a finite number' }],
    ['growDensity', '', { error: 'Streams Reflowing setting growDensity must be a finite number' }],
    ['lakeMaxArea', '1e8', { value: 100000000 }],
    ['lakeMinArea', '63.9', { error: out('lakeMinArea') }],
    ['nothing', 1, { error: 'unsupported Streams Reflowing setting: nothing' }],
  ]) assert.deepEqual(S.readInput(name, input), expected, `${name} ${input}`);
});

test('the form marks changed and invalid rows; Apply sends only real changes', () => {
  const edits = { plateSize: '1024', baseWidth: '1.0', generateRivers: false, connectRadius: '200' };
  const rows = Object.fromEntries(S.formRows(values, edits).map((r) => [r.name, r]));
  assert.equal(rows.plateSize.changed, true);
  assert.equal(rows.baseWidth.changed, false, '1.0 is the stored 1');
  assert.equal(rows.generateRivers.changed, true);
  assert.equal(rows.connectRadius.error, 'Streams Reflowing setting connectRadius is outside its supported range');
  assert.equal(rows.wetnessMultiplier.input, '1');
  assert.equal(rows.terrainAccuracyLevel.input, 'MEDIUM');
  const blocked = S.changeSet(values, edits);
  assert.equal(blocked.count, 3);
  assert.deepEqual(blocked.errors, ['Streams Reflowing setting connectRadius is outside its supported range']);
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
