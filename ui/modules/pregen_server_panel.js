// The Server panel of the Pre-generation area: a launcher instance, the
// NeoForge server beside it, the instance's mods and their verdicts, and
// trial boots that prove the server starts with them.

import { invoke } from './bridge.js';
import { afterTypingPause, busyReason, disabledWhy, html, morph, raw, reasonLine, setDisabledWhy, setReason } from './dom.js';
import { plural } from './format.js';
import { icon } from './icons.js';
import {
  countsText, installLabel, installModsBlocker, managedWorldValues, presetSelection, provisionBlocker, provisionSentence,
  selectionCounts, syncSentence, useWorldBlocker, validationBlocker,
} from './pregen_server.js';
import { useForManagedWorld } from './pregen_world_choice.js';
import { busyRunner, cardLines } from './pregen_cards.js';
import { failure, failureText } from './pregen_next_steps.js';
import { keepPageState, takeRestored } from './page_state.js';
import { setStatus } from './status.js';

const EULA_URL = 'https://aka.ms/MinecraftEULA';

function freshState() {
  return {
    instanceRoot: '',
    scan: null,
    worldPath: '',
    mods: null,
    selected: new Set(),
    syncResult: null,
    server: null,           // inspect_neoforge_server answer
    serverRoot: '',
    launchArgsFile: null,
    version: '',
    javaExecutable: '',
    javaFromInstance: false, // the Java field holds the instance.cfg's JavaPath
    forceReinstall: false,
    provisionResult: null,
    eulaAccepted: false,
    validation: null,
    errors: {},             // card id -> message
    busy: null,             // { card, label, started }
  };
}

const state = freshState();
let root = null;

const $ = (id) => document.getElementById(id);
// Disabled with the reason it says on hover: `why` when nothing runs.
const busyWhy = () => (state.busy ? busyReason(state.busy.label) : null);
const disabled = (why = null) => disabledWhy(busyWhy() ?? why);

const { errorLine, busyLine } = cardLines(state, 'pregen');

function instanceCard() {
  const s = state.scan;
  const worlds = s?.worldCandidates ?? [];
  const facts = s ? html`<dl class="facts" id="pregen-instance-facts">
      <dt>NeoForge</dt><dd id="pregen-instance-neoforge">${s.neoforgeVersion ?? 'not named'}</dd>
      <dt>Minecraft</dt><dd>${s.minecraftVersion ?? 'not named'}</dd>
      <dt>Mods</dt><dd id="pregen-instance-mods">${plural(s.modCount, 'mod jar')}</dd>
      <dt>World</dt><dd>${raw(worlds.length ? html`<select id="pregen-world">${raw(worlds.map((w) => html`
        <option value="${w.path}" ${raw(w.path === state.worldPath ? 'selected' : '')}>${w.name}</option>`).join(''))}</select>`
        : '<span class="muted">No worlds in its saves folder</span>')}</dd>
    </dl>` : html`<p class="muted">Choose the launcher instance whose mods the server should run.</p>`;
  const pill = s ? (s.clientInstance ? '<span class="pill pill-ok" id="pregen-instance-kind">Client instance</span>'
    : '<span class="pill pill-warn" id="pregen-instance-kind">Not a client instance</span>') : '';
  return html`<section class="card" aria-labelledby="pregen-instance-title">
    <header class="card-header card-header-row"><div><h2 id="pregen-instance-title">Instance</h2>
      <p>The launcher instance (the folder with mods and saves).</p></div>${raw(pill)}</header>
    <form class="path-row" id="pregen-instance-form">
      <label class="sr-only" for="pregen-instance-path">Instance folder</label>
      <input id="pregen-instance-path" type="text" spellcheck="false" autocomplete="off"
        placeholder="/home/\u2026/instances/Pack" value="${state.instanceRoot}">
      <button type="submit" class="button" ${disabled()}>Scan</button>
      <button type="button" class="button" id="pregen-pick-instance" ${disabled()}>${raw(icon('folder', 'icon icon-sm'))}Choose\u2026</button>
    </form>
    ${raw(facts)}${raw(busyLine('instance'))}${raw(errorLine('instance'))}
  </section>`;
}

