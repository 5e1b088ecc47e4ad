// One long piece of work at a time for an area: the area's state says what
// runs (`busy`, which disables its buttons), the status line says it too,
// and the area is drawn again before and after.

import { setStatus } from './status.js';

export function busyRunner(state, render) {
  return async function busyWith(text, work) {
    if (state.busy) return;
    state.busy = text;
    setStatus(`${text}\u2026`, 'busy');
    render();
    try {
      await work();
    } finally {
      state.busy = null;
      render();
    }
  };
}
