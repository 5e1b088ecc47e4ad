// The picked source profile survives a restart as the other settings do: its
// path and chosen archives are kept in the settings document
// ("settings"."sources") and read again at start.

import { invoke } from './bridge.js';
import { isMissingBrellocConfig, keptSourceKeys } from './source_summary.js';
import { onSourceSelection, setSourceSelection, sourceSelection } from './source_selection.js';
import { updateSettingsDocument } from './settings_store.js';

// A profile's summary and Brelloc configuration; throws the summary's
// message. `brellocError` is a failure other than a missing configuration.
export async function readSourceProfile(profilePath) {
  const summary = await invoke('load_source_profile_summary', { profilePath });
  let brelloc = null;
  let brellocError = null;
  try {
    brelloc = await invoke('load_brelloc_profile_config', { profilePath });
  } catch (message) {
    if (!isMissingBrellocConfig(message)) brellocError = String(message);
  }
  return { summary, brelloc, brellocError };
}

// What the settings document keeps of the picked profile, or null.
export function keptSourceProfile(document) {
  const sources = document?.settings?.sources;
  if (!sources || typeof sources !== 'object' || typeof sources.profilePath !== 'string' || !sources.profilePath) return null;
  const keys = Array.isArray(sources.selectedSourceKeys) ? sources.selectedSourceKeys.filter((k) => typeof k === 'string') : [];
  return { profilePath: sources.profilePath, selectedSourceKeys: keys };
}

let lastKept = null;

function keyOf(selection) {
  return JSON.stringify([selection.profilePath ?? null, selection.profilePath ? selection.selectedSourceKeys : []]);
}

// Keeps every pick from now on, and picks the profile the settings name
// again unless one was picked meanwhile.
// A profile that can no longer be read is left unpicked (and stays named
// in the settings until another is picked); answers its message then.
export async function restoreSourceProfile() {
  // Kept from the start: a profile picked while the settings are still
  // being read is kept, and the kept one is then not picked over it.
  onSourceSelection((selection) => {
    const key = keyOf(selection);
    if (key === lastKept) return;
    lastKept = key;
    updateSettingsDocument((settings) => ({
      ...settings,
      sources: selection.profilePath
        ? { profilePath: selection.profilePath, selectedSourceKeys: selection.selectedSourceKeys } : {},
    })).catch((message) => console.error(`the source profile could not be kept: ${message}`));
  });
  let problem = null;
  try {
    const result = await invoke('load_qrn_settings');
    const kept = keptSourceProfile(result.status === 'loaded' ? result.document : null);
    if (kept && !sourceSelection().profilePath) {
      lastKept = keyOf(kept);
      try {
        const { summary, brelloc } = await readSourceProfile(kept.profilePath);
        if (!sourceSelection().profilePath) {
          const restored = { ...kept, selectedSourceKeys: keptSourceKeys(summary, kept.selectedSourceKeys), summary, brelloc };
          lastKept = keyOf(restored);  // picked again, not picked anew: nothing to keep
          setSourceSelection(restored);
        }
      } catch (message) {
        problem = `The source profile ${kept.profilePath} could not be read again: ${message}`;
      }
    }
  } catch (message) {
    problem = String(message);
  }
  return problem;
}
