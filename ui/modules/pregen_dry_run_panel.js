// "Dry run": the page describes a pre-generation job as a manifest, has it
// checked, exports a throw-away workspace for it under a test folder, and
// plans the headless server launch there for review. Nothing is started.

import { invoke } from './bridge.js';
import { busyWith as runBusy } from './busy.js';
import { afterTypingPause, disabledWhy, html, keepRoom, morph, raw, reasonLine, setDisabledWhy, setReason } from './dom.js';
import { icon } from './icons.js';
import { failureMarkup } from './program_words.js';
import {
  MANIFEST_FIELDS, RESOURCE_PROFILES, SAFETY_FLAGS, STEP_PATTERNS, STEP_SHAPES, STEP_STATUSES, defaultManifestForm,
  manifestJson, newStep,
} from './pregen_manifest.js';
import { failure, failureStatus } from './pregen_next_steps.js';
import { keepPageState, takeRestored } from './page_state.js';
import { setStatus } from './status.js';

const stepColumns = [
  { key: 'status', label: 'Status', choices: STEP_STATUSES },
  { key: 'shape', label: 'Shape', choices: STEP_SHAPES },
  { key: 'pattern', label: 'Pattern', choices: STEP_PATTERNS },
  { key: 'resourceProfile', label: 'Resource profile', choices: RESOURCE_PROFILES },
];

const flagChoices = [['', 'Not set'], ['true', 'Yes'], ['false', 'No']];

function options(choices, selected) {
  return raw(choices.map((c) => html`<option value="${c}" ${raw(c === selected ? 'selected' : '')}>${c}</option>`).join(''));
}

// Kept while the area is away, and its fields in the page's record.
const state = {
  form: defaultManifestForm(),
  nextStep: 2,
  busy: null,
  validation: null,      // { ok: true } or { failure }, and the manifest text checked (hidden once it differs)
  testRoot: '',
  exported: null,        // { report, state } or { failure }
  plan: { workspaceRoot: '', serverJar: '', javaBin: 'java', eulaConfirmed: false },
  planned: null,         // { plan } or { failure }; `gone` once its cause went (hidden)
};

// Why Plan launch waits: the three fields it plans from (the EULA tick is
// the program's to ask for).
export function planBlocker({ workspaceRoot, serverJar, javaBin }) {
  if (!workspaceRoot.trim()) return 'Export a workspace first (its folder fills in Workspace), or enter the folder of one.';
  if (!serverJar.trim()) return 'Enter the server jar inside the workspace, or choose it with Choose\u2026';
  if (!javaBin.trim()) return 'Enter java as the Java command.';
  return null;
}

// Why Export workspace waits: the folder the workspace is made in.
export function exportBlocker(testRoot) {
  return String(testRoot ?? '').trim() ? null : 'Enter the test folder first: the workspace is made inside it.';
}

function keepState() {
  keepPageState('pregen-dry-run', { form: state.form, nextStep: state.nextStep, testRoot: state.testRoot, plan: state.plan });
}