function serverCard() {
  const installed = Boolean(state.launchArgsFile);
  const pill = state.serverRoot ? `<span class="pill ${installed ? 'pill-ok' : 'pill-warn'}" id="pregen-server-state">${
    installed ? 'NeoForge installed' : 'No server yet'}</span>` : '';
  const result = state.provisionResult ? html`<p class="pregen-result" id="pregen-provision-result">
    ${raw(icon('check', 'icon icon-sm'))}${provisionSentence(state.provisionResult)}</p>` : '';
  return html`<section class="card" aria-labelledby="pregen-server-title">
    <header class="card-header card-header-row"><div><h2 id="pregen-server-title">Dedicated server</h2>
      <p>A NeoForge server in a folder beside the instance, downloaded from the NeoForge repository.</p></div>${raw(pill)}</header>
    <div class="pregen-fields">
      <label class="field"><span class="field-title">Server folder</span>
        <input id="pregen-server-root" type="text" spellcheck="false" value="${state.serverRoot}"></label>
      <label class="field"><span class="field-title">NeoForge version</span>
        <input id="pregen-version" type="text" spellcheck="false" value="${state.version}" placeholder="21.1.77"></label>
      <label class="field"><span class="field-title">Java executable</span>
        <span class="path-row"><input id="pregen-server-java" type="text" spellcheck="false" value="${state.javaExecutable}"
          placeholder="/usr/lib/jvm/\u2026/bin/java">
        <button type="button" class="button" id="pregen-pick-java" ${disabled()}>Choose\u2026</button></span>
        ${raw(state.javaFromInstance ? '<span class="field-help" id="pregen-java-source">From the instance\u2019s instance.cfg.</span>' : '')}</label>
      <label class="toggle-row" for="pregen-force"><span class="toggle-copy"><span class="field-title">Force reinstall</span>
        <span class="field-help">Download and run the installer even when NeoForge is there.</span></span>
        <span class="toggle"><input type="checkbox" id="pregen-force" ${raw(state.forceReinstall ? 'checked' : '')}>
        <span class="toggle-track"></span></span></label>
    </div>
    ${raw(state.launchArgsFile ? html`<p class="muted small">Argument file <code class="path" id="pregen-args-file">${state.launchArgsFile}</code></p>` : '')}
    <div class="card-actions">
      <button type="button" class="button button-primary" id="pregen-provision" ${disabled(provisionBlocker(state))}>
        ${raw(icon('play', 'icon icon-sm'))}Install NeoForge</button>
    </div>
    ${raw(reasonLine('pregen-provision-reason', state.busy ? null : provisionBlocker(state)))}
    ${raw(busyLine('server'))}${raw(result)}${raw(errorLine('server'))}
  </section>`;
}

