// The Resources panel of the Worlds area: the resource catalogue of the
// selected source profile for the block states the surface shows, with its
// layer stack, summary, limitations and entries, and the colours the
// surface picture takes from it.

import { invoke } from './bridge.js';
import { html, raw } from './dom.js';
import {
  catalogueColourUse, catalogueRequest, catalogueStateColour, colourSourceOf, colourUse, columnColour, diagnosticCodes,
  diagnosticWords, drawnColour, fallbackMark, fidelityWords, filterEntries, hasClientLayer, indexCatalogue, legendRows,
  MAX_CATALOGUE_STATES, noEntriesText, splitLimitations, surfaceStates,
} from './resource_catalogue.js';
import { plural } from './format.js';
import { icon } from './icons.js';
import { shortDigest } from './coverage_map.js';
import { skippedModsMarkup } from './skipped_mods.js';
import { onSourceSelection, profileDisplayName, sourceSelection } from './source_selection.js';
import { setStatus } from './status.js';

const res = {
  record: null,        // the last catalogue
  index: new Map(),    // its entries by state text
  states: [],          // what was asked for
  truncated: false,
  busy: false,
  error: null,
  filter: { status: '', code: '' },
  listHeight: 0,       // the tallest the entries list has been for this catalogue
  requestKey: null,    // profile, fingerprint and states of the last request
  changed: null,       // called when the colours or the panel change
};

const fmt = (n) => (Number.isFinite(n) ? n.toLocaleString('en-US') : '\u2014');
const swatch = (rgb) => `background: rgb(${rgb.join(' ')})`;

// The surface's colour for a column, or null where the catalogue gives it
// none, so the block keeps the workbench's own colour.
export function catalogueColourOf() {
  if (!res.record) return null;
  return (block, biome, x, z) => {
    const { rgb, kind } = columnColour(res.index.get(block), biome);
    if (kind === 'fallback' && fallbackMark(x, z)) return rgb.map((v) => Math.min(255, v + 60));
    return kind === 'resolved' || kind === 'fallback' ? rgb : null;
  };
}

// The loaded catalogue as the area's other views read it: its revision and
// a state's colour (null where it has none), or null while none is loaded.
export function loadedCatalogue() {
  if (!res.record) return null;
  const { record, index } = res;
  return { revision: record.revision, colourOf: (state) => catalogueStateColour(index, state) };
}

// Where the colours drawn now come from, for legends: the picked profile's
// textures, the workbench's own colours, or both.
export function colourSourceText() {
  return colourSource().long;
}

// The same in a few words, for the map's legend.
export function colourSourceShort() {
  return colourSource().short;
}

function colourSource() {
  const selection = sourceSelection();
  return colourSourceOf(res.record && selection.profilePath
    ? { profile: profileDisplayName(selection), hasClient: hasClientLayer(res.record), ...catalogueColourUse(res.index, res.states) } : null);
}

// Colours of any block states (a chunk's levels), from the picked profile's
// catalogue, each state asked for once per profile, with colourUse's counts
// of them. Answers null without a profile; `colourOf(state)` is null where
// the catalogue has no colour.
const stateColours = { key: null, colours: new Map(), hasClient: false };
export async function loadStateColours(states) {
  const selection = sourceSelection();
  if (!selection.profilePath) return null;
  const key = `${selection.profilePath}\u0000${selection.summary?.fingerprint ?? ''}`;
  if (stateColours.key !== key) Object.assign(stateColours, { key, colours: new Map(), hasClient: false });
  const wanted = [...new Set(states)].filter((state) => !stateColours.colours.has(state)).sort().slice(0, MAX_CATALOGUE_STATES);
  if (wanted.length) {
    const record = await invoke('load_world_observatory_resource_catalog', { request: catalogueRequest(selection, wanted) });
    if (stateColours.key !== key) return null;
    const index = indexCatalogue(record);
    for (const state of wanted) stateColours.colours.set(state, catalogueStateColour(index, state));
    stateColours.hasClient = hasClientLayer(record);
  }
  const colourOf = (state) => stateColours.colours.get(state) ?? null;
  return {
    profile: profileDisplayName(selection), hasClient: stateColours.hasClient, colourOf,
    ...colourUse(states, (state) => Boolean(colourOf(state))),
  };
}

export function resourcesState() {
  return { record: res.record, states: res.states.slice(), error: res.error, busy: res.busy, truncated: res.truncated };
}

