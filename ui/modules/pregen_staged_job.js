// A job just staged by the Managed world panel, for the Run panel:
// { profileId, jobId, dimensionId, chunkCount }.

const listeners = new Set();

export function announceStagedJob(job) {
  for (const listener of listeners) listener({ ...job });
}

export function onStagedJob(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
