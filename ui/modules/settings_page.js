// The Settings area: appearance and workspace preferences kept in the
// settings document, the state of that file, the user's themes folder and
// the Updates card (updates_panel.js).

import { invoke } from './bridge.js';
import { disabledWhy, html, morph, raw, reasonLine, setDisabledWhy, setReason } from './dom.js';
import { plural } from './format.js';
import { failureMarkup, pageWords } from './program_words.js';
import { icon } from './icons.js';
import { areas } from './areas.js';
import { keepPageState, takeRestored } from './page_state.js';
import { setUnsavedWork } from './unsaved_work.js';
import {
  applyAppearance, choices, loadSettings, normalise, saveSettings, themeColoursOf, themeName, themeSchemeOf,
} from './settings_store.js';
import { setStatus, setStatusItem } from './status.js';
import { handleUpdatesClick, updatesCard } from './updates_panel.js';

const labels = {
  mode: { dark: 'Dark', light: 'Light', system: 'Follow system' },
  density: { comfortable: 'Comfortable', compact: 'Compact' },
  accent: { teal: 'Teal', amber: 'Amber', violet: 'Violet', azure: 'Azure', rose: 'Rose' },
};

const fileStates = {
  loaded: { tone: 'ok', label: 'Loaded', text: 'Your settings were read from this file.' },
  missing: {
    tone: 'neutral', label: 'Not saved yet',
    text: 'No settings file yet, so the workbench uses its defaults. Choosing an appearance or pressing Save settings writes it.',
  },
  recovered_corrupt: {
    tone: 'warn', label: 'Recovered', text: 'The settings file was damaged. It was moved aside and defaults are in use.',
  },
  recovered_unsupported: {
    tone: 'warn', label: 'Recovered',
    text: 'The settings file was written by another version. It was moved aside and defaults are in use.',
  },
};

// State shared by the page's parts.
const state = {
  loaded: null,       // the last load_qrn_settings answer
  document: null,     // the document on disk, as last loaded or saved
  saved: null,        // the values on disk
  values: null,       // the values on screen
  themes: null,       // the last list_qrn_themes answer
  backupPath: null,
  busy: false,
  failure: null,      // { card, message, detail }: the last thing that failed, in the card it belongs to
};

let root = null;
let restoreDone = false;  // the page's record is kept only once what a page before left is back

// A failure of a card's work in the page's words where the program's names
// a system error or a key (its text then on the line under them); the
// status bar says it while the card shows it.
function failed(card, lead, message) {
  const text = String(message);
  const plain = pageWords(text, `${lead}.`);
  state.failure = { card, message: plain ?? `${lead}: ${text}`, detail: plain ? text : null };
  setStatus(state.failure.message, 'error', `settings-${card}-error`);
}

function succeeded(card) {
  if (state.failure?.card === card) state.failure = null;
}

function failureLine(card) {
  return state.failure?.card === card ? failureMarkup(`settings-${card}-error`, state.failure) : '';
}

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

function dirty() {
  return Boolean(state.values && state.saved && !same(state.values, state.saved));
}

// Saving makes sense with changes, or while no usable file exists.
function savable() {
  return dirty() || (state.loaded !== null && state.loaded.status !== 'loaded');
}

const BUSY = 'Wait until the settings file has been read or written.';

// Why Save settings cannot be pressed, or null.
function saveReason() {
  if (state.busy) return BUSY;
  return savable() ? null : 'Nothing changed since the last save.';
}

// `why`: the reason the choice is not the user's now, or null.
function segmented(name, options, current, why = null) {
  return html`<div class="segmented" role="radiogroup" aria-label="${name}">
    ${raw(options.map((value) => html`<button type="button" role="radio" data-${raw(name)}="${value}" ${disabledWhy(why)}
        aria-checked="${value === current}" class="${value === current ? 'is-active' : ''}">${labels[name][value]}</button>`).join(''))}
  </div>`;
}

function toggle(id, checked, title, detail) {
  return html`<label class="toggle-row" for="${id}">
      <span class="toggle-copy"><span class="field-title">${title}</span><span class="field-help">${detail}</span></span>
      <span class="toggle"><input type="checkbox" id="${id}" ${raw(checked ? 'checked' : '')}><span class="toggle-track"></span></span>
    </label>`;
}

