// The Learning area: what the learning store holds for the profile the
// Preview works on, which settings rendered fastest, and the hints kept;
// a hint can be deleted and the whole profile forgotten. A database SQLite
// finds damaged can be moved aside for a new one.

import { detailText, settingsText } from './autotune.js';
import { autotuner } from './autotune_service.js';
import { invoke } from './bridge.js';
import { confirmInPage } from './confirm.js';
import { disabledWhy, html, morph, raw } from './dom.js';
import { dateTimeText, plural } from './format.js';
import { icon } from './icons.js';
import { FASTEST_HINT_KIND, fastestSettingsHint, profileWords, renderSpeedTable } from './learning_records.js';
import { asideName, isDamagedDatabaseMessage, learningFailureMarkup, learningFailureText } from './learning_recovery.js';
import { accuracyLabels, versionLabel } from './preview_state.js';
import { followPreviewChange, previewController } from './preview_page.js';
import { setStatus } from './status.js';

const state = {
  profile: null,        // the identity the area shows
  knowledge: null,      // the last load_learning_knowledge answer, or an empty one after forgetting
  forgotten: false,
  error: null,
  busy: false,
  armedForget: null,    // timer while the forget button waits for its second click
  showAll: false,
  applyAutotune: false,
  damaged: false,       // the last failure was SQLite finding the database damaged
  damageText: null,     // the program's own words for that failure
  databasePath: null,   // where the database lives, asked for once it is damaged
  confirmReset: false,  // the move is waiting for its confirmation
  movedTo: null,        // where the last damaged database went
};
let root = null;
let stopAutotune = null;
let lastAutotuneState = null;

const hintKinds = { [FASTEST_HINT_KIND]: 'Fastest preview settings' };

const fmt = (value, digits = 0) => (Number.isFinite(value)
  ? value.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits }) : '\u2014');

const off = () => disabledWhy(state.busy ? 'Wait until the learning database has answered.' : null);

function when(text) {
  return typeof text === 'string' ? dateTimeText(text) : '\u2014';
}

function profileCard() {
  const p = state.profile;
  const observations = state.knowledge?.observations ?? [];
  const hints = state.knowledge?.hints ?? [];
  const renders = observations.filter((o) => o?.kind === 'preview-render');
  const usable = renders.filter((o) => o.eligibleForLearning === true).length;
  return html`<section class="card" aria-labelledby="learning-profile-title">
    <header class="card-header card-header-row">
      <div><h2 id="learning-profile-title">Profile</h2>
        <p>The source the Preview renders from. Runs and measurements are kept per profile.</p></div>
      <span class="pill ${observations.length ? 'pill-ok' : 'pill-neutral'}">${state.forgotten ? 'Forgotten'
        : state.knowledge ? plural(observations.length, 'observation') : 'Not loaded'}</span>
    </header>
    <dl class="facts">
      <dt>Key</dt><dd><code class="path" id="learning-profile-key">${p.profileKey}</code></dd>
      <dt>Source</dt><dd>${p.kind === 'vanilla' ? 'Vanilla game data' : p.sourceProfilePath}</dd>
      <dt>Version</dt><dd>${versionLabel(p.minecraftVersion)}, ${p.dimension}</dd>
      ${raw(p.selectedSourceKeys.length ? html`<dt>Archives</dt><dd>${p.selectedSourceKeys.join(', ')}</dd>` : '')}
      <dt>Usable renders</dt><dd>${usable} of ${renders.length}</dd>
      <dt>Hints</dt><dd>${hints.length}</dd>
    </dl>
    ${raw(state.error && !state.damaged ? learningFailureMarkup('learning-error', state.error) : '')}
    ${raw(state.damaged ? damagedNotice() : '')}
    ${raw(state.movedTo ? html`<p class="notice-warn" id="learning-moved">${raw(icon('warning', 'icon icon-sm'))}<span>The damaged
      database was moved to <code class="path">${state.movedTo}</code> and a new, empty one was started. The old file is kept
      there until you delete it.</span></p>` : '')}
    <div class="card-actions">
      <button type="button" class="button button-danger" id="learning-forget" ${off()}>
        ${raw(icon('trash', 'icon icon-sm'))}${state.armedForget ? 'Click again to forget' : 'Forget profile'}</button>
      <button type="button" class="button" id="learning-reload" ${off()}>${raw(icon('refresh', 'icon icon-sm'))}Reload</button>
    </div>
  </section>`;
}