function modsCard() {
  const mods = state.mods;
  const counts = selectionCounts(mods, state.selected);
  const body = !mods ? html`<p class="muted">The instance's mods show here once it is scanned.</p>`
    : !mods.length ? html`<p class="muted" id="pregen-mods-empty">The instance has no mod jars.</p>`
      : html`<div class="table-scroll"><table class="data-table" id="pregen-mods">
        <thead><tr><th><span class="sr-only">Install</span></th><th>Mod</th><th>Verdict</th><th>Why</th></tr></thead>
        <tbody>${raw(mods.map((m) => html`<tr data-file-name="${m.fileName}">
          <td><input type="checkbox" class="pregen-mod-tick" data-file-name="${m.fileName}" ${m.skipped ? disabledWhy(m.reason) : raw(state.selected.has(m.fileName) ? 'checked' : '')}></td>
          <td class="wrap"><code>${m.fileName}</code></td>
          <td>${raw(m.skipped ? '<span class="pill pill-neutral">Skipped</span>' : m.serverSide ? '<span class="pill pill-ok">Server</span>' : '<span class="pill pill-warn">Client only</span>')}</td>
          <td class="muted small wrap">${m.reason}</td></tr>`).join(''))}</tbody></table></div>`;
  const result = state.syncResult ? html`<p class="pregen-result" id="pregen-sync-result">
    ${raw(icon('check', 'icon icon-sm'))}${syncSentence(state.syncResult)}</p>` : '';
  return html`<section class="card pregen-wide" aria-labelledby="pregen-mods-title">
    <header class="card-header card-header-row"><div><h2 id="pregen-mods-title">Mods</h2>
      <p>Ticked mods are copied into the server; every other jar there is removed. Client-only mods would stop it from booting.</p></div>
      ${raw(mods ? html`<span class="pill" id="pregen-mods-counts">${countsText(counts)}</span>` : '')}</header>
    ${raw(body)}
    <div class="card-actions">
      <button type="button" class="button button-primary" id="pregen-install-mods" ${disabled(installModsBlocker(state))}>
        ${raw(icon('save', 'icon icon-sm'))}${installLabel(counts)}</button>
    </div>
    ${raw(reasonLine('pregen-install-mods-reason', state.busy ? null : installModsBlocker(state)))}
    ${raw(busyLine('mods'))}${raw(result)}${raw(errorLine('mods'))}
  </section>`;
}

function validationCard() {
  const blocker = validationBlocker(state);
  const v = state.validation;
  const result = v ? html`<div id="pregen-validation-result" class="pregen-validation">
      <p><span class="pill ${v.ok ? 'pill-ok' : 'pill-warn'}" id="pregen-validation-state">${v.ok ? 'Boots' : 'Does not boot'}</span>
        <span id="pregen-validation-message">${v.message}</span></p>
      ${raw(v.disabled.length ? html`<p class="muted small">Moved to mods/disabled:</p><ul class="pregen-moved" id="pregen-moved">${
        raw(v.disabled.map((name) => html`<li><code>${name}</code></li>`).join(''))}</ul>` : '')}
    </div>` : '';
  return html`<section class="card pregen-wide" aria-labelledby="pregen-server-validate-title">
    <header class="card-header"><h2 id="pregen-server-validate-title">Trial boot</h2>
      <p>Starts the server up to three times in a throw-away world. Mods it rejects as client-only are moved to mods/disabled.</p></header>
    <label class="toggle-row" for="pregen-server-eula"><span class="toggle-copy"><span class="field-title">I accept the Minecraft EULA</span>
      <span class="field-help">The end-user licence agreement at <code>${EULA_URL}</code>, recorded in the server's eula.txt.</span></span>
      <span class="toggle"><input type="checkbox" id="pregen-server-eula" ${raw(state.eulaAccepted ? 'checked' : '')}>
      <span class="toggle-track"></span></span></label>
    <div class="card-actions">
      <button type="button" class="button button-primary" id="pregen-server-validate" ${disabled(blocker)}>
        ${raw(icon('check', 'icon icon-sm'))}Validate</button>
      <button type="button" class="button" id="pregen-use-world" ${disabled(useWorldBlocker(v))}>Use for a managed world</button>
    </div>
    ${raw(reasonLine('pregen-server-validate-blocker', state.busy ? null : blocker))}
    ${raw(reasonLine('pregen-use-world-reason', state.busy ? null : useWorldBlocker(v)))}
    ${raw(busyLine('validate'))}${raw(result)}${raw(errorLine('validate'))}
  </section>`;
}

function render() {
  if (!root) return;
  keeping.cancel();
  keepState();
  morph(root, html`<div class="pregen-grid" id="pregen-server-panel">
    ${raw(instanceCard())}${raw(serverCard())}${raw(modsCard())}${raw(validationCard())}
  </div>`);
}