export function mount(container) {
  const saved = takeRestored('pregen-dry-run');
  for (const key of ['form', 'nextStep', 'testRoot', 'plan']) if (saved?.[key] !== undefined) state[key] = saved[key];
  const busyWhy = () => (state.busy ? 'Wait until the panel\u2019s current work has finished.' : null);
  const disabled = (why = null) => disabledWhy(busyWhy() ?? why);

  function manifestCard() {
    const f = state.form;
    const fields = MANIFEST_FIELDS.map(({ key, label, choices }) => html`<label class="field pregen-field">
      <span class="field-title">${label}</span>
      <input type="text" id="pregen-field-${key}" data-field="${key}" value="${f[key]}" spellcheck="false" autocomplete="off"
        ${raw(choices ? `list="pregen-${key}-choices"` : '')}>
      ${raw(choices ? html`<datalist id="pregen-${key}-choices">${options(choices, '')}</datalist>` : '')}
    </label>`).join('');
    const rows = f.steps.map((step, index) => html`<tr data-step="${index}">
      <td><input type="text" class="pregen-step-id" data-step="${index}" value="${step.id}" spellcheck="false" aria-label="Step id"></td>
      ${raw(stepColumns.map(({ key, label, choices }) => html`<td><select class="pregen-step-choice" data-step="${index}" data-key="${key}"
        aria-label="${label}">${options(choices, step[key])}</select></td>`).join(''))}
      <td><button type="button" class="icon-button pregen-step-remove" data-step="${index}"
        ${raw(f.steps.length > 1 ? 'title="Remove this step"' : 'disabled title="A plan keeps one step at least: add another before you remove this one."')}>${raw(icon('trash', 'icon icon-sm'))}<span class="sr-only">Remove step</span></button></td>
    </tr>`).join('');
    const flags = SAFETY_FLAGS.map(({ key, label }) => {
      const value = f.safety[key] === true ? 'true' : f.safety[key] === false ? 'false' : '';
      return html`<label class="field pregen-field"><span class="field-title">${label}</span>
        <select id="pregen-safety-${key}" data-flag="${key}">${raw(flagChoices.map(([v, text]) =>
          html`<option value="${v}" ${raw(v === value ? 'selected' : '')}>${text}</option>`).join(''))}</select></label>`;
    }).join('');
    // A verdict about another manifest keeps its room until the next one.
    const v = state.validation;
    const stale = v && v.checked !== manifestJson(f);
    const verdict = !v ? '' : v.ok
      ? html`<p class="pregen-verdict keeps-room" id="pregen-validate-result" ${raw(stale ? 'hidden' : '')}><span
        class="pill pill-ok">valid</span></p>`
      : failureMarkup('pregen-validate-result', v.failure, { hidden: stale });
    return html`<section class="card pregen-wide" aria-labelledby="pregen-manifest-title">
      <header class="card-header"><h2 id="pregen-manifest-title">Job manifest</h2>
        <p>The job as the workbench would hand it to a server. Checking it writes a copy to the temporary folder and
        nothing else.</p></header>
      <div class="pregen-fields">${raw(fields)}</div>
      <h3 class="list-title">Steps</h3>
      <table class="data-table pregen-steps" id="pregen-steps">
        <thead><tr><th>Id</th>${raw(stepColumns.map((c) => html`<th>${c.label}</th>`).join(''))}<th></th></tr></thead>
        <tbody>${raw(rows)}</tbody></table>
      <div class="pregen-row"><button type="button" class="button button-small" id="pregen-step-add" ${disabled()}>
        ${raw(icon('plus', 'icon icon-sm'))}Add step</button></div>
      <h3 class="list-title">Safety</h3>
      <div class="pregen-fields">${raw(flags)}</div>
      <details class="pregen-json" open><summary>Manifest JSON</summary>
        <pre class="code-block" id="pregen-manifest-json">${manifestJson(f)}</pre></details>
      ${raw(verdict)}
      <div class="card-actions">
        <button type="button" class="button button-primary" id="pregen-validate" ${disabled()}>
          ${raw(icon('check', 'icon icon-sm'))}${state.busy === 'validate' ? 'Checking\u2026' : 'Validate'}</button>
      </div>
    </section>`;
  }

  function exportCard() {
    const e = state.exported;
    let result = '';
    if (e?.failure) result = failureMarkup('pregen-export-error', e.failure);
    else if (e) {
      result = html`<dl class="facts" id="pregen-export-report">
          <dt>Workspace</dt><dd><code class="path" id="pregen-export-workspace">${e.report.workspaceRoot}</code></dd>
          <dt>State file</dt><dd><code class="path" id="pregen-export-state-path">${e.report.statePath}</code></dd>
          <dt>Status</dt><dd><span class="pill pill-ok" id="pregen-export-status">${e.report.status}</span></dd>
        </dl>
        ${raw(e.stateError ? failureMarkup('pregen-state-error', e.stateError)
          : e.state === null ? html`<p class="muted">Reading the state file back\u2026</p>`
            : html`<pre class="code-block" id="pregen-state-json">${JSON.stringify(e.state, null, 2)}</pre>`)}`;
    }
    return html`<section class="card" aria-labelledby="pregen-export-title">
      <header class="card-header"><h2 id="pregen-export-title">Disposable workspace</h2>
        <p>A throw-away folder for the job under a test folder you name. Launcher instances and game folders are
        refused.</p></header>
      <label class="field"><span class="field-title">Test folder</span>
        <input type="text" id="pregen-test-root" value="${state.testRoot}" spellcheck="false" autocomplete="off"
          placeholder="/home/\u2026/pregen-tests"></label>
      ${raw(result)}
      <div class="card-actions">
        <button type="button" class="button button-primary" id="pregen-export" ${disabled(exportBlocker(state.testRoot))}>
          ${raw(icon('folder', 'icon icon-sm'))}${state.busy === 'export' ? 'Exporting\u2026' : 'Export workspace'}</button>
      </div>
      ${raw(reasonLine('pregen-export-reason', state.busy ? null : exportBlocker(state.testRoot)))}
    </section>`;
  }

  function planCard() {
    const p = state.plan;
    const r = state.planned;
    let result = '';
    if (r?.failure) result = failureMarkup('pregen-plan-error', r.failure, { hidden: r.gone });
    else if (r) {
      result = html`<div id="pregen-plan">
        <p><span class="pill pill-warn" id="pregen-plan-review">For review, never started</span></p>
        <dl class="facts">
          <dt>Working folder</dt><dd><code class="path" id="pregen-plan-dir">${r.plan.workingDir}</code></dd>
          <dt>Command</dt><dd><code class="path" id="pregen-plan-command">${r.plan.command}</code></dd>
          <dt>Arguments</dt><dd><ol class="pregen-args" id="pregen-plan-args">${raw(r.plan.args.map((a) =>
            html`<li><code class="path">${a}</code></li>`).join(''))}</ol></dd>
        </dl></div>`;
    }
    return html`<section class="card" aria-labelledby="pregen-plan-title">
      <header class="card-header"><h2 id="pregen-plan-title">Headless launch plan</h2>
        <p>The command that would start the server in the workspace without its window. It is shown, never run.</p></header>
      <label class="field"><span class="field-title">Workspace</span>
        <input type="text" id="pregen-plan-workspace" data-plan="workspaceRoot" value="${p.workspaceRoot}" spellcheck="false"></label>
      <label class="field"><span class="field-title">Server jar (inside the workspace)</span>
        <span class="input-group"><input type="text" id="pregen-server-jar" data-plan="serverJar" value="${p.serverJar}" spellcheck="false">
        <button type="button" class="button" id="pregen-pick-jar" ${disabled()}>${raw(icon('file', 'icon icon-sm'))}Choose\u2026</button></span></label>
      <label class="field"><span class="field-title">Java command</span>
        <input type="text" id="pregen-java" data-plan="javaBin" value="${p.javaBin}" spellcheck="false"></label>
      <label class="chip-toggle chip-toggle-plain" for="pregen-eula"><input type="checkbox" id="pregen-eula"
        ${raw(p.eulaConfirmed ? 'checked' : '')}><span>I accept the Minecraft EULA for this server</span></label>
      ${raw(result)}
      <div class="card-actions">
        <button type="button" class="button button-primary" id="pregen-plan-launch" ${disabled(planBlocker(p))}>
          ${raw(icon('play', 'icon icon-sm'))}${state.busy === 'plan' ? 'Planning\u2026' : 'Plan launch'}</button>
      </div>
      ${raw(reasonLine('pregen-plan-reason', state.busy ? null : planBlocker(p)))}
    </section>`;
  }

  function render() {
    typed.cancel();
    keepState();
    morph(container, html`<div class="pregen-grid" id="pregen-dry-run">
      ${raw(manifestCard())}${raw(exportCard())}${raw(planCard())}</div>`);
  }

  const busyWith = (kind, text, work) => runBusy(state, kind, text, render, work);

  const validate = () => busyWith('validate', 'Checking the manifest', async () => {
    const checked = manifestJson(state.form);
    try {
      await invoke('validate_pregen_job_json', { manifestJson: checked });
      state.validation = { ok: true, checked };
      setStatus('The manifest is valid', 'ok');
    } catch (message) {
      state.validation = { failure: failure('manifest', message, 'Validate'), checked };
      setStatus(failureStatus('The manifest was refused', state.validation.failure), 'error', 'pregen-validate-result');
    }
  });

  const exportWorkspace = () => busyWith('export', 'Exporting the workspace', async () => {
    let report;
    try {
      report = await invoke('prepare_pregen_workspace_from_json', { manifestJson: manifestJson(state.form), testRoot: state.testRoot });
    } catch (message) {
      state.exported = { failure: failure('export', message) };
      setStatus(failureStatus('The workspace was not exported', state.exported.failure), 'error', 'pregen-export-error');
      return;
    }
    state.exported = { report, state: null };
    state.plan.workspaceRoot = report.workspaceRoot;
    if (!state.plan.serverJar) state.plan.serverJar = `${report.workspaceRoot}/server.jar`;
    setStatus(`Workspace ${report.status}: ${report.workspaceRoot}`, 'ok');
    render();
    try {
      state.exported.state = await invoke('read_pregen_state_json', { statePath: report.statePath });
    } catch (message) {
      state.exported.stateError = failure('state', message);
      setStatus(failureStatus('The state file could not be read back', state.exported.stateError), 'error', 'pregen-state-error');
    }
  });

  const planLaunch = () => busyWith('plan', 'Planning the launch', async () => {
    try {
      const plan = await invoke('plan_pregen_headless_launch', { ...state.plan });
      state.planned = { plan };
      setStatus('Launch planned for review; nothing was started', 'ok');
    } catch (message) {
      state.planned = { failure: failure('plan', message) };
      setStatus(failureStatus('The launch was not planned', state.planned.failure), 'error', 'pregen-plan-error');
    }
  });

  const pickJar = () => busyWith('pick', 'Choosing the server jar', async () => {
    try {
      const path = await invoke('select_pregen_path', { kind: 'server-jar' });
      if (path === null) setStatus('Nothing chosen', 'info');
      else {
        state.plan.serverJar = path;
        setStatus(`Server jar: ${path}`, 'ok');
      }
    } catch (message) {
      setStatus(failureStatus('The server jar could not be chosen', failure('pick', message)), 'error');
    }
  });

  // A changed manifest is no longer the one the verdict was about.
  const showJson = () => {
    const pre = container.querySelector('#pregen-manifest-json');
    const text = manifestJson(state.form);
    if (pre) pre.textContent = text;
    if (state.validation && state.validation.checked !== text) keepRoom(container.querySelector('#pregen-validate-result'));
  };

  // The manifest's text and the page's record follow typing once it pauses.
  const typed = afterTypingPause(() => {
    showJson();
    keepState();
  });

  const onInput = (event) => {
    const t = event.target;
    if (t.dataset.field) state.form[t.dataset.field] = t.value;
    else if (t.classList.contains('pregen-step-id')) state.form.steps[Number(t.dataset.step)].id = t.value;
    else if (t.id === 'pregen-test-root') {
      state.testRoot = t.value;
      setDisabledWhy(container.querySelector('#pregen-export'), busyWhy() ?? exportBlocker(state.testRoot));
      setReason('pregen-export-reason', state.busy ? null : exportBlocker(state.testRoot));
    }
    else if (t.dataset.plan) {
      state.plan[t.dataset.plan] = t.value;
      setDisabledWhy(container.querySelector('#pregen-plan-launch'), busyWhy() ?? planBlocker(state.plan));
      setReason('pregen-plan-reason', state.busy ? null : planBlocker(state.plan));
    } else return;
    typed.later();
  };

  const onChange = (event) => {
    const t = event.target;
    // A text field left or Enter pressed: what typing waited for, now.
    if (t.type === 'text') typed.now();
    if (t.classList.contains('pregen-step-choice')) state.form.steps[Number(t.dataset.step)][t.dataset.key] = t.value;
    else if (t.dataset.flag) state.form.safety[t.dataset.flag] = t.value === '' ? null : t.value === 'true';
    else if (t.id === 'pregen-eula') {
      state.plan.eulaConfirmed = t.checked;
      // The refusal for want of the EULA goes with its cause.
      if (t.checked && state.planned?.failure?.cause === 'eula') {
        state.planned.gone = true;
        keepRoom(container.querySelector('#pregen-plan-error'));
      }
      keepState();
      return;
    } else return;
    showJson();
    keepState();
  };

  const onClick = (event) => {
    const button = event.target.closest('button');
    if (!button || button.disabled || state.busy) return;
    typed.now();
    if (button.id === 'pregen-validate') validate();
    else if (button.id === 'pregen-export') exportWorkspace();
    else if (button.id === 'pregen-plan-launch') planLaunch();
    else if (button.id === 'pregen-pick-jar') pickJar();
    else if (button.id === 'pregen-step-add') {
      state.form.steps.push(newStep(state.nextStep++));
      render();
    } else if (button.classList.contains('pregen-step-remove')) {
      state.form.steps.splice(Number(button.dataset.step), 1);
      render();
    }
  };

  container.addEventListener('input', onInput);
  container.addEventListener('change', onChange);
  container.addEventListener('click', onClick);
  render();
  return () => {
    typed.now();
    container.removeEventListener('input', onInput);
    container.removeEventListener('change', onChange);
    container.removeEventListener('click', onClick);
  };
}
