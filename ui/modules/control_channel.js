// Requests from a command-line peer of the same user reach the page as the
// event "qrn-control-request"; the native program waits for the page's
// answer, which every request gets through resolve_attached_control_request.
//
//   registerControlHandler(command, handler) -> a function that removes it
//       handler(payload, request) answers with a value (or a Promise of one);
//       the value becomes the peer's "result", unless it is an answer built
//       with controlError, which the peer receives as it is.
//   controlError(request, code, message) -> an error answer
//   startControlChannel() -> Promise; listens, then tells the program that
//       the page answers (the discovery record then says ready).
//
// A listed command without a handler is answered as not available yet.

import { invoke, listen } from './bridge.js';

export const RESPONSE_SCHEMA = 'orven.qrn.cli-response.v1';

export const CONTROL_COMMANDS = Object.freeze([
  'tuning.get', 'tuning.set', 'tuning.reset',
  'viewport.get', 'viewport.set',
  'autotune.run', 'autotune.status', 'autotune.cancel', 'autotune.explain',
  'profile.inspect',
  'render.viewport',
  'learning.status', 'learning.explain',
  'analytics.region', 'analytics.viewport',
]);

const handlers = new Map();

export function controlError(request, code, message) {
  return { schema: RESPONSE_SCHEMA, ok: false, requestId: request.requestId, error: { code, message } };
}

export function registerControlHandler(command, handler) {
  if (!CONTROL_COMMANDS.includes(command)) throw new Error(`${command} is not a control command`);
  handlers.set(command, handler);
  return () => {
    if (handlers.get(command) === handler) handlers.delete(command);
  };
}

function messageOf(error) {
  if (typeof error === 'string') return error;
  return String(error?.message ?? error);
}

async function answerOf(request) {
  const handler = handlers.get(request.command);
  if (!handler) {
    return controlError(request, 'COMMAND_UNAVAILABLE',
      `The desktop page cannot run ${request.command} yet.`);
  }
  try {
    const value = await handler(request.payload, request);
    return value === undefined ? null : value;
  } catch (error) {
    return controlError(request, 'COMMAND_FAILED', messageOf(error));
  }
}

async function answer(request) {
  const response = await answerOf(request);
  try {
    // The program matches answers by its own token, so a late answer never
    // reaches a newer request that reuses the peer's requestId.
    await invoke('resolve_attached_control_request', { requestId: request.relayToken ?? request.requestId, response });
  } catch (message) {
    // The peer gave up waiting, or the request was answered already.
    console.warn(`control request ${request.requestId} was not answered: ${messageOf(message)}`);
  }
}

let started = null;

export function startControlChannel() {
  started ??= (async () => {
    listen('qrn-control-request', (request) => {
      answer(request);
    });
    await invoke('mark_attached_control_ready');
  })();
  return started;
}
