import assert from 'node:assert/strict';
import { test } from 'node:test';

import { notesMarkup, splitSkippedMods } from '../../ui/modules/skipped_mods.js';

// The notes every area's back end gives for the player's instance of the
// back-end tests (one mod, three strays), beside a warning of another kind.
const notes = [
  'Skipped mods/broken.jar: it is not a ZIP archive, so it cannot be a mod.',
  'Skipped mods/folder.jar: it is a folder, not a mod file.',
  'Skipped mods/notes.jar: it is not a ZIP archive, so it cannot be a mod.',
  'Could not parse worldgen JSON data/x/worldgen/biome/a.json from /p/mods/real-mod.jar: bad',
];

test('skipped entries are told apart from the other notes', () => {
  const { skipped, rest } = splitSkippedMods(notes);
  assert.deepEqual(skipped.map((s) => s.file), ['mods/broken.jar', 'mods/folder.jar', 'mods/notes.jar']);
  assert.equal(skipped[1].reason, 'it is a folder, not a mod file.');
  assert.deepEqual(rest, [notes[3]]);
  assert.deepEqual(splitSkippedMods(undefined), { skipped: [], rest: [] });
});

test('the notes read as the Worlds area lists them: "Left out", then the warnings', () => {
  const markup = notesMarkup(notes, { prefix: 'sources', warningsTitle: 'Warnings' });
  const items = [...markup.matchAll(/<code>([^<]*)<\/code>\s*<span class="skipped-reason">([^<]*)<\/span>/g)].map((m) => `${m[1]} ${m[2]}`);
  assert.deepEqual(items, [
    'mods/broken.jar Skipped: it is not a ZIP archive, so it cannot be a mod.',
    'mods/folder.jar Skipped: it is a folder, not a mod file.',
    'mods/notes.jar Skipped: it is not a ZIP archive, so it cannot be a mod.',
  ]);
  assert.ok(markup.indexOf('Left out') < markup.indexOf('Warnings'));
  assert.match(markup, /id="sources-skipped"/);
  assert.match(markup, /id="sources-warnings"[\s\S]*Could not parse worldgen JSON/);
  assert.equal(notesMarkup(notes.slice(0, 3), { prefix: 'streams' }).includes('streams-warnings'), false);
  assert.equal(notesMarkup([], { prefix: 'streams' }), '');
});
