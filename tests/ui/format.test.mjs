import assert from 'node:assert/strict';
import { test } from 'node:test';

import { dateText, dateTimeText, plural } from '../../ui/modules/format.js';

test('a count takes its noun in the right number', () => {
  assert.equal(plural(1, 'file'), '1 file');
  assert.equal(plural(0, 'file'), '0 files');
  assert.equal(plural(1200, 'chunk'), '1,200 chunks');
  assert.equal(plural(2, 'active copy', 'active copies'), '2 active copies');
});

test('dates read in one style, in the locale asked for', () => {
  const at = '2026-03-12T14:05:00Z';
  assert.equal(dateText(at, 'en-GB', 'UTC'), '12 Mar 2026');
  assert.equal(dateText(at, 'en-US', 'UTC'), 'Mar 12, 2026');
  assert.match(dateTimeText(at, 'en-GB'), /^12 Mar 2026, \d\d:\d\d$/);
  assert.equal(dateTimeText('not a date'), 'not a date');
});
