// The Chunks area: a managed world (registered from Pre-generation) and one
// of its dimensions on a chunk grid. The chunks in view are coloured by what
// their terrain, entity and POI region files hold, fetched a region at a
// time; the dimension's protected zones are drawn over them. Nothing here
// writes to the world.

import { invoke } from './bridge.js';
import {
  centreOn, chunkToScreen, clampScale, mapKeyAction, panView, regionKey, screenToChunk, shortDigest, viewCentreChunk,
  visibleRegions, zoomAt,
} from './coverage_map.js';
import {
  beyondWorldEdgeText, chunkRectangle, dimensionZones, documentDimensions, ENTITIES, flagsText, localIndex,
  parseChunkCoordinate, POI, presenceErrorText, rectangleText, regionChunks, regionFlags, regionsToFetch,
  selectionContains, TERRAIN, zoneText,
} from './chunk_grid.js';
import { showResetPanel } from './chunk_reset_panel.js';
import { afterTypingPause, busyReason, disabledWhy, html, morph, raw } from './dom.js';
import { plural } from './format.js';
import { icon } from './icons.js';
import { adoptMapCanvas, boxSize, colourBytes, fitCanvasToBox, frameDrawer, listenOnArea } from './map_canvas.js';
import { keepPageState, takeRestored } from './page_state.js';
import { setStatus } from './status.js';

const FETCHES_IN_FLIGHT = 2;

const page = {
  root: null,
  canvas: null,
  ids: null,            // managed world ids, null until listed
  listError: null,
  profileId: null,
  doc: null,            // the chosen world's controller document
  worldError: null,     // why the world could not be loaded or inspected
  inspection: null,     // { fingerprint, seed, worldRoot }: the folder every chunk command reads
  dimensionId: null,
  zones: [],
  flags: new Map(),     // region key -> Uint8Array(1024) of presence flags
  failed: new Set(),    // regions whose presence failed, not asked again until a refresh
  images: new Map(),    // region key -> 32 x 32 picture
  presenceError: null,
  run: 0,               // fetch generation: a new view or world starts a new one
  progress: null,       // { done, total } of the current fetch
  tooMany: 0,           // regions in view when too many to fetch
  busy: null,
  view: { centerX: 0, centerZ: 0, pixelsPerChunk: 10 },
  goto: { x: '', z: '' },  // the Go to chunk fields as typed
  drag: null,
  selecting: null,
  selection: null,
  hover: null,
  cursor: null,         // the keyboard's chunk, while the grid has the focus
  anchor: null,         // where a keyboard mark started
  fetchTimer: null,
  quiet: false,         // a refresh after a reset or restore: its own result keeps the status line
  resizeObserver: null,
  unlisten: null,
};

function $(id) {
  return page.root?.querySelector(`#${id}`);
}

const fmt = (n) => n.toLocaleString('en-US');

// Markup ----------------------------------------------------------------------------

function toolbar() {
  const busy = page.busy ? busyReason(page.busy) : null;
  const off = disabledWhy(busy);
  const ids = page.ids ?? [];
  const dims = documentDimensions(page.doc);
  // A listing refused is no empty list: the Managed world card says why.
  const noWorld = page.ids === null ? 'The managed worlds are still being read.'
    : page.listError ? 'The managed worlds could not be listed: the Managed world card says why.'
      : 'No managed world yet: make one in the Pre-generation area.';
  const none = page.ids === null ? 'Loading\u2026' : page.listError ? 'Not listed' : 'None registered';
  return html`<div class="preview-toolbar chunks-toolbar">
    <div class="tool-field">
      <label for="chunks-world">Managed world</label>
      <select id="chunks-world" ${disabledWhy(busy ?? (ids.length ? null : noWorld))}>
        ${raw(ids.length ? ids.map((id) => html`<option value="${id}" ${raw(id === page.profileId ? 'selected' : '')}>${id}</option>`).join('')
    : html`<option value="">${none}</option>`)}
      </select>
    </div>
    <div class="tool-field">
      <label for="chunks-dimension">Dimension</label>
      <select id="chunks-dimension" ${disabledWhy(busy ?? (dims.length ? null : page.profileId ? 'This managed world names no dimension.' : 'Choose a managed world first.'))}>
        ${raw(dims.map((d) => html`<option value="${d.dimensionId}" ${raw(d.dimensionId === page.dimensionId ? 'selected' : '')}>${d.dimensionId}</option>`).join(''))}
      </select>
    </div>
    <form class="tool-field chunks-goto" id="chunks-goto-form">
      <label for="chunks-goto-x">Go to chunk</label>
      <div class="input-group">
        <input id="chunks-goto-x" type="text" inputmode="numeric" spellcheck="false" placeholder="x" aria-label="Chunk x" value="${page.goto.x}">
        <input id="chunks-goto-z" type="text" inputmode="numeric" spellcheck="false" placeholder="z" aria-label="Chunk z" value="${page.goto.z}">
        <button type="submit" class="button" id="chunks-goto">${raw(icon('crosshair', 'icon icon-sm'))}Go</button>
      </div>
    </form>
    <div class="tool-actions">
      <button type="button" class="button" id="chunks-refresh" ${off}>${raw(icon('refresh', 'icon icon-sm'))}Refresh</button>
    </div>
  </div>`;
}

