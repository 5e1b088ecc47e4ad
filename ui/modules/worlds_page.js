// The Worlds area: open a world folder, pick a dimension and see which
// chunks exist (Generated Coverage): every region file as a 32 x 32 grid of
// chunks, terrain apart from chunks that hold only entities or points of
// interest, with the totals, the world fingerprint and the world revision
// that later reads of the world compare against.

import { invoke } from './bridge.js';
import {
  centreOn, chunkInfo, chunkKinds, chunkToScreen, coverageBounds, familiesText, fitView, indexRegions, KIND_PARTIAL,
  KIND_TERRAIN, mapKeyAction, panView, regionKey, screenToChunk, shortDigest, viewCentreChunk, visibleRegions, zoomAt,
} from './coverage_map.js';
import { afterTypingPause, busyReason, disabledWhy, html, morph, raw, setDisabledWhy } from './dom.js';
import { plural } from './format.js';
import { icon } from './icons.js';
import { adoptMapCanvas, boxSize, colourBytes, fitCanvasToBox, frameDrawer, listenOnArea } from './map_canvas.js';
import { keepPageState, takeRestored } from './page_state.js';
import { failureStatus } from './pregen_next_steps.js';
import { failureMarkup, pageWords } from './program_words.js';
import { setStatus } from './status.js';
import {
  catalogueColourOf, colourSourceShort, colourSourceText, loadCatalogue, onResourcesChange, resourcesPanelMarkup, resourcesState, watchResources,
} from './resources_panel.js';
import {
  bundleErrorText, bundleFileName, canonicalText, columnAt, columnText, composeBundle, groupDiagnostics, indexSurface,
  otherWarnings, selectionFrom, selectionText, surfacePixels, unlitWarnings,
} from './surface_truth.js';
import {
  customDimensionProblem, dimensionArgs, dimensionPresets, isMissingLevelDat, isWorldChanged, missingLevelDatHint,
  onWorldState, scannedCoverage, setWorldState, suggestedRegionRoot, worldChangedText, worldState,
} from './world_state.js';
import { generatedSource } from './block_source.js';
import { createChunkView } from './chunk_view_panel.js';
import { coverageProblemsMarkup, damagedRegions, damagedRegionText, drawDamagedRegions } from './world_problems.js';
import { isWorldReadStopped, worldReads } from './world_reads.js';

// The blocks of a clicked chunk.
const chunkPanel = createChunkView('worlds');

const page = {
  root: null,
  canvas: null,
  busy: null,          // what runs now, for the buttons and the progress bar
  error: null,         // the last failure, shown on the map
  view: null,          // centre and scale of the map, fitted after each scan
  autoFit: true,       // refit on resize until the user pans or zooms
  index: new Map(),    // regions of the record by "x,z"
  damaged: new Map(),  // damaged region files of the record by "x,z"
  surfaceRead: null,   // the run of the surface scan under way, for Stop
  images: new Map(),   // one 32 x 32 picture per region, drawn scaled
  drag: null,
  press: null,         // where a plain press began: no move makes it a click
  hover: null,
  resizeObserver: null,
  unlisten: null,
  unsubscribe: null,
  selection: null,     // the chunk rectangle for Surface Truth (shift-drag)
  selecting: null,     // the corner a shift-drag started from
  surface: null,       // the last surface record, its index and picture
  surfaceIndex: null,
  surfaceImage: null,
  surfaceMode: 'blocks',
  worldChanged: false, // the last scan found the world changed since its coverage
  bundle: null,        // the last saved review bundle: path and sha256
  note: '',
  scanned: null,       // the world, dimension and region folder of the map shown
  restoring: false,    // a page before this one is being brought back
  cursor: null,        // the keyboard's chunk, while the map has the focus
  anchor: null,        // where a keyboard mark started
  hint: null,          // what to do when the folder is not a world
};

// Snapshots on disk, newest first: those listed at start and those frozen since.
let frozen = [];
let snapshotsListed = false;

const fmt = (n) => (Number.isFinite(n) ? n.toLocaleString('en-US') : '\u2014');

function $(id) {
  return page.root?.querySelector(`#${id}`);
}

// Markup ----------------------------------------------------------------------------

function disabled() {
  return raw(page.busy ? 'disabled' : '');
}

function toolbar(s) {
  const option = (value, label) => html`<option value="${value}" ${raw(s.dimension === value ? 'selected' : '')}>${label}</option>`;
  const custom = s.dimension === 'custom';
  return html`<div class="preview-toolbar worlds-toolbar">
    <div class="tool-field worlds-path-field">
      <label for="worlds-path">World folder</label>
      <form class="input-group" id="worlds-path-form">
        <button type="button" class="button" id="worlds-open" ${disabled()}>${raw(icon('folder', 'icon icon-sm'))}Open world\u2026</button>
        <input id="worlds-path" type="text" spellcheck="false" autocomplete="off" placeholder="/home/\u2026/.minecraft/saves/My World"
          value="${s.worldRoot ?? ''}">
      </form>
    </div>
    <div class="tool-field">
      <label for="worlds-dimension">Dimension</label>
      <select id="worlds-dimension" ${disabled()}>
        ${raw(dimensionPresets.map((p) => option(p.key, p.label)).join(''))}${raw(option('custom', 'Custom\u2026'))}
      </select>
    </div>
    ${raw(custom ? html`<div class="tool-field">
      <label for="worlds-custom-id">Dimension id</label>
      <input id="worlds-custom-id" type="text" spellcheck="false" placeholder="e.g. mymod:deep" value="${s.customDimensionId}">
    </div>
    <div class="tool-field worlds-root-field">
      <label for="worlds-custom-root">Region folder</label>
      <input id="worlds-custom-root" type="text" spellcheck="false" placeholder="e.g. dimensions/mymod/deep/region" value="${s.customRegionRoot}">
    </div>` : '')}
    <div class="tool-actions">
      <button type="button" class="button button-primary" id="worlds-scan" ${disabledWhy(scanReason(s))}>
        ${raw(icon('refresh', 'icon icon-sm'))}${scannedCoverage(s) ? 'Rescan' : 'Scan'}</button>
    </div>
  </div>`;
}

