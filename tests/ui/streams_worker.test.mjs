import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  memberLabel, phaseText, readRegion, regionFromView, responseRows, startProblem, startRequest, statusWords,
} from '../../ui/modules/streams_worker.js';

test('start request and what keeps Start shut', () => {
  const base = { profilePath: '/p', profileFingerprint: 'sha256:f', javaExecutable: '  ', neoforgeVersion: ' 21.1.77 ',
    seed: ' 12 ', dimension: 'minecraft:overworld', overrides: { plateSize: 1024 }, eulaAccepted: true, thirdPartyAccepted: true };
  const request = startRequest(base);
  assert.deepEqual(request, { profilePath: '/p', profileFingerprint: 'sha256:f', javaExecutable: null,
    neoforgeVersion: '21.1.77', seed: ' 12 ', dimension: 'minecraft:overworld', configOverrides: { plateSize: 1024 },
    eulaAccepted: true, thirdPartyExecutionAccepted: true });
  assert.equal(startProblem(request), null);
  const cases = [
    [{ eulaAccepted: false, thirdPartyAccepted: false }, 'Accept the Minecraft EULA first.'],
    [{ thirdPartyAccepted: false }, 'Allow running the profile\u2019s third-party mods first.'],
    [{ profilePath: null }, 'Pick a source profile with Streams Reflowing first.'],
    [{ neoforgeVersion: '21.1.77-beta' }, 'The NeoForge version may hold only digits, "." and "-".'],
  ];
  for (const [edit, problem] of cases) assert.equal(startProblem(startRequest({ ...base, ...edit })), problem);
});

test('phases and status words', () => {
  assert.equal(phaseText('downloading'), 'Downloading the official NeoForge installer');
  assert.deepEqual(statusWords(null), { label: 'Not running', tone: 'neutral' });
  assert.equal(statusWords({ running: true, ready: true, fingerprint: 'f' }).label, 'Ready');
  assert.equal(statusWords({ running: true, ready: false, fingerprint: 'f' }).label, 'Running, not ready');
  assert.equal(statusWords({ running: false, ready: false, fingerprint: 'f' }).label, 'Exited');
});

test('the region in view, cut to the largest span', () => {
  assert.deepEqual(regionFromView({ centerX: 100, centerZ: -50, blocksPerPixel: 4, widthPx: 1000, heightPx: 800 }, 16),
    { minX: -1900, minZ: -1650, maxX: 2100, maxZ: 1550, margin: 16 });
  const wide = regionFromView({ centerX: 0, centerZ: 0, blocksPerPixel: 64, widthPx: 2000, heightPx: 10 });
  assert.equal(wide.maxX - wide.minX, 32768);
  assert.equal(readRegion(wide).error, undefined);
});

test('region fields are checked with the native words', () => {
  const ok = { minX: '0', minZ: '0', maxX: '32768', maxZ: '1', margin: '8192' };
  assert.deepEqual(readRegion(ok).value, { minX: 0, minZ: 0, maxX: 32768, maxZ: 1, margin: 8192 });
  assert.equal(readRegion({ ...ok, maxX: '32769' }).error, 'Exact sample bounds must span 1..=32768 blocks.');
  assert.equal(readRegion({ ...ok, margin: '8193' }).error, 'Exact sample margin must be within 0..=8192.');
  assert.equal(readRegion({ ...ok, minX: '-29999990', maxX: '-29999980', margin: '11' }).error,
    'Expanded exact sample exceeds Minecraft\u2019s world border.');
  assert.equal(readRegion({ ...ok, minX: '1.5' }).error, 'minX must be a whole number');
});

test('a response in rows, protocol members left out', () => {
  const rows = responseRows({ schema: 's', requestId: 'r', fingerprint: 'f', sampledBlocks: 2048, lakes: 3,
    dimension: 'minecraft:overworld', rivers: [1, 2] });
  assert.deepEqual(rows.map((r) => [r.label, r.text]), [
    ['Sampled blocks', '2,048'], ['Lakes', '3'], ['Dimension', 'minecraft:overworld'], ['Rivers', '[1,2]']]);
  assert.equal(memberLabel('stream_cells'), 'Stream cells');
});