function damagedNotice() {
  return html`<div class="learning-damaged" id="learning-damaged">
    <p class="notice-warn">${raw(icon('warning', 'icon icon-sm'))}<span><strong>The learning database is damaged.</strong>
      SQLite cannot read it, so nothing can be shown or stored. You can move the file aside, keeping it, and start a new,
      empty learning store: measurements and hints in the old file are not carried over.</span></p>
    ${raw(state.damageText ? html`<p class="panel-error-detail" id="learning-damaged-detail">${state.damageText}</p>` : '')}
    <div class="card-actions"><button type="button" class="button button-danger" id="learning-reset" ${disabledWhy(state.busy ? 'Wait until the learning database has answered.'
      : state.confirmReset ? 'Answer the question below first.' : null)}>
        Move it aside and start a new one</button></div>
  </div>`;
}

// What moving the database aside does, naming both files once the path is
// known. The new name carries the time of the move, which comes after this
// question: it is named by its pattern, not by a time that would be wrong.
function resetBody(path) {
  const where = path ? asideName(path) : null;
  return html`<p class="small">The file ${raw(where ? html`<code class="path">${path}</code>` : '')} will be renamed to
    ${raw(where ? html`<code class="path" id="learning-reset-target">${where}</code>` : 'a name ending in \u201c.corrupt-\u201d')}
    in the same folder, where YYYYMMDD-HHMMSS is the date and time (UTC) at which you move it (a name already taken gets
    \u201c-2\u201d, \u201c-3\u201d \u2026 after it). Nothing is deleted.</p>`;
}

function speedCard() {
  const rows = state.knowledge ? renderSpeedTable(state.knowledge) : [];
  const best = rows[0];
  const top = best?.cellsPerSecond ?? 1;
  const body = rows.length
    ? html`<table class="data-table" id="learning-speeds">
        <thead><tr><th>Surface</th><th>Tile size</th><th class="num">Renders</th><th class="num">Cells / s</th><th class="num">Tile time</th></tr></thead>
        <tbody>${raw(rows.map((r, k) => html`<tr class="${k === 0 ? 'is-best' : ''}">
          <td>${accuracyLabels[r.surfaceAccuracy] ?? r.surfaceAccuracy}</td><td>${r.tileSize} \u00d7 ${r.tileSize}</td>
          <td class="num">${r.renders}</td>
          <td class="num"><span class="speed-bar"><span style="width:${((r.cellsPerSecond / top) * 100).toFixed(1)}%"></span></span>${fmt(r.cellsPerSecond)}</td>
          <td class="num">${fmt(r.tileMs)} ms</td></tr>`).join(''))}</tbody></table>`
    : html`<div class="inline-empty">${raw(icon('learning', 'icon'))}<div><strong>No measured renders yet</strong>
        <p>Every finished render in the Preview is measured. Once a few are stored, the fastest tile size and surface
        accuracy for this profile show here.</p></div></div>`;
  return html`<section class="card" aria-labelledby="learning-speed-title">
    <header class="card-header"><h2 id="learning-speed-title">Rendering speed</h2>
      <p>Median sampling speed of whole renders, by setting. The fastest row is what the Preview suggests.</p></header>
    ${raw(body)}
    ${raw(best ? html`<div class="card-actions"><button type="button" class="button" id="learning-keep-hint">
      ${raw(icon('save', 'icon icon-sm'))}Keep ${accuracyLabels[best.surfaceAccuracy] ?? best.surfaceAccuracy}, ${best.tileSize} \u00d7 ${best.tileSize} as a hint</button></div>` : '')}
  </section>`;
}

