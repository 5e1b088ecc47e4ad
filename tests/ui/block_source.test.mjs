import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  HEADLESS_PREVIEW_CAPABILITY, elapsedText, generatedSource, previewSource, provisioningHelp, routeText,
} from '../../ui/modules/block_source.js';

test('sources carry exactly the members the native reader accepts', () => {
  assert.deepEqual(Object.keys(generatedSource({ worldRoot: '/w', dimensionId: 'd', regionRoot: 'region', worldFingerprint: 'f', coverageRevision: 'c' })),
    ['sourceKind', 'worldRoot', 'dimensionId', 'regionRoot', 'expectedWorldFingerprint', 'expectedCoverageRevision']);
  const preview = previewSource({ previewRevision: 'r', sourceFingerprint: 'b', configRevision: 'c', capability: HEADLESS_PREVIEW_CAPABILITY, dimensionId: 'd', seed: -5n });
  assert.equal(preview.worldSeed, '-5');
  assert.deepEqual(Object.keys(preview), ['sourceKind', 'previewRevision', 'sourceFingerprint', 'configRevision', 'capabilityRevision', 'dimensionId', 'worldSeed']);
});

test('routes and provisioning read as plain words', () => {
  const cases = [
    [{ route: 'native', capability: 'generated-anvil-block-volume-v1', reason: null }, /region files/],
    [{ route: 'native', capability: 'orven-preview-block-volume-v1', reason: null }, /preview stack/],
    [{ route: 'managed_headless_neoforge', capability: HEADLESS_PREVIEW_CAPABILITY, reason: 'Outside.' }, /headless NeoForge server.*four minutes.*Outside\./],
  ];
  for (const [inspection, pattern] of cases) assert.match(routeText(inspection), pattern);
  assert.match(provisioningHelp('managed Preview runtime is not provisioned at /d/preview-headless/runtime.json'), /at \/d\/preview-headless\/runtime\.json: .*javaExecutable/);
  assert.equal(provisioningHelp('something else'), null);
  assert.equal(elapsedText(65_400), '1 min 5 s');
  assert.equal(elapsedText(3_000), '3 s');
});
