// What the Pre-generation panels share: a card's error and busy lines, and
// one native call run with its card busy (every answer shown as it comes).

import { html, raw } from './dom.js';
import { icon } from './icons.js';
import { asFailure, failureText } from './pregen_next_steps.js';
import { failureMarkup } from './program_words.js';
import { elapsedText } from './pregen_server.js';
import { setStatus } from './status.js';

// `prefix` names the element ids ("pregen" gives "pregen-busy").
export function cardLines(state, prefix) {
  return {
    errorLine(card) {
      return failureMarkup(`${prefix}-${card}-error`, state.errors[card]);
    },
    busyLine(card) {
      if (state.busy?.card !== card) return '';
      return html`<p class="pregen-busy" id="${prefix}-busy">${raw(icon('clock', 'icon icon-sm'))}<span>${state.busy.label}</span>
    <span class="pregen-elapsed" id="${prefix}-elapsed">${elapsedText(Date.now() - state.busy.started)}</span></p>`;
    },
  };
}

// `actions` names, per card, the action whose next steps a failure gets
// (a failure thrown with its own next step is kept as it is).
export function busyRunner(state, prefix, render, { actions = {} } = {}) {
  let ticker = null;
  const run = async (card, label, work) => {
    state.busy = { card, label, started: Date.now() };
    state.errors[card] = null;
    setStatus(`${label}\u2026`, 'busy');
    render();
    clearInterval(ticker);
    ticker = setInterval(() => {
      const el = document.getElementById(`${prefix}-elapsed`);
      if (el && state.busy) el.textContent = elapsedText(Date.now() - state.busy.started);
    }, 1000);
    try {
      return await work();
    } catch (message) {
      state.errors[card] = asFailure(actions[card], message);
      setStatus(failureText(state.errors[card]), 'error', `${prefix}-${card}-error`);
      return undefined;
    } finally {
      clearInterval(ticker);
      state.busy = null;
      render();
    }
  };
  run.stop = () => clearInterval(ticker);
  return run;
}
