// The Managed world panel of the Pre-generation area: the managed worlds
// kept as controller documents, an editor for one, its server's EULA, and a
// job staged into the server's exchange folder.

import { invoke } from './bridge.js';
import { afterTypingPause, busyReason, fieldRule, html, morph, raw, reasonLine, setFieldRule, setIfChanged, setReason } from './dom.js';
import { plural } from './format.js';
import { icon } from './icons.js';
import {
  defaultRegionRoot, formFromDocument, heapProblem, jobBlocker, jobChunkCount, jobFieldProblems, LOADERS,
  managedWorldDocument, profileIdProblem, relativeToServer, runtimeJob, saveBlocker, underServer, worldFolderUnderServer,
} from './pregen_managed_world.js';
import { managedWorldChoice, onManagedWorldChoice } from './pregen_world_choice.js';
import { announceStagedJob } from './pregen_staged_job.js';
import { busyRunner, cardLines } from './pregen_cards.js';
import { failure, failureText } from './pregen_next_steps.js';
import { keepPageState, takeRestored } from './page_state.js';
import { setUnsavedWork } from './unsaved_work.js';
import { setStatus } from './status.js';
import { scrollIntoSight } from './confirm.js';

const EULA_URL = 'https://aka.ms/MinecraftEULA';

function freshForm() {
  return formFromDocument({ dimensions: [{ dimensionId: 'minecraft:overworld', regionRoot: '' }] });
}

const state = {
  ids: [],
  form: freshForm(),
  extra: {},               // stored members the editor does not show
  opened: null,            // the id of the stored document the form came from
  saved: false,            // the form is the stored document
  scan: null,              // inspect_pregen_server_folder answer
  eula: null,              // EulaState
  job: { dimensionId: 'minecraft:overworld', centerX: 0, centerZ: 0, radius: 8, shape: 'square', jobId: 'job-1' },
  staged: null,
  seed: '',                // the world's seed as read from its level.dat, or why not
  errors: {},
  busy: null,
};
let root = null;
let stopChoice = null;
let draft = null;        // what a page before this one left, until it is back in the form
let restoring = null;    // its way back, once the panel is drawn

const $ = (id) => document.getElementById(id);
const off = (disabled) => raw(disabled || state.busy ? 'disabled' : '');

const { errorLine, busyLine } = cardLines(state, 'managed');

function options(values, chosen) {
  return values.map((v) => html`<option value="${v}" ${raw(v === chosen ? 'selected' : '')}>${v}</option>`).join('');
}

function datalist(id, values) {
  return html`<datalist id="${id}">${raw(values.map((v) => html`<option value="${v}"></option>`).join(''))}</datalist>`;
}

// `rule` is what the field must hold, shown under it while the value breaks it.
function field(id, title, value, extra = '', rule = undefined) {
  const marked = rule !== undefined;
  return html`<label class="field ${rule ? 'is-invalid' : ''}"><span class="field-title">${title}</span>
    <input id="${id}" type="text" spellcheck="false" autocomplete="off" value="${value}" ${raw(extra)}
      ${raw(marked ? `aria-invalid="${rule ? 'true' : 'false'}"` : '')}>${raw(marked ? fieldRule(`${id}-rule`, rule) : '')}</label>`;
}

// What the editor's small buttons wait for, as their hover text.
function why() {
  const f = state.form;
  return {
    scanServer: f.serverRoot ? null : 'Enter or choose the server folder first.',
    scanWorld: f.worldRoot ? worldFolderUnderServer(f.serverRoot, f.worldRoot).problem : 'Enter the world folder first.',
    digest: f.serverRoot && f.runtimeArtifact ? null : 'Enter the server folder and the companion jar first.',
  };
}

// The World folder's rule: a folder named from the server folder (as its
// scan names the world) must lie inside it.
function worldRule(f) {
  return worldFolderUnderServer(f.serverRoot, f.worldRoot).problem;
}

// A Profile id left empty on a fresh form is not yet a mistake: Save says
// what it needs; the field is marked once something is typed.
function idRule(f) {
  return f.profileId ? profileIdProblem(f.profileId) : null;
}

