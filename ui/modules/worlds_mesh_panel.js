// The 3D tab of the chunk view: the chunk's blocks meshed by the program
// with the models and textures of the Sources area's profile, drawn with
// WebGL where the web view offers it and else painted back to front on a 2D
// canvas. Drag to orbit, drag with Shift (or the right button) to pan,
// scroll to zoom.

import { invoke } from './bridge.js';
import { html, raw } from './dom.js';
import { hasClientLayer, catalogueRequest } from './resource_catalogue.js';
import { resourcesState } from './resources_panel.js';
import { profileDisplayName, sourceSelection } from './source_selection.js';
import { setStatus } from './status.js';
import { elapsedText } from './block_source.js';
import {
  LAYERS, MAX_MESH_SECTIONS, SHADE_MODES, atlasCoordinates, backToFront, cameraEye, cornerBrightness, decodeBlockMesh,
  drawOrder, faceShade, initialCamera, orbit, pan, project, tintOf, viewProjection, zoom,
} from './block_mesh.js';

const BACKGROUND = [27, 31, 36];
const fmt = (n) => n.toLocaleString('en-US');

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
};

let onChange = () => {};

// The chunk view's redraw; set by the chunk view.
export function setMeshRedraw(redraw) {
  onChange = redraw;
}

function segmented(id, options, current, label) {
  return html`<div class="segmented segmented-small" role="radiogroup" id="${id}" aria-label="${label}">
    ${raw(options.map(([value, text]) => html`<button type="button" role="radio" data-mesh-mode="${value}"
      aria-checked="${value === current}" class="${value === current ? 'is-active' : ''}">${text}</button>`).join(''))}
  </div>`;
}

function digestRow(label, id, digest) {
  return html`<dt>${label}</dt><dd><code id="${id}" title="${digest}">${digest.slice(0, 16)}\u2026</code></dd>`;
}

export function meshMarkup() {
  const m = mv.mesh;
  const range = mv.range ?? { minSectionY: 0, sectionCount: 4 };
  return html`<div class="worlds-mesh" id="worlds-mesh">
    ${raw(mv.clientNote ? html`<p class="panel-error small" id="worlds-mesh-no-client">${mv.clientNote}</p>` : '')}
    <form class="worlds-mesh-range" id="worlds-mesh-range">
      <label for="worlds-mesh-from">From section</label>
      <input type="number" id="worlds-mesh-from" step="1" value="${range.minSectionY}">
      <label for="worlds-mesh-count">Sections</label>
      <input type="number" id="worlds-mesh-count" min="1" max="${MAX_MESH_SECTIONS}" step="1" value="${range.sectionCount}">
      <button type="submit" class="button" id="worlds-mesh-load" ${raw(mv.busy ? 'disabled' : '')}>Mesh</button>
    </form>
    <p class="small muted" id="worlds-mesh-y">Y ${range.minSectionY * 16} to ${(range.minSectionY + range.sectionCount) * 16 - 1}</p>
    ${raw(mv.busy ? html`<div id="worlds-mesh-busy"><div class="map-progress is-inline is-indeterminate"><span></span></div>
      <p class="muted small">Meshing the chunk\u2026 ${elapsedText(Date.now() - mv.started)}</p></div>` : '')}
    ${raw(mv.message ? html`<p class="${mv.message.tone === 'error' ? 'panel-error' : 'muted'}" id="worlds-mesh-message">${mv.message.text}</p>` : '')}
    ${raw(segmented('worlds-mesh-shading', [['lit', 'Lit'], ['occlusion', 'Occlusion'], ['plain', 'Plain']], mv.mode, 'Shading'))}
    <div class="worlds-mesh-stage" id="worlds-mesh-stage"></div>
    ${raw(m ? html`<dl class="mini-facts" id="worlds-mesh-facts">
      <dt>Quads</dt><dd id="worlds-mesh-quads">${fmt(m.quads.count)}</dd>
      <dt>Atlas</dt><dd id="worlds-mesh-atlas">${m.atlasWidth} \u00d7 ${m.atlasHeight}, ${fmt(m.textures.length)} texture(s)</dd>
      <dt>Drawn with</dt><dd id="worlds-mesh-renderer">${mv.renderer?.kind === 'webgl' ? 'WebGL' : '2D canvas'}</dd>
      ${raw(digestRow('Geometry', 'worlds-mesh-geometry', m.geometryDigest))}
      ${raw(digestRow('Mesh', 'worlds-mesh-digest', m.meshDigest))}
      ${raw(digestRow('Atlas digest', 'worlds-mesh-atlas-digest', m.atlasDigest))}
    </dl>` : '')}
  </div>`;
}

