// The Chunks area's reset card: "Reset selected chunks" with a confirmation,
// the running reset, the package it made, and the world's packages with
// their journal and "Restore". Every write is the back end's; this only asks.

import { invoke } from './bridge.js';
import { journalText, newOperationId, planLines, rectangleChunks, touchedZones } from './chunk_reset.js';
import { confirmInPage } from './confirm.js';
import { html, raw } from './dom.js';
import { setStatus } from './status.js';

const panel = {
  host: null,
  ctx: null,        // { profileId, dimensionId, selection, zones, rerender }
  confirm: null,    // { operationId, chunks, allow, block, plan, planError }
  busy: null,       // text while a reset or restore runs
  error: null,
  summary: null,    // the last package made
  packages: null,
  listedFor: null,
};

function $(id) {
  return panel.host?.querySelector(`#${id}`);
}

function confirmMarkup() {
  const c = panel.confirm;
  const zones = [
    ...c.allow.map((id) => html`<label class="small"><input type="checkbox" class="chunks-reset-override" value="${id}">
      Override protected zone <code>${id}</code></label>`),
    ...c.block.map((id) => html`<p class="panel-error small">Protected zone <code>${id}</code> does not allow an override: change the selection.</p>`),
  ].join('');
  const lines = c.plan ? planLines(c.plan) : null;
  const ready = c.plan && !c.block.length;
  return html`<div id="chunks-reset-confirm">
    <dl class="kv small">
      <dt>Chunks</dt><dd id="chunks-reset-count">${c.chunks.length}</dd>
      <dt>Files to copy</dt><dd id="chunks-reset-files">${lines ? lines.files : 'counting\u2026'}</dd>
      <dt>Space needed</dt><dd id="chunks-reset-space">${lines ? lines.space : 'counting\u2026'}</dd>
      <dt>Operation</dt><dd><code id="chunks-reset-operation">${c.operationId}</code></dd>
    </dl>
    ${raw(c.planError ? html`<p class="panel-error small" id="chunks-reset-plan-error">Could not count the files to copy: ${c.planError}</p>` : '')}
    ${raw(zones)}
    <div class="worlds-actions">
      <button type="button" class="button button-danger" id="chunks-reset-go" ${raw(ready ? '' : 'disabled')}>Copy and reset</button>
      <button type="button" class="button" id="chunks-reset-cancel">Cancel</button>
    </div>
  </div>`;
}

function packagesMarkup() {
  if (!panel.packages) return html`<p class="muted small">Reading packages\u2026</p>`;
  if (!panel.packages.length) return html`<p class="muted small" id="chunks-reset-packages">No resets yet.</p>`;
  return html`<ul class="worlds-list" id="chunks-reset-packages">${raw(panel.packages.map((p) => html`<li>
    <div><code>${p.operationId}</code> <span class="muted small">${p.dimensionId ?? ''}</span></div>
    <div class="small">${p.chunkCount} chunks, ${p.files.length} files; <span class="chunks-reset-journal">${journalText(p)}</span>
      ${raw(p.modifiedUnix ? html` \u00b7 ${new Date(p.modifiedUnix * 1000).toLocaleString()}` : '')}</div>
    <button type="button" class="button chunks-reset-restore" data-operation="${p.operationId}"
      data-dimension="${p.dimensionId ?? ''}" ${raw(panel.busy || p.error ? 'disabled' : '')}>Restore</button>
  </li>`).join(''))}</ul>`;
}

