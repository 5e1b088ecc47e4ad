import assert from 'node:assert/strict';
import test from 'node:test';

import {
  addSample, checkpointDocument, currentJob, derivedRate, emptyLedger, emptyQueue, ledgerWithEnd,
  ledgerWithStart, openRun, progressWord, queueWithJob, queueWithState, runActions, runReasons, runState, statusLine,
  withDerivedRates,
} from '../../ui/modules/pregen_run.js';

test('the progress word of a status file line', () => {
  assert.equal(progressWord('[ORVEN-PREGEN] Paused chunks=1/2'), 'paused');
  assert.equal(progressWord('  [ORVEN-PREGEN]running'), 'running');
  assert.equal(progressWord('[orven-pregen] running'), null);
  assert.equal(progressWord(null), null);
  assert.equal(statusLine({ progressLine: '[ORVEN-PREGEN] done' }), '[ORVEN-PREGEN] done');
  for (const file of [null, 42, [], { progressLine: 7 }, { progressLine: '' }]) assert.equal(statusLine(file), null);
});

test('runner states', () => {
  const cases = [
    [{ runner: { running: true, pid: 12 }, launchedHere: true, word: 'running' }, 'running', 'Running (pid 12)'],
    [{ runner: { running: true, pid: 12 }, launchedHere: true, word: 'paused' }, 'paused', 'Paused (pid 12)'],
    [{ runner: { running: true, pid: 12 }, launchedHere: true, word: null }, 'running', 'Running (pid 12)'],
    [{ runner: { running: false, pid: null }, launchedHere: true, word: 'paused' }, 'exited', 'Exited'],
    [{ runner: { running: false, pid: null }, launchedHere: true, word: 'done' }, 'exited', 'Done; the server has exited'],
    [{ runner: { running: false, pid: null }, launchedHere: false, word: 'running' }, 'foreign', 'Running (started outside this window)'],
    [{ runner: { running: false, pid: null }, launchedHere: false, word: 'paused' }, 'foreign', 'Paused (started outside this window)'],
    [{ runner: { running: true, pid: 7 }, launchedHere: true, word: 'cancelled' }, 'cancelled', 'Job cancelled (pid 7 still running)'],
    [{ runner: { running: false, pid: null }, launchedHere: false, word: null }, 'idle', 'Not started'],
  ];
  for (const [input, kind, label] of cases) {
    const state = runState(input);
    assert.equal(state.kind, kind, JSON.stringify(input));
    assert.equal(state.label, label);
  }
});

test('buttons follow the runner', () => {
  const staged = { jobId: 'j1' };
  assert.deepEqual(runActions('idle', { running: false, staged, hasRun: false, busy: false }),
    { start: true, continue: false, pause: false, resume: false, cancel: false, stop: false, menu: false, verify: true });
  assert.deepEqual(runActions('running', { running: true, staged, hasRun: true, busy: false }),
    { start: false, continue: false, pause: true, resume: false, cancel: true, stop: true, menu: true, verify: true });
  assert.equal(runActions('paused', { running: true, staged, hasRun: true, busy: false }).resume, true);
  assert.equal(runActions('exited', { running: false, staged, hasRun: true, busy: false }).continue, true);
  assert.equal(runActions('foreign', { running: false, staged, hasRun: true, busy: false }).continue, true);
  assert.equal(runActions('foreign', { running: false, staged, hasRun: true, busy: false }).stop, false);
  assert.equal(runActions('idle', { running: false, staged: null, hasRun: false, busy: false }).start, false);
  assert.equal(Object.values(runActions('running', { running: true, staged, hasRun: true, busy: true })).some(Boolean), false);
});