// Asks for the colours of the surface's states; nothing when no profile is
// selected or the same request was answered already.
export async function loadCatalogue(surfaceIndex, { force = false } = {}) {
  const selection = sourceSelection();
  const { states, truncated } = surfaceStates(surfaceIndex);
  if (!selection.profilePath || !surfaceIndex) {
    Object.assign(res, { record: null, index: new Map(), states, truncated, error: null, requestKey: null });
    res.changed?.();
    return;
  }
  const request = catalogueRequest(selection, states);
  const key = JSON.stringify(request);
  if (!force && key === res.requestKey && res.record) return;
  Object.assign(res, { states, truncated, busy: true, error: null });
  res.changed?.();
  setStatus(`Reading the resources of ${profileDisplayName(selection)} for ${plural(states.length, 'block state')}\u2026`, 'busy');
  try {
    const record = await invoke('load_world_observatory_resource_catalog', { request });
    if (JSON.stringify(catalogueRequest(sourceSelection(), states)) !== key) return;  // the profile changed meanwhile
    Object.assign(res, { record, index: indexCatalogue(record), requestKey: key, listHeight: 0 });
    const s = record.summary;
    setStatus(`Resources: ${fmt(s.resolved)} resolved, ${plural(s.fallbacks, 'fallback')}, ${fmt(s.missing)} missing`,
      s.missing || !hasClientLayer(record) ? 'warn' : 'ok');
  } catch (message) {
    Object.assign(res, { record: null, index: new Map(), error: String(message), requestKey: null });
    setStatus(`The resources could not be read: ${message}`, 'error');
  } finally {
    res.busy = false;
    res.changed?.();
  }
}

// `changed` redraws the area; `surfaceIndex` answers the current surface.
export function watchResources(changed, surfaceIndex) {
  res.changed = changed;
  const stop = onSourceSelection(() => {
    res.requestKey = null;
    loadCatalogue(surfaceIndex());
  });
  return () => {
    stop();
    res.changed = null;
  };
}

function stackMarkup(record) {
  if (!record.resourceStack.length) return html`<p class="muted small">The profile has no resource layers.</p>`;
  return html`<ul class="worlds-list resources-stack" id="worlds-resources-stack">
    ${raw(record.resourceStack.map((l) => html`<li><code>${l.id}</code>
      <span class="muted">${l.kind.replace('_', ' ')}, priority ${l.priority}</span></li>`).join(''))}</ul>`;
}

function entryMarkup(entry) {
  const colour = drawnColour(entry, entry.blockState);
  return html`<li class="resources-entry" data-status="${entry.status}">
    <div class="resources-entry-head"><i class="legend-dot" style="${swatch(colour.rgb)}"></i>
      <code>${entry.blockState}</code><span class="resources-status is-${entry.status}">${entry.status}</span></div>
    <div class="muted small">${fidelityWords(entry.fidelity)}${entry.tint !== 'none' ? ` \u00b7 tint ${entry.tint}` : ''}
      ${entry.alphaClass ? ` \u00b7 ${entry.alphaClass}` : ''}</div>
    ${raw(entry.modelId ? html`<div class="small">Model <code>${entry.modelId}</code> from ${entry.modelSource ?? '\u2014'}</div>` : '')}
    ${raw(entry.textureId ? html`<div class="small">Texture <code>${entry.textureId}</code> from ${entry.textureSource ?? '\u2014'}</div>` : '')}
    ${raw(entry.diagnostics.map((d) => html`<div class="small resources-diagnostic is-${d.severity}" data-code="${d.code}">
      <strong>${diagnosticWords(d.code)}:</strong> ${d.message}${d.source ? ` (${d.source})` : ''}</div>`).join(''))}
  </li>`;
}