function mapMarkup() {
  return html`<div class="map" id="chunks-map">
    <canvas id="chunks-canvas" tabindex="0"
      aria-label="Chunk grid: drag or arrow keys to pan, scroll or + and - to zoom, shift-drag or Shift+arrows to mark"></canvas>
    <div class="map-progress" id="chunks-progress" hidden><span></span></div>
    <div class="map-empty" id="chunks-empty" hidden>
      ${raw(icon('chunks', 'icon icon-xl'))}
      <strong id="chunks-empty-title"></strong>
      <span id="chunks-empty-text"></span>
    </div>
    <div class="map-overlay map-overlay-top-right map-zoom" role="group" aria-label="Zoom">
      <button type="button" class="icon-button" id="chunks-zoom-in" title="Zoom in">${raw(icon('plus', 'icon icon-sm'))}<span class="sr-only">Zoom in</span></button>
      <button type="button" class="icon-button" id="chunks-zoom-out" title="Zoom out">${raw(icon('minus', 'icon icon-sm'))}<span class="sr-only">Zoom out</span></button>
    </div>
    <div class="map-footer">
      <div class="map-readout worlds-legend" id="chunks-legend">
        <span><i class="legend-dot legend-terrain"></i>Terrain</span>
        <span><i class="legend-dot legend-partial"></i>Entities or POI only</span>
        <span><i class="legend-dot chunks-legend-entities"></i>Entities</span>
        <span><i class="legend-dot chunks-legend-poi"></i>POI</span>
        <span><i class="legend-dot chunks-legend-zone"></i>Protected</span>
      </div>
      <div class="map-readout" id="chunks-readout" aria-live="off"></div>
    </div>
  </div>`;
}

function worldCard() {
  const doc = page.doc;
  const ins = page.inspection;
  let body;
  if (page.listError) body = html`<p class="panel-error" id="chunks-list-error">${page.listError}</p>`;
  else if (page.ids && !page.ids.length) {
    body = html`<p class="muted" id="chunks-no-worlds">No managed worlds yet. Register one in the Pre-generation area\u2019s Managed world panel.</p>`;
  } else if (!doc) body = html`<p class="muted">Loading the managed world\u2026</p>`;
  else {
    body = html`<dl class="mini-facts">
      <dt>Folder</dt><dd><code class="path" id="chunks-world-root">${ins?.worldRoot ?? '\u2014'}</code></dd>
      <dt>Fingerprint</dt><dd><code id="chunks-fingerprint" title="${ins?.fingerprint ?? ''}">${ins ? shortDigest(ins.fingerprint) : '\u2014'}</code></dd>
      <dt>Seed</dt><dd><code id="chunks-seed">${ins ? (ins.seed ?? 'not readable') : '\u2014'}</code></dd>
    </dl>`;
  }
  return html`<section class="panel-card" aria-labelledby="chunks-world-title">
    <h2 class="panel-title" id="chunks-world-title">Managed world</h2>
    ${raw(body)}
    ${raw(page.worldError ? html`<p class="panel-error" id="chunks-world-error">${page.worldError}</p>` : '')}
  </section>`;
}

function presenceCard() {
  const p = page.progress;
  let line;
  if (page.tooMany) line = `${fmt(page.tooMany)} regions in view: zoom in to read chunk presence.`;
  else if (p && p.done < p.total) line = `Reading region ${fmt(p.done + 1)} of ${fmt(p.total)}\u2026`;
  else line = `${plural(page.flags.size, 'region')} read.`;
  return html`<section class="panel-card" aria-labelledby="chunks-presence-title">
    <h2 class="panel-title" id="chunks-presence-title">Chunk presence</h2>
    <p class="muted small" id="chunks-presence-state">${line}</p>
    ${raw(page.presenceError ? html`<p class="panel-error" id="chunks-presence-error">${page.presenceError}</p>` : '')}
  </section>`;
}

