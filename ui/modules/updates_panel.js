// The Updates card of the Settings area: the installed version, a check of
// the signed release channel, the install of a newer release with its
// progress, and the confirmation of a start made by the updater.

import { invoke, listen } from './bridge.js';
import { disabledWhy, html, morph, raw } from './dom.js';
import { icon } from './icons.js';
import { setStatus } from './status.js';
import { checkFailure, describeCheck, describeProgress, pendingConfirmation } from './update_state.js';

const installed = globalThis.strandelShell?.version ?? '';

const state = {
  busy: null,       // 'checking' | 'installing'
  check: null,      // describeCheck of the last answer
  progress: null,   // describeProgress of the last event
  error: null,      // the last native message, verbatim
  checkFailed: false, // the last check did not reach the channel
  updatedTo: null,  // the version this start confirmed
};

// In place, so the button pressed keeps its focus.
function redraw() {
  const card = document.getElementById('updates-card');
  if (card) morph(card, updatesCardBody());
}

function releaseBlock(check) {
  if (!check) return '';
  if (!check.newer) {
    return html`<p class="updates-newest" id="updates-result">${raw(icon('check', 'icon icon-sm'))}${check.headline}</p>`;
  }
  return html`<div class="updates-release" id="updates-result">
      <p class="updates-headline">${raw(icon('spark', 'icon icon-sm'))}<strong id="updates-version">${check.headline}</strong></p>
      <dl class="facts">
        <dt>Published</dt><dd id="updates-date">${check.date}</dd>
        <dt>Download</dt><dd id="updates-size">${check.size}</dd>
      </dl>
      ${raw(check.notes ? html`<pre class="updates-notes" id="updates-notes">${check.notes}</pre>` : '')}
    </div>`;
}

function progressBlock(progress) {
  if (!progress) return '';
  const width = progress.fraction === null ? 0 : Math.round(progress.fraction * 100);
  return html`<div class="updates-progress">
      <div class="map-progress is-inline ${raw(progress.fraction === null ? 'is-indeterminate' : '')}"><span style="width:${width}%"></span></div>
      <p class="muted" id="updates-progress-text">${progress.text}</p>
    </div>`;
}

export function updatesCard() {
  return html`<section class="card" id="updates-card" aria-labelledby="updates-title">${raw(updatesCardBody())}</section>`;
}

function updatesCardBody() {
  const { busy, check, progress, error, updatedTo, checkFailed } = state;
  const failure = checkFailed && error ? checkFailure(error, installed) : null;
  const pill = updatedTo ? ['ok', `Updated to ${updatedTo}`]
    : failure ? ['warn', failure.pill]
      : check?.newer ? ['warn', 'Update available']
        : check ? ['ok', 'Up to date'] : ['neutral', 'Not checked'];
  const canInstall = check?.newer && !busy;
  const wait = { checking: 'Wait until the check has finished.', installing: 'Wait until the update has been installed.' }[busy] ?? null;
  return html`<header class="card-header card-header-row">
      <div><h2 id="updates-title">Updates</h2>
        <p>New releases come signed from the workbench's release channel and are checked before they are installed.</p></div>
      <span class="pill pill-${pill[0]}" id="updates-state">${pill[1]}</span>
    </header>
    <dl class="facts"><dt>Installed version</dt><dd id="updates-installed">${installed || '\u2014'}</dd></dl>
    ${raw(updatedTo ? html`<p class="updates-newest" id="updates-updated">${raw(icon('check', 'icon icon-sm'))}Updated to ${updatedTo}</p>` : '')}
    ${raw(busy === 'checking' ? html`<p class="muted" id="updates-checking">Checking the release channel\u2026</p>` : '')}
    ${raw(releaseBlock(check))}
    ${raw(progressBlock(progress))}
    ${raw(error ? html`<p class="panel-error" id="updates-error" role="alert">${failure ? failure.text : error}</p>` : '')}
    <div class="card-actions">
      <button type="button" class="button" id="updates-check" ${disabledWhy(wait)}>${raw(icon('refresh', 'icon icon-sm'))}Check for updates</button>
      ${raw(check?.newer ? html`<button type="button" class="button button-primary" id="updates-install" ${disabledWhy(canInstall ? null : wait)}>${raw(icon('play', 'icon icon-sm'))}Download and install</button>` : '')}
    </div>`;
}

async function checkForUpdate() {
  if (state.busy) return;
  state.busy = 'checking';
  state.error = null;
  state.checkFailed = false;
  state.progress = null;
  setStatus('Checking for updates\u2026', 'busy');
  redraw();
  try {
    state.check = describeCheck(await invoke('check_for_update'));
    setStatus(state.check.headline, 'ok');
  } catch (message) {
    state.check = null;
    state.error = String(message);
    state.checkFailed = true;
    setStatus(checkFailure(message, installed).text, 'error');
  } finally {
    state.busy = null;
    redraw();
  }
}

async function install() {
  if (state.busy || !state.check?.newer) return;
  state.busy = 'installing';
  state.error = null;
  state.checkFailed = false;
  state.progress = { phase: 'starting', text: `Preparing to install ${state.check.version}`, fraction: null };
  setStatus(`Installing ${state.check.version}\u2026`, 'busy');
  redraw();
  try {
    await invoke('download_and_install_update', { expectedVersion: state.check.version });
    // The program is closing; the updater takes it from here.
    state.progress = describeProgress({ phase: 'handoff' });
    setStatus('The workbench closes and the new version starts', 'busy');
  } catch (message) {
    state.progress = null;
    state.error = String(message);
    setStatus(`The update was not installed: ${message}`, 'error');
  } finally {
    state.busy = null;
    redraw();
  }
}

// Progress arrives while the install command runs, one event per chunk of
// the download: the card is drawn at most once a frame.
let drawPending = false;
listen('qrn-update-progress', (event) => {
  if (state.busy !== 'installing') return;
  state.progress = describeProgress(event);
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    redraw();
  });
});

export function handleUpdatesClick(button) {
  if (button.id === 'updates-check') checkForUpdate();
  else if (button.id === 'updates-install') install();
  else return false;
  return true;
}

// At start: a program the updater started confirms once the page runs and
// the native side has answered, or the updater puts the old version back.
export async function confirmUpdatedStart() {
  let pending;
  try {
    pending = pendingConfirmation(await invoke('pending_update_startup'));
  } catch (message) {
    setStatus(`Could not read how the workbench was started: ${message}`, 'warn');
    return;
  }
  if (!pending) return;
  try {
    await invoke('confirm_update_startup', { sessionId: pending.sessionId });
    state.updatedTo = pending.version;
    setStatus(`Updated to ${pending.version}`, 'ok');
  } catch (message) {
    state.error = String(message);
    setStatus(`The update could not be confirmed: ${message}`, 'error');
  }
  redraw();
}