// Puts the kept canvas into the freshly drawn tab and draws the mesh.
export function attachMesh(host) {
  const stage = host?.querySelector('#worlds-mesh-stage');
  if (!stage) return;
  if (!mv.canvas) createCanvas();
  stage.append(mv.canvas);
  draw();
}

function createCanvas() {
  const canvas = document.createElement('canvas');
  canvas.id = 'worlds-mesh-canvas';
  canvas.className = 'worlds-mesh-canvas';
  canvas.width = 480;
  canvas.height = 360;
  canvas.tabIndex = 0;
  canvas.setAttribute('aria-label', 'The chunk in 3D: drag to orbit, Shift-drag to pan, scroll to zoom');
  mv.canvas = canvas;
  mv.renderer = webglRenderer(canvas) ?? canvasRenderer(canvas);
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
export function onMeshClick(event) {
  const button = event.target.closest('button');
  if (button?.dataset.meshMode && SHADE_MODES.includes(button.dataset.meshMode)) {
    mv.mode = button.dataset.meshMode;
    onChange();
    return true;
  }
  return false;
}

export function onMeshSubmit(event, reload) {
  if (event.target.id !== 'worlds-mesh-range') return false;
  event.preventDefault();
  const from = Number(event.target.querySelector('#worlds-mesh-from').value);
  const count = Number(event.target.querySelector('#worlds-mesh-count').value);
  if (!Number.isInteger(from) || !Number.isInteger(count) || count < 1 || count > MAX_MESH_SECTIONS) {
    mv.message = { text: `Choose a whole first section and 1 to ${MAX_MESH_SECTIONS} sections.`, tone: 'error' };
    onChange();
    return true;
  }
  mv.range = { minSectionY: from, sectionCount: count };
  reload();
  return true;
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

// Forgets the mesh (another chunk or a closed view); answers in flight are dropped.
export function resetMesh() {
  mv.generationId++;
  mv.key = null;
  mv.mesh = null;
  mv.camera = null;
  mv.busy = false;
  mv.message = null;
  mv.range = null;
  mv.renderer?.upload(null);
}

export function hasMeshFor(key) {
  return mv.key === key && (mv.mesh || mv.busy || mv.message);
}

export function meshRange() {
  return mv.range;
}

// Asks the program for the mesh of chunk (chunkX, chunkZ) from `source`
// over `range` (at most eight sections), `resourceRevision` as the chunk
// view sends it.
export async function loadMesh({ key, chunkX, chunkZ, source, range, resourceRevision }) {
  const id = ++mv.generationId;
  mv.key = key;
  mv.range = range;
  mv.busy = true;
  mv.started = Date.now();
  mv.message = null;
  onChange();
  setStatus(`Meshing chunk ${chunkX}, ${chunkZ}\u2026`, 'busy');
  const ticker = setInterval(() => {
    if (id !== mv.generationId) return;
    setStatus(`Meshing chunk ${chunkX}, ${chunkZ}\u2026 ${elapsedText(Date.now() - mv.started)}`, 'busy');
    const busy = mv.canvas?.ownerDocument.querySelector('#worlds-mesh-busy .muted');
    if (busy) busy.textContent = `Meshing the chunk\u2026 ${elapsedText(Date.now() - mv.started)}`;
  }, 1000);
  const note = clientNote();
  try {
    mv.request = {
      source, profilePath: sourceSelection().profilePath ?? '', resourceRevision, generationId: id,
      chunkX, chunkZ, ...range, lod: 0,
    };
    const bytes = await invoke('load_world_observatory_block_mesh', mv.request);
    const noteText = await note;
    if (id !== mv.generationId) return;
    const mesh = decodeBlockMesh(bytes);
    if (mesh.generationId !== BigInt(id)) return;  // an older request's answer
    mv.clientNote = noteText;
    mv.mesh = mesh;
    mv.camera = initialCamera(mesh);
    mv.renderer?.upload(mesh);
    mv.busy = false;
    setStatus(`Chunk ${chunkX}, ${chunkZ} in 3D: ${fmt(mesh.quads.count)} quad(s), ${fmt(mesh.textures.length)} texture(s)`,
      mv.clientNote ? 'warn' : 'ok');
  } catch (error) {
    const noteText = await note;
    if (id !== mv.generationId) return;
    const text = String(error?.message ?? error);
    mv.busy = false;
    mv.clientNote = noteText;
    mv.message = { text, tone: 'error' };
    setStatus(`The chunk could not be meshed: ${text}`, 'error');
  } finally {
    clearInterval(ticker);
  }
  if (id === mv.generationId) onChange();
}

// Pixels of the canvas that differ from the background.
function paintedPixels() {
  const canvas = mv.canvas;
  if (!canvas) return 0;
  const copy = document.createElement('canvas');
  copy.width = canvas.width;
  copy.height = canvas.height;
  const ctx = copy.getContext('2d');
  ctx.drawImage(canvas, 0, 0);
  const data = ctx.getImageData(0, 0, copy.width, copy.height).data;
  let n = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (Math.abs(data[i] - BACKGROUND[0]) + Math.abs(data[i + 1] - BACKGROUND[1]) + Math.abs(data[i + 2] - BACKGROUND[2]) > 6) n++;
  }
  return n;
}

// For tests and scripts.
export function meshView() {
  return {
    mesh: mv.mesh, request: mv.request, busy: mv.busy, message: mv.message, mode: mv.mode, range: mv.range, clientNote: mv.clientNote,
    renderer: mv.renderer?.kind ?? null, camera: mv.camera, paintedPixels,
  };
}

// ---- drawing ----------------------------------------------------------

// Per-corner colour: the tint times the face's and the corner's shading.
function cornerColour(mesh, i, k, mode) {
  const q = mesh.quads;
  const tint = tintOf(q.tintClass[i], mesh.biomes[q.biome[i]]);
  const shade = faceShade(q.normals[i * 3], q.normals[i * 3 + 1], q.normals[i * 3 + 2], mode)
    * cornerBrightness(q.shading[i * 4 + k], mode, q.bright[i]);
  return [tint[0] / 255 * shade, tint[1] / 255 * shade, tint[2] / 255 * shade];
}

const VERTEX_SHADER = `
attribute vec3 aPosition;
attribute vec2 aUv;
attribute vec2 aLocal;
attribute vec4 aColour;
uniform mat4 uMatrix;
varying vec2 vUv;
varying vec2 vLocal;
varying vec4 vColour;
void main() {
  vUv = aUv;
  vLocal = aLocal;
  vColour = aColour;
  gl_Position = uMatrix * vec4(aPosition, 1.0);
}`;

// aColour.a carries 1 for diagnostic quads, drawn as a checkerboard.
const FRAGMENT_SHADER = `
precision mediump float;
uniform sampler2D uAtlas;
uniform float uBlended;
varying vec2 vUv;
varying vec2 vLocal;
varying vec4 vColour;
void main() {
  vec4 texel;
  if (vColour.a > 0.5) {
    float check = mod(floor(vLocal.x / 8.0) + floor(vLocal.y / 8.0), 2.0);
    texel = check < 0.5 ? vec4(0.97, 0.0, 0.97, 1.0) : vec4(0.0, 0.0, 0.0, 1.0);
  } else {
    texel = texture2D(uAtlas, vUv);
  }
  if (uBlended < 0.5 && texel.a < 0.5) discard;
  if (texel.a < 0.004) discard;
  gl_FragColor = vec4(texel.rgb * vColour.rgb, uBlended < 0.5 ? 1.0 : texel.a);
}`;

const CORNERS = [0, 1, 2, 0, 2, 3];

function webglRenderer(canvas) {
  let gl = null;
  try {
    gl = canvas.getContext('webgl', { preserveDrawingBuffer: true, antialias: false, alpha: false });
  } catch {
    gl = null;
  }
  if (!gl) return null;
  const compile = (type, source) => {
    const shader = gl.createShader(type);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader));
    return shader;
  };
  let program;
  try {
    program = gl.createProgram();
    gl.attachShader(program, compile(gl.VERTEX_SHADER, VERTEX_SHADER));
    gl.attachShader(program, compile(gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
  } catch {
    return null;
  }
  const loc = {
    position: gl.getAttribLocation(program, 'aPosition'),
    uv: gl.getAttribLocation(program, 'aUv'),
    local: gl.getAttribLocation(program, 'aLocal'),
    colour: gl.getAttribLocation(program, 'aColour'),
    matrix: gl.getUniformLocation(program, 'uMatrix'),
    blended: gl.getUniformLocation(program, 'uBlended'),
    atlas: gl.getUniformLocation(program, 'uAtlas'),
  };
  const texture = gl.createTexture();
  const solidBuffer = gl.createBuffer();
  const blendedBuffer = gl.createBuffer();
  let uploaded = null;  // { mesh, mode, solidCount, blended }
  const STRIDE = 11;    // position 3, uv 2, local 2, colour 4

  // Six vertices per quad (two triangles), both sides drawn.
  const vertices = (mesh, indices, mode) => {
    const out = new Float32Array(indices.length * 6 * STRIDE);
    const q = mesh.quads;
    let o = 0;
    for (const i of indices) {
      const region = mesh.regions.get(mesh.textures[q.texture[i]]);
      const colours = [0, 1, 2, 3].map((k) => cornerColour(mesh, i, k, mode));
      for (const k of CORNERS) {
        out.set(q.positions.subarray(i * 12 + k * 3, i * 12 + k * 3 + 3), o);
        const u = q.uvs[i * 8 + k * 2];
        const v = q.uvs[i * 8 + k * 2 + 1];
        const [au, av] = atlasCoordinates(region, u, v, mesh.atlasWidth, mesh.atlasHeight);
        out[o + 3] = au;
        out[o + 4] = av;
        out[o + 5] = u;
        out[o + 6] = v;
        out.set(colours[k], o + 7);
        out[o + 10] = q.layer[i] === LAYERS.diagnostic ? 1 : 0;
        o += STRIDE;
      }
    }
    return out;
  };

  const upload = (mesh, mode = mv.mode) => {
    if (!mesh) { uploaded = null; return; }
    const order = drawOrder(mesh);
    gl.bindBuffer(gl.ARRAY_BUFFER, solidBuffer);
    gl.bufferData(gl.ARRAY_BUFFER, vertices(mesh, order.solid, mode), gl.STATIC_DRAW);
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, mesh.atlasWidth, mesh.atlasHeight, 0, gl.RGBA, gl.UNSIGNED_BYTE, mesh.atlasPixels);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    uploaded = { mesh, mode, solidCount: order.solid.length * 6, blended: order.blended };
  };

  const bind = (buffer) => {
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    const f = 4;
    gl.vertexAttribPointer(loc.position, 3, gl.FLOAT, false, STRIDE * f, 0);
    gl.vertexAttribPointer(loc.uv, 2, gl.FLOAT, false, STRIDE * f, 3 * f);
    gl.vertexAttribPointer(loc.local, 2, gl.FLOAT, false, STRIDE * f, 5 * f);
    gl.vertexAttribPointer(loc.colour, 4, gl.FLOAT, false, STRIDE * f, 7 * f);
    for (const l of [loc.position, loc.uv, loc.local, loc.colour]) gl.enableVertexAttribArray(l);
  };

  const draw = (mesh, camera, mode) => {
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.clearColor(BACKGROUND[0] / 255, BACKGROUND[1] / 255, BACKGROUND[2] / 255, 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
    if (!mesh || !camera) return;
    if (!uploaded || uploaded.mesh !== mesh || uploaded.mode !== mode) upload(mesh, mode);
    gl.useProgram(program);
    gl.uniformMatrix4fv(loc.matrix, false, viewProjection(camera, canvas.width / canvas.height));
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.uniform1i(loc.atlas, 0);
    gl.disable(gl.CULL_FACE);
    gl.enable(gl.DEPTH_TEST);
    gl.depthMask(true);
    gl.disable(gl.BLEND);
    gl.uniform1f(loc.blended, 0);
    bind(solidBuffer);
    gl.drawArrays(gl.TRIANGLES, 0, uploaded.solidCount);
    if (uploaded.blended.length) {
      const sorted = backToFront(mesh, uploaded.blended, cameraEye(camera));
      gl.bindBuffer(gl.ARRAY_BUFFER, blendedBuffer);
      gl.bufferData(gl.ARRAY_BUFFER, vertices(mesh, sorted, mode), gl.STREAM_DRAW);
      bind(blendedBuffer);
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
      gl.depthMask(false);
      gl.uniform1f(loc.blended, 1);
      gl.drawArrays(gl.TRIANGLES, 0, sorted.length * 6);
      gl.depthMask(true);
    }
  };
  return { kind: 'webgl', draw, upload: (mesh) => upload(mesh) };
}

// Without WebGL: every quad filled with its texture's mean colour, tinted
// and shaded, painted from the farthest to the nearest.
function canvasRenderer(canvas) {
  const ctx = canvas.getContext('2d');
  let means = null;
  let checker = null;
  const upload = (mesh) => {
    means = mesh ? mesh.textures.map((id) => meanColour(mesh, mesh.regions.get(id))) : null;
  };
  const draw = (mesh, camera, mode) => {
    ctx.fillStyle = `rgb(${BACKGROUND.join(' ')})`;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    if (!mesh || !camera) return;
    if (!means) upload(mesh);
    if (!checker) checker = checkerPattern(ctx);
    const m = viewProjection(camera, canvas.width / canvas.height);
    const all = Array.from({ length: mesh.quads.count }, (_, i) => i);
    const q = mesh.quads;
    for (const i of backToFront(mesh, all, cameraEye(camera))) {
      const points = [0, 1, 2, 3].map((k) => project(m, q.positions.subarray(i * 12 + k * 3, i * 12 + k * 3 + 3),
        canvas.width, canvas.height));
      if (points.some((p) => !p)) continue;
      ctx.beginPath();
      points.forEach(([x, y], k) => (k ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.closePath();
      if (q.layer[i] === LAYERS.diagnostic) {
        ctx.fillStyle = checker;
        ctx.globalAlpha = 1;
      } else {
        const mean = means[q.texture[i]];
        if (mean[3] < 0.02) continue;
        const shade = [0, 1, 2, 3].map((k) => cornerColour(mesh, i, k, mode))
          .reduce((a, c) => a.map((v, n) => v + c[n] / 4), [0, 0, 0]);
        ctx.fillStyle = `rgb(${mean.slice(0, 3).map((v, n) => Math.round(v * shade[n])).join(' ')})`;
        ctx.globalAlpha = q.layer[i] === LAYERS.translucent || q.layer[i] === LAYERS.fluid ? mean[3] : 1;
      }
      ctx.fill();
    }
    ctx.globalAlpha = 1;
  };
  return { kind: '2d', draw, upload };
}

// Mean of a region's visible pixels (rgb 0-255) and its mean alpha (0-1).
function meanColour(mesh, region) {
  const sum = [0, 0, 0];
  let alpha = 0;
  let seen = 0;
  for (let y = region.y; y < region.y + region.height; y++) {
    for (let x = region.x; x < region.x + region.width; x++) {
      const o = (y * mesh.atlasWidth + x) * 4;
      const a = mesh.atlasPixels[o + 3];
      alpha += a;
      if (a === 0) continue;
      for (let c = 0; c < 3; c++) sum[c] += mesh.atlasPixels[o + c];
      seen++;
    }
  }
  const n = region.width * region.height;
  return seen ? [sum[0] / seen, sum[1] / seen, sum[2] / seen, alpha / n / 255] : [0, 0, 0, 0];
}

function checkerPattern(ctx) {
  const tile = document.createElement('canvas');
  tile.width = 8;
  tile.height = 8;
  const t = tile.getContext('2d');
  t.fillStyle = '#000';
  t.fillRect(0, 0, 8, 8);
  t.fillStyle = '#f800f8';
  t.fillRect(0, 0, 4, 4);
  t.fillRect(4, 4, 4, 4);
  return ctx.createPattern(tile, 'repeat');
}