function selectionCard() {
  const sel = page.selection;
  return html`<section class="panel-card" aria-labelledby="chunks-selection-title">
    <h2 class="panel-title" id="chunks-selection-title">Selection</h2>
    ${raw(sel ? html`<p class="small" id="chunks-selection">${rectangleText(sel)}</p>
      <dl class="mini-facts">
        <dt>From</dt><dd><code id="chunks-selection-from">${sel.minX}, ${sel.minZ}</code></dd>
        <dt>To</dt><dd><code id="chunks-selection-to">${sel.maxX}, ${sel.maxZ}</code></dd>
      </dl>
      <div class="worlds-actions"><button type="button" class="button" id="chunks-clear-selection">Clear</button></div>`
    : html`<p class="muted small" id="chunks-selection">Shift-drag on the grid to mark a rectangle of chunks.</p>`)}
  </section>`;
}

function zonesCard() {
  const zones = page.zones;
  return html`<section class="panel-card" aria-labelledby="chunks-zones-title">
    <h2 class="panel-title" id="chunks-zones-title">Protected zones</h2>
    ${raw(zones.length ? html`<ul class="worlds-list chunks-zones" id="chunks-zones">
      ${raw(zones.map((z) => html`<li class="${z.error ? 'is-error' : ''}"><strong>${z.id ?? '(no id)'}</strong>
        ${raw(z.overrideAllowed ? '<span class="pill chunks-override">override allowed</span>' : '')}
        <span class="muted">${zoneText(z)}</span></li>`).join(''))}</ul>`
    : html`<p class="muted small" id="chunks-zones">No protected zones in this dimension.</p>`)}
  </section>`;
}

// Updated in place: the drop-down lists, the fields and the scrolled panel
// stay the same elements (see morph in dom.js).
function render() {
  if (!page.root) return;
  morph(page.root, html`<div class="preview chunks" id="chunks-area">
    ${raw(toolbar())}
    <div class="preview-main">${raw(mapMarkup())}<aside class="preview-panel" aria-label="Chunk details" id="chunks-panel">
      ${raw(worldCard())}${raw(presenceCard())}${raw(selectionCard())}${raw(zonesCard())}
      <div id="chunks-reset-host" data-own></div>
    </aside></div>
  </div>`);
  showResetPanel($('chunks-reset-host'), {
    profileId: page.profileId, dimensionId: page.dimensionId, selection: page.selection, zones: page.zones,
    rerender: () => { if (page.profileId) selectWorld(page.profileId, { quiet: true }); },
  });
  const canvas = $('chunks-canvas');
  adoptMapCanvas(page, canvas, $('chunks-map'), {
    down: onPointerDown, move: onPointerMove, up: onPointerUp, wheel: onWheel, keydown: onKeyDown,
    refresh: () => { showReadout(); requestDraw(); }, resize: resizeCanvas,
  });
  showProgress();
  showEmpty();
  showReadout();
  resizeCanvas();
  keepState();
}

// What a page loaded again after its web process died comes back to: the
// world, its dimension, the marks, the view and the Go to fields as typed.
// A zoom, a pan and typing keep them once they pause.
const keeping = afterTypingPause(() => keepState());

function keepState() {
  keeping.cancel();
  keepPageState('chunks', {
    profileId: page.profileId, dimensionId: page.dimensionId, selection: page.selection, view: page.view, goto: page.goto,
  });
}

// Only the side panel's presence line and the bar, while regions arrive.
function showProgress() {
  const bar = $('chunks-progress');
  if (bar) {
    const p = page.progress;
    bar.hidden = !(p && p.done < p.total) && !page.busy;
    bar.classList.toggle('is-indeterminate', Boolean(page.busy) && !p);
    bar.firstElementChild.style.width = p && p.total ? `${(100 * p.done) / p.total}%` : '';
  }
  const card = $('chunks-presence-title')?.parentElement;
  if (card) card.outerHTML = presenceCard();
}

