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

// Why Save cannot store the editor's document yet, or null. The launch
// needs an argument file or a server jar, so a document with neither is
// not saved.
export function saveBlocker(form) {
  const id = profileIdProblem(form.profileId);
  if (id) return id;
  if (!form.serverRoot) return 'Enter or choose the server folder.';
  if (!form.worldRoot) return 'Enter the world folder, or scan the server folder to find it.';
  if (!form.launchArgsFile && !form.serverJar) {
    return 'Fill in the launch argument file or the server jar: the server starts from one of them.';
  }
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
    worldRoot: form.worldRoot,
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

function inShape(dx, dz, radius, shape) {
  return shape === 'square' || dx * dx + dz * dz <= radius * radius;
}

// How many chunks a job covers, counted without listing them.
export function jobChunkCount({ radius, shape }) {
  const r = Math.floor(Number(radius));
  if (!Number.isFinite(r) || r < 0) return 0;
  if (shape === 'square') return (2 * r + 1) ** 2;
  let count = 0;
  for (let dx = -r; dx <= r; dx += 1) count += 2 * Math.floor(Math.sqrt(r * r - dx * dx)) + 1;
  return count;
}

// Why a job cannot be staged yet, or null.
export function jobBlocker(job) {
  const r = Number(job.radius);
  if (!Number.isInteger(r) || r < 0) return 'The radius must be a whole number of chunks, 0 or more.';
  if (!Number.isInteger(Number(job.centerX)) || !Number.isInteger(Number(job.centerZ)))
    return 'The centre must be whole chunk coordinates.';
  if (!job.jobId || !validProfileId(job.jobId)) return `The job id is not usable. ${ID_RULE_TEXT.replace('main-world', 'job-1')}`;
  const count = jobChunkCount(job);
  if (count > MAX_JOB_CHUNKS) return `${count.toLocaleString('en-US')} chunks is more than the ${MAX_JOB_CHUNKS.toLocaleString('en-US')} a job may hold: make the radius smaller.`;
  return null;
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
