// The preview's working state and its road to the native sampler, without
// any drawing: the viewport, the preview stack uploaded under a revision,
// render runs of tiles, region metrics, the compute status and what the
// learning store is told. The Preview area draws from it; scripts that
// drive the workbench call the same methods.
//
// The road of one view:
//   load_vanilla_preview_stack / load_source_profile_preview_stack -> payload
//   set_preview_stack (whole payload, or only the seed over the last one;
//     only while the view still wants it)
//   set_current_viewport_render_run -> sample_preview_tile for each tile
//   scan_region_metrics for the side panel

import { plural } from './format.js';
import { learningFailureText } from './learning_recovery.js';
import { fastestSettings, fastestSettingsHint, finishRequest, learningProfile, newRunId,
  regionObservation, renderObservation, renderSettings, runRequest } from './learning_records.js';
import { applyViewportChange, defaultTuning, defaultViewport, viewportRecord } from './preview_state.js';
import { parseSeed } from './seed.js';
import { cellIndex, decodePreviewTile } from './tile_decoder.js';
import { createTileScheduler, isStaleAnswer } from './tile_scheduler.js';
import { locateSample, nextSequenceNumber, revisionLabel, tileGrid, tileKey, visibleBlockRect, visibleTiles } from './viewport.js';

export const RENDER_LAYER = 'preview-map';
export const REVISION_KEY = 'preview';
const TILE_CACHE_LIMIT = 640;

function dotted(versionKey) {
  return versionKey.replaceAll('_', '.');
}

function messageOf(error) {
  if (typeof error === 'string') return error;
  return String(error?.message ?? error);
}

// The stack's fingerprint for another seed, in the form the stack commands
// write it.
export function fingerprintWithSeed(payload, versionKey, dimension, seed) {
  if (payload.sourceProfilePath) {
    return `profile:${dotted(versionKey)}:${dimension}:${seed}:${payload.sourceProfilePath}:`
      + `${(payload.selectedSourceKeys ?? []).join(',')}`;
  }
  return `vanilla:${dotted(versionKey)}:${dimension}:${seed}`;
}

// Heights the metrics and shading need, from the stack payload.
export function stackLevels(payload) {
  const settings = payload?.noiseGeneratorSettingsJson;
  const seaLevel = Number.isInteger(settings?.sea_level) ? settings.sea_level : 63;
  const levelMinY = Number.isFinite(payload?.levelMinY) ? payload.levelMinY : null;
  const levelMaxY = Number.isFinite(payload?.levelMaxY) ? payload.levelMaxY : null;
  return { seaLevel, levelMinY, levelMaxY };
}

// Whether the stack names a terrain density function it carries, which the
// tiles' terrain values come from. The game's own stacks name none, and an
// approved plan carries no terrain density.
export function stackHasTerrain(payload) {
  if (!payload || payload.orvenVantrelApprovedPlan) return false;
  const id = payload.terrainDensityFunctionId;
  if (typeof id !== 'string' || !id || id === '<none>') return false;
  const functions = payload.densityFunctions ?? {};
  return Object.hasOwn(functions, id) || (!id.includes(':') && Object.hasOwn(functions, `minecraft:${id}`));
}

// The arguments of one sample_preview_tile call.
export function tileRequestArgs({ revision, bounds, tileSize, surfaceAccuracy, computeTerrain, renderRunId }) {
  return {
    revision,
    minX: bounds.minX,
    minZ: bounds.minZ,
    maxX: bounds.maxX,
    tileSize,
    surfaceAccuracy,
    computeTerrain,
    renderLayer: RENDER_LAYER,
    renderRunId,
  };
}

// Per-biome cell counts of a tile's drawn cells, for the legend.
function biomeCounts(tile) {
  const counts = new Array(tile.biomePalette.length).fill(0);
  for (let i = 0; i < tile.tileSize; i++) {
    for (let j = 0; j < tile.tileSize; j++) counts[tile.biomeIndices[cellIndex(tile.tileSize, i, j)]]++;
  }
  return counts;
}

