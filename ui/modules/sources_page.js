// The Sources area: pick a mod pack folder, a mod jar or a datapack as the
// source profile, read its summary (what it holds, which Minecraft it
// targets, what changes world generation), choose the archives the preview
// stack takes, combine archives from different places into the imported
// sources, and read the Brelloc terrain configuration when the profile
// carries one. The Preview's "Profile" source is what is picked here.

import { biomeDisplayName } from './biome_colors.js';
import { invoke } from './bridge.js';
import { busyRunner } from './busy.js';
import { afterTypingPause, busyReason, disabledWhy, html, morph, raw, reasonLine, setDisabledWhy, setReason } from './dom.js';
import { plural } from './format.js';
import { icon } from './icons.js';
import { keepPageState, takeRestored } from './page_state.js';
import { linkLoopText } from './program_words.js';
import { followPreviewChange, keepOfferedDimension, previewController } from './preview_page.js';
import { versionLabel } from './preview_state.js';
import { readSourceProfile } from './source_profile_store.js';
import { onSourceSelection, setSourceSelection, sourceSelection } from './source_selection.js';
import {
  archiveKindLabel, brellocGroups, declaredColourRows, inventoryRows, isSourceSelected,
  keptSourceKeys, middleEllipsis, previewVersionKey, profileProblem, runtimeText, samePath, shortFingerprint,
  toggleSourceKey,
} from './source_summary.js';
import { notesMarkup } from './skipped_mods.js';
import { setStatus } from './status.js';

const state = {
  busy: null,            // what is running, for the buttons and the status line
  error: null,           // the last profile that could not be read, and why
  brellocError: null,    // a Brelloc configuration that is there but unusable
  collectionRoot: null,  // known once staged in this session
  typedPath: null,       // the path field as the user left it
  showAllStructures: false,
  pending: null,         // a profile read but unusable, waiting for the user to confirm it
};
let root = null;
let unsubscribe = null;

const pickers = {
  folder: { command: 'select_modpack_profile', what: 'mod pack folder' },
  jar: { command: 'select_source_jar', what: 'mod jar' },
  datapack: { command: 'select_source_datapack', what: 'datapack' },
};

const fmt = (n) => (Number.isFinite(n) ? n.toLocaleString('en-US') : '\u2014');

function $(id) {
  return root?.querySelector(`#${id}`);
}

// Markup ----------------------------------------------------------------------

// A control is disabled with the reason it says on hover: `why` when
// nothing runs, the running work's name while something does.
function disabled(why = null) {
  return disabledWhy(state.busy ? busyReason(state.busy) : why);
}

// The path the field shows: what the user typed, else the profile just read
// (usable or not), else the picked one.
function shownPath() {
  return state.typedPath ?? state.pending?.profilePath ?? sourceSelection().profilePath ?? '';
}

const OPEN_EMPTY = 'Type the path of a mod pack folder, a mod jar or a datapack, or choose one above.';
const lastArchive = (count) => `One archive stays in the stack at least${count > 1 ? ': tick another before you untick this one' : ''}.`;

function pickerCard() {
  const tile = (kind, iconName, title, text) => html`<button type="button" class="picker" id="sources-pick-${kind}" ${disabled()}>
      ${raw(icon(iconName, 'icon'))}<span class="picker-copy"><strong>${title}</strong><span>${text}</span></span></button>`;
  return html`<section class="card" aria-labelledby="sources-open-title">
    <header class="card-header"><h2 id="sources-open-title">Open a source</h2>
      <p>What the preview is built from, besides the game\u2019s own data.</p></header>
    <div class="picker-row">
      ${raw(tile('folder', 'folder', 'Mod pack folder', 'A launcher instance, its game folder or a mods folder'))}
      ${raw(tile('jar', 'file', 'Mod jar', 'One mod\u2019s world generation'))}
      ${raw(tile('datapack', 'file', 'Datapack', 'One datapack zip'))}
    </div>
    <form class="path-row" id="sources-path-form">
      <label class="sr-only" for="sources-path">Profile path</label>
      <input id="sources-path" type="text" spellcheck="false" autocomplete="off" placeholder="Or type a path: /home/\u2026/instances/Pack/minecraft"
        value="${shownPath()}">
      <button type="submit" class="button" id="sources-open" ${disabled(shownPath().trim() ? null : OPEN_EMPTY)}>Open</button>
    </form>
    ${raw(reasonLine('sources-open-reason', state.busy || shownPath().trim() ? null : OPEN_EMPTY))}
    ${raw(state.error ? html`<p class="panel-error" id="sources-error">${state.error}</p>` : '')}
  </section>`;
}

