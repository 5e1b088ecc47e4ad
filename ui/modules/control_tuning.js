// The tuning commands of the control channel, over the settings document:
// the tuning values live in its "settings"."tuning" object.
//
//   tuning.get    answers { tuning, revision }
//   tuning.set    payload: an object of values laid over the stored ones
//                 (null removes a value); answers { tuning, revision }
//   tuning.reset  removes every value; answers { tuning: {}, revision }
//
// revision counts the changes made through the channel since the page
// loaded. A request that names a stateRevision other than the current one is
// refused, so a peer never overwrites changes it has not seen.

import { invoke } from './bridge.js';
import { controlError, registerControlHandler } from './control_channel.js';
import { tuningChangeProblem } from './preview_state.js';
import { updateSettingsDocument } from './settings_store.js';

let revision = 0;

function plainObject(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
}

async function loadDocument() {
  const result = await invoke('load_qrn_settings');
  return result.status === 'loaded' ? result.document : null;
}

function tuningOf(document) {
  return { ...(plainObject(plainObject(document?.settings)?.tuning) ?? {}) };
}

// Writes the tuning `change` makes of the stored one, through the page's one
// queue of settings writes (which tells the parts of the page that hold the
// document).
async function saveTuning(change) {
  let tuning = null;
  await updateSettingsDocument((settings) => {
    tuning = change(tuningOf({ settings }));
    return { ...settings, tuning };
  });
  revision += 1;
  return { tuning, revision };
}

function staleRevision(request) {
  const wanted = request.stateRevision;
  if (wanted === null || wanted === undefined || wanted === revision) return null;
  return controlError(request, 'STATE_REVISION_MISMATCH',
    `Tuning is at revision ${revision}, not ${wanted}.`);
}

async function settingsCall(request, work) {
  try {
    return await work();
  } catch (message) {
    return controlError(request, 'SETTINGS_FAILED', typeof message === 'string' ? message : String(message));
  }
}

export function registerTuningHandlers() {
  registerControlHandler('tuning.get', (payload, request) => settingsCall(request, async () => {
    return { tuning: tuningOf(await loadDocument()), revision };
  }));

  registerControlHandler('tuning.set', (payload, request) => {
    const values = plainObject(payload);
    if (!values) return controlError(request, 'ARGUMENT_INVALID', 'tuning.set needs an object of tuning values.');
    // Checked like viewport.set: a value the preview would ignore is refused
    // and nothing is stored.
    const problem = tuningChangeProblem(values);
    if (problem) return controlError(request, 'ARGUMENT_INVALID', problem);
    return staleRevision(request) ?? settingsCall(request, () => saveTuning((tuning) => {
      for (const [key, value] of Object.entries(values)) {
        if (value === null) delete tuning[key];
        else tuning[key] = value;
      }
      return tuning;
    }));
  });

  registerControlHandler('tuning.reset', (payload, request) => staleRevision(request)
    ?? settingsCall(request, () => saveTuning(() => ({}))));
}