// profileExtras() answers members the page adds to a profile's stack (its
// Brelloc terrain configuration), or null.
export function createPreviewController({
  invoke,
  now = () => performance.now(),
  wallClock = () => Date.now(),
  randomValues = (a) => crypto.getRandomValues(a),
  profileExtras = () => null,
}) {
  const listeners = new Set();
  const state = {
    viewport: defaultViewport(),
    tuning: defaultTuning(),
    // { identity, seed, revision, generation, content, payload, levels, stackMs, uploadMs }; content is
    // the revision its tiles are filed under, kept by a copy under a new label
    stack: null,
    lastGeneration: 0,
    lastRenderRunId: 0,
    renderToken: 0,
    rendering: 0,           // renders under way, also interrupted ones still winding down
    phase: 'idle',          // idle | stack | tiles | done | error
    message: '',
    progress: { total: 0, done: 0, failed: 0, cancelled: 0 },
    lastRender: null,
    metrics: null,          // { bounds, record } or { error }
    scansStopped: 0,        // region scans that a newer render run stopped
    compute: null,          // { status } or { error }
    knowledge: null,        // the last load_learning_knowledge answer
    knowledgeError: null,
    learning: null,         // { profile, runId, settingsKey, observations }
    learningError: null,
    fading: null,           // { content } of the picture a new stack replaces, drawn dimmed until the new one is in
  };
  const tiles = new Map();   // tileKey -> { key, revision, grid, tx, tz, tile, counts, images }
  let stackLoad = null;
  let renderInFlight = null;
  let completedKey = null;   // the view and settings last rendered to the end

  function renderKey() {
    return JSON.stringify([state.viewport, state.tuning]);
  }

  function emit(what) {
    for (const listener of listeners) {
      try {
        listener(what);
      } catch (error) {
        console.error('preview listener failed', error);
      }
    }
  }

  function setPhase(phase, message = '') {
    state.phase = phase;
    state.message = message;
    emit('phase');
  }

  function currentGrid() {
    return tileGrid(state.viewport, state.tuning);
  }

  function stackIdentity(viewport = state.viewport) {
    return JSON.stringify([viewport.sourceProfilePath, viewport.selectedSourceKeys, viewport.minecraftVersion, viewport.dimension]);
  }

  function profile() {
    const { minecraftVersion, dimension, sourceProfilePath, selectedSourceKeys } = state.viewport;
    return learningProfile({ minecraftVersion, dimension, sourceProfilePath, selectedSourceKeys });
  }

  // The generation of the next upload; the last one taken is the current
  // revision's on the native side.
  function nextRevisionGeneration() {
    state.lastGeneration = nextSequenceNumber(state.lastGeneration, wallClock());
    return state.lastGeneration;
  }

  async function loadPayload(viewport, seed) {
    if (viewport.sourceProfilePath) {
      const payload = await invoke('load_source_profile_preview_stack', {
        profilePath: viewport.sourceProfilePath,
        selectedSourceKeys: viewport.selectedSourceKeys,
        seed,
        dimension: viewport.dimension,
        minecraftVersion: viewport.minecraftVersion,
      });
      // The sampler reads the relief configuration beside an approved plan.
      const extras = profileExtras(viewport.sourceProfilePath);
      if (extras?.brellocTerrainConfig && payload?.orvenVantrelApprovedPlan) {
        payload.brellocTerrainConfig = extras.brellocTerrainConfig;
      }
      return payload;
    }
    return invoke('load_vanilla_preview_stack', { seed, dimension: viewport.dimension, minecraftVersion: viewport.minecraftVersion });
  }

  // The stack the viewport needs, built and uploaded unless it is the one
  // uploaded last. Only the newest wanted stack goes up: one that is no longer
  // wanted when its payload arrives is dropped there, so an upload never comes
  // after a newer one and takes its place as the current revision (the
  // sampler would then refuse the newer view's tiles as stale). Answers null
  // for a stack that was dropped.
  function ensureStack() {
    const viewport = state.viewport;
    const seed = parseSeed(viewport.seed).text;
    const identity = stackIdentity(viewport);
    const wanted = `${identity}|${seed}`;
    if (stackLoad?.wanted === wanted) return stackLoad.promise;
    const stack = state.stack;
    const same = stack && stack.identity === identity && stack.seed === seed;
    // The view's own stack serves while it is the last one uploaded; once
    // another went up, the sampler takes its revision no more and it goes up
    // again under a new label.
    if (same && stack.generation === state.lastGeneration) {
      stackLoad = null;  // a load of another view on its way is dropped
      return Promise.resolve(stack);
    }
    const load = { wanted, promise: null };
    stackLoad = load;
    load.promise = buildStack(load, viewport, seed, identity, same ? stack : null).then((built) => {
      if (stackLoad !== load) return null;
      stackLoad = null;
      // The old picture stays, dimmed, until the new tiles replace it.
      if (state.stack && state.stack.content !== built.content) state.fading = { content: state.stack.content };
      state.stack = built;
      emit('stack');
      return built;
    }, (message) => {
      if (stackLoad !== load) return null;
      stackLoad = null;
      throw message;
    });
    return load.promise;
  }

  async function buildStack(load, viewport, seed, identity, again) {
    const current = () => stackLoad === load;
    const phase = (message) => {
      if (current()) setPhase('stack', message);
    };
    const started = now();
    let payload;
    let delta;
    const base = again ?? (state.stack?.identity === identity ? state.stack : null);
    if (again) {
      // A copy of the same stack under the new label.
      payload = again.payload;
      delta = {};
    } else if (base) {
      payload = { ...base.payload, seed };
      delta = { seed, sourceStackFingerprint: fingerprintWithSeed(payload, viewport.minecraftVersion, viewport.dimension, seed) };
      payload.sourceStackFingerprint = delta.sourceStackFingerprint;
    } else {
      phase('Building the preview stack');
      payload = await loadPayload(viewport, seed);
    }
    const loadedMs = again ? again.stackMs : now() - started;
    if (!current()) throw new Error('dropped');
    const generation = nextRevisionGeneration();
    const revision = revisionLabel(REVISION_KEY, generation);
    phase('Uploading the preview stack');
    let uploaded = false;
    if (base) {
      try {
        await invoke('set_preview_stack', { revision, payloadJson: JSON.stringify(delta), baseRevision: base.revision });
        uploaded = true;
      } catch (message) {
        // The base may have been evicted; the whole payload always works.
        if (!messageOf(message).startsWith('unknown base preview stack revision')) throw message;
      }
    }
    if (!uploaded) await invoke('set_preview_stack', { revision, payloadJson: JSON.stringify(payload), baseRevision: null });
    return { identity, seed, revision, generation, content: again ? again.content : revision, payload,
      levels: stackLevels(payload), stackMs: loadedMs, uploadMs: now() - started - (again ? 0 : loadedMs) };
  }

  // The side panel's figures of an earlier render, and the dimmed picture.
  function clearFigures() {
    state.metrics = null;
    state.lastRender = null;
    state.fading = null;
    emit('metrics');
    emit('stack');
  }

  function remember(key, entry) {
    tiles.delete(key);
    tiles.set(key, entry);
    while (tiles.size > TILE_CACHE_LIMIT) tiles.delete(tiles.keys().next().value);
  }

  const scheduler = createTileScheduler({
    concurrency: state.tuning.concurrency,
    now,
    fetchTile: async (job, runId) => {
      const bytes = await invoke('sample_preview_tile', tileRequestArgs({ ...job, renderRunId: runId }));
      return decodePreviewTile(bytes);
    },
    onTile: (job, tile) => {
      remember(job.key, { key: job.key, content: job.content, grid: job.grid, tx: job.tx, tz: job.tz,
        settings: job.settingsKey, tile, counts: biomeCounts(tile), images: new Map() });
      emit('tile');
    },
    onProgress: (p) => {
      state.progress = p;
      emit('progress');
    },
  });

  // Learning: one run per stack revision and render settings.
  function learningRunFor(stack, settings) {
    const settingsKey = JSON.stringify([stack.revision, settings]);
    if (state.learning?.settingsKey === settingsKey) return state.learning;
    // Finishing the last run must not hold up the first tile.
    finishLearningRun();
    const p = profile();
    const startedAtMs = wallClock();
    const learning = { profile: p, runId: newRunId(startedAtMs, randomValues), settingsKey, sequence: 0, observations: 0,
      recorded: null };
    state.learning = learning;
    learning.recorded = invoke('record_learning_run', {
      request: runRequest({ profile: p, runId: learning.runId, startedAtMs, seed: stack.seed, stackRevision: stack.revision,
        settings, stackMs: stack.stackMs }),
    }).then(() => true, (message) => {
      state.learningError = `Learning run not recorded: ${learningFailureText(messageOf(message))}`;
      emit('learning');
      return false;
    });
    return learning;
  }

  async function finishLearningRun() {
    const learning = state.learning;
    if (!learning) return;
    state.learning = null;
    if (!(await learning.recorded)) return;
    await invoke('finish_learning_run', {
      request: finishRequest({ runId: learning.runId, profileKey: learning.profile.profileKey,
        status: learning.observations ? 'completed' : 'abandoned' }),
    }).catch((message) => { state.learningError = `Learning run not finished: ${learningFailureText(messageOf(message))}`; });
  }

  async function recordObservation(learning, request) {
    if (!(await learning.recorded)) return;
    try {
      await invoke('record_learning_observation', { request });
      learning.observations++;
    } catch (message) {
      state.learningError = `Learning observation not recorded: ${learningFailureText(messageOf(message))}`;
      emit('learning');
    }
  }

  function observationId(learning) {
    learning.sequence += 1;
    return `${learning.runId}/${learning.sequence}`;
  }

  function visibleJobs(stack, grid) {
    const { surfaceAccuracy, computeTerrain } = state.viewport;
    const settingsKey = `${surfaceAccuracy}|${computeTerrain}`;
    return visibleTiles(state.viewport, grid).map((bounds) => ({
      key: tileKey({ revision: stack.content, surfaceAccuracy, computeTerrain, tileSize: grid.tileSize,
        stepQuarts: grid.stepQuarts, tx: bounds.tx, tz: bounds.tz }),
      revision: stack.revision, content: stack.content, grid, tx: bounds.tx, tz: bounds.tz, bounds, tileSize: grid.tileSize,
      surfaceAccuracy, computeTerrain, settingsKey,
    }));
  }

  async function renderView() {
    state.rendering++;
    try {
      return await renderViewOnce();
    } finally {
      state.rendering--;
    }
  }

  async function renderViewOnce() {
    const token = ++state.renderToken;
    const started = now();
    let stack;
    try {
      stack = await ensureStack();
    } catch (message) {
      if (token === state.renderToken) {
        // Nothing of the view before may pass for this one.
        state.stack = null;
        clearFigures();
        setPhase('error', `Could not build the preview stack: ${messageOf(message)}`);
      }
      throw messageOf(message);
    }
    // A newer view took over: its stack dropped this one, or its render
    // started after this one.
    const interrupted = (renderRunId = null) => ({ revision: stack?.revision ?? null, renderRunId, tiles: [], cells: 0,
      elapsedMs: now() - started, complete: false });
    if (!stack || token !== state.renderToken) return interrupted();

    const grid = currentGrid();
    const jobs = visibleJobs(stack, grid);
    const missing = jobs.filter((job) => !tiles.has(job.key));
    state.lastRenderRunId = nextSequenceNumber(state.lastRenderRunId, wallClock());
    const renderRunId = state.lastRenderRunId;
    try {
      await invoke('set_current_viewport_render_run', { renderLayer: RENDER_LAYER, renderRunId });
    } catch (message) {
      if (token === state.renderToken) setPhase('error', `Could not start the render: ${messageOf(message)}`);
      throw messageOf(message);
    }
    if (token !== state.renderToken) return interrupted(renderRunId);

    const settings = renderSettings({ ...state.viewport, ...state.tuning, concurrency: scheduler.concurrency });
    const learning = learningRunFor(stack, settings);
    setPhase('tiles', missing.length ? `Rendering ${plural(missing.length, 'tile')}` : 'All tiles were already drawn');
    const summary = await scheduler.run(renderRunId, missing);
    const cellsPerTile = (grid.tileSize + 3) ** 2;
    const drawn = jobs.filter((job) => tiles.has(job.key));
    // More tiles than the cache keeps: the first ones drawn are gone again by
    // the end, and the answer says so rather than just "incomplete".
    const errors = jobs.length > TILE_CACHE_LIMIT
      ? [...summary.errors, `The view needs ${jobs.length} tiles but only ${TILE_CACHE_LIMIT} are kept at once; `
        + 'use larger tiles, fewer samples per pixel or a smaller view.']
      : summary.errors;
    const result = {
      revision: stack.revision,
      renderRunId,
      tiles: drawn.map((job) => ({ tx: job.tx, tz: job.tz, minX: job.bounds.minX, minZ: job.bounds.minZ,
        maxX: job.bounds.maxX, maxZ: job.bounds.maxZ })),
      tileSize: grid.tileSize,
      stepBlocks: grid.stepBlocks,
      cells: drawn.length * cellsPerTile,
      sampledTiles: summary.done,
      failedTiles: summary.failed,
      elapsedMs: now() - started,
      complete: summary.complete && drawn.length === jobs.length,
      errors,
    };
    state.lastRender = result;
    if (token === state.renderToken) {
      if (summary.failed) {
        clearFigures();
        setPhase('error', `${summary.failed} of ${summary.total} tiles failed: ${summary.errors[0]}`);
      } else {
        if (result.complete) state.fading = null;
        setPhase('done', '');
      }
    }
    // Interrupted renders say little about speed and come with every pan.
    if (summary.complete && summary.done > 0) {
      const { centerX, centerZ, blocksPerPixel, widthPx, heightPx } = state.viewport;
      recordObservation(learning, renderObservation({
        observationId: observationId(learning), runId: learning.runId, profileKey: learning.profile.profileKey,
        measuredAtMs: wallClock(), settings, view: { centerX, centerZ, blocksPerPixel, widthPx, heightPx },
        summary, cellsPerTile,
      }));
    }
    return result;
  }

  const controller = {
    state,
    tiles,

    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    getViewport() {
      return viewportRecord(state.viewport);
    },

    // Throws ViewportChangeError for a bad change; the caller renders.
    setViewport(change) {
      state.viewport = applyViewportChange(state.viewport, change);
      emit('viewport');
      return viewportRecord(state.viewport);
    },

    setTuning(change) {
      state.tuning = { ...state.tuning, ...change };
      scheduler.setConcurrency(state.tuning.concurrency);
      emit('tuning');
      return { ...state.tuning };
    },

    grid: currentGrid,
    profile,

    // Renders the current view to the end, or until a newer render starts.
    // Answers { revision, renderRunId, tiles, cells, elapsedMs, complete };
    // rejects with the message when the stack or the render run fails. A
    // render of the same view and settings that is still running is joined
    // rather than started again, so the map and a script asking together
    // do not interrupt each other.
    render() {
      const key = renderKey();
      if (renderInFlight?.key === key) return renderInFlight.promise;
      const promise = renderView().then((result) => {
        if (result.complete) completedKey = key;
        return result;
      });
      renderInFlight = { key, promise };
      const clear = () => {
        if (renderInFlight?.promise === promise) renderInFlight = null;
      };
      promise.then(clear, clear);
      return promise;
    },

    cancel() {
      state.renderToken++;
      renderInFlight = null;  // the next render is a new one, not this stopped one
      scheduler.cancel();
      // The interrupted render no longer speaks for the phase.
      if (state.phase === 'stack' || state.phase === 'tiles') setPhase('idle');
    },

    // Whether the view has changed since it was last rendered to the end.
    needsRender() {
      return renderKey() !== completedKey;
    },

    // The stack of the current view, built and uploaded when needed; the
    // new view's when the view changes meanwhile.
    async stackForView() {
      for (;;) {
        const stack = await ensureStack();
        if (stack) return stack;
      }
    },

    // The next render builds the stack again (the profile changed on disk,
    // or what the page adds to it).
    invalidateStack() {
      state.stack = null;
      // What is on its way was built from the old sources: the next render
      // starts anew rather than joining it.
      stackLoad = null;
      renderInFlight = null;
      state.fading = null;
      completedKey = null;
      emit('stack');
    },

    // Region metrics of block bounds (the current view when none are given).
    // Only the view's metrics are published to the side panel. The scan
    // that follows a render (followsRender) belongs to its render run: the
    // next render (the view changed) stops it, and it answers null.
    async scanRegion(bounds = null, gridSize = state.tuning.metricsGridSize, { followsRender = false } = {}) {
      const publish = bounds === null;
      const renderRunId = followsRender ? state.lastRenderRunId : 0;
      const stack = await ensureStack();
      if (!stack) {
        // The view changed while its stack was built.
        state.scansStopped++;
        emit('metrics');
        return null;
      }
      const rect = bounds ?? visibleBlockRect(state.viewport);
      const region = { minBlockX: rect.minBlockX ?? rect.minX, minBlockZ: rect.minBlockZ ?? rect.minZ,
        maxBlockX: rect.maxBlockX ?? rect.maxX, maxBlockZ: rect.maxBlockZ ?? rect.maxZ };
      const { seaLevel, levelMinY, levelMaxY } = stack.levels;
      const started = now();
      const args = { revision: stack.revision, ...region, gridSize, topN: 8, seaLevel };
      if (levelMinY !== null) args.levelMinY = levelMinY;
      if (levelMaxY !== null) args.levelMaxY = levelMaxY;
      if (renderRunId) Object.assign(args, { renderLayer: RENDER_LAYER, renderRunId });
      try {
        const record = await invoke('scan_region_metrics', args);
        const elapsedMs = now() - started;
        if (publish) {
          state.metrics = { region, record, elapsedMs };
          emit('metrics');
        }
        const learning = state.learning;
        if (learning) {
          recordObservation(learning, regionObservation({ observationId: observationId(learning), runId: learning.runId,
            profileKey: learning.profile.profileKey, measuredAtMs: wallClock(), elapsedMs, metrics: record }));
        }
        return record;
      } catch (message) {
        if (isStaleAnswer(messageOf(message))) {
          state.scansStopped++;
          emit('metrics');
          return null;
        }
        if (publish) {
          state.metrics = { region, error: messageOf(message) };
          emit('metrics');
        }
        throw messageOf(message);
      }
    },

    async refreshComputeStatus() {
      try {
        state.compute = { status: await invoke('get_compute_acceleration_status', {}) };
      } catch (message) {
        state.compute = { error: messageOf(message) };
      }
      emit('compute');
      return state.compute;
    },

    // What the learning store holds for the current profile.
    async loadKnowledge() {
      state.knowledge = await invoke('load_learning_knowledge', { request: profile() });
      emit('knowledge');
      return state.knowledge;
    },

    fastest(options) {
      return state.knowledge ? fastestSettings(state.knowledge, options) : null;
    },

    // Keeps the fastest settings measured so far as the profile's hint.
    async keepFastestAsHint() {
      const best = controller.fastest();
      if (!best || best.source !== 'observations') return null;
      const hint = fastestSettingsHint({ profileKey: profile().profileKey, best, decidedAtMs: wallClock() });
      await invoke('upsert_learning_hint', { request: hint });
      return hint;
    },

    finishLearning: finishLearningRun,

    // The sample under a block position in the drawn tiles of this view.
    sampleAt(blockX, blockZ) {
      if (!state.stack) return null;
      const grid = currentGrid();
      const place = locateSample(grid, blockX, blockZ);
      if (!place) return null;
      const { surfaceAccuracy, computeTerrain } = state.viewport;
      const entry = tiles.get(tileKey({ revision: state.stack.content, surfaceAccuracy, computeTerrain,
        tileSize: grid.tileSize, stepQuarts: grid.stepQuarts, tx: place.tx, tz: place.tz }));
      if (!entry) return null;
      const cell = cellIndex(entry.tile.tileSize, place.i, place.j);
      return {
        biome: entry.tile.biomePalette[entry.tile.biomeIndices[cell]],
        height: entry.tile.surfaceHeights[cell],
        terrain: entry.tile.terrainValues[cell],
      };
    },

    // Drawn tiles of the current stack and settings, coarse levels first so
    // finer ones paint over them.
    drawableTiles() {
      if (!state.stack) return [];
      const settingsKey = `${state.viewport.surfaceAccuracy}|${state.viewport.computeTerrain}`;
      return [...tiles.values()]
        .filter((e) => e.content === state.stack.content && e.settings === settingsKey)
        .sort((a, b) => b.grid.stepQuarts - a.grid.stepQuarts);
    },

    // Tiles of the picture a new stack is replacing, drawn dimmed beneath.
    fadingTiles() {
      if (!state.fading || !state.stack) return [];
      const settingsKey = `${state.viewport.surfaceAccuracy}|${state.viewport.computeTerrain}`;
      return [...tiles.values()]
        .filter((e) => e.content === state.fading.content && e.settings === settingsKey)
        .sort((a, b) => b.grid.stepQuarts - a.grid.stepQuarts);
    },

    // Cells per biome over the drawn tiles of the current level in view.
    biomesInView() {
      if (!state.stack) return [];
      const grid = currentGrid();
      const totals = new Map();
      for (const job of visibleJobs(state.stack, grid)) {
        const entry = tiles.get(job.key);
        if (!entry) continue;
        entry.tile.biomePalette.forEach((id, k) => totals.set(id, (totals.get(id) ?? 0) + entry.counts[k]));
      }
      // Biomes that only reach into a tile's margin have no drawn cells.
      return [...totals.entries()].filter(([, cells]) => cells > 0).map(([id, cells]) => ({ id, cells })).sort((a, b) => b.cells - a.cells || (a.id < b.id ? -1 : 1));
    },
  };
  return controller;
}
