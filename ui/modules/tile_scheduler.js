// Asks for the tiles of one render run at a time, a few at once. A new run
// drops what the old one still had queued; requests already on their way
// finish (the native side refuses them as stale soon enough) and still count
// against the limit, so the sampler never gets more than `concurrency` tile
// requests from the page.
//
//   const scheduler = createTileScheduler({ fetchTile, concurrency, onTile, onProgress });
//   const summary = await scheduler.run(runId, jobs);
//
// fetchTile(job, runId) answers a promise of the tile (or rejects with the
// message). onTile(job, tile, { runId, current, elapsedMs }) sees every tile
// that arrives, also one of a superseded run (its content is still good).
// run() settles when every job of the run has its answer, or at once when a
// newer run replaces it, with { runId, total, done, failed, cancelled,
// complete, elapsedMs, tileMs, errors }.

// Answers that mean "nobody wants this tile any more", not a failure.
export function isStaleAnswer(message) {
  const text = String(message ?? '');
  return text.startsWith('stale render run \'') || text.startsWith('stale preview revision \'');
}

export function createTileScheduler({
  fetchTile,
  concurrency = 4,
  now = () => performance.now(),
  onTile = () => {},
  onError = () => {},
  onProgress = () => {},
}) {
  let limit = Math.max(1, Math.floor(concurrency));
  let inFlight = 0;
  let run = null;

  function snapshot(r = run) {
    if (!r) return { runId: null, total: 0, done: 0, failed: 0, cancelled: 0, inFlight, queued: 0, complete: true };
    return {
      runId: r.runId, total: r.total, done: r.done, failed: r.failed, cancelled: r.cancelled,
      inFlight, queued: r.queue.length, complete: r.settled && r.done === r.total,
    };
  }

  function summary(r) {
    return {
      runId: r.runId, total: r.total, done: r.done, failed: r.failed, cancelled: r.cancelled,
      complete: !r.superseded && r.done === r.total, elapsedMs: now() - r.startedAt,
      tileMs: r.tileMs.slice(), errors: r.errors.slice(),
    };
  }

  function settleIfFinished(r) {
    if (r.settled) return;
    if (r.superseded || r.done + r.failed + r.cancelled === r.total) {
      r.settled = true;
      r.resolve(summary(r));
    }
  }

  function pump() {
    while (run && inFlight < limit && run.queue.length) {
      const r = run;
      const job = r.queue.shift();
      inFlight++;
      const started = now();
      Promise.resolve()
        .then(() => fetchTile(job, r.runId))
        .then(
          (tile) => {
            const elapsedMs = now() - started;
            const current = run === r && !r.superseded;
            if (current) {
              r.done++;
              r.tileMs.push(elapsedMs);
            }
            onTile(job, tile, { runId: r.runId, current, elapsedMs });
          },
          (message) => {
            const text = typeof message === 'string' ? message : String(message?.message ?? message);
            if (run !== r || r.superseded) return;
            if (isStaleAnswer(text)) {
              r.cancelled++;
            } else {
              r.failed++;
              r.errors.push(text);
              onError(job, text);
            }
          },
        )
        .catch((error) => {
          // A throwing onTile must not stall the queue.
          console.error('tile handler failed', error);
        })
        .finally(() => {
          inFlight--;
          settleIfFinished(r);
          onProgress(snapshot());
          pump();
        });
    }
  }

  return {
    run(runId, jobs) {
      if (run && !run.settled) {
        run.superseded = true;
        run.cancelled += run.queue.length;
        run.queue = [];
        settleIfFinished(run);
      }
      let resolve;
      const settledPromise = new Promise((r) => { resolve = r; });
      run = {
        runId, queue: [...jobs], total: jobs.length, done: 0, failed: 0, cancelled: 0,
        startedAt: now(), tileMs: [], errors: [], superseded: false, settled: false, resolve,
      };
      settleIfFinished(run);
      onProgress(snapshot());
      pump();
      return settledPromise;
    },

    // Drops the current run's queue; answers still on their way are ignored.
    cancel() {
      if (!run || run.settled) return;
      run.superseded = true;
      run.cancelled += run.queue.length;
      run.queue = [];
      settleIfFinished(run);
      onProgress(snapshot());
    },

    setConcurrency(value) {
      limit = Math.max(1, Math.floor(value));
      pump();
    },

    get concurrency() {
      return limit;
    },

    progress() {
      return snapshot();
    },
  };
}
