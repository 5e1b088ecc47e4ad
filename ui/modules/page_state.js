// What the page keeps of itself in the program: the area it shows, the open
// world, the marks. The web process that runs the page can die; the page the
// program loads again then reads this record at start and comes back to
// where it was. Each area keeps its own part under its own key.

import { invoke } from './bridge.js';

const SAVE_DELAY_MS = 250;

let record = {};
let restored = {};   // what the last page left, each part handed out once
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
  return restored;
}

// The part `key` a page before this one left, once; null after that.
export function takeRestored(key) {
  const part = restored[key] ?? null;
  delete restored[key];
  return part;
}

// Keeps `value` as the part `key`; saved shortly after the last change.
export function keepPageState(key, value) {
  record = { ...record, [key]: value };
  clearTimeout(timer);
  timer = setTimeout(() => {
    invoke('save_page_state', { state: record }).catch((message) => {
      console.error(`the page state could not be kept: ${message}`);
    });
  }, SAVE_DELAY_MS);
}
