// Plain logic of the Managed world panel: the managed-world document from
// the editor's fields and back, and the chunks of a staged job.

export const MANAGED_WORLD_SCHEMA = 'orven-strandel.pregen-managed-world.v2';
export const RUNTIME_JOB_SCHEMA = 'orven-strandel.pregen-runtime-job.v2';
export const MAX_JOB_CHUNKS = 1_000_000;
export const LOADERS = ['neoforge', 'fabric', 'forge'];

const ID_RULE = /^[A-Za-z0-9_-]{1,96}$/;

export function validProfileId(id) {
  return ID_RULE.test(id);
}

// The rule of a profile or job id, shown under the field while it is broken.
export const ID_RULE_TEXT = 'Use 1 to 96 plain letters A\u2013Z, digits, - or _ (no spaces or accents), for example main-world.';

// What the Profile id field says, or null while the id is fine.
export function profileIdProblem(id) {
  if (!id) return `Enter a profile id. ${ID_RULE_TEXT}`;
  return validProfileId(id) ? null : ID_RULE_TEXT;
}

// The heap the launch accepts, in MiB.
export const HEAP_MIN_MIB = 512;
export const HEAP_MAX_MIB = 1_048_576;
export const HEAP_RULE_TEXT = `A whole number of MiB from ${HEAP_MIN_MIB} to ${HEAP_MAX_MIB} (4096 is 4 GiB).`;

// A whole number written with digits only (and a sign where allowed).
function wholeNumber(value, { signed = false } = {}) {
  const text = String(value ?? '').trim();
  return (signed ? /^[-+]?\d+$/ : /^\+?\d+$/).test(text) ? Number(text) : null;
}

// What the Heap field says, or null while the heap is one the launch takes.
export function heapProblem(value) {
  const heap = wholeNumber(value);
  return heap !== null && heap >= HEAP_MIN_MIB && heap <= HEAP_MAX_MIB ? null : HEAP_RULE_TEXT;
}

// Why Save cannot store the editor's document yet, or null. The launch
// needs an argument file or a server jar, so a document with neither is
// not saved, nor one with a heap the launch refuses.
export function saveBlocker(form) {
  const id = profileIdProblem(form.profileId);
  if (id) return id;
  if (!form.serverRoot) return 'Enter or choose the server folder.';
  if (!form.worldRoot) return 'Enter the world folder, or scan the server folder to find it.';
  const world = worldFolderUnderServer(form.serverRoot, form.worldRoot).problem;
  if (world) return world;
  if (!form.launchArgsFile && !form.serverJar) {
    return 'Fill in the launch argument file or the server jar: the server starts from one of them.';
  }
  if (heapProblem(form.maxHeapMiB)) return `Correct Heap (MiB): a whole number from ${HEAP_MIN_MIB} to ${HEAP_MAX_MIB}.`;
  return null;
}

// The usual region folder of a dimension, relative to its world folder (as
// the coverage scan takes it).
export function defaultRegionRoot(dimensionId) {
  if (dimensionId === 'minecraft:the_nether') return 'DIM-1/region';
  if (dimensionId === 'minecraft:the_end') return 'DIM1/region';
  if (dimensionId === 'minecraft:overworld') return 'region';
  const [space, path] = dimensionId.includes(':') ? dimensionId.split(':', 2) : ['minecraft', dimensionId];
  return `dimensions/${space}/${path}/region`;
}

// The entity or POI folder beside a region folder: "DIM-1/region" ->
// "DIM-1/entities". The chunk manager reads all three from the document.
export function siblingRoot(regionRoot, name) {
  const cut = regionRoot.replace(/\/+$/, '').replace(/(^|\/)region$/, '');
  return cut === '' ? name : `${cut}/${name}`;
}

// The editor's fields as the stored document. Members the editor does not
// know (kept in `extra`) travel along unchanged.
export function managedWorldDocument(form, extra = {}) {
  const runtime = {
    ...(extra.runtime ?? {}),
    runtimeArtifact: form.runtimeArtifact,
    runtimeArtifactSha256: form.runtimeArtifactSha256,
    javaExecutable: form.javaExecutable,
    maxHeapMiB: Number(form.maxHeapMiB),
  };
  if (form.launchArgsFile) runtime.launchArgsFile = form.launchArgsFile;
  else delete runtime.launchArgsFile;
  if (form.serverJar) runtime.serverJar = form.serverJar;
  else delete runtime.serverJar;
  return {
    ...extra,
    schema: MANAGED_WORLD_SCHEMA,
    profileId: form.profileId,
    serverRoot: form.serverRoot,
    worldRoot: worldFolderUnderServer(form.serverRoot, form.worldRoot).path ?? form.worldRoot,
    externalWorld: Boolean(form.externalWorld),
    fingerprint: form.fingerprint,
    loader: form.loader,
    dimensions: form.dimensions.map((d) => ({
      dimensionId: d.dimensionId,
      regionRoot: d.regionRoot,
      entityRoot: siblingRoot(d.regionRoot, 'entities'),
      poiRoot: siblingRoot(d.regionRoot, 'poi'),
    })),
    runtime,
  };
}

