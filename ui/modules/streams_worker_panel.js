// The exact worker cards of the Streams Reflowing area: consent, Java and
// NeoForge version, Start with its phases and elapsed time, the status
// (polled while the area is open), Stop, and a region form prefilled from
// the Preview's view whose answer is shown as rows.

import { invoke, listen } from './bridge.js';
import { fieldRule, html, raw, reasonLine, setFieldRule, setReason } from './dom.js';
import { icon } from './icons.js';
import { busyRunner, cardLines } from './pregen_cards.js';
import { failure } from './pregen_next_steps.js';
import { previewController } from './preview_page.js';
import { shortFingerprint } from './source_summary.js';
import { setStatus } from './status.js';
import {
  DEFAULT_NEOFORGE_VERSION, EULA_ADDRESS, overridesLabel, phaseText, readRegion, REGION_LABELS, regionFromView, responseRows,
  startProblem, startRequest, statusWords, stopProblem,
} from './streams_worker.js';

const STATUS_POLL_MS = 2000;
const DEFAULT_MARGIN = 16;

const state = {
  eulaAccepted: false,
  thirdPartyAccepted: false,
  javaExecutable: '',
  neoforgeVersion: DEFAULT_NEOFORGE_VERSION,
  useOverrides: false,
  adapter: null,      // streams_reflowing_adapter_status, once read
  status: null,       // the last status answer
  region: null,       // the form's fields as text
  response: null,     // the last sample's answer
  busy: null,
  errors: {},
};
// What the area knows: profile path, profile record, the form's valid
// overrides and how many changes the form holds (Apply's count).
let context = () => ({});
let redraw = () => {};
let poller = null;
let unlisten = null;

const { errorLine, busyLine } = cardLines(state, 'streams-worker');
const run = busyRunner(state, 'streams-worker', () => redraw(),
  { actions: { start: 'streams-start', stop: 'streams-stop', sample: 'streams-sample' } });

function view() {
  return previewController().state.viewport;
}

function regionFields() {
  if (!state.region) {
    const r = regionFromView(view(), DEFAULT_MARGIN);
    state.region = Object.fromEntries(Object.entries(r).map(([k, v]) => [k, String(v)]));
  }
  return state.region;
}

function currentRequest() {
  const { profilePath, profile, overrides, profileFingerprint } = context();
  const v = view();
  return startRequest({
    profilePath, profileFingerprint: profileFingerprint ?? profile?.jarFingerprint, javaExecutable: state.javaExecutable,
    neoforgeVersion: state.neoforgeVersion, seed: v.seed, dimension: v.dimension,
    overrides: state.useOverrides ? overrides : {}, eulaAccepted: state.eulaAccepted,
    thirdPartyAccepted: state.thirdPartyAccepted,
  });
}

function disabled(extra = false) {
  return raw(state.busy || extra ? 'disabled' : '');
}

function toggle(id, checked, title, help, titleId = '') {
  return html`<label class="toggle-row" for="${id}"><span class="toggle-copy"><span class="field-title" ${raw(titleId ? `id="${titleId}"` : '')}>${title}</span>
    <span class="field-help">${raw(help)}</span></span>
    <span class="toggle"><input type="checkbox" id="${id}" ${raw(checked ? 'checked' : '')} ${disabled()}>
    <span class="toggle-track"></span></span></label>`;
}