function previewedAs(runtime, key) {
  if (key) return `Minecraft ${versionLabel(key)}`;
  if (!runtime.minecraftVersion || runtime.minecraftVersion === 'unknown') {
    return `The Preview\u2019s version (${versionLabel(previewController().state.viewport.minecraftVersion)}); the profile names none`;
  }
  return 'No preview version fits this Minecraft version';
}

function countGrid(s) {
  return html`<div class="count-grid" id="sources-counts">
      ${raw(inventoryRows(s).map((r) => html`<div class="count-tile ${r.key === 'warnings' && r.count ? 'is-warn' : ''}" id="sources-count-${r.key}">
        <span class="count-value">${fmt(r.count)}</span><span class="count-label">${r.count === 1 ? r.one : r.label}</span></div>`).join(''))}
    </div>`;
}

// A profile that was read but cannot feed the Preview: shown with the
// reason, while the Preview keeps the profile it has until the user says.
function pendingCard(pending, selection) {
  const s = pending.summary;
  const keep = selection.profilePath ? `Keep ${selection.summary?.profileName ?? 'the current profile'}` : 'Dismiss';
  return html`<section class="card card-warn" aria-labelledby="sources-profile-name">
    <header class="card-header card-header-row">
      <div><p class="eyebrow">Source profile</p><h2 id="sources-profile-name">${s.profileName}</h2></div>
      <span class="pill pill-warn" id="sources-previewing">Not usable</span>
    </header>
    <p class="notice-warn" id="sources-problem">${raw(icon('warning', 'icon icon-sm'))}<span>${pending.problem}</span></p>
    <dl class="facts">
      <dt>Path</dt><dd><code class="path" id="sources-profile-path">${s.sourcePath}</code></dd>
      <dt>Minecraft</dt><dd id="sources-runtime">${runtimeText(s.runtimeIdentity)}</dd>
    </dl>
    ${raw(countGrid(s))}
    ${raw(notesMarkup(s.warnings, { prefix: 'sources', warningsTitle: 'Warnings' }))}
    <div class="card-actions">
      <button type="button" class="button" id="sources-keep" ${disabled()}>${keep}</button>
      <button type="button" class="button" id="sources-use-anyway" ${disabled()}>Use it anyway</button>
    </div>
  </section>`;
}

function profileCard(selection) {
  const s = selection.summary;
  const runtime = s.runtimeIdentity ?? {};
  const key = previewVersionKey(runtime.minecraftVersion);
  const warnings = s.warnings ?? [];
  const previewing = samePath(previewController().state.viewport.sourceProfilePath, selection.profilePath);
  const isCollection = samePath(state.collectionRoot, selection.profilePath);
  return html`<section class="card" aria-labelledby="sources-profile-name">
    <header class="card-header card-header-row">
      <div><p class="eyebrow">${isCollection ? 'Imported sources' : 'Source profile'}</p>
        <h2 id="sources-profile-name">${s.profileName}</h2></div>
      <span class="pill ${previewing ? 'pill-ok' : 'pill-neutral'}" id="sources-previewing">${previewing ? 'In the Preview' : s.sourceKind === 'directory' ? 'Folder' : 'Single archive'}</span>
    </header>
    <dl class="facts">
      <dt>Path</dt><dd><code class="path" id="sources-profile-path">${s.sourcePath}</code></dd>
      <dt>Minecraft</dt><dd id="sources-runtime">${runtimeText(runtime)}</dd>
      <dt>Previewed as</dt><dd id="sources-preview-version">${previewedAs(runtime, key)}</dd>
      <dt>Fingerprint</dt><dd><code class="path" title="${s.fingerprint}">${shortFingerprint(s.fingerprint)}</code></dd>
    </dl>
    ${raw(countGrid(s))}
    ${raw(notesMarkup(warnings, { prefix: 'sources', warningsTitle: 'Warnings' }))}
    <div class="card-actions">
      <button type="button" class="button" id="sources-close" ${disabled()}>Close</button>
      <button type="button" class="button" id="sources-reload" ${disabled()}>${raw(icon('refresh', 'icon icon-sm'))}Read again</button>
      <button type="button" class="button button-primary" id="sources-preview" ${disabled()}>${raw(icon('preview', 'icon icon-sm'))}Preview this profile</button>
    </div>
  </section>`;
}

