// The Chunks area's reset card: "Reset selected chunks" with the shared
// in-page confirmation, the running reset, the package it made, and the
// world's packages with their journal and "Restore" ("Discard" for one whose
// reset never changed the world), and the question when the window is closed
// while a reset or restore runs. Every write is the back end's; this only
// asks. The card is updated in place, so its results and refusals stay where
// the user looks.

import { invoke, listen } from './bridge.js';
import {
  isChangedSinceResetRefusal, journalDetail, journalText, keptLessText, newOperationId, notKeptWarning, planLines,
  rectangleChunks, resetOwnerText, tooLargeText, touchedZones,
} from './chunk_reset.js';
import { cancelConfirmation, confirmInPage, scrollIntoSight } from './confirm.js';
import { busyReason, disabledWhy, html, morph, raw, reasonLine } from './dom.js';
import { dateTimeText, plural } from './format.js';
import { failureMarkup, programLines } from './program_words.js';
import { setStatus } from './status.js';
import { quitAskingAboutUnsavedWork } from './unsaved_work.js';

const panel = {
  host: null,
  ctx: null,        // { profileId, dimensionId, selection, zones, rerender }
  confirming: false,
  overrides: new Set(),  // zone ids the open confirmation overrides
  busy: null,       // text while a reset or restore runs
  error: null,
  summary: null,    // the last package made
  keptLess: null,   // what the last restore could not give back, in words
  packages: null,
  listedFor: null,
  askingClose: false,  // the question about closing the window is open
};

function $(id) {
  return panel.host?.querySelector(`#${id}`);
}

// The confirmation's details: the backup the plan describes, and the zones.
function confirmBody({ chunks, allow, block, operationId }, plan, planError) {
  const lines = plan ? planLines(plan) : null;
  const owners = notKeptWarning(plan);
  const zones = [
    ...allow.map((id) => html`<label class="small"><input type="checkbox" class="chunks-reset-override" value="${id}">
      Override protected zone <code>${id}</code></label>`),
    ...block.map((id) => html`<p class="panel-error small">Protected zone <code>${id}</code> does not allow an override: change the selection.</p>`),
  ].join('');
  return html`<dl class="kv small">
      <dt>Chunks</dt><dd id="chunks-reset-count">${chunks.length}</dd>
      <dt>Files to copy</dt><dd id="chunks-reset-files">${lines ? lines.files : 'counting\u2026'}</dd>
      <dt>Space needed</dt><dd id="chunks-reset-space">${lines ? lines.space : 'counting\u2026'}</dd>
      <dt>Operation</dt><dd><code id="chunks-reset-operation">${operationId}</code></dd>
    </dl>
    ${raw(planError ? html`<p class="panel-error small" id="chunks-reset-plan-error">The reset cannot go ahead: ${planError}</p>` : '')}
    ${raw(owners ? html`<p class="chunks-owner-warning small" id="chunks-reset-owner-warning">${owners}</p>` : '')}
    ${raw(zones)}`;
}

// A package whose reset never changed the world has nothing to restore: it can only go.
function packageAction(p) {
  const busy = panel.busy ? busyReason(panel.busy) : null;
  if (p.journalState === 'interrupted') {
    return html`<button type="button" class="button chunks-reset-discard" data-operation="${p.operationId}"
      ${disabledWhy(busy)}>Discard</button>`;
  }
  const broken = p.error ? `This package cannot be restored: ${p.error}` : null;
  return html`<button type="button" class="button chunks-reset-restore" data-operation="${p.operationId}"
      data-dimension="${p.dimensionId ?? ''}" ${disabledWhy(busy ?? broken)}>Restore</button>
    ${raw(reasonLine(`chunks-package-${p.operationId}-reason`, broken))}`;
}

// Why "Reset selected chunks" cannot be pressed, or null.
function resetReason(chunks) {
  if (panel.busy) return busyReason(panel.busy);
  if (panel.confirming) return 'Answer the question about the reset first.';
  if (!panel.ctx.profileId) return 'Choose a managed world first.';
  if (!panel.ctx.dimensionId) return 'Choose a dimension first.';
  if (chunks === null) return tooLargeText(panel.ctx.selection);
  if (!chunks.length) return 'Mark the chunks to reset first: shift-drag on the grid.';
  return null;
}