function startCard() {
  const request = currentRequest();
  const problem = startProblem(request, state.adapter);
  const missing = state.adapter?.available === false;
  return html`<section class="card" aria-labelledby="streams-worker-title">
    <header class="card-header card-header-row"><div><h2 id="streams-worker-title">Exact worker</h2>
      <p>An isolated NeoForge server with this profile\u2019s server-side mods and the workbench\u2019s adapter, for exact
        samples. It runs only while you let it and stops when the workbench closes.</p></div>
      ${raw(missing ? '<span class="pill pill-warn" id="streams-worker-adapter-state">Not in this build</span>' : '')}</header>
    ${raw(missing ? html`<p class="notice-warn" id="streams-worker-adapter">${raw(icon('warning', 'icon icon-sm'))}<span>${problem}</span></p>` : '')}
    ${raw(toggle('streams-worker-eula', state.eulaAccepted, 'I accept the Minecraft EULA',
    html`The end-user licence agreement at <code>${EULA_ADDRESS}</code>, written to the worker\u2019s eula.txt.`))}
    ${raw(toggle('streams-worker-consent', state.thirdPartyAccepted, 'Run the profile\u2019s third-party mods',
    'Streams Reflowing and the other server-side mods of the profile run as code on this computer.'))}
    <div class="pregen-fields">
      <label class="field"><span class="field-title">Java executable (optional)</span>
        <input id="streams-worker-java" type="text" spellcheck="false" value="${state.javaExecutable}"
          placeholder="found from the launcher, JAVA_HOME or PATH" ${disabled()}></label>
      <label class="field"><span class="field-title">NeoForge version</span>
        <input id="streams-worker-version" type="text" spellcheck="false" value="${state.neoforgeVersion}" ${disabled()}></label>
    </div>
    <dl class="facts">
      <dt>Seed</dt><dd><code id="streams-worker-seed">${request.seed}</code></dd>
      <dt>Dimension</dt><dd><code id="streams-worker-dimension">${request.dimension}</code> <span class="muted small">from the Preview</span></dd>
    </dl>
    ${raw(toggle('streams-worker-overrides', state.useOverrides, overridesLabel(context()),
    'They go to the worker\u2019s own copy of the configuration; the profile\u2019s file stays as it is.', 'streams-worker-overrides-label'))}
    <div class="card-actions">
      <button type="button" class="button button-primary" id="streams-worker-start" ${disabled(Boolean(problem))} title="${problem ?? ''}">
        ${raw(icon('play', 'icon icon-sm'))}Start</button>
    </div>
    ${raw(reasonLine('streams-worker-blocker', state.busy || missing ? null : problem))}
    ${raw(busyLine('start'))}${raw(errorLine('start'))}
  </section>`;
}

function statusCard() {
  const s = state.status;
  const words = statusWords(s);
  const log = s?.workerRoot ? `${s.workerRoot}/worker.log` : null;
  return html`<section class="card" aria-labelledby="streams-worker-status-title">
    <header class="card-header card-header-row"><div><h2 id="streams-worker-status-title">Worker status</h2>
      <p>Checked every ${STATUS_POLL_MS / 1000} s while this area is open.</p></div>
      <span class="pill pill-${words.tone}" id="streams-worker-state">${words.label}</span></header>
    <dl class="facts">
      <dt>Running</dt><dd id="streams-worker-running">${s?.running ? 'yes' : 'no'}</dd>
      <dt>Ready</dt><dd id="streams-worker-ready">${s?.ready ? 'yes' : 'no'}</dd>
      <dt>Process</dt><dd id="streams-worker-pid">${s?.pid ?? '\u2014'}</dd>
      ${raw(s?.fingerprint ? html`<dt>Identity</dt><dd><code class="path" title="${s.fingerprint}">${shortFingerprint(s.fingerprint)}</code></dd>` : '')}
      ${raw(s?.workerRoot ? html`<dt>Folder</dt><dd><code class="path" id="streams-worker-root">${s.workerRoot}</code></dd>
        <dt>Log</dt><dd><code class="path" id="streams-worker-log">${log}</code></dd>` : '')}
    </dl>
    <div class="card-actions">
      <button type="button" class="button" id="streams-worker-stop" ${disabled(Boolean(stopProblem(s)))} title="${stopProblem(s) ?? ''}">${raw(icon('stop', 'icon icon-sm'))}Stop</button>
    </div>
    ${raw(reasonLine('streams-worker-stop-reason', state.busy ? null : stopProblem(s)))}
    ${raw(busyLine('stop'))}${raw(errorLine('stop'))}${raw(errorLine('status'))}
  </section>`;
}

// Why Sample cannot run: the region's first problem, or no ready worker.
function sampleProblem(read) {
  if (read.error) return read.error;
  if (!state.status?.ready) return state.status?.running ? 'The worker is still starting; Sample works once it is ready.'
    : 'Start the exact worker first; Sample asks the running worker.';
  return null;
}

