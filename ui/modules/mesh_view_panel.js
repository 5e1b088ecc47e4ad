// The 3D tab of a chunk view: the chunk's blocks meshed by the program
// with the models and textures of the Sources area's profile, drawn with
// WebGL where the web view offers it and else painted back to front on a 2D
// canvas. Drag to orbit, drag with Shift (or the right button) to pan,
// scroll to zoom; "Enlarge" shows the canvas in a modal dialog over the area
// until Close, Esc or a click beside it. Each chunk view has its own, its
// element ids starting with the area's prefix.

import { invoke } from './bridge.js';
import { worldReads } from './world_reads.js';
import { disabledWhy, html, raw } from './dom.js';
import { plural } from './format.js';
import { hasClientLayer, catalogueRequest } from './resource_catalogue.js';
import { resourcesState } from './resources_panel.js';
import { profileDisplayName, sourceSelection } from './source_selection.js';
import { setStatus } from './status.js';
import { elapsedText } from './block_source.js';
import {
  MAX_MESH_SECTIONS, SHADE_MODES, decodeBlockMesh, initialCamera, meshRangeProblem, orbit, pan, zoom,
} from './block_mesh.js';
import { meshRenderer, paintedPixels } from './mesh_renderers.js';

const fmt = (n) => n.toLocaleString('en-US');

// The canvas's drawing size in the side panel; the large view draws at the
// size it is shown, up to LARGE_MAX pixels a side.
const SMALL = { width: 480, height: 360 };
const LARGE_MAX = 2560;

function segmented(id, options, current, label) {
  return html`<div class="segmented segmented-small" role="radiogroup" id="${id}" aria-label="${label}">
    ${raw(options.map(([value, text]) => html`<button type="button" role="radio" data-mesh-mode="${value}"
      aria-checked="${value === current}" class="${value === current ? 'is-active' : ''}">${text}</button>`).join(''))}
  </div>`;
}

function digestRow(label, id, digest) {
  return html`<dt>${label}</dt><dd><code id="${id}" title="${digest}">${digest.slice(0, 16)}\u2026</code></dd>`;
}

// Why the profile cannot supply the game's textures and models, or null.
async function clientNote() {
  const selection = sourceSelection();
  const missing = 'textures and models will be missing, and blocks show as checkerboards.';
  if (!selection.profilePath) return `No source profile is picked in the Sources area: ${missing}`;
  let record = resourcesState().record;
  if (!record) {
    try {
      record = await invoke('load_world_observatory_resource_catalog',
        { request: catalogueRequest(selection, ['minecraft:stone']) });
    } catch {
      record = null;
    }
  }
  return record && hasClientLayer(record) ? null
    : `${profileDisplayName(selection)} holds no Minecraft client jar: ${missing}`;
}