// Why Scan cannot be pressed, or null.
function scanReason(s) {
  if (page.busy) return busyReason(page.busy);
  if (!s.worldRoot) return 'Open a world first, or type its folder.';
  return customDimensionProblem(s);
}

function mapMarkup() {
  return html`<div class="map" id="worlds-map">
    <canvas id="worlds-canvas" tabindex="0" aria-label="Coverage map: drag or arrow keys to pan, scroll or + and - to zoom, shift-drag or Shift+arrows to mark, Enter opens the chunk at the centre"></canvas>
    <div class="map-progress is-indeterminate" id="worlds-progress" hidden><span></span></div>
    <div class="map-empty" id="worlds-empty">
      ${raw(icon('worlds', 'icon icon-xl'))}
      <strong id="worlds-empty-title"></strong>
      <span id="worlds-empty-text"></span>
    </div>
    <div class="map-overlay map-overlay-top-right map-zoom" role="group" aria-label="Zoom">
      <button type="button" class="icon-button" id="worlds-zoom-in" title="Zoom in">${raw(icon('plus', 'icon icon-sm'))}<span class="sr-only">Zoom in</span></button>
      <button type="button" class="icon-button" id="worlds-zoom-out" title="Zoom out">${raw(icon('minus', 'icon icon-sm'))}<span class="sr-only">Zoom out</span></button>
      <button type="button" class="icon-button" id="worlds-zoom-fit" title="Show every region">${raw(icon('crosshair', 'icon icon-sm'))}<span class="sr-only">Show every region</span></button>
    </div>
    <div class="map-footer">
      <div class="map-readout worlds-legend" id="worlds-legend">
        <span><i class="legend-dot legend-terrain"></i>Terrain</span><span><i class="legend-dot legend-partial"></i>Entities or POI only</span>
        ${raw(page.surface ? html`<span id="worlds-legend-colours" title="${colourSourceText()}">Surface: ${colourSourceShort()}</span>` : '')}
      </div>
      <div class="map-readout" id="worlds-readout" aria-live="off"></div>
    </div>
  </div>`;
}

function copyable(id, label, hex) {
  return html`<dt>${label}</dt><dd class="worlds-digest"><code title="${hex}" id="${id}">${shortDigest(hex)}</code>
    <button type="button" class="icon-button worlds-copy" data-copy="${hex}" data-what="${label.toLowerCase()}" title="Copy the ${label.toLowerCase()}">
      ${raw(icon('file', 'icon icon-sm'))}<span class="sr-only">Copy</span></button></dd>`;
}

const NOT_SCANNED = 'The dimension chosen is not scanned yet: its regions, counts and revision show once you press Scan.';

function panelMarkup(s) {
  const r = s.coverage;
  // The facts name the dimension they are of; what reads it again waits for its scan.
  const shown = scannedCoverage(s);
  const counts = r ? [
    ['regions', 'Regions', r.regionCount], ['terrain', 'Terrain chunks', r.terrainChunkCount],
    ['partial', 'Partial chunks', r.partialChunkCount], ['entities', 'Entity chunks', r.entityChunkCount],
    ['poi', 'POI chunks', r.poiChunkCount],
  ] : [];
  return html`<aside class="preview-panel" aria-label="World details" id="worlds-panel">
    <div id="worlds-chunk-host" data-own></div>
    <section class="panel-card" aria-labelledby="worlds-world-title">
      <h2 class="panel-title" id="worlds-world-title">World</h2>
      ${raw(r ? html`<dl class="mini-facts">
        <dt>Folder</dt><dd><code class="path" id="worlds-root">${s.coverageWorldRoot}</code></dd>
        ${raw(shown ? html`<dt>Dimension</dt><dd id="worlds-dimension-id">${r.dimensionId}</dd>
        <dt>Region folder</dt><dd><code id="worlds-region-root">${r.regionRoot}</code></dd>` : '')}
        ${raw(copyable('worlds-fingerprint', 'Fingerprint', r.worldFingerprint))}
        ${raw(shown ? copyable('worlds-revision', 'World revision', r.worldRevision) : '')}
      </dl>
      ${raw(shown ? '' : html`<p class="muted small" id="worlds-not-scanned">${NOT_SCANNED}</p>`)}` : html`<p class="muted" id="worlds-no-world">Open a world folder (the one holding level.dat) to see which chunks exist.</p>`)}
      ${raw(failureMarkup('worlds-error', scanFailure()))}
      ${raw(customDimensionProblem(s) ? html`<p class="small" id="worlds-custom-hint">${customDimensionProblem(s)}</p>` : '')}
    </section>
    ${raw(shown ? surfaceMarkup() : '')}
    ${raw(shown ? html`<section class="panel-card" aria-labelledby="worlds-totals-title">
      <h2 class="panel-title" id="worlds-totals-title">Generated coverage</h2>
      <div class="count-grid worlds-counts">
        ${raw(counts.map(([key, label, n]) => html`<div class="count-tile ${key === 'partial' && n ? 'is-warn' : ''}" id="worlds-count-${key}">
          <span class="count-value">${fmt(n)}</span><span class="count-label">${label}</span></div>`).join(''))}
      </div>
      <p class="muted small">Partial chunks hold entities or points of interest but no terrain.</p>
    </section>` : '')}
    ${raw(shown ? coverageProblemsMarkup(r) : '')}
    ${raw(snapshotsMarkup())}
    ${raw(resourcesPanelMarkup(Boolean(page.surface)))}
  </aside>`;
}

// Chunks that say the same are one line: how many, a few of them, and what.
function chunkList(id, title, list) {
  if (!list.length) return '';
  const where = (g) => g.chunks.map(([x, z]) => `${x}, ${z}`).join('; ') + (g.count > g.chunks.length ? '; \u2026' : '');
  return html`<h3 class="worlds-subtitle">${title}</h3><ul class="worlds-list" id="${id}">
    ${raw(groupDiagnostics(list).map((g) => html`<li><strong>${plural(g.count, 'chunk')}</strong>
      (<code>${where(g)}</code>) ${g.code}: ${g.message}</li>`).join(''))}</ul>`;
}

