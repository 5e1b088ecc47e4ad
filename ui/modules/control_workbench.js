// The workbench's answers to command-line peers: the viewport, rendering,
// region metrics, profile summaries, auto-tuning and what has been learnt.
// Every answer is plain JSON a script can use; a refused request is an error
// answer with a code and a message that names what was wrong:
//
//   ARGUMENT_INVALID   the payload (a key unknown, missing or of a wrong type)
//   PROFILE_REQUIRED   profile.inspect without a profile to inspect
//   AUTOTUNE_BUSY      autotune.run while a run is going on
//   AUTOTUNE_NOT_RUN   autotune.explain before any run has ended
//   COMMAND_FAILED     the native program refused (its message)
//
// The README lists every payload and answer.

import { AutotuneBusyError } from './autotune_runner.js';
import { autotuner } from './autotune_service.js';
import { invoke } from './bridge.js';
import { controlError, registerControlHandler } from './control_channel.js';
import {
  PayloadError, emptyPayload, profileInspectRequest, regionAnalyticsRequest, viewportAnalyticsRequest,
} from './control_payloads.js';
import { learningExplanation, learningSummary } from './learning_records.js';
import { followPreviewChange, previewController, previewRestored } from './preview_page.js';
import { ViewportChangeError, defaultTuning, tuningFromSettings } from './preview_state.js';
import { sourceSelection } from './source_selection.js';

function refusal(request, error) {
  if (error instanceof PayloadError || error instanceof ViewportChangeError) {
    return controlError(request, 'ARGUMENT_INVALID', error.message);
  }
  if (error instanceof AutotuneBusyError) return controlError(request, 'AUTOTUNE_BUSY', error.message);
  throw error;
}

// A handler whose bad payloads are refused as ARGUMENT_INVALID; anything
// else it throws becomes COMMAND_FAILED in the channel.
function handle(command, work) {
  registerControlHandler(command, async (payload, request) => {
    try {
      return await work(payload, request);
    } catch (error) {
      return refusal(request, error);
    }
  });
}

function renderAnswer(result) {
  return {
    revision: result.revision,
    renderRunId: result.renderRunId,
    tiles: result.tiles,
    tileSize: result.tileSize ?? null,
    stepBlocks: result.stepBlocks ?? null,
    cells: result.cells,
    sampledTiles: result.sampledTiles ?? 0,
    failedTiles: result.failedTiles ?? 0,
    elapsedMs: result.elapsedMs,
    complete: result.complete,
    errors: result.errors ?? [],
  };
}

// The preview takes the tuning values it knows from the settings document;
// a value removed from the document goes back to its default, and values
// the document never named stay as the Preview has them.
let fromSettings = {};

function applySettingsTuning(tuning) {
  const next = tuningFromSettings(tuning);
  const defaults = defaultTuning();
  const patch = { ...next };
  for (const key of Object.keys(fromSettings)) if (!(key in next)) patch[key] = defaults[key];
  fromSettings = next;
  if (!Object.keys(patch).length) return;
  previewController().setTuning(patch);
  followPreviewChange();
}

async function loadTuningFromSettings() {
  try {
    const result = await invoke('load_qrn_settings');
    if (result.status !== 'loaded') return;
    // A Preview that came back after its web process died keeps the tuning
    // it had; later changes of the document still apply.
    if (previewRestored()) fromSettings = tuningFromSettings(result.document?.settings?.tuning);
    else applySettingsTuning(result.document?.settings?.tuning);
  } catch {
    // The Settings area reports an unreadable document.
  }
}

export function registerWorkbenchHandlers() {
  const c = previewController();

  handle('viewport.get', (payload) => {
    emptyPayload(payload, 'viewport.get');
    return c.getViewport();
  });

  // The whole change is checked first: a bad key changes nothing.
  handle('viewport.set', (payload) => {
    const viewport = c.setViewport(payload);
    followPreviewChange();
    return viewport;
  });

  handle('render.viewport', async (payload) => {
    emptyPayload(payload, 'render.viewport');
    return renderAnswer(await c.render());
  });

  handle('analytics.viewport', (payload) => {
    const { gridSize } = viewportAnalyticsRequest(payload);
    return c.scanRegion(null, gridSize ?? undefined);
  });

  handle('analytics.region', (payload) => {
    const { region, gridSize } = regionAnalyticsRequest(payload);
    return c.scanRegion(region, gridSize ?? undefined);
  });

  handle('profile.inspect', (payload, request) => {
    const { profilePath } = profileInspectRequest(payload);
    const path = profilePath ?? c.state.viewport.sourceProfilePath ?? sourceSelection().profilePath;
    if (!path) {
      return controlError(request, 'PROFILE_REQUIRED',
        'No source profile is in use; pass "profilePath" or pick one in the Sources area.');
    }
    return invoke('load_source_profile_summary', { profilePath: path });
  });

  handle('autotune.run', (payload) => autotuner().run(payload));

  handle('autotune.status', (payload) => {
    emptyPayload(payload, 'autotune.status');
    return autotuner().status();
  });

  handle('autotune.cancel', (payload) => {
    emptyPayload(payload, 'autotune.cancel');
    return autotuner().cancel();
  });

  handle('autotune.explain', (payload, request) => {
    emptyPayload(payload, 'autotune.explain');
    return autotuner().explanation()
      ?? controlError(request, 'AUTOTUNE_NOT_RUN', 'No auto-tuning run has ended yet; start one with autotune.run.');
  });

  handle('learning.status', async (payload) => {
    emptyPayload(payload, 'learning.status');
    return { ...learningSummary(await c.loadKnowledge()), autotune: autotuner().status() };
  });

  handle('learning.explain', async (payload) => {
    emptyPayload(payload, 'learning.explain');
    return { ...learningExplanation(await c.loadKnowledge()), autotune: autotuner().explanation() };
  });

  addEventListener('qrn-settings-document-saved', (event) => {
    applySettingsTuning(event.detail.document?.settings?.tuning);
  });
  loadTuningFromSettings();
}
