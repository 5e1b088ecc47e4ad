// The Worlds area: open a world folder, pick a dimension and see which
// chunks exist (Generated Coverage): every region file as a 32 x 32 grid of
// chunks, terrain apart from chunks that hold only entities or points of
// interest, with the totals, the world fingerprint and the world revision
// that later reads of the world compare against.

import { invoke } from './bridge.js';
import {
  chunkInfo, chunkKinds, chunkToScreen, coverageBounds, familiesText, fitView, indexRegions, KIND_PARTIAL,
  KIND_TERRAIN, panView, regionKey, screenToChunk, shortDigest, visibleRegions, zoomAt,
} from './coverage_map.js';
import { html, raw } from './dom.js';
import { icon } from './icons.js';
import { boxSize, colourBytes, fitCanvasToBox, frameDrawer, listenOnArea, wireCanvas } from './map_canvas.js';
import { setStatus } from './status.js';
import {
  catalogueColourOf, loadCatalogue, onResourcesChange, resourcesPanelMarkup, resourcesState, watchResources,
} from './resources_panel.js';
import {
  bundleFileName, canonicalText, columnAt, columnText, composeBundle, indexSurface, selectionFrom, selectionText,
  surfacePixels,
} from './surface_truth.js';
import {
  dimensionArgs, dimensionPresets, isWorldChanged, onWorldState, setWorldState, suggestedRegionRoot, worldState,
} from './world_state.js';
import { generatedSource } from './block_source.js';
import { createChunkView } from './chunk_view_panel.js';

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
};

// Snapshots frozen since start-up, newest first.
const frozen = [];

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
      <input id="worlds-custom-id" type="text" spellcheck="false" placeholder="mymod:deep" value="${s.customDimensionId}">
    </div>
    <div class="tool-field worlds-root-field">
      <label for="worlds-custom-root">Region folder</label>
      <input id="worlds-custom-root" type="text" spellcheck="false" placeholder="dimensions/mymod/deep/region" value="${s.customRegionRoot}">
    </div>` : '')}
    <div class="tool-actions">
      <button type="button" class="button button-primary" id="worlds-scan" ${raw(page.busy || !s.worldRoot ? 'disabled' : '')}>
        ${raw(icon('refresh', 'icon icon-sm'))}${s.coverage ? 'Rescan' : 'Scan'}</button>
    </div>
  </div>`;
}

function mapMarkup() {
  return html`<div class="map" id="worlds-map">
    <canvas id="worlds-canvas" tabindex="0" aria-label="Coverage map: drag to pan, scroll to zoom"></canvas>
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
    <div class="map-overlay map-overlay-bottom-left map-readout worlds-legend">
      <span><i class="legend-dot legend-terrain"></i>Terrain</span><span><i class="legend-dot legend-partial"></i>Entities or POI only</span>
    </div>
    <div class="map-overlay map-overlay-bottom-right map-readout" id="worlds-readout" aria-live="off"></div>
  </div>`;
}

function copyable(id, label, hex) {
  return html`<dt>${label}</dt><dd class="worlds-digest"><code title="${hex}" id="${id}">${shortDigest(hex)}</code>
    <button type="button" class="icon-button worlds-copy" data-copy="${hex}" data-what="${label.toLowerCase()}" title="Copy the ${label.toLowerCase()}">
      ${raw(icon('file', 'icon icon-sm'))}<span class="sr-only">Copy</span></button></dd>`;
}

function panelMarkup(s) {
  const r = s.coverage;
  const counts = r ? [
    ['regions', 'Regions', r.regionCount], ['terrain', 'Terrain chunks', r.terrainChunkCount],
    ['partial', 'Partial chunks', r.partialChunkCount], ['entities', 'Entity chunks', r.entityChunkCount],
    ['poi', 'POI chunks', r.poiChunkCount],
  ] : [];
  return html`<aside class="preview-panel" aria-label="World details">
    <div id="worlds-chunk-host"></div>
    <section class="panel-card" aria-labelledby="worlds-world-title">
      <h2 class="panel-title" id="worlds-world-title">World</h2>
      ${raw(r ? html`<dl class="mini-facts">
        <dt>Folder</dt><dd><code class="path" id="worlds-root">${s.coverageWorldRoot}</code></dd>
        <dt>Dimension</dt><dd id="worlds-dimension-id">${r.dimensionId}</dd>
        <dt>Region folder</dt><dd><code id="worlds-region-root">${r.regionRoot}</code></dd>
        ${raw(copyable('worlds-fingerprint', 'Fingerprint', r.worldFingerprint))}
        ${raw(copyable('worlds-revision', 'World revision', r.worldRevision))}
      </dl>` : html`<p class="muted" id="worlds-no-world">Open a world folder (the one holding level.dat) to see which chunks exist.</p>`)}
      ${raw(page.error ? html`<p class="panel-error" id="worlds-error">${page.error}</p>` : '')}
    </section>
    ${raw(r ? html`<section class="panel-card" aria-labelledby="worlds-totals-title">
      <h2 class="panel-title" id="worlds-totals-title">Generated coverage</h2>
      <div class="count-grid worlds-counts">
        ${raw(counts.map(([key, label, n]) => html`<div class="count-tile ${key === 'partial' && n ? 'is-warn' : ''}" id="worlds-count-${key}">
          <span class="count-value">${fmt(n)}</span><span class="count-label">${label}</span></div>`).join(''))}
      </div>
      <p class="muted small">Partial chunks hold entities or points of interest but no terrain.</p>
    </section>` : '')}
    ${raw(r ? surfaceMarkup() : '')}
    ${raw(resourcesPanelMarkup(Boolean(page.surface)))}
  </aside>`;
}