// The declared version; an archive that declares none shows a dash, not
// its file name (the summary falls back to the name's stem).
function versionText(source) {
  const dot = source.name.lastIndexOf('.');
  const stem = dot > 0 ? source.name.slice(0, dot) : source.name;
  return source.version && source.version !== stem && source.version !== 'unknown' ? source.version : '\u2014';
}

function archivesCard(selection) {
  const sources = selection.summary.previewSources ?? [];
  const chosen = sources.filter((source) => isSourceSelected(selection.selectedSourceKeys, source.key)).length;
  const body = sources.length
    ? html`<table class="data-table" id="sources-archives">
        <thead><tr><th class="sticky-col sticky-tick"><span class="sr-only">In the stack</span></th><th class="sticky-col sticky-name">Archive</th><th>Kind</th><th>Version</th>
          <th>Namespaces</th><th class="num">Worldgen</th><th class="num">Structures</th><th>New dimensions</th><th>Fingerprint</th></tr></thead>
        <tbody>${raw(sources.map((source) => {
          const checked = isSourceSelected(selection.selectedSourceKeys, source.key);
          const last = checked && chosen === 1;
          return html`<tr data-source-key="${source.key}" class="${checked ? '' : 'is-off'}">
            <td class="sticky-col sticky-tick"><input type="checkbox" class="sources-archive-toggle" data-source-key="${source.key}" aria-label="Use ${source.name} in the preview"
              ${raw(checked ? 'checked' : '')} ${disabled(last ? lastArchive(sources.length) : null)}></td>
            <td class="sticky-col sticky-name archive-cell" title="${source.relativePath}"><strong class="archive-name">${middleEllipsis(source.name, 34)}</strong><br><span class="muted small">${middleEllipsis(source.relativePath, 40)}</span></td>
            <td>${archiveKindLabel(selection.summary, source)}</td>
            <td class="archive-version">${versionText(source)}</td>
            <td class="wrap">${source.namespaces.join(', ') || '\u2014'}</td>
            <td class="num">${fmt(source.worldgenEntries)}</td>
            <td class="num">${fmt(source.structureEntries)}</td>
            <td class="wrap">${source.customDimensions.join(', ') || '\u2014'}</td>
            <td><code class="path" title="${source.contentFingerprint}">${shortFingerprint(source.contentFingerprint)}</code></td></tr>`;
        }).join(''))}</tbody></table>`
    : html`<div class="inline-empty">${raw(icon('sources', 'icon'))}<div><strong>No mod jars or datapacks</strong>
        <p>This profile has no archive that can change world generation; its preview is the game\u2019s own.</p></div></div>`;
  return html`<section class="card sources-wide" aria-labelledby="sources-archives-title">
    <header class="card-header card-header-row">
      <div><h2 id="sources-archives-title">Archives in the preview stack</h2>
        <p id="sources-selection-note">${sources.length
          ? `${chosen} of ${plural(sources.length, 'archive')} ${chosen === 1 ? 'is' : 'are'} layered over the game\u2019s data, in this order.`
          : 'Nothing to layer.'}</p></div>
      ${raw(sources.length > 1 ? html`<button type="button" class="button button-small" id="sources-select-all" ${disabled(chosen === sources.length ? 'Every archive is in the stack already.' : null)}>Select all</button>` : '')}
    </header>
    ${raw(reasonLine('sources-last-archive-reason', chosen === 1 && !state.busy ? lastArchive(sources.length) : null))}
    <div class="table-scroll">${raw(body)}</div>
  </section>`;
}

// Known to exist: staged in this session, or picked as the profile.
function hasCollection(selection) {
  return Boolean(state.collectionRoot) || selection.summary?.profileName === 'imported-sources';
}

function clearReason(selection) {
  return hasCollection(selection) ? null : 'No imported sources yet, so Clear has nothing to delete: Add mod jar or Add datapack starts them.';
}

