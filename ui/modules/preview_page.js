// The Preview area: the world's inputs, the map that pans and zooms and
// draws tiles as they arrive, the cursor readout, and the side panel with
// sampling settings, the run, the blocks of the chunk at the cursor, the
// region metrics and the compute status.

import { invoke } from './bridge.js';
import { HEADLESS_PREVIEW_CAPABILITY, NATIVE_PREVIEW_CAPABILITY, previewSectionRange, stackChunkSource } from './block_source.js';
import { biomeDisplayName, colourChoiceOf, createBiomeColourTable, declaredMapColours } from './biome_colors.js';
import { createChunkView } from './chunk_view_panel.js';
import { scrollIntoSight } from './confirm.js';
import { afterTypingPause, html, morph, raw, reasonLine, setDisabledWhy, setIfChanged, setReason } from './dom.js';
import { plural } from './format.js';
import { icon } from './icons.js';
import { learningFailureMarkup } from './learning_recovery.js';
import { mapFileName, pngBase64FromDataUrl } from './map_export.js';
import { keepPageState, takeRestored } from './page_state.js';
import { createPreviewController, stackHasTerrain } from './preview_controller.js';
import {
  accuracyLabels, accuracyWords, dimensionFallback, offeredDimensions, pixelsPerSampleChoices, surfaceShares, tileSizes,
  versionKeys, versionLabel,
} from './preview_state.js';
import { renderTilePixels } from './relief.js';
import { parseSeed, randomSeedText } from './seed.js';
import { onSourceSelection, profileDisplayName, sourceSelection } from './source_selection.js';
import { samePath } from './source_summary.js';
import { previewSettingsOf, updateSettingsDocument } from './settings_store.js';
import { setStatus, statusTone } from './status.js';
import { blockToScreen, detailLabel, panView, reliefZFactor, screenToBlock, stepZoom, zoomView } from './viewport.js';

let controller = null;

// The blocks of the chunk at the cursor.
const chunkPanel = createChunkView('preview');

// What the Sources area knows of the profile the view uses, when it is
// the one picked there.
function pickedProfile(path) {
  const selection = sourceSelection();
  return samePath(selection.profilePath, path) ? selection : null;
}

// The one controller of the page; it outlives visits to other areas, so
// drawn tiles stay.
export function previewController() {
  if (!controller) {
    controller = createPreviewController({
      invoke,
      profileExtras: (path) => {
        const brelloc = pickedProfile(path)?.brelloc;
        return brelloc ? { brellocTerrainConfig: brelloc.config } : null;
      },
    });
    controller.subscribe((what) => {
      if (what === 'viewport' || what === 'tuning') keepPreviewState();
    });
  }
  return controller;
}

// What of the Preview a page loaded again after its web process died draws
// again: the world, the place and scale, how it is sampled and the layer.
const keptViewportKeys = ['seed', 'minecraftVersion', 'dimension', 'sourceProfilePath', 'selectedSourceKeys', 'centerX',
  'centerZ', 'blocksPerPixel', 'surfaceAccuracy', 'computeTerrain'];
const layers = ['biomes', 'height', 'terrain'];
let restoreDone = false;  // the first mount took what a page before left
let restored = false;     // and there was something to take

// Kept from the first mount on, so a view not yet given back is not
// overwritten by the defaults.
function keepPreviewState() {
  if (!restoreDone) return;
  const { viewport, tuning } = previewController().state;
  keepPageState('preview', {
    viewport: Object.fromEntries(keptViewportKeys.map((key) => [key, viewport[key]])),
    tileSize: tuning.tileSize, pixelsPerSample: tuning.pixelsPerSample, layer: view.mode,
  });
}

// At the first mount, when the page has read its record. A value the page
// can no longer take (a version since dropped) is left at its default; the
// others come back.
function restorePreviewState(c) {
  if (restoreDone) return;
  restoreDone = true;
  const saved = takeRestored('preview');
  if (!saved || typeof saved !== 'object') {
    keepPreviewState();
    return;
  }
  restored = true;
  for (const key of keptViewportKeys) {
    if (!(key in (saved.viewport ?? {}))) continue;
    try {
      c.setViewport({ [key]: saved.viewport[key] });
    } catch {
      // left at its default
    }
  }
  c.setTuning({
    ...(tileSizes.includes(saved.tileSize) ? { tileSize: saved.tileSize } : {}),
    ...(pixelsPerSampleChoices.includes(saved.pixelsPerSample) ? { pixelsPerSample: saved.pixelsPerSample } : {}),
  });
  if (layers.includes(saved.layer)) view.mode = saved.layer;
  keepPreviewState();
}

// Whether the Preview came back from what a page before this one left: its
// tuning is then newer than the settings document's.
export function previewRestored() {
  return restored;
}

const view = {
  root: null,
  canvas: null,
  mode: 'biomes',        // biomes | height | terrain
  relief: true,
  colours: createBiomeColourTable(),
  colourChoice: 'archives',  // workbench | archives, kept in the settings document
  coloursFor: null,      // the choice and summary the table was made from
  notice: null,          // what the status line adds once the next render ends
  drawQueued: false,
  refreshTimer: null,    // the next refresh of a render under way
  lastRefresh: -Infinity,
  stackPanelsStale: false,  // a new stack came while rendering; its panels wait for the refresh
  renderTimer: null,
  renderAsked: false,  // the next render was asked for with the Render button
  metricsTimer: null,
  scanning: false,
  scanAgain: false,
  computeTimer: null,
  drag: null,
  wheel: 0,
  pointer: null,
  unsubscribe: [],
  resizeObserver: null,
  cssWidth: null,        // the canvas as laid out; a script may ask for
  cssHeight: null,       // another viewport size, which the map centres
  cursor: null,          // { chunkX, chunkZ } last clicked on the map; the centre's chunk before that
  confirmHeadless: false,  // the NeoForge run waits for the user's yes
};

// While a render is under way, the map and its panels are refreshed at most
// this often. Each change makes the web view paint, on the thread that also
// takes the tiles in: refreshed at frame rate, a render took a fifth longer.
const RENDER_REFRESH_MS = 100;
const NOTHING_DRAWN = 'Nothing is drawn yet: press Render first.';

const numberFormat = new Intl.NumberFormat('en-US');
const fmt = (value, digits = 0) => (Number.isFinite(value)
  ? value.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits }) : '\u2014');
const percent = (value) => (Number.isFinite(value) ? `${value.toFixed(value >= 10 ? 0 : 1)}%` : '\u2014');

function $(id) {
  return view.root?.querySelector(`#${id}`);
}

// Markup ------------------------------------------------------------------

function option(value, label, selected, disabled = false) {
  return html`<option value="${value}" ${raw(selected ? 'selected' : '')} ${raw(disabled ? 'disabled' : '')}>${label}</option>`;
}

function sourceOptions(viewport) {
  const selection = sourceSelection();
  const profile = Boolean(viewport.sourceProfilePath);
  // A script may have chosen a profile that the Sources area has not loaded.
  const shown = profile && !samePath(selection.profilePath, viewport.sourceProfilePath)
    ? { profilePath: viewport.sourceProfilePath, summary: null } : selection;
  return option('vanilla', 'Vanilla (built in)', !profile)
    + (shown.profilePath
      ? option('profile', `Profile: ${profileDisplayName(shown)}`, profile)
      : option('profile', 'Profile \u2014 choose one in Sources', false, true));
}

