// Drawing a decoded block mesh on a canvas: with WebGL (the atlas as one
// texture, nearest filtering, cutout by alpha, translucent and fluid quads
// blended after the rest, far ones first), or, without WebGL, every quad
// filled with its texture's mean colour and painted from far to near.

import {
  LAYERS, atlasCoordinates, backToFront, cameraEye, cornerBrightness, drawOrder, faceShade, project, tintOf, viewProjection,
} from './block_mesh.js';

export const BACKGROUND = [27, 31, 36];

// The best renderer the web view offers for `canvas`: { kind, draw(mesh,
// camera, mode), upload(mesh) }.
export function meshRenderer(canvas) {
  return webglRenderer(canvas) ?? canvasRenderer(canvas);
}

// Pixels of the canvas that differ from the background.
export function paintedPixels(canvas) {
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

  const upload = (mesh, mode = 'lit') => {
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
  return { kind: 'webgl', draw, upload: (mesh) => { if (!mesh) uploaded = null; } };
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
