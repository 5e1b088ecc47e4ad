import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  countsText, elapsedText, installLabel, managedWorldValues, presetSelection, provisionSentence, selectionCounts, syncSentence,
  installModsBlocker, provisionBlocker, useWorldBlocker, validationBlocker,
} from '../../ui/modules/pregen_server.js';
import { managedWorldChoice, onManagedWorldChoice, useForManagedWorld } from '../../ui/modules/pregen_world_choice.js';

const mods = [
  { fileName: 'a.jar', serverSide: true, reason: 'Treated as server-side.' },
  { fileName: 'iris.jar', serverSide: false, reason: 'Known client-side mod (iris); would stop the server from booting.' },
  { fileName: 'b.jar', serverSide: true, reason: 'The mod declares server support.' },
];

test('server-side mods start ticked and the counts follow the ticks', () => {
  const selected = presetSelection(mods);
  assert.deepEqual([...selected], ['a.jar', 'b.jar']);
  assert.deepEqual(selectionCounts(mods, selected), { selected: 2, total: 3, clientOnly: 1, skipped: 0 });
  assert.equal(countsText(selectionCounts(mods, selected)), '2 of 3 ticked \u00b7 1 client only');
  selected.add('iris.jar');
  assert.equal(installLabel(selectionCounts(mods, selected)), 'Install selected (3 of 3)');
  assert.deepEqual(selectionCounts(null, new Set()), { selected: 0, total: 0, clientOnly: 0, skipped: 0 });
});

test('entries that are no mod are neither ticked nor counted as client only', () => {
  const withPipe = [...mods, { fileName: 'pipe.jar', serverSide: false, reason: 'Skipped: it is a named pipe, not a mod file.', skipped: true }];
  const selected = presetSelection(withPipe);
  assert.equal(selected.has('pipe.jar'), false);
  assert.deepEqual(selectionCounts(withPipe, selected), { selected: 2, total: 3, clientOnly: 1, skipped: 1 });
});

// The player's instance of the back-end tests: one mod and three strays.
test('skipped entries are counted apart from the mods', () => {
  const no = (fileName, reason) => ({ fileName, serverSide: false, reason: `Skipped: ${reason}`, skipped: true });
  const player = [
    no('broken.jar', 'it is not a ZIP archive, so it cannot be a mod.'),
    no('folder.jar', 'it is a folder, not a mod file.'),
    no('notes.jar', 'it is not a ZIP archive, so it cannot be a mod.'),
    { fileName: 'real-mod.jar', serverSide: true, reason: 'Treated as server-side.' },
  ];
  const counts = selectionCounts(player, presetSelection(player));
  assert.equal(countsText(counts), '1 of 1 ticked \u00b7 0 client only \u00b7 3 skipped');
  assert.equal(installLabel(counts), 'Install selected (1 of 1)');
  assert.equal(installModsBlocker({ mods: player, serverRoot: '/srv' }), null);
  assert.equal(installModsBlocker({ mods: player.slice(0, 3), serverRoot: '/srv' }), 'The instance has no mod jars to install.');
});

test('results read as sentences', () => {
  assert.equal(syncSentence({ copied: 1, preservedDisabled: 0, removedActiveDuplicates: 0, removedStale: 0 }), '1 mod copied.');
  assert.equal(syncSentence({ copied: 2, preservedDisabled: 1, removedActiveDuplicates: 1, removedStale: 3 }),
    '2 mods copied, 1 kept disabled, 1 active copy of disabled mods removed, 3 old jars removed.');
  assert.equal(syncSentence({ copied: 0, preservedDisabled: 0, removedActiveDuplicates: 2, removedStale: 1 }),
    '0 mods copied, 2 active copies of disabled mods removed, 1 old jar removed.');
  assert.equal(provisionSentence({ reused: true, neoforgeVersion: '21.1.77' }),
    'NeoForge 21.1.77 was already installed; its settings were refreshed.');
  assert.equal(provisionSentence({ reused: false, neoforgeVersion: '21.1.77' }), 'NeoForge 21.1.77 was installed.');
  assert.equal(provisionSentence({ reused: false, neoforgeVersion: '21.1.77', ownerNotKept: '/s/server.properties now belongs to the user running the program' }),
    'NeoForge 21.1.77 was installed. /s/server.properties now belongs to the user running the program.');
});

test('elapsed time', () => {
  assert.equal(elapsedText(0), '0:00');
  assert.equal(elapsedText(65_400), '1:05');
  assert.equal(elapsedText(3_605_000), '1:00:05');
});

test('validation waits for the server, Java and the EULA', () => {
  const ready = { serverRoot: '/s', javaExecutable: '/j', launchArgsFile: 'l', eulaAccepted: true };
  assert.equal(validationBlocker(ready), null);
  assert.match(validationBlocker({ ...ready, serverRoot: '' }), /server folder/);
  assert.match(validationBlocker({ ...ready, launchArgsFile: null }), /no NeoForge/);
  assert.match(validationBlocker({ ...ready, javaExecutable: '' }), /Java/);
  assert.match(validationBlocker({ ...ready, eulaAccepted: false }), /EULA/);
});

test('the managed-world choice is kept for the editor', () => {
  const seen = [];
  const stop = onManagedWorldChoice((c) => seen.push(c.serverRoot));
  const values = managedWorldValues({ serverRoot: '/s', launchArgsFile: 'l', javaExecutable: '/j',
    world: { name: 'World', path: '/i/saves/World' } });
  assert.deepEqual(values, { serverRoot: '/s', launchArgsFile: 'l', javaExecutable: '/j', worldPath: '/i/saves/World',
    worldName: 'World' });
  useForManagedWorld(values);
  stop();
  useForManagedWorld({ ...values, serverRoot: '/t' });
  assert.deepEqual(seen, ['/s']);
  assert.equal(managedWorldChoice().serverRoot, '/t');
});

test('every disabled server action says why', () => {
  const ready = { serverRoot: '/s', version: '21.1.77', javaExecutable: '/j', mods: [{ fileName: 'a.jar' }] };
  assert.equal(provisionBlocker(ready), null);
  assert.match(provisionBlocker({ ...ready, serverRoot: '' }), /server folder/);
  assert.match(provisionBlocker({ ...ready, version: '' }), /NeoForge version/);
  assert.match(provisionBlocker({ ...ready, javaExecutable: '' }), /Java executable .*instance\.cfg/);
  assert.equal(installModsBlocker(ready), null);
  assert.match(installModsBlocker({ ...ready, mods: null }), /Scan an instance/);
  assert.match(installModsBlocker({ ...ready, mods: [] }), /no mod jars/);
  assert.match(installModsBlocker({ ...ready, serverRoot: '' }), /server folder/);
  assert.match(useWorldBlocker(null), /^Validate first/);
  assert.match(useWorldBlocker({ ok: false }), /did not boot/);
  assert.equal(useWorldBlocker({ ok: true }), null);
});
