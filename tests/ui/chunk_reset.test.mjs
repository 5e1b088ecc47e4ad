import assert from 'node:assert/strict';
import { test } from 'node:test';

import { dimensionZones } from '../../ui/modules/chunk_grid.js';
import {
  bytesText, isChangedSinceResetRefusal, journalDetail, journalText, keptLessText, MAX_RESET_CHUNKS, tooLargeText,
  newOperationId, notKeptWarning, planLines, rectangleChunks, resetOwnerText, touchedZones,
} from '../../ui/modules/chunk_reset.js';

test('a rectangle becomes its chunks, unless it is too large to send', () => {
  assert.deepEqual(rectangleChunks({ minX: -1, maxX: 0, minZ: 5, maxZ: 5 }), [{ x: -1, z: 5 }, { x: 0, z: 5 }]);
  assert.deepEqual(rectangleChunks(null), []);
  assert.equal(rectangleChunks({ minX: 0, maxX: MAX_RESET_CHUNKS, minZ: 0, maxZ: 0 }), null);
});

test('the confirmation gives the backup in bytes and the space the back end will ask for', () => {
  const plan = { files: ['region/r.0.0.mca', 'poi/r.0.0.mca'], totalBytes: 25214976, spaceNeeded: 67207168 };
  assert.deepEqual(planLines(plan), {
    files: '2 files, 25,214,976 bytes (24.0 MiB)',
    space: '67,207,168 bytes (64.1 MiB), twice the files plus 16 MiB, checked before copying',
  });
  assert.equal(planLines({ files: [], totalBytes: 0, spaceNeeded: 16777216 }).files,
    'none: no region, entities or poi file holds these chunks');
  assert.equal(bytesText(1), '1 byte');
  assert.equal(bytesText(1023), '1,023 bytes');
  assert.equal(bytesText(2 * 2 ** 40 + 2 ** 24), '2,199,040,032,768 bytes (2048.0 GiB)');
});

test('the confirmation names the files whose owner or attributes the reset cannot keep, and what to do', () => {
  assert.equal(notKeptWarning({ files: ['region/r.0.0.mca'], ownerNotKept: [] }), null);
  assert.equal(notKeptWarning(null), null);
  assert.equal(notKeptWarning({ ownerNotKept: ['region/r.0.0.mca'] }),
    'region/r.0.0.mca belongs to another user or group than this program\'s, which it may not give back: after the '
    + 'reset it belongs to this program\'s user, and a game or server running as the other user may no longer save '
    + 'chunks in it. To keep it as it is, reset as that user or as root.');
  const five = ['region/r.0.0.mca', 'region/r.1.0.mca', 'entities/r.0.0.mca', 'entities/r.1.0.mca', 'poi/r.0.0.mca'];
  assert.equal(notKeptWarning({ ownerNotKept: five }),
    'region/r.0.0.mca, region/r.1.0.mca, entities/r.0.0.mca and 2 more files belong to another user or group than '
    + 'this program\'s, which it may not give back: after the reset they belong to this program\'s user, and a game '
    + 'or server running as the other user may no longer save chunks in them. To keep them as they are, reset as '
    + 'that user or as root.');
  assert.equal(notKeptWarning({ ownerNotKept: [], attributesNotKept: [] }), null);
  assert.equal(notKeptWarning({ attributesNotKept: [{ file: 'poi/r.0.0.mca', attributes: ['security.label'] }] }),
    'poi/r.0.0.mca carries extended attributes (security.label) that only root may set: after the reset it has them '
    + 'no longer. To keep them, reset as root.');
  assert.equal(notKeptWarning({
    ownerNotKept: ['region/r.0.0.mca'],
    attributesNotKept: five.map((file, i) => ({ file, attributes: i ? ['security.a'] : ['security.a', 'security.b'] })),
  }), 'region/r.0.0.mca belongs to another user or group than this program\'s, which it may not give back: after the '
    + 'reset it belongs to this program\'s user, and a game or server running as the other user may no longer save '
    + 'chunks in it. To keep it as it is, reset as that user or as root. region/r.0.0.mca, region/r.1.0.mca, '
    + 'entities/r.0.0.mca and 2 more files carry extended attributes (security.a, security.b) that only root may set: '
    + 'after the reset they have them no longer. To keep them, reset as root.');
});

