// Reads of a world that the page can stop: a surface scan, a chunk's blocks,
// a chunk's mesh. Each read runs under a layer (what it is for) and a run id
// that only grows; the program stops a read before its next chunk once its
// layer has a newer run. A new read of the layer starts a newer run, and so
// does Stop, which no read uses.

import { invoke as bridgeInvoke } from './bridge.js';
import { nextSequenceNumber } from './viewport.js';

// What the program answers a read that was stopped.
export const WORLD_READ_STOPPED = 'World read stopped: a newer request or Stop replaced it.';

export function isWorldReadStopped(message) {
  return String(message?.message ?? message) === WORLD_READ_STOPPED;
}

// `invoke` and `now` are the bridge and the clock, replaced in tests.
export function createWorldReads(invoke = bridgeInvoke, now = () => Date.now()) {
  const last = new Map();

  // A newer run of the layer, made current before it is used: answers the
  // arguments a read passes along ({ readLayer, readRunId }).
  async function start(layer) {
    const readRunId = nextSequenceNumber(last.get(layer) ?? 0, now());
    last.set(layer, readRunId);
    await invoke('set_current_world_observatory_read', { readLayer: layer, readRunId });
    return { readLayer: layer, readRunId };
  }

  // Stops whatever read of the layer runs now.
  async function stop(layer) {
    await start(layer);
  }

  // Is this still the layer's newest run?
  function isCurrent(read) {
    return last.get(read.readLayer) === read.readRunId;
  }

  return { start, stop, isCurrent };
}

export const worldReads = createWorldReads();