function hintsCard() {
  const hints = state.knowledge?.hints ?? [];
  const body = hints.length
    ? html`<ul class="record-list" id="learning-hints">${raw(hints.map((h) => html`<li data-hint-id="${h.hintId}">
        ${raw(icon('spark', 'icon icon-sm'))}
        <div class="record-copy"><strong>${hintKinds[h.kind] ?? h.kind ?? 'Hint'}</strong>
          <span class="muted small">${h.settings ? `${accuracyLabels[h.settings.surfaceAccuracy] ?? h.settings.surfaceAccuracy ?? ''}${
            h.settings.tileSize ? `, ${h.settings.tileSize} \u00d7 ${h.settings.tileSize} tiles` : ''}` : ''}${h.decidedAt ? ` \u00b7 ${when(h.decidedAt)}` : ''}</span>
          <code class="record-id">${h.hintId}</code></div>
        <button type="button" class="icon-button learning-delete-hint" data-hint-id="${h.hintId}" title="Delete this hint">
          ${raw(icon('trash', 'icon icon-sm'))}<span class="sr-only">Delete hint</span></button></li>`).join(''))}</ul>`
    : html`<p class="muted" id="learning-hints-empty">No hints are kept for this profile.</p>`;
  return html`<section class="card" aria-labelledby="learning-hints-title">
    <header class="card-header"><h2 id="learning-hints-title">Hints</h2>
      <p>Settings kept for the next session. Deleting one only removes the hint, not the measurements.</p></header>
    ${raw(body)}
  </section>`;
}

function observationSummary(o) {
  if (o?.kind === 'preview-render') {
    const s = o.settings ?? {};
    return [`${accuracyLabels[s.surfaceAccuracy] ?? s.surfaceAccuracy ?? '?'}, ${s.tileSize ?? '?'} \u00d7 ${s.tileSize ?? '?'} tiles`,
      `${fmt(o.outcome?.tiles)} tiles`, `${fmt(o.timings?.cellsPerSecond)} cells/s`];
  }
  if (o?.kind === 'region-metrics') {
    return [`Region ${o.gridSize ?? '?'} \u00d7 ${o.gridSize ?? '?'}`, `surface ${fmt(o.metrics?.surface?.min)}\u2013${fmt(o.metrics?.surface?.max)}`,
      `${fmt(o.timings?.samplesPerSecond)} samples/s`];
  }
  return [o?.kind ?? 'observation', '', ''];
}

function observationsCard() {
  const observations = [...(state.knowledge?.observations ?? [])].reverse();
  const shown = state.showAll ? observations : observations.slice(0, 25);
  const body = observations.length
    ? html`<table class="data-table" id="learning-observations">
        <thead><tr><th>Measured</th><th>What</th><th class="num">Size</th><th class="num">Speed</th><th>Learning</th></tr></thead>
        <tbody>${raw(shown.map((o) => {
          const [what, size, speed] = observationSummary(o);
          return html`<tr data-observation-id="${o.observationId}"><td>${when(o.measuredAt)}</td><td>${what}</td>
            <td class="num">${size}</td><td class="num">${speed}</td>
            <td>${raw(o.eligibleForLearning === true ? '<span class="pill pill-ok">Used</span>' : '<span class="pill pill-neutral">Not used</span>')}</td></tr>`;
        }).join(''))}</tbody></table>
        ${raw(observations.length > shown.length ? html`<button type="button" class="button button-small" id="learning-show-all">Show all ${observations.length}</button>` : '')}`
    : html`<p class="muted" id="learning-observations-empty">Nothing is recorded for this profile.</p>`;
  return html`<section class="card learning-wide" aria-labelledby="learning-observations-title">
    <header class="card-header"><h2 id="learning-observations-title">Observations</h2>
      <p>Measurements of renders and region scans, newest first.</p></header>
    ${raw(body)}
  </section>`;
}

