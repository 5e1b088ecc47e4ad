// The chunk view: the blocks of one chunk column from a block source as a
// block tile, shown level by level as a 16 x 16 grid seen from above, with
// the state under the pointer, both palettes with their counts, a light
// view and the tile's identity; or, in its 3D tab, the chunk meshed with the
// models and textures of the chosen profile. The Worlds area shows world chunks in it,
// the Preview area chunks of its preview; each area has its own view, its
// element ids starting with the area's prefix.

import { invoke } from './bridge.js';
import { plural } from './format.js';
import { worldReads } from './world_reads.js';
import { shortDigest } from './coverage_map.js';
import { html, morph, raw } from './dom.js';
import { loadedCatalogue, loadStateColours } from './resources_panel.js';
import { colourSourceOf } from './resource_catalogue.js';
import { onSourceSelection } from './source_selection.js';
import { setStatus } from './status.js';
import { blockColour } from './surface_truth.js';
import { elapsedText, provisioningHelp, routeText } from './block_source.js';
import { blockAt, decodeBlockTile, highestFilledLevel, levelAt, lightLevelAt, paletteCounts, sectionRangeAround, tileYRange } from './block_tile.js';
import { isWorldChanged, worldChangedText } from './world_state.js';
import { createMeshView } from './mesh_view_panel.js';
import { dimensionSections, meshSectionRange } from './block_mesh.js';

// Sent while no resource catalogue is loaded.
export const NO_RESOURCE_REVISION = 'no-resource-catalogue';
const CELL = 16;

const fmt = (n) => n.toLocaleString('en-US');

// The loaded catalogue's revision, sent with each request.
function resourceRevision() {
  return loadedCatalogue()?.revision ?? NO_RESOURCE_REVISION;
}

const rgb = ([r, g, b]) => `rgb(${r} ${g} ${b})`;
const isAir = (state) => state === 'minecraft:air';

const MISSING_CHUNK = (x, z) => [`Chunk ${x},${z} is not generated.`, `Review block evidence is unavailable for chunk ${x},${z}.`];