test('every disabled action says why, and the row says what enables it', () => {
  const staged = { jobId: 'j1' };
  const base = { chosen: true, running: false, staged, hasRun: false, busy: null };
  const ACTIONS = ['start', 'continue', 'pause', 'resume', 'cancel', 'stop', 'reload', 'retry', 'verify'];
  // [kind, context, row line, { action: its reason } for some of the disabled ones]
  const nothing = {
    pause: 'Nothing is running: Pause holds a running job.',
    resume: 'Nothing is running: Resume goes on with a paused job.',
    cancel: 'Nothing is running: Cancel job gives up the rest of a running job.',
    stop: 'No server is running.',
    reload: 'Nothing is running: Reload job has a running server read its job again.',
    retry: 'Nothing is running: Retry picks a cancelled job up again while the server runs.',
  };
  const cases = [
    // Each steering action says what it waits for, whatever the row says.
    ['idle', { chosen: false, staged: null }, 'Choose a managed world first.',
      { ...nothing, start: 'Choose a managed world first.', verify: 'Choose a managed world first.' }],
    ['idle', { staged: null }, 'Stage a job in the Managed world panel first; Start runs it.',
      { ...nothing, start: 'Stage a job in the Managed world panel first; Start runs it.',
        verify: 'Stage a job in the Managed world panel first; Verify now checks its checkpoint.' }],
    ['idle', {}, 'Start the server first: Pause, Resume, Cancel job, Stop server and More work while it runs.',
      { ...nothing, continue: 'The job has not run yet; Start runs it.' }],
    ['exited', { hasRun: true }, 'Continue the job first: Pause, Resume, Cancel job, Stop server and More work while it runs.',
      { ...nothing, start: 'The job ran before; Continue picks it up from its checkpoint.' }],
    ['foreign', { hasRun: true }, 'Only a server started in this window can be paused, cancelled or stopped from here.',
      { stop: 'The server was started outside this window; it can be watched here, not steered.' }],
    ['running', { running: true, hasRun: true }, 'Resume works once the job is paused; Continue works once the server has stopped.',
      { resume: 'The job is not paused; Resume goes on after Pause.', continue: 'The server is already running; Continue works once the server has stopped.' }],
    ['paused', { running: true, hasRun: true }, 'Pause works again after Resume; Continue works once the server has stopped.',
      { pause: 'The job is paused already; Resume lets it go on.' }],
    ['cancelled', { running: true, hasRun: true }, 'The job is cancelled: Retry under More picks it up again. Continue works once the server has stopped.',
      { cancel: 'The job is cancelled; Retry under More picks it up again.' }],
    ['done', { running: true, hasRun: true }, 'The job is done: Stop server ends the server. Continue works once the server has stopped.',
      { pause: 'The job is done; nothing is left to steer.' }],
    // The busy line says what runs: no row line, every button waits.
    ['running', { running: true, hasRun: true, busy: 'Pausing' }, null, { stop: 'Wait until \u201cPausing\u201d has finished.' }],
  ];
  for (const [kind, context, row, some] of cases) {
    const input = { ...base, ...context };
    const reasons = runReasons(kind, input);
    const enabled = runActions(kind, input);
    const label = `${kind} ${JSON.stringify(context)}`;
    assert.equal(reasons.row, row, label);
    for (const action of ACTIONS) {
      const on = enabled[['reload', 'retry'].includes(action) ? 'menu' : action];
      // A reason exactly where the action is disabled.
      assert.equal(reasons[action] === null, on, `${label} ${action}`);
    }
    for (const [action, text] of Object.entries(some)) assert.equal(reasons[action], text, `${label} ${action}`);
  }
});