function packagesMarkup() {
  if (!panel.packages) return html`<p class="muted small" id="chunks-reset-reading">Reading packages\u2026</p>`;
  if (!panel.packages.length) return html`<p class="muted small" id="chunks-reset-packages">No resets yet.</p>`;
  return html`<ul class="worlds-list" id="chunks-reset-packages">${raw(panel.packages.map((p) => html`<li id="chunks-package-${p.operationId}">
    <div><code>${p.operationId}</code> <span class="muted small">${p.dimensionId ?? ''}</span></div>
    <div class="small">${plural(p.chunkCount, 'chunk')}, ${plural(p.files.length, 'file')}; <span class="chunks-reset-journal">${journalText(p)}</span>
      ${raw(p.modifiedUnix ? html` \u00b7 ${dateTimeText(p.modifiedUnix * 1000)}` : '')}${
      raw(journalDetail(p) ? html`<code class="panel-error-detail chunks-reset-journal-detail">${journalDetail(p)}</code>` : '')}</div>
    ${raw(packageAction(p))}
  </li>`).join(''))}</ul>`;
}

function markup() {
  const sel = panel.ctx.selection;
  const chunks = rectangleChunks(sel);
  const why = resetReason(chunks);
  const s = panel.summary;
  return html`<section class="panel-card" aria-labelledby="chunks-reset-title">
    <h2 class="panel-title" id="chunks-reset-title">Reset chunks</h2>
    <p class="muted small">The game generates reset chunks anew. Every touched file is copied and verified first; Restore puts them back.</p>
    ${raw(chunks === null ? html`<p class="panel-error small" id="chunks-reset-too-large">${tooLargeText(sel)}</p>` : '')}
    <div class="worlds-actions" id="chunks-reset-row">
      <button type="button" class="button" id="chunks-reset-start" ${disabledWhy(why)}>Reset selected chunks</button></div>
    ${raw(reasonLine('chunks-reset-reason', panel.busy || panel.confirming || chunks === null ? null : why))}
    ${raw(panel.busy ? html`<p class="pregen-busy small" id="chunks-reset-busy" role="status">${panel.busy}</p>` : '')}
    ${raw(panel.error ? failureMarkup('chunks-reset-error', programLines(panel.error)) : '')}
    ${raw(s ? html`<p class="small" id="chunks-reset-summary">Package <code>${s.operation_id}</code>: ${plural(s.chunks.length, 'chunk')} reset in ${plural(s.files.length, 'file')}, copies kept.</p>` : '')}
    ${raw(resetOwnerText(s) ? html`<p class="chunks-owner-warning small" id="chunks-reset-owner-not-kept">Package ${s.operation_id}: ${resetOwnerText(s)}</p>` : '')}
    ${raw(panel.keptLess ? html`<p class="chunks-owner-warning small" id="chunks-restore-kept-less">${panel.keptLess}</p>` : '')}
    <h3 class="panel-title">Packages</h3>
    ${raw(packagesMarkup())}
  </section>`;
}

async function listPackages() {
  const profileId = panel.ctx?.profileId;
  if (!profileId) return;
  panel.listedFor = profileId;
  try {
    panel.packages = await invoke('list_managed_world_chunk_operations', { profileId });
  } catch (error) {
    panel.packages = [];
    panel.error = `Could not list the reset packages: ${error}`;
  }
  draw();
}

// Brings a result or refusal into view without moving the rest of the panel.
function reveal(element) {
  element?.scrollIntoView({ block: 'nearest' });
}

async function askReset(button) {
  const chunks = rectangleChunks(panel.ctx.selection);
  const { allow, block } = touchedZones(panel.ctx.zones, chunks);
  const { profileId, dimensionId } = panel.ctx;
  const request = { profileId, dimensionId, chunks, allow, block, operationId: newOperationId() };
  const plan = invoke('plan_managed_world_chunk_reset', { profileId, dimensionId, chunks })
    .then((answer) => ({ body: confirmBody(request, answer, null), ready: !block.length }))
    .catch((error) => ({ body: confirmBody(request, null, String(error)), ready: false }));
  panel.confirming = true;
  panel.overrides = new Set();
  draw();
  const go = await confirmInPage(button.parentElement, {
    id: 'chunks-reset-confirm',
    title: `Reset ${plural(chunks.length, 'chunk')}?`,
    body: confirmBody(request, null, null),
    confirmLabel: 'Copy and reset',
    until: plan,
  });
  panel.confirming = false;
  if (!go) {
    draw();
    return;
  }
  await runReset(request, [...panel.overrides]);
}