// A 3D tab whose element ids begin with `prefix` ("worlds" gives
// "worlds-mesh-quads"). The chunk view puts `markup()` into its tab, then
// calls `attach(host)`; clicks and submits go to `onClick` and `onSubmit`.
export function createMeshView(prefix) {
  const id = (name) => `${prefix}-mesh${name ? `-${name}` : ''}`;
  const mv = {
    key: null,            // chunk and source the mesh belongs to
    generationId: 0,      // of the newest request; older answers are dropped
    busy: false,
    started: 0,
    message: null,        // { text, tone }
    mesh: null,
    camera: null,
    mode: 'lit',
    range: null,          // { minSectionY, sectionCount } asked for
    request: null,        // the arguments of the newest request
    clientNote: null,     // why textures and models will be missing, or null
    canvas: null,         // kept across the chunk view's redraws
    renderer: null,       // { kind, draw(), upload(mesh) }
    drawn: 0,
    large: false,         // the canvas is in the large view
    host: null,           // the chunk view's element, for focus
  };

  let onChange = () => {};


  // The chunk view's redraw.
  function setRedraw(redraw) {
    onChange = redraw;
  }

  function meshMarkup() {
    const m = mv.mesh;
    const range = mv.range ?? { minSectionY: 0, sectionCount: 4 };
    return html`<div class="mesh-view" id="${id()}">
      <form class="mesh-view-range" id="${id('range')}">
        <label for="${id('from')}">From section</label>
        <input type="number" id="${id('from')}" step="1" value="${range.minSectionY}">
        <label for="${id('count')}">Sections</label>
        <input type="number" id="${id('count')}" min="1" max="${MAX_MESH_SECTIONS}" step="1" value="${range.sectionCount}">
        <button type="submit" class="button" id="${id('load')}" ${disabledWhy(mv.busy ? 'Wait until the chunk has been meshed.' : null)}>Mesh</button>
      </form>
      <p class="small muted" id="${id('y')}">Y ${range.minSectionY * 16} to ${(range.minSectionY + range.sectionCount) * 16 - 1}</p>
      ${raw(mv.clientNote ? html`<p class="panel-error small" id="${id('no-client')}">${mv.clientNote}</p>` : '')}
      ${raw(mv.busy ? html`<div id="${id('busy')}"><div class="map-progress is-inline is-indeterminate"><span></span></div>
        <p class="muted small">Meshing the chunk\u2026 ${elapsedText(Date.now() - mv.started)}</p></div>` : '')}
      ${raw(mv.message ? html`<p class="${mv.message.tone === 'error' ? 'panel-error' : 'muted'}" id="${id('message')}">${mv.message.text}</p>` : '')}
      <div class="mesh-view-tools">
        ${raw(shadingMarkup(id('shading')))}
        <button type="button" class="button button-small" id="${id('enlarge')}" aria-haspopup="dialog"
          aria-controls="${id('large')}" ${disabledWhy(mv.large ? 'The mesh is shown in the large view already.' : mv.mesh ? null : 'Mesh a chunk first: press Mesh.')}>Enlarge</button>
      </div>
      <div class="mesh-view-stage" id="${id('stage')}">${raw(mv.large
        ? html`<p class="mesh-view-elsewhere muted small">Shown in the large view.</p>` : '')}</div>
      ${raw(m ? html`<dl class="mini-facts" id="${id('facts')}">
        <dt>Quads</dt><dd id="${id('quads')}">${fmt(m.quads.count)}</dd>
        <dt>Atlas</dt><dd id="${id('atlas')}">${m.atlasWidth} \u00d7 ${m.atlasHeight}, ${plural(m.textures.length, 'texture')}</dd>
        <dt>Drawn with</dt><dd id="${id('renderer')}">${mv.renderer?.kind === 'webgl' ? 'WebGL' : '2D canvas'}</dd>
        ${raw(digestRow('Geometry', id('geometry'), m.geometryDigest))}
        ${raw(digestRow('Mesh', id('digest'), m.meshDigest))}
        ${raw(digestRow('Atlas digest', id('atlas-digest'), m.atlasDigest))}
      </dl>` : '')}
      ${raw(mv.large ? largeMarkup() : '')}
    </div>`;
  }

  function shadingMarkup(groupId) {
    return segmented(groupId, [['lit', 'Lit'], ['occlusion', 'Occlusion'], ['plain', 'Plain']], mv.mode, 'Shading');
  }

  // The large view: a modal dialog over the area holding the same canvas;
  // the dialog element itself is the dimmed margin around its card.
  function largeMarkup() {
    const m = mv.mesh;
    const r = mv.range;
    const title = m ? `Chunk ${m.chunkX}, ${m.chunkZ} in 3D` : 'Chunk in 3D';
    const ys = r ? `Y ${r.minSectionY * 16} to ${(r.minSectionY + r.sectionCount) * 16 - 1}` : '';
    return html`<dialog class="mesh-view-large" id="${id('large')}" aria-labelledby="${id('large-title')}">
      <div class="mesh-view-large-card">
        <div class="mesh-view-large-head">
          <h2 class="panel-title" id="${id('large-title')}">${title}</h2>
          <span class="small muted" id="${id('large-range')}">${ys}</span>
          <span class="mesh-view-large-hint small muted">Drag to orbit, Shift-drag to pan, scroll to zoom; Esc closes</span>
          ${raw(shadingMarkup(id('large-shading')))}
          <button type="button" class="button button-small" id="${id('large-close')}">Close</button>
        </div>
        <div class="mesh-view-large-stage" id="${id('large-stage')}"></div>
      </div>
    </dialog>`;
  }

  // Puts the kept canvas into the freshly drawn tab, or its large view, and
  // draws the mesh.
  function attachMesh(host) {
    mv.host = host;
    const stage = host?.querySelector(`#${id(mv.large ? 'large-stage' : 'stage')}`);
    if (!stage) return;
    if (!mv.canvas) createCanvas();
    stage.append(mv.canvas);
    if (mv.large) showDialog(host.querySelector(`#${id('large')}`));
    fitCanvas();
    draw();
  }

  // Draws at the size the canvas is shown in the large view, else at the
  // side panel's fixed size.
  function fitCanvas() {
    const canvas = mv.canvas;
    if (!canvas) return false;
    let { width, height } = SMALL;
    if (mv.large) {
      const box = canvas.parentElement.getBoundingClientRect();
      const scale = window.devicePixelRatio || 1;
      width = Math.max(1, Math.min(LARGE_MAX, Math.round(box.width * scale)));
      height = Math.max(1, Math.min(LARGE_MAX, Math.round(box.height * scale)));
    }
    if (canvas.width === width && canvas.height === height) return false;
    canvas.width = width;
    canvas.height = height;
    return true;
  }

  // Each redraw brings a new dialog element: opened modal, so the page
  // behind it takes neither clicks nor focus.
  function showDialog(dialog) {
    if (!dialog || dialog.open || !dialog.isConnected) return;
    dialog.showModal();
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      setLarge(false);
    });
    // Presses on the margin around the card, or on the backdrop over the
    // sidebar and status line, land on the dialog element itself; a drag
    // from the canvas that ends there is no click beside the card.
    let pressedBeside = false;
    dialog.addEventListener('pointerdown', (event) => { pressedBeside = event.target === dialog; });
    dialog.addEventListener('click', (event) => {
      if (event.target === dialog && pressedBeside) setLarge(false);
    });
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Tab') keepTabInside(dialog, event);
    });
  }

  // Tab from the last control goes round to the first, Shift+Tab from the
  // first to the last, instead of leaving the dialog.
  function keepTabInside(dialog, event) {
    const stops = [...dialog.querySelectorAll('button:not([disabled]), [tabindex="0"]')];
    if (!stops.length) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    const inside = dialog.contains(at) && at !== dialog;
    if (event.shiftKey && (!inside || at === first)) last.focus();
    else if (!event.shiftKey && (!inside || at === last)) first.focus();
    else return;
    event.preventDefault();
  }

  function setLarge(large) {
    if (mv.large === large) return;
    mv.large = large;
    onChange();
    const focus = mv.host?.querySelector(`#${id(large ? 'large-close' : 'enlarge')}`);
    focus?.focus();
  }

  // Esc closes the large view (before the dialog's own cancel); a resized
  // window redraws it at its new size.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !mv.large || !mv.canvas?.isConnected) return;
    event.preventDefault();
    setLarge(false);
  });
  window.addEventListener('resize', () => {
    if (mv.large && fitCanvas()) draw();
  });

  function createCanvas() {
    const canvas = document.createElement('canvas');
    canvas.id = id('canvas');
    canvas.className = 'mesh-view-canvas';
    canvas.width = SMALL.width;
    canvas.height = SMALL.height;
    canvas.tabIndex = 0;
    canvas.setAttribute('aria-label', 'The chunk in 3D: drag to orbit, Shift-drag to pan, scroll to zoom');
    mv.canvas = canvas;
    mv.renderer = meshRenderer(canvas);
    wireCanvas(canvas);
  }

  function draw() {
    if (!mv.canvas || !mv.renderer) return;
    mv.renderer.draw(mv.mesh, mv.camera, mv.mode);
  }

  function wireCanvas(canvas) {
    let drag = null;
    canvas.addEventListener('contextmenu', (e) => e.preventDefault());
    canvas.addEventListener('pointerdown', (e) => {
      if (!mv.mesh) return;
      drag = { x: e.clientX, y: e.clientY, pan: e.shiftKey || e.button === 2 };
      canvas.setPointerCapture?.(e.pointerId);
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!drag || !mv.camera) return;
      const dx = e.clientX - drag.x;
      const dy = e.clientY - drag.y;
      drag.x = e.clientX;
      drag.y = e.clientY;
      mv.camera = drag.pan ? pan(mv.camera, dx, dy, canvas.clientHeight || canvas.height) : orbit(mv.camera, dx, dy);
      draw();
    });
    const end = () => { drag = null; };
    canvas.addEventListener('pointerup', end);
    canvas.addEventListener('pointercancel', end);
    canvas.addEventListener('wheel', (e) => {
      if (!mv.camera) return;
      e.preventDefault();
      mv.camera = zoom(mv.camera, e.deltaY > 0 ? 1.1 : 1 / 1.1);
      draw();
    }, { passive: false });
  }

  // Clicks and the range form inside the tab; true when the event was the tab's.
  function onMeshClick(event) {
    const button = event.target.closest('button');
    if (button?.id === id('enlarge') || button?.id === id('large-close')) {
      setLarge(button.id === id('enlarge'));
      return true;
    }
    if (button?.dataset.meshMode && SHADE_MODES.includes(button.dataset.meshMode)) {
      mv.mode = button.dataset.meshMode;
      const group = button.closest('[role="radiogroup"]')?.id;
      onChange();
      // The redraw replaced the button; the new one keeps the focus.
      mv.host?.querySelector(`#${group} [data-mesh-mode="${mv.mode}"]`)?.focus();
      return true;
    }
    return false;
  }

  // `bounds` are the sections of the chunk's dimension.
  function onMeshSubmit(event, reload, bounds) {
    if (event.target.id !== id('range')) return false;
    event.preventDefault();
    const from = Number(event.target.querySelector(`#${id('from')}`).value);
    const count = Number(event.target.querySelector(`#${id('count')}`).value);
    const problem = meshRangeProblem(from, count, bounds);
    if (problem) {
      mv.message = { text: problem, tone: 'error' };
      onChange();
      return true;
    }
    mv.range = { minSectionY: from, sectionCount: count };
    reload();
    return true;
  }

  // Forgets the mesh (another chunk or a closed view); answers in flight are dropped.
  function resetMesh() {
    if (mv.busy) worldReads.stop(id()).catch(() => {});
    mv.generationId++;
    mv.key = null;
    mv.mesh = null;
    mv.camera = null;
    mv.busy = false;
    mv.message = null;
    mv.range = null;
    mv.large = false;
    mv.renderer?.upload(null);
  }

  function hasMeshFor(key) {
    return mv.key === key && (mv.mesh || mv.busy || mv.message);
  }

  function meshRange() {
    return mv.range;
  }

  // Asks the program for the mesh of chunk (chunkX, chunkZ) from `source`
  // over `range` (at most eight sections), `resourceRevision` as the chunk
  // view sends it.
  async function loadMesh({ key, chunkX, chunkZ, source, range, resourceRevision }) {
    const generation = ++mv.generationId;
    mv.key = key;
    mv.range = range;
    mv.busy = true;
    mv.started = Date.now();
    mv.message = null;
    onChange();
    setStatus(`Meshing chunk ${chunkX}, ${chunkZ}\u2026`, 'busy');
    const ticker = setInterval(() => {
      if (generation !== mv.generationId) return;
      setStatus(`Meshing chunk ${chunkX}, ${chunkZ}\u2026 ${elapsedText(Date.now() - mv.started)}`, 'busy');
      const busy = mv.canvas?.ownerDocument.querySelector(`#${id('busy')} .muted`);
      if (busy) busy.textContent = `Meshing the chunk\u2026 ${elapsedText(Date.now() - mv.started)}`;
    }, 1000);
    const note = clientNote();
    try {
      mv.request = {
        source, profilePath: sourceSelection().profilePath ?? '', resourceRevision, generationId: generation,
        chunkX, chunkZ, ...range, lod: 0,
      };
      const read = await worldReads.start(id());
      if (generation !== mv.generationId) return;
      const bytes = await invoke('load_world_observatory_block_mesh', { ...mv.request, ...read });
      const noteText = await note;
      if (generation !== mv.generationId) return;
      const mesh = decodeBlockMesh(bytes);
      if (mesh.generationId !== BigInt(generation)) return;  // an older request's answer
      mv.clientNote = noteText;
      mv.mesh = mesh;
      mv.camera = initialCamera(mesh);
      mv.renderer?.upload(mesh);
      mv.busy = false;
      setStatus(`Chunk ${chunkX}, ${chunkZ} in 3D: ${plural(mesh.quads.count, 'quad')}, ${plural(mesh.textures.length, 'texture')}`,
        mv.clientNote ? 'warn' : 'ok');
    } catch (error) {
      const noteText = await note;
      if (generation !== mv.generationId) return;
      const text = String(error?.message ?? error);
      mv.busy = false;
      mv.clientNote = noteText;
      mv.message = { text, tone: 'error' };
      setStatus(`The chunk could not be meshed: ${text}`, 'error');
    } finally {
      clearInterval(ticker);
    }
    if (generation === mv.generationId) onChange();
  }

  // For tests and scripts.
  function meshView() {
    return {
      mesh: mv.mesh, request: mv.request, busy: mv.busy, message: mv.message, mode: mv.mode, range: mv.range, clientNote: mv.clientNote,
      renderer: mv.renderer?.kind ?? null, camera: mv.camera, large: mv.large,
      canvasSize: mv.canvas ? [mv.canvas.width, mv.canvas.height] : null,
      paintedPixels: () => (mv.canvas ? paintedPixels(mv.canvas) : 0),
    };
  }

  return {
    markup: meshMarkup, attach: attachMesh, onClick: onMeshClick, onSubmit: onMeshSubmit, reset: resetMesh,
    hasMeshFor, range: meshRange, load: loadMesh, view: meshView, setRedraw,
  };
}