const seconds = (ms) => (Number.isFinite(ms) ? `${(ms / 1000).toFixed(2)} s` : '\u2014');

function autotuneCard() {
  const tuner = autotuner();
  const status = tuner.status();
  const explanation = tuner.explanation();
  const running = status.state === 'running';
  const progress = running
    ? html`<div class="autotune-progress" id="learning-autotune-progress">
        <div class="map-progress is-inline"><span style="width:${status.trialsTotal ? ((status.trialsDone / status.trialsTotal) * 100).toFixed(1) : 0}%"></span></div>
        <p class="muted small">Trial ${Math.min(status.trialsDone + 1, status.trialsTotal)} of ${status.trialsTotal}${status.current ? `: ${settingsText(status.current)}` : ': preparing the stack'}</p></div>`
    : '';
  const chosen = explanation?.chosen;
  const trials = explanation?.trials ?? [];
  const canUse = !running && chosen && explanation.state === 'done' && !explanation.applied;
  const table = trials.length
    ? html`<table class="data-table" id="learning-autotune-trials">
        <thead><tr><th>Surface</th><th>Tiles</th><th>Detail</th><th class="num">Tiles / s</th><th class="num">View in</th><th></th></tr></thead>
        <tbody>${raw(trials.map((t) => {
          const isChosen = chosen && t.surfaceAccuracy === chosen.surfaceAccuracy && t.tileSize === chosen.tileSize
            && t.pixelsPerSample === chosen.pixelsPerSample;
          return html`<tr class="${isChosen ? 'is-best' : ''}"><td>${accuracyLabels[t.surfaceAccuracy]}</td><td>${t.tileSize} \u00d7 ${t.tileSize}</td>
            <td>${detailText(t.pixelsPerSample)}</td><td class="num">${fmt(t.tilesPerSecond, 1)}</td><td class="num">${t.complete ? seconds(t.estimatedViewMs) : 'failed'}</td>
            <td>${raw(isChosen ? '<span class="pill pill-ok">Chosen</span>' : t.contended ? '<span class="pill pill-warn">Busy</span>' : '')}</td></tr>`;
        }).join(''))}</tbody></table>`
    : '';
  return html`<section class="card learning-wide" aria-labelledby="learning-autotune-title">
    <header class="card-header card-header-row">
      <div><h2 id="learning-autotune-title">Auto-tuning</h2>
        <p>Renders the Preview\u2019s view with each surface accuracy and tile size on a stack of its own, measures them, and keeps
          the fastest settings that keep your surface accuracy and detail as this profile\u2019s hint.</p></div>
      <span class="pill ${running ? 'pill-warn' : explanation?.state === 'done' ? 'pill-ok' : 'pill-neutral'}" id="learning-autotune-state">${
        running ? 'Running' : explanation ? { done: 'Finished', cancelled: 'Cancelled', failed: 'Failed' }[explanation.state] : 'Not run yet'}</span>
    </header>
    ${raw(progress)}
    ${raw(explanation ? html`<ul class="reason-list" id="learning-autotune-reasons">${raw(explanation.reasons.map((r) => html`<li>${r}</li>`).join(''))}</ul>` : '')}
    ${raw(explanation?.failure ? html`<p class="panel-error">${explanation.failure}</p>` : '')}
    ${raw(table)}
    <div class="card-actions">
      <label class="chip-toggle chip-toggle-plain" for="learning-autotune-apply"><input type="checkbox" id="learning-autotune-apply" ${raw(state.applyAutotune ? 'checked' : '')}>
        <span>Use the choice in the Preview</span></label>
      ${raw(canUse ? html`<button type="button" class="button" id="learning-autotune-use">Use ${settingsText(chosen)}</button>` : '')}
      ${raw(running ? html`<button type="button" class="button button-danger" id="learning-autotune-cancel">${raw(icon('stop', 'icon icon-sm'))}Cancel</button>`
        : html`<button type="button" class="button button-primary" id="learning-autotune-run">${raw(icon('play', 'icon icon-sm'))}Run auto-tuning</button>`)}
    </div>
  </section>`;
}