function showEmpty() {
  const box = $('chunks-empty');
  if (!box) return;
  let title = null;
  let text = '';
  if (page.listError) { title = 'Managed worlds could not be listed'; text = page.listError; }
  else if (page.ids && !page.ids.length) { title = 'No managed worlds'; text = 'Register a world in Pre-generation first.'; }
  else if (page.doc && !documentDimensions(page.doc).length) { title = 'No dimensions'; text = 'This managed world names no dimensions.'; }
  box.hidden = title === null;
  $('chunks-empty-title').textContent = title ?? '';
  $('chunks-empty-text').textContent = text;
}

// Drawing ---------------------------------------------------------------------------

function colours() {
  const style = getComputedStyle(page.root);
  const get = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
  return { terrain: get('--accent', '#3fb8a8'), partial: get('--warn', '#e5b454'), zone: get('--error', '#ef6f6c'),
    entities: '#8fb4ff', poi: '#d58cff' };
}


// A region's chunks at one pixel each: terrain, or entities or POI without
// terrain; absent chunks stay dark.
function regionImage(flags, c) {
  const image = document.createElement('canvas');
  image.width = 32;
  image.height = 32;
  const ctx = image.getContext('2d');
  const pixels = ctx.createImageData(32, 32);
  for (let i = 0; i < 1024; i += 1) {
    const f = flags[i];
    const colour = f & TERRAIN ? c.terrain : f & (ENTITIES | POI) ? c.partial : null;
    if (colour) pixels.data.set([colour[0], colour[1], colour[2], 230], i * 4);
  }
  ctx.putImageData(pixels, 0, 0);
  return image;
}

const requestDraw = frameDrawer(() => draw());

function canvasSize() {
  return boxSize($('chunks-map'));
}

// Zone bounds in screen space; BigInt chunk bounds far off the screen are
// clamped so the outline still runs along the visible edge.
function zoneRect(view, w, h, shape) {
  const limit = (v, lo, hi) => Number(v < BigInt(lo) ? BigInt(lo) : v > BigInt(hi) ? BigInt(hi) : v);
  const nw = screenToChunk(view, w, h, -20, -20);
  const se = screenToChunk(view, w, h, w + 20, h + 20);
  const a = chunkToScreen(view, w, h, limit(shape.minX, nw.chunkX, se.chunkX), limit(shape.minZ, nw.chunkZ, se.chunkZ));
  const b = chunkToScreen(view, w, h, limit(shape.maxX, nw.chunkX, se.chunkX) + 1, limit(shape.maxZ, nw.chunkZ, se.chunkZ) + 1);
  return { x: a.x, y: a.y, w: b.x - a.x, h: b.y - a.y };
}

function drawZones(ctx, view, w, h, c) {
  ctx.font = '600 11px system-ui, sans-serif';
  for (const zone of page.zones) {
    if (!zone.shape) continue;
    const s = zone.shape;
    ctx.strokeStyle = zone.overrideAllowed ? c.partial : c.zone;
    ctx.fillStyle = zone.overrideAllowed ? 'rgb(229 180 84 / 10%)' : 'rgb(239 111 108 / 12%)';
    ctx.lineWidth = 2;
    ctx.setLineDash(zone.overrideAllowed ? [6, 4] : []);
    const r = zoneRect(view, w, h, s);
    const small = Number(s.radius ?? 0n) * view.pixelsPerChunk < 4 * Math.max(w, h);
    ctx.beginPath();
    if (s.kind === 'circle' && small) {
      const centre = chunkToScreen(view, w, h, Number(s.center.x) + 0.5, Number(s.center.z) + 0.5);
      ctx.arc(centre.x, centre.y, (Number(s.radius) + 0.5) * view.pixelsPerChunk, 0, 2 * Math.PI);
    } else {
      ctx.rect(r.x, r.y, r.w, r.h);
    }
    ctx.fill();
    ctx.stroke();
    ctx.setLineDash([]);
    const label = `${zone.id}${zone.overrideAllowed ? ' \u00b7 override allowed' : ''}`;
    const lx = Math.min(Math.max(r.x + 4, 4), w - ctx.measureText(label).width - 8);
    const ly = Math.min(Math.max(r.y + 4, 4), h - 22);
    ctx.fillStyle = 'rgb(14 16 19 / 78%)';
    ctx.fillRect(lx - 3, ly - 1, ctx.measureText(label).width + 6, 16);
    ctx.fillStyle = zone.overrideAllowed ? c.partial : c.zone;
    ctx.fillText(label, lx, ly + 11);
  }
}