// A listing refused says why in the list's place: the worlds are still
// registered, only not used.
function listCard() {
  const rows = state.ids.length ? state.ids.map((id) => html`<li><button type="button" class="button button-small managed-open"
      data-id="${id}" ${off(false)}>${raw(icon('folder', 'icon icon-sm'))}${id}</button></li>`).join('')
    : state.errors.list ? '' : '<li class="muted" id="managed-none">No managed worlds yet.</li>';
  return html`<section class="card" aria-labelledby="managed-list-title">
    <header class="card-header card-header-row"><div><h2 id="managed-list-title">Managed worlds</h2>
      <p>Worlds whose server this program may prepare and stage jobs for.</p></div>
      <button type="button" class="button" id="managed-new" ${off(false)}>New</button></header>
    <ul class="record-list" id="managed-list">${raw(rows)}</ul>${raw(errorLine('list'))}
  </section>`;
}

function editorCard() {
  const f = state.form;
  const scan = state.scan;
  const dims = f.dimensions.map((d, i) => html`<div class="path-row managed-dimension">
      <input class="managed-dim-id" data-index="${i}" type="text" spellcheck="false" value="${d.dimensionId}" aria-label="Dimension">
      <input class="managed-dim-root" data-index="${i}" type="text" spellcheck="false" value="${d.regionRoot}" aria-label="Region folder" placeholder="region">
      <button type="button" class="button managed-dim-remove" data-index="${i}" ${off(f.dimensions.length < 2)}
        ${raw(f.dimensions.length < 2 ? 'title="A managed world keeps one dimension at least: add another before you remove this one."' : '')}>Remove</button></div>`).join('');
  return html`<section class="card pregen-wide" aria-labelledby="managed-editor-title">
    <header class="card-header card-header-row"><div><h2 id="managed-editor-title">Managed world</h2>
      <p>The server folder, its world, the companion jar and the Java that runs it.</p></div>
      ${raw(state.saved ? '<span class="pill pill-ok" id="managed-saved">Saved</span>' : '<span class="pill pill-warn" id="managed-saved">Not saved</span>')}</header>
    <div class="pregen-fields">
      ${raw(field('managed-profile-id', 'Profile id', f.profileId, 'placeholder="main-world"', idRule(f)))}
      <label class="field"><span class="field-title">Server folder</span>
        <span class="path-row"><input id="managed-server-root" type="text" spellcheck="false" value="${f.serverRoot}">
        <button type="button" class="button" id="managed-pick-server" ${off(false)}>${raw(icon('folder', 'icon icon-sm'))}Choose\u2026</button>
        <button type="button" class="button" id="managed-scan-server" ${off(!f.serverRoot)} title="${why().scanServer ?? ''}">Scan</button></span></label>
      ${raw(field('managed-world-root', 'World folder', f.worldRoot, 'list="managed-worlds"', worldRule(f)))}
      ${raw(datalist('managed-worlds', (scan?.worldCandidates ?? []).map((w) => underServer(f.serverRoot, w))))}
      <label class="toggle-row" for="managed-external"><span class="toggle-copy"><span class="field-title">External world</span>
        <span class="field-help">The world lies outside the server folder.</span></span>
        <span class="toggle"><input type="checkbox" id="managed-external" ${raw(f.externalWorld ? 'checked' : '')}>
        <span class="toggle-track"></span></span></label>
      <label class="field"><span class="field-title">Fingerprint</span>
        <span class="path-row"><input id="managed-fingerprint" type="text" spellcheck="false" value="${f.fingerprint}" readonly>
        <button type="button" class="button" id="managed-scan-world" ${off(Boolean(why().scanWorld))} title="${why().scanWorld ?? ''}">Scan world</button></span></label>
      <label class="field"><span class="field-title">Seed</span>
        <input id="managed-seed" type="text" spellcheck="false" autocomplete="off" value="${state.seed}" readonly
          aria-describedby="managed-seed-from">
        <span class="field-help" id="managed-seed-from">Read only: Scan world reads it from the world\u2019s level.dat, where the game keeps it.</span></label>
      <div class="field"><span class="field-title">Dimensions and region folders</span>${raw(dims)}
        <button type="button" class="button" id="managed-dim-add" ${off(false)}>Add dimension</button></div>
      ${raw(field('managed-loader', 'Loader', f.loader, 'list="managed-loaders"'))}
      ${raw(datalist('managed-loaders', LOADERS))}
      <label class="field"><span class="field-title">Companion jar</span>
        <span class="path-row"><input id="managed-artifact" type="text" spellcheck="false" list="managed-artifacts" value="${f.runtimeArtifact}">
        <button type="button" class="button" id="managed-digest" ${off(!f.serverRoot || !f.runtimeArtifact)} title="${why().digest ?? ''}">Digest</button></span></label>
      ${raw(datalist('managed-artifacts', scan?.artifactCandidates ?? []))}
      <p class="muted small">SHA-256 <code class="path" id="managed-artifact-sha">${f.runtimeArtifactSha256 || 'not taken yet'}</code></p>
      ${raw(field('managed-java', 'Java executable', f.javaExecutable, 'list="managed-javas"'))}
      ${raw(datalist('managed-javas', scan?.javaCandidates ?? []))}
      ${raw(field('managed-args-file', 'Launch argument file', f.launchArgsFile, 'placeholder="libraries/\u2026/unix_args.txt"'))}
      ${raw(field('managed-server-jar', 'Server jar (without an argument file)', f.serverJar, 'list="managed-jars"'))}
      ${raw(datalist('managed-jars', scan?.jarCandidates ?? []))}
      ${raw(field('managed-heap', 'Heap (MiB)', String(f.maxHeapMiB), 'inputmode="numeric"', heapProblem(f.maxHeapMiB)))}
    </div>
    <div class="card-actions"><button type="button" class="button button-primary" id="managed-save" ${off(Boolean(saveBlocker(f)))}>
      ${raw(icon('check', 'icon icon-sm'))}Save</button></div>
    ${raw(reasonLine('managed-save-reason', state.busy ? null : saveBlocker(f)))}
    ${raw(busyLine('editor'))}${raw(errorLine('editor'))}
  </section>`;
}