// The fields as typed, and apart from them the last instance scan, which
// is the first thing left out should the page's record grow too large.
const KEPT_FIELDS = ['instanceRoot', 'worldPath', 'serverRoot', 'launchArgsFile', 'version', 'javaExecutable',
  'javaFromInstance', 'forceReinstall', 'eulaAccepted'];

// Typing keeps them once it pauses.
const keeping = afterTypingPause(() => keepState());

function keepState() {
  keepPageState('pregen-server', Object.fromEntries(KEPT_FIELDS.map((key) => [key, state[key]])));
  keepPageState('pregen-instance-scan', state.scan
    ? { scan: state.scan, mods: state.mods, selected: [...state.selected], server: state.server } : null, { droppable: true });
}

function restore(fields, scan) {
  for (const key of KEPT_FIELDS) if (fields && key in fields) state[key] = fields[key];
  if (scan?.scan) {
    Object.assign(state, { scan: scan.scan, mods: scan.mods ?? null, server: scan.server ?? null });
    state.selected = new Set(scan.selected ?? []);
  }
}

const busy = busyRunner(state, 'pregen', () => render(),
  { actions: { instance: 'instance', server: 'server', mods: 'mods', validate: 'validate' } });

async function scanInstance() {
  const instanceRoot = state.instanceRoot.trim();
  if (!instanceRoot) return;
  await busy('instance', 'Reading the instance', async () => {
    const scan = await invoke('inspect_minecraft_instance', { instanceRoot });
    state.scan = scan;
    state.worldPath = scan.worldCandidates[0]?.path ?? '';
    if (scan.neoforgeVersion) state.version = scan.neoforgeVersion;
    // The launcher's own Java for this instance, unless one was chosen here.
    if (scan.javaPath && (!state.javaExecutable || state.javaFromInstance)) {
      state.javaExecutable = scan.javaPath;
      state.javaFromInstance = true;
    }
    state.mods = await invoke('inspect_instance_mods', { instanceRoot });
    state.selected = presetSelection(state.mods);
    state.syncResult = null;
    state.validation = null;
    if (state.version) {
      try {
        state.server = await invoke('inspect_neoforge_server', { instanceRoot, neoforgeVersion: state.version });
        state.serverRoot = state.server.serverRoot;
        state.launchArgsFile = state.server.launchArgsFile;
      } catch (message) {
        state.errors.server = failure('server', message);
      }
    }
    setStatus(`${instanceRoot}: ${plural(scan.modCount, 'mod jar')}, ${plural(scan.worldCandidates.length, 'world')}`, 'info');
  });
}

async function pick(kind) {
  try {
    return await invoke('select_pregen_path', { kind });
  } catch (message) {
    setStatus(failureText(failure('pick', message)), 'error');
    return null;
  }
}

async function provision() {
  await busy('server', `Installing NeoForge ${state.version}`, async () => {
    const server = await invoke('provision_neoforge_server', {
      serverRoot: state.serverRoot, neoforgeVersion: state.version, javaExecutable: state.javaExecutable,
      forceReinstall: state.forceReinstall,
    });
    state.provisionResult = server;
    state.launchArgsFile = server.launchArgsFile;
    setStatus(provisionSentence(server), 'ok');
  });
}

async function installMods() {
  await busy('mods', 'Installing the ticked mods', async () => {
    state.syncResult = await invoke('install_server_mods', {
      instanceRoot: state.instanceRoot.trim(), serverRoot: state.serverRoot, fileNames: [...state.selected],
    });
    setStatus(syncSentence(state.syncResult), 'ok');
  });
}

async function validate() {
  await busy('validate', 'Booting the server', async () => {
    state.validation = await invoke('validate_server_mods', {
      serverRoot: state.serverRoot, javaExecutable: state.javaExecutable, launchArgsFile: state.launchArgsFile,
      eulaAccepted: state.eulaAccepted,
    });
    setStatus(state.validation.message, state.validation.ok ? 'ok' : 'warn');
  });
}

