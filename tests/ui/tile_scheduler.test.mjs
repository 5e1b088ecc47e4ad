// The tile scheduler: a limit on requests in flight, progress counts, and a
// new render run that drops the old one's queue.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const { createTileScheduler, isStaleAnswer } = await import('../../ui/modules/tile_scheduler.js');

// fetchTile stand-in whose answers the test hands out by hand.
function pendingFetches() {
  const waiting = [];
  let peak = 0;
  let active = 0;
  return {
    waiting,
    get peak() { return peak; },
    fetchTile(job, runId) {
      active++;
      peak = Math.max(peak, active);
      return new Promise((resolve, reject) => {
        waiting.push({
          job, runId,
          answer(value) { active--; resolve(value); },
          refuse(message) { active--; reject(message); },
        });
      });
    },
  };
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

test('no more requests in flight than the limit; every tile counted', async () => {
  const fetches = pendingFetches();
  let clock = 0;
  const tiles = [];
  const progress = [];
  const scheduler = createTileScheduler({
    fetchTile: fetches.fetchTile, concurrency: 3, now: () => clock,
    onTile: (job, tile, info) => tiles.push([job.id, tile, info.current, info.elapsedMs]),
    onProgress: (p) => progress.push(p),
  });
  const jobs = Array.from({ length: 8 }, (_, id) => ({ id }));
  const done = scheduler.run(7, jobs);
  await tick();
  assert.equal(fetches.waiting.length, 3);
  assert.deepEqual(fetches.waiting.map((w) => [w.job.id, w.runId]), [[0, 7], [1, 7], [2, 7]]);
  while (fetches.waiting.length) {
    clock += 10;
    fetches.waiting.shift().answer('tile');
    await tick();
  }
  const summary = await done;
  assert.equal(fetches.peak, 3);
  assert.deepEqual({ ...summary, tileMs: summary.tileMs.length }, {
    runId: 7, total: 8, done: 8, failed: 0, cancelled: 0, complete: true, elapsedMs: 80, tileMs: 8, errors: [],
  });
  assert.deepEqual(tiles.map(([id]) => id), [0, 1, 2, 3, 4, 5, 6, 7]);
  assert.ok(tiles.every(([, tile, current]) => tile === 'tile' && current));
  assert.deepEqual(progress.at(-1), { runId: 7, total: 8, done: 8, failed: 0, cancelled: 0, inFlight: 0, queued: 0, complete: true });
});

test('a new run drops the old queue; late tiles of the old run still arrive, uncounted', async () => {
  const fetches = pendingFetches();
  const seen = [];
  const scheduler = createTileScheduler({
    fetchTile: fetches.fetchTile, concurrency: 2, now: () => 0,
    onTile: (job, tile, info) => seen.push([job.id, info.runId, info.current]),
  });
  const first = scheduler.run(1, [{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'd' }]);
  await tick();
  const second = scheduler.run(2, [{ id: 'x' }, { id: 'y' }]);
  const old = await first;
  assert.deepEqual([old.done, old.cancelled, old.complete], [0, 2, false]);
  await tick();
  // The two old requests still hold the two places.
  assert.deepEqual(fetches.waiting.map((w) => w.job.id), ['a', 'b']);
  fetches.waiting.shift().answer('late tile');
  fetches.waiting.shift().refuse("stale render run '1' for layer 'preview-map' (latest is 2)");
  await tick();
  assert.deepEqual(fetches.waiting.map((w) => [w.job.id, w.runId]), [['x', 2], ['y', 2]]);
  fetches.waiting.shift().answer('x');
  fetches.waiting.shift().answer('y');
  const summary = await second;
  assert.deepEqual([summary.done, summary.cancelled, summary.complete], [2, 0, true]);
  assert.deepEqual(seen, [['a', 1, false], ['x', 2, true], ['y', 2, true]]);
});

test('stale answers are cancellations, other answers failures that keep their message', async () => {
  assert.ok(isStaleAnswer("stale render run '3' for layer 'l' (latest is 4)"));
  assert.ok(isStaleAnswer("stale preview revision 'p:1' (latest is 'p:2')"));
  assert.ok(!isStaleAnswer('Command sample_preview_tile not found'));
  const errors = [];
  const scheduler = createTileScheduler({
    concurrency: 4,
    fetchTile: async (job) => {
      if (job.id === 1) throw "stale render run '1' for layer 'l' (latest is 2)";
      if (job.id === 2) throw 'Command sample_preview_tile not found';
      if (job.id === 3) throw new Error('decoder broke');
      return job.id;
    },
    onError: (job, message) => errors.push([job.id, message]),
  });
  const summary = await scheduler.run(5, [{ id: 0 }, { id: 1 }, { id: 2 }, { id: 3 }]);
  assert.deepEqual([summary.done, summary.failed, summary.cancelled, summary.complete], [1, 2, 1, false]);
  assert.deepEqual(errors, [[2, 'Command sample_preview_tile not found'], [3, 'decoder broke']]);
  assert.deepEqual(summary.errors, ['Command sample_preview_tile not found', 'decoder broke']);
});

test('an empty run is complete at once; cancel ends a run; the limit can change', async () => {
  const fetches = pendingFetches();
  const scheduler = createTileScheduler({ fetchTile: fetches.fetchTile, concurrency: 1, now: () => 0 });
  assert.equal((await scheduler.run(1, [])).complete, true);
  const run = scheduler.run(2, [{ id: 1 }, { id: 2 }, { id: 3 }]);
  await tick();
  assert.equal(fetches.waiting.length, 1);
  scheduler.setConcurrency(3);
  await tick();
  assert.equal(fetches.waiting.length, 3);
  scheduler.cancel();
  const summary = await run;
  assert.equal(summary.complete, false);
  assert.equal(scheduler.progress().inFlight, 3);
  for (const w of fetches.waiting.splice(0)) w.answer('t');
  await tick();
  assert.equal(scheduler.progress().inFlight, 0);
  assert.equal(scheduler.concurrency, 3);
});