function collectionCard(selection) {
  const isCollection = samePath(state.collectionRoot, selection.profilePath);
  const text = !selection.profilePath
    ? 'Add a mod jar or datapack to start a collection of your own.'
    : isCollection
      ? 'The profile is the collection: each archive you add joins it.'
      : 'Adding an archive builds a collection from the archives selected above plus the new one, and opens it.';
  return html`<section class="card" aria-labelledby="sources-collection-title">
    <header class="card-header"><h2 id="sources-collection-title">Imported sources</h2>
      <p>Combine archives from different places into one profile.</p></header>
    <p class="muted" id="sources-collection-note">${text}</p>
    ${raw(state.collectionRoot ? html`<dl class="facts"><dt>Folder</dt><dd><code class="path" id="sources-collection-path">${state.collectionRoot}</code></dd></dl>` : '')}
    <div class="card-actions">
      <button type="button" class="button button-danger" id="sources-clear-collection" ${disabled(clearReason(selection))}
        ${raw(state.busy || clearReason(selection) ? '' : 'title="Delete the imported-sources folder"')}>${raw(icon('trash', 'icon icon-sm'))}Clear</button>
      <button type="button" class="button" id="sources-add-jar" ${disabled()}>${raw(icon('plus', 'icon icon-sm'))}Add mod jar</button>
      <button type="button" class="button" id="sources-add-datapack" ${disabled()}>${raw(icon('plus', 'icon icon-sm'))}Add datapack</button>
    </div>
    ${raw(reasonLine('sources-clear-reason', state.busy ? null : clearReason(selection)))}
  </section>`;
}

function brellocCard(selection) {
  if (state.brellocError) {
    return html`<section class="card" aria-labelledby="sources-brelloc-title">
      <header class="card-header"><h2 id="sources-brelloc-title">Brelloc terrain</h2></header>
      <p class="panel-error" id="sources-brelloc-error">${state.brellocError}</p></section>`;
  }
  const brelloc = selection.brelloc;
  if (!brelloc) return '';
  const groups = brellocGroups(brelloc.config);
  return html`<section class="card sources-wide" aria-labelledby="sources-brelloc-title">
    <header class="card-header card-header-row">
      <div><h2 id="sources-brelloc-title">Brelloc terrain</h2>
        <p>The terrain configuration from <code id="sources-brelloc-archive">${brelloc.archiveName}</code>; previews of its approved plan use it.</p></div>
      <span class="pill pill-ok">${brelloc.config._schema}</span>
    </header>
    <div class="brelloc-groups" id="sources-brelloc">
      ${raw(groups.map((g) => html`<div class="brelloc-group" data-group="${g.name}"><h3 class="list-title">${g.label}</h3>
        ${raw(g.values.length ? html`<dl class="mini-facts">${raw(g.values.map((v) => html`<dt>${v.key}</dt><dd>${v.value}</dd>`).join(''))}</dl>`
          : html`<p class="muted small">No values</p>`)}
        ${raw(g.notes.map((n) => html`<p class="muted small">${n.text}</p>`).join(''))}</div>`).join(''))}
    </div>
  </section>`;
}

function catalogueCard(selection) {
  const w = selection.summary.worldgen ?? {};
  const rules = w.placementRules ?? [];
  const structures = w.structures ?? [];
  const shown = state.showAllStructures ? structures : structures.slice(0, 40);
  return html`<section class="card sources-wide" aria-labelledby="sources-structures-title">
    <header class="card-header"><h2 id="sources-structures-title">Structures</h2>
      <p>${plural(structures.length, 'structure')}, ${plural((w.structureSets ?? []).length, 'structure set')}, ${plural((w.templatePools ?? []).length, 'template pool')}.</p></header>
    ${raw(rules.length ? html`<div class="table-scroll"><table class="data-table" id="sources-placements">
      <thead><tr><th>Structure set</th><th class="num">Spacing</th><th class="num">Separation</th><th class="num">Salt</th><th>Spread</th><th>From</th></tr></thead>
      <tbody>${raw(rules.map((r) => html`<tr><td class="wrap" title="${r.structures.join(', ')}">${r.setId}</td><td class="num">${r.spacing}</td>
        <td class="num">${r.separation}</td><td class="num">${r.salt}</td>
        <td>${r.spreadType}${r.frequency !== undefined && r.frequency !== null ? `, ${r.frequency}` : ''}</td><td>${r.source}</td></tr>`).join(''))}</tbody>
      </table></div>` : html`<p class="muted">No random-spread placement in this profile.</p>`)}
    ${raw(structures.length ? html`<div><h3 class="list-title">Structures</h3><p class="id-list">${shown.join(', ')}</p>
      ${raw(structures.length > shown.length ? html`<button type="button" class="button button-small" id="sources-all-structures">Show all ${structures.length}</button>` : '')}</div>` : '')}
  </section>`;
}