function regionCard() {
  const f = regionFields();
  const read = readRegion(f);
  const bad = new Set(read.fields ?? []);
  const field = (key) => html`<label class="field ${bad.has(key) ? 'is-invalid' : ''}"><span class="field-title">${REGION_LABELS[key]}</span>
    <input id="streams-region-${key}" data-region="${key}" type="text" inputmode="numeric" spellcheck="false" value="${f[key]}"
      aria-invalid="${bad.has(key) ? 'true' : 'false'}" ${disabled()}></label>`;
  const rows = responseRows(state.response);
  const problem = sampleProblem(read);
  return html`<section class="card" aria-labelledby="streams-region-title">
    <header class="card-header"><h2 id="streams-region-title">Exact region sample</h2>
      <p>Block bounds of the Preview\u2019s view, with a margin around them. The same request again is answered from the
        worker\u2019s cache.</p></header>
    <div class="pregen-fields streams-region-fields">
      ${raw(Object.keys(REGION_LABELS).map(field).join(''))}
    </div>
    ${raw(fieldRule('streams-region-rule', read.error))}
    <div class="card-actions">
      <button type="button" class="button" id="streams-region-from-view" ${disabled()}>${raw(icon('crosshair', 'icon icon-sm'))}From the Preview</button>
      <button type="button" class="button button-primary" id="streams-region-sample" ${disabled(Boolean(problem))}
        title="${problem ?? ''}">${raw(icon('region', 'icon icon-sm'))}Sample</button>
    </div>
    ${raw(reasonLine('streams-region-reason', state.busy || read.error ? null : problem))}
    ${raw(busyLine('sample'))}${raw(errorLine('sample'))}
    ${raw(rows.length ? html`<dl class="facts" id="streams-region-response">
      ${raw(rows.map((r) => html`<dt>${r.label}</dt><dd data-member="${r.key}">${r.text}</dd>`).join(''))}</dl>` : '')}
  </section>`;
}

// Marks the region fields and the Sample button after a keystroke, without
// a redraw that would take the field's focus.
function refreshRegionMarks() {
  const read = readRegion(regionFields());
  const bad = new Set(read.fields ?? []);
  for (const key of Object.keys(REGION_LABELS)) {
    const input = document.getElementById(`streams-region-${key}`);
    input?.closest('.field')?.classList.toggle('is-invalid', bad.has(key));
    input?.setAttribute('aria-invalid', bad.has(key) ? 'true' : 'false');
  }
  setFieldRule(null, 'streams-region-rule', read.error);
  const problem = sampleProblem(read);
  const sampleButton = document.getElementById('streams-region-sample');
  if (sampleButton) {
    sampleButton.disabled = Boolean(state.busy || problem);
    sampleButton.title = problem ?? '';
  }
  setReason('streams-region-reason', state.busy || read.error ? null : problem);
}

// The override count follows the settings form as it is typed in.
export function refreshWorkerMarks() {
  const label = document.getElementById('streams-worker-overrides-label');
  if (label) label.textContent = overridesLabel(context());
  const request = currentRequest();
  const problem = startProblem(request, state.adapter);
  const start = document.getElementById('streams-worker-start');
  if (start) {
    start.disabled = Boolean(state.busy || problem);
    start.title = problem ?? '';
  }
}

// The start card beside the status and the region sample, so neither
// column stands half empty.
export function workerCards() {
  return html`<div class="settings-column" id="streams-worker-column">${raw(startCard())}</div>
    <div class="settings-column" id="streams-sample-column">${raw(statusCard())}${raw(regionCard())}</div>`;
}

// Redraws only when something changed, so that a field being edited keeps
// its focus.
async function readAdapter() {
  try {
    state.adapter = await invoke('streams_reflowing_adapter_status');
  } catch (message) {
    state.adapter = null;
    state.errors.status = failure('streams-status', message);
  }
  if (!state.busy) redraw();
}

async function refreshStatus() {
  const before = JSON.stringify([state.status, state.errors.status ?? null]);
  try {
    state.status = await invoke('streams_reflowing_worker_status');
    state.errors.status = null;
  } catch (message) {
    state.errors.status = failure('streams-status', message);
  }
  if (!state.busy && JSON.stringify([state.status, state.errors.status]) !== before) redraw();
}