function draw() {
  const canvas = page.canvas;
  if (!canvas) return;
  const { w, h } = canvasSize();
  const ctx = canvas.getContext('2d');
  const dpr = window.devicePixelRatio || 1;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);
  ctx.imageSmoothingEnabled = false;
  const view = page.view;
  const ppc = view.pixelsPerChunk;
  const size = 32 * ppc;
  const vis = visibleRegions(view, w, h);
  const c = colours();
  const pixel = { entities: colourBytes(c.entities), poi: colourBytes(c.poi) };
  for (let rz = vis.minRegionZ; rz <= vis.maxRegionZ; rz += 1) {
    for (let rx = vis.minRegionX; rx <= vis.maxRegionX; rx += 1) {
      const key = regionKey(rx, rz);
      const p = chunkToScreen(view, w, h, rx * 32, rz * 32);
      const flags = page.flags.get(key);
      ctx.fillStyle = flags ? 'rgb(255 255 255 / 4%)' : page.failed.has(key) ? 'rgb(239 111 108 / 10%)' : 'rgb(255 255 255 / 2%)';
      ctx.fillRect(p.x, p.y, size, size);
      if (!flags) continue;
      if (!page.images.has(key)) page.images.set(key, regionImage(flags, { terrain: colourBytes(c.terrain), partial: colourBytes(c.partial) }));
      ctx.drawImage(page.images.get(key), p.x, p.y, size, size);
      // Close up, each chunk also shows its entity and POI files apart.
      if (ppc >= 10) {
        const mark = Math.max(3, Math.round(ppc / 4));
        for (let i = 0; i < 1024; i += 1) {
          const f = flags[i];
          if (!(f & (ENTITIES | POI))) continue;
          const x = p.x + (i & 31) * ppc;
          const y = p.y + (i >> 5) * ppc;
          if (f & ENTITIES) { ctx.fillStyle = `rgb(${pixel.entities[0]} ${pixel.entities[1]} ${pixel.entities[2]})`; ctx.fillRect(x + 2, y + 2, mark, mark); }
          if (f & POI) { ctx.fillStyle = `rgb(${pixel.poi[0]} ${pixel.poi[1]} ${pixel.poi[2]})`; ctx.fillRect(x + ppc - mark - 2, y + ppc - mark - 2, mark, mark); }
        }
      }
    }
  }
  // Chunk lines close up, region borders at every scale.
  ctx.lineWidth = 1;
  const nw = screenToChunk(view, w, h, 0, 0);
  const se = screenToChunk(view, w, h, w, h);
  if (ppc >= 6) {
    ctx.strokeStyle = 'rgb(255 255 255 / 7%)';
    ctx.beginPath();
    for (let x = nw.chunkX; x <= se.chunkX + 1; x += 1) {
      const sx = Math.round(chunkToScreen(view, w, h, x, 0).x) + 0.5;
      ctx.moveTo(sx, 0); ctx.lineTo(sx, h);
    }
    for (let z = nw.chunkZ; z <= se.chunkZ + 1; z += 1) {
      const sy = Math.round(chunkToScreen(view, w, h, 0, z).y) + 0.5;
      ctx.moveTo(0, sy); ctx.lineTo(w, sy);
    }
    ctx.stroke();
  }
  ctx.strokeStyle = 'rgb(255 255 255 / 28%)';
  ctx.beginPath();
  for (let rx = vis.minRegionX; rx <= vis.maxRegionX + 1; rx += 1) {
    const sx = Math.round(chunkToScreen(view, w, h, rx * 32, 0).x) + 0.5;
    ctx.moveTo(sx, 0); ctx.lineTo(sx, h);
  }
  for (let rz = vis.minRegionZ; rz <= vis.maxRegionZ + 1; rz += 1) {
    const sy = Math.round(chunkToScreen(view, w, h, 0, rz * 32).y) + 0.5;
    ctx.moveTo(0, sy); ctx.lineTo(w, sy);
  }
  ctx.stroke();
  drawZones(ctx, view, w, h, c);
  if (page.selection) {
    const sel = page.selection;
    const p = chunkToScreen(view, w, h, sel.minX, sel.minZ);
    ctx.strokeStyle = '#ffffff';
    ctx.setLineDash([5, 3]);
    ctx.lineWidth = 1.5;
    ctx.strokeRect(p.x, p.y, sel.width * ppc, sel.depth * ppc);
    ctx.setLineDash([]);
  }
  const spot = page.cursor ?? page.hover;
  if (spot) {
    const p = chunkToScreen(view, w, h, spot.x, spot.z);
    const s = Math.max(ppc, 3);
    ctx.strokeStyle = '#ffffff';
    ctx.lineWidth = 1.5;
    ctx.strokeRect(p.x - 0.5, p.y - 0.5, s + 1, s + 1);
  }
}