test('a restore names the files it put back with less than they had', () => {
  const whole = { ownerNotKept: [], modeNotKept: [], attributesNotKept: [] };
  assert.equal(keptLessText(whole), null);
  assert.equal(keptLessText(null), null);
  assert.equal(keptLessText({
    ...whole,
    attributesNotKept: [
      { file: 'region/r.0.0.mca', attributes: ['system.posix_acl_access', 'user.orven.host'] },
      { file: 'entities/r.0.0.mca', attributes: ['system.posix_acl_access'] },
    ],
  }), 'region/r.0.0.mca, entities/r.0.0.mca are back without extended attributes they had '
    + '(system.posix_acl_access, user.orven.host). The world\'s file system does not take them here, or only root '
    + 'may set them; every byte is back.');
  assert.equal(keptLessText({ ownerNotKept: ['poi/r.0.0.mca'], modeNotKept: ['poi/r.0.0.mca'], attributesNotKept: [] }),
    'poi/r.0.0.mca is back with this program\'s user and group, not the owner and group it had. poi/r.0.0.mca is '
    + 'back without the permission bits it had. The world\'s file system does not take them here, or only root may '
    + 'set them; every byte is back.');
  assert.equal(keptLessText({ ...whole, modeNotKept: ['poi/r.0.0.mca'], hardLinkedLeft: ['poi/r.0.0.mca'] }),
    'poi/r.0.0.mca is back without the permission bits it had. The world\'s file system does not take them here, or '
    + 'only root may set them; every byte is back. poi/r.0.0.mca has other names (hard links), so the restore left it '
    + 'as it was: a change would reach the other names too. Remove those names, then restore again.');
});

test('a reset names the files it replaced under this program\'s user, as a restore does', () => {
  assert.equal(resetOwnerText({ operation_id: 'op', files: ['region/r.0.0.mca'] }), null);
  assert.equal(resetOwnerText(null), null);
  assert.equal(resetOwnerText({ operation_id: 'op', owner_not_kept: ['region/r.0.0.mca'] }),
    'region/r.0.0.mca is reset with this program\'s user and group, not the owner and group it had. So it has no '
    + 'set-id bits, and its new group and others may do with it only what everyone could do before.');
  assert.equal(resetOwnerText({ owner_not_kept: ['region/r.0.0.mca', 'poi/r.0.0.mca'] }),
    'region/r.0.0.mca, poi/r.0.0.mca are reset with this program\'s user and group, not the owner and group they '
    + 'had. So they have no set-id bits, and their new group and others may do with them only what everyone could do '
    + 'before.');
});

test('zones the chunks touch are split into overridable and blocking ones', () => {
  const doc = { protectionZones: [
    { id: 'spawn', dimensionId: 'o', overrideAllowed: true, selection: { kind: 'square', center: { x: 0, z: 0 }, radiusChunks: 2 } },
    { id: 'base', dimensionId: 'o', selection: { kind: 'rectangle', from: { x: 10, z: 10 }, to: { x: 12, z: 12 } } },
    { id: 'far', dimensionId: 'o', selection: { kind: 'rectangle', from: { x: 99, z: 99 }, to: { x: 99, z: 99 } } },
  ] };
  const zones = dimensionZones(doc, 'o');
  assert.deepEqual(touchedZones(zones, [{ x: 1, z: 1 }, { x: 11, z: 10 }]), { allow: ['spawn'], block: ['base'] });
  assert.deepEqual(touchedZones(zones, [{ x: 50, z: 50 }]), { allow: [], block: [] });
});

