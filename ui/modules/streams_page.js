// The Streams Reflowing area: find the mod in the source profile (the one
// picked in Sources, or a folder or jar picked here), show which jar and
// version it is with the fingerprints, and change its settings. Apply sends
// only the changed values with the fingerprint of the configuration the form
// was filled from; when the file changed since, a reload keeps the edits.
// Below, the exact worker (streams_worker_panel.js).

import { invoke } from './bridge.js';
import { busyRunner } from './busy.js';
import { scrollIntoSight } from './confirm.js';
import {
  afterTypingPause, busyReason, buttonLabel, disabledWhy, html, morph, raw, reasonLine, setButtonLabel, setDisabledWhy, setIfChanged,
  setReason,
} from './dom.js';
import { plural } from './format.js';
import { icon } from './icons.js';
import { keepPageState, takeRestored } from './page_state.js';
import { setUnsavedWork } from './unsaved_work.js';
import { failureMarkup } from './program_words.js';
import { failureStatus } from './pregen_next_steps.js';
import { onSourceSelection, sourceSelection } from './source_selection.js';
import { shortFingerprint } from './source_summary.js';
import { notesMarkup } from './skipped_mods.js';
import { setStatus } from './status.js';
import {
  boundsText, changeSet, formRows, GROUPS, inputText, isConfigChangedMessage, keptEdits, LEVELS, profileState, settingsFailure,
} from './streams_settings.js';
import {
  mountWorker, refreshWorkerMarks, takeWorkerFields, unmountWorker, workerCards, workerClick, workerEdit, workerFields,
} from './streams_worker_panel.js';

const state = {
  ownPath: null,      // a folder or jar picked here; null follows the Sources area
  inspectedPath: null,
  profile: null,      // the last inspection
  error: null,        // why the last inspection failed
  edits: {},          // setting name to what the user entered
  busy: null,
  applied: null,      // the last apply's answer
  stale: null,        // the "changed after" answer, until a reload
  applyError: null,
};
let root = null;
let unsubscribe = null;
let restored = null;  // the edits a page before this one left, until the profile they were made on is read again
let restoredWorker = null;  // the exact worker's fields a page before this one left, until the area is drawn
let inspecting = Promise.resolve();  // the last inspection, which brings the restored edits back

const pickers = {
  folder: { command: 'select_modpack_profile', what: 'profile folder' },
  jar: { command: 'select_source_jar', what: 'mod jar' },
};

function $(id) {
  return root?.querySelector(`#${id}`);
}

function profilePath() {
  return state.ownPath ?? sourceSelection().profilePath;
}

// Disabled with the reason it says on hover: `why` when nothing runs.
function disabled(why = null) {
  return disabledWhy(state.busy ? busyReason(state.busy) : why);
}

// Why Apply cannot be pressed (Discard only wants a change), or null.
function applyReason(count, errors) {
  if (!count) return 'No setting is changed yet: edit one above.';
  return errors.length ? 'Correct the marked settings first.' : null;
}

// Markup ----------------------------------------------------------------------

function sourceCard() {
  const path = profilePath();
  const following = !state.ownPath;
  return html`<section class="card" aria-labelledby="streams-source-title">
    <header class="card-header card-header-row">
      <div><h2 id="streams-source-title">Profile</h2>
        <p>${following ? 'The source profile picked in the Sources area.' : 'A profile picked here, instead of the Sources area\u2019s.'}</p></div>
      <span class="pill ${following ? 'pill-neutral' : 'pill-warn'}" id="streams-following">${following ? 'Follows Sources' : 'Picked here'}</span>
    </header>
    ${raw(path ? html`<dl class="facts"><dt>Path</dt><dd><code class="path" id="streams-path">${path}</code></dd></dl>`
      : html`<p class="muted" id="streams-no-profile">No source profile yet: open one in the Sources area, or pick a folder or mod jar.</p>`)}
    <div class="card-actions">
      ${raw(following ? '' : html`<button type="button" class="button" id="streams-follow" ${disabled()}>Follow Sources</button>`)}
      <button type="button" class="button" id="streams-pick-folder" title="Pick a profile folder" ${disabled()}>${raw(icon('folder', 'icon icon-sm'))}Folder\u2026</button>
      <button type="button" class="button" id="streams-pick-jar" title="Pick a mod jar" ${disabled()}>${raw(icon('file', 'icon icon-sm'))}Mod jar\u2026</button>
      <button type="button" class="button" id="streams-inspect" ${disabled(path ? null : 'No source profile yet: open one in the Sources area, or pick a folder or mod jar.')}>${raw(icon('refresh', 'icon icon-sm'))}Inspect again</button>
    </div>
    ${raw(failureMarkup('streams-error', inspectFailure()))}
  </section>`;
}