function snapshotsMarkup() {
  if (!frozen.length) return '';
  const off = raw(page.busy ? 'disabled' : '');
  return html`<section class="panel-card" aria-labelledby="worlds-snapshots-title">
    <h2 class="panel-title" id="worlds-snapshots-title">Snapshots</h2>
    <ul class="worlds-list" id="worlds-snapshots">
      ${raw(frozen.map((f, i) => html`<li><code title="${f.worldRoot}">${f.snapshotId}</code>
        ${plural(f.regionFileCount, 'file')}, ${plural(f.byteCount, 'byte')}
        <button type="button" class="button worlds-open-snapshot" data-index="${i}" ${off}>Open</button></li>`).join(''))}
    </ul></section>`;
}

function surfaceMarkup() {
  const sel = page.selection;
  const sf = page.surface;
  const busy = Boolean(page.busy);
  const off = (cond) => disabledWhy(busy ? busyReason(page.busy) : cond ? (sel ? selectionText(sel) : 'Shift-drag on the map to mark chunks first.') : null);
  return html`<section class="panel-card" aria-labelledby="worlds-surface-title">
    <h2 class="panel-title" id="worlds-surface-title">Surface Truth</h2>
    <p class="muted small" id="worlds-selection">${sel ? `Chunks ${sel.minChunkX}, ${sel.minChunkZ} to ${sel.maxChunkX}, ${sel.maxChunkZ}: ${selectionText(sel)}`
      : 'Shift-drag on the map to mark up to 32 \u00d7 32 chunks.'}</p>
    <div class="worlds-actions">
      <button type="button" class="button button-primary" id="worlds-surface-scan" ${off(!sel || sel.tooLarge)}>Scan surface</button>
      <button type="button" class="button" id="worlds-freeze" ${off(!sel || sel.tooLarge)}>Freeze snapshot</button>
      ${raw(page.surfaceRead ? html`<button type="button" class="button" id="worlds-surface-stop">Stop</button>` : '')}
      ${raw(page.worldChanged ? html`<button type="button" class="button" id="worlds-rescan-surface" ${off(false)}>Rescan coverage and surface</button>` : '')}
    </div>
    ${raw(sf ? html`<div class="worlds-actions" role="group" aria-label="Surface view">
      <button type="button" class="button ${page.surfaceMode === 'blocks' ? 'is-active' : ''}" id="worlds-mode-blocks">Blocks</button>
      <button type="button" class="button ${page.surfaceMode === 'light' ? 'is-active' : ''}" id="worlds-mode-light">Light</button>
    </div>
    <dl class="mini-facts" id="worlds-surface-facts">
      <dt>Decoded</dt><dd id="worlds-surface-decoded">${fmt(sf.decodedChunkCount)} of ${fmt(sf.targetChunkCount)}</dd>
      <dt>Missing</dt><dd>${fmt(sf.missingChunkCount)}</dd>
      <dt>Corrupt</dt><dd id="worlds-surface-corrupt">${fmt(sf.corruptChunkCount)}</dd>
      <dt>Not light-complete</dt><dd id="worlds-surface-unlit">${fmt(sf.unlitChunkCount)}</dd>
      ${raw(copyable('worlds-surface-revision', 'Surface revision', sf.surfaceRevision))}
    </dl>
    ${raw(chunkList('worlds-diagnostics', 'Corrupt chunks', sf.diagnostics))}
    ${raw(chunkList('worlds-warnings', 'Chunks not light-complete', unlitWarnings(sf)))}
    ${raw(chunkList('worlds-left-out', 'Sections the game does not load, left out', otherWarnings(sf)))}
    <label for="worlds-note" class="small">Note for the review</label>
    <textarea id="worlds-note" class="worlds-note" rows="2" spellcheck="true">${page.note}</textarea>
    <div class="worlds-actions"><button type="button" class="button" id="worlds-save-bundle" ${off(false)}>Save review bundle\u2026</button></div>
    ${raw(page.bundle ? html`<dl class="mini-facts" id="worlds-bundle">
      <dt>Saved</dt><dd><code class="path" id="worlds-bundle-path">${page.bundle.path}</code></dd>
      ${raw(copyable('worlds-bundle-sha', 'SHA-256', page.bundle.sha256))}</dl>` : '')}
    ${raw(page.bundleError ? html`<p class="panel-error" id="worlds-bundle-error">${page.bundleError}</p>` : '')}` : '')}
  </section>`;
}

// Updated in place: the drop-down lists, the fields and the scrolled panel
// stay the same elements (see morph in dom.js).
function render() {
  if (!page.root) return;
  const s = worldState();
  morph(page.root, html`<div class="preview worlds" id="worlds-area">
    ${raw(toolbar(s))}
    <div class="preview-main">${raw(mapMarkup())}${raw(panelMarkup(s))}</div>
  </div>`);
  const canvas = $('worlds-canvas');
  adoptMapCanvas(page, canvas, $('worlds-map'), {
    down: onPointerDown, move: onPointerMove, up: onPointerUp, wheel: onWheel, keydown: onKeyDown,
    refresh: () => { showReadout(); requestDraw(); }, resize: resizeCanvas,
  });
  chunkPanel.render($('worlds-chunk-host'));
  showEmpty();
  showReadout();
  $('worlds-progress').hidden = !page.busy;
  resizeCanvas();
  keepState();
}

// What a page loaded again after its web process died comes back to: the
// map scanned as it was and its view, the marks, the note and the fields as
// typed. Typing keeps them once it pauses.
const keeping = afterTypingPause(() => keepState());

function keepState() {
  if (page.restoring) return;  // the record keeps what the last page left until it is back
  keeping.cancel();
  const s = worldState();
  keepPageState('worlds', {
    scanned: page.scanned, typed: worldFields(s), selection: page.selection, note: page.note,
    surface: Boolean(page.surface), surfaceMode: page.surfaceMode, view: page.autoFit ? null : page.view,
  });
}

// The world folder, dimension and region folder as chosen or typed.
function worldFields(s) {
  return {
    worldRoot: s.worldRoot, dimension: s.dimension, customDimensionId: s.customDimensionId, customRegionRoot: s.customRegionRoot,
  };
}

// The last refusal of a scan in the page's words, the program's text under
// them where they differ: a folder without level.dat says what it is and
// what to choose instead, which says all the program's words did.
function scanFailure() {
  if (!page.error) return null;
  if (page.hint) return { message: page.hint.text, next: null, detail: null };
  const said = pageWords(page.error, 'The world could not be scanned.');
  return { message: said ?? page.error, next: null, detail: said ? page.error : null };
}

