// The Pre-generation area: a column of panels, each a module with
// mount(container) -> unmount. New panels join the list below.

import { html, morph, raw } from './dom.js';
import * as dryRun from './pregen_dry_run_panel.js';
import * as managedWorld from './pregen_managed_world_panel.js';
import * as progressLines from './pregen_progress_lines_panel.js';
import * as run from './pregen_run_panel.js';
import * as server from './pregen_server_panel.js';

const panels = [
  { id: 'server', module: server },
  { id: 'managed-world', module: managedWorld },
  { id: 'run', module: run },
  { id: 'dry-run', module: dryRun },
  { id: 'progress-lines', module: progressLines },
];

let unmounts = [];

export function mountPregen(container) {
  unmountPregen();
  morph(container, html`<div class="pregen-area pregen-panels" id="pregen-area">${raw(panels.map((panel) => html`
    <div class="pregen-panel-slot pregen-panel" data-panel="${panel.id}" id="pregen-panel-${panel.id}"></div>`).join(''))}</div>`);
  unmounts = panels.map((panel) => panel.module.mount(document.getElementById(`pregen-panel-${panel.id}`)));
}

// At start: the panels take what a page before this one left that counts
// as unsaved work before they are drawn.
export function restorePregenDrafts() {
  for (const panel of panels) panel.module.restoreDraft?.();
}

export function unmountPregen() {
  for (const unmount of unmounts) unmount?.();
  unmounts = [];
}