// For the world, dimension and chunks the confirmation named.
async function runReset({ profileId, dimensionId, chunks, operationId }, overrides) {
  panel.error = null;
  panel.keptLess = null;
  panel.busy = `Copying and resetting ${plural(chunks.length, 'chunk')}\u2026`;
  setStatus(panel.busy, 'busy');
  draw();
  let status = null;
  try {
    panel.summary = await invoke('reset_managed_world_chunks', {
      profileId, dimensionId, operationId, chunks, protectionOverrideIds: overrides,
    });
    const done = `Reset ${plural(chunks.length, 'chunk')}; package ${operationId} keeps the copies.`;
    const owners = resetOwnerText(panel.summary);
    status = owners ? [`${done} ${owners}`, 'warn'] : [done, 'ok'];
  } catch (error) {
    panel.error = `The reset stopped: ${error}`;
    status = [programLines(panel.error).message, 'error'];
  }
  panel.busy = null;
  dropCloseQuestion();
  await listPackages();
  panel.ctx.rerender?.();
  setStatus(...status);
  reveal($('chunks-reset-error') ?? $('chunks-reset-summary'));
}

async function runRestore(button) {
  const { operation: operationId, dimension: dimensionId } = button.dataset;
  const restore = await confirmInPage(button, {
    id: 'chunks-restore-confirm',
    title: `Restore package ${operationId}?`,
    lines: ['The files it lists go back to their copies; anything the game wrote into those files since the reset is lost.'],
    confirmLabel: 'Restore',
  });
  if (restore) await restorePackage(operationId, dimensionId, false);
}

async function restorePackage(operationId, dimensionId, overwriteChanged) {
  panel.error = null;
  panel.keptLess = null;
  panel.busy = `Restoring ${operationId}\u2026`;
  setStatus(panel.busy, 'busy');
  draw();
  let status;
  let refusal = null;
  try {
    const answer = await invoke('restore_managed_world_chunks', {
      profileId: panel.ctx.profileId, dimensionId, operationId, overwriteChanged,
    });
    const less = keptLessText(answer);
    panel.keptLess = less && `Package ${operationId}: ${less}`;
    status = less ? [`Restored package ${operationId}; ${less}`, 'warn'] : [`Restored package ${operationId}.`, 'ok'];
    // The line about the reset that made it no longer holds.
    if (panel.summary?.operation_id === operationId) panel.summary = null;
  } catch (error) {
    if (!overwriteChanged && isChangedSinceResetRefusal(error)) refusal = String(error);
    else panel.error = `The restore stopped: ${error}`;
    status = [panel.error ? programLines(panel.error).message : `${refusal}.`, 'error'];
  }
  panel.busy = null;
  dropCloseQuestion();
  await listPackages();
  panel.ctx.rerender?.();
  setStatus(...status);
  reveal($('chunks-reset-error') ?? $('chunks-restore-kept-less') ?? $(`chunks-package-${operationId}`));
  if (!refusal) return;
  // Files changed since the reset are only overwritten once the user says so.
  const row = panel.host.querySelector(`.chunks-reset-restore[data-operation="${operationId}"]`);
  const overwrite = row && await confirmInPage(row, {
    id: 'chunks-restore-overwrite-confirm',
    title: 'Overwrite files changed since the reset?',
    lines: [`${refusal}.`],
    confirmLabel: 'Overwrite and restore',
  });
  if (overwrite) {
    await restorePackage(operationId, dimensionId, true);
    return;
  }
  panel.error = `The restore stopped: ${refusal}`;
  draw();
  reveal($('chunks-reset-error'));
}