function eulaCard() {
  const e = state.eula;
  const pill = e ? `<span class="pill ${e.accepted ? 'pill-ok' : 'pill-warn'}" id="managed-eula-state">${
    e.accepted ? 'Accepted' : 'Not accepted'}</span>` : '';
  return html`<section class="card" aria-labelledby="managed-eula-title">
    <header class="card-header card-header-row"><div><h2 id="managed-eula-title">Minecraft EULA</h2>
      <p>The server only starts once you accept the <a href="${EULA_URL}" target="_blank" rel="noreferrer">Minecraft EULA</a>.</p></div>${raw(pill)}</header>
    ${raw(e ? html`<p class="muted small"><code class="path">${e.path}</code></p>` : '<p class="muted">Save the managed world to see its EULA.</p>')}
    <div class="card-actions"><button type="button" class="button" id="managed-accept-eula" ${off(!state.saved || e?.accepted)}>
      I accept the Minecraft EULA</button></div>
    ${raw(reasonLine('managed-eula-reason', state.busy || !e || e.accepted || state.saved ? null : 'Save the managed world first.'))}
    ${raw(busyLine('eula'))}${raw(errorLine('eula'))}
  </section>`;
}

// Why Stage waits, besides the job's own fields (said in the count line):
// the job is staged for the saved document, which must name its companion
// jar with its digest.
function stageBlocker() {
  if (!state.saved) return 'Save the managed world first; a job is staged for the saved document.';
  const f = state.form;
  if (!f.runtimeArtifact || !f.runtimeArtifactSha256) return 'Choose the companion jar and press Digest, then Save.';
  return null;
}

// The chunk count of a job whose fields are fine; each field says its own rule.
function countText(job) {
  return jobBlocker(job) ? 'Correct the marked fields to see how many chunks the job holds.'
    : plural(jobChunkCount(job), 'chunk');
}

