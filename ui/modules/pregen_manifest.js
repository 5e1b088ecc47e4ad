// The dry-run job manifest the page builds from its form: the allowed
// values of a step and the JSON text handed to the native checks.

export const MANIFEST_SCHEMA = 'orven-strandel.pregen-job.v1';
export const LOADERS = ['neoforge', 'unknown'];
export const STEP_STATUSES = ['open', 'done', 'active', 'on hold', 'dropped'];
export const STEP_SHAPES = ['circle', 'quadrant', 'rectangle', 'chunk_list'];
export const STEP_PATTERNS = ['csv', 'loop', 'world', 'spiral', 'region', 'radial', 'concentric', 'inside-out', 'outside-in'];
export const RESOURCE_PROFILES = ['lowest', 'medium', 'very_high_safe', 'whole_processor', 'very-high-but-system-safe',
  'use-the-whole-processor'];

// The manifest's text fields, in the order the form shows them.
export const MANIFEST_FIELDS = [
  { key: 'jobId', label: 'Job id' },
  { key: 'minecraftVersion', label: 'Minecraft version' },
  { key: 'loader', label: 'Loader', choices: LOADERS },
  { key: 'seed', label: 'Seed' },
  { key: 'dimension', label: 'Dimension' },
  { key: 'worldName', label: 'World name' },
];

// Safety flags have three states: unset (left out), true, false.
export const SAFETY_FLAGS = [
  { key: 'liveInstanceWrite', label: 'Live instance writes', safe: false },
  { key: 'requiresExplicitWorkspace', label: 'Requires an explicit workspace', safe: true },
  { key: 'requiresEulaConfirmation', label: 'Requires EULA confirmation', safe: true },
];

export function newStep(index) {
  return { id: `step-${index}`, status: 'open', shape: 'circle', pattern: 'spiral', resourceProfile: 'medium' };
}

export function defaultManifestForm() {
  return {
    jobId: 'dry-run-1',
    minecraftVersion: '1.21.1',
    loader: 'neoforge',
    seed: '12345',
    dimension: 'minecraft:overworld',
    worldName: 'world',
    steps: [newStep(1)],
    safety: { liveInstanceWrite: false, requiresExplicitWorkspace: true, requiresEulaConfirmation: true },
  };
}

// The manifest object: the fields as typed (the native side judges them),
// the steps in order, and only the safety flags that are set.
export function manifestFromForm(form) {
  const manifest = { schema: MANIFEST_SCHEMA };
  for (const { key } of MANIFEST_FIELDS) manifest[key] = String(form[key] ?? '');
  manifest.steps = (form.steps ?? []).map((s) => ({
    id: String(s.id ?? ''), status: s.status, shape: s.shape, pattern: s.pattern, resourceProfile: s.resourceProfile,
  }));
  const safety = {};
  for (const { key } of SAFETY_FLAGS) {
    if (form.safety?.[key] === true || form.safety?.[key] === false) safety[key] = form.safety[key];
  }
  manifest.safety = safety;
  return manifest;
}

export function manifestJson(form) {
  return JSON.stringify(manifestFromForm(form), null, 2);
}