function coloursCard(selection) {
  const rows = declaredColourRows(selection.summary);
  if (!rows.length) return '';
  const chip = (colour, title) => (colour ? html`<span class="swatch-dot" title="${title} ${colour}" style="background:${colour}"></span>` : html`<span class="swatch-dot is-empty"></span>`);
  return html`<section class="card sources-wide" aria-labelledby="sources-colours-title">
    <header class="card-header"><h2 id="sources-colours-title">Biome colours</h2>
      <p>Colours the archives declare. With the Preview\u2019s \u201cArchives\u201d colours, a colour file or a grass or foliage colour paints the map; a water colour never does.</p></header>
    <div class="table-scroll"><table class="data-table" id="sources-colours">
      <thead><tr><th>Biome</th><th>Map</th><th>Grass, foliage, water</th><th>Workbench colour</th></tr></thead>
      <tbody>${raw(rows.map((r) => html`<tr data-biome="${r.id}"><td class="wrap" title="${r.id}">${biomeDisplayName(r.id)}</td>
        <td class="sources-map-colour">${raw(chip(r.mapColour, 'Map colour'))} <code>${r.mapColour}</code>
          ${raw(r.mapFrom === 'declared' ? '' : html`<span class="muted small">${r.mapFrom === 'vanilla' ? 'workbench' : 'made from its id'}</span>`)}</td>
        <td>${raw(chip(r.grass, 'Grass'))} ${raw(chip(r.foliage, 'Foliage'))} ${raw(chip(r.water, 'Water'))}</td>
        <td>${raw(r.workbench ? html`${raw(chip(r.workbench, 'Workbench'))} <code class="muted">${r.workbench}</code>
          ${raw(r.map ? '<span class="pill pill-warn">Replaced</span>' : '')}` : html`<span class="muted">\u2014</span>`)}</td></tr>`).join(''))}</tbody>
    </table></div>
  </section>`;
}

function emptyProfileCard() {
  return html`<section class="card" aria-labelledby="sources-none-title">
    <header class="card-header"><h2 id="sources-none-title">No source profile</h2>
      <p>The Preview shows the game\u2019s own world generation until you open a source.</p></header>
    <ul class="feature-list">
      <li>${raw(icon('folder', 'icon icon-sm'))}<span>A mod pack folder brings every mod jar and datapack it holds; choose which ones the preview layers.</span></li>
      <li>${raw(icon('spark', 'icon icon-sm'))}<span>The summary tells which Minecraft version it targets, what it adds to world generation and which biome colours it declares.</span></li>
      <li>${raw(icon('preview', 'icon icon-sm'))}<span>\u201cPreview this profile\u201d shows its world in the Preview, beside the game\u2019s own.</span></li>
    </ul>
  </section>`;
}

function render() {
  if (!root) return;
  const selection = sourceSelection();
  const loaded = Boolean(selection.profilePath && selection.summary);
  // Updated in place, so the path being typed keeps its field and caret.
  morph(root, html`<div class="sources-grid">
    <div class="settings-column">${raw(pickerCard())}${raw(collectionCard(selection))}</div>
    <div class="settings-column">${raw(state.pending ? pendingCard(state.pending, selection) : loaded ? profileCard(selection) : emptyProfileCard())}</div>
    ${raw(loaded && !state.pending ? archivesCard(selection) : '')}
    ${raw(loaded && !state.pending ? brellocCard(selection) : '')}
    ${raw(loaded && !state.pending ? catalogueCard(selection) : '')}
    ${raw(loaded && !state.pending ? coloursCard(selection) : '')}
  </div>`);
}

// What a page loaded again after its web process died comes back to: a
// path typed and not opened. Typing keeps it once it pauses.
const keeping = afterTypingPause(() => keepTypedPath());

function keepTypedPath() {
  keeping.cancel();
  keepPageState('sources', { typedPath: state.typedPath });
}

