// Checks of the payloads that command-line peers send with control
// requests. A bad payload is refused as a whole with a PayloadError that
// names the key at fault, before anything is done.

export class PayloadError extends Error {
  constructor(key, message) {
    super(message);
    this.name = 'PayloadError';
    this.key = key;
  }
}

const WORLD_LIMIT = 30_000_000;

// The payload as an object: null (or absent) is an empty one.
export function payloadObject(payload, command) {
  if (payload === null || payload === undefined) return {};
  if (typeof payload !== 'object' || Array.isArray(payload)) {
    throw new PayloadError(null, `${command} takes a JSON object (or null) as payload.`);
  }
  return payload;
}

export function onlyKeys(object, allowed, command) {
  for (const key of Object.keys(object)) {
    if (!allowed.includes(key)) throw new PayloadError(key, `Unknown ${command} key '${key}'.`);
  }
}

function blockCoordinate(object, key) {
  const value = object[key];
  if (value === undefined) throw new PayloadError(key, `Missing key '${key}'.`);
  if (typeof value !== 'number' || !Number.isFinite(value) || Math.abs(value) > WORLD_LIMIT) {
    throw new PayloadError(key, `Key '${key}' must be a number of blocks within 30,000,000.`);
  }
  return value;
}

function gridSizeOf(object) {
  const value = object.gridSize;
  if (value === undefined || value === null) return null;
  if (!Number.isInteger(value) || value < 1 || value > 1024) {
    throw new PayloadError('gridSize', "Key 'gridSize' must be a whole number from 1 to 1024.");
  }
  return value;
}

// A command that takes no values: null or an empty object.
export function emptyPayload(payload, command) {
  onlyKeys(payloadObject(payload, command), [], command);
}

// analytics.viewport: optional "gridSize".
export function viewportAnalyticsRequest(payload) {
  const object = payloadObject(payload, 'analytics.viewport');
  onlyKeys(object, ['gridSize'], 'analytics.viewport');
  return { gridSize: gridSizeOf(object) };
}

// analytics.region: the block bounds and optional "gridSize".
export function regionAnalyticsRequest(payload) {
  const object = payloadObject(payload, 'analytics.region');
  onlyKeys(object, ['minBlockX', 'minBlockZ', 'maxBlockX', 'maxBlockZ', 'gridSize'], 'analytics.region');
  const region = {
    minBlockX: blockCoordinate(object, 'minBlockX'),
    minBlockZ: blockCoordinate(object, 'minBlockZ'),
    maxBlockX: blockCoordinate(object, 'maxBlockX'),
    maxBlockZ: blockCoordinate(object, 'maxBlockZ'),
  };
  if (region.maxBlockX <= region.minBlockX) throw new PayloadError('maxBlockX', "Key 'maxBlockX' must be greater than 'minBlockX'.");
  if (region.maxBlockZ <= region.minBlockZ) throw new PayloadError('maxBlockZ', "Key 'maxBlockZ' must be greater than 'minBlockZ'.");
  return { region, gridSize: gridSizeOf(object) };
}

// profile.inspect: optional "profilePath" (null or absent: the current one).
export function profileInspectRequest(payload) {
  const object = payloadObject(payload, 'profile.inspect');
  onlyKeys(object, ['profilePath'], 'profile.inspect');
  const path = object.profilePath;
  if (path === undefined || path === null) return { profilePath: null };
  if (typeof path !== 'string' || !path.trim()) throw new PayloadError('profilePath', "Key 'profilePath' must be a non-empty string or null.");
  return { profilePath: path };
}