function modCard() {
  const p = state.profile;
  const kind = profileState(p);
  if (kind === 'none') {
    return html`<section class="card" aria-labelledby="streams-mod-title">
      <header class="card-header"><h2 id="streams-mod-title">Streams Reflowing</h2>
        <p>${state.busy ? 'Inspecting\u2026' : 'Nothing inspected yet.'}</p></header></section>`;
  }
  if (kind === 'absent') {
    return html`<section class="card" aria-labelledby="streams-mod-title">
      <header class="card-header"><h2 id="streams-mod-title">Streams Reflowing</h2></header>
      <div class="inline-empty" id="streams-absent">${raw(icon('streams', 'icon'))}<div><strong>Streams Reflowing is not in this profile</strong>
        <p>No mod jar in its mods folder names the mod \u201cstreamsreflowing\u201d in its NeoForge metadata.</p></div></div>
      ${raw(notesMarkup(p.warnings, { prefix: 'streams' }))}</section>`;
  }
  return html`<section class="card" aria-labelledby="streams-mod-title">
    <header class="card-header card-header-row">
      <div><h2 id="streams-mod-title">Streams Reflowing</h2><p>Found in the profile\u2019s mods folder.</p></div>
      <span class="pill pill-ok" id="streams-version">${p.version}</span>
    </header>
    <dl class="facts">
      <dt>Jar</dt><dd><strong id="streams-jar-name">${p.archiveName}</strong><br><code class="path muted small">${p.archivePath}</code></dd>
      <dt>Jar fingerprint</dt><dd><code class="path" title="${p.jarFingerprint}">${shortFingerprint(p.jarFingerprint)}</code></dd>
      <dt>Configuration</dt><dd>${raw(p.configPath ? html`<code class="path" id="streams-config-path">${p.configPath}</code>` : '<span class="muted">Missing</span>')}</dd>
      ${raw(p.configFingerprint ? html`<dt>Config fingerprint</dt><dd><code class="path" id="streams-config-fingerprint" title="${p.configFingerprint}">${shortFingerprint(p.configFingerprint)}</code></dd>` : '')}
    </dl>
    ${raw(notesMarkup(p.warnings, { prefix: 'streams' }))}
  </section>`;
}

function control(row) {
  const id = `streams-input-${row.name}`;
  const off = !row.present || state.busy;
  if (row.kind === 'boolean') {
    return html`<span class="toggle"><input type="checkbox" id="${id}" data-setting="${row.name}" aria-label="${row.label}"
      ${raw(row.input === true ? 'checked' : '')} ${raw(off ? 'disabled' : '')}><span class="toggle-track"></span></span>`;
  }
  if (row.kind === 'level') {
    const options = LEVELS.includes(row.input) || !row.present ? LEVELS : [row.input, ...LEVELS];
    return html`<select id="${id}" data-setting="${row.name}" aria-label="${row.label}" ${raw(off ? 'disabled' : '')}>
      ${raw(options.map((l) => html`<option value="${l}" ${raw(l === row.input ? 'selected' : '')} ${raw(LEVELS.includes(l) ? '' : 'disabled')}>${l}</option>`).join(''))}</select>`;
  }
  return html`<input type="text" inputmode="decimal" spellcheck="false" autocomplete="off" id="${id}" data-setting="${row.name}"
    aria-label="${row.label}" value="${row.present ? row.input : ''}" placeholder="${row.present ? '' : 'not in the file'}" ${raw(off ? 'disabled' : '')}>`;
}

function settingRow(row) {
  const help = row.present ? boundsText(row) : 'Not in the configuration file; the workbench never adds a setting.';
  return html`<div class="streams-setting ${row.changed ? 'is-changed' : ''} ${row.error ? 'is-invalid' : ''}" data-setting="${row.name}">
    <label class="streams-setting-copy" for="streams-input-${row.name}"><span class="field-title">${row.label}</span>
      <code class="muted small">${row.name}</code></label>
    <div class="streams-setting-control">${raw(control(row))}
      ${raw(row.present ? html`<span class="muted small streams-was keeps-room" ${raw(showsWas(row) ? '' : 'hidden')}>was ${inputText(row.stored)}</span>` : '')}</div>
    <span class="field-help">${help}</span>
    <p class="panel-error streams-setting-error" ${raw(row.error ? '' : 'hidden')}>${row.error ?? ''}</p>
  </div>`;
}

