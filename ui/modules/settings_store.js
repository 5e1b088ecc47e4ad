// The page's settings: read from and written to the settings document
// through the native commands. The document keeps members this page does not
// know, so settings of other areas survive a save from here.

import { invoke } from './bridge.js';

export const SCHEMA = 'orven-qrn-settings';

export const defaults = Object.freeze({
  appearance: Object.freeze({ mode: 'dark', accent: 'teal', density: 'comfortable', theme: null }),
  workspace: Object.freeze({ startArea: 'preview', confirmDestructive: true, reduceMotion: false }),
});

export const choices = {
  mode: ['dark', 'light', 'system'],
  accent: ['teal', 'amber', 'violet', 'azure', 'rose'],
  density: ['comfortable', 'compact'],
};

function pick(value, allowed, fallback) {
  return allowed.includes(value) ? value : fallback;
}

function plainObject(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

// The page's view of a settings object: known values checked, defaults
// filled in.
export function normalise(settings) {
  const appearance = plainObject(settings?.appearance);
  const workspace = plainObject(settings?.workspace);
  return {
    appearance: {
      mode: pick(appearance.mode, choices.mode, defaults.appearance.mode),
      accent: pick(appearance.accent, choices.accent, defaults.appearance.accent),
      density: pick(appearance.density, choices.density, defaults.appearance.density),
      theme: typeof appearance.theme === 'string' && appearance.theme ? appearance.theme : null,
    },
    workspace: {
      startArea: typeof workspace.startArea === 'string' ? workspace.startArea : defaults.workspace.startArea,
      confirmDestructive: typeof workspace.confirmDestructive === 'boolean'
        ? workspace.confirmDestructive : defaults.workspace.confirmDestructive,
      reduceMotion: typeof workspace.reduceMotion === 'boolean'
        ? workspace.reduceMotion : defaults.workspace.reduceMotion,
    },
  };
}

// The whole document to save: the loaded one with this page's values laid
// over its own.
export function buildDocument(loadedDocument, values) {
  const base = plainObject(loadedDocument);
  const settings = plainObject(base.settings);
  return {
    ...base,
    schema: SCHEMA,
    version: 1,
    settings: {
      ...settings,
      appearance: { ...plainObject(settings.appearance), ...values.appearance },
      workspace: { ...plainObject(settings.workspace), ...values.workspace },
    },
  };
}

export async function loadSettings() {
  const result = await invoke('load_qrn_settings');
  const values = normalise(result.status === 'loaded' ? result.document.settings : null);
  return { result, values };
}

// Every part of the page writes the settings document through here, one
// write at a time: each reads the file as the write before it left it, so a
// Preview choice made while another part saves is not written over.
let writes = Promise.resolve();

function settingsWrite(work) {
  const run = writes.then(work, work);
  writes = run.catch(() => {});
  return run;
}

// The page's values laid over the document as the file holds it now (the
// one the page loaded when the file cannot be read), so what other areas
// wrote since stays.
export function saveSettings(loadedDocument, values) {
  return settingsWrite(async () => {
    const current = await invoke('load_qrn_settings');
    const document = buildDocument(current.status === 'loaded' ? current.document : loadedDocument, values);
    const result = await invoke('save_qrn_settings', { document });
    return { result, document };
  });
}

// Changes one part of the settings document on disk, as read now, and
// tells the parts of the page that hold the document.
export function updateSettingsDocument(change) {
  return settingsWrite(async () => {
    const result = await invoke('load_qrn_settings');
    const base = result.status === 'loaded' ? plainObject(result.document) : {};
    const settings = change({ ...plainObject(base.settings) });
    const document = { ...base, schema: SCHEMA, version: 1, settings };
    await invoke('save_qrn_settings', { document });
    dispatchEvent(new CustomEvent('qrn-settings-document-saved', { detail: { document } }));
    return document;
  });
}

// The Preview's own choices in the settings document ("settings"."preview").
export function previewSettingsOf(document) {
  return plainObject(plainObject(document?.settings).preview);
}

// Colours a user theme may set, and the style variables they drive.
const themeColours = {
  background: '--bg',
  surface: '--surface',
  surfaceRaised: '--surface-2',
  border: '--border',
  text: '--text',
  muted: '--text-muted',
  accent: '--accent',
};

export function themeName(theme) {
  const name = theme?.document?.name;
  return typeof name === 'string' && name.trim() ? name.trim() : theme.source.replace(/\.json$/i, '');
}

export function themeColoursOf(theme) {
  const colours = plainObject(theme?.document?.colors);
  const out = {};
  for (const [key, variable] of Object.entries(themeColours)) {
    const value = colours[key];
    if (typeof value === 'string' && CSS.supports('color', value)) out[variable] = value;
  }
  return out;
}

let appliedVariables = [];
let systemQuery = null;

// The colour scheme a theme sets ('dark' or 'light'), or null when it
// leaves the scheme to the user's choice.
export function themeSchemeOf(theme) {
  const mode = theme?.document?.mode;
  return mode === 'dark' || mode === 'light' ? mode : null;
}

// Puts the appearance on the page at once; saving is separate.
export function applyAppearance(values, themes = []) {
  const root = document.documentElement;
  const { appearance, workspace } = values;
  const theme = themes.find((t) => t.source === appearance.theme);
  let mode = themeSchemeOf(theme) ?? appearance.mode;
  if (mode === 'system') {
    systemQuery ??= matchMedia('(prefers-color-scheme: dark)');
    mode = systemQuery.matches ? 'dark' : 'light';
  }
  root.dataset.theme = mode;
  root.dataset.accent = appearance.accent;
  root.dataset.density = appearance.density;
  root.dataset.motion = workspace.reduceMotion ? 'reduced' : 'full';
  for (const variable of appliedVariables) root.style.removeProperty(variable);
  appliedVariables = [];
  if (theme) {
    for (const [variable, value] of Object.entries(themeColoursOf(theme))) {
      root.style.setProperty(variable, value);
      appliedVariables.push(variable);
    }
  }
}
