// The Run panel of the Pre-generation area: starts the managed world's
// server on its staged job, steers it, and shows its progress each second
// and its verified checkpoint every ten seconds (and on demand). Per managed
// world it keeps a ledger of runs, the last verified checkpoint and the
// queue of staged jobs as controller documents.

import { invoke } from './bridge.js';
import { confirmInPage } from './confirm.js';
import { busyReason, disabledWhy, html, morph, raw, reasonLine } from './dom.js';
import { dateTimeText, plural } from './format.js';
import { icon } from './icons.js';
import { busyRunner, cardLines } from './pregen_cards.js';
import { heapProblem } from './pregen_managed_world.js';
import { failure, failureStatus } from './pregen_next_steps.js';
import { progressSnapshotMarkup } from './pregen_progress_lines_panel.js';
import { formatDoneOfTotal, progressView } from './pregen_progress.js';
import {
  addSample, checkpointDocument, currentJob, derivedRate, emptyLedger, emptyQueue, ledgerWithEnd,
  ledgerWithStart, openRun, progressWord, queueWithJob, queueWithState, runReasons, runState, statusLine,
  withDerivedRates,
} from './pregen_run.js';
import { onStagedJob } from './pregen_staged_job.js';
import { keepPageState, takeRestored } from './page_state.js';
import { setStatus } from './status.js';

const POLL_MS = 1000;
const VERIFY_MS = 10_000;
const P = 'pregen-run';

// Kept while the area is away: which worlds this window started a runner for.
const launchedHere = new Set();

const state = {
  ids: [],
  profileId: '',
  queue: null,
  ledger: null,
  runner: null,
  line: null,
  snapshot: null,
  verified: null,      // { count, revision, at }
  samples: [],
  menuOpen: false,
  errors: {},
  busy: null,
};
let root = null;
let poller = null;
let ticking = false;
let lastVerify = 0;
let stopStaged = null;
let restoring = false;

const $ = (id) => document.getElementById(id);
const { errorLine, busyLine } = cardLines(state, P);
const busy = busyRunner(state, P, () => render());

const job = () => currentJob(state.queue);
const hasRun = () => Boolean(state.ledger?.runs?.some((r) => r.jobId === job()?.jobId))
  || (state.verified?.count ?? 0) > 0 || (state.snapshot?.completedChunks ?? 0) > 0;
const stateNow = () => runState({ runner: state.runner, launchedHere: launchedHere.has(state.profileId), word: progressWord(state.line) });
const reasonsNow = () => runReasons(stateNow().kind, {
  chosen: Boolean(state.profileId), running: state.runner?.running, staged: job(), hasRun: hasRun(), busy: state.busy?.label ?? null,
});

// `why`: the reason it is disabled (null: enabled), said on hover; the row's
// reason line says it in view.
function button(id, label, iconName, why, { primary = false, hidden = false } = {}) {
  return html`<button type="button" class="button ${primary ? 'button-primary' : ''}" id="${P}-${id}" ${disabledWhy(why)} ${raw(hidden ? 'hidden' : '')}>
    ${raw(iconName ? icon(iconName, 'icon icon-sm') : '')}${label}</button>`;
}

function jobLine() {
  const j = job();
  // A listing refused says why where the worlds would be offered.
  if (!state.profileId && state.errors.list) return errorLine('list');
  if (!state.profileId) return '<p class="muted" id="pregen-run-job">Choose a managed world.</p>';
  if (!j) return '<p class="muted" id="pregen-run-job">No staged job known for this world. Stage one in the Managed world panel.</p>';
  return html`<p id="pregen-run-job">Job <strong>${j.jobId}</strong> in <code>${j.dimensionId}</code>, ${plural(j.chunkCount, 'chunk')}</p>`;
}