function resizeCanvas() {
  if (!fitCanvasToBox(page.canvas, $('chunks-map'))) return;
  requestDraw();
  scheduleFetch();
}

// Presence --------------------------------------------------------------------------

function chunkFlags(x, z) {
  return page.flags.get(regionKey(x >> 5, z >> 5))?.[localIndex(x, z)] ?? 0;
}

function zonesAt(x, z) {
  return page.zones.filter((zone) => {
    if (!zone.shape) return false;
    try { return selectionContains(zone.selection, { x, z }); } catch { return false; }
  });
}

function showReadout() {
  const box = $('chunks-readout');
  if (!box) return;
  if (page.selecting && page.selection) {
    box.textContent = rectangleText(page.selection);
    return;
  }
  const hv = page.cursor ?? page.hover;
  if (!hv || !page.doc) {
    box.textContent = '';
    return;
  }
  const zones = zonesAt(hv.x, hv.z).map((z) => `protected: ${z.id}${z.overrideAllowed ? ' (override allowed)' : ''}`);
  box.textContent = [`Chunk ${hv.x}, ${hv.z}`, `Region ${hv.x >> 5}, ${hv.z >> 5}`, flagsText(chunkFlags(hv.x, hv.z)), ...zones].join(' \u00b7 ');
}

function scheduleFetch() {
  clearTimeout(page.fetchTimer);
  page.fetchTimer = setTimeout(fetchVisible, 120);
}

async function fetchVisible() {
  if (!page.canvas || !page.doc || !page.dimensionId || page.worldError) return;
  const { w, h } = canvasSize();
  if (!w || !h) return;
  const run = ++page.run;
  const known = new Set([...page.flags.keys(), ...page.failed]);
  const plan = regionsToFetch(page.view, w, h, known);
  page.tooMany = plan.tooMany ? plan.inView : 0;
  if (!plan.regions.length) {
    page.quiet = false;
    page.progress = null;
    showProgress();
    return;
  }
  page.progress = { done: 0, total: plan.regions.length };
  showProgress();
  const profileId = page.profileId;
  const dimensionId = page.dimensionId;
  const queue = plan.regions.slice();
  const worker = async () => {
    while (queue.length && run === page.run) {
      const { regionX, regionZ } = queue.shift();
      const key = regionKey(regionX, regionZ);
      try {
        const presence = await invoke('inspect_managed_world_chunks',
          { profileId, dimensionId, chunks: regionChunks(regionX, regionZ) });
        if (run !== page.run || profileId !== page.profileId || dimensionId !== page.dimensionId) return;
        page.flags.set(key, regionFlags(presence));
      } catch (message) {
        if (run !== page.run) return;
        page.failed.add(key);
        page.presenceError = presenceErrorText(message);
        setStatus(`Chunk presence could not be read: ${message}`, 'error');
      }
      page.progress.done += 1;
      showProgress();
      requestDraw();
    }
  };
  await Promise.all(Array.from({ length: FETCHES_IN_FLIGHT }, worker));
  if (run !== page.run) return;
  if (!page.presenceError && !page.quiet) setStatus(`Chunk presence of ${plural(page.flags.size, 'region')} read`, 'ok');
  page.quiet = false;
}

function clearPresence() {
  page.run += 1;
  page.flags = new Map();
  page.failed = new Set();
  page.images = new Map();
  page.presenceError = null;
  page.progress = null;
  page.tooMany = 0;
}

// Actions ---------------------------------------------------------------------------

async function loadList() {
  try {
    page.ids = await invoke('list_pregen_controller_documents', { kind: 'managed_world' });
    page.listError = null;
  } catch (message) {
    page.ids = [];
    page.listError = String(message);
    setStatus(`Managed worlds could not be listed: ${message}`, 'error');
  }
  if (!page.ids.length) render();
  else if (!page.ids.includes(page.profileId)) await selectWorld(page.ids[0]);
  else if (!page.doc) await selectWorld(page.profileId);
  else render();
}

