// The page's record of itself fits what the program keeps: the parts
// marked droppable (an instance scan) go first, in order; a part is kept as
// a copy, so one changed in place and kept again is saved.
import assert from 'node:assert/strict';
import test from 'node:test';

import { fittedRecord, keepPageState, PAGE_STATE_LIMIT } from '../../ui/modules/page_state.js';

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

test('a part changed in place and kept again is saved as it is now, and only once kept', async () => {
  const saved = [];
  globalThis.location = { origin: 'strandel://app' };
  globalThis.fetch = async (url, init) => {
    if (url.endsWith('/save_page_state')) saved.push(JSON.parse(init.body).state);
    return new Response('null', { headers: { 'Content-Type': 'application/json' } });
  };
  const settled = () => new Promise((resolve) => setTimeout(resolve, 400));
  const job = { centerX: 0, jobId: 'job-1' };
  keepPageState('job', job);
  await settled();
  assert.deepEqual(saved.at(-1).job, { centerX: 0, jobId: 'job-1' });
  // The panel changes its state in place and keeps it again.
  job.jobId = 'north-ridge';
  keepPageState('job', job);
  await settled();
  assert.equal(saved.length, 2);
  assert.deepEqual(saved.at(-1).job, { centerX: 0, jobId: 'north-ridge' });
  // The record holds a copy: a change not kept yet is not saved with another part.
  job.centerX = 5;
  keepPageState('area', 'pregen');
  await settled();
  assert.deepEqual(saved.at(-1), { job: { centerX: 0, jobId: 'north-ridge' }, area: 'pregen' });
});
