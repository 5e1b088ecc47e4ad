// What the page keeps of itself in the program: the area it shows, the open
// world, the marks, the forms half filled in. The web process that runs the
// page can die; the page the program loads again then reads this record at
// start and comes back to where it was. Each area keeps its own part under
// its own key.

import { invoke } from './bridge.js';

const SAVE_DELAY_MS = 250;
// The program keeps at most 64 KiB of compact JSON; a little is left spare
// for the few characters it may write wider than JSON.stringify.
export const PAGE_STATE_LIMIT = 64 * 1024 - 512;

let record = {};
let restored = {};   // what the last page left, each part handed out once
const spare = new Set();  // parts given up first when the record grows too large
const kept = new Map();   // each part's text as last kept
let timer = null;

// Reads what a page before this one left (nothing on a fresh start).
export async function readPageState() {
  try {
    const saved = await invoke('load_page_state');
    restored = saved && typeof saved === 'object' ? saved : {};
  } catch {
    restored = {};
  }
  record = { ...restored };
  for (const [key, part] of Object.entries(restored)) kept.set(key, JSON.stringify(part));
  return restored;
}

// The part `key` a page before this one left, once; null after that.
export function takeRestored(key) {
  const part = restored[key] ?? null;
  delete restored[key];
  return part;
}

// The record as it fits the program's limit: the `droppable` parts go,
// in order, until it does. Answers the record to save (null when even
// without them it is too large).
export function fittedRecord(whole, droppable = [], limit = PAGE_STATE_LIMIT) {
  const size = (value) => new TextEncoder().encode(JSON.stringify(value)).length;
  let fitted = whole;
  for (const key of [null, ...droppable]) {
    if (key !== null && key in fitted) {
      const { [key]: _dropped, ...rest } = fitted;
      fitted = rest;
    }
    if (size(fitted) <= limit) return fitted;
  }
  return null;
}

// Keeps `value` as the part `key`; saved shortly after the last change.
// The part is kept as a copy: an area that changes its state in place and
// keeps it again is seen to have changed. A part marked `droppable` (a
// large scan) is left out first should the record grow past what the
// program keeps.
export function keepPageState(key, value, { droppable = false } = {}) {
  if (droppable) spare.add(key);
  const text = JSON.stringify(value);
  if (kept.get(key) === text) return;
  kept.set(key, text);
  record = { ...record, [key]: value === undefined ? undefined : JSON.parse(text) };
  clearTimeout(timer);
  timer = setTimeout(() => {
    const fitted = fittedRecord(record, [...spare]);
    if (!fitted) {
      console.error('the page state could not be kept: it is larger than the program keeps');
      return;
    }
    invoke('save_page_state', { state: fitted }).catch((message) => {
      console.error(`the page state could not be kept: ${message}`);
    });
  }, SAVE_DELAY_MS);
}