async function start() {
  const request = currentRequest();
  const status = await run('start', phaseText('checking'), () => invoke('start_streams_reflowing_worker', { request }));
  if (status) {
    state.status = status;
    setStatus(`The exact worker is ready (process ${status.pid})`, 'ok');
    redraw();
  }
}

async function stop() {
  const status = await run('stop', 'Stopping the exact worker', () => invoke('stop_streams_reflowing_worker'));
  if (status) {
    setStatus(status.fingerprint ? `The exact worker has stopped; its folder stays at ${status.workerRoot}`
      : 'No exact worker was running', 'ok');
    await refreshStatus();
    redraw();
  }
}

async function sample() {
  const read = readRegion(regionFields());
  if (read.error) {
    state.errors.sample = read.error;
    setStatus(read.error, 'error', 'streams-worker-sample-error');
    redraw();
    return;
  }
  const request = { fingerprint: state.status?.fingerprint ?? '', dimension: view().dimension, ...read.value };
  const response = await run('sample', 'Sampling the region with the exact worker',
    () => invoke('sample_streams_reflowing_region', { request }));
  if (response) {
    state.response = response;
    setStatus(`Exact sample of ${read.value.maxX - read.value.minX} \u00d7 ${read.value.maxZ - read.value.minZ} blocks received`, 'ok');
    redraw();
  }
}

// Answers true when the click was one of these cards'.
export function workerClick(button) {
  const id = button.id;
  if (id === 'streams-worker-start') start();
  else if (id === 'streams-worker-stop') stop();
  else if (id === 'streams-region-sample') sample();
  else if (id === 'streams-region-from-view') {
    state.region = null;
    redraw();
  } else return false;
  return true;
}

// Answers true when the edit was one of these cards' fields.
export function workerEdit(event) {
  const target = event.target;
  const id = target.id;
  if (id === 'streams-worker-eula') state.eulaAccepted = target.checked;
  else if (id === 'streams-worker-consent') state.thirdPartyAccepted = target.checked;
  else if (id === 'streams-worker-overrides') state.useOverrides = target.checked;
  else if (id === 'streams-worker-java') state.javaExecutable = target.value;
  else if (id === 'streams-worker-version') state.neoforgeVersion = target.value;
  else if (target.dataset?.region) {
    state.region = { ...regionFields(), [target.dataset.region]: target.value };
    refreshRegionMarks();
    return true;
  } else return false;
  // Ticks change what Start allows at once; text fields keep their focus
  // until they are left.
  if (event.type === 'change') redraw();
  return true;
}

// The start form and the region form as filled in, for the page's record.
export function workerFields() {
  const { eulaAccepted, thirdPartyAccepted, javaExecutable, neoforgeVersion, useOverrides, region } = state;
  return { eulaAccepted, thirdPartyAccepted, javaExecutable, neoforgeVersion, useOverrides, region };
}

// The forms as a page before this one left them.
export function takeWorkerFields(saved) {
  for (const key of ['eulaAccepted', 'thirdPartyAccepted', 'useOverrides']) {
    if (typeof saved?.[key] === 'boolean') state[key] = saved[key];
  }
  for (const key of ['javaExecutable', 'neoforgeVersion']) {
    if (typeof saved?.[key] === 'string') state[key] = saved[key];
  }
  if (saved?.region && typeof saved.region === 'object') {
    state.region = Object.fromEntries(Object.entries(saved.region).filter(([, v]) => typeof v === 'string'));
  }
}

export function mountWorker(getContext, render) {
  context = getContext;
  redraw = render;
  state.region = null;
  unlisten?.();
  unlisten = listen('streams-reflowing-worker-phase', ({ phase }) => {
    if (state.busy?.card !== 'start') return;
    state.busy.label = phaseText(phase);
    setStatus(`${phaseText(phase)}\u2026`, 'busy');
    const line = document.getElementById('streams-worker-busy');
    if (line) line.querySelector('span').textContent = state.busy.label;
  });
  clearInterval(poller);
  poller = setInterval(refreshStatus, STATUS_POLL_MS);
  if (!state.adapter) readAdapter();
  refreshStatus();
}

export function unmountWorker() {
  clearInterval(poller);
  poller = null;
  unlisten?.();
  unlisten = null;
  run.stop();
  redraw = () => {};
}
