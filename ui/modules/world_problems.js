// What a coverage record says is wrong with a world: files of its region
// folders that were skipped because their names are no region names, and
// region files that could not be read. Damaged regions are painted red on
// the map and named under the pointer; the lists name every file and why.

import { html, raw } from './dom.js';
import { chunkToScreen, regionKey } from './coverage_map.js';

export const DAMAGED_FILL = 'rgb(190 52 52 / 70%)';

// Damaged region files by "x,z".
export function damagedRegions(record) {
  const index = new Map();
  for (const d of record?.damagedRegions ?? []) {
    const key = regionKey(d.regionX, d.regionZ);
    if (!index.has(key)) index.set(key, []);
    index.get(key).push(d);
  }
  return index;
}

// The hover text of a chunk in a damaged region, or null.
export function damagedRegionText(index, chunkX, chunkZ) {
  const list = index.get(regionKey(chunkX >> 5, chunkZ >> 5));
  if (!list) return null;
  return list.map((d) => `${d.path} could not be read: ${d.message}`).join(' \u00b7 ');
}

// Paints each damaged region over the map.
export function drawDamagedRegions(ctx, index, view, width, height) {
  const size = 32 * view.pixelsPerChunk;
  ctx.fillStyle = DAMAGED_FILL;
  for (const list of index.values()) {
    const p = chunkToScreen(view, width, height, list[0].regionX * 32, list[0].regionZ * 32);
    ctx.fillRect(p.x, p.y, size, size);
  }
}

// The panel card listing damaged region files and skipped files; empty
// when the record has neither.
export function coverageProblemsMarkup(record) {
  const damaged = record?.damagedRegions ?? [];
  const skipped = record?.warnings ?? [];
  if (!damaged.length && !skipped.length) return '';
  const item = (path, message) => html`<li><code>${path}</code> ${message}</li>`;
  return html`<section class="panel-card" aria-labelledby="worlds-problems-title">
    <h2 class="panel-title" id="worlds-problems-title">Files that were not read</h2>
    ${raw(damaged.length ? html`<h3 class="worlds-subtitle">Damaged region files (their chunks are red)</h3>
      <ul class="worlds-list" id="worlds-damaged-regions">${raw(damaged.map((d) => item(d.path, d.message)).join(''))}</ul>` : '')}
    ${raw(skipped.length ? html`<h3 class="worlds-subtitle">Skipped files</h3>
      <ul class="worlds-list" id="worlds-skipped-files">${raw(skipped.map((w) => item(w.path, w.message)).join(''))}</ul>` : '')}
    <p class="muted small">The rest of the world was read. Move stray files out of the region folders, or restore damaged ones from a backup, then scan again.</p>
  </section>`;
}