function jobCard() {
  const j = state.job;
  const blocker = jobBlocker(j);
  const rules = jobFieldProblems(j);
  const dims = state.form.dimensions.map((d) => d.dimensionId).filter(Boolean);
  return html`<section class="card pregen-wide" aria-labelledby="managed-job-title">
    <header class="card-header"><h2 id="managed-job-title">Job</h2>
      <p>Chunks around a centre, written as the server's job file. Nothing starts the server here.</p></header>
    <div class="pregen-fields">
      <label class="field"><span class="field-title">Dimension</span><select id="managed-job-dim">${raw(options(dims, j.dimensionId))}</select></label>
      ${raw(field('managed-job-x', 'Centre chunk X', String(j.centerX), 'inputmode="numeric"', rules.centerX))}
      ${raw(field('managed-job-z', 'Centre chunk Z', String(j.centerZ), 'inputmode="numeric"', rules.centerZ))}
      ${raw(field('managed-job-radius', 'Radius (chunks)', String(j.radius), 'inputmode="numeric"', rules.radius))}
      <label class="field"><span class="field-title">Shape</span><select id="managed-job-shape">${raw(options(['square', 'circle'], j.shape))}</select></label>
      ${raw(field('managed-job-id', 'Job id', j.jobId, '', rules.jobId))}
    </div>
    <p class="muted" id="managed-job-count">${countText(j)}</p>
    <div class="card-actions"><button type="button" class="button button-primary" id="managed-stage" ${off(Boolean(stageBlocker() || blocker))}>
      ${raw(icon('play', 'icon icon-sm'))}Stage</button></div>
    ${raw(reasonLine('managed-stage-reason', state.busy || blocker ? null : stageBlocker()))}
    ${raw(state.staged ? html`<p class="pregen-result" id="managed-staged">${raw(icon('check', 'icon icon-sm'))}Staged <code class="path">${state.staged}</code></p>` : '')}
    ${raw(busyLine('job'))}${raw(errorLine('job'))}
  </section>`;
}

function render() {
  tellUnsaved();
  if (!root) return;
  keeping.cancel();
  keepState();
  morph(root, html`<div class="pregen-grid" id="managed-world-panel">
    ${raw(listCard())}${raw(eulaCard())}${raw(editorCard())}${raw(jobCard())}</div>`);
}

// What is not saved of a form, in words, or null: a fresh form left empty
// is no change.
function unsavedWords({ form, opened, saved }) {
  if (saved || !form || typeof form !== 'object') return null;
  if (!opened && JSON.stringify(form) === JSON.stringify(freshForm())) return null;
  const name = form.profileId || opened;
  return `the managed world${name ? ` ${name}` : ''} is not saved`;
}

// A managed world edited and not saved, or one a page before this one left
// that is not back yet: closing the window asks first.
function tellUnsaved() {
  const what = unsavedWords(draft ?? state);
  setUnsavedWork('pregen', what ? { what, save: saveForQuit, fromArea: Boolean(draft), reveal: revealSave } : null);
}

// What says why the managed world was not saved, into sight.
function revealSave() {
  const line = ['managed-editor-error', 'managed-save-reason'].map($).find((element) => element && !element.hidden);
  if (line) scrollIntoSight(line);
}

// Save, as the question before quitting asks: null once saved, or why not.
async function saveForQuit() {
  await restoring;
  if (state.busy) return busyReason(state.busy.label);
  const blocker = saveBlocker(state.form);
  if (blocker) return blocker;
  await save();
  return state.saved ? null : failureText(state.errors.editor ?? 'The managed world was not saved.');
}

// What a page loaded again after its web process died comes back to: the
// opened managed world (read again from disk), the form as typed with the
// seed its world scan read, the job and the server folder's scan. Typing
// keeps it once it pauses.
const keeping = afterTypingPause(() => keepState());

function keepState() {
  if (draft) return;  // the record keeps what the last page left until it is back
  keepPageState('pregen-managed', {
    opened: state.opened, saved: state.saved, form: state.form, seed: state.seed, job: state.job, scan: state.scan,
    staged: state.staged,
  });
}

async function restore(saved) {
  state.job = { ...state.job, ...saved.job };
  state.scan = saved.scan ?? null;
  if (saved.opened) await open(saved.opened, { quiet: true });
  // Typed since the last save: the fields as they were, not yet saved.
  if (saved.form && (!saved.saved || !state.saved)) {
    state.form = saved.form;
    if (typeof saved.seed === 'string') state.seed = saved.seed;
    state.saved = false;
  }
  state.staged = saved.staged ?? null;
}