function liveMarkup() {
  const s = stateNow();
  const total = job()?.chunkCount;
  const derived = derivedRate(state.samples, total);
  const view = progressView(withDerivedRates(state.snapshot, derived));
  const foreign = s.kind === 'foreign'
    ? '<p class="pregen-run-warning" id="pregen-run-foreign">A server started outside this window (before a restart of the workbench) is working on this world. Its progress shows here, but it cannot be paused or stopped from here. Once it has stopped, Continue picks up from its checkpoint.</p>'
    : '';
  const v = state.verified;
  const verified = v
    ? html`<dl class="facts" id="pregen-run-verified-facts">
        <dt>Verified</dt><dd id="pregen-run-verified">${formatDoneOfTotal(v.count, total)} chunks</dd>
        <dt>Revision</dt><dd><code class="path" id="pregen-run-revision">${v.revision}</code></dd>
        <dt>Checked</dt><dd id="pregen-run-verified-at">${dateTimeText(v.at)}</dd></dl>`
    : '<p class="muted" id="pregen-run-verified-none">No verified checkpoint yet.</p>';
  const runs = state.ledger?.runs ?? [];
  const ledger = runs.length ? html`<ol class="pregen-args" id="pregen-run-ledger">${raw(runs.map((r) => html`<li>${r.jobId}: started ${
    dateTimeText(r.startedAt)}${r.endedAt ? `, ended ${dateTimeText(r.endedAt)}` : ', running'}${
    r.verifiedChunks === null ? '' : `, ${plural(r.verifiedChunks, 'chunk')} verified`}</li>`).join(''))}</ol>` : '';
  return html`<div class="pregen-progress-head"><span class="pill pill-${s.tone}" id="pregen-run-state">${s.label}</span></div>
    ${raw(foreign)}
    ${raw(view ? progressSnapshotMarkup(view, P, { statusPill: false }) : '<p class="muted" id="pregen-run-no-progress">No progress reported yet.</p>')}
    ${raw(verified)}${raw(errorLine('verify'))}${raw(errorLine('poll'))}
    ${raw(ledger ? `<p class="field-title">Runs</p>${ledger}` : '')}`;
}

function actionsMarkup() {
  const why = reasonsNow();
  // A job that ran before is continued from its checkpoint, never started afresh.
  return html`${raw(button('start', 'Start', 'play', why.start, { primary: true, hidden: hasRun() }))}${
    raw(button('continue', 'Continue', 'play', why.continue, { primary: true, hidden: !hasRun() }))}
    ${raw(button('pause', 'Pause', '', why.pause))}${raw(button('resume', 'Resume', 'play', why.resume))}
    ${raw(button('cancel', 'Cancel job', '', why.cancel))}${raw(button('stop', 'Stop server', 'stop', why.stop))}
    ${raw(button('verify', 'Verify now', 'check', why.verify))}
    <details class="pregen-json pregen-run-more" id="pregen-run-more" ${raw(state.menuOpen ? 'open' : '')}><summary>More</summary>
      ${raw(button('reload', 'Reload job', 'refresh', why.reload))}${raw(button('retry', 'Retry', 'refresh', why.retry))}</details>`;
}

// Drawn whole each time: what stays (the drop-down above all) is updated in
// place, so a poll never replaces a list that is open or a button about to
// be clicked.
function render() {
  if (!root) return;
  keepState();
  const options = state.ids.map((id) => html`<option value="${id}" ${raw(id === state.profileId ? 'selected' : '')}>${id}</option>`).join('');
  morph(root, html`<section class="card pregen-wide" aria-labelledby="pregen-run-title">
    <header class="card-header"><h2 id="pregen-run-title">Run</h2>
      <p>Start the managed world's server on its staged job and watch it work. The server keeps running if you close the workbench.</p></header>
    <div class="pregen-fields">
      <label class="field"><span class="field-title">Managed world</span>
        <span class="path-row"><select id="pregen-run-profile"><option value="">${state.errors.list ? 'None listed' : 'Choose\u2026'}</option>${raw(options)}</select>
        ${raw(button('refresh', 'Refresh', 'refresh', state.busy ? busyReason(state.busy.label) : null))}</span></label>
    </div>
    ${raw(jobLine())}
    <div class="card-actions" id="pregen-run-actions">${raw(actionsMarkup())}</div>
    ${raw(reasonLine('pregen-run-reason', reasonsNow().row))}
    ${raw(busyLine('run'))}${raw(errorLine('run'))}
    <div id="pregen-run-live">${raw(liveMarkup())}</div>
  </section>`);
}

// What a page loaded again after its web process died comes back to: the
// chosen world, and the worlds whose server this window started.
function keepState() {
  if (restoring) return;  // the record keeps what the last page left until it is back
  keepPageState('pregen-run', { profileId: state.profileId, menuOpen: state.menuOpen, launchedHere: [...launchedHere] });
}

const now = () => new Date().toISOString();

async function saveDocument(kind, document) {
  await invoke('save_pregen_controller_document', { kind, documentId: state.profileId, document });
}

async function loadDocument(kind, fallback) {
  const doc = await invoke('load_pregen_controller_document', { kind, documentId: state.profileId });
  return doc ?? fallback;
}

async function refreshList() {
  try {
    state.ids = await invoke('list_pregen_controller_documents', { kind: 'managed_world' });
    state.errors.list = null;
  } catch (message) {
    state.ids = [];
    state.errors.list = failure('list', message);
  }
  render();
}