// `quiet` after a reset or restore: their own result stays on the status line.
async function selectWorld(id, { quiet = false } = {}) {
  page.profileId = id;
  page.quiet = quiet;
  page.doc = null;
  page.inspection = null;
  page.worldError = null;
  page.zones = [];
  clearPresence();
  page.busy = 'Loading the managed world';
  if (!quiet) setStatus(`Loading managed world ${id}\u2026`, 'busy');
  render();
  try {
    const doc = await invoke('load_pregen_controller_document', { kind: 'managed_world', documentId: id });
    if (id !== page.profileId) return;
    if (doc === null) throw new Error('This managed world is no longer registered.');
    page.doc = doc;
    const dims = documentDimensions(doc);
    page.dimensionId = dims.some((d) => d.dimensionId === page.dimensionId) ? page.dimensionId : (dims[0]?.dimensionId ?? null);
    page.zones = dimensionZones(doc, page.dimensionId);
    // The folder as the chunk commands read it from the document (a world
    // named from the server folder lies in it), or their refusal.
    try {
      const inspection = await invoke('inspect_managed_world_root', { profileId: id });
      if (id !== page.profileId) return;
      page.inspection = inspection;
    } catch (message) {
      if (id !== page.profileId) return;
      page.worldError = `The world folder could not be read: ${message}`;
    }
    if (!quiet || page.worldError) {
      setStatus(page.worldError ?? `Managed world ${id}: seed ${page.inspection.seed ?? 'not readable'}`, page.worldError ? 'error' : 'ok');
    }
  } catch (error) {
    page.worldError = String(error?.message ?? error);
    setStatus(`The managed world could not be loaded: ${page.worldError}`, 'error');
  } finally {
    if (id === page.profileId) {
      page.busy = null;
      render();
      scheduleFetch();
    }
  }
}

function selectDimension(id) {
  page.dimensionId = id;
  page.zones = dimensionZones(page.doc, id);
  page.selection = null;
  clearPresence();
  render();
  scheduleFetch();
}

// Keys on the focused grid: arrows pan, + and - zoom, Shift+arrows grow a
// mark from the chunk at the centre, Escape drops the mark.
function onKeyDown(event) {
  const action = mapKeyAction(event, page.view);
  if (!action) return;
  event.preventDefault();
  page.cursor ??= viewCentreChunk(page.view);
  if (action.kind === 'zoom') {
    zoomBy(action.factor);
    return;
  }
  if (action.kind === 'clear') {
    page.selection = null;
    page.anchor = null;
    render();
    return;
  }
  if (action.kind === 'pan' || action.kind === 'grow') {
    const from = viewCentreChunk(page.view);
    page.view = centreOn(page.view, from.x + action.dx, from.z + action.dz);
    page.cursor = viewCentreChunk(page.view);
    if (action.kind === 'grow') {
      page.anchor ??= from;
      page.selection = chunkRectangle(page.anchor, page.cursor);
      render();
    } else page.anchor = null;
    showReadout();
    requestDraw();
    scheduleFetch();
    keepState();
  }
}

function zoomBy(factor, x, y) {
  const { w, h } = canvasSize();
  page.view = zoomAt(page.view, w, h, x ?? w / 2, y ?? h / 2, factor);
  requestDraw();
  scheduleFetch();
  keeping.later();
}

function goTo() {
  takeGotoFields();
  const x = parseChunkCoordinate(page.goto.x);
  const z = parseChunkCoordinate(page.goto.z);
  if (x === null || z === null) {
    setStatus('Type whole chunk coordinates for x and z', 'error');
    return;
  }
  const beyond = beyondWorldEdgeText(x, z);
  if (beyond) {
    setStatus(beyond, 'error');
    return;
  }
  page.view = { centerX: x + 0.5, centerZ: z + 0.5, pixelsPerChunk: clampScale(Math.max(page.view.pixelsPerChunk, 12)) };
  page.hover = { x, z };
  showReadout();
  requestDraw();
  scheduleFetch();
  keepState();
}

// The Go to fields as they stand.
function takeGotoFields() {
  const x = $('chunks-goto-x');
  const z = $('chunks-goto-z');
  if (x && z) page.goto = { x: x.value, z: z.value };
}

function onInput(event) {
  if (event.target.id !== 'chunks-goto-x' && event.target.id !== 'chunks-goto-z') return;
  takeGotoFields();
  keeping.later();
}

function pointerChunk(event) {
  const rect = page.canvas.getBoundingClientRect();
  const { chunkX, chunkZ } = screenToChunk(page.view, rect.width, rect.height, event.clientX - rect.left, event.clientY - rect.top);
  return { x: chunkX, z: chunkZ };
}