function render() {
  if (!root) return;
  // Updated in place, so an open confirmation stays.
  morph(root, html`<div class="learning-grid">
    <div class="settings-column">${raw(profileCard())}${raw(hintsCard())}</div>
    <div class="settings-column">${raw(speedCard())}</div>
    ${raw(autotuneCard())}
    ${raw(observationsCard())}
  </div>`);
}

function runAutotune() {
  try {
    const status = autotuner().run({ apply: state.applyAutotune });
    setStatus(`Auto-tuning: ${plural(status.trialsTotal, 'setting')} to try`, 'busy');
  } catch (error) {
    setStatus(`Auto-tuning did not start: ${error.message ?? error}`, 'error');
  }
  render();
}

function useAutotuneChoice() {
  const chosen = autotuner().explanation()?.chosen;
  if (!chosen) return;
  const c = previewController();
  c.setTuning({ tileSize: chosen.tileSize, pixelsPerSample: chosen.pixelsPerSample });
  c.setViewport({ surfaceAccuracy: chosen.surfaceAccuracy });
  followPreviewChange();
  autotuner().explanation().applied = true;
  setStatus(`The Preview now uses ${settingsText(chosen)}`, 'ok');
  render();
}

function onAutotune(status) {
  if (!root) return;
  if (lastAutotuneState === 'running' && status.state !== 'running') {
    const chosen = autotuner().explanation()?.chosen;
    setStatus(status.state === 'done'
      ? (chosen ? `Auto-tuning chose ${settingsText(chosen)}` : 'Auto-tuning found nothing to choose')
      : status.state === 'cancelled' ? 'Auto-tuning cancelled' : `Auto-tuning failed: ${status.message}`,
    status.state === 'done' && chosen ? 'ok' : status.state === 'failed' ? 'error' : 'info');
    lastAutotuneState = status.state;
    reloadKnowledge();
    return;
  }
  lastAutotuneState = status.state;
  render();
}

// Every learning failure goes through here: SQLite's damage offers the way out.
function noteFailure(message) {
  state.damaged = isDamagedDatabaseMessage(message);
  state.damageText = state.damaged ? String(message) : null;
  if (!state.damaged) state.confirmReset = false;
}

async function askReset(button) {
  state.confirmReset = true;
  render();
  const located = state.databasePath ? Promise.resolve(state.databasePath)
    : invoke('locate_learning_database').then((answer) => {
      state.databasePath = answer.database;
      return answer.database;
    }, (message) => {
      setStatus(`The learning database was not found: ${message}`, 'error');
      return null;
    });
  const go = await confirmInPage(button.parentElement, {
    id: 'learning-reset-confirm',
    title: 'Move the damaged learning database aside?',
    body: resetBody(state.databasePath),
    confirmLabel: 'Move it aside',
    until: located.then((path) => ({ body: resetBody(path), ready: true })),
  });
  state.confirmReset = false;
  if (go) resetDatabase();
  else render();
}

async function resetDatabase() {
  state.busy = true;
  render();
  try {
    const answer = await invoke('reset_learning_database');
    state.movedTo = answer.movedTo;
    state.damaged = false;
    state.confirmReset = false;
    setStatus(`The damaged learning database was moved to ${answer.movedTo}; a new one was started`, 'ok');
  } catch (message) {
    setStatus(`The learning database was not moved: ${message}`, 'error');
    state.busy = false;
    render();
    return;
  }
  state.busy = false;
  await reloadKnowledge();
}

