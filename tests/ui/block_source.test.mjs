import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  HEADLESS_PREVIEW_CAPABILITY, NATIVE_PREVIEW_CAPABILITY, elapsedText, generatedSource, previewSource, provisioningHelp, routeText,
  previewSectionRange, stackChunkSource,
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

test('a stack gives chunk sources only when it carries an approved plan', () => {
  const plan = { bundleFingerprint: 'bundle', materializer: { worldSeed: 42 } };
  const stack = { revision: 'preview:7', seed: '12345',
    payload: { dimension: 'orven_vantrel:vantrel', sourceStackFingerprint: 'profile:1.21.1:x', orvenVantrelApprovedPlan: plan } };
  assert.deepEqual(stackChunkSource(stack, NATIVE_PREVIEW_CAPABILITY), {
    sourceKind: 'preview', previewRevision: 'preview:7', sourceFingerprint: 'bundle', configRevision: 'profile:1.21.1:x',
    capabilityRevision: NATIVE_PREVIEW_CAPABILITY, dimensionId: 'orven_vantrel:vantrel', worldSeed: '42' });
  assert.equal(stackChunkSource(stack, HEADLESS_PREVIEW_CAPABILITY).capabilityRevision, HEADLESS_PREVIEW_CAPABILITY);
  const noMaterializer = { ...stack, payload: { ...stack.payload, orvenVantrelApprovedPlan: { bundleFingerprint: 'bundle' } } };
  assert.equal(stackChunkSource(noMaterializer, NATIVE_PREVIEW_CAPABILITY).worldSeed, '12345');
  for (const bare of [null, { revision: 'r', payload: { dimension: 'minecraft:overworld' } }]) {
    assert.equal(stackChunkSource(bare, NATIVE_PREVIEW_CAPABILITY), null);
  }
});

test('a preview chunk asks for at most eight sections around its surface', () => {
  assert.deepEqual(previewSectionRange([]), { minSectionY: 1, sectionCount: 8 });
  assert.deepEqual(previewSectionRange([62.4, 71.6, NaN]), { minSectionY: 1, sectionCount: 5 });
  // A tall chunk keeps its top: the surface is what the view shows first.
  assert.deepEqual(previewSectionRange([-40, 200]), { minSectionY: 6, sectionCount: 8 });
});