// A chunk view whose element ids begin with `prefix` ("worlds" gives
// "worlds-chunk-grid" and so on).
export function createChunkView(prefix) {
  const id = (name) => `${prefix}-chunk${name ? `-${name}` : ''}`;
  const mesh = createMeshView(prefix);
  const view = {
    host: null,
    chunk: null,         // { chunkX, chunkZ }
    generationId: 0,     // of the newest request; older answers are dropped
    busy: false,
    started: null,       // when a headless run began, for its elapsed time
    tile: null,
    level: null,         // block Y shown
    mode: 'blocks',      // or 'sky', 'block'
    hover: null,         // local { x, z }
    message: null,       // { text, tone, changed }
    rescan: null,        // the area's rescan, then this chunk again
    route: null,         // the inspected route of the source
    headless: false,     // the source is served by a headless NeoForge run
    tab: 'levels',       // or '3d'
    source: null,        // the block source of the open chunk
    heights: [],         // the surface heights the area knows of it
    colours: null,       // the profile's colours of the tile's states, or null
  };

  // The profile's colour of a state where its catalogue has one, else the
  // workbench's own.
  function colourOf(state) {
    return view.colours?.colourOf(state) ?? loadedCatalogue()?.colourOf(state) ?? blockColour(state);
  }

  function coloursText() {
    return `${colourSourceOf(view.colours).long}.`;
  }

  // Asks the picked profile for the colours of the tile's states and draws
  // the level again with them.
  async function loadColours() {
    const tile = view.tile;
    if (!tile) return;
    try {
      const colours = await loadStateColours(tile.blockPalette);
      if (view.tile !== tile) return;
      view.colours = colours;
    } catch (message) {
      if (view.tile !== tile) return;
      view.colours = null;
      setStatus(`The block colours could not be read: ${message}`, 'warn');
    }
    rerender();
  }
  // Another profile: new colours, and the 3D view meshed again with its
  // models instead of keeping the last one's picture or refusal.
  onSourceSelection(() => {
    if (view.tile) loadColours();
    if (view.tab === '3d' && view.source && mesh.hasMeshFor(meshKey())) requestMesh(mesh.range());
  });

  function sectionBounds() {
    const t = view.tile?.identity;
    return dimensionSections(view.source?.dimensionId, t ? { minSectionY: t.minSectionY, sectionCount: t.sectionCount } : null);
  }

  function gridMarkup(tile) {
    const { minY, maxY } = tileYRange(tile);
    return html`<div class="worlds-chunk-level">
        <label for="${id('level')}">Level</label>
        <input type="range" id="${id('level')}" min="${minY}" max="${maxY - 1}" step="1" value="${view.level}">
        <output id="${id('y')}">Y ${view.level}</output>
      </div>
      <div class="worlds-actions" role="group" aria-label="Shade the level by">
        ${raw([['blocks', 'Blocks'], ['sky', 'Sky'], ['block', 'Block light']].map(([mode, label]) => html`<button type="button"
          class="button ${view.mode === mode ? 'is-active' : ''}" data-chunk-mode="${mode}" id="${id(`mode-${mode}`)}">${label}</button>`).join(''))}
      </div>
      <canvas id="${id('grid')}" class="worlds-chunk-grid" width="${16 * CELL}" height="${16 * CELL}"
        aria-label="The chunk's blocks at this level, seen from above"></canvas>
      <p class="small muted" id="${id('colours')}">${coloursText()}</p>
      <p class="small worlds-chunk-readout" id="${id('readout')}" aria-live="off">${raw(hoverMarkup())}</p>`;
  }

  function paletteMarkup(tile) {
    const counts = paletteCounts(tile);
    const blocks = tile.blockPalette.map((s, i) => ({ s, n: counts.blocks[i] })).sort((a, b) => b.n - a.n);
    const biomes = tile.biomePalette.map((s, i) => ({ s, n: counts.biomes[i] })).sort((a, b) => b.n - a.n);
    return html`<h3 class="worlds-subtitle">Block states (${fmt(tile.blockPalette.length)})</h3>
      <ul class="worlds-list worlds-palette" id="${id('blocks')}">
        ${raw(blocks.map(({ s, n }) => html`<li><i class="worlds-swatch" style="background:${isAir(s) ? 'transparent' : rgb(colourOf(s))}"></i><code>${s}</code> <span class="muted">${fmt(n)}</span></li>`).join(''))}
      </ul>
      <h3 class="worlds-subtitle">Biomes (${fmt(tile.biomePalette.length)})</h3>
      <ul class="worlds-list" id="${id('biomes')}">
        ${raw(biomes.map(({ s, n }) => html`<li><code>${s}</code> <span class="muted">${plural(n, 'cell')}</span></li>`).join(''))}
      </ul>`;
  }

  function identityMarkup(tile) {
    const t = tile.identity;
    const sections = `${fmt(t.sectionCount)} from section ${t.minSectionY} (Y ${t.minSectionY * 16} to ${(t.minSectionY + t.sectionCount) * 16 - 1})`;
    return html`<h3 class="worlds-subtitle">Tile</h3><dl class="mini-facts" id="${id('identity')}">
      <dt>Source</dt><dd id="${id('source')}">${t.sourceKind === 0 ? 'World' : 'Preview'}</dd>
      <dt>Sections</dt><dd id="${id('sections')}">${sections}, ${fmt(tile.slots.length)} with blocks</dd>
      <dt>Dimension</dt><dd>${t.dimensionId}</dd>
      <dt>Source revision</dt><dd><code title="${t.sourceRevision}">${shortDigest(t.sourceRevision)}</code></dd>
      <dt>Fingerprint</dt><dd><code title="${t.sourceFingerprint}">${shortDigest(t.sourceFingerprint)}</code></dd>
      <dt>Resources</dt><dd><code>${t.resourceRevision}</code></dd>
      <dt>Request</dt><dd id="${id('generation')}">${String(t.generationId)}</dd>
      <dt>Light</dt><dd>${tile.lightComplete ? 'Complete' : 'Not light-complete'}</dd>
    </dl>`;
  }

  function busyText() {
    if (!view.headless || view.started === null) return 'Reading the chunk\u2026';
    return `Starting a headless NeoForge server for this chunk (up to four minutes)\u2026 ${elapsedText(Date.now() - view.started)}`;
  }

  function markup() {
    if (!view.chunk) return '';
    const { chunkX, chunkZ } = view.chunk;
    const m = view.message;
    return html`<section class="panel-card" aria-labelledby="${id('title')}" id="${id()}">
      <div class="worlds-chunk-head">
        <h2 class="panel-title" id="${id('title')}">Chunk ${chunkX}, ${chunkZ}</h2>
        <button type="button" class="button" id="${id('close')}">Close</button>
      </div>
      ${raw(view.route ? html`<p class="small muted" id="${id('route')}">${routeText(view.route)}</p>` : '')}
      ${raw(view.busy ? html`<div id="${id('busy')}"><div class="map-progress is-inline is-indeterminate"><span></span></div>
        <p class="muted small" id="${id('busy-text')}">${busyText()}</p>
        <div class="worlds-actions"><button type="button" class="button" id="${id('cancel')}">Stop waiting</button></div></div>` : '')}
      ${raw(m ? html`<p class="${m.tone === 'error' ? 'panel-error' : 'muted'}" id="${id('message')}">${m.text}</p>` : '')}
      ${raw(m?.changed ? html`<div class="worlds-actions"><button type="button" class="button button-primary" id="${id('rescan')}">Rescan coverage and read again</button></div>` : '')}
      ${raw(view.source ? tabsMarkup() : '')}
      ${raw(view.tab === '3d' && view.source ? mesh.markup() : '')}
      ${raw(view.tab === 'levels' && view.tile && !view.busy ? gridMarkup(view.tile) + paletteMarkup(view.tile) + identityMarkup(view.tile) : '')}
    </section>`;
  }

  function tabsMarkup() {
    return html`<div class="segmented segmented-small worlds-chunk-tabs" role="tablist" aria-label="Chunk view">
      ${raw([['levels', 'Levels'], ['3d', '3D']].map(([tab, label]) => html`<button type="button" role="tab"
        id="${id(`tab-${tab}`)}" data-chunk-tab="${tab}" aria-selected="${view.tab === tab}"
        class="${view.tab === tab ? 'is-active' : ''}">${label}</button>`).join(''))}
    </div>`;
  }

  // The block under the pointer; its state and biome are ids, which may
  // break anywhere in a narrow panel, as ids do elsewhere on the page.
  function hoverMarkup() {
    const tile = view.tile;
    if (!tile || !view.hover) return 'Point at a block to see its state.';
    const { x, z } = view.hover;
    const at = blockAt(tile, x, view.level, z);
    const bx = tile.identity.chunkX * 16 + x;
    const bz = tile.identity.chunkZ * 16 + z;
    const where = `Block ${bx}, ${view.level}, ${bz}`;
    if (!at || at.state === null) return html`${where} \u00b7 <code>minecraft:air</code> (empty section)`;
    const ids = html`<code>${tile.blockPalette[at.state]}</code> \u00b7 <code>${tile.biomePalette[at.biome]}</code>`;
    return html`${where} \u00b7 ${raw(ids)} \u00b7 sky ${at.sky} \u00b7 block light ${at.light}`;
  }

  function drawGrid() {
    const canvas = view.host?.querySelector(`#${id('grid')}`);
    const tile = view.tile;
    if (!canvas || !tile) return;
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const level = levelAt(tile, view.level);
    const light = view.mode === 'blocks' ? null : lightLevelAt(tile, view.level);
    const colours = new Map();
    for (let i = 0; i < 256; i++) {
      const x = i % 16;
      const z = i >> 4;
      let fill;
      if (view.mode !== 'blocks') {
        const v = light ? light[view.mode][i] : 15;
        const c = Math.round((v / 15) * 235) + 20;
        fill = `rgb(${c} ${c} ${Math.min(255, c + 10)})`;
      } else {
        const state = level[i] < 0 ? 'minecraft:air' : tile.blockPalette[level[i]];
        if (isAir(state)) {
          fill = (x + z) % 2 ? '#2a2f37' : '#252a31';
        } else {
          if (!colours.has(state)) colours.set(state, rgb(colourOf(state)));
          fill = colours.get(state);
        }
      }
      ctx.fillStyle = fill;
      ctx.fillRect(x * CELL, z * CELL, CELL, CELL);
    }
    if (view.hover) {
      ctx.strokeStyle = '#ffffff';
      ctx.lineWidth = 2;
      ctx.strokeRect(view.hover.x * CELL + 1, view.hover.z * CELL + 1, CELL - 2, CELL - 2);
    }
  }

  // Draws the view into the area's host element (the area re-renders it).
  function render(host) {
    view.host = host;
    if (!host) return;
    morph(host, markup());
    drawGrid();
    mesh.attach(host);
    if (host.dataset.wired) return;
    host.dataset.wired = 'true';
    mesh.setRedraw(rerender);
    host.addEventListener('click', onClick);
    host.addEventListener('submit', (event) => mesh.onSubmit(event, () => requestMesh(mesh.range()), sectionBounds()));
    host.addEventListener('input', onInput);
    host.addEventListener('pointermove', onPointer);
    host.addEventListener('pointerleave', () => { view.hover = null; refreshHover(); });
  }

  function rerender() {
    if (view.host?.isConnected) render(view.host);
  }

  function refreshHover() {
    const readout = view.host?.querySelector(`#${id('readout')}`);
    if (readout) morph(readout, hoverMarkup());
    drawGrid();
  }

  function onPointer(event) {
    if (event.target.id !== id('grid')) return;
    const rect = event.target.getBoundingClientRect();
    const x = Math.floor(((event.clientX - rect.left) / rect.width) * 16);
    const z = Math.floor(((event.clientY - rect.top) / rect.height) * 16);
    view.hover = x >= 0 && x < 16 && z >= 0 && z < 16 ? { x, z } : null;
    refreshHover();
  }

  function onInput(event) {
    if (event.target.id !== id('level')) return;
    view.level = Number(event.target.value);
    const out = view.host.querySelector(`#${id('y')}`);
    if (out) out.textContent = `Y ${view.level}`;
    refreshHover();
  }

  function meshKey() {
    return view.chunk && JSON.stringify([view.chunk, view.source]);
  }

  // The mesh of the open chunk over `range`, by default four sections around
  // its highest block (or its surface).
  function requestMesh(range = null) {
    if (!view.chunk || !view.source) return;
    const { chunkX, chunkZ } = view.chunk;
    const top = view.tile ? highestFilledLevel(view.tile) : null;
    const known = view.heights.filter(Number.isFinite);
    const y = top ?? (known.length ? Math.max(...known) : 64);
    const bounds = view.tile ? { minSectionY: view.tile.identity.minSectionY, sectionCount: view.tile.identity.sectionCount } : undefined;
    mesh.load({ key: meshKey(), chunkX, chunkZ, source: view.source, range: range ?? meshSectionRange(y, bounds),
      resourceRevision: resourceRevision() });
  }

  function showTab(tab) {
    view.tab = tab;
    rerender();
    if (tab === '3d' && !mesh.hasMeshFor(meshKey())) requestMesh();
  }

  function onClick(event) {
    if (mesh.onClick(event)) return;
    const button = event.target.closest('button');
    if (!button) return;
    if (button.dataset.chunkTab) showTab(button.dataset.chunkTab);
    else if (button.id === id('close')) {
      close();
      rerender();
    } else if (button.id === id('cancel')) stopWaiting();
    else if (button.id === id('rescan')) {
      view.message = null;
      view.rescan?.();
    } else if (button.dataset.chunkMode) {
      view.mode = button.dataset.chunkMode;
      rerender();
    }
  }

  // The page no longer waits for the answer; a headless run already under
  // way still ends by itself (within its four minutes) and leaves nothing.
  function stopWaiting() {
    if (!view.busy) return;
    worldReads.stop(id()).catch(() => {});
    view.generationId++;
    view.busy = false;
    view.message = {
      text: view.headless
        ? 'Stopped waiting. The NeoForge run ends by itself within four minutes; its chunk is dropped.'
        : 'Stopped waiting for the chunk.',
      tone: 'info',
    };
    setStatus(view.message.text, 'info');
    rerender();
  }

  // Opens chunk (x, z) of `source` (a block source). `generated` false says
  // the chunk is known to be missing; `range` the sections asked for, by
  // default around `heights`, the surface heights known of it; `rescan` the
  // area's coverage rescan.
  async function open({ chunkX, chunkZ, source, generated = true, heights = [], range = sectionRangeAround(heights), rescan = null }) {
    view.chunk = { chunkX, chunkZ };
    view.rescan = rescan;
    view.tile = null;
    view.hover = null;
    view.route = null;
    view.headless = false;
    view.started = null;
    view.source = null;
    view.heights = heights;
    view.colours = null;
    mesh.reset();
    const request = ++view.generationId;
    if (!generated) {
      view.busy = false;
      view.message = { text: `Chunk ${chunkX}, ${chunkZ} is not generated.`, tone: 'info' };
      rerender();
      return;
    }
    view.source = source;
    if (view.tab === '3d') requestMesh();
    view.busy = true;
    view.message = null;
    rerender();
    setStatus(`Reading chunk ${chunkX}, ${chunkZ}\u2026`, 'busy');
    let ticker = null;
    try {
      view.route = await invoke('inspect_world_observatory_block_source', { source });
      if (request !== view.generationId) return;
      view.headless = view.route.route === 'managed_headless_neoforge';
      if (view.headless) {
        view.started = Date.now();
        const tick = () => {
          if (request !== view.generationId) return;
          const text = busyText();
          const line = view.host?.querySelector(`#${id('busy-text')}`);
          if (line) line.textContent = text;
          setStatus(`Chunk ${chunkX}, ${chunkZ}: ${text}`, 'busy');
        };
        ticker = setInterval(tick, 1000);
        rerender();
        tick();
      } else rerender();
      // A newer chunk or Stop ends the read of this one before its next chunk.
      const read = await worldReads.start(id());
      if (request !== view.generationId) return;
      const bytes = await invoke('load_world_observatory_block_source_tile', {
        source, resourceRevision: resourceRevision(), generationId: request, chunkX, chunkZ, ...range, lod: 0, ...read,
      });
      const tile = decodeBlockTile(bytes);
      if (request !== view.generationId || tile.identity.generationId !== BigInt(request)) return;  // superseded
      view.tile = tile;
      view.level = highestFilledLevel(tile) ?? tileYRange(tile).minY;
      view.busy = false;
      loadColours();
      setStatus(`Chunk ${chunkX}, ${chunkZ}: ${plural(tile.slots.length, 'section')} with blocks, ${plural(tile.blockPalette.length, 'block state')}`, 'ok');
    } catch (error) {
      if (request !== view.generationId) return;
      const text = String(error?.message ?? error);
      view.busy = false;
      if (MISSING_CHUNK(chunkX, chunkZ).includes(text)) {
        view.message = {
          text: view.headless ? `The NeoForge server did not write chunk ${chunkX}, ${chunkZ}.` : `Chunk ${chunkX}, ${chunkZ} is not generated.`,
          tone: 'info',
        };
        setStatus(view.message.text, 'info');
      } else {
        view.message = { text: provisioningHelp(text) ?? worldChangedText(text), tone: 'error', changed: isWorldChanged(text) };
        setStatus(`The chunk could not be read: ${worldChangedText(text)}`, 'error');
      }
    } finally {
      if (ticker) clearInterval(ticker);
    }
    rerender();
  }

  function close() {
    if (view.busy) worldReads.stop(id()).catch(() => {});
    view.chunk = null;
    view.tile = null;
    view.busy = false;
    view.source = null;
    view.generationId++;
    mesh.reset();
  }

  // For tests and scripts; `mesh` is the 3D tab's state.
  function state() {
    return { chunk: view.chunk, tile: view.tile, level: view.level, busy: view.busy, message: view.message, mode: view.mode, route: view.route,
      tab: view.tab, mesh: mesh.view() };
  }

  // For tests and scripts: the 3D tab's state.
  function meshState() {
    return mesh.view();
  }

  return { render, open, close, state, meshState };
}