// The dimensions the view's source offers; null for a profile the Sources
// area has not read (a script may pick one), whose dimensions are unknown.
function offeredForView(viewport) {
  if (!viewport.sourceProfilePath) return offeredDimensions();
  const summary = pickedProfile(viewport.sourceProfilePath)?.summary;
  return summary ? offeredDimensions(summary, viewport.selectedSourceKeys) : null;
}

function dimensionOptions(viewport) {
  const offered = [...(offeredForView(viewport) ?? offeredDimensions())];
  if (!offered.some((d) => d.id === viewport.dimension)) offered.push({ id: viewport.dimension, label: viewport.dimension });
  return offered.map((d) => option(d.id, d.label, d.id === viewport.dimension)).join('');
}

// After a change of source: a dimension the new source lacks gives way to
// the overworld (or the first one offered), and the status line says so.
export function keepOfferedDimension() {
  const c = previewController();
  const viewport = c.state.viewport;
  const offered = offeredForView(viewport);
  const next = offered && dimensionFallback(viewport.dimension, offered);
  if (!next) return false;
  c.setViewport({ dimension: next });
  const label = offered.find((d) => d.id === next).label;
  view.notice = `${viewport.dimension} is not in this source, so the Preview shows ${label === 'Overworld' ? 'the Overworld' : label}`;
  setStatus(`${view.notice}\u2026`, 'warn');
  showChoices();
  return true;
}

function dimensionField(viewport) {
  return html`<label for="preview-dimension">Dimension</label>
    <select id="preview-dimension">${raw(dimensionOptions(viewport))}</select>`;
}

function sourceField(viewport) {
  return html`<label for="preview-source">Source</label>
    <select id="preview-source">${raw(sourceOptions(viewport))}</select>`;
}

// The drop-downs whose choices follow the view and the Sources area, drawn
// in place: a list the user has open or focused stays as it is.
function showChoices() {
  const viewport = previewController().state.viewport;
  if ($('preview-dimension-field')) morph($('preview-dimension-field'), dimensionField(viewport));
  if ($('preview-source-field')) morph($('preview-source-field'), sourceField(viewport));
}

// How long typing in the seed field pauses before the map follows.
const SEED_PAUSE_MS = 600;

function seedHint(text) {
  const seed = parseSeed(text);
  if (seed.kind === 'hashed') return `Text seed, used as ${seed.text}`;
  if (seed.kind === 'empty') return 'Empty seed, used as 0';
  return 'Numeric seed';
}

function toolbar(viewport) {
  return html`<div class="preview-toolbar" role="group" aria-label="World">
    <div class="tool-field tool-seed">
      <div class="tool-label-row"><label for="preview-seed">Seed</label>
        <span class="tool-hint" id="preview-seed-hint">${seedHint(viewport.seed)}</span></div>
      <div class="input-group">
        <input id="preview-seed" type="text" spellcheck="false" autocomplete="off" value="${viewport.seed}">
        <button type="button" class="icon-button" id="preview-random-seed" title="Random seed">${raw(icon('dice', 'icon icon-sm'))}
          <span class="sr-only">Random seed</span></button>
      </div>
    </div>
    <div class="tool-field">
      <label for="preview-version">Version</label>
      <select id="preview-version">${raw(versionKeys.map((k) => option(k, versionLabel(k), k === viewport.minecraftVersion)).join(''))}</select>
    </div>
    <div class="tool-field" id="preview-dimension-field">${raw(dimensionField(viewport))}</div>
    <div class="tool-field tool-source" id="preview-source-field">${raw(sourceField(viewport))}</div>
    <div class="tool-actions">
      <button type="button" class="button" id="preview-save-png" disabled title="${NOTHING_DRAWN}" aria-label="Save map as PNG">${raw(icon('image', 'icon icon-sm'))}Save PNG</button>
      <button type="button" class="button button-primary" id="preview-render">${raw(icon('play', 'icon icon-sm'))}Render</button>
    </div>
  </div>`;
}

function segmented(id, options, current) {
  return html`<div class="segmented segmented-small" role="radiogroup" id="${id}" aria-labelledby="${id}-label">
    ${raw(options.map(([value, label]) => html`<button type="button" role="radio" data-value="${value}"
      aria-checked="${value === current}" class="${value === current ? 'is-active' : ''}">${label}</button>`).join(''))}
  </div>`;
}

function mapMarkup() {
  return html`<div class="map" id="preview-map">
    <canvas id="preview-canvas" tabindex="0" aria-label="Preview map: drag to pan, scroll to zoom"></canvas>
    <div class="map-progress" id="preview-progress" hidden><span></span></div>
    <div class="map-empty" id="preview-empty">
      ${raw(icon('preview', 'icon icon-xl'))}
      <strong id="preview-empty-title">Nothing drawn yet</strong>
      <span id="preview-empty-text">Choose a seed and press Render.</span>
    </div>
    <div class="map-overlay map-overlay-top-left">
      <span class="sr-only" id="preview-layer-label">Map layer</span>
    ${raw(segmented('preview-layer', [['biomes', 'Biomes'], ['height', 'Height'], ['terrain', 'Terrain']], view.mode))}
      <label class="chip-toggle" for="preview-relief"><input type="checkbox" id="preview-relief" ${raw(view.relief ? 'checked' : '')}>
        <span>Relief</span></label>
      ${raw(reasonLine('preview-layer-reason', terrainLayerProblem()))}
    </div>
    <div class="map-overlay map-overlay-top-right map-zoom" role="group" aria-label="Zoom">
      <button type="button" class="icon-button" id="preview-zoom-in" title="Zoom in">${raw(icon('plus', 'icon icon-sm'))}<span class="sr-only">Zoom in</span></button>
      <button type="button" class="icon-button" id="preview-zoom-out" title="Zoom out">${raw(icon('minus', 'icon icon-sm'))}<span class="sr-only">Zoom out</span></button>
      <button type="button" class="icon-button" id="preview-zoom-home" title="Back to 0, 0">${raw(icon('crosshair', 'icon icon-sm'))}<span class="sr-only">Back to the origin</span></button>
    </div>
    <div class="map-footer">
      <div class="map-scale" id="preview-scale"><span class="map-scale-bar"></span><span class="map-scale-label"></span></div>
      <div class="map-readout" id="preview-readout" aria-live="off"></div>
    </div>
  </div>`;
}

function detailOptions(viewport, tuning) {
  return pixelsPerSampleChoices.map((p) => option(String(p), detailLabel(p, viewport.blocksPerPixel),
    p === tuning.pixelsPerSample)).join('');
}

function samplingCard(viewport, tuning) {
  return html`<section class="panel-card" aria-labelledby="sampling-title">
    <h2 class="panel-title" id="sampling-title">Sampling</h2>
    <div class="panel-grid">
      <label for="preview-accuracy">Surface</label>
      <select id="preview-accuracy">${raw(accuracyWords.map((w) => option(w, accuracyLabels[w], w === viewport.surfaceAccuracy)).join(''))}</select>
      <label for="preview-tile-size">Tile size</label>
      <select id="preview-tile-size">${raw(tileSizes.map((s) => option(String(s), `${s} \u00d7 ${s}`, s === tuning.tileSize)).join(''))}</select>
      <label for="preview-resolution">Detail</label>
      <select id="preview-resolution" title="Screen pixels and blocks from one sample to the next">${raw(detailOptions(viewport, tuning))}</select>
      <span class="panel-label" id="preview-colours-label">Colours</span>
      ${raw(segmented('preview-colours', [['workbench', 'Workbench'], ['archives', 'Archives']], view.colourChoice))}
    </div>
    <label class="toggle-row" for="preview-terrain">
      <span class="toggle-copy"><span class="field-title">Terrain values</span><span class="field-help">Density at the surface, for the Terrain layer</span></span>
      <span class="toggle"><input type="checkbox" id="preview-terrain" ${raw(viewport.computeTerrain ? 'checked' : '')}><span class="toggle-track"></span></span>
    </label>
  </section>`;
}