async function choose(profileId) {
  state.profileId = profileId;
  state.queue = null;
  state.ledger = null;
  state.runner = null;
  state.line = null;
  state.snapshot = null;
  state.verified = null;
  state.samples = [];
  render();
  if (!profileId) return;
  await busy('run', `Opening ${profileId}`, async () => {
    try {
      state.queue = await loadDocument('queue', emptyQueue(profileId));
      state.ledger = await loadDocument('ledger', emptyLedger(profileId));
      const last = await loadDocument('checkpoint', null);
      if (last && last.jobId === job()?.jobId) {
        state.verified = { count: last.generatedChunks, revision: last.checkpointRevision, at: last.verifiedAt };
      }
    } catch (message) {
      throw failure('open', message);
    }
  });
  lastVerify = 0;
  await tick();
}

// The verified checkpoint: generated of total and its revision. A file the
// runner rewrote during the scan is simply read again next time.
async function verify({ quiet } = { quiet: true }) {
  const j = job();
  if (!state.profileId || !j) return;
  lastVerify = Date.now();
  try {
    const stable = await invoke('read_stable_managed_pregen_checkpoint',
      { profileId: state.profileId, dimensionId: j.dimensionId, jobId: j.jobId });
    state.errors.verify = null;
    if (!stable) return;
    const at = Date.now();
    const changed = stable.checkpointRevision !== state.verified?.revision;
    state.verified = { count: stable.generated.length, revision: stable.checkpointRevision, at };
    state.samples = addSample(state.samples, at, stable.generated.length);
    if (changed) await saveDocument('checkpoint', checkpointDocument(state.profileId, stable, j.chunkCount, new Date(at).toISOString()));
  } catch (message) {
    const text = String(message);
    if (quiet && text === 'managed pregen checkpoint changed while world coverage was being scanned') return;
    state.errors.verify = failure('verify', text);
    if (!quiet) throw state.errors.verify;
  }
}

async function tick() {
  if (ticking || !state.profileId) return;
  ticking = true;
  const profileId = state.profileId;
  try {
    const runner = await invoke('managed_pregen_runner_status', { profileId });
    let file;
    try {
      file = await invoke('read_managed_pregen_status', { profileId });
    } catch (message) {
      // A status file caught half-written waits for the next poll.
      if (!String(message).startsWith('invalid managed pregen status: ')) throw message;
      file = undefined;
    }
    if (profileId !== state.profileId) return;
    const wasRunning = state.runner?.running;
    state.runner = runner;
    if (file !== undefined) {
      const line = statusLine(file);
      if (line !== state.line) {
        state.line = line;
        state.snapshot = line ? await invoke('summarize_pregen_log_lines', { lines: [line] }) : null;
      }
    }
    if (Date.now() - lastVerify >= VERIFY_MS) await verify();
    if (wasRunning && !runner.running && launchedHere.has(profileId) && openRun(state.ledger)) await endRun();
    await dropSolvedFailure(profileId, runner);
    state.errors.poll = null;
  } catch (message) {
    state.errors.poll = failure('poll', message);
    setStatus(failureStatus('The run could not be read', state.errors.poll), 'error', 'pregen-run-poll-error');
  } finally {
    ticking = false;
    render();
  }
}

// A refused launch whose cause is gone (the EULA accepted, the heap
// corrected, the server ended) stops being shown.
async function dropSolvedFailure(profileId, runner) {
  const shown = state.errors.run;
  let solved = false;
  if (shown?.cause === 'running') solved = !runner.running;
  else if (shown?.cause === 'eula') solved = (await invoke('read_pregen_eula_state', { profileId })).accepted;
  else if (shown?.cause === 'heap') {
    const doc = await invoke('load_pregen_controller_document', { kind: 'managed_world', documentId: profileId });
    solved = heapProblem(doc?.runtime?.maxHeapMiB) === null;
  }
  if (solved && state.errors.run === shown && profileId === state.profileId) state.errors.run = null;
}

async function endRun() {
  await verify();
  state.ledger = ledgerWithEnd(state.ledger, { endedAt: now(), verifiedChunks: state.verified?.count ?? null });
  await saveDocument('ledger', state.ledger);
  const word = progressWord(state.line);
  state.queue = queueWithState(state.queue, job().jobId, word === 'done' ? 'done' : 'stopped');
  await saveDocument('queue', state.queue);
  setStatus(`The server of ${state.profileId} has exited`, 'info');
}

async function launch(label, button) {
  const j = job();
  await busy('run', label, async () => {
    let status;
    try {
      status = await invoke('launch_managed_pregen_runner', { profileId: state.profileId });
    } catch (message) {
      throw failure('launch', message, button);
    }
    launchedHere.add(state.profileId);
    state.runner = status;
    state.ledger = ledgerWithStart(state.ledger ?? emptyLedger(state.profileId), { jobId: j.jobId, pid: status.pid, startedAt: now() });
    await saveDocument('ledger', state.ledger);
    state.queue = queueWithState(state.queue, j.jobId, 'running');
    await saveDocument('queue', state.queue);
    setStatus(`The server runs job ${j.jobId} (pid ${status.pid})`, 'ok');
  });
  await tick();
}