function markup() {
  const chunks = rectangleChunks(panel.ctx.selection);
  const canReset = !panel.busy && panel.ctx.profileId && panel.ctx.dimensionId && chunks && chunks.length;
  const s = panel.summary;
  return html`<section class="panel-card" aria-labelledby="chunks-reset-title">
    <h2 class="panel-title" id="chunks-reset-title">Reset chunks</h2>
    <p class="muted small">The game generates reset chunks anew. Every touched file is copied and verified first; Restore puts them back.</p>
    ${raw(chunks === null ? html`<p class="panel-error small">The selection is too large for one reset.</p>` : '')}
    ${raw(panel.confirm ? confirmMarkup() : html`<div class="worlds-actions">
      <button type="button" class="button" id="chunks-reset-start" ${raw(canReset ? '' : 'disabled')}>Reset selected chunks</button></div>`)}
    ${raw(panel.busy ? html`<p class="pregen-busy small" id="chunks-reset-busy" role="status">${panel.busy}</p>` : '')}
    ${raw(panel.error ? html`<p class="panel-error" id="chunks-reset-error">${panel.error}</p>` : '')}
    ${raw(s ? html`<p class="small" id="chunks-reset-summary">Package <code>${s.operation_id}</code>: ${s.chunks.length} chunks reset in ${s.files.length} files, copies kept.</p>` : '')}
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

async function planReset(confirm) {
  try {
    confirm.plan = await invoke('plan_managed_world_chunk_reset', {
      profileId: panel.ctx.profileId, dimensionId: panel.ctx.dimensionId, chunks: confirm.chunks,
    });
  } catch (error) {
    confirm.planError = String(error);
  }
  if (panel.confirm === confirm) draw();
}

async function runReset() {
  const c = panel.confirm;
  const overrides = [...panel.host.querySelectorAll('.chunks-reset-override:checked')].map((box) => box.value);
  panel.confirm = null;
  panel.error = null;
  panel.busy = `Copying and resetting ${c.chunks.length} chunks\u2026`;
  setStatus(panel.busy, 'busy');
  draw();
  try {
    panel.summary = await invoke('reset_managed_world_chunks', {
      profileId: panel.ctx.profileId, dimensionId: panel.ctx.dimensionId, operationId: c.operationId,
      chunks: c.chunks, protectionOverrideIds: overrides,
    });
    setStatus(`Reset ${c.chunks.length} chunks; package ${c.operationId} keeps the copies.`);
  } catch (error) {
    panel.error = `The reset stopped: ${error}`;
    setStatus(panel.error, 'error');
  }
  panel.busy = null;
  await listPackages();
  panel.ctx.rerender?.();
}

async function runRestore(button) {
  const { operation: operationId, dimension: dimensionId } = button.dataset;
  const restore = await confirmInPage(button, {
    id: 'chunks-restore-confirm',
    title: `Restore package ${operationId}?`,
    lines: ['The files it lists go back to their copies; anything the game wrote into those files since the reset is lost.'],
    confirmLabel: 'Restore',
  });
  if (!restore) return;
  panel.error = null;
  panel.busy = `Restoring ${operationId}\u2026`;
  setStatus(panel.busy, 'busy');
  draw();
  try {
    await invoke('restore_managed_world_chunks', { profileId: panel.ctx.profileId, dimensionId, operationId });
    setStatus(`Restored package ${operationId}.`);
  } catch (error) {
    panel.error = `The restore stopped: ${error}`;
    setStatus(panel.error, 'error');
  }
  panel.busy = null;
  await listPackages();
  panel.ctx.rerender?.();
}

function draw() {
  if (!panel.host?.isConnected) return;
  panel.host.innerHTML = markup();
  $('chunks-reset-start')?.addEventListener('click', () => {
    const chunks = rectangleChunks(panel.ctx.selection);
    const { allow, block } = touchedZones(panel.ctx.zones, chunks);
    const confirm = { operationId: newOperationId(), chunks, allow, block, plan: null, planError: null };
    panel.confirm = confirm;
    draw();
    planReset(confirm);
  });
  $('chunks-reset-cancel')?.addEventListener('click', () => { panel.confirm = null; draw(); });
  $('chunks-reset-go')?.addEventListener('click', runReset);
  for (const button of panel.host.querySelectorAll('.chunks-reset-restore')) {
    button.addEventListener('click', () => runRestore(button));
  }
}

// Draws the card into host for the world and selection the Chunks page shows.
export function showResetPanel(host, ctx) {
  panel.host = host;
  if (panel.ctx?.profileId !== ctx.profileId) {
    panel.confirm = null;
    panel.summary = null;
    panel.packages = null;
  }
  panel.ctx = ctx;
  draw();
  if (ctx.profileId && panel.listedFor !== ctx.profileId) listPackages();
}