const busy = busyRunner(state, 'managed', () => render(), { actions: { editor: 'editor', eula: 'eula', job: 'stage' } });

async function refreshList() {
  try {
    state.ids = await invoke('list_pregen_controller_documents', { kind: 'managed_world' });
    state.errors.list = null;
  } catch (message) {
    state.ids = [];
    state.errors.list = failure('list', message);
  }
  if (!state.busy) render();
}

async function refreshEula() {
  try {
    state.eula = await invoke('read_pregen_eula_state', { profileId: state.form.profileId });
  } catch (message) {
    state.eula = null;
    state.errors.eula = failure('eula', message);
  }
}

// The seed is only shown: the document keeps the fingerprint, not the seed.
async function inspectSeed() {
  const f = state.form;
  if (!f.worldRoot) {
    state.seed = '';
    return;
  }
  const world = worldFolderUnderServer(f.serverRoot, f.worldRoot);
  if (world.problem) {
    state.seed = `Not read: ${world.problem}`;
    return;
  }
  try {
    const inspection = await invoke('inspect_managed_world_root', { worldRoot: world.path });
    state.seed = inspection.seed ?? 'Not readable from level.dat';
  } catch (message) {
    state.seed = `Not read: ${message}`;
  }
}

async function open(id, { quiet = false } = {}) {
  await busy('editor', `Opening ${id}`, async () => {
    const doc = await invoke('load_pregen_controller_document', { kind: 'managed_world', documentId: id });
    if (!doc) throw `${id} is no longer stored.`;
    state.form = formFromDocument(doc);
    if (!state.form.profileId) state.form.profileId = id;
    state.extra = doc;
    state.opened = id;
    state.saved = true;
    state.staged = null;
    await inspectSeed();
    await refreshEula();
    if (quiet) setStatus('Ready', 'idle');
    else setStatus(`Opened ${id}`, 'info');
  });
}

async function scanServer() {
  await busy('editor', 'Looking at the server folder', async () => {
    const f = state.form;
    state.scan = await invoke('inspect_pregen_server_folder', { serverRoot: f.serverRoot });
    if (!f.worldRoot && state.scan.worldCandidates.length) f.worldRoot = underServer(f.serverRoot, state.scan.worldCandidates[0]);
    if (!f.runtimeArtifact && state.scan.artifactCandidates.length) f.runtimeArtifact = state.scan.artifactCandidates[0];
    if (!f.javaExecutable && state.scan.javaCandidates.length) f.javaExecutable = state.scan.javaCandidates[0];
    // The server starts from an argument file or a jar; a lone jar is the one.
    if (!f.launchArgsFile && !f.serverJar && state.scan.jarCandidates.length) f.serverJar = state.scan.jarCandidates[0];
    setStatus(`${plural(state.scan.worldCandidates.length, 'world')}, `
      + `${plural(state.scan.artifactCandidates.length, 'companion jar')} found`, 'info');
  });
}

// The coverage scan proves each region folder and gives the fingerprint.
async function scanWorld() {
  await busy('editor', 'Scanning the world', async () => {
    const f = state.form;
    // A world named from the server folder is read there, as the server reads it.
    const world = worldFolderUnderServer(f.serverRoot, f.worldRoot);
    if (world.problem) throw world.problem;
    for (const d of f.dimensions) {
      if (!d.regionRoot) d.regionRoot = defaultRegionRoot(d.dimensionId);
      const coverage = await invoke('scan_world_observatory_coverage', {
        worldRoot: world.path, dimensionId: d.dimensionId, regionRoot: d.regionRoot,
      });
      f.fingerprint = coverage.worldFingerprint;
    }
    await inspectSeed();
    state.saved = false;
    setStatus('World scanned; its fingerprint is set', 'ok');
  });
}

async function digest() {
  await busy('editor', 'Hashing the companion jar', async () => {
    const f = state.form;
    f.runtimeArtifact = relativeToServer(f.serverRoot, f.runtimeArtifact);
    const answer = await invoke('inspect_runtime_artifact', { serverRoot: f.serverRoot, runtimeArtifact: f.runtimeArtifact });
    f.runtimeArtifactSha256 = answer.sha256;
    state.saved = false;
    setStatus('Companion jar hashed', 'ok');
  });
}