function appearanceCard() {
  const { appearance } = state.values;
  const themes = state.themes?.themes ?? [];
  const themeMissing = appearance.theme && !themes.some((t) => t.source === appearance.theme);
  // A theme that sets its own scheme decides it: the scheme shown is the
  // one in use.
  const theme = themes.find((t) => t.source === appearance.theme);
  const themeScheme = themeSchemeOf(theme);
  const schemeWhy = themeScheme
    ? `The theme \u201c${themeName(theme)}\u201d sets its own colour scheme; choose None as the custom theme to pick one here.`
    : null;
  return html`<section class="card" aria-labelledby="appearance-title">
    <header class="card-header"><h2 id="appearance-title">Appearance</h2>
      <p>How the workbench looks. A change shows at once and is written to the settings file.</p></header>
    <div class="field">
      <span class="field-title">Colour scheme</span>
      ${raw(segmented('mode', choices.mode, themeScheme ?? appearance.mode, schemeWhy))}
      ${raw(reasonLine('settings-mode-reason', schemeWhy))}
    </div>
    <div class="field">
      <span class="field-title">Accent</span>
      <div class="swatches" role="radiogroup" aria-label="Accent">
        ${raw(choices.accent.map((accent) => html`<button type="button" role="radio" class="swatch swatch-${accent}"
            data-accent="${accent}" aria-checked="${accent === appearance.accent}" title="${labels.accent[accent]}">
            <span class="sr-only">${labels.accent[accent]}</span></button>`).join(''))}
      </div>
    </div>
    <div class="field">
      <span class="field-title">Density</span>
      ${raw(segmented('density', choices.density, appearance.density))}
    </div>
    <div class="field">
      <label class="field-title" for="theme-select">Custom theme</label>
      <select id="theme-select" ${disabledWhy(themes.length || appearance.theme ? null : 'No themes yet: add a theme file to the themes folder, then Rescan.')}>
        <option value="">None</option>
        ${raw(themes.map((t) => html`<option value="${t.source}" ${raw(t.source === appearance.theme ? 'selected' : '')}>${themeName(t)}</option>`).join(''))}
        ${raw(themeMissing ? html`<option value="${appearance.theme}" selected>${appearance.theme} (not found)</option>` : '')}
      </select>
      <span class="field-help">${themes.length ? 'A theme can set its own colours and scheme.' : 'Themes you add to the themes folder appear here.'}</span>
    </div>
    ${raw(failureLine('appearance'))}
  </section>`;
}

function workspaceCard() {
  const { workspace } = state.values;
  const startAreas = areas.filter((a) => a.id !== 'settings');
  return html`<section class="card" aria-labelledby="workspace-title">
    <header class="card-header"><h2 id="workspace-title">Workspace</h2>
      <p>How the workbench behaves when it starts and while you work.</p></header>
    <div class="field">
      <label class="field-title" for="start-area">Open on start</label>
      <select id="start-area">
        ${raw(startAreas.map((a) => html`<option value="${a.id}" ${raw(a.id === workspace.startArea ? 'selected' : '')}>${a.title}</option>`).join(''))}
      </select>
    </div>
    ${raw(toggle('confirm-destructive', workspace.confirmDestructive, 'Ask before destructive operations',
      'Chunk resets, restores and server changes wait for a confirmation.'))}
    ${raw(toggle('reduce-motion', workspace.reduceMotion, 'Reduce motion', 'Turns off transitions and animated progress.'))}
  </section>`;
}

function fileCard() {
  const result = state.loaded;
  const info = fileStates[result?.status] ?? fileStates.missing;
  return html`<section class="card" aria-labelledby="file-title">
    <header class="card-header card-header-row">
      <div><h2 id="file-title">Settings file</h2><p>${info.text}</p></div>
      <span class="pill pill-${info.tone}" id="settings-file-state">${info.label}</span>
    </header>
    <dl class="facts">
      <dt>Location</dt><dd><code class="path">${result?.path ?? '\u2014'}</code></dd>
      ${raw(result?.diagnosticPath ? html`<dt>Moved aside to</dt><dd><code class="path">${result.diagnosticPath}</code></dd>` : '')}
      ${raw(state.backupPath ? html`<dt>Previous version</dt><dd><code class="path">${state.backupPath}</code></dd>` : '')}
    </dl>
    <div class="card-actions">
      <span class="dirty-note keeps-room" id="dirty-note" ${raw(dirty() ? '' : 'hidden')}>${raw(icon('info', 'icon icon-sm'))} Unsaved changes</span>
      <button type="button" class="button" id="settings-revert" ${disabledWhy(state.busy ? BUSY : null)}>${raw(icon('undo', 'icon icon-sm'))}Reload from disk</button>
      <button type="button" class="button button-primary" id="settings-save" ${disabledWhy(saveReason())}>${raw(icon('save', 'icon icon-sm'))}Save settings</button>
    </div>
    ${raw(reasonLine('settings-save-reason', saveReason()))}
    ${raw(failureLine('file'))}
  </section>`;
}

// The parser's own tag says nothing to a user.
function readableReason(reason) {
  return reason.replace(/\[json\.exception\.[a-z_]+\.\d+\] /, '');
}