export function resourcesPanelMarkup(hasSurface) {
  const selection = sourceSelection();
  const record = res.record;
  let body;
  if (!selection.profilePath) {
    body = html`<p class="muted" id="worlds-resources-none">Pick a source profile in the Sources area to colour the surface
      with the blocks' own textures.</p>`;
  } else if (!hasSurface) {
    body = html`<p class="muted" id="worlds-resources-none">Scan a surface to see its blocks in the colours of
      ${profileDisplayName(selection)}.</p>`;
  } else if (res.busy) {
    body = html`<p class="muted" id="worlds-resources-busy"><span class="spinner" aria-hidden="true"></span>
      Reading the resources of ${profileDisplayName(selection)}\u2026</p>`;
  } else if (res.error) {
    body = html`<p class="panel-error" id="worlds-resources-error">${res.error}</p>`;
  } else if (record) {
    const s = record.summary;
    const limitations = splitLimitations(record);
    const entries = filterEntries(record.entries, res.filter);
    const option = (value, label, current) => html`<option value="${value}" ${raw(current === value ? 'selected' : '')}>${label}</option>`;
    body = html`
      ${raw(hasClientLayer(record) ? '' : html`<p class="panel-error" id="worlds-resources-no-client">This profile holds no Minecraft
        client jar, so vanilla blocks have no textures and keep the workbench\u2019s own colours.</p>`)}
      <dl class="mini-facts" id="worlds-resources-summary">
        <dt>Profile</dt><dd>${profileDisplayName(selection)}</dd>
        <dt>Block states</dt><dd id="worlds-resources-requested">${fmt(s.requestedBlockStates)}${res.truncated ? ' (first 4,096)' : ''}</dd>
        <dt>Resolved</dt><dd id="worlds-resources-resolved">${fmt(s.resolved)}</dd>
        <dt>Fallbacks</dt><dd id="worlds-resources-fallbacks">${fmt(s.fallbacks)}</dd>
        <dt>Missing</dt><dd id="worlds-resources-missing">${fmt(s.missing)}</dd>
        <dt>Revision</dt><dd><code id="worlds-resources-revision" title="${record.revision}">${shortDigest(record.revision.replace('sha256:', ''))}</code></dd>
      </dl>
      <h3 class="worlds-subtitle">Legend</h3>
      <ul class="worlds-list resources-legend" id="worlds-resources-legend">
        ${raw(legendRows(record, res.states).map((r) => html`<li><i class="legend-dot ${r.kind === 'fallback' ? 'is-marked' : ''}"
          style="${swatch(r.rgb)}"></i><code>${r.state}</code> <span class="muted">${r.kind === 'fallback' ? 'fallback, dotted'
          : r.kind === 'resolved' ? (r.tint !== 'none' ? `tinted: ${r.tint}` : '') : 'workbench colour'}</span></li>`).join(''))}
      </ul>
      <h3 class="worlds-subtitle">Layers</h3>
      ${raw(stackMarkup(record))}
      ${raw(skippedModsMarkup(limitations.skipped, { id: 'worlds-resources-skipped', titleClass: 'worlds-subtitle' }))}
      <h3 class="worlds-subtitle">Entries</h3>
      <div class="worlds-actions resources-filters">
        <select id="worlds-resources-status" aria-label="Filter by status">
          ${raw(option('', 'Every status', res.filter.status))}${raw(['resolved', 'fallback', 'missing'].map((v) => option(v, v, res.filter.status)).join(''))}
        </select>
        <select id="worlds-resources-code" aria-label="Filter by diagnostic">
          ${raw(option('', 'Every diagnostic', res.filter.code))}${raw(diagnosticCodes(record.entries).map((c) => option(c, diagnosticWords(c), res.filter.code)).join(''))}
        </select>
      </div>
      <ul class="worlds-list resources-entries" id="worlds-resources-entries"
        ${raw(res.listHeight ? `style="min-height: ${res.listHeight}px"` : '')}>${raw(entries.length ? entries.map(entryMarkup).join('')
          : html`<li class="muted" id="worlds-resources-no-entries">${noEntriesText(res.filter)}</li>`)}</ul>
      <h3 class="worlds-subtitle">Limitations</h3>
      <ul class="worlds-list small" id="worlds-resources-limitations">${raw(limitations.stated.map((l) => html`<li>${l}</li>`).join(''))}</ul>`;
  } else {
    body = html`<p class="muted">No catalogue yet.</p>`;
  }
  return html`<section class="panel-card" aria-labelledby="worlds-resources-title">
    <h2 class="panel-title" id="worlds-resources-title">Resources</h2>${raw(body)}</section>`;
}

// Filter changes; true when the event was the panel's.
export function onResourcesChange(target) {
  if (target.id !== 'worlds-resources-status' && target.id !== 'worlds-resources-code') return false;
  // The list keeps the tallest height it had, so a filter that leaves few
  // entries does not shorten the panel and move the filters from under the
  // pointer.
  const list = document.getElementById('worlds-resources-entries');
  if (list) res.listHeight = Math.max(res.listHeight, Math.ceil(list.getBoundingClientRect().height));
  if (target.id === 'worlds-resources-status') res.filter.status = target.value;
  else res.filter.code = target.value;
  res.changed?.();
  return true;
}
