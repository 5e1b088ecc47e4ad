// The settings page's document handling: unknown members survive a save, and
// bad values fall back to defaults.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.location = { origin: 'strandel://app' };
const { buildDocument, normalise, defaults } = await import('../../ui/modules/settings_store.js');

test('values from a document are checked and completed', () => {
  assert.deepEqual(normalise(null), structuredClone(defaults));
  const values = normalise({ appearance: { mode: 'light', accent: 'purple', density: 7 }, workspace: [] });
  assert.equal(values.appearance.mode, 'light');
  assert.equal(values.appearance.accent, defaults.appearance.accent);
  assert.equal(values.appearance.density, defaults.appearance.density);
  assert.deepEqual(values.workspace, defaults.workspace);
});

test('a saved document keeps what this page does not know', () => {
  const loaded = { schema: 'orven-qrn-settings', version: 1, note: 'x', settings: { preview: { seed: '42' }, appearance: { extra: true } } };
  const doc = buildDocument(loaded, normalise({ appearance: { mode: 'light' } }));
  assert.equal(doc.schema, 'orven-qrn-settings');
  assert.equal(doc.version, 1);
  assert.equal(doc.note, 'x');
  assert.deepEqual(doc.settings.preview, { seed: '42' });
  assert.equal(doc.settings.appearance.extra, true);
  assert.equal(doc.settings.appearance.mode, 'light');
  assert.deepEqual(buildDocument(null, normalise(null)).settings, structuredClone(defaults));
});
