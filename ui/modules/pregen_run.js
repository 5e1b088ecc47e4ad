// Plain logic of the Run panel: what state a managed world's runner is in,
// chunks per second and time left derived from verified counts, and the
// ledger, checkpoint and queue documents kept per managed world.

import { busyReason } from './dom.js';

export const LEDGER_SCHEMA = 'orven-strandel.pregen-ledger.v2';
export const CHECKPOINT_SCHEMA = 'orven-strandel.pregen-checkpoint.v2';
export const QUEUE_SCHEMA = 'orven-strandel.pregen-queue.v2';
export const RATE_WINDOW_MS = 60_000;

// The status word of a progress line ("[ORVEN-PREGEN] paused chunks=..."),
// or null.
export function progressWord(line) {
  const match = /^\s*\[ORVEN-PREGEN\]\s*(\S+)/.exec(String(line ?? ''));
  return match ? match[1].toLowerCase() : null;
}

// The progress line of a status file, or null when it has none.
export function statusLine(statusFile) {
  const line = statusFile && typeof statusFile === 'object' ? statusFile.progressLine : null;
  return typeof line === 'string' && line ? line : null;
}

// What the panel says about the runner. `runner` is the RunnerStatus,
// `launchedHere` whether this window started one for the world, `word` the
// status file's progress word.
//   kind: idle | running | paused | cancelled | done | exited | foreign
export function runState({ runner, launchedHere, word }) {
  if (runner?.running) {
    const pid = runner.pid;
    if (word === 'paused') return { kind: 'paused', label: `Paused (pid ${pid})`, tone: 'warn' };
    if (word === 'cancelled') return { kind: 'cancelled', label: `Job cancelled (pid ${pid} still running)`, tone: 'warn' };
    if (word === 'done') return { kind: 'done', label: `Done (pid ${pid} still running)`, tone: 'ok' };
    return { kind: 'running', label: `Running (pid ${pid})`, tone: 'ok' };
  }
  if (launchedHere) return { kind: 'exited', label: word === 'done' ? 'Done; the server has exited' : 'Exited', tone: 'neutral' };
  // A runner from an earlier session of the workbench is not in this one's
  // registry: it can be watched, not steered.
  const foreign = { running: 'Running', paused: 'Paused', starting: 'Starting' }[word];
  if (foreign) return { kind: 'foreign', label: `${foreign} (started outside this window)`, tone: 'warn' };
  if (word === 'done') return { kind: 'done', label: 'Done', tone: 'ok' };
  return { kind: 'idle', label: 'Not started', tone: 'neutral' };
}

// Which buttons work. `running`: the registry's runner lives; `staged`: the
// staged job (or null); `hasRun`: the job ran before, so a launch continues it.
export function runActions(kind, { running, staged, hasRun, busy }) {
  const launch = !busy && Boolean(staged) && !running;
  const steer = !busy && Boolean(running);
  return {
    start: launch && !hasRun,
    continue: launch && Boolean(hasRun),
    pause: steer && kind === 'running',
    resume: steer && kind === 'paused',
    cancel: steer && (kind === 'running' || kind === 'paused'),
    stop: steer,
    menu: steer,
    verify: !busy && Boolean(staged),
  };
}

// What each steering action waits for while no server of this window runs.
const IDLE_REASONS = {
  pause: 'Nothing is running: Pause holds a running job.',
  resume: 'Nothing is running: Resume goes on with a paused job.',
  cancel: 'Nothing is running: Cancel job gives up the rest of a running job.',
  stop: 'No server is running.',
  reload: 'Nothing is running: Reload job has a running server read its job again.',
  retry: 'Nothing is running: Retry picks a cancelled job up again while the server runs.',
};
const STAGE_FIRST = 'Stage a job in the Managed world panel first';

// Why each action that cannot be pressed cannot (null for one that can), and
// one line for the row saying what would enable its disabled actions. Each
// action says what it waits for itself. `chosen`: a managed world is chosen;
// `busy`: what the panel is doing (the busy line says it, so the row line
// stays empty), else null.
export function runReasons(kind, { chosen, running, staged, hasRun, busy }) {
  const a = runActions(kind, { running, staged, hasRun, busy });
  const launch = hasRun ? 'Continue' : 'Start';
  const first = hasRun ? 'Continue the job first' : 'Start the server first';
  let row = null;
  let why;
  if (busy) {
    why = () => busyReason(busy);
  } else if (!running) {
    if (!chosen) row = 'Choose a managed world first.';
    else if (!staged) row = `${STAGE_FIRST}; Start runs it.`;
    else if (kind === 'foreign') row = 'Only a server started in this window can be paused, cancelled or stopped from here.';
    else row = `${first}: Pause, Resume, Cancel job, Stop server and More work while it runs.`;
    why = (action) => {
      if (action === 'launch') {
        if (!chosen || !staged) return row;
        // Of Start and Continue only the one that fits the job shows.
        return hasRun ? 'The job ran before; Continue picks it up from its checkpoint.' : 'The job has not run yet; Start runs it.';
      }
      if (action === 'verify') return chosen ? `${STAGE_FIRST}; Verify now checks its checkpoint.` : row;
      if (kind === 'foreign') return 'The server was started outside this window; it can be watched here, not steered.';
      return IDLE_REASONS[action];
    };
  } else {
    const after = `${launch} works once the server has stopped.`;
    row = {
      running: `Resume works once the job is paused; ${after}`,
      paused: `Pause works again after Resume; ${after}`,
      cancelled: `The job is cancelled: Retry under More picks it up again. ${after}`,
      done: `The job is done: Stop server ends the server. ${after}`,
    }[kind] ?? after;
    why = (action) => {
      if (action === 'verify') return `${STAGE_FIRST}; Verify now checks its checkpoint.`;
      if (action === 'launch') return `The server is already running; ${after}`;
      if (kind === 'cancelled') return 'The job is cancelled; Retry under More picks it up again.';
      if (kind === 'done') return 'The job is done; nothing is left to steer.';
      if (action === 'pause') return 'The job is paused already; Resume lets it go on.';
      return 'The job is not paused; Resume goes on after Pause.';
    };
  }
  const reason = (enabled, action) => (enabled ? null : why(action));
  return {
    row,
    start: reason(a.start, 'launch'),
    continue: reason(a.continue, 'launch'),
    pause: reason(a.pause, 'pause'),
    resume: reason(a.resume, 'resume'),
    cancel: reason(a.cancel, 'cancel'),
    stop: reason(a.stop, 'stop'),
    reload: reason(a.menu, 'reload'),
    retry: reason(a.menu, 'retry'),
    verify: reason(a.verify, 'verify'),
  };
}