async function runDiscard(button) {
  const operationId = button.dataset.operation;
  const discard = await confirmInPage(button, {
    id: 'chunks-discard-confirm',
    title: `Discard package ${operationId}?`,
    lines: ['Its reset was interrupted while copying, before any world file changed; the partial copies are removed.'],
    confirmLabel: 'Discard',
  });
  if (!discard) return;
  panel.error = null;
  panel.busy = `Discarding ${operationId}\u2026`;
  draw();
  let status;
  try {
    await invoke('discard_managed_world_chunk_operation', { profileId: panel.ctx.profileId, operationId });
    status = [`Discarded package ${operationId}.`, 'ok'];
  } catch (error) {
    panel.error = `Could not discard the package: ${error}`;
    status = [panel.error, 'error'];
  }
  panel.busy = null;
  await listPackages();
  setStatus(...status);
  reveal($('chunks-reset-error'));
}

// What the question says before the window closes during a reset or restore.
const CLOSE_QUESTION = {
  reset: {
    title: 'A chunk reset is running. Stop it and quit?',
    line: 'It stops where it is: the file being replaced is finished, the others are left as they are, and the '
      + 'package\u2019s journal says where it stopped. Restore the package to put the reset files back.',
    keep: 'Keep resetting',
  },
  restore: {
    title: 'A restore is running. Stop it and quit?',
    line: 'It stops where it is: the file being put back is finished, the others stay as the reset left them, and '
      + 'the package\u2019s journal says where it stopped. Restore the package again to put back the rest.',
    keep: 'Keep restoring',
  },
};

// The window was closed while a reset or restore runs, and stays open: the
// question is asked on the Chunks area, where that work shows. Closing the
// window again quits as well.
async function askBeforeClosing({ operation }) {
  if (!panel.host?.isConnected) location.hash = '#/chunks';
  for (let i = 0; i < 100 && !$('chunks-reset-row'); i += 1) await new Promise((done) => setTimeout(done, 20));
  const row = $('chunks-reset-row');
  if (!row) return;
  const words = CLOSE_QUESTION[operation] ?? CLOSE_QUESTION.reset;
  panel.askingClose = true;
  const quit = await confirmInPage(row, {
    id: 'chunks-close-confirm',
    title: words.title,
    lines: [words.line, 'Closing the window again quits too.'],
    confirmLabel: 'Stop and quit',
    cancelLabel: words.keep,
  });
  panel.askingClose = false;
  // Changes another area holds unsaved are asked about before the program ends.
  if (quit) quitAskingAboutUnsavedWork();
}

// A reset or restore that ended leaves nothing to ask about.
function dropCloseQuestion() {
  if (panel.askingClose) cancelConfirmation();
}

listen('chunk-operation-close-requested', askBeforeClosing);

function onClick(event) {
  const button = event.target.closest('button');
  if (!button || button.disabled || !panel.host?.contains(button)) return;
  if (button.id === 'chunks-reset-start') askReset(button);
  else if (button.classList.contains('chunks-reset-restore')) runRestore(button);
  else if (button.classList.contains('chunks-reset-discard')) runDiscard(button);
}

function onChange(event) {
  const box = event.target;
  if (!box.classList?.contains('chunks-reset-override')) return;
  if (box.checked) panel.overrides.add(box.value);
  else panel.overrides.delete(box.value);
}

function draw() {
  if (!panel.host?.isConnected) return;
  morph(panel.host, markup());
  // The question about closing may have been asked while the area still
  // filled in above it: it stays in sight as the cards grow.
  const question = panel.askingClose ? $('chunks-close-confirm') : null;
  if (question) scrollIntoSight(question);
}

// Draws the card into host for the world and selection the Chunks page shows.
export function showResetPanel(host, ctx) {
  if (panel.host !== host) {
    host.addEventListener('click', onClick);
    host.addEventListener('change', onChange);
  }
  panel.host = host;
  // A confirmation asked about other chunks than those marked now; the
  // question about closing the window is about none of them.
  const same = (a, b) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
  if (panel.ctx && !panel.askingClose && (panel.ctx.profileId !== ctx.profileId
      || panel.ctx.dimensionId !== ctx.dimensionId || !same(panel.ctx.selection, ctx.selection))) {
    cancelConfirmation();
  }
  if (panel.ctx?.profileId !== ctx.profileId) {
    panel.summary = null;
    panel.keptLess = null;
    panel.packages = null;
  }
  panel.ctx = ctx;
  draw();
  if (ctx.profileId && panel.listedFor !== ctx.profileId) listPackages();
}