function panelMarkup(viewport, tuning) {
  return html`<aside class="preview-panel" aria-label="Preview details">
    ${raw(samplingCard(viewport, tuning))}
    <section class="panel-card" aria-labelledby="run-title">
      <h2 class="panel-title" id="run-title">Render</h2>
      <div id="preview-run"></div>
    </section>
    <section class="panel-card" aria-labelledby="preview-blocks-title">
      <h2 class="panel-title" id="preview-blocks-title">Blocks</h2>
      <div id="preview-blocks"></div>
    </section>
    <div id="preview-chunk-host"></div>
    <section class="panel-card" aria-labelledby="region-title">
      <div class="panel-title-row">
        <h2 class="panel-title" id="region-title">Region</h2>
        <button type="button" class="button button-small" id="preview-scan">${raw(icon('region', 'icon icon-sm'))}Scan view</button>
      </div>
      <div id="preview-biomes"></div>
      <div id="preview-metrics"></div>
    </section>
    <section class="panel-card" aria-labelledby="learned-title">
      <h2 class="panel-title" id="learned-title">Learned</h2>
      <div id="preview-learned"></div>
    </section>
    <section class="panel-card" aria-labelledby="compute-title">
      <h2 class="panel-title" id="compute-title">Compute</h2>
      <div id="preview-compute"></div>
    </section>
  </aside>`;
}

// Panel contents ------------------------------------------------------------

function renderRunPanel() {
  const c = previewController();
  const { progress, lastRender, stack, phase } = c.state;
  const box = $('preview-run');
  if (!box) return;
  const grid = c.grid();
  const rows = [
    ['Tiles', progress.total ? `${fmt(progress.done)} of ${fmt(progress.total)}${progress.failed ? `, ${progress.failed} failed` : ''}` : '\u2014'],
    ['Sample step', plural(grid.stepBlocks, 'block')],
    ['Scale', `${plural(c.state.viewport.blocksPerPixel, 'block')} / px`],
  ];
  if (lastRender) {
    const seconds = lastRender.elapsedMs / 1000;
    rows.push(['Last render', `${fmt(seconds, 2)} s${lastRender.sampledTiles && seconds > 0 ? ` \u00b7 ${fmt(lastRender.sampledTiles / seconds, 1)} tiles/s` : ''}`]);
  }
  rows.push(['Stack', stack ? `Built for seed ${stack.seed} in ${fmt((stack.stackMs + stack.uploadMs) / 1000, 2)} s`
    : phase === 'stack' ? 'Building\u2026' : 'Not built']);
  morph(box, html`<dl class="mini-facts">${raw(rows.map(([k, v]) => html`<dt>${k}</dt><dd>${v}</dd>`).join(''))}</dl>`);
  const detail = $('preview-resolution');
  if (detail) {
    const labels = pixelsPerSampleChoices.map((p) => detailLabel(p, c.state.viewport.blocksPerPixel));
    [...detail.options].forEach((o, i) => { if (o.textContent !== labels[i]) o.textContent = labels[i]; });
  }
}

// The chunk the block choices use: the one last clicked, else the centre's.
function cursorChunk() {
  if (view.cursor) return view.cursor;
  const v = previewController().state.viewport;
  return { chunkX: Math.floor(v.centerX / 16), chunkZ: Math.floor(v.centerZ / 16) };
}

function renderBlocksPanel() {
  const box = $('preview-blocks');
  if (!box) return;
  const stack = previewController().state.stack;
  const ready = Boolean(stackChunkSource(stack, NATIVE_PREVIEW_CAPABILITY));
  const { chunkX, chunkZ } = cursorChunk();
  if (!ready) {
    morph(box, html`<p class="muted small" id="preview-blocks-none">${stack
      ? 'Blocks can be shown for a profile whose approved plan this Preview draws.'
      : 'Render a profile with an approved plan to look at its blocks.'}</p>`);
    return;
  }
  morph(box, html`<p class="small" id="preview-blocks-chunk">Chunk ${chunkX}, ${chunkZ} <span class="muted">· click the map to pick another</span></p>
    <div class="worlds-actions">
      <button type="button" class="button button-primary" id="preview-blocks-native">Blocks of this chunk</button>
      <button type="button" class="button" id="preview-blocks-neoforge">Generate with NeoForge</button>
    </div>
    ${raw(view.confirmHeadless ? html`<div id="preview-blocks-confirm">
      <p class="small">This starts a NeoForge server from your server template, without players and only on
        this computer, to generate chunk ${chunkX}, ${chunkZ}. It takes up to four minutes; its folder is removed
        afterwards, or kept for inspection if the run fails.</p>
      <div class="worlds-actions">
        <button type="button" class="button button-primary" id="preview-blocks-start">Start the server</button>
        <button type="button" class="button" id="preview-blocks-cancel">Cancel</button>
      </div></div>` : '')}`);
}

// Opens the chunk at the cursor from the uploaded stack, built by the
// workbench or generated by a NeoForge run.
function showChunkBlocks(capability) {
  view.confirmHeadless = false;
  renderBlocksPanel();
  const c = previewController();
  const source = stackChunkSource(c.state.stack, capability);
  if (!source) return;
  const { chunkX, chunkZ } = cursorChunk();
  const heights = [];
  for (let i = 0; i < 256; i++) heights.push(c.sampleAt(chunkX * 16 + (i % 16) + 0.5, chunkZ * 16 + (i >> 4) + 0.5)?.height);
  chunkPanel.open({ chunkX, chunkZ, source, range: previewSectionRange(heights) });
}

function setCursor(position) {
  const at = screenToBlock(screenView(), position.x, position.y);
  view.cursor = { chunkX: Math.floor(at.x / 16), chunkZ: Math.floor(at.z / 16) };
  view.confirmHeadless = false;
  renderBlocksPanel();
  requestDraw();
}

function renderBiomesInView() {
  const box = $('preview-biomes');
  if (!box) return;
  const biomes = previewController().biomesInView();
  const total = biomes.reduce((sum, b) => sum + b.cells, 0);
  if (!total) {
    morph(box, '');
    return;
  }
  // Two lists of biomes count different samples, so each says which.
  morph(box, html`<h3 class="list-title">Biomes in view</h3>
    <p class="muted small biome-list-note" id="preview-biomes-note">Of the samples of the tiles drawn now, past the map\u2019s edges too.</p>
    <ul class="biome-list">${raw(biomes.slice(0, 8).map((b) => biomeRow(b.id, (b.cells / total) * 100)).join(''))}</ul>
    ${raw(biomes.length > 8 ? html`<p class="muted small">and ${biomes.length - 8} more</p>` : '')}`);
}

function biomeRow(id, share) {
  return html`<li><span class="swatch-dot" style="background:${view.colours.hexOf(id)}"></span>
    <span class="biome-name" title="${id}">${biomeDisplayName(id)}</span>
    <span class="biome-bar"><span style="width:${Math.max(1, Math.min(100, share)).toFixed(1)}%"></span></span>
    <span class="biome-share">${percent(share)}</span></li>`;
}