// Verified counts over time: chunks per second over the last minute, and the
// time left at that rate.
export function addSample(samples, at, count, windowMs = RATE_WINDOW_MS) {
  const kept = samples.filter((s) => at - s.at <= windowMs && s.at <= at);
  kept.push({ at, count });
  return kept;
}

export function derivedRate(samples, total) {
  if (samples.length < 2) return { chunksPerSecond: null, etaSeconds: null };
  const first = samples[0];
  const last = samples[samples.length - 1];
  const seconds = (last.at - first.at) / 1000;
  if (seconds <= 0) return { chunksPerSecond: null, etaSeconds: null };
  const cps = Math.max(0, (last.count - first.count) / seconds);
  const left = Number.isFinite(total) ? Math.max(0, total - last.count) : null;
  let eta = null;
  if (left === 0) eta = 0;
  else if (left !== null && cps > 0) eta = Math.ceil(left / cps);
  return { chunksPerSecond: cps, etaSeconds: eta };
}

// Words after which nothing is generated: no rate, no time left.
const HALTED_WORDS = new Set(['cancelled', 'failed']);

// The snapshot with cps and ETA filled from the derived ones where the line
// had none; a job that was cancelled or failed has neither.
export function withDerivedRates(snapshot, derived) {
  if (!snapshot) return snapshot;
  if (HALTED_WORDS.has(String(snapshot.status ?? '').toLowerCase())) {
    return { ...snapshot, chunksPerSecond: null, etaSeconds: null };
  }
  return {
    ...snapshot,
    chunksPerSecond: snapshot.chunksPerSecond ?? derived.chunksPerSecond,
    etaSeconds: snapshot.etaSeconds ?? derived.etaSeconds,
  };
}

export function emptyLedger(profileId) {
  return { schema: LEDGER_SCHEMA, profileId, runs: [] };
}

export function ledgerWithStart(ledger, { jobId, pid, startedAt }) {
  return { ...ledger, runs: [...ledger.runs, { jobId, pid, startedAt, endedAt: null, verifiedChunks: null }] };
}

// Ends the last open run of the ledger (nothing to end: unchanged).
export function ledgerWithEnd(ledger, { endedAt, verifiedChunks }) {
  const runs = ledger.runs.map((r) => ({ ...r }));
  const open = runs.findLastIndex((r) => r.endedAt === null);
  if (open < 0) return ledger;
  runs[open].endedAt = endedAt;
  runs[open].verifiedChunks = verifiedChunks;
  return { ...ledger, runs };
}

export function openRun(ledger) {
  return ledger?.runs?.findLast((r) => r.endedAt === null) ?? null;
}

// The last verified checkpoint, without its chunk list (the exchange
// folder's checkpoint holds those).
export function checkpointDocument(profileId, stable, totalChunks, verifiedAt) {
  return {
    schema: CHECKPOINT_SCHEMA,
    profileId,
    jobId: stable.jobId,
    dimensionId: stable.dimensionId,
    checkpointRevision: stable.checkpointRevision,
    generatedChunks: stable.generated.length,
    totalChunks,
    worldRevision: stable.coverage?.worldRevision ?? null,
    verifiedAt,
  };
}

export function emptyQueue(profileId) {
  return { schema: QUEUE_SCHEMA, profileId, jobs: [] };
}

// Jobs in the order they were staged; staging a job id again moves it to the end.
export function queueWithJob(queue, job) {
  const jobs = queue.jobs.filter((j) => j.jobId !== job.jobId);
  jobs.push({ ...job, state: job.state ?? 'staged' });
  return { ...queue, jobs };
}

export function queueWithState(queue, jobId, state) {
  return { ...queue, jobs: queue.jobs.map((j) => (j.jobId === jobId ? { ...j, state } : j)) };
}

export function currentJob(queue) {
  return queue?.jobs?.length ? queue.jobs[queue.jobs.length - 1] : null;
}