async function save() {
  await busy('editor', 'Saving the managed world', async () => {
    const f = state.form;
    const doc = managedWorldDocument(f, state.extra);
    await invoke('save_pregen_controller_document', { kind: 'managed_world', documentId: f.profileId, document: doc });
    state.extra = doc;
    state.opened = f.profileId;
    state.saved = true;
    await refreshEula();
    await refreshList();
    setStatus(`Saved ${f.profileId}`, 'ok');
  });
}

async function acceptEula() {
  await busy('eula', 'Recording the EULA acceptance', async () => {
    state.eula = await invoke('accept_pregen_eula', { profileId: state.form.profileId, accepted: true });
    // Where eula.txt could not keep its owner, the program's words say so.
    const owner = state.eula.ownerNotKept ? `. ${state.eula.ownerNotKept}` : '';
    setStatus(`The Minecraft EULA is accepted for this server${owner}`, 'ok');
  });
}

async function stage() {
  await busy('job', 'Staging the job', async () => {
    const job = runtimeJob(managedWorldDocument(state.form, state.extra), state.job);
    state.staged = await invoke('stage_managed_pregen_job', { profileId: state.form.profileId, job });
    announceStagedJob({ profileId: job.profileId, jobId: job.jobId, dimensionId: job.dimensionId, chunkCount: job.chunks.length });
    setStatus(`Staged ${plural(job.chunks.length, 'chunk')}`, 'ok');
  });
}

async function pickServer() {
  try {
    const chosen = await invoke('select_pregen_path', { kind: 'server-folder' });
    if (chosen === null) return setStatus('No server folder chosen', 'info');
    state.form.serverRoot = chosen;
    state.saved = false;
    await scanServer();
  } catch (message) {
    setStatus(failureText(failure('pick', message)), 'error');
  }
  return undefined;
}

function takeChoice(choice) {
  if (!choice) return;
  const f = state.form;
  f.serverRoot = choice.serverRoot || f.serverRoot;
  f.launchArgsFile = choice.launchArgsFile ? relativeToServer(f.serverRoot, choice.launchArgsFile) : f.launchArgsFile;
  f.javaExecutable = choice.javaExecutable || f.javaExecutable;
  if (choice.worldPath) {
    f.worldRoot = choice.worldPath;
    f.externalWorld = !choice.worldPath.startsWith(`${f.serverRoot.replace(/\/+$/, '')}/`);
  }
  state.saved = false;
  render();
}

function onClick(event) {
  const t = event.target.closest('button');
  if (!t || t.disabled) return;
  const f = state.form;
  if (t.classList.contains('managed-open')) open(t.dataset.id);
  else if (t.classList.contains('managed-dim-remove')) {
    f.dimensions.splice(Number(t.dataset.index), 1);
    state.saved = false;
    render();
  } else if (t.id === 'managed-new') {
    state.form = freshForm();
    state.extra = {};
    state.opened = null;
    state.saved = false;
    state.eula = null;
    state.scan = null;
    render();
  } else if (t.id === 'managed-dim-add') {
    f.dimensions.push({ dimensionId: '', regionRoot: '' });
    render();
  } else if (t.id === 'managed-pick-server') pickServer();
  else if (t.id === 'managed-scan-server') scanServer();
  else if (t.id === 'managed-scan-world') scanWorld();
  else if (t.id === 'managed-digest') digest();
  else if (t.id === 'managed-save') save();
  else if (t.id === 'managed-accept-eula') acceptEula();
  else if (t.id === 'managed-stage') stage();
}

const formFields = {
  'managed-profile-id': 'profileId', 'managed-server-root': 'serverRoot', 'managed-world-root': 'worldRoot',
  'managed-artifact': 'runtimeArtifact', 'managed-java': 'javaExecutable', 'managed-args-file': 'launchArgsFile',
  'managed-server-jar': 'serverJar', 'managed-heap': 'maxHeapMiB', 'managed-loader': 'loader',
};
const jobFields = {
  'managed-job-x': 'centerX', 'managed-job-z': 'centerZ', 'managed-job-radius': 'radius', 'managed-job-id': 'jobId',
};

