import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  ADAPTER_MISSING, memberLabel, overridesLabel, phaseText, readRegion, regionFromView, responseRows, startProblem, startRequest,
  statusWords, stopProblem,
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

test('region fields are checked in the page\u2019s words, with the fields to mark', () => {
  const ok = { minX: '0', minZ: '0', maxX: '32768', maxZ: '1', margin: '8192' };
  assert.deepEqual(readRegion(ok).value, { minX: 0, minZ: 0, maxX: 32768, maxZ: 1, margin: 8192 });
  const cases = [
    [{ maxX: '32769' }, 'Max X may be at most 32,768 blocks past Min X: make the region smaller.', ['minX', 'maxX']],
    [{ minX: '500', maxX: '100' }, 'Min X must be below Max X: swap them or change one.', ['minX', 'maxX']],
    [{ minZ: '1' }, 'Min Z must be below Max Z: swap them or change one.', ['minZ', 'maxZ']],
    [{ margin: '8193' }, 'The margin must be 0 to 8,192 blocks.', ['margin']],
    [{ minX: '-29999990', maxX: '-29999980', margin: '11' },
      'The region and its margin reach past Minecraft\u2019s world border: move it or make the margin smaller.',
      ['minX', 'minZ', 'maxX', 'maxZ', 'margin']],
    [{ minX: '1.5' }, 'Min X must be a whole number of blocks.', ['minX']],
  ];
  for (const [edit, error, fields] of cases) assert.deepEqual(readRegion({ ...ok, ...edit }), { error, fields });
});

test('no adapter in this build keeps Start shut whatever is ticked; Stop needs a worker', () => {
  const request = startRequest({ profilePath: '/p', neoforgeVersion: '21.1.77', eulaAccepted: true, thirdPartyAccepted: true });
  assert.equal(startProblem(request, { available: false }), ADAPTER_MISSING);
  assert.equal(startProblem(request, { available: true }), null);
  assert.equal(startProblem(request, null), null);
  assert.match(ADAPTER_MISSING, /does not include/);
  assert.equal(stopProblem(null), 'No exact worker is running.');
  assert.equal(stopProblem({ running: true }), null);
});

test('the worker counts the unapplied changes Apply counts', () => {
  assert.equal(overridesLabel({ changeCount: 2, overrides: { a: 1, b: 2 } }),
    'Use the form\u2019s unapplied changes (2) in the worker only');
  assert.equal(overridesLabel({ changeCount: 2, overrides: { a: 1 } }),
    'Use the form\u2019s unapplied changes (2) in the worker only; 1 not valid yet and left out');
  assert.equal(overridesLabel({}), 'Use the form\u2019s unapplied changes (0) in the worker only');
});

test('a response in rows, protocol members left out', () => {
  const rows = responseRows({ schema: 's', requestId: 'r', fingerprint: 'f', sampledBlocks: 2048, lakes: 3,
    dimension: 'minecraft:overworld', rivers: [1, 2] });
  assert.deepEqual(rows.map((r) => [r.label, r.text]), [
    ['Sampled blocks', '2,048'], ['Lakes', '3'], ['Dimension', 'minecraft:overworld'], ['Rivers', '[1,2]']]);
  assert.equal(memberLabel('stream_cells'), 'Stream cells');
});