const VOID_NOTE = 'Void: columns with no block from top to bottom. The surface figures below are of the rest.';

function renderMetricsPanel() {
  const box = $('preview-metrics');
  if (!box) return;
  const metrics = previewController().state.metrics;
  if (!metrics) {
    morph(box, html`<p class="muted small">Region metrics of the view appear here after a scan.</p>`);
    return;
  }
  if (metrics.error) {
    morph(box, html`<p class="panel-error">${metrics.error}</p>`);
    return;
  }
  const r = metrics.record;
  const shares = surfaceShares(r);
  const spatial = r.spatial ?? {};
  // Void is a share of its own, shown where the view has any.
  const parts = [['land', 'Land', shares.land], ['ocean', 'Ocean', shares.ocean],
    ...(shares.void > 0 ? [['void', 'Void', shares.void]] : [])];
  morph(box, html`
    <div class="land-bar" title="${parts.map(([, label, share]) => `${label} ${percent(share)}`).join(', ')}">
      ${raw(parts.map(([key, , share]) => html`<span class="${key}" style="width:${share.toFixed(1)}%"></span>`).join(''))}</div>
    <div class="land-legend" id="preview-land-legend">
      ${raw(parts.map(([key, label, share]) => html`<span class="legend-${key}">${label} ${percent(share)}</span>`).join(''))}</div>
    ${raw(shares.void > 0 ? html`<p class="muted small" id="preview-void-note">${VOID_NOTE}</p>` : '')}
    <dl class="mini-facts">
      <dt>Surface</dt><dd>${fmt(r.surface?.min)} \u2013 ${fmt(r.surface?.max)} (mean ${fmt(r.surface?.mean, 1)})</dd>
      <dt>Roughness</dt><dd>${fmt(r.roughness?.meanAbsGradient, 2)} blocks per step</dd>
      <dt>Coast</dt><dd>${percent(spatial.coastPercent)}</dd>
      <dt>Lowland / highland</dt><dd>${percent(spatial.lowlandPercent)} / ${percent(spatial.highlandPercent)}</dd>
      <dt>Mountains</dt><dd>${percent(spatial.mountainPercent)}</dd>
      <dt>Flat land</dt><dd>${percent(spatial.flatlandPercent)}</dd>
      <dt>Rivers</dt><dd>${percent(spatial.riverBiomePercent)}</dd>
      <dt>Samples</dt><dd id="preview-metrics-grid">${r.gridSize} \u00d7 ${r.gridSize}</dd>
      <dt>Scanned in</dt><dd>${fmt(metrics.elapsedMs / 1000, 2)} s</dd>
    </dl>
    <h3 class="list-title">Biomes of the scan</h3>
    <p class="muted small biome-list-note" id="preview-metrics-biomes-note">Of the scan\u2019s ${r.gridSize} \u00d7 ${r.gridSize} samples of the view
      as it was when scanned, void included.</p>
    <ul class="biome-list">${raw((r.biomeShares?.top ?? []).map((b) => biomeRow(b.id, b.percent)).join(''))}</ul>`);
}

function renderComputePanel() {
  const box = $('preview-compute');
  if (!box) return;
  const compute = previewController().state.compute;
  if (!compute) {
    morph(box, html`<p class="muted small">Asking the sampler\u2026</p>`);
    return;
  }
  if (compute.error) {
    morph(box, html`<p class="panel-error">${compute.error}</p>`);
    return;
  }
  const s = compute.status;
  morph(box, html`<dl class="mini-facts">
    <dt>Device</dt><dd>${s.device ?? 'CPU workers (no GPU in use)'}</dd>
    <dt>GPU batches</dt><dd>${numberFormat.format(s.gpuBatches)} (${numberFormat.format(s.gpuPoints)} points)</dd>
    <dt>Fallbacks</dt><dd>${numberFormat.format(s.fallbackBatches)}</dd>
    ${raw(s.lastCpuMs !== null || s.lastGpuMs !== null ? html`<dt>Last check</dt><dd>CPU ${fmt(s.lastCpuMs, 1)} ms, GPU ${fmt(s.lastGpuMs, 1)} ms</dd>` : '')}
    ${raw(s.lastReason ? html`<dt>Last reason</dt><dd class="small">${s.lastReason}</dd>` : '')}
  </dl>`);
}

function renderLearnedPanel() {
  const box = $('preview-learned');
  if (!box) return;
  const c = previewController();
  if (c.state.knowledgeError) {
    morph(box, learningFailureMarkup('preview-learned-error', c.state.knowledgeError, 'Learning store: '));
    return;
  }
  if (!c.state.knowledge) {
    morph(box, html`<p class="muted small">Loading what the workbench learnt\u2026</p>`);
    return;
  }
  const here = c.fastest({ surfaceAccuracy: c.state.viewport.surfaceAccuracy });
  const overall = c.fastest();
  const renders = c.state.knowledge.observations.filter((o) => o?.kind === 'preview-render').length;
  if (!here && !overall) {
    morph(box, html`<p class="muted small">No measured renders for this profile yet (${renders} recorded). Finished renders teach the workbench which settings are fastest.</p>`);
    return;
  }
  const applicable = here && here.tileSize !== c.state.tuning.tileSize;
  morph(box, html`<dl class="mini-facts">
      ${raw(here ? html`<dt>Best tile size</dt><dd>${here.tileSize} \u00d7 ${here.tileSize} at ${fmt(here.cellsPerSecond)} cells/s</dd>` : '')}
      ${raw(overall ? html`<dt>Fastest surface</dt><dd>${accuracyLabels[overall.surfaceAccuracy] ?? overall.surfaceAccuracy}</dd>` : '')}
      <dt>Based on</dt><dd>${here?.source === 'hint' || (!here && overall?.source === 'hint') ? 'a kept hint' : plural(renders, 'render')}</dd>
    </dl>
    ${raw(applicable ? html`<button type="button" class="button button-small" id="preview-use-learned" data-tile-size="${here.tileSize}">Use ${here.tileSize} \u00d7 ${here.tileSize} tiles</button>` : '')}`);
}

// The map ---------------------------------------------------------------------

// The summary whose archives may colour the map: the view's profile, when
// the Sources area has read it.
function viewSummary() {
  const viewport = previewController().state.viewport;
  return viewport.sourceProfilePath ? pickedProfile(viewport.sourceProfilePath)?.summary ?? null : null;
}

// The viewport as the canvas shows it: the map's centre and scale over the
// canvas's own size.
function screenView() {
  const v = previewController().state.viewport;
  return { ...v, widthPx: view.cssWidth ?? v.widthPx, heightPx: view.cssHeight ?? v.heightPx };
}

function refreshColourTable() {
  const summary = viewSummary();
  if (view.colours && view.coloursFor?.summary === summary && view.coloursFor?.choice === view.colourChoice) return;
  view.coloursFor = { summary, choice: view.colourChoice };
  view.colours = createBiomeColourTable(declaredMapColours(view.colourChoice, summary));
  for (const entry of previewController().tiles.values()) entry.images.clear();
  renderBiomesInView();
}

function showColourChoice() {
  for (const button of view.root?.querySelectorAll('#preview-colours button') ?? []) {
    const active = button.dataset.value === view.colourChoice;
    button.classList.toggle('is-active', active);
    button.setAttribute('aria-checked', String(active));
  }
}

let colourChoiceLoaded = false;
let colourChosen = false;  // a choice made before the settings were read wins over them

