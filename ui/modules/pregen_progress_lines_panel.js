// "Progress lines": console lines pasted by the user, summarised by the
// native reader into the snapshot of the last progress line.

import { invoke } from './bridge.js';
import { disabledWhy, html, morph, raw } from './dom.js';
import { icon } from './icons.js';
import { failureMarkup } from './program_words.js';
import { failure, failureStatus } from './pregen_next_steps.js';
import { progressView, splitLines } from './pregen_progress.js';
import { setStatus } from './status.js';

// `statusPill` false leaves the line's word out, for a panel whose own pill
// already says what the run is doing.
export function progressSnapshotMarkup(view, idPrefix, { statusPill = true } = {}) {
  if (!view) return '';
  const fill = view.bar.fraction === null ? 0 : view.bar.fraction * 100;
  return html`<div class="pregen-progress" id="${idPrefix}-snapshot">
    <div class="pregen-progress-head">
      ${raw(statusPill ? html`<span class="pill pill-neutral" id="${idPrefix}-status">${view.status}</span>` : '')}
      <span class="muted small" id="${idPrefix}-bar-label">${view.bar.label}</span>
    </div>
    <div class="pregen-bar" role="progressbar" aria-valuemin="0" aria-valuemax="100"
      aria-valuenow="${view.bar.fraction === null ? '' : fill.toFixed(1)}"><span style="width:${fill.toFixed(1)}%"></span></div>
    <dl class="facts">
      <dt>Chunks</dt><dd id="${idPrefix}-chunks">${view.chunks}</dd>
      <dt>Regions</dt><dd id="${idPrefix}-regions">${view.regions}</dd>
      <dt>Chunks per second</dt><dd id="${idPrefix}-rate">${view.rate}</dd>
      <dt>ETA</dt><dd id="${idPrefix}-eta">${view.eta}</dd>
      <dt>Current chunk</dt><dd id="${idPrefix}-chunk">${view.currentChunk}</dd>
      <dt>Current region</dt><dd id="${idPrefix}-region">${view.currentRegion}</dd>
      <dt>Last line</dt><dd><code class="path" id="${idPrefix}-last">${view.lastMessage}</code></dd>
    </dl>
  </div>`;
}

// Kept while the area is away (not in the page's record: pasted lines can
// be long).
const state = { text: '', view: null, summarised: false, busy: false, error: null };

export function mount(container) {

  function render() {
    const result = state.error
      ? failureMarkup('pregen-lines-error', state.error)
      : state.view ? progressSnapshotMarkup(state.view, 'pregen-lines')
        : state.summarised ? html`<p class="muted" id="pregen-lines-none">No progress line among them. Progress lines begin with [ORVEN-PREGEN].</p>` : '';
    morph(container, html`<section class="card" aria-labelledby="pregen-lines-title">
      <header class="card-header"><h2 id="pregen-lines-title">Progress lines</h2>
        <p>Paste console output of a pre-generation run. The last line tagged [ORVEN-PREGEN] is what the run reports now.</p></header>
      <textarea id="pregen-lines-input" class="code-input" rows="6" spellcheck="false"
        placeholder="[ORVEN-PREGEN] running chunks=10/100 cps=12.5 eta=1:30">${state.text}</textarea>
      ${raw(result)}
      <div class="card-actions">
        <button type="button" class="button button-primary" id="pregen-lines-summarise" ${disabledWhy(state.busy ? 'Wait until the lines have been read.' : null)}>
          ${raw(icon('play', 'icon icon-sm'))}${state.busy ? 'Reading\u2026' : 'Summarise'}</button>
      </div>
    </section>`);
  }

  async function summarise() {
    state.text = container.querySelector('#pregen-lines-input')?.value ?? '';
    state.busy = true;
    setStatus('Reading the progress lines\u2026', 'busy');
    render();
    try {
      const snapshot = await invoke('summarize_pregen_log_lines', { lines: splitLines(state.text) });
      state.view = progressView(snapshot);
      state.error = null;
      setStatus(state.view ? `Progress: ${state.view.status}, chunks ${state.view.chunks}` : 'No progress line found', state.view ? 'ok' : 'info');
    } catch (message) {
      state.view = null;
      state.error = failure('lines', message);
      setStatus(failureStatus('The progress lines could not be read', state.error), 'error', 'pregen-lines-error');
    } finally {
      state.busy = false;
      state.summarised = true;
      render();
    }
  }

  const onClick = (event) => {
    if (event.target.closest('#pregen-lines-summarise') && !state.busy) summarise();
  };
  const onInput = (event) => {
    if (event.target.id === 'pregen-lines-input') state.text = event.target.value;
  };
  container.addEventListener('click', onClick);
  container.addEventListener('input', onInput);
  render();
  return () => {
    container.removeEventListener('click', onClick);
    container.removeEventListener('input', onInput);
  };
}
