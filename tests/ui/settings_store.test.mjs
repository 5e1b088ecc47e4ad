// The settings page's document handling: unknown members survive a save, and
// bad values fall back to defaults.
import { test } from 'node:test';
import assert from 'node:assert/strict';

globalThis.location = { origin: 'strandel://app' };
globalThis.dispatchEvent ??= () => true;

// The settings file as the program keeps it; each read answers late, as a
// busy program does, so writers that do not wait for each other interleave.
let file = null;
globalThis.fetch = async (url, init) => {
  const name = decodeURIComponent(url.slice('strandel://app/ipc/'.length));
  const json = (value) => new Response(JSON.stringify(value), { headers: { 'Content-Type': 'application/json' } });
  if (name === 'load_qrn_settings') {
    const held = structuredClone(file);
    await new Promise((resolve) => setTimeout(resolve, 20));
    return json(held ? { status: 'loaded', document: held } : { status: 'missing' });
  }
  if (name === 'save_qrn_settings') {
    file = structuredClone(JSON.parse(init.body).document);
    return json({ path: '/settings.json', backupPath: null });
  }
  throw new Error(`unexpected command ${name}`);
};

const { buildDocument, normalise, defaults, saveSettings, updateSettingsDocument } =
  await import('../../ui/modules/settings_store.js');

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

test('writers from several areas at once each keep what the others wrote', async () => {
  file = { schema: 'orven-qrn-settings', version: 1, settings: { tuning: { workers: 2 } } };
  const failing = updateSettingsDocument(() => { throw new Error('a writer that fails'); });
  await Promise.all([
    updateSettingsDocument((settings) => ({ ...settings, preview: { biomeColours: 'workbench' } })),
    updateSettingsDocument((settings) => ({ ...settings, sources: {} })),
    // The Settings area saves over the document it loaded before the others wrote.
    saveSettings(structuredClone(file), normalise({ appearance: { mode: 'light' } })),
    assert.rejects(failing, /a writer that fails/),
  ]);
  assert.deepEqual(file.settings.preview, { biomeColours: 'workbench' });
  assert.deepEqual(file.settings.sources, {});
  assert.deepEqual(file.settings.tuning, { workers: 2 });
  assert.equal(file.settings.appearance.mode, 'light');
});