test('rates derived from verified counts over the last minute', () => {
  let samples = [];
  samples = addSample(samples, 0, 0);
  assert.deepEqual(derivedRate(samples, 100), { chunksPerSecond: null, etaSeconds: null });
  samples = addSample(samples, 10_000, 20);
  assert.deepEqual(derivedRate(samples, 100), { chunksPerSecond: 2, etaSeconds: 40 });
  samples = addSample(samples, 70_000, 80);  // the first sample falls out of the minute
  assert.equal(samples.length, 2);
  assert.deepEqual(derivedRate(samples, 100), { chunksPerSecond: 1, etaSeconds: 20 });
  samples = addSample(samples, 80_000, 80);
  assert.deepEqual(derivedRate(samples, 80), { chunksPerSecond: 0, etaSeconds: 0 });
  assert.deepEqual(derivedRate([{ at: 0, count: 5 }, { at: 1000, count: 5 }], 10), { chunksPerSecond: 0, etaSeconds: null });

  const line = { completedChunks: 5, chunksPerSecond: null, etaSeconds: null };
  assert.deepEqual(withDerivedRates(line, { chunksPerSecond: 2, etaSeconds: 9 }), { completedChunks: 5, chunksPerSecond: 2, etaSeconds: 9 });
  assert.equal(withDerivedRates({ chunksPerSecond: 7, etaSeconds: 1 }, { chunksPerSecond: 2, etaSeconds: 9 }).chunksPerSecond, 7);
  assert.equal(withDerivedRates(null, {}), null);
});

test('the ledger lists runs with their start, end and verified count', () => {
  let ledger = emptyLedger('p1');
  assert.equal(ledger.schema, 'orven-strandel.pregen-ledger.v2');
  assert.equal(ledgerWithEnd(ledger, { endedAt: 't', verifiedChunks: 1 }), ledger);
  ledger = ledgerWithStart(ledger, { jobId: 'j1', pid: 10, startedAt: 'a' });
  assert.deepEqual(openRun(ledger), { jobId: 'j1', pid: 10, startedAt: 'a', endedAt: null, verifiedChunks: null });
  ledger = ledgerWithEnd(ledger, { endedAt: 'b', verifiedChunks: 40 });
  assert.equal(openRun(ledger), null);
  ledger = ledgerWithStart(ledger, { jobId: 'j1', pid: 11, startedAt: 'c' });
  assert.equal(ledger.runs.length, 2);
  assert.deepEqual(ledger.runs[0], { jobId: 'j1', pid: 10, startedAt: 'a', endedAt: 'b', verifiedChunks: 40 });
});

test('checkpoint and queue documents', () => {
  const stable = { jobId: 'j1', dimensionId: 'minecraft:overworld', checkpointRevision: 'runtime:ab',
    generated: [{ x: 0, z: 0 }, { x: 1, z: 0 }], coverage: { worldRevision: 'w1' } };
  assert.deepEqual(checkpointDocument('p1', stable, 9, 't'), {
    schema: 'orven-strandel.pregen-checkpoint.v2', profileId: 'p1', jobId: 'j1', dimensionId: 'minecraft:overworld',
    checkpointRevision: 'runtime:ab', generatedChunks: 2, totalChunks: 9, worldRevision: 'w1', verifiedAt: 't',
  });
  let queue = emptyQueue('p1');
  assert.equal(currentJob(queue), null);
  queue = queueWithJob(queue, { jobId: 'a', dimensionId: 'd', chunkCount: 4 });
  queue = queueWithJob(queue, { jobId: 'b', dimensionId: 'd', chunkCount: 9 });
  queue = queueWithJob(queue, { jobId: 'a', dimensionId: 'd', chunkCount: 5 });
  assert.deepEqual(queue.jobs.map((j) => j.jobId), ['b', 'a']);
  assert.equal(currentJob(queue).chunkCount, 5);
  queue = queueWithState(queue, 'a', 'running');
  assert.deepEqual(queue.jobs.map((j) => j.state), ['staged', 'running']);
});

test('a cancelled or failed job has no rate and no time left', () => {
  const derived = { chunksPerSecond: 4, etaSeconds: 30 };
  for (const status of ['cancelled', 'failed']) {
    const shown = withDerivedRates({ status, completedChunks: 10, chunksPerSecond: 5, etaSeconds: 20 }, derived);
    assert.equal(shown.chunksPerSecond, null);
    assert.equal(shown.etaSeconds, null);
    assert.equal(shown.completedChunks, 10);
  }
  assert.deepEqual(withDerivedRates({ status: 'running', chunksPerSecond: null, etaSeconds: null }, derived),
    { status: 'running', chunksPerSecond: 4, etaSeconds: 30 });
});