async function control(command, label) {
  await busy('run', label, async () => {
    try {
      await invoke('control_managed_pregen_runner', { profileId: state.profileId, jobId: job().jobId, command });
    } catch (message) {
      throw failure('control', message);
    }
    setStatus(`Asked the companion to ${command}`, 'ok');
  });
  await tick();
}

// Cancelling gives up the job's remaining chunks: asked in the page first.
async function cancelJob() {
  const j = job();
  const sure = await confirmInPage($('pregen-run-actions'), {
    id: 'pregen-run-cancel-confirm',
    title: `Cancel job ${j?.jobId ?? ''}?`,
    lines: ['The server stops generating this job\u2019s remaining chunks. Chunks already generated stay in the world.',
      'Retry (under More) picks the job up again while the server runs.'],
    confirmLabel: 'Cancel job',
    cancelLabel: 'Keep generating',
  });
  if (!sure) return;
  state.samples = [];
  await control('cancel', 'Cancelling the job');
}

async function stop() {
  await busy('run', 'Stopping the server', async () => {
    try {
      await invoke('stop_managed_pregen_runner', { profileId: state.profileId });
    } catch (message) {
      throw failure('stop', message);
    }
    setStatus('Asked the server to stop; it saves its checkpoint first', 'ok');
  });
  await tick();
}

async function verifyNow() {
  await busy('run', 'Verifying the checkpoint against the world', async () => {
    await verify({ quiet: false });
    setStatus(state.verified ? `${plural(state.verified.count, 'chunk')} verified` : 'No checkpoint yet', 'ok');
  });
}

async function takeStagedJob(staged) {
  if (!staged.profileId) return;
  try {
    const queue = await invoke('load_pregen_controller_document', { kind: 'queue', documentId: staged.profileId });
    const next = queueWithJob(queue ?? emptyQueue(staged.profileId), {
      jobId: staged.jobId, dimensionId: staged.dimensionId, chunkCount: staged.chunkCount, stagedAt: now(),
    });
    await invoke('save_pregen_controller_document', { kind: 'queue', documentId: staged.profileId, document: next });
    if (!state.ids.includes(staged.profileId)) state.ids = [...state.ids, staged.profileId];
    if (state.profileId === staged.profileId) {
      state.queue = next;
      state.verified = null;
      state.samples = [];
      if (state.errors.run?.cause === 'job') state.errors.run = null;
      render();
    } else if (!state.busy) {
      await choose(staged.profileId);
    }
  } catch (message) {
    state.errors.run = failure('open', message);
    render();
  }
}

function onClick(event) {
  const t = event.target.closest('button');
  if (!t || t.disabled) return;
  const id = t.id.slice(P.length + 1);
  if (id === 'start') launch('Starting the server', 'Start');
  else if (id === 'continue') launch('Continuing the job', 'Continue');
  else if (id === 'pause') control('pause', 'Pausing');
  else if (id === 'resume') control('resume', 'Resuming');
  else if (id === 'cancel') cancelJob();
  else if (id === 'reload') control('reload', 'Reloading the job');
  else if (id === 'retry') control('retry', 'Retrying');
  else if (id === 'stop') stop();
  else if (id === 'verify') verifyNow();
  else if (id === 'refresh') refreshList();
}

function onChange(event) {
  if (event.target.id === 'pregen-run-profile') choose(event.target.value);
}

function onToggle(event) {
  if (event.target.id === 'pregen-run-more') state.menuOpen = event.target.open;
}

export function mount(container) {
  root = container;
  root.addEventListener('click', onClick);
  root.addEventListener('change', onChange);
  root.addEventListener('toggle', onToggle, true);
  stopStaged = onStagedJob(takeStagedJob);
  const saved = takeRestored('pregen-run');
  for (const id of saved?.launchedHere ?? []) launchedHere.add(id);
  if (saved) state.menuOpen = Boolean(saved.menuOpen);
  restoring = Boolean(saved?.profileId);
  render();
  refreshList().then(async () => {
    if (restoring && !state.profileId && !state.busy) await choose(saved.profileId);
  }).finally(() => {
    restoring = false;
    render();
  });
  poller = setInterval(tick, POLL_MS);
  return () => {
    clearInterval(poller);
    busy.stop();
    stopStaged?.();
    root?.removeEventListener('click', onClick);
    root?.removeEventListener('change', onChange);
    root?.removeEventListener('toggle', onToggle, true);
    root = null;
  };
}