function chunkList(id, title, list) {
  if (!list.length) return '';
  return html`<h3 class="worlds-subtitle">${title}</h3><ul class="worlds-list" id="${id}">
    ${raw(list.map((d) => html`<li><code>${d.chunkX}, ${d.chunkZ}</code> ${d.code}: ${d.message}</li>`).join(''))}</ul>`;
}

function surfaceMarkup() {
  const sel = page.selection;
  const sf = page.surface;
  const busy = Boolean(page.busy);
  const off = (cond) => raw(busy || cond ? 'disabled' : '');
  return html`<section class="panel-card" aria-labelledby="worlds-surface-title">
    <h2 class="panel-title" id="worlds-surface-title">Surface Truth</h2>
    <p class="muted small" id="worlds-selection">${sel ? `Chunks ${sel.minChunkX}, ${sel.minChunkZ} to ${sel.maxChunkX}, ${sel.maxChunkZ}: ${selectionText(sel)}`
      : 'Shift-drag on the map to mark up to 32 \u00d7 32 chunks.'}</p>
    <div class="worlds-actions">
      <button type="button" class="button button-primary" id="worlds-surface-scan" ${off(!sel || sel.tooLarge)}>Scan surface</button>
      <button type="button" class="button" id="worlds-freeze" ${off(!sel || sel.tooLarge)}>Freeze snapshot</button>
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
    ${raw(chunkList('worlds-warnings', 'Chunks not light-complete', sf.warnings))}
    <label for="worlds-note" class="small">Note for the review</label>
    <textarea id="worlds-note" class="worlds-note" rows="2" spellcheck="true">${page.note}</textarea>
    <div class="worlds-actions"><button type="button" class="button" id="worlds-save-bundle" ${off(false)}>Save review bundle\u2026</button></div>
    ${raw(page.bundle ? html`<dl class="mini-facts" id="worlds-bundle">
      <dt>Saved</dt><dd><code class="path" id="worlds-bundle-path">${page.bundle.path}</code></dd>
      ${raw(copyable('worlds-bundle-sha', 'SHA-256', page.bundle.sha256))}</dl>` : '')}` : '')}
    ${raw(frozen.length ? html`<h3 class="worlds-subtitle">Snapshots</h3><ul class="worlds-list" id="worlds-snapshots">
      ${raw(frozen.map((f, i) => html`<li><code title="${f.worldRoot}">${f.snapshotId}</code>
        ${fmt(f.regionFileCount)} file(s), ${fmt(f.byteCount)} bytes
        <button type="button" class="button worlds-open-snapshot" data-index="${i}" ${off(false)}>Open</button></li>`).join(''))}
    </ul>` : '')}
  </section>`;
}

function render() {
  if (!page.root) return;
  const s = worldState();
  page.root.innerHTML = html`<div class="preview worlds">
    ${raw(toolbar(s))}
    <div class="preview-main">${raw(mapMarkup())}${raw(panelMarkup(s))}</div>
  </div>`;
  page.canvas = $('worlds-canvas');
  wireCanvas(page.canvas, {
    down: onPointerDown, move: onPointerMove, up: onPointerUp, wheel: onWheel,
    leave: () => { page.hover = null; showReadout(); requestDraw(); },
  });
  page.resizeObserver?.disconnect();
  page.resizeObserver = new ResizeObserver(resizeCanvas);
  page.resizeObserver.observe($('worlds-map'));
  chunkPanel.render($('worlds-chunk-host'));
  showEmpty();
  $('worlds-progress').hidden = !page.busy;
  resizeCanvas();
}

function showEmpty() {
  const s = worldState();
  const box = $('worlds-empty');
  if (!box) return;
  let title = null;
  let text = '';
  if (page.error && !s.coverage) {
    title = 'The world could not be scanned';
    text = page.error;
  } else if (page.busy && !s.coverage) {
    title = page.busy;
    text = s.worldRoot ?? '';
  } else if (!s.coverage) {
    title = 'No world open';
    text = 'Open a world folder to see which chunks exist.';
  } else if (!s.coverage.regionCount) {
    title = 'No region files';
    text = `Nothing is generated in ${s.coverage.regionRoot} yet.`;
  }
  box.hidden = title === null;
  box.classList.toggle('is-error', Boolean(page.error && !s.coverage));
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
  for (const [key, entry] of page.index) {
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
  if (page.hover) {
    const p = chunkToScreen(view, w, h, page.hover.chunkX, page.hover.chunkZ);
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
}

function showReadout() {
  const box = $('worlds-readout');
  if (!box) return;
  const info = page.hover;
  if (page.selecting && page.selection) {
    box.textContent = selectionText(page.selection);
    return;
  }
  if (info?.column && page.surface) {
    box.textContent = columnText(info.column);
    return;
  }
  box.textContent = info && worldState().coverage
    ? `Chunk ${info.chunkX}, ${info.chunkZ} \u00b7 Region ${info.regionX}, ${info.regionZ} \u00b7 ${familiesText(info.families)}`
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

// Actions ---------------------------------------------------------------------------

function setBusy(text) {
  page.busy = text;
  render();
}

function applyRecord(worldRoot, record) {
  if (worldRoot !== worldState().coverageWorldRoot) {
    setSurface(null);
    chunkPanel.close();
  }
  page.index = indexRegions(record);
  setWorldState({ coverage: record, coverageWorldRoot: worldRoot });
  regionImages();
  page.view = null;
}

async function scan() {
  const s = worldState();
  if (page.busy || !s.worldRoot) return;
  const args = { worldRoot: s.worldRoot, ...dimensionArgs(s) };
  setStatus(`Scanning ${args.regionRoot} of ${s.worldRoot}\u2026`, 'busy');
  page.error = null;
  setBusy('Scanning the region files');
  try {
    const record = await invoke('scan_world_observatory_coverage', args);
    applyRecord(args.worldRoot, record);
    setStatus(`${fmt(record.regionCount)} region file(s): ${fmt(record.terrainChunkCount)} terrain chunk(s), `
      + `${fmt(record.partialChunkCount)} partial`, 'ok');
  } catch (message) {
    page.error = String(message);
    page.index = new Map();
    page.images = new Map();
    setWorldState({ coverage: null, coverageWorldRoot: null });
    setStatus(`The world could not be scanned: ${message}`, 'error');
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
  if (page.root) render();
}

async function scanSurface() {
  if (page.busy || !page.selection || !worldState().coverage) return;
  const args = viewportArgs();
  setStatus(`Reading the surface of ${page.selection.count} chunk(s)\u2026`, 'busy');
  page.worldChanged = false;
  setBusy('Scanning the surface');
  try {
    const record = await invoke('scan_world_observatory_surface', args);
    setSurface(record);
    page.bundle = null;
    // Close enough to see block columns.
    const { w, h } = canvasSize();
    page.view = fitView(record, w, h);
    page.autoFit = false;
    setStatus(`Surface: ${fmt(record.decodedChunkCount)} chunk(s) read, ${fmt(record.missingChunkCount)} missing, `
      + `${fmt(record.corruptChunkCount)} corrupt, ${fmt(record.unlitChunkCount)} not light-complete`,
    record.corruptChunkCount ? 'warn' : 'ok');
    loadCatalogue(page.surfaceIndex);
  } catch (message) {
    page.worldChanged = isWorldChanged(message);
    setStatus(`The surface could not be scanned: ${message}`, 'error');
  } finally {
    setBusy(null);
  }
}

async function rescanThenSurface() {
  await scan();
  if (worldState().coverage) await scanSurface();
}

async function freeze() {
  if (page.busy || !page.selection || !worldState().coverage) return;
  const args = viewportArgs();
  setStatus('Freezing the files behind the marked chunks\u2026', 'busy');
  page.worldChanged = false;
  setBusy('Freezing a snapshot');
  try {
    const record = await invoke('freeze_world_observatory_snapshot', args);
    frozen.unshift(record);
    setStatus(`Snapshot ${record.snapshotId}: ${fmt(record.regionFileCount)} region file(s), ${fmt(record.byteCount)} bytes`, 'ok');
  } catch (message) {
    page.worldChanged = isWorldChanged(message);
    setStatus(`The snapshot could not be frozen: ${message}`, 'error');
  } finally {
    setBusy(null);
  }
}

// The chunk's blocks level by level, its section range around the surface
// heights the last surface scan knows of it.
function openChunk(info) {
  if (!worldState().coverage) return;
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
}

async function openSnapshot(index) {
  const snapshot = frozen[index];
  if (!snapshot || page.busy) return;
  setWorldState({ worldRoot: snapshot.worldRoot });
  setSurface(null);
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
  try {
    const directory = await invoke('select_world_observatory_review_directory');
    if (directory === null) {
      setStatus('No folder chosen', 'info');
      return;
    }
    const saved = await invoke('save_world_observatory_review_bundle',
      { input: { directory, fileName: bundleFileName(page.surface), canonicalJson: text } });
    page.bundle = saved;
    setStatus(`Review bundle saved to ${saved.path}`, 'ok');
  } catch (message) {
    setStatus(`The review bundle could not be saved: ${message}`, 'error');
  } finally {
    setBusy(null);
  }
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
    setStatus('No world chosen', 'info');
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
    case 'worlds-scan': scan(); break;
    case 'worlds-zoom-in': zoomBy(1.5); break;
    case 'worlds-zoom-out': zoomBy(1 / 1.5); break;
    case 'worlds-zoom-fit': fit(); break;
    case 'worlds-surface-scan': scanSurface(); break;
    case 'worlds-rescan-surface': rescanThenSurface(); break;
    case 'worlds-freeze': freeze(); break;
    case 'worlds-save-bundle': saveBundle(); break;
    case 'worlds-mode-blocks':
    case 'worlds-mode-light':
      page.surfaceMode = button.id === 'worlds-mode-light' ? 'light' : 'blocks';
      setSurface(page.surface);
      render();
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
    render();
    if (target.value !== 'custom') scan();
  } else if (target.id === 'worlds-custom-id') {
    const s = worldState();
    const patch = { customDimensionId: target.value };
    if (!s.customRegionRoot.trim()) patch.customRegionRoot = suggestedRegionRoot(target.value);
    setWorldState(patch);
    const root = $('worlds-custom-root');
    if (root && patch.customRegionRoot !== undefined) root.value = patch.customRegionRoot;
  } else if (target.id === 'worlds-note') {
    page.note = target.value;
  } else if (target.id === 'worlds-custom-root') {
    setWorldState({ customRegionRoot: target.value });
  } else if (target.id === 'worlds-path') {
    setWorldState({ worldRoot: target.value.trim() || null });
    const scanButton = $('worlds-scan');
    if (scanButton) scanButton.disabled = Boolean(page.busy || !worldState().worldRoot);
  }
}

function onSubmit(event) {
  if (event.target.id !== 'worlds-path-form') return;
  event.preventDefault();
  setWorldState({ worldRoot: $('worlds-path').value.trim() || null });
  scan();
}

export function mountWorlds(container) {
  page.root = container;
  container.classList.add('area-body-fill');
  page.unlisten = listenOnArea(container, { click: onClick, change: onChange, submit: onSubmit });
  const s = worldState();
  if (s.coverage && !page.index.size) {
    page.index = indexRegions(s.coverage);
    regionImages();
  }
  const stopWorld = onWorldState(() => {
    const scanButton = $('worlds-scan');
    if (scanButton) scanButton.disabled = Boolean(page.busy || !worldState().worldRoot);
  });
  const stopResources = watchResources(recolour, () => page.surfaceIndex);
  page.unsubscribe = () => { stopWorld(); stopResources(); };
  page.view = null;
  render();
  // The profile may have changed while another area was shown.
  if (page.surface) loadCatalogue(page.surfaceIndex);
}

export function unmountWorlds() {
  const container = page.root;
  if (!container) return;
  page.unsubscribe?.();
  page.resizeObserver?.disconnect();
  page.unlisten?.();
  container.classList.remove('area-body-fill');
  page.root = null;
  page.canvas = null;
  page.drag = null;
  page.hover = null;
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
    resources: resourcesState(),
    // The surface picture's colour at block (x, z), as drawn.
    surfacePixel: (x, z) => {
      const sf = page.surface;
      if (!page.surfaceImage || !sf) return null;
      const data = page.surfaceImage.getContext('2d').getImageData(x - sf.minChunkX * 16, z - sf.minChunkZ * 16, 1, 1).data;
      return [...data];
    },
    // Marks chunks as a shift-drag would.
    select: (minChunkX, minChunkZ, maxChunkX, maxChunkZ) => {
      page.selection = selectionFrom({ chunkX: minChunkX, chunkZ: minChunkZ }, { chunkX: maxChunkX, chunkZ: maxChunkZ });
      render();
    },
  };
}
