// One piece of long work at a time for an area: `state.busy` names it while
// it runs (buttons are disabled), the status line says what is going on, and
// the area is drawn again before and after.

import { setStatus } from './status.js';

export async function busyWith(state, busy, text, render, work) {
  if (state.busy) return;
  state.busy = busy;
  setStatus(`${text}\u2026`, 'busy');
  render();
  try {
    await work();
  } finally {
    state.busy = null;
    render();
  }
}

// The same bound to one area's state and drawing, with the text as the name.
export function busyRunner(state, render) {
  return (text, work) => busyWith(state, text, text, render, work);
}
