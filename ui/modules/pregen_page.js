// The Pre-generation area, composed of its panels; each panel mounts into a
// container of its own and hands back the function that takes it off.

import { mount as mountServerPanel } from './pregen_server_panel.js';

const panels = [
  { id: 'server', mount: mountServerPanel },
];

let unmounts = [];

export function mountPregen(container) {
  container.innerHTML = '<div class="pregen-panels"></div>';
  const list = container.firstElementChild;
  unmounts = panels.map((panel) => {
    const section = document.createElement('div');
    section.className = 'pregen-panel';
    section.dataset.panel = panel.id;
    list.append(section);
    return panel.mount(section);
  });
}

export function unmountPregen() {
  for (const unmount of unmounts) unmount?.();
  unmounts = [];
}