export async function reloadKnowledge({ announce = false } = {}) {
  state.profile = previewController().profile();
  state.busy = true;
  state.error = null;
  render();
  try {
    state.knowledge = await invoke('load_learning_knowledge', { request: state.profile });
    state.forgotten = false;
    state.damaged = false;
    if (announce) {
      setStatus(`Learning store: ${plural(state.knowledge.observations.length, 'observation')} and `
        + `${plural(state.knowledge.hints.length, 'hint')} for ${profileWords(state.profile)}`, 'info');
    }
  } catch (message) {
    state.knowledge = null;
    state.error = String(message);
    noteFailure(message);
    setStatus(`Learning store could not be read: ${learningFailureText(message)}`, 'error');
  } finally {
    state.busy = false;
    render();
  }
}

async function forgetProfile() {
  if (!state.armedForget) {
    state.armedForget = setTimeout(() => {
      state.armedForget = null;
      render();
    }, 4000);
    render();
    return;
  }
  clearTimeout(state.armedForget);
  state.armedForget = null;
  state.busy = true;
  render();
  const key = state.profile.profileKey;
  try {
    await invoke('forget_learning_profile', { profileKey: key });
    // Not loaded again: loading would create the profile anew.
    state.knowledge = { controls: [], hints: [], interactions: [], observations: [], profile: state.profile };
    state.forgotten = true;
    setStatus(`Forgot everything learnt for ${profileWords(state.profile)}`, 'ok');
  } catch (message) {
    setStatus(`The profile was not forgotten: ${learningFailureText(message)}`, 'error');
    noteFailure(message);
  } finally {
    state.busy = false;
    render();
  }
}

async function deleteHint(hintId) {
  try {
    await invoke('delete_learning_hint', { profileKey: state.profile.profileKey, hintId });
    setStatus('Hint deleted', 'ok');
  } catch (message) {
    setStatus(`The hint was not deleted: ${learningFailureText(message)}`, 'error');
    noteFailure(message);
    render();
    return;
  }
  await reloadKnowledge();
}

async function keepHint() {
  const rows = renderSpeedTable(state.knowledge);
  if (!rows.length) return;
  const best = { ...rows[0] };
  try {
    await invoke('upsert_learning_hint', {
      request: fastestSettingsHint({ profileKey: state.profile.profileKey, best, decidedAtMs: Date.now() }),
    });
    setStatus('Fastest settings kept as a hint', 'ok');
  } catch (message) {
    setStatus(`The hint was not kept: ${learningFailureText(message)}`, 'error');
    noteFailure(message);
    render();
    return;
  }
  await reloadKnowledge();
}

function onClick(event) {
  const button = event.target.closest('button');
  if (!button || !root?.contains(button)) return;
  if (button.id === 'learning-reload') reloadKnowledge();
  else if (button.id === 'learning-forget') forgetProfile();
  else if (button.id === 'learning-keep-hint') keepHint();
  else if (button.id === 'learning-autotune-run') runAutotune();
  else if (button.id === 'learning-autotune-cancel') autotuner().cancel();
  else if (button.id === 'learning-autotune-use') useAutotuneChoice();
  else if (button.id === 'learning-reset') askReset(button);
  else if (button.id === 'learning-show-all') {
    state.showAll = true;
    render();
  } else if (button.classList.contains('learning-delete-hint')) deleteHint(button.dataset.hintId);
}

function onChange(event) {
  if (event.target.id === 'learning-autotune-apply') state.applyAutotune = event.target.checked;
}

export function mountLearning(container) {
  root = container;
  root.addEventListener('click', onClick);
  root.addEventListener('change', onChange);
  lastAutotuneState = autotuner().status().state;
  stopAutotune = autotuner().subscribe(onAutotune);
  state.profile = previewController().profile();
  state.knowledge = null;
  state.showAll = false;
  state.confirmReset = false;
  state.movedTo = null;
  render();
  reloadKnowledge({ announce: true });
}

export function unmountLearning() {
  clearTimeout(state.armedForget);
  state.armedForget = null;
  root?.removeEventListener('click', onClick);
  root?.removeEventListener('change', onChange);
  stopAutotune?.();
  stopAutotune = null;
  root = null;
}