export function formFromDocument(doc) {
  const runtime = doc.runtime ?? {};
  return {
    profileId: doc.profileId ?? '',
    serverRoot: doc.serverRoot ?? '',
    worldRoot: doc.worldRoot ?? '',
    externalWorld: doc.externalWorld === true,
    fingerprint: doc.fingerprint ?? '',
    loader: doc.loader ?? 'neoforge',
    dimensions: (doc.dimensions ?? []).map((d) => ({ dimensionId: d.dimensionId ?? '', regionRoot: d.regionRoot ?? '' })),
    runtimeArtifact: runtime.runtimeArtifact ?? '',
    runtimeArtifactSha256: runtime.runtimeArtifactSha256 ?? '',
    javaExecutable: runtime.javaExecutable ?? '',
    launchArgsFile: runtime.launchArgsFile ?? '',
    serverJar: runtime.serverJar ?? '',
    maxHeapMiB: runtime.maxHeapMiB ?? 4096,
  };
}

// A path under the server root as the document stores it (relative), or
// the path unchanged when it lies elsewhere.
export function relativeToServer(serverRoot, path) {
  const base = serverRoot.replace(/\/+$/, '');
  return path.startsWith(`${base}/`) ? path.slice(base.length + 1) : path;
}

// A path the server folder scan gives (relative to the folder) made whole.
export function underServer(serverRoot, path) {
  return path.startsWith('/') ? path : `${serverRoot.replace(/\/+$/, '')}/${path}`;
}

// The world folder as the server reads it: a relative one (the server's
// level-name, as its folder scan names the world) lies in the server
// folder and may not leave it. { path, problem }: the folder to read, or
// what the World folder field says instead.
export function worldFolderUnderServer(serverRoot, worldRoot) {
  const world = String(worldRoot ?? '');
  if (!world || world.startsWith('/')) return { path: world, problem: null };
  if (world.split('/').includes('..')) {
    return { path: null, problem: 'A world folder named from the server folder must lie inside it: remove the \u201c..\u201d, or enter the full path.' };
  }
  if (!String(serverRoot ?? '').startsWith('/')) {
    return { path: null, problem: 'Enter the server folder first: this world folder is named from it.' };
  }
  return { path: underServer(serverRoot, world), problem: null };
}

function inShape(dx, dz, radius, shape) {
  return shape === 'square' || dx * dx + dz * dz <= radius * radius;
}

// The world's edge, in chunks from the centre of the world.
export const WORLD_EDGE_CHUNKS = 1_875_000;

// How many chunks a job covers, counted without listing them.
export function jobChunkCount({ radius, shape }) {
  const r = Math.floor(Number(radius));
  if (!Number.isFinite(r) || r < 0) return 0;
  if (shape === 'square') return (2 * r + 1) ** 2;
  let count = 0;
  for (let dx = -r; dx <= r; dx += 1) count += 2 * Math.floor(Math.sqrt(r * r - dx * dx)) + 1;
  return count;
}

const CENTRE_RULE_TEXT = `The centre must be a whole chunk number from -${WORLD_EDGE_CHUNKS.toLocaleString('en-US')} to `
  + `${WORLD_EDGE_CHUNKS.toLocaleString('en-US')} (the world\u2019s edge).`;

function centreProblem(value) {
  const at = wholeNumber(value, { signed: true });
  return at !== null && Math.abs(at) <= WORLD_EDGE_CHUNKS ? null : CENTRE_RULE_TEXT;
}

// What each field of the job says, or null while it is fine.
export function jobFieldProblems(job) {
  let radius = null;
  const r = wholeNumber(job.radius);
  if (r === null) radius = 'The radius must be a whole number of chunks, 0 or more.';
  else {
    const count = jobChunkCount(job);
    if (count > MAX_JOB_CHUNKS) radius = `${count.toLocaleString('en-US')} chunks is more than the ${MAX_JOB_CHUNKS.toLocaleString('en-US')} a job may hold: make the radius smaller.`;
  }
  return {
    radius,
    centerX: centreProblem(job.centerX),
    centerZ: centreProblem(job.centerZ),
    jobId: job.jobId && validProfileId(job.jobId) ? null : `The job id is not usable. ${ID_RULE_TEXT.replace('main-world', 'job-1')}`,
  };
}

// Why a job cannot be staged yet, or null.
export function jobBlocker(job) {
  const p = jobFieldProblems(job);
  return p.radius ?? p.centerX ?? p.centerZ ?? p.jobId;
}

// Row by row, north to south.
export function jobChunks({ centerX, centerZ, radius, shape }) {
  const cx = Number(centerX);
  const cz = Number(centerZ);
  const r = Number(radius);
  const chunks = [];
  for (let dz = -r; dz <= r; dz += 1) {
    for (let dx = -r; dx <= r; dx += 1) {
      if (inShape(dx, dz, r, shape)) chunks.push({ x: cx + dx, z: cz + dz });
    }
  }
  return chunks;
}

export function runtimeJob(doc, job) {
  return {
    schema: RUNTIME_JOB_SCHEMA,
    operation: 'generate',
    profileId: doc.profileId,
    profileFingerprint: doc.fingerprint,
    dimensionId: job.dimensionId,
    jobId: job.jobId,
    chunks: jobChunks(job),
  };
}