// A changed setting says what the file holds under its control; the line
// keeps its room while hidden, so a change never moves what is below it.
const showsWas = (row) => row.present && row.changed && !row.error;

const applyLabel = (count) => (count ? `Apply ${plural(count, 'change')}` : 'Apply');

function settingsCard() {
  const p = state.profile;
  if (profileState(p) !== 'ready') return '';
  const rows = formRows(p.values, state.edits);
  const { count, errors } = changeSet(p.values, state.edits);
  return html`<section class="card sources-wide" aria-labelledby="streams-settings-title">
    <header class="card-header card-header-row">
      <div><h2 id="streams-settings-title">Settings</h2>
        <p>Only the value of each changed line is rewritten; comments and layout stay. The previous file is kept as a backup beside it.</p></div>
      <span class="pill ${errors.length ? 'pill-warn' : count ? 'pill-ok' : 'pill-neutral'}" id="streams-changed-count">${count ? `${count} changed` : 'No changes'}</span>
    </header>
    <div class="streams-groups" id="streams-form">
      ${raw(GROUPS.map((g) => html`<div class="streams-group"><h3 class="list-title">${g}</h3>
        ${raw(rows.filter((r) => r.group === g).map(settingRow).join(''))}</div>`).join(''))}
    </div>
    ${raw(state.stale ? html`<div class="streams-stale" id="streams-stale">${raw(icon('warning', 'icon icon-sm'))}
      <span>${state.stale} Your edits stay in the form.</span>
      <button type="button" class="button button-small" id="streams-reload-keep" ${disabled()}>Reload, keep my edits</button></div>` : '')}
    ${raw(failureMarkup('streams-apply-error', applyFailure()))}
    ${raw(state.applied ? html`<p class="muted" id="streams-applied">Applied ${state.applied.changedKeys.join(', ')}. Backup of the previous file:
      <code class="path" id="streams-backup-path">${state.applied.backupPath}</code></p>` : '')}
    <div class="card-actions">
      <button type="button" class="button" id="streams-discard" ${disabled(applyReason(count, []))}>Discard changes</button>
      <button type="button" class="button button-primary" id="streams-apply" ${disabled(applyReason(count, errors))}>${
        raw(buttonLabel(applyLabel(count), applyLabel(rows.length)))}</button>
    </div>
    ${raw(reasonLine('streams-apply-reason', state.busy ? null : applyReason(count, errors)))}
  </section>`;
}

// Drawn whole through morph: the level drop-down, the worker's fields and
// a field being typed in stay the elements they are.
function render() {
  tellUnsaved();
  if (!root) return;
  keeping.cancel();
  keepState();
  morph(root, html`<div class="sources-grid">
    <div class="settings-column" id="streams-source-column">${raw(sourceCard())}</div>
    <div class="settings-column" id="streams-mod-column">${raw(modCard())}</div>
    ${raw(settingsCard())}
    ${raw(workerCards())}
  </div>`);
}

// What a page loaded again after its web process died comes back to: the
// profile picked here, the edits not yet applied and the exact worker's
// forms. Typing keeps them once it pauses.
const keeping = afterTypingPause(() => keepState());

function keepState() {
  if (restored) return;  // the record keeps what the last page left until it is back
  keepPageState('streams', {
    ownPath: state.ownPath, path: state.inspectedPath, edits: state.edits, changed: changedCount(), worker: workerFields(),
  });
}

// What a page before this one left, taken at start: its edits count as
// changes not applied from then on, and come back once the area is drawn
// and has read their profile again.
export function restoreStreamsDraft() {
  const part = takeRestored('streams');
  if (!part || typeof part !== 'object') return;
  restored = part;
  restoredWorker = part.worker ?? null;
  state.ownPath = typeof part.ownPath === 'string' ? part.ownPath : null;
  tellUnsaved();
}

// The edits a page before this one left, once the profile they were made on
// is read: kept where its settings still have them.
function takeRestoredEdits(path, profile) {
  if (!restored) return null;
  const edits = restored.path === path ? keptEdits(profile.values, restored.edits ?? {}) : null;
  restored = null;
  return edits;
}

// The last failures in the page's words, the program's text under them.
function inspectFailure() {
  return state.error ? settingsFailure(state.error, 'The profile could not be inspected.') : null;
}

function applyFailure() {
  return state.applyError ? settingsFailure(state.applyError, 'The changes were not applied.') : null;
}

