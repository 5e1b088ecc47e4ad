// The source profile the user picked in the Sources area, shared with the
// Preview: its path, the archives selected for the preview stack, and its
// summary (for its name and declared biome colours).

const state = { profilePath: null, selectedSourceKeys: [], summary: null };
const listeners = new Set();

export function sourceSelection() {
  return { ...state, selectedSourceKeys: [...state.selectedSourceKeys] };
}

export function setSourceSelection({ profilePath = null, selectedSourceKeys = [], summary = null }) {
  state.profilePath = profilePath || null;
  state.selectedSourceKeys = state.profilePath ? [...selectedSourceKeys] : [];
  state.summary = state.profilePath ? summary : null;
  for (const listener of listeners) listener(sourceSelection());
}

export function onSourceSelection(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function profileDisplayName(selection) {
  return selection.summary?.profileName || selection.profilePath?.split('/').filter(Boolean).at(-1) || 'Source profile';
}
