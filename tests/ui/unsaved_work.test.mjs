// What the status line says when Save and quit could not save every area.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const { notSavedText } = await import('../../ui/modules/unsaved_work.js');

test('every area that was not saved is named, the first with why', () => {
  const streams = { title: 'Streams Reflowing', problem: 'Correct the marked settings first.' };
  const pregen = { title: 'Pre-generation', problem: 'Enter the server folder first.' };
  assert.equal(notSavedText([streams]), 'Streams Reflowing: Correct the marked settings first.');
  assert.equal(notSavedText([streams, pregen]), 'Streams Reflowing: Correct the marked settings first. '
    + 'Also not saved: Pre-generation (Enter the server folder first).');
  const settings = { title: 'Settings', problem: 'The settings file could not be written.' };
  assert.match(notSavedText([streams, pregen, settings]), /Also not saved: Pre-generation \(.*\); Settings \(.*\)\.$/);
});