// Marks rows and buttons after a keystroke without rebuilding the form, so
// the field keeps its focus and caret.
function refreshMarks() {
  const p = state.profile;
  if (profileState(p) !== 'ready') return;
  for (const row of formRows(p.values, state.edits)) {
    const element = root.querySelector(`.streams-setting[data-setting="${row.name}"]`);
    if (!element) continue;
    element.classList.toggle('is-changed', row.changed);
    element.classList.toggle('is-invalid', Boolean(row.error));
    const error = element.querySelector('.streams-setting-error');
    setIfChanged(error, 'hidden', !row.error);
    setIfChanged(error, 'textContent', row.error ?? '');
  }
  const { count, errors } = changeSet(p.values, state.edits);
  tellUnsaved();
  const pill = $('streams-changed-count');
  setIfChanged(pill, 'textContent', count ? `${count} changed` : 'No changes');
  setIfChanged(pill, 'className', `pill ${errors.length ? 'pill-warn' : count ? 'pill-ok' : 'pill-neutral'}`);
  const busy = state.busy ? busyReason(state.busy) : null;
  setDisabledWhy($('streams-apply'), busy ?? applyReason(count, errors));
  setButtonLabel($('streams-apply'), applyLabel(count));
  setDisabledWhy($('streams-discard'), busy ?? applyReason(count, []));
  setReason('streams-apply-reason', busy ? null : applyReason(count, errors));
  refreshWorkerMarks();
}

function changedCount() {
  return profileState(state.profile) === 'ready' ? changeSet(state.profile.values, state.edits).count : 0;
}

// Settings changed and not applied, or edits a page before this one left
// that are not back yet: closing the window asks first.
function tellUnsaved() {
  const count = restored ? Math.max(0, Number(restored.changed) || 0) : changedCount();
  setUnsavedWork('streams', count ? {
    what: `${plural(count, 'setting')} changed, not applied`, save: applyForQuit, fromArea: Boolean(restored), reveal: revealApply,
  } : null);
}

// Apply, as the question before quitting asks: null once applied, or why not.
async function applyForQuit() {
  await inspecting;
  if (restored) return inspectFailure()?.message ?? 'The profile these changes were made on could not be read again.';
  if (state.busy || profileState(state.profile) !== 'ready') return 'Wait until the profile has been read.';
  await apply();
  const { count, errors } = changeSet(state.profile.values, state.edits);
  if (!count) return null;
  return errors[0] ?? state.stale ?? applyFailure()?.message ?? 'The changes were not applied.';
}

// What says why the changes were not applied, into sight.
function revealApply() {
  const line = ['streams-apply-error', 'streams-stale', 'streams-error', 'streams-apply-reason']
    .map((id) => $(id)).find((element) => element && !element.hidden);
  if (line) scrollIntoSight(line);
}

// Actions ---------------------------------------------------------------------

const busyWith = busyRunner(state, render);

// Reads the profile; keepEdits leaves the user's edits in the form.
async function inspect({ keepEdits = false } = {}) {
  const path = profilePath();
  if (!path) {
    Object.assign(state, { inspectedPath: null, profile: null, error: null, edits: {}, stale: null, applyError: null });
    render();
    return;
  }
  inspecting = busyWith('Inspecting the profile for Streams Reflowing', async () => {
    let profile;
    try {
      profile = await invoke('inspect_streams_reflowing_profile', { profilePath: path });
    } catch (message) {
      Object.assign(state, { inspectedPath: path, profile: null, error: String(message) });
      setStatus(failureStatus('The profile could not be inspected', inspectFailure()), 'error', 'streams-error');
      return;
    }
    const edits = takeRestoredEdits(path, profile) ?? (keepEdits ? keptEdits(profile.values, state.edits) : {});
    Object.assign(state, { inspectedPath: path, profile, error: null, edits, stale: null, applyError: null });
    if (!keepEdits) state.applied = null;
    const kind = profileState(profile);
    if (kind === 'absent') setStatus('Streams Reflowing is not in this profile', 'info');
    else if (kind === 'no-config') setStatus(`Streams Reflowing ${profile.version}: its configuration is missing`, 'warn');
    else setStatus(`Streams Reflowing ${profile.version}: ${plural(Object.keys(profile.values).length, 'setting')} read`
      + (keepEdits ? `, ${plural(Object.keys(edits).length, 'edit')} kept` : ''), 'ok');
  });
  await inspecting;
}

