// Stoppable world reads: every read and every Stop makes a newer run of its
// layer current before anything is read under it.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const R = await import('../../ui/modules/world_reads.js');

function recorder(clock) {
  const calls = [];
  const reads = R.createWorldReads(async (name, args) => { calls.push([name, args]); return null; }, () => clock.now);
  return { calls, reads };
}

test('each read of a layer runs under a newer run, set current first', async () => {
  const clock = { now: 1000 };
  const { calls, reads } = recorder(clock);
  const first = await reads.start('worlds-surface');
  assert.deepEqual(first, { readLayer: 'worlds-surface', readRunId: 1000 * 1024 });
  const second = await reads.start('worlds-surface');
  assert.equal(second.readRunId, first.readRunId + 1);
  assert.equal(reads.isCurrent(first), false);
  assert.equal(reads.isCurrent(second), true);
  // A later clock moves the run ahead, so a reloaded page never falls behind.
  clock.now = 5000;
  const third = await reads.start('worlds-surface');
  assert.equal(third.readRunId, 5000 * 1024);
  assert.deepEqual(calls.map(([name]) => name), Array(3).fill('set_current_world_observatory_read'));
  assert.deepEqual(calls[2][1], { readLayer: 'worlds-surface', readRunId: 5000 * 1024 });
});

test('Stop makes a newer run that no read uses; layers are apart', async () => {
  const { calls, reads } = recorder({ now: 1 });
  const surface = await reads.start('worlds-surface');
  const chunk = await reads.start('worlds-chunk');
  await reads.stop('worlds-surface');
  assert.equal(reads.isCurrent(surface), false);
  assert.equal(reads.isCurrent(chunk), true);
  assert.ok(calls.at(-1)[1].readRunId > surface.readRunId);
});

test('the stopped answer is told apart from other failures', () => {
  assert.equal(R.isWorldReadStopped(R.WORLD_READ_STOPPED), true);
  assert.equal(R.isWorldReadStopped(new Error(R.WORLD_READ_STOPPED)), true);
  assert.equal(R.isWorldReadStopped('Generated Coverage changed while Surface Truth was being read; scan again.'), false);
});