async function chooseColours(choice) {
  const chosen = colourChoiceOf(choice);
  view.colourChoice = chosen;
  colourChosen = true;
  showColourChoice();
  refreshColourTable();
  requestDraw();
  try {
    await updateSettingsDocument((settings) => ({ ...settings,
      preview: { ...previewSettingsOf({ settings }), biomeColours: chosen } }));
    setStatus(chosen === 'archives' ? 'The map takes the colours the archives give'
      : 'The map takes the workbench\u2019s own colours', 'ok');
  } catch (message) {
    setStatus(`The colour choice was not saved: ${message}`, 'error');
  }
}

async function loadColourChoice() {
  if (colourChoiceLoaded) return;
  colourChoiceLoaded = true;
  try {
    const result = await invoke('load_qrn_settings');
    if (!colourChosen) view.colourChoice = colourChoiceOf(previewSettingsOf(result.document).biomeColours);
  } catch {
    // The Settings area reports an unreadable document.
  }
  showColourChoice();
  refreshColourTable();
  requestDraw();
}

function tileImage(entry) {
  const c = previewController();
  const levels = c.state.stack?.levels;
  const key = `${view.mode}|${view.relief}`;
  let image = entry.images.get(key);
  if (image) return image;
  entry.images.clear();
  const size = entry.tile.tileSize;
  const pixels = renderTilePixels(entry.tile, {
    mode: view.mode, colours: view.colours, relief: view.relief, seaLevel: levels?.seaLevel ?? 63,
    cellBlocks: entry.grid.stepBlocks, zFactor: reliefZFactor(entry.grid.stepBlocks),
  });
  image = document.createElement('canvas');
  image.width = size;
  image.height = size;
  image.getContext('2d').putImageData(new ImageData(pixels, size, size), 0, 0);
  entry.images.set(key, image);
  return image;
}

function cssVar(name, fallback) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
}

function draw() {
  view.drawQueued = false;
  const canvas = view.canvas;
  if (!canvas || !canvas.isConnected) return;
  const c = previewController();
  const v = screenView();
  const dpr = window.devicePixelRatio || 1;
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = cssVar('--map-bg', '#0d0f12');
  ctx.fillRect(0, 0, v.widthPx, v.heightPx);
  drawGrid(ctx, v, 512, cssVar('--map-grid', 'rgba(255,255,255,0.05)'));

  ctx.imageSmoothingEnabled = false;
  // The picture a new stack replaces, dimmed, beneath the new tiles.
  ctx.globalAlpha = 0.45;
  for (const entry of c.fadingTiles()) drawTile(ctx, v, dpr, entry);
  ctx.globalAlpha = 1;
  // While a new stack is built the picture on screen is already the old one.
  ctx.globalAlpha = c.state.phase === 'stack' ? 0.45 : 1;
  let drawn = 0;
  for (const entry of c.drawableTiles()) {
    if (drawTile(ctx, v, dpr, entry)) drawn++;
  }
  ctx.globalAlpha = 1;

  if (v.blocksPerPixel <= 1) drawGrid(ctx, v, 16, 'rgba(0,0,0,0.12)');
  if (v.blocksPerPixel <= 8) drawGrid(ctx, v, 512, 'rgba(0,0,0,0.22)');
  drawAxes(ctx, v);
  drawCursor(ctx, v);
  updateOverlays(drawn + c.fadingTiles().length);
}

function drawTile(ctx, v, dpr, entry) {
  const span = entry.grid.spanBlocks;
  const a = blockToScreen(v, entry.tx * span, entry.tz * span);
  const b = blockToScreen(v, (entry.tx + 1) * span, (entry.tz + 1) * span);
  if (b.x < 0 || b.y < 0 || a.x > v.widthPx || a.y > v.heightPx) return false;
  // Whole device pixels, so neighbouring tiles meet without seams.
  const x0 = Math.round(a.x * dpr) / dpr;
  const y0 = Math.round(a.y * dpr) / dpr;
  const x1 = Math.round(b.x * dpr) / dpr;
  const y1 = Math.round(b.y * dpr) / dpr;
  ctx.drawImage(tileImage(entry), x0, y0, x1 - x0, y1 - y0);
  return true;
}

function drawGrid(ctx, v, every, colour) {
  const tl = screenToBlock(v, 0, 0);
  const br = screenToBlock(v, v.widthPx, v.heightPx);
  if ((br.x - tl.x) / every > 400) return;
  ctx.strokeStyle = colour;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let x = Math.ceil(tl.x / every) * every; x <= br.x; x += every) {
    const sx = Math.round(blockToScreen(v, x, 0).x) + 0.5;
    ctx.moveTo(sx, 0);
    ctx.lineTo(sx, v.heightPx);
  }
  for (let z = Math.ceil(tl.z / every) * every; z <= br.z; z += every) {
    const sy = Math.round(blockToScreen(v, 0, z).y) + 0.5;
    ctx.moveTo(0, sy);
    ctx.lineTo(v.widthPx, sy);
  }
  ctx.stroke();
}

function drawAxes(ctx, v) {
  const origin = blockToScreen(v, 0, 0);
  ctx.strokeStyle = 'rgba(255,255,255,0.28)';
  ctx.setLineDash([4, 4]);
  ctx.beginPath();
  if (origin.x >= 0 && origin.x <= v.widthPx) {
    ctx.moveTo(Math.round(origin.x) + 0.5, 0);
    ctx.lineTo(Math.round(origin.x) + 0.5, v.heightPx);
  }
  if (origin.y >= 0 && origin.y <= v.heightPx) {
    ctx.moveTo(0, Math.round(origin.y) + 0.5);
    ctx.lineTo(v.widthPx, Math.round(origin.y) + 0.5);
  }
  ctx.stroke();
  ctx.setLineDash([]);
}

// The outline of the clicked chunk, once it is at least a few pixels wide.
function drawCursor(ctx, v) {
  if (!view.cursor || v.blocksPerPixel > 4) return;
  const a = blockToScreen(v, view.cursor.chunkX * 16, view.cursor.chunkZ * 16);
  const b = blockToScreen(v, view.cursor.chunkX * 16 + 16, view.cursor.chunkZ * 16 + 16);
  ctx.strokeStyle = '#ffffff';
  ctx.lineWidth = 1.5;
  ctx.strokeRect(Math.round(a.x) + 0.5, Math.round(a.y) + 0.5, Math.round(b.x - a.x), Math.round(b.y - a.y));
}

// A scale bar of a round number of blocks about 90 to 180 pixels long.
function scaleBar(blocksPerPixel) {
  const target = 120 * blocksPerPixel;
  const power = 10 ** Math.floor(Math.log10(target));
  const blocks = [1, 2, 5, 10].map((m) => m * power).find((b) => b / blocksPerPixel >= 80) ?? 10 * power;
  return { blocks, px: blocks / blocksPerPixel };
}

function updateOverlays(drawn) {
  const c = previewController();
  const v = c.state.viewport;
  const scale = scaleBar(v.blocksPerPixel);
  const bar = $('preview-scale');
  if (bar) {
    bar.querySelector('.map-scale-bar').style.width = `${scale.px}px`;
    bar.querySelector('.map-scale-label').textContent = scale.blocks >= 1000
      ? `${numberFormat.format(scale.blocks / 1000)} k blocks` : plural(scale.blocks, 'block');
  }
  const empty = $('preview-empty');
  if (empty) {
    const error = c.state.phase === 'error';
    empty.hidden = drawn > 0;
    empty.classList.toggle('is-error', error);
    $('preview-empty-title').textContent = error ? 'The map could not be drawn'
      : c.state.phase === 'stack' || c.state.phase === 'tiles' ? 'Rendering\u2026' : 'Nothing drawn yet';
    $('preview-empty-text').textContent = error ? c.state.message : c.state.message || 'Choose a seed and press Render.';
  }
  const save = $('preview-save-png');
  if (save) {
    save.disabled = drawn === 0;
    save.title = drawn ? 'Save the map as drawn, as PNG, into your Downloads folder' : NOTHING_DRAWN;
  }
  updateReadout();
}