function onPointerDown(event) {
  if (event.button !== 0) return;
  page.canvas.setPointerCapture(event.pointerId);
  if (event.shiftKey) {
    page.selecting = pointerChunk(event);
    page.selection = chunkRectangle(page.selecting, page.selecting);
    requestDraw();
    return;
  }
  page.drag = { x: event.clientX, y: event.clientY };
  page.canvas.classList.add('is-dragging');
}

function onPointerMove(event) {
  if (page.selecting) page.selection = chunkRectangle(page.selecting, pointerChunk(event));
  if (page.drag) {
    page.view = panView(page.view, event.clientX - page.drag.x, event.clientY - page.drag.y);
    page.drag = { x: event.clientX, y: event.clientY };
  }
  page.hover = pointerChunk(event);
  showReadout();
  requestDraw();
}

function onPointerUp(event) {
  if (page.selecting) {
    page.selecting = null;
    render();
  }
  if (page.drag) {
    scheduleFetch();
    keepState();
  }
  page.drag = null;
  page.canvas?.classList.remove('is-dragging');
  if (page.canvas?.hasPointerCapture(event.pointerId)) page.canvas.releasePointerCapture(event.pointerId);
}

function onWheel(event) {
  event.preventDefault();
  const rect = page.canvas.getBoundingClientRect();
  zoomBy(event.deltaY < 0 ? 1.25 : 0.8, event.clientX - rect.left, event.clientY - rect.top);
}

function onClick(event) {
  const button = event.target.closest('button');
  if (!button || !page.root?.contains(button) || button.disabled) return;
  switch (button.id) {
    case 'chunks-zoom-in': zoomBy(1.5); break;
    case 'chunks-zoom-out': zoomBy(1 / 1.5); break;
    case 'chunks-refresh':
      if (page.profileId) selectWorld(page.profileId);
      else loadList();
      break;
    case 'chunks-clear-selection':
      page.selection = null;
      render();
      break;
    default:
  }
}

function onChange(event) {
  if (event.target.id === 'chunks-world' && event.target.value) {
    page.selection = null;
    selectWorld(event.target.value);
  } else if (event.target.id === 'chunks-dimension') selectDimension(event.target.value);
}

function onSubmit(event) {
  if (event.target.id !== 'chunks-goto-form') return;
  event.preventDefault();
  goTo();
}

export function mountChunks(container) {
  container.replaceChildren();
  page.root = container;
  container.classList.add('area-body-fill');
  page.unlisten = listenOnArea(container, { click: onClick, change: onChange, input: onInput, submit: onSubmit });
  // Back where a page before this one was, when its web process died.
  const restored = takeRestored('chunks');
  if (restored?.profileId) {
    page.profileId = restored.profileId;
    page.dimensionId = restored.dimensionId ?? null;
    if (restored.view) page.view = { ...page.view, ...restored.view };
  }
  if (restored?.goto) page.goto = { x: String(restored.goto.x ?? ''), z: String(restored.goto.z ?? '') };
  render();
  loadList().then(() => {
    if (restored?.selection && page.profileId === restored.profileId) {
      page.selection = restored.selection;
      render();
    }
  });
}

export function unmountChunks() {
  const container = page.root;
  if (!container) return;
  keeping.now();
  clearTimeout(page.fetchTimer);
  page.run += 1;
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

// For tests and scripts: the grid's view, what is known of a chunk, and a
// rectangle marked as a shift-drag would.
export function chunksMap() {
  return {
    view: { ...page.view },
    regionsRead: page.flags.size,
    fetching: Boolean(page.progress && page.progress.done < page.progress.total),
    chunk: (x, z) => ({ flags: chunkFlags(x, z), text: flagsText(chunkFlags(x, z)), zones: zonesAt(x, z).map((zone) => zone.id) }),
    // The grid's colour at the centre of a chunk, in canvas pixels.
    pixel: (x, z) => {
      const { w, h } = canvasSize();
      const p = chunkToScreen(page.view, w, h, x + 0.5, z + 0.5);
      const dpr = window.devicePixelRatio || 1;
      return Array.from(page.canvas.getContext('2d').getImageData(Math.floor(p.x * dpr), Math.floor(p.y * dpr), 1, 1).data);
    },
    select: (a, b) => {
      page.selection = chunkRectangle(a, b);
      render();
    },
    show: (view) => {
      page.view = { ...page.view, ...view };
      requestDraw();
      scheduleFetch();
    },
    draw,
  };
}

