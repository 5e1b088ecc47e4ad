import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  checkFailure, describeCheck, describeProgress, megabytes, pendingConfirmation, publishedDate,
} from '../../ui/modules/update_state.js';

const manifest = {
  schema: 'vqk.qrn.update-manifest.v1', product: 'orven-strandel', channel: 'beta', version: '1.0.0-beta.5',
  publishedAt: '2026-12-01T10:00:00Z', minimumUpdaterVersion: '1.0.0', releaseNotes: 'Faster previews.',
  package: { url: 'https://x/qrn/releases/a', size: 41_234_567, sha256: 'a'.repeat(64), signatureUrl: 'https://x/qrn/releases/a.sig' },
};

test('a newer release reads with its version, date, size and notes', () => {
  assert.deepEqual(describeCheck(manifest, 'en-GB'), {
    newer: true, version: '1.0.0-beta.5', headline: 'Version 1.0.0-beta.5 is available',
    date: '1 Dec 2026', size: '41.2 MB', notes: 'Faster previews.',
  });
  assert.equal(describeCheck(manifest, 'en-US').date, 'Dec 1, 2026');
  assert.deepEqual(describeCheck(null), { newer: false, headline: 'You have the newest version' });
});

test('a date the channel wrote another way is shown as written', () => {
  assert.equal(publishedDate('yesterday'), 'yesterday');
  assert.equal(publishedDate('2026-02-30', 'en-GB'), '2 Mar 2026');
});

test('progress goes from megabytes to verifying to the hand-off', () => {
  const cases = [
    [{ phase: 'downloading', received: 500_000, total: 2_000_000, message: 'Downloading update' },
      { phase: 'downloading', text: 'Downloading 0.5 MB of 2.0 MB', fraction: 0.25 }],
    [{ phase: 'verifying', received: 2_000_000, total: 2_000_000, message: 'Verifying signed package' },
      { phase: 'verifying', text: 'Verifying the signed package', fraction: 1 }],
    [{ phase: 'handoff', received: 2_000_000, total: 2_000_000, message: 'Closing QRN and starting updater' },
      { phase: 'handoff', text: 'The workbench closes and the new version starts', fraction: 1 }],
    [{ phase: 'other', message: 'Something new' }, { phase: 'other', text: 'Something new', fraction: null }],
  ];
  for (const [event, expected] of cases) assert.deepEqual(describeProgress(event), expected);
  assert.equal(megabytes(0), '0.0 MB');
});

test('only a complete pending start is confirmed', () => {
  assert.deepEqual(pendingConfirmation({ sessionId: 'A', targetVersion: '1.0.0-beta.4' }),
    { sessionId: 'A', version: '1.0.0-beta.4' });
  assert.equal(pendingConfirmation(null), null);
  assert.equal(pendingConfirmation({ sessionId: 'A' }), null);
});

test('a failed check says so and that the installed version keeps working', () => {
  assert.deepEqual(checkFailure('Could not reach the update channel: timeout.', '1.0.0-beta.4'), {
    pill: 'Check failed',
    text: 'The release channel could not be checked: Could not reach the update channel: timeout. '
      + 'Version 1.0.0-beta.4 keeps working as it is; check again later.',
  });
  assert.match(checkFailure('x').text, /The installed version keeps working/);
});
