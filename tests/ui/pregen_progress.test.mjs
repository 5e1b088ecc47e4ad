// What a pre-generation progress snapshot reads as on the page, and the
// manifest the dry-run form makes.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const P = await import('../../ui/modules/pregen_progress.js');
const M = await import('../../ui/modules/pregen_manifest.js');

const snapshot = (fields) => ({
  status: 'running', completedChunks: null, totalChunks: null, completedRegions: null, totalRegions: null,
  percent: null, chunksPerSecond: null, etaSeconds: null, currentChunk: null, currentRegion: null,
  lastMessage: '[ORVEN-PREGEN] running', ...fields,
});

test('a full snapshot reads as counts, rate, ETA and the current chunk and region', () => {
  const view = P.progressView(snapshot({
    completedChunks: 10, totalChunks: 100, completedRegions: 1, totalRegions: 4, chunksPerSecond: 12.5,
    etaSeconds: 90, currentChunk: [-3, 7], currentRegion: [-1, 0],
  }));
  assert.deepEqual(view, {
    status: 'running', bar: { fraction: 0.1, label: '10% (chunks)', source: 'chunks' }, chunks: '10 of 100',
    regions: '1 of 4', rate: '12.5', eta: '0:01:30', currentChunk: '-3, 7', currentRegion: '-1, 0',
    lastMessage: '[ORVEN-PREGEN] running',
  });
});

test('unset values read as "-" and no bar', () => {
  const view = P.progressView(snapshot({}));
  for (const key of ['chunks', 'regions', 'rate', 'eta', 'currentChunk', 'currentRegion']) assert.equal(view[key], '-', key);
  assert.deepEqual(view.bar, { fraction: null, label: '-', source: null });
  assert.equal(P.progressView(null), null);
  assert.equal(P.formatDoneOfTotal(5, null), '5 of -');
});

test('the bar takes the percent first, else chunks done of total', () => {
  assert.deepEqual(P.progressBar(snapshot({ percent: 40, completedChunks: 1, totalChunks: 100 })),
    { fraction: 0.4, label: '40%', source: 'percent' });
  assert.deepEqual(P.progressBar(snapshot({ completedChunks: 1, totalChunks: 3 })),
    { fraction: 1 / 3, label: '33.3% (chunks)', source: 'chunks' });
  assert.equal(P.progressBar(snapshot({ completedChunks: 0, totalChunks: 0 })).fraction, null);
  assert.equal(P.progressBar(snapshot({ completedChunks: 150, totalChunks: 100 })).fraction, 1);
});

test('ETA counts hours past a day; a zero rate is shown as zero', () => {
  assert.equal(P.formatEta(0), '0:00:00');
  assert.equal(P.formatEta(3599), '0:59:59');
  assert.equal(P.formatEta(100000), '27:46:40');
  assert.equal(P.formatEta(null), '-');
  assert.equal(P.formatRate(0), '0');
  assert.equal(P.formatRate(1234.5678), '1,234.57');
  assert.equal(P.formatRate(null), '-');
  assert.equal(P.formatCount(1234567), '1,234,567');
});

test('pasted text splits into lines', () => {
  assert.deepEqual(P.splitLines('a\r\nb\n'), ['a', 'b']);
  assert.deepEqual(P.splitLines(''), []);
  assert.deepEqual(P.splitLines('a\n\nb'), ['a', '', 'b']);
});

test('the form makes a manifest with the set safety flags only', () => {
  const form = M.defaultManifestForm();
  form.loader = 'NeoForge';
  form.safety = { liveInstanceWrite: null, requiresExplicitWorkspace: true, requiresEulaConfirmation: false };
  form.steps.push(M.newStep(2));
  const manifest = JSON.parse(M.manifestJson(form));
  assert.equal(manifest.schema, 'orven-strandel.pregen-job.v1');
  assert.equal(manifest.loader, 'NeoForge');
  assert.deepEqual(manifest.safety, { requiresExplicitWorkspace: true, requiresEulaConfirmation: false });
  assert.deepEqual(manifest.steps.map((s) => s.id), ['step-1', 'step-2']);
  assert.deepEqual(Object.keys(manifest), ['schema', 'jobId', 'minecraftVersion', 'loader', 'seed', 'dimension',
    'worldName', 'steps', 'safety']);
});
