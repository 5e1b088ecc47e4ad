// An area that is not part of this build yet: it says so plainly and tells
// what it will hold.

import { html, raw } from './dom.js';
import { icon } from './icons.js';

export function renderPlaceholder(container, area) {
  container.innerHTML = html`
    <section class="empty-state" aria-labelledby="empty-title">
      <div class="empty-visual" aria-hidden="true">
        <div class="empty-grid"></div>
        <div class="empty-icon">${raw(icon(area.icon, 'icon icon-xl'))}</div>
      </div>
      <div class="empty-copy">
        <p class="eyebrow">Not in this build yet</p>
        <h2 id="empty-title">${area.title} is on its way</h2>
        <p class="lede">The ${area.title} area is not part of this version of the workbench yet.
          Nothing here is simulated: the area appears once it is built.</p>
        <h3 class="list-title">What it will offer</h3>
        <ul class="feature-list">
          ${raw(area.planned.map((item) => html`<li>${raw(icon('clock', 'icon icon-sm'))}<span>${item}</span></li>`).join(''))}
        </ul>
      </div>
    </section>`;
}