// Actions ---------------------------------------------------------------------

const busyWith = busyRunner(state, render);

// A profile that could not be read: the message names the path once and says
// what to do. A path may end in a full stop of its own, so none is put
// right after it.
function readFailure(profilePath, message) {
  const text = String(message);
  const again = 'check the path, or choose the folder, jar or datapack with the buttons above.';
  if (text.startsWith('Profile path does not exist: ')) return `Nothing is at ${profilePath} \u2014 ${again}`;
  if (text.startsWith('Profile path is a link loop ')) return `${linkLoopText(profilePath)} \u2014 ${again}`;
  const named = text.includes(profilePath) ? text : `${profilePath}: ${text}`;
  return `${named.endsWith(profilePath) ? named : named.replace(/\.$/, '')} \u2014 check the path, or choose another source.`;
}

// Reads a profile's summary and its Brelloc configuration and makes it the
// picked profile. selectedSourceKeys keeps the archives still there.
async function loadProfile(profilePath, selectedSourceKeys = []) {
  let summary;
  let brelloc;
  try {
    ({ summary, brelloc, brellocError: state.brellocError } = await readSourceProfile(profilePath));
  } catch (message) {
    state.error = readFailure(profilePath, message);
    setStatus(state.error, 'error');
    return false;
  }
  state.error = null;
  state.typedPath = null;
  keepTypedPath();
  const problem = profileProblem(summary);
  if (problem && !samePath(sourceSelection().profilePath, profilePath)) {
    state.pending = { profilePath, selectedSourceKeys, summary, brelloc, problem };
    setStatus(`${summary.profileName} cannot feed the Preview: ${problem}`, 'warn');
    return true;
  }
  adoptProfile({ profilePath, selectedSourceKeys, summary, brelloc });
  return true;
}

// Makes a read profile the picked one; the Preview follows.
function adoptProfile({ profilePath, selectedSourceKeys, summary, brelloc }) {
  state.pending = null;
  setSourceSelection({ profilePath, selectedSourceKeys: keptSourceKeys(summary, selectedSourceKeys), summary, brelloc });
  // A profile the Preview uses is built again with what was read now.
  const c = previewController();
  if (samePath(c.state.viewport.sourceProfilePath, profilePath)) {
    c.invalidateStack();
    followPreviewChange();
  }
  const count = summary.inventory?.previewSources ?? 0;
  setStatus(`${summary.profileName}: ${plural(count, 'archive')}, ${plural(summary.inventory?.biomes ?? 0, 'biome')}`
    + `${summary.warnings?.length ? `, ${plural(summary.warnings.length, 'warning')}` : ''}`, summary.warnings?.length ? 'warn' : 'ok');
}

// The path the user chose in a picker's dialog, or null (cancelled, or the
// dialog failed; the status line says which).
async function choosePath(picker, cancelled) {
  try {
    const path = await invoke(picker.command);
    if (path === null) setStatus(cancelled, 'info');
    return path;
  } catch (message) {
    setStatus(`The ${picker.what} could not be chosen: ${message}`, 'error');
    return null;
  }
}

async function pick(kind) {
  const picker = pickers[kind];
  await busyWith(`Choosing a ${picker.what}`, async () => {
    const path = await choosePath(picker, 'Nothing chosen');
    if (path === null) return;
    state.busy = 'Reading the profile';
    setStatus(`Reading ${path}\u2026`, 'busy');
    await loadProfile(path);
  });
}

async function openTypedPath() {
  const path = $('sources-path')?.value.trim();
  if (!path) {
    state.error = OPEN_EMPTY;
    render();
    return;
  }
  await busyWith('Reading the profile', () => loadProfile(path));
}

async function addToCollection(kind) {
  const picker = pickers[kind];
  await busyWith(`Adding a ${picker.what}`, async () => {
    const added = await choosePath(picker, 'Nothing added');
    if (added === null) return;
    const selection = sourceSelection();
    try {
      state.collectionRoot = await invoke('stage_source_archive_collection', {
        currentProfilePath: selection.profilePath, selectedSourceKeys: selection.selectedSourceKeys, addedArchivePath: added,
      });
    } catch (message) {
      setStatus(`The archive was not added: ${message}`, 'error');
      return;
    }
    if (await loadProfile(state.collectionRoot) && !state.pending) setStatus(`Added ${added.split('/').at(-1)} to the imported sources`, 'ok');
  });
}

