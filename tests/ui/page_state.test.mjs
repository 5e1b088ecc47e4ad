// The page's record of itself fits what the program keeps: the parts
// marked droppable (an instance scan) go first, in order.
import assert from 'node:assert/strict';
import test from 'node:test';

import { fittedRecord, PAGE_STATE_LIMIT } from '../../ui/modules/page_state.js';

test('a record that fits is kept whole', () => {
  const record = { area: 'pregen', 'pregen-server': { instanceRoot: '/i' } };
  assert.equal(fittedRecord(record, ['pregen-instance-scan']), record);
});

test('a record too large loses its droppable parts first, and only as many as it must', () => {
  const big = (bytes) => ({ text: 'x'.repeat(bytes) });
  const record = {
    area: 'pregen', form: big(1000), 'scan-a': big(40_000), 'scan-b': big(40_000),
  };
  const fitted = fittedRecord(record, ['scan-a', 'scan-b']);
  assert.deepEqual(Object.keys(fitted), ['area', 'form', 'scan-b']);
  assert.ok(new TextEncoder().encode(JSON.stringify(fitted)).length <= PAGE_STATE_LIMIT);
  // Bytes, not characters: two-byte letters count twice.
  const wide = { area: 'pregen', scan: { text: '\u00e9'.repeat(40_000) } };
  assert.deepEqual(fittedRecord(wide, ['scan']), { area: 'pregen' });
  // What cannot be made to fit is not saved at all.
  assert.equal(fittedRecord({ form: big(70_000) }, ['scan']), null);
});