function updateReadout() {
  const box = $('preview-readout');
  if (!box) return;
  const c = previewController();
  const v = screenView();
  const at = view.pointer ? screenToBlock(v, view.pointer.x, view.pointer.y) : { x: v.centerX, z: v.centerZ };
  const x = Math.floor(at.x);
  const z = Math.floor(at.z);
  const sample = c.sampleAt(x + 0.5, z + 0.5);
  const parts = [html`<span class="readout-coord"><b>X</b> ${numberFormat.format(x)}</span>`,
    html`<span class="readout-coord"><b>Z</b> ${numberFormat.format(z)}</span>`];
  if (sample) {
    parts.push(html`<span class="readout-coord"><b>Y</b> ${Number.isFinite(sample.height) ? fmt(sample.height, sample.height % 1 ? 1 : 0) : 'none'}</span>`);
    parts.push(html`<span class="readout-biome"><span class="swatch-dot" style="background:${view.colours.hexOf(sample.biome)}"></span>${biomeDisplayName(sample.biome)}</span>`);
  }
  morph(box, parts.join(''));
}

function requestDraw() {
  if (view.drawQueued) return;
  view.drawQueued = true;
  requestAnimationFrame(draw);
}

function resizeCanvas() {
  const map = $('preview-map');
  const canvas = view.canvas;
  if (!map || !canvas) return;
  const width = Math.max(16, Math.round(map.clientWidth));
  const height = Math.max(16, Math.round(map.clientHeight));
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * dpr);
  canvas.height = Math.round(height * dpr);
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  view.cssWidth = width;
  view.cssHeight = height;
  const c = previewController();
  if (c.state.viewport.widthPx !== width || c.state.viewport.heightPx !== height) {
    c.setViewport({ widthPx: Math.min(8192, width), heightPx: Math.min(8192, height) });
    // Also while the first map is drawn: it was asked for at the old size.
    if (c.state.stack || c.state.rendering) scheduleRender(250);
  }
  requestDraw();
}

// Rendering ---------------------------------------------------------------------

// `asked`: the user pressed Render, and is told even that nothing was left to draw.
function scheduleRender(delay = 0, { asked = false } = {}) {
  clearTimeout(view.renderTimer);
  // A scan still waiting to start would compete with the new view's tiles.
  clearTimeout(view.metricsTimer);
  view.renderAsked ||= asked;
  view.renderTimer = setTimeout(startRender, delay);
}

async function startRender() {
  const c = previewController();
  const asked = view.renderAsked;
  view.renderAsked = false;
  try {
    const result = await c.render();
    if (!result.renderRunId || !result.complete) return;
    const seconds = result.elapsedMs / 1000;
    const done = result.sampledTiles
      ? `Rendered ${plural(result.sampledTiles, 'tile')} in ${seconds.toFixed(2)} s (${(result.sampledTiles / Math.max(seconds, 1e-3)).toFixed(1)} tiles/s)`
      : 'The view was already drawn';
    // A view drawn again of itself (a nudge of the map, a resize the tiles
    // already cover) keeps the words of the render that drew it.
    const quiet = !result.sampledTiles && !asked && !view.notice && statusTone() !== 'busy';
    if (!quiet) setStatus(view.notice ? `${view.notice}. ${done}` : done, view.notice ? 'warn' : 'ok');
    view.notice = null;
    c.refreshComputeStatus();
    clearTimeout(view.metricsTimer);
    view.metricsTimer = setTimeout(scanView, 500);
  } catch (message) {
    setStatus(view.notice ? `${view.notice}. ${c.state.message || message}` : c.state.message || String(message), 'error');
    view.notice = null;
  } finally {
    renderRunPanel();
    renderBiomesInView();
    requestDraw();
  }
}

// One scan at a time. The next render stops a running scan (its render run
// is then stale) and scans its own view when it is done; a scan asked for
// while another runs follows it.
async function scanView() {
  if (view.scanning) {
    view.scanAgain = true;
    return;
  }
  const c = previewController();
  view.scanning = true;
  setDisabledWhy($('preview-scan'), 'Wait until the scan of the view has finished.');
  const scanning = 'Scanning region metrics of the view\u2026';
  setStatus(scanning, 'busy');
  try {
    const record = await c.scanRegion(null, undefined, { followsRender: true });
    if (record) {
      setStatus(`Region scanned: ${record.gridSize} \u00d7 ${record.gridSize} samples`, 'ok');
    } else {
      view.scanAgain = false;
      // The new render speaks for the status line once it has said something.
      if ($('status-text')?.textContent === scanning) setStatus('Region scan stopped: the view changed', 'info');
    }
  } catch (message) {
    setStatus(`Region metrics could not be scanned: ${message}`, 'error');
  } finally {
    view.scanning = false;
    setDisabledWhy($('preview-scan'), null);
    if (view.scanAgain) {
      view.scanAgain = false;
      scanView();
    }
  }
}

async function loadKnowledge() {
  const c = previewController();
  c.state.knowledgeError = null;
  try {
    await c.loadKnowledge();
  } catch (message) {
    c.state.knowledge = null;
    c.state.knowledgeError = String(message);
  }
  renderLearnedPanel();
}

async function saveMap() {
  const c = previewController();
  let pngBase64;
  try {
    pngBase64 = pngBase64FromDataUrl(view.canvas.toDataURL('image/png'));
  } catch (error) {
    setStatus(error.message, 'error');
    return;
  }
  setStatus('Saving the map\u2026', 'busy');
  try {
    const result = await invoke('save_map_png', { fileName: mapFileName(c.state.viewport), pngBase64 });
    setStatus(`Map saved to ${result.path}`, 'ok');
  } catch (message) {
    setStatus(`The map was not saved: ${message}`, 'error');
  }
}

// A change made elsewhere (a script, auto-tuning, the settings document):
// the controls show it and the map follows.
export function followPreviewChange() {
  if (!view.root) return;
  syncControls();
  refreshColourTable();
  renderRunPanel();
  renderBlocksPanel();
  renderLearnedPanel();
  requestDraw();
  scheduleRender(0);
}

function syncControls() {
  const c = previewController();
  const v = c.state.viewport;
  const t = c.state.tuning;
  const set = (id, value) => {
    const element = $(id);
    if (element && element.value !== value) element.value = value;
  };
  // A seed being typed is the user's until it is taken.
  if (!seedTyped.waiting) {
    set('preview-seed', v.seed);
    setIfChanged($('preview-seed-hint'), 'textContent', seedHint(v.seed));
  }
  set('preview-version', v.minecraftVersion);
  showChoices();
  set('preview-accuracy', v.surfaceAccuracy);
  if ($('preview-terrain')) $('preview-terrain').checked = v.computeTerrain;
  set('preview-tile-size', String(t.tileSize));
  set('preview-resolution', String(t.pixelsPerSample));
  showLayerChoice();
}

// Events --------------------------------------------------------------------------