// The Preview, when it shows the profile, goes back to the game's data.
function dropPickedProfile() {
  state.brellocError = null;
  setSourceSelection({});
}

async function clearCollection() {
  await busyWith('Clearing the imported sources', async () => {
    try {
      await invoke('clear_source_archive_collection');
    } catch (message) {
      setStatus(`The imported sources were not cleared: ${message}`, 'error');
      return;
    }
    if (samePath(state.collectionRoot, sourceSelection().profilePath)) dropPickedProfile();
    // Gone from disk: nothing is left for Clear.
    state.collectionRoot = null;
    setStatus('Imported sources cleared', 'ok');
  });
}

function toggleArchive(key, checked) {
  const selection = sourceSelection();
  setSourceSelection({ ...selection, selectedSourceKeys: toggleSourceKey(selection.summary, selection.selectedSourceKeys, key, checked) });
}

function previewProfile() {
  const selection = sourceSelection();
  const key = previewVersionKey(selection.summary?.runtimeIdentity?.minecraftVersion);
  previewController().setViewport({ sourceProfilePath: selection.profilePath, selectedSourceKeys: selection.selectedSourceKeys,
    ...(key ? { minecraftVersion: key } : {}) });
  keepOfferedDimension();
  location.hash = '#/preview';
}

function onClick(event) {
  const button = event.target.closest('button');
  if (!button || !root?.contains(button) || button.disabled) return;
  const id = button.id;
  if (id.startsWith('sources-pick-')) pick(id.slice('sources-pick-'.length));
  else if (id === 'sources-add-jar') addToCollection('jar');
  else if (id === 'sources-add-datapack') addToCollection('datapack');
  else if (id === 'sources-clear-collection') clearCollection();
  else if (id === 'sources-reload') {
    const { profilePath, selectedSourceKeys } = sourceSelection();
    busyWith('Reading the profile again', () => loadProfile(profilePath, selectedSourceKeys));
  } else if (id === 'sources-keep') {
    state.pending = null;
    render();
    setStatus(sourceSelection().profilePath ? 'The Preview keeps its profile' : 'Nothing opened', 'info');
  } else if (id === 'sources-use-anyway') {
    adoptProfile(state.pending);
  } else if (id === 'sources-close') {
    dropPickedProfile();
    setStatus('Source profile closed', 'info');
  } else if (id === 'sources-preview') previewProfile();
  else if (id === 'sources-select-all') {
    const selection = sourceSelection();
    setSourceSelection({ ...selection, selectedSourceKeys: [] });
  } else if (id === 'sources-all-structures') {
    state.showAllStructures = true;
    render();
  }
}

function onChange(event) {
  const target = event.target;
  if (target.classList?.contains('sources-archive-toggle')) toggleArchive(target.dataset.sourceKey, target.checked);
}

function onInput(event) {
  if (event.target.id !== 'sources-path') return;
  state.typedPath = event.target.value;
  const empty = !event.target.value.trim();
  const open = $('sources-open');
  setDisabledWhy(open, state.busy ? busyReason(state.busy) : empty ? OPEN_EMPTY : null);
  setReason('sources-open-reason', state.busy || !empty ? null : OPEN_EMPTY);
  keeping.later();
}

function onSubmit(event) {
  if (event.target.id !== 'sources-path-form') return;
  event.preventDefault();
  openTypedPath();
}

let restoreDone = false;

export function mountSources(container) {
  if (!restoreDone) {
    restoreDone = true;
    const saved = takeRestored('sources');
    if (typeof saved?.typedPath === 'string') state.typedPath = saved.typedPath;
  }
  root = container;
  root.addEventListener('click', onClick);
  root.addEventListener('change', onChange);
  root.addEventListener('submit', onSubmit);
  root.addEventListener('input', onInput);
  unsubscribe = onSourceSelection(() => render());
  render();
}

export function unmountSources() {
  keeping.now();
  unsubscribe?.();
  unsubscribe = null;
  root?.removeEventListener('click', onClick);
  root?.removeEventListener('change', onChange);
  root?.removeEventListener('submit', onSubmit);
  root?.removeEventListener('input', onInput);
  root = null;
}
