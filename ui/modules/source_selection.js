// The source profile the user picked in the Sources area, shared with the
// Preview: its path, the archives selected for the preview stack, its
// summary (for its name and declared biome colours) and its Brelloc terrain
// configuration when it carries one.

const state = { profilePath: null, selectedSourceKeys: [], summary: null, brelloc: null };
const listeners = new Set();

export function sourceSelection() {
  return { ...state, selectedSourceKeys: [...state.selectedSourceKeys] };
}

export function setSourceSelection({ profilePath = null, selectedSourceKeys = [], summary = null, brelloc = null }) {
  state.profilePath = profilePath || null;
  state.selectedSourceKeys = state.profilePath ? [...selectedSourceKeys] : [];
  state.summary = state.profilePath ? summary : null;
  state.brelloc = state.profilePath ? brelloc : null;
  for (const listener of listeners) listener(sourceSelection());
}

export function onSourceSelection(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function profileDisplayName(selection) {
  return selection.summary?.profileName || selection.profilePath?.split('/').filter(Boolean).at(-1) || 'Source profile';
}