function themePreview(theme) {
  const colours = themeColoursOf(theme);
  const chips = ['--bg', '--surface', '--accent', '--text'].filter((v) => colours[v]);
  if (!chips.length) return '';
  return html`<span class="theme-chips">${raw(chips.map((v) => html`<span style="background:${colours[v]}"></span>`).join(''))}</span>`;
}

function themesCard() {
  const list = state.themes;
  const body = !list
    ? html`<p class="muted">Reading the themes folder\u2026</p>`
    : list.status === 'missing'
      ? html`<div class="inline-empty">${raw(icon('folder', 'icon'))}<div><strong>No themes folder yet</strong>
          <p>Create it, then put one JSON file per theme into it, for example
          <code>{"name": "Dusk", "mode": "dark", "colors": {"accent": "#e0a458"}}</code>.</p></div></div>`
      : html`${raw(list.themes.length ? html`<ul class="theme-list">${raw(list.themes.map((t) => html`<li>
            ${raw(icon('file', 'icon icon-sm'))}<span class="theme-name">${themeName(t)}</span>
            <code class="theme-file">${t.source}</code>${raw(themePreview(t))}</li>`).join(''))}</ul>`
          : html`<p class="muted">The folder holds no theme files yet.</p>`)}
        ${raw(list.skipped.length ? html`<h3 class="list-title">Left out</h3><ul class="skipped-list">${raw(list.skipped.map((s) => html`<li>
            ${raw(icon('warning', 'icon icon-sm'))}<div><code>${s.file}</code><span class="skipped-reason">${readableReason(s.reason)}</span></div></li>`).join(''))}</ul>` : '')}`;
  return html`<section class="card" aria-labelledby="themes-title">
    <header class="card-header card-header-row">
      <div><h2 id="themes-title">Themes</h2><p>Your own colour themes, one JSON file each.</p></div>
      <span class="pill pill-neutral">${list ? `${list.themes.length} found` : '\u2026'}</span>
    </header>
    <dl class="facts"><dt>Folder</dt><dd><code class="path">${list?.dir ?? '\u2014'}</code></dd></dl>
    ${raw(body)}
    <div class="card-actions">
      ${raw(list?.status === 'missing' ? html`<button type="button" class="button" id="themes-create">${raw(icon('folder', 'icon icon-sm'))}Create folder</button>` : '')}
      <button type="button" class="button" id="themes-rescan">${raw(icon('refresh', 'icon icon-sm'))}Rescan</button>
    </div>
    ${raw(failureLine('themes'))}
  </section>`;
}

// In place: a drop-down whose list just closed stays the same element.
function render() {
  keepUnsaved();
  if (!root || !state.values) return;
  morph(root, html`<div class="settings-grid">
      <div class="settings-column">${raw(appearanceCard())}${raw(workspaceCard())}</div>
      <div class="settings-column">${raw(updatesCard())}${raw(fileCard())}${raw(themesCard())}</div>
    </div>`);
}

function refreshFileCard() {
  const note = root?.querySelector('#dirty-note');
  const save = root?.querySelector('#settings-save');
  if (note) note.hidden = !dirty();
  setDisabledWhy(save, saveReason());
  setReason('settings-save-reason', saveReason());
}

function change(mutator) {
  mutator(state.values);
  applyAppearance(state.values, state.themes?.themes);
  render();
}

// Choices not yet in the settings file (the Workspace's until Save
// settings, an appearance whose save failed) are kept in the page's record,
// so a page loaded again after its web process died shows them again.
function keepUnsaved() {
  if (restoreDone) keepPageState('settings', dirty() ? { values: state.values } : null);
  setUnsavedWork('settings', dirty() ? { what: 'choices not in the settings file', save: saveForQuit } : null);
}

// Save settings, as the question before quitting asks: null once saved, or why not.
async function saveForQuit() {
  await save();
  return dirty() ? (state.failure?.message ?? 'The settings were not saved.') : null;
}

// At start, once the settings file and the page's record are read.
export function restoreUnsavedSettings() {
  restoreDone = true;
  const saved = takeRestored('settings');
  if (saved?.values && state.saved) {
    state.values = normalise(saved.values);
    applyAppearance(state.values, state.themes?.themes);
  }
  keepUnsaved();
  render();
}

// The look is saved as soon as it is chosen, beside the saved workspace
// values (unsaved workspace changes wait for "Save settings").
async function changeAppearance(mutator) {
  change(mutator);
  if (!state.saved || same(state.values.appearance, state.saved.appearance)) return;
  const values = { ...structuredClone(state.saved), appearance: structuredClone(state.values.appearance) };
  try {
    const { result, document } = await saveSettings(state.document, values);
    state.document = document;
    state.saved = values;
    state.loaded = { ...state.loaded, status: 'loaded', path: result.path, diagnosticPath: null };
    state.backupPath = result.backupPath;
    succeeded('appearance');
    setStatus('Appearance saved', 'ok');
  } catch (message) {
    failed('appearance', 'The appearance was not saved', message);
  }
  render();
}