function useWorld() {
  const world = state.scan?.worldCandidates.find((w) => w.path === state.worldPath) ?? null;
  useForManagedWorld(managedWorldValues({ ...state, world }));
  setStatus('The server, Java and world are kept for the managed world', 'ok');
}

async function onClick(event) {
  const target = event.target.closest('button');
  if (!target || target.disabled) return;
  if (target.id === 'pregen-pick-instance') {
    const chosen = await pick('instance-folder');
    if (chosen === null) return setStatus('No instance chosen', 'info');
    state.instanceRoot = chosen;
    await scanInstance();
  } else if (target.id === 'pregen-pick-java') {
    const chosen = await pick('java-executable');
    if (chosen) {
      state.javaExecutable = chosen;
      state.javaFromInstance = false;
    }
    render();
  } else if (target.id === 'pregen-provision') await provision();
  else if (target.id === 'pregen-install-mods') await installMods();
  else if (target.id === 'pregen-server-validate') await validate();
  else if (target.id === 'pregen-use-world') useWorld();
}

// Typing never re-renders (a re-render on blur would swallow the click
// that caused it); only the buttons follow the typed values.
function refreshButtons() {
  const set = (id, why) => setDisabledWhy($(id), busyWhy() ?? why);
  set('pregen-provision', provisionBlocker(state));
  setReason('pregen-provision-reason', state.busy ? null : provisionBlocker(state));
  set('pregen-install-mods', installModsBlocker(state));
  setReason('pregen-install-mods-reason', state.busy ? null : installModsBlocker(state));
  const blocker = validationBlocker(state);
  set('pregen-server-validate', blocker);
  setReason('pregen-server-validate-blocker', state.busy ? null : blocker);
  setReason('pregen-use-world-reason', state.busy ? null : useWorldBlocker(state.validation));
}

function onInput(event) {
  const t = event.target;
  if (t.id === 'pregen-instance-path') state.instanceRoot = t.value;
  else if (t.id === 'pregen-server-root') {
    state.serverRoot = t.value.trim();
    // A typed folder is looked at again by the next install.
    state.launchArgsFile = null;
  } else if (t.id === 'pregen-version') state.version = t.value.trim();
  else if (t.id === 'pregen-server-java') {
    state.javaExecutable = t.value.trim();
    state.javaFromInstance = false;
  }
  else return;
  refreshButtons();
  keeping.later();
}

function onChange(event) {
  const t = event.target;
  // A text field left or Enter pressed: what typing waited for, now.
  if (t.type === 'text') keeping.now();
  if (t.classList.contains('pregen-mod-tick')) {
    if (t.checked) state.selected.add(t.dataset.fileName);
    else state.selected.delete(t.dataset.fileName);
  } else if (t.id === 'pregen-world') state.worldPath = t.value;
  else if (t.id === 'pregen-force') state.forceReinstall = t.checked;
  else if (t.id === 'pregen-server-eula') {
    state.eulaAccepted = t.checked;
    if (t.checked && state.errors.validate?.cause === 'eula') state.errors.validate = null;
  } else return;
  render();
}

function onSubmit(event) {
  if (event.target.id !== 'pregen-instance-form') return;
  event.preventDefault();
  scanInstance();
}

export function mount(container) {
  root = container;
  root.addEventListener('click', onClick);
  root.addEventListener('input', onInput);
  root.addEventListener('change', onChange);
  root.addEventListener('submit', onSubmit);
  const fields = takeRestored('pregen-server');
  const scan = takeRestored('pregen-instance-scan');
  if (fields || scan) restore(fields, scan);
  render();
  return () => {
    keeping.now();
    busy.stop();
    root?.removeEventListener('click', onClick);
    root?.removeEventListener('input', onInput);
    root?.removeEventListener('change', onChange);
    root?.removeEventListener('submit', onSubmit);
    root = null;
  };
}