// What the map says when it shows no chunks: a folder that is no world
// is named for what it is, with the worlds inside it.
function showEmpty() {
  const s = worldState();
  const box = $('worlds-empty');
  if (!box) return;
  const shown = scannedCoverage(s);
  let title = null;
  let text = '';
  if (page.error && !shown) {
    title = page.hint ? page.hint.title : 'The world could not be scanned';
    text = scanFailure().message;
  } else if (page.busy && !shown) {
    title = page.busy;
    text = s.worldRoot ?? '';
  } else if (!s.coverage) {
    title = 'No world open';
    text = 'Open a world folder to see which chunks exist.';
  } else if (!shown) {
    title = 'Not scanned yet';
    text = customDimensionProblem(s) ?? `Press Scan to see which chunks exist in ${dimensionArgs(s).regionRoot}.`;
  } else if (!shown.regionCount) {
    title = 'No region files';
    text = `Nothing is generated in ${shown.regionRoot} yet.`;
  }
  box.hidden = title === null;
  box.classList.toggle('is-error', Boolean(page.error && !shown && !page.hint));
  $('worlds-empty-title').textContent = title ?? '';
  $('worlds-empty-text').textContent = text;
}

// Drawing ---------------------------------------------------------------------------

function colours() {
  const style = getComputedStyle(page.root);
  return {
    terrain: style.getPropertyValue('--accent').trim() || '#3fb8a8',
    partial: style.getPropertyValue('--warn').trim() || '#e0a03a',
  };
}


// Each region's chunks as a 32 x 32 picture, drawn scaled without smoothing,
// so a thousand regions cost a thousand images whatever the zoom.
function regionImages() {
  page.images = new Map();
  const c = colours();
  const terrain = colourBytes(c.terrain);
  const partial = colourBytes(c.partial);
  for (const [key, entry] of page.index) {
    const image = document.createElement('canvas');
    image.width = 32;
    image.height = 32;
    const ctx = image.getContext('2d');
    const pixels = ctx.createImageData(32, 32);
    const kinds = entry.kinds ?? chunkKinds(entry.region);
    for (let i = 0; i < 1024; i += 1) {
      const colour = kinds[i] === KIND_TERRAIN ? terrain : kinds[i] === KIND_PARTIAL ? partial : null;
      if (!colour) continue;
      pixels.data.set([colour[0], colour[1], colour[2], 235], i * 4);
    }
    ctx.putImageData(pixels, 0, 0);
    page.images.set(key, image);
  }
}

const requestDraw = frameDrawer(() => draw());

// The map's size: a canvas keeps its own size unless told, so the map
// measures and the canvas follows.
function canvasSize() {
  return boxSize($('worlds-map'));
}

function draw() {
  const canvas = page.canvas;
  if (!canvas || !page.view) return;
  const { w, h } = canvasSize();
  const ctx = canvas.getContext('2d');
  const dpr = window.devicePixelRatio || 1;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  ctx.imageSmoothingEnabled = false;
  const view = page.view;
  const size = 32 * view.pixelsPerChunk;
  const vis = visibleRegions(view, w, h);
  // Another dimension's chunks are not drawn under the one chosen now.
  const current = Boolean(scannedCoverage(worldState()));
  for (const [key, entry] of current ? page.index : []) {
    const { regionX, regionZ } = entry.region;
    if (regionX < vis.minRegionX || regionX > vis.maxRegionX || regionZ < vis.minRegionZ || regionZ > vis.maxRegionZ) continue;
    const p = chunkToScreen(view, w, h, regionX * 32, regionZ * 32);
    ctx.fillStyle = 'rgb(255 255 255 / 5%)';
    ctx.fillRect(p.x, p.y, size, size);
    ctx.drawImage(page.images.get(key), p.x, p.y, size, size);
    if (size >= 14) {
      ctx.strokeStyle = 'rgb(255 255 255 / 22%)';
      ctx.lineWidth = 1;
      ctx.strokeRect(Math.round(p.x) + 0.5, Math.round(p.y) + 0.5, Math.round(size) - 1, Math.round(size) - 1);
    }
  }
  if (current) drawDamagedRegions(ctx, page.damaged, view, w, h);
  if (page.surfaceImage && page.surface) {
    const sf = page.surface;
    const p = chunkToScreen(view, w, h, sf.minChunkX, sf.minChunkZ);
    ctx.drawImage(page.surfaceImage, p.x, p.y, (sf.maxChunkX - sf.minChunkX + 1) * view.pixelsPerChunk,
      (sf.maxChunkZ - sf.minChunkZ + 1) * view.pixelsPerChunk);
  }
  if (page.selection) {
    const sel = page.selection;
    const p = chunkToScreen(view, w, h, sel.minChunkX, sel.minChunkZ);
    ctx.strokeStyle = sel.tooLarge ? '#e05a4a' : '#ffffff';
    ctx.setLineDash([5, 3]);
    ctx.lineWidth = 1.5;
    ctx.strokeRect(p.x, p.y, sel.width * view.pixelsPerChunk, sel.depth * view.pixelsPerChunk);
    ctx.setLineDash([]);
  }
  const spot = page.cursor ?? page.hover;
  if (spot) {
    const p = chunkToScreen(view, w, h, spot.chunkX, spot.chunkZ);
    const s = Math.max(view.pixelsPerChunk, 3);
    ctx.strokeStyle = '#ffffff';
    ctx.lineWidth = 1.5;
    ctx.strokeRect(p.x - 0.5, p.y - 0.5, s + 1, s + 1);
  }
}

function resizeCanvas() {
  if (!fitCanvasToBox(page.canvas, $('worlds-map'))) return;  // not laid out yet; the observer calls again
  if (!page.view || page.autoFit) fit();
  requestDraw();
}

function fit() {
  if (!page.canvas) return;
  const { w, h } = canvasSize();
  page.view = fitView(coverageBounds(worldState().coverage), w, h);
  page.autoFit = true;
  requestDraw();
}