async function refreshThemes({ quiet = false } = {}) {
  try {
    state.themes = await invoke('list_qrn_themes');
    applyAppearance(state.values, state.themes.themes);
    succeeded('themes');
    if (!quiet) setStatus(`Found ${plural(state.themes.themes.length, 'theme')} in ${state.themes.dir}`, 'ok');
  } catch (message) {
    failed('themes', 'The themes folder could not be read', message);
  }
  render();
}

async function createThemesFolder() {
  try {
    const dir = await invoke('qrn_themes_dir');
    setStatus(`Themes folder ready at ${dir}`, 'ok');
  } catch (message) {
    failed('themes', 'The themes folder was not made', message);
    render();
    return;
  }
  await refreshThemes({ quiet: true });
}

export async function reloadSettings() {
  state.busy = true;
  try {
    const { result, values } = await loadSettings();
    state.loaded = result;
    state.document = result.document;
    state.saved = structuredClone(values);
    state.values = values;
    state.backupPath = null;
    setStatusItem('status-config', result.path.replace(/\/[^/]*$/, ''), result.path);
    if (result.status === 'recovered_corrupt' || result.status === 'recovered_unsupported') {
      setStatus(`Settings file could not be used and was moved to ${result.diagnosticPath}`, 'warn');
    }
  } finally {
    state.busy = false;
  }
  applyAppearance(state.values, state.themes?.themes);
  render();
  return state.values;
}

export async function save() {
  if (!savable() || state.busy) return;
  state.busy = true;
  refreshFileCard();
  setStatus('Saving settings\u2026', 'busy');
  try {
    const { result, document } = await saveSettings(state.document, state.values);
    state.document = document;
    state.saved = structuredClone(state.values);
    state.loaded = { ...state.loaded, status: 'loaded', path: result.path, diagnosticPath: null };
    state.backupPath = result.backupPath;
    succeeded('file');
    setStatus(`Settings saved to ${result.path}`, 'ok');
  } catch (message) {
    failed('file', 'Settings were not saved', message);
  } finally {
    state.busy = false;
    render();
  }
}

async function revert() {
  try {
    await reloadSettings();
    succeeded('file');
    setStatus('Settings reloaded from disk', 'ok');
  } catch (message) {
    failed('file', 'The settings could not be read', message);
    render();
  }
}

function onClick(event) {
  const target = event.target.closest('button');
  if (!target || !root.contains(target)) return;
  if (target.dataset.mode) changeAppearance((v) => { v.appearance.mode = target.dataset.mode; });
  else if (target.dataset.density) changeAppearance((v) => { v.appearance.density = target.dataset.density; });
  else if (target.dataset.accent) changeAppearance((v) => { v.appearance.accent = target.dataset.accent; });
  else if (target.id === 'settings-save') save();
  else if (target.id === 'settings-revert') revert();
  else if (target.id === 'themes-rescan') refreshThemes();
  else if (target.id === 'themes-create') createThemesFolder();
  else handleUpdatesClick(target);
}

function onChange(event) {
  const { id } = event.target;
  if (id === 'theme-select') changeAppearance((v) => { v.appearance.theme = event.target.value || null; });
  else if (id === 'start-area') change((v) => { v.workspace.startArea = event.target.value; });
  else if (id === 'confirm-destructive') change((v) => { v.workspace.confirmDestructive = event.target.checked; });
  else if (id === 'reduce-motion') change((v) => { v.workspace.reduceMotion = event.target.checked; });
}

// Another part of the page saved the document (tuning set through the
// control channel, a profile or colour choice): later saves from here build
// on that one, and the file is there now.
addEventListener('qrn-settings-document-saved', (event) => {
  state.document = event.detail.document;
  if (state.loaded) state.loaded = { ...state.loaded, status: 'loaded', diagnosticPath: null };
  render();
});

// What the settings file is now, for the file card; the values on screen
// stay as they are.
async function refreshFileState() {
  try {
    const result = await invoke('load_qrn_settings');
    state.loaded = result;
    if (result.status === 'loaded') state.document = result.document;
  } catch {
    return;  // the card keeps what it knew
  }
  render();
}

// Called once at start: reads settings and themes so the appearance applies
// before the first area shows.
export async function initSettings() {
  await reloadSettings();
  await refreshThemes({ quiet: true });
  return state.values;
}

export function mountSettings(container) {
  root = container;
  root.addEventListener('click', onClick);
  root.addEventListener('change', onChange);
  if (!state.values) state.values = normalise(null);
  render();
  refreshFileState();
}

export function unmountSettings() {
  root?.removeEventListener('click', onClick);
  root?.removeEventListener('change', onChange);
  root = null;
}

export function hasUnsavedSettings() {
  return dirty();
}