async function apply() {
  const p = state.profile;
  const { changes, errors } = changeSet(p.values, state.edits);
  if (errors.length) {
    setStatus(errors[0], 'error');
    return;
  }
  const path = state.inspectedPath;
  await busyWith('Applying the changes', async () => {
    let result;
    try {
      result = await invoke('apply_streams_reflowing_config', {
        request: { profilePath: path, expectedConfigFingerprint: p.configFingerprint ?? '', changes },
      });
    } catch (message) {
      const stale = isConfigChangedMessage(message);
      state.stale = stale ? String(message) : state.stale;
      state.applyError = stale ? null : String(message);
      setStatus(stale ? `The changes were not applied: ${message}` : failureStatus('The changes were not applied', applyFailure()),
        'error', stale ? 'streams-stale' : 'streams-apply-error');
      return;
    }
    state.applied = result;
    state.edits = {};
    state.stale = null;
    state.applyError = null;
    try {
      state.profile = await invoke('inspect_streams_reflowing_profile', { profilePath: path });
    } catch (message) {
      state.error = String(message);
    }
    // Where the file could not keep its owner, the program's words say so.
    const owner = result.ownerNotKept ? `. ${result.ownerNotKept}` : '';
    setStatus(`Applied ${plural(result.changedKeys.length, 'change')}; the previous file is at ${result.backupPath}${owner}`, 'ok');
  });
}

async function pick(kind) {
  const picker = pickers[kind];
  let path = null;
  await busyWith(`Choosing a ${picker.what}`, async () => {
    try {
      path = await invoke(picker.command);
      if (path === null) setStatus('Nothing chosen', 'info');
    } catch (message) {
      setStatus(`The ${picker.what} could not be chosen: ${message}`, 'error');
    }
  });
  if (path === null) return;
  state.ownPath = path;
  await inspect();
}

function onClick(event) {
  const button = event.target.closest('button');
  if (!button || !root?.contains(button) || button.disabled) return;
  if (workerClick(button)) return;
  const id = button.id;
  if (id === 'streams-pick-folder') pick('folder');
  else if (id === 'streams-pick-jar') pick('jar');
  else if (id === 'streams-follow') {
    state.ownPath = null;
    inspect();
  } else if (id === 'streams-inspect') inspect();
  else if (id === 'streams-reload-keep') inspect({ keepEdits: true });
  else if (id === 'streams-discard') {
    state.edits = {};
    render();
  } else if (id === 'streams-apply') apply();
}

function onEdit(event) {
  if (workerEdit(event)) {
    keeping.later();
    return;
  }
  const name = event.target.dataset?.setting;
  if (!name || !state.profile) return;
  const target = event.target;
  state.edits = { ...state.edits, [name]: target.type === 'checkbox' ? target.checked : target.value };
  // Switches and lists are redrawn; a text field only has its marks updated,
  // so a click that ends its editing still lands on the button.
  if (event.type === 'change' && target.type !== 'text') render();
  else {
    refreshMarks();
    if (event.type === 'change') keeping.now();
    else keeping.later();
  }
}

function followSources() {
  if (!state.ownPath && sourceSelection().profilePath !== state.inspectedPath) inspect();
}

// What the worker cards take from this area: the inspected profile, the
// form's valid unapplied changes, and the Sources area's fingerprint of it.
function workerContext() {
  const selection = sourceSelection();
  const set = profileState(state.profile) === 'ready' ? changeSet(state.profile.values, state.edits) : { changes: {}, count: 0 };
  return {
    profilePath: state.profile?.available ? state.inspectedPath : null,
    profile: state.profile,
    overrides: set.changes,
    changeCount: set.count,
    profileFingerprint: selection.profilePath === state.inspectedPath ? selection.summary?.fingerprint : null,
  };
}

export function mountStreams(container) {
  const worker = restoredWorker;
  restoredWorker = null;
  root = container;
  root.addEventListener('click', onClick);
  root.addEventListener('input', onEdit);
  root.addEventListener('change', onEdit);
  unsubscribe = onSourceSelection(followSources);
  mountWorker(workerContext, render);
  if (worker) takeWorkerFields(worker);
  render();
  if (profilePath() !== state.inspectedPath || !state.profile) inspect();
}

export function unmountStreams() {
  keeping.now();
  unmountWorker();
  unsubscribe?.();
  unsubscribe = null;
  root?.removeEventListener('click', onClick);
  root?.removeEventListener('input', onEdit);
  root?.removeEventListener('change', onEdit);
  root = null;
}