function change(patch, { render = true, delay = 0, knowledge = false } = {}) {
  const c = previewController();
  try {
    c.setViewport(patch);
  } catch (error) {
    setStatus(error.message, 'error');
    return;
  }
  refreshColourTable();
  if (knowledge) loadKnowledge();
  renderRunPanel();
  if (!view.cursor) renderBlocksPanel();
  requestDraw();
  if (render) scheduleRender(delay);
}

// The seed field as it stands, taken into the view: once typing pauses,
// and at once on Enter, when the field is left and by Render. A key itself
// only says what the seed is used as, so keys keep up with a quick typist
// (WebKit hands the page one key at a time, and a click made meanwhile
// would overtake the keys still to come).
const seedTyped = afterTypingPause(() => {
  if (takeSeed()) scheduleRender(0);
}, SEED_PAUSE_MS);

function takeSeed() {
  seedTyped.cancel();
  const field = $('preview-seed');
  if (!field || field.value === previewController().state.viewport.seed) return false;
  change({ seed: field.value }, { render: false });
  return true;
}

function onInput(event) {
  if (event.target.id === 'preview-seed') {
    setIfChanged($('preview-seed-hint'), 'textContent', seedHint(event.target.value));
    seedTyped.later();
  }
}

function onChange(event) {
  const { id, value, checked } = event.target;
  if (id === 'preview-seed') {
    takeSeed();
    scheduleRender(0);
  }
  else if (id === 'preview-version') change({ minecraftVersion: value }, { knowledge: true });
  else if (id === 'preview-dimension') change({ dimension: value }, { knowledge: true });
  else if (id === 'preview-source') applySource(value === 'profile');
  else if (id === 'preview-accuracy') {
    change({ surfaceAccuracy: value });
    renderLearnedPanel();
  } else if (id === 'preview-terrain') {
    change({ computeTerrain: checked });
    showLayerChoice();
  }
  else if (id === 'preview-tile-size') tune({ tileSize: Number(value) });
  else if (id === 'preview-resolution') tune({ pixelsPerSample: Number(value) });
  else if (id === 'preview-relief') {
    view.relief = checked;
    requestDraw();
  }
}

function tune(patch) {
  previewController().setTuning(patch);
  renderRunPanel();
  renderLearnedPanel();
  requestDraw();
  scheduleRender(0);
}

function applySource(useProfile) {
  const selection = sourceSelection();
  const patch = useProfile && selection.profilePath
    ? { sourceProfilePath: selection.profilePath, selectedSourceKeys: selection.selectedSourceKeys }
    : { sourceProfilePath: null };
  change(patch, { knowledge: true });
  keepOfferedDimension();
  showChoices();
}

function setLayer(mode) {
  view.mode = mode;
  for (const button of view.root.querySelectorAll('#preview-layer button')) {
    const active = button.dataset.value === mode;
    button.classList.toggle('is-active', active);
    button.setAttribute('aria-checked', String(active));
  }
  keepPreviewState();
  requestDraw();
}

// Why the Terrain layer has nothing to draw, or null: the stack names no
// terrain density function, or terrain values are not sampled.
function terrainLayerProblem() {
  const c = previewController();
  const stack = c.state.stack;
  if (stack && !stackHasTerrain(stack.payload)) {
    return stack.payload?.orvenVantrelApprovedPlan
      ? 'The approved terrain plan gives heights and biomes but no terrain density, so the Terrain layer has nothing to draw.'
      : 'This stack names no terrain density function, so the Terrain layer has nothing to draw.';
  }
  if (!c.state.viewport.computeTerrain) return 'Terrain values are off: turn them on under Sampling to draw the Terrain layer.';
  return null;
}

// The Terrain layer's button says why it cannot be chosen; a map showing
// that layer goes back to the biomes.
function showLayerChoice() {
  const why = terrainLayerProblem();
  setDisabledWhy(view.root?.querySelector('#preview-layer button[data-value="terrain"]'), why);
  setReason('preview-layer-reason', why);
  if (why && view.mode === 'terrain') setLayer('biomes');
}

function zoomBy(direction, x, y) {
  const v = screenView();
  const next = zoomView(v, stepZoom(v.blocksPerPixel, direction), x, y);
  change({ blocksPerPixel: next.blocksPerPixel, centerX: next.centerX, centerZ: next.centerZ }, { delay: 120 });
}

function onClick(event) {
  const button = event.target.closest('button');
  if (!button || !view.root.contains(button)) return;
  if (button.closest('#preview-layer')) setLayer(button.dataset.value);
  else if (button.closest('#preview-colours')) chooseColours(button.dataset.value);
  else if (button.id === 'preview-render') {
    takeSeed();
    scheduleRender(0, { asked: true });
  }
  else if (button.id === 'preview-random-seed') {
    const seed = randomSeedText();
    $('preview-seed').value = seed;
    $('preview-seed-hint').textContent = seedHint(seed);
    change({ seed });
  } else if (button.id === 'preview-zoom-in') zoomBy(-1);
  else if (button.id === 'preview-zoom-out') zoomBy(1);
  else if (button.id === 'preview-zoom-home') change({ centerX: 0, centerZ: 0 });
  else if (button.id === 'preview-save-png') saveMap();
  else if (button.id === 'preview-scan') scanView();
  else if (button.id === 'preview-use-learned') tune({ tileSize: Number(button.dataset.tileSize) });
  else if (button.id === 'preview-blocks-native') showChunkBlocks(NATIVE_PREVIEW_CAPABILITY);
  else if (button.id === 'preview-blocks-neoforge') {
    view.confirmHeadless = true;
    renderBlocksPanel();
    // Opened as every confirmation: whole in sight, with Cancel focused.
    $('preview-blocks-cancel')?.focus({ preventScroll: true });
    if ($('preview-blocks-confirm')) scrollIntoSight($('preview-blocks-confirm'));
  } else if (button.id === 'preview-blocks-start') showChunkBlocks(HEADLESS_PREVIEW_CAPABILITY);
  else if (button.id === 'preview-blocks-cancel') {
    view.confirmHeadless = false;
    renderBlocksPanel();
  }
}

function pointerPosition(event) {
  const rect = view.canvas.getBoundingClientRect();
  return { x: event.clientX - rect.left, y: event.clientY - rect.top };
}

function onPointerDown(event) {
  if (event.button !== 0) return;
  view.canvas.setPointerCapture(event.pointerId);
  view.drag = { ...pointerPosition(event), id: event.pointerId, moved: false };
  view.canvas.classList.add('is-dragging');
}

function onPointerMove(event) {
  const position = pointerPosition(event);
  view.pointer = position;
  if (view.drag && view.drag.id === event.pointerId) {
    const c = previewController();
    const next = panView(c.state.viewport, position.x - view.drag.x, position.y - view.drag.y);
    view.drag.moved ||= position.x !== view.drag.x || position.y !== view.drag.y;
    view.drag.x = position.x;
    view.drag.y = position.y;
    change({ centerX: next.centerX, centerZ: next.centerZ }, { delay: 250 });
  } else {
    updateReadout();
  }
}

function onPointerUp(event) {
  if (!view.drag || view.drag.id !== event.pointerId) return;
  const { moved } = view.drag;
  view.drag = null;
  view.canvas.classList.remove('is-dragging');
  // A press that did not move picks the chunk the block choices use.
  if (!moved && event.type === 'pointerup') setCursor(pointerPosition(event));
  else scheduleRender(0);
}

function onPointerLeave() {
  view.pointer = null;
  updateReadout();
}

