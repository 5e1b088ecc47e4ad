// The application frame: navigation between the work areas, the area header,
// and start-up of the page.

import { areaPages } from './area_pages.js';
import { invoke } from './bridge.js';
import { areas, areaById } from './areas.js';
import { startControlChannel } from './control_channel.js';
import { registerTuningHandlers } from './control_tuning.js';
import { registerWorkbenchHandlers } from './control_workbench.js';
import { html, ignorePressesOnDisabledControls, raw } from './dom.js';
import { icon } from './icons.js';
import { keepPageState, readPageState } from './page_state.js';
import { renderPlaceholder } from './placeholder_page.js';
import {
  hasUnsavedSettings, initSettings, mountSettings, restoreUnsavedSettings, save, unmountSettings,
} from './settings_page.js';
import { restoreSourceProfile } from './source_profile_store.js';
import { clearStatus, setBridgeState, setStatus, setStatusItem } from './status.js';
import { confirmUpdatedStart } from './updates_panel.js';

const shell = globalThis.strandelShell ?? { productName: 'ORVEN Strandel', version: '' };
let current = null;

function renderNavigation() {
  const nav = document.getElementById('nav');
  const groups = [...new Set(areas.map((a) => a.group))];
  nav.innerHTML = groups.map((group) => html`<div class="nav-group ${group === 'Workbench' ? 'nav-group-end' : ''}">
      ${raw(group === 'Workbench' ? '' : html`<p class="nav-group-title">${group}</p>`)}
      ${raw(areas.filter((a) => a.group === group).map((a) => html`<a class="nav-item" href="#/${a.id}" data-area="${a.id}"
          id="nav-${a.id}">${raw(icon(a.icon))}<span class="nav-label">${a.title}</span></a>`).join(''))}
    </div>`).join('');
  titleHiddenLabels();
}

// An item says its name on hover only where its label is not seen whole
// (the narrowest window shows icons alone); a whole label needs no tooltip
// that would cover the item below.
function titleHiddenLabels() {
  for (const item of document.querySelectorAll('.nav-item')) {
    const label = item.querySelector('.nav-label');
    const whole = label.getClientRects().length && label.clientWidth > 1 && label.scrollWidth <= label.clientWidth + 1;
    if (whole) item.removeAttribute('title');
    else item.title = label.textContent;
  }
}

function show(id) {
  const area = areaById(id) ?? areas[0];
  if (current === area.id) return;
  // What the status line said belonged to the area left behind.
  if (current !== null) clearStatus();
  if (current === 'settings') unmountSettings();
  areaPages[current]?.unmount();
  current = area.id;
  keepPageState('area', area.id);
  for (const item of document.querySelectorAll('.nav-item')) {
    const active = item.dataset.area === area.id;
    item.classList.toggle('is-active', active);
    if (active) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
  titleHiddenLabels();  // the active label is bolder, so wider
  document.getElementById('area-eyebrow').textContent = area.group;
  document.getElementById('area-title').textContent = area.title;
  document.getElementById('area-summary').textContent = area.summary;
  document.getElementById('area-state').hidden = Boolean(area.built);
  const body = document.getElementById('area-body');
  body.scrollTop = 0;
  if (area.id === 'settings') mountSettings(body);
  else if (areaPages[area.id]) areaPages[area.id].mount(body);
  else renderPlaceholder(body, area);
  document.title = `${area.title} \u2014 ${shell.productName}`;
}

function route() {
  const id = location.hash.replace(/^#\/?/, '');
  show(areaById(id) ? id : areas[0].id);
}

function onKey(event) {
  if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 's' && current === 'settings') {
    event.preventDefault();
    save();
  }
}

async function start() {
  ignorePressesOnDisabledControls();
  setStatusItem('status-version', shell.version ? `${shell.productName} ${shell.version}` : shell.productName);
  renderNavigation();
  addEventListener('hashchange', route);
  addEventListener('resize', titleHiddenLabels);
  addEventListener('keydown', onKey);
  addEventListener('beforeunload', (event) => {
    if (hasUnsavedSettings()) event.preventDefault();
  });

  let startArea = null;
  try {
    const values = await initSettings();
    startArea = values.workspace.startArea;
    setBridgeState(true, 'Commands reach the native program');
    setStatus('Ready', 'idle');
  } catch (message) {
    setBridgeState(false, String(message));
    setStatus(`Settings could not be loaded: ${message}`, 'error');
  }
  // A page loaded again after its web process died comes back to its area.
  const restored = await readPageState();
  restoreUnsavedSettings();
  for (const page of Object.values(areaPages)) page.restore?.();
  if (areaById(restored.area)) startArea = restored.area;
  if (!location.hash && areaById(startArea)) history.replaceState(null, '', `#/${startArea}`);
  restoreSourceProfile().then((problem) => {
    if (problem) setStatus(problem, 'warn');
  });
  route();
  registerTuningHandlers();
  registerWorkbenchHandlers();
  startControlChannel().catch((message) => {
    setStatus(`Command-line control is not available: ${message}`, 'warn');
  });
  document.body.dataset.ready = 'true';
  await confirmUpdatedStart();
}

start();
