// The page's only way to the native program: commands travel over the
// program's own URI scheme, and events come back through a delivery hook
// that the window shell calls.
//
//   invoke(name, args) -> Promise of the JSON result, or an ArrayBuffer for
//                         raw bytes; rejects with the message string.
//   listen(event, handler) -> a function that stops listening.

const listeners = new Map();

function commandUrl(name) {
  return `${globalThis.location.origin}/ipc/${encodeURIComponent(name)}`;
}

export async function invoke(name, args = {}) {
  let response;
  try {
    response = await fetch(commandUrl(name), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args ?? {}),
    });
  } catch (error) {
    throw `Could not reach the native program: ${error?.message ?? error}`;
  }
  const type = response.headers.get('content-type') ?? '';
  if (!response.ok) {
    const text = await response.text();
    let message = text;
    try {
      const parsed = JSON.parse(text);
      if (typeof parsed === 'string') message = parsed;
    } catch {
      // a refusal of the scheme itself is plain text
    }
    throw message;
  }
  if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
  return JSON.parse(await response.text());
}

export function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  return () => listeners.get(event)?.delete(handler);
}

function deliver(event, payload) {
  for (const handler of listeners.get(event) ?? []) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`listener of ${event} failed`, error);
    }
  }
}

Object.defineProperty(globalThis, '__strandelBridge', { value: Object.freeze({ deliver }), configurable: false });