function zoomBy(factor, x, y) {
  const { w, h } = canvasSize();
  page.view = zoomAt(page.view, w, h, x ?? w / 2, y ?? h / 2, factor);
  page.autoFit = false;
  requestDraw();
  keeping.later();
}

function showReadout() {
  const box = $('worlds-readout');
  if (!box) return;
  const info = page.cursor ?? page.hover;
  if (page.selecting && page.selection) {
    box.textContent = selectionText(page.selection);
    return;
  }
  if (info?.column && page.surface) {
    box.textContent = columnText(info.column);
    return;
  }
  const damaged = info ? damagedRegionText(page.damaged, info.chunkX, info.chunkZ) : null;
  box.textContent = info && scannedCoverage()
    ? `Chunk ${info.chunkX}, ${info.chunkZ} \u00b7 Region ${info.regionX}, ${info.regionZ} \u00b7 ${damaged ?? familiesText(info.families)}`
    : '';
}

function pointerChunk(event) {
  const rect = page.canvas.getBoundingClientRect();
  const x = event.clientX - rect.left;
  const y = event.clientY - rect.top;
  const { chunkX, chunkZ } = screenToChunk(page.view, rect.width, rect.height, x, y);
  const info = chunkInfo(page.index, chunkX, chunkZ);
  const sf = page.surface;
  if (sf && chunkX >= sf.minChunkX && chunkX <= sf.maxChunkX && chunkZ >= sf.minChunkZ && chunkZ <= sf.maxChunkZ) {
    const bx = Math.floor((page.view.centerX + (x - rect.width / 2) / page.view.pixelsPerChunk) * 16);
    const bz = Math.floor((page.view.centerZ + (y - rect.height / 2) / page.view.pixelsPerChunk) * 16);
    info.column = columnAt(page.surfaceIndex, bx, bz);
  }
  return info;
}

function onPointerDown(event) {
  if (event.button !== 0 || !page.view) return;
  if (event.shiftKey) {
    page.selecting = pointerChunk(event);
    page.selection = selectionFrom(page.selecting, page.selecting);
    page.canvas.setPointerCapture(event.pointerId);
    requestDraw();
    return;
  }
  page.drag = { x: event.clientX, y: event.clientY };
  page.press = { x: event.clientX, y: event.clientY };
  page.canvas.setPointerCapture(event.pointerId);
  page.canvas.classList.add('is-dragging');
}

function onPointerMove(event) {
  if (!page.view) return;
  if (page.selecting) page.selection = selectionFrom(page.selecting, pointerChunk(event));
  if (page.drag) {
    page.view = panView(page.view, event.clientX - page.drag.x, event.clientY - page.drag.y);
    page.autoFit = false;
    page.drag = { x: event.clientX, y: event.clientY };
  }
  page.hover = pointerChunk(event);
  showReadout();
  requestDraw();
}

function onPointerUp(event) {
  // A press that did not move is a click: it opens the chunk's view.
  const press = page.press;
  page.press = null;
  if (press && event.type === 'pointerup' && Math.hypot(event.clientX - press.x, event.clientY - press.y) < 4) {
    openChunk(pointerChunk(event));
  }
  if (page.selecting) {
    page.selecting = null;
    render();
  }
  if (page.drag && !page.autoFit) keeping.later();
  page.drag = null;
  page.canvas?.classList.remove('is-dragging');
  if (page.canvas?.hasPointerCapture(event.pointerId)) page.canvas.releasePointerCapture(event.pointerId);
}

function onWheel(event) {
  event.preventDefault();
  if (!page.view) return;
  const rect = page.canvas.getBoundingClientRect();
  zoomBy(event.deltaY < 0 ? 1.25 : 0.8, event.clientX - rect.left, event.clientY - rect.top);
}

// Keys on the focused map: arrows pan, + and - zoom, Shift+arrows grow a
// mark from the chunk at the centre, Enter opens that chunk, Escape drops
// the mark.
function onKeyDown(event) {
  if (!page.view) return;
  const action = mapKeyAction(event, page.view);
  if (!action) return;
  event.preventDefault();
  if (action.kind === 'zoom') {
    zoomBy(action.factor);
  } else if (action.kind === 'open') {
    page.cursor = cursorInfo();
    openChunk(page.cursor);
  } else if (action.kind === 'clear') {
    page.selection = null;
    page.anchor = null;
    render();
  } else {
    const from = viewCentreChunk(page.view);
    page.view = centreOn(page.view, from.x + action.dx, from.z + action.dz);
    page.autoFit = false;
    if (action.kind === 'grow') {
      page.anchor ??= { chunkX: from.x, chunkZ: from.z };
      const to = viewCentreChunk(page.view);
      page.selection = selectionFrom(page.anchor, { chunkX: to.x, chunkZ: to.z });
      render();
    } else page.anchor = null;
    keeping.later();
  }
  page.cursor = cursorInfo();
  showReadout();
  requestDraw();
}

// What lies under the chunk at the centre of the view.
function cursorInfo() {
  const { x, z } = viewCentreChunk(page.view);
  const info = chunkInfo(page.index, x, z);
  const sf = page.surface;
  if (sf && x >= sf.minChunkX && x <= sf.maxChunkX && z >= sf.minChunkZ && z <= sf.maxChunkZ) {
    info.column = columnAt(page.surfaceIndex, x * 16 + 8, z * 16 + 8);
  }
  return info;
}

// Actions ---------------------------------------------------------------------------

function setBusy(text) {
  page.busy = text;
  render();
}

// Brings a result or a refusal into view; the panel keeps its place otherwise.
function reveal(id) {
  $(id)?.scrollIntoView({ block: 'nearest' });
}

// The surface, the marks and the open chunk belong to one world, dimension
// and region folder: any change of them drops them, so no picture is drawn
// over a map it does not belong to.
function forgetSurface() {
  setSurface(null);
  page.selection = null;
  page.selecting = null;
  page.anchor = null;
  page.bundle = null;
  page.bundleError = null;
  page.worldChanged = false;
  chunkPanel.close();
}

