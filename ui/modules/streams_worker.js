// The exact worker as the page sees it: the start request built from the
// consent ticks, the Preview's seed and dimension and the form's unapplied
// changes; the phases of a start and their elapsed time; the status in
// words; the region in view as a sample request; and a response in rows.
// The native side checks everything again and stays the judge.

export const EULA_ADDRESS = 'https://aka.ms/MinecraftEULA';
export const DEFAULT_NEOFORGE_VERSION = '21.1.77';
export const MAX_SPAN = 32768;
export const MAX_MARGIN = 8192;
export const WORLD_BORDER = 30000000;

export const PHASES = {
  checking: 'Checking the request and the profile',
  downloading: 'Downloading the official NeoForge installer',
  installing: 'Installing the NeoForge server',
  preparing: 'Preparing the worker server',
  'waiting-for-ready': 'Waiting for the worker to be ready',
};

export function phaseText(phase) {
  return PHASES[phase] ?? String(phase ?? '');
}

export function startRequest({ profilePath, profileFingerprint, javaExecutable, neoforgeVersion, seed, dimension,
  overrides, eulaAccepted, thirdPartyAccepted }) {
  const java = String(javaExecutable ?? '').trim();
  return {
    profilePath: profilePath ?? '',
    profileFingerprint: profileFingerprint ?? '',
    javaExecutable: java ? java : null,
    neoforgeVersion: String(neoforgeVersion ?? '').trim(),
    seed: String(seed ?? ''),
    dimension: String(dimension ?? ''),
    configOverrides: { ...(overrides ?? {}) },
    eulaAccepted: eulaAccepted === true,
    thirdPartyExecutionAccepted: thirdPartyAccepted === true,
  };
}

// What the area says when this build has no adapter mod (the native answer
// of streams_reflowing_adapter_status says whether it has).
export const ADAPTER_MISSING = 'The exact worker needs the workbench\u2019s adapter mod, which this build does not include. '
  + 'The settings above work without it.';

// Why Start stays shut, in the order the native side checks; `adapter` is
// the adapter status (unknown while null).
export function startProblem(request, adapter = null) {
  if (adapter && adapter.available === false) return ADAPTER_MISSING;
  if (!request.eulaAccepted) return 'Accept the Minecraft EULA first.';
  if (!request.thirdPartyExecutionAccepted) return 'Allow running the profile\u2019s third-party mods first.';
  if (!request.profilePath) return 'Pick a source profile with Streams Reflowing first.';
  if (!/^[0-9.-]+$/.test(request.neoforgeVersion)) return 'The NeoForge version may hold only digits, "." and "-".';
  return null;
}

// Why Stop is disabled: nothing to stop.
export function stopProblem(status) {
  return status?.running ? null : 'No exact worker is running.';
}

// "Use the form's unapplied changes (2)": the count Apply shows; changes
// not valid yet are said to stay out.
export function overridesLabel({ changeCount = 0, overrides = {} } = {}) {
  const valid = Object.keys(overrides ?? {}).length;
  const left = changeCount - valid;
  return `Use the form\u2019s unapplied changes (${changeCount}) in the worker only${left > 0 ? `; ${left} not valid yet and left out` : ''}`;
}

export function statusWords(status) {
  if (!status || (!status.running && !status.fingerprint)) return { label: 'Not running', tone: 'neutral' };
  if (!status.running) return { label: 'Exited', tone: 'warn' };
  if (!status.ready) return { label: 'Running, not ready', tone: 'warn' };
  return { label: 'Ready', tone: 'ok' };
}

// The block rectangle the Preview shows, cut to the largest span a sample
// may have around its centre.
export function regionFromView(viewport, margin = 0) {
  const bpp = Number(viewport?.blocksPerPixel) || 1;
  const half = (px) => Math.min(MAX_SPAN, Math.max(1, Math.round((Number(px) || 0) * bpp))) / 2;
  const cx = Math.round(Number(viewport?.centerX) || 0);
  const cz = Math.round(Number(viewport?.centerZ) || 0);
  const hx = half(viewport?.widthPx);
  const hz = half(viewport?.heightPx);
  return {
    minX: Math.floor(cx - hx), minZ: Math.floor(cz - hz),
    maxX: Math.floor(cx - hx) + Math.max(1, Math.round(hx * 2)),
    maxZ: Math.floor(cz - hz) + Math.max(1, Math.round(hz * 2)),
    margin,
  };
}

const isInt = (v) => Number.isSafeInteger(v) && v >= -2147483648 && v <= 2147483647;

export const REGION_LABELS = { minX: 'Min X', minZ: 'Min Z', maxX: 'Max X', maxZ: 'Max Z', margin: 'Margin' };

// The fields as integers, or the first problem in the page's words with the
// fields it concerns, so they can be marked before anything is sent (the
// native side checks the same bounds again).
export function readRegion(fields) {
  const out = {};
  for (const key of Object.keys(REGION_LABELS)) {
    const text = String(fields[key] ?? '').trim();
    if (!/^-?\d+$/.test(text) || !isInt(Number(text))) {
      return { error: `${REGION_LABELS[key]} must be a whole number of blocks.`, fields: [key] };
    }
    out[key] = Number(text);
  }
  for (const axis of ['X', 'Z']) {
    const span = out[`max${axis}`] - out[`min${axis}`];
    if (span < 1) {
      return { error: `Min ${axis} must be below Max ${axis}: swap them or change one.`, fields: [`min${axis}`, `max${axis}`] };
    }
    if (span > MAX_SPAN) {
      return { error: `Max ${axis} may be at most ${MAX_SPAN.toLocaleString('en-US')} blocks past Min ${axis}: make the region smaller.`,
        fields: [`min${axis}`, `max${axis}`] };
    }
  }
  if (out.margin < 0 || out.margin > MAX_MARGIN) {
    return { error: `The margin must be 0 to ${MAX_MARGIN.toLocaleString('en-US')} blocks.`, fields: ['margin'] };
  }
  const edges = [out.minX - out.margin, out.minZ - out.margin, out.maxX + out.margin, out.maxZ + out.margin];
  if (edges.some((e) => Math.abs(e) > WORLD_BORDER)) {
    return { error: 'The region and its margin reach past Minecraft\u2019s world border: move it or make the margin smaller.',
      fields: ['minX', 'minZ', 'maxX', 'maxZ', 'margin'] };
  }
  return { value: out };
}

const PROTOCOL_KEYS = new Set(['schema', 'requestId', 'fingerprint']);

// "sampledBlocks" becomes "Sampled blocks".
export function memberLabel(key) {
  const words = String(key).replace(/([a-z0-9])([A-Z])/g, '$1 $2').replace(/[_-]+/g, ' ').toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

function valueText(value) {
  if (typeof value === 'number') return value.toLocaleString('en-US');
  if (typeof value === 'string') return value;
  if (typeof value === 'boolean') return value ? 'yes' : 'no';
  if (value === null) return '\u2014';
  const text = JSON.stringify(value);
  return text.length > 160 ? `${text.slice(0, 157)}\u2026` : text;
}

// The sample's data members as label and text, in the response's order;
// the protocol members are left out.
export function responseRows(response) {
  if (!response || typeof response !== 'object') return [];
  return Object.entries(response).filter(([key]) => !PROTOCOL_KEYS.has(key))
    .map(([key, value]) => ({ key, label: memberLabel(key), text: valueText(value) }));
}