// Typing keeps the focus: only the buttons, the rules and the chunk count
// follow, and only where they change.
function onInput(event) {
  const t = event.target;
  if (formFields[t.id]) {
    state.form[formFields[t.id]] = t.value.trim();
    state.saved = false;
  } else if (t.classList.contains('managed-dim-id')) state.form.dimensions[Number(t.dataset.index)].dimensionId = t.value.trim();
  else if (t.classList.contains('managed-dim-root')) state.form.dimensions[Number(t.dataset.index)].regionRoot = t.value.trim();
  else if (jobFields[t.id]) state.job[jobFields[t.id]] = t.value.trim();
  else return;
  refreshControls();
  keeping.later();
}

// Each field marks itself and shows its own rule while its value breaks it.
function refreshFieldRules() {
  const rules = { 'managed-heap': heapProblem(state.form.maxHeapMiB) };
  const job = jobFieldProblems(state.job);
  for (const [id, key] of Object.entries({ 'managed-job-x': 'centerX', 'managed-job-z': 'centerZ', 'managed-job-radius': 'radius', 'managed-job-id': 'jobId' })) {
    rules[id] = job[key];
  }
  for (const [id, rule] of Object.entries(rules)) setFieldRule($(id), `${id}-rule`, rule);
}

function refreshControls() {
  const blocker = jobBlocker(state.job);
  setIfChanged($('managed-job-count'), 'textContent', countText(state.job));
  refreshFieldRules();
  const setOff = (id, disabled) => setIfChanged($(id), 'disabled', Boolean(disabled || state.busy));
  setOff('managed-stage', stageBlocker() || blocker);
  setReason('managed-stage-reason', state.busy || blocker ? null : stageBlocker());
  const saveWhy = saveBlocker(state.form);
  setOff('managed-save', saveWhy);
  setReason('managed-save-reason', state.busy ? null : saveWhy);
  setFieldRule($('managed-profile-id'), 'managed-profile-id-rule', idRule(state.form));
  setOff('managed-digest', !state.form.serverRoot || !state.form.runtimeArtifact);
  setOff('managed-scan-world', why().scanWorld);
  setFieldRule($('managed-world-root'), 'managed-world-root-rule', worldRule(state.form));
  setOff('managed-scan-server', !state.form.serverRoot);
  const hover = why();
  for (const [id, key] of [['managed-digest', 'digest'], ['managed-scan-world', 'scanWorld'], ['managed-scan-server', 'scanServer']]) {
    setIfChanged($(id), 'title', hover[key] ?? '');
  }
  tellUnsaved();
  const pill = $('managed-saved');
  if (pill && !state.saved) {
    setIfChanged(pill, 'className', 'pill pill-warn');
    setIfChanged(pill, 'textContent', 'Not saved');
  }
}

function onChange(event) {
  const t = event.target;
  // A text field left or Enter pressed: what typing waited for, now.
  if (t.type === 'text') keeping.now();
  if (t.id === 'managed-external') state.form.externalWorld = t.checked;
  else if (t.id === 'managed-job-dim') state.job.dimensionId = t.value;
  else if (t.id === 'managed-job-shape') state.job.shape = t.value;
  else return;
  if (t.id === 'managed-external') state.saved = false;
  render();
}

// What a page before this one left, taken at start: a form not saved
// counts as unsaved from then on, and comes back once the panel is drawn.
export function restoreDraft() {
  draft = takeRestored('pregen-managed');
  tellUnsaved();
}

export function mount(container) {
  root = container;
  root.addEventListener('click', onClick);
  root.addEventListener('input', onInput);
  root.addEventListener('change', onChange);
  stopChoice = onManagedWorldChoice(takeChoice);
  takeChoice(managedWorldChoice());
  render();
  refreshList();
  if (draft && !restoring) {
    restoring = restore(draft).finally(() => {
      draft = null;
      render();
    });
  }
  return () => {
    keeping.now();
    busy.stop();
    stopChoice?.();
    root?.removeEventListener('click', onClick);
    root?.removeEventListener('input', onInput);
    root?.removeEventListener('change', onChange);
    root = null;
  };
}