// `scanned` is the world's state the scan was asked with: the fields may
// have been typed on meanwhile.
function applyRecord(scanned, record) {
  const { worldRoot } = scanned;
  const before = worldState();
  const old = before.coverage;
  if (worldRoot !== before.coverageWorldRoot || !old || old.dimensionId !== record.dimensionId || old.regionRoot !== record.regionRoot) {
    forgetSurface();
  }
  page.index = indexRegions(record);
  page.damaged = damagedRegions(record);
  setWorldState({ coverage: record, coverageWorldRoot: worldRoot });
  page.scanned = worldFields(scanned);
  regionImages();
  page.view = null;
}

// What to do when the chosen folder is no world: whether it is there at
// all, and the worlds it leads to, named.
async function levelDatHint(path) {
  let found = {};
  try {
    found = await invoke('find_world_observatory_worlds', { folder: path });
  } catch {
    found = {};
  }
  return missingLevelDatHint(path, found);
}

async function scan() {
  const s = worldState();
  if (page.busy || !s.worldRoot) return;
  const problem = customDimensionProblem(s);
  if (problem) {
    page.error = problem;
    setStatus(problem, 'error');
    render();
    return;
  }
  const args = { worldRoot: s.worldRoot, ...dimensionArgs(s) };
  setStatus(`Scanning ${args.regionRoot} of ${s.worldRoot}\u2026`, 'busy');
  page.error = null;
  page.hint = null;
  setBusy('Scanning the region files');
  try {
    const record = await invoke('scan_world_observatory_coverage', args);
    applyRecord(s, record);
    // The counts leave the status line with the card that shows them, as
    // when another dimension is chosen.
    setStatus(`${plural(record.regionCount, 'region file')}: ${plural(record.terrainChunkCount, 'terrain chunk')}, `
      + `${fmt(record.partialChunkCount)} partial`, 'ok', 'worlds-count-regions');
  } catch (message) {
    page.error = String(message);
    if (isMissingLevelDat(message)) page.hint = await levelDatHint(args.worldRoot);
    page.index = new Map();
    page.damaged = new Map();
    page.images = new Map();
    forgetSurface();
    page.scanned = null;
    setWorldState({ coverage: null, coverageWorldRoot: null });
    // The advice for a folder that is no world says what failed itself.
    setStatus(page.hint ? page.hint.text : failureStatus('The world could not be scanned', scanFailure()), 'error', 'worlds-error');
  } finally {
    setBusy(null);
  }
}

function viewportArgs() {
  const s = worldState();
  const sel = page.selection;
  return {
    worldRoot: s.coverageWorldRoot, ...dimensionArgs(s),
    expectedWorldFingerprint: s.coverage.worldFingerprint, expectedCoverageRevision: s.coverage.worldRevision,
    minChunkX: sel.minChunkX, minChunkZ: sel.minChunkZ, maxChunkX: sel.maxChunkX, maxChunkZ: sel.maxChunkZ,
  };
}

function setSurface(record) {
  page.surface = record;
  page.surfaceIndex = record ? indexSurface(record) : null;
  page.surfaceImage = null;
  if (!record) return;
  const { width, height, pixels } = surfacePixels(page.surfaceIndex, page.surfaceMode, catalogueColourOf());
  const image = document.createElement('canvas');
  image.width = width;
  image.height = height;
  image.getContext('2d').putImageData(new ImageData(pixels, width, height), 0, 0);
  page.surfaceImage = image;
}

// The catalogue changed: the surface picture takes its colours again.
function recolour() {
  if (page.surface) setSurface(page.surface);
  if (page.root) {
    render();
    requestDraw();
  }
}

// Stop ends the surface scan under way before its next chunk.
function stopSurface() {
  if (!page.surfaceRead) return;
  page.surfaceRead = null;
  worldReads.stop(SURFACE_READ).catch(() => {});
  setStatus('Stopping the surface scan\u2026', 'busy');
}

const SURFACE_READ = 'worlds-surface';

async function scanSurface({ fitToSurface = true } = {}) {
  if (page.busy || !page.selection || !scannedCoverage()) return;
  const args = viewportArgs();
  setStatus(`Reading the surface of ${plural(page.selection.count, 'chunk')}\u2026`, 'busy');
  page.worldChanged = false;
  page.surfaceRead = true;
  setBusy('Scanning the surface');
  let status;
  try {
    const read = await worldReads.start(SURFACE_READ);
    if (page.surfaceRead) page.surfaceRead = read;
    const record = await invoke('scan_world_observatory_surface', { ...args, ...read });
    setSurface(record);
    page.bundle = null;
    page.bundleError = null;
    if (fitToSurface) {
      // Close enough to see block columns.
      const { w, h } = canvasSize();
      page.view = fitView(record, w, h);
      page.autoFit = false;
    }
    status = [`Surface: ${plural(record.decodedChunkCount, 'chunk')} read, ${fmt(record.missingChunkCount)} missing, `
      + `${fmt(record.corruptChunkCount)} corrupt, ${fmt(record.unlitChunkCount)} not light-complete`,
    record.corruptChunkCount ? 'warn' : 'ok'];
    loadCatalogue(page.surfaceIndex);
  } catch (message) {
    if (isWorldReadStopped(message)) {
      status = ['Surface scan stopped.', 'info'];
    } else {
      page.worldChanged = isWorldChanged(message);
      status = [`The surface could not be scanned: ${worldChangedText(message)}`, 'error'];
    }
  } finally {
    page.surfaceRead = null;
    setBusy(null);
  }
  setStatus(...status);
  reveal(page.worldChanged ? 'worlds-rescan-surface' : 'worlds-surface-facts');
}

async function rescanThenSurface() {
  await scan();
  if (worldState().coverage) await scanSurface();
}

async function freeze() {
  if (page.busy || !page.selection || !scannedCoverage()) return;
  const args = viewportArgs();
  setStatus('Freezing the files behind the marked chunks\u2026', 'busy');
  page.worldChanged = false;
  setBusy('Freezing a snapshot');
  let status;
  try {
    const record = await invoke('freeze_world_observatory_snapshot', args);
    frozen = [record, ...frozen.filter((f) => f.snapshotId !== record.snapshotId)];
    status = [`Snapshot ${record.snapshotId}: ${plural(record.regionFileCount, 'region file')}, ${plural(record.byteCount, 'byte')}`, 'ok'];
  } catch (message) {
    page.worldChanged = isWorldChanged(message);
    status = [`The snapshot could not be frozen: ${worldChangedText(message)}`, 'error'];
  } finally {
    setBusy(null);
  }
  setStatus(...status);
  reveal(page.worldChanged ? 'worlds-rescan-surface' : 'worlds-snapshots');
}