test('journal states in plain words', () => {
  const files = ['region/r.0.0.mca', 'region/r.1.0.mca', 'entities/r.0.0.mca', 'region/c.1.2.mcc'];
  assert.equal(journalText({ files, journalState: 'resetting', completedFiles: 1 }),
    'stopped after 1 of 3 files. Restore the package to put them back.');
  assert.equal(journalText({ files, journalState: 'completed', completedFiles: 3 }), 'completed, 3 files reset');
  assert.equal(journalText({ files, journalState: 'restored', completedFiles: 3 }), 'restored, 3 files put back');
  assert.equal(journalText({ files: [], journalState: 'none' }), 'backed up, nothing reset yet');
  assert.equal(journalText({ files: [], journalState: 'unreadable', error: 'unsupported operations package' }),
    'unsupported operations package');
  assert.equal(journalText({ files, journalState: 'stopped', completedFiles: 1, changedFile: 'region/r.1.0.mca' }),
    'stopped after 1 of 3 files: region/r.1.0.mca changed after its backup and was left as it is. '
    + 'Restore the package to put them back.');
  assert.equal(journalText({
    files, journalState: 'stopped', completedFiles: 2, stoppedAt: 'entities/r.0.0.mca',
    stopMessage: 'could not write /w/entities/r.0.0.mca.orven-candidate: No space left on device (os error 28)',
  }), 'stopped after 2 of 3 files at entities/r.0.0.mca: could not write /w/entities/r.0.0.mca.orven-candidate: '
    + 'No space left on device (os error 28). Restore the package to put them back.');
  // The page's words in the line, the system's text under it.
  const immutable = {
    files, journalState: 'stopped', completedFiles: 1, stoppedAt: 'region/r.1.0.mca',
    stopMessage: 'region/r.1.0.mca cannot be replaced: the file is marked immutable or the folder does not allow it\n'
      + 'Operation not permitted (os error 1)',
  };
  assert.equal(journalText(immutable), 'stopped after 1 of 3 files at region/r.1.0.mca: region/r.1.0.mca cannot be '
    + 'replaced: the file is marked immutable or the folder does not allow it. Restore the package to put them back.');
  assert.equal(journalDetail(immutable), 'Operation not permitted (os error 1)');
  assert.equal(journalDetail({ ...immutable, stopMessage: 'the program was closed' }), null);
  assert.equal(journalDetail({ ...immutable, journalState: 'restored' }), null);
  // The journal itself could not be written once every file was reset.
  assert.equal(journalText({
    files, journalState: 'stopped', completedFiles: 3, stoppedAt: null, stopMessage: 'could not write the reset journal',
  }), 'stopped after 3 of 3 files: could not write the reset journal. Restore the package to put them back.');
  assert.equal(journalText({ files: [], journalState: 'interrupted', completedFiles: 0 }),
    'interrupted before any change: the world was not touched');
});

test('a restore refused over files changed since the reset is told apart', () => {
  assert.ok(isChangedSinceResetRefusal('restore would overwrite changes made since the reset in region/r.0.0.mca; nothing was restored.'));
  assert.ok(!isChangedSinceResetRefusal('operations package checksum mismatch: poi/r.0.0.mca'));
});

test('operation ids are path-safe and fresh', () => {
  const id = newOperationId(new Date(Date.UTC(2026, 11, 14, 19, 5, 7)), () => 0.5);
  assert.equal(id, 'reset-20261214-190507-7fff');
  assert.match(newOperationId(), /^[A-Za-z0-9_-]{1,96}$/);
});

test('a selection too large for one reset names the limit', () => {
  assert.equal(tooLargeText({ minX: 0, maxX: 199, minZ: 0, maxZ: 99 }),
    'The selection holds 20,000 chunks; one reset takes at most 16,384 (128 \u00d7 128). Mark a smaller rectangle.');
});