function onWheel(event) {
  event.preventDefault();
  view.wheel += event.deltaMode === 1 ? event.deltaY * 40 : event.deltaY;
  if (Math.abs(view.wheel) < 50) return;
  const direction = Math.sign(view.wheel);
  view.wheel = 0;
  const { x, y } = pointerPosition(event);
  zoomBy(direction, x, y);
}

function onKeyDown(event) {
  const c = previewController();
  const moves = { ArrowLeft: [64, 0], ArrowRight: [-64, 0], ArrowUp: [0, 64], ArrowDown: [0, -64] };
  if (moves[event.key]) {
    event.preventDefault();
    const next = panView(c.state.viewport, ...moves[event.key]);
    change({ centerX: next.centerX, centerZ: next.centerZ }, { delay: 250 });
  } else if (event.key === '+' || event.key === '=') zoomBy(-1);
  else if (event.key === '-') zoomBy(1);
}

function onDoubleClick(event) {
  const { x, y } = pointerPosition(event);
  zoomBy(-1, x, y);
}

function showProgress() {
  const c = previewController();
  const p = c.state.progress;
  const bar = $('preview-progress');
  if (bar) {
    const running = p.total > 0 && p.done + p.failed + p.cancelled < p.total;
    bar.hidden = !running;
    bar.firstElementChild.style.width = `${p.total ? ((p.done + p.failed) / p.total) * 100 : 0}%`;
  }
  if (p.total && c.state.phase === 'tiles' && !p.complete) setStatus(`Rendering tiles: ${p.done} of ${p.total}`, 'busy');
  renderRunPanel();
  if (p.complete || p.done === p.total) renderBiomesInView();
}

// What the area shows of a render under way: its status, its progress, the
// panels a new stack changed (when marked) and the map.
function showRender() {
  const c = previewController();
  if (c.state.phase === 'stack') setStatus(`${c.state.message}\u2026`, 'busy');
  showProgress();
  if (view.stackPanelsStale) showStackPanels();
  requestDraw();
}

// The panels that follow the stack: colours, block choices, biomes in view.
function showStackPanels() {
  view.stackPanelsStale = false;
  showLayerChoice();
  refreshColourTable();
  renderBlocksPanel();
  renderBiomesInView();
}

// showRender, now or RENDER_REFRESH_MS after the last refresh, whichever is
// later.
function refreshWhileRendering() {
  if (view.refreshTimer !== null) return;
  const wait = Math.max(0, view.lastRefresh + RENDER_REFRESH_MS - performance.now());
  view.refreshTimer = setTimeout(() => {
    view.refreshTimer = null;
    view.lastRefresh = performance.now();
    showRender();
  }, wait);
}

function refreshNow() {
  clearTimeout(view.refreshTimer);
  view.refreshTimer = null;
  showRender();
}

function onControllerEvent(what) {
  const c = previewController();
  if (what === 'tile') {
    refreshWhileRendering();
    return;
  }
  if (what === 'progress') {
    const p = c.state.progress;
    const settled = p.done + p.failed + p.cancelled >= p.total;
    if (settled) refreshNow();
    else refreshWhileRendering();
    return;
  }
  // The first steps of a render change the picture little (the old one
  // dims): they wait for the refresh of its tiles.
  const rendering = c.state.phase === 'stack' || c.state.phase === 'tiles';
  if (what === 'phase') {
    if (rendering) {
      refreshWhileRendering();
    } else {
      // Ended, also by a failure: nothing the render put off may stay behind.
      if (view.stackPanelsStale) showStackPanels();
      renderRunPanel();
      requestDraw();
    }
  } else if (what === 'stack') {
    if (rendering) {
      view.stackPanelsStale = true;
      refreshWhileRendering();
    } else {
      showStackPanels();
      renderRunPanel();
      requestDraw();
    }
  } else if (what === 'metrics') renderMetricsPanel();
  else if (what === 'compute') renderComputePanel();
  else if (what === 'knowledge') renderLearnedPanel();
  else if (what === 'learning' && c.state.learningError) setStatus(c.state.learningError, 'warn');
}

// The Preview's profile source is the profile picked in Sources: a view on
// a profile follows a new pick, another choice of archives, or the profile
// being closed, also while the Preview is not shown.
function onSourceChanged(selection) {
  const c = previewController();
  if (c.state.viewport.sourceProfilePath) {
    if (view.root) applySource(Boolean(selection.profilePath));
    else {
      c.setViewport(selection.profilePath
        ? { sourceProfilePath: selection.profilePath, selectedSourceKeys: selection.selectedSourceKeys }
        : { sourceProfilePath: null });
      keepOfferedDimension();
    }
  }
  showChoices();
  if (view.root) {
    refreshColourTable();
    requestDraw();
  }
}
onSourceSelection(onSourceChanged);

// Mounting ------------------------------------------------------------------------

export function mountPreview(container) {
  const c = previewController();
  restorePreviewState(c);
  view.root = container;
  morph(container, html`<div class="preview">
      ${raw(toolbar(c.state.viewport))}
      <div class="preview-main">${raw(mapMarkup())}${raw(panelMarkup(c.state.viewport, c.state.tuning))}</div>
    </div>`);
  container.classList.add('area-body-fill');
  view.canvas = $('preview-canvas');
  container.addEventListener('click', onClick);
  container.addEventListener('change', onChange);
  container.addEventListener('input', onInput);
  view.canvas.addEventListener('pointerdown', onPointerDown);
  view.canvas.addEventListener('pointermove', onPointerMove);
  view.canvas.addEventListener('pointerup', onPointerUp);
  view.canvas.addEventListener('pointercancel', onPointerUp);
  view.canvas.addEventListener('pointerleave', onPointerLeave);
  view.canvas.addEventListener('wheel', onWheel, { passive: false });
  view.canvas.addEventListener('keydown', onKeyDown);
  view.canvas.addEventListener('dblclick', onDoubleClick);
  view.unsubscribe = [c.subscribe(onControllerEvent)];
  view.resizeObserver = new ResizeObserver(resizeCanvas);
  view.resizeObserver.observe($('preview-map'));
  showLayerChoice();
  refreshColourTable();
  resizeCanvas();
  renderRunPanel();
  renderBlocksPanel();
  chunkPanel.render($('preview-chunk-host'));
  renderBiomesInView();
  renderMetricsPanel();
  renderComputePanel();
  renderLearnedPanel();
  c.refreshComputeStatus();
  loadKnowledge();
  loadColourChoice();
  // A seed map shows its map on arrival, and a view changed meanwhile (by
  // a script or the Sources area) is drawn as it is now.
  if (c.needsRender()) scheduleRender(0);
  view.computeTimer = setInterval(() => {
    if (c.state.phase === 'tiles') c.refreshComputeStatus();
  }, 3000);
}

export function unmountPreview() {
  const container = view.root;
  if (!container) return;
  takeSeed();
  clearTimeout(view.refreshTimer);
  view.refreshTimer = null;
  clearTimeout(view.renderTimer);
  clearTimeout(view.metricsTimer);
  clearInterval(view.computeTimer);
  view.resizeObserver?.disconnect();
  for (const stop of view.unsubscribe) stop();
  view.unsubscribe = [];
  container.removeEventListener('click', onClick);
  container.removeEventListener('change', onChange);
  container.removeEventListener('input', onInput);
  container.classList.remove('area-body-fill');
  previewController().cancel();
  view.root = null;
  view.canvas = null;
  view.drag = null;
  view.pointer = null;
  view.confirmHeadless = false;
}

// For tests and scripts: the chunk view's state.
export function previewChunkView() {
  return chunkPanel.state();
}