// The snapshots a page before this one froze are on disk still.
async function listSnapshots() {
  if (snapshotsListed) return;
  snapshotsListed = true;
  try {
    const stored = await invoke('list_world_observatory_snapshots');
    const known = new Set(frozen.map((f) => f.snapshotId));
    frozen = [...frozen, ...stored.filter((f) => !known.has(f.snapshotId))];
  } catch (message) {
    setStatus(`The snapshots on disk could not be listed: ${message}`, 'warn');
  }
  render();
}

// The chunk's blocks level by level, its section range around the surface
// heights the last surface scan knows of it.
function openChunk(info) {
  if (!scannedCoverage()) return;
  const heights = [];
  const sf = page.surface;
  if (sf && page.surfaceIndex && info.chunkX >= sf.minChunkX && info.chunkX <= sf.maxChunkX
      && info.chunkZ >= sf.minChunkZ && info.chunkZ <= sf.maxChunkZ) {
    for (let i = 0; i < 256; i++) heights.push(columnAt(page.surfaceIndex, info.chunkX * 16 + (i % 16), info.chunkZ * 16 + (i >> 4)).y);
  }
  const s = worldState();
  chunkPanel.open({
    chunkX: info.chunkX, chunkZ: info.chunkZ, generated: info.families.includes('terrain'), heights,
    source: generatedSource({
      worldRoot: s.coverageWorldRoot, ...dimensionArgs(s),
      worldFingerprint: s.coverage.worldFingerprint, coverageRevision: s.coverage.worldRevision,
    }),
    rescan: async () => {
      await scan();
      openChunk(chunkInfo(page.index, info.chunkX, info.chunkZ));
    },
  });
  reveal('worlds-chunk');
}

async function openSnapshot(index) {
  const snapshot = frozen[index];
  if (!snapshot || page.busy) return;
  setWorldState({ worldRoot: snapshot.worldRoot });
  forgetSurface();
  await scan();
}

async function saveBundle() {
  if (page.busy || !page.surface) return;
  const snapshot = frozen.find((f) => f.sourceCoverageRevision === page.surface.coverageRevision
    || f.worldRoot === worldState().coverageWorldRoot) ?? null;
  let text;
  try {
    text = canonicalText(composeBundle({ surface: page.surface, snapshot, note: page.note }));
  } catch (error) {
    setStatus(`The review bundle could not be written: ${error.message}`, 'error');
    return;
  }
  setStatus('Choosing a folder for the review bundle\u2026', 'busy');
  setBusy('Saving the review bundle');
  let status = null;
  let directory = null;
  try {
    directory = await invoke('select_world_observatory_review_directory');
    if (directory === null) {
      status = ['No folder chosen; the bundle is not saved', 'info'];
    } else {
      const saved = await invoke('save_world_observatory_review_bundle',
        { input: { directory, fileName: bundleFileName(page.surface), canonicalJson: text } });
      page.bundle = saved;
      page.bundleError = null;
      status = [`Review bundle saved to ${saved.path}`, 'ok'];
    }
  } catch (message) {
    page.bundleError = directory === null ? `The folder could not be chosen: ${message}` : bundleErrorText(message, directory);
    status = [page.bundleError, 'error'];
  } finally {
    setBusy(null);
  }
  setStatus(...status);
  reveal(page.bundleError ? 'worlds-bundle-error' : 'worlds-bundle');
}

async function openWorld() {
  if (page.busy) return;
  setStatus('Choosing a world folder\u2026', 'busy');
  setBusy('Choosing a world folder');
  let path;
  try {
    path = await invoke('select_world_observatory_world');
  } catch (message) {
    setStatus(`The world folder could not be chosen: ${message}`, 'error');
    return;
  } finally {
    setBusy(null);
  }
  if (path === null) {
    const open = worldState().coverageWorldRoot;
    setStatus(open ? `No other world chosen; ${open} stays open` : 'No world chosen', 'info');
    return;
  }
  setWorldState({ worldRoot: path });
  await scan();
}

async function copyDigest(button) {
  const text = button.dataset.copy;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Without clipboard access the text is selected for the user to copy.
    const code = button.parentElement.querySelector('code');
    code.textContent = text;
    getSelection().selectAllChildren(code);
    setStatus(`Press Ctrl+C to copy the ${button.dataset.what}`, 'info');
    return;
  }
  setStatus(`Copied the ${button.dataset.what}`, 'ok');
}

function onClick(event) {
  const button = event.target.closest('button');
  if (!button || !page.root?.contains(button) || button.disabled) return;
  switch (button.id) {
    case 'worlds-open': openWorld(); break;
    case 'worlds-scan':
      takeTypedFields();
      scan();
      break;
    case 'worlds-zoom-in': zoomBy(1.5); break;
    case 'worlds-zoom-out': zoomBy(1 / 1.5); break;
    case 'worlds-zoom-fit': fit(); break;
    case 'worlds-surface-scan': scanSurface(); break;
    case 'worlds-surface-stop': stopSurface(); break;
    case 'worlds-rescan-surface': rescanThenSurface(); break;
    case 'worlds-freeze': freeze(); break;
    case 'worlds-save-bundle': saveBundle(); break;
    case 'worlds-mode-blocks':
    case 'worlds-mode-light':
      page.surfaceMode = button.id === 'worlds-mode-light' ? 'light' : 'blocks';
      setSurface(page.surface);
      render();
      requestDraw();
      reveal('worlds-surface-facts');
      break;
    default:
      if (button.classList.contains('worlds-copy')) copyDigest(button);
      else if (button.classList.contains('worlds-open-snapshot')) openSnapshot(Number(button.dataset.index));
  }
}

function onChange(event) {
  const target = event.target;
  if (onResourcesChange(target)) return;
  if (target.id === 'worlds-dimension') {
    setWorldState({ dimension: target.value });
    forgetSurface();
    render();
    if (target.value !== 'custom') scan();
  } else if (target.id === 'worlds-custom-id') {
    const s = worldState();
    const patch = { customDimensionId: target.value };
    if (!s.customRegionRoot.trim()) patch.customRegionRoot = suggestedRegionRoot(target.value);
    setWorldState(patch);
    forgetSurface();
    render();
  } else if (target.id === 'worlds-note') {
    page.note = target.value;
    keeping.now();
  } else if (target.id === 'worlds-custom-root') {
    setWorldState({ customRegionRoot: target.value });
    forgetSurface();
    render();
  } else if (target.id === 'worlds-path') {
    setWorldState(typedField(target));
    setDisabledWhy($('worlds-scan'), scanReason(worldState()));
  }
}

// A key in a field does little: the world's fields follow it, and with them
// Scan's reason; the rest waits for the field to be left, Enter or Scan.
function onInput(event) {
  const target = event.target;
  if (target.id === 'worlds-note') page.note = target.value;
  else if (!(target.id in TYPED_FIELDS)) return;
  else setWorldState(typedField(target));
  keeping.later();
}

const TYPED_FIELDS = { 'worlds-path': 'worldRoot', 'worlds-custom-id': 'customDimensionId', 'worlds-custom-root': 'customRegionRoot' };

function typedField(input) {
  const key = TYPED_FIELDS[input.id];
  return { [key]: key === 'worldRoot' ? input.value.trim() || null : input.value };
}

// The world's fields as they stand, for Scan.
function takeTypedFields() {
  const patch = {};
  for (const id of Object.keys(TYPED_FIELDS)) {
    const input = $(id);
    if (input) Object.assign(patch, typedField(input));
  }
  const s = worldState();
  if (Object.entries(patch).some(([key, value]) => s[key] !== value)) setWorldState(patch);
}

function onSubmit(event) {
  if (event.target.id !== 'worlds-path-form') return;
  event.preventDefault();
  takeTypedFields();
  scan();
}

// Back where a page before this one was, when its web process died: the
// world, dimension and region folder of the map scanned again, its view,
// the marks and the note as they were, the surface read again when one was
// shown, and the fields as typed, scanned or not.
async function restore(saved) {
  const fields = (f) => ({
    worldRoot: typeof f?.worldRoot === 'string' ? f.worldRoot : null, dimension: f?.dimension ?? 'overworld',
    customDimensionId: f?.customDimensionId ?? '', customRegionRoot: f?.customRegionRoot ?? '',
  });
  page.note = typeof saved.note === 'string' ? saved.note : '';
  page.surfaceMode = saved.surfaceMode === 'light' ? 'light' : 'blocks';
  page.restoring = true;
  try {
    if (saved.scanned?.worldRoot) {
      setWorldState(fields(saved.scanned));
      render();
      await scan();
      if (worldState().coverage && saved.view) {
        page.view = { ...saved.view };
        page.autoFit = false;
        requestDraw();
      }
      if (worldState().coverage && saved.selection) {
        const sel = saved.selection;
        page.selection = selectionFrom({ chunkX: sel.minChunkX, chunkZ: sel.minChunkZ }, { chunkX: sel.maxChunkX, chunkZ: sel.maxChunkZ });
        if (saved.surface && !page.selection.tooLarge) await scanSurface({ fitToSurface: false });
      }
    }
    setWorldState(fields(saved.typed ?? saved.scanned));
  } finally {
    page.restoring = false;
  }
  render();
}

export function mountWorlds(container) {
  container.replaceChildren();
  page.root = container;
  container.classList.add('area-body-fill');
  page.unlisten = listenOnArea(container, { click: onClick, change: onChange, input: onInput, submit: onSubmit });
  const s = worldState();
  if (s.coverage && !page.index.size) {
    page.index = indexRegions(s.coverage);
    page.damaged = damagedRegions(s.coverage);
    regionImages();
  }
  const stopWorld = onWorldState(() => {
    setDisabledWhy($('worlds-scan'), scanReason(worldState()));
  });
  const stopResources = watchResources(recolour, () => page.surfaceIndex);
  page.unsubscribe = () => { stopWorld(); stopResources(); };
  page.view = null;
  const saved = takeRestored('worlds');
  page.restoring = Boolean(saved);
  render();
  listSnapshots();
  if (saved) restore(saved);
  // The profile may have changed while another area was shown.
  else if (page.surface) loadCatalogue(page.surfaceIndex);
}

export function unmountWorlds() {
  const container = page.root;
  if (!container) return;
  keeping.now();
  page.unsubscribe?.();
  page.resizeObserver?.disconnect();
  page.unlisten?.();
  container.classList.remove('area-body-fill');
  container.replaceChildren();
  page.root = null;
  page.canvas = null;
  page.drag = null;
  page.hover = null;
  page.cursor = null;
}

// For tests and scripts: the chunk view's state.
export function worldsChunkView() {
  return chunkPanel.state();
}

// For tests and scripts: the state of the chunk view's 3D tab.
export function worldsMeshView() {
  return chunkPanel.meshState();
}

// For tests and scripts: the map's current view and what lies under a chunk.
export function worldsMap() {
  return {
    view: page.view,
    regionsDrawn: page.images.size,
    chunk: (chunkX, chunkZ) => chunkInfo(page.index, chunkX, chunkZ),
    hasRegion: (regionX, regionZ) => page.index.has(regionKey(regionX, regionZ)),
    surface: page.surface,
    snapshots: frozen.slice(),
    bundle: page.bundle,
    selection: page.selection,
    note: page.note,
    resources: resourcesState(),
    // The surface picture's colour at block (x, z), as drawn.
    surfacePixel: (x, z) => {
      const sf = page.surface;
      if (!page.surfaceImage || !sf) return null;
      const data = page.surfaceImage.getContext('2d').getImageData(x - sf.minChunkX * 16, z - sf.minChunkZ * 16, 1, 1).data;
      return [...data];
    },
    // Moves the map as a drag or a zoom would.
    show: (view) => {
      page.view = { ...page.view, ...view };
      page.autoFit = false;
      requestDraw();
    },
    // Marks chunks as a shift-drag would.
    select: (minChunkX, minChunkZ, maxChunkX, maxChunkZ) => {
      page.selection = selectionFrom({ chunkX: minChunkX, chunkZ: minChunkZ }, { chunkX: maxChunkX, chunkZ: maxChunkZ });
      render();
    },
  };
}
