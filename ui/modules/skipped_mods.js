// Entries of an instance's mods/ folder that are no mods (a text file named
// like a jar, a jar cut short, a folder), as every area names them: the back
// end words each one "Skipped mods/x.jar: it is ...", the page lists them
// under "Left out" with the file and its reason.

import { html, raw } from './dom.js';
import { icon } from './icons.js';

// The notes that name a skipped entry, apart from the other texts.
export function splitSkippedMods(texts) {
  const skipped = [];
  const rest = [];
  for (const text of texts ?? []) {
    const m = /^Skipped (.+?): (it .*)$/s.exec(text);
    if (m) skipped.push({ file: m[1], reason: m[2] });
    else rest.push(text);
  }
  return { skipped, rest };
}

// The "Left out" list; empty without skipped entries.
export function skippedModsMarkup(skipped, { id, titleClass }) {
  if (!skipped.length) return '';
  return html`<h3 class="${titleClass}">Left out</h3><ul class="skipped-list" id="${id}">
    ${raw(skipped.map((s) => html`<li>${raw(icon('warning', 'icon icon-sm'))}<div><code>${s.file}</code>
      <span class="skipped-reason">Skipped: ${s.reason}</span></div></li>`).join(''))}</ul>`;
}

// A list of notes from the back end: the skipped entries under "Left out",
// then the other notes (under `warningsTitle` when given).
export function notesMarkup(texts, { prefix, titleClass = 'list-title', warningsTitle = '' }) {
  const { skipped, rest } = splitSkippedMods(texts);
  const left = skipped.length ? html`<div>${raw(skippedModsMarkup(skipped, { id: `${prefix}-skipped`, titleClass }))}</div>` : '';
  const warnings = rest.length ? html`<div>${raw(warningsTitle ? html`<h3 class="${titleClass}">${warningsTitle}</h3>` : '')}
    <ul class="skipped-list" id="${prefix}-warnings">
      ${raw(rest.map((w) => html`<li>${raw(icon('warning', 'icon icon-sm'))}<span class="skipped-reason">${w}</span></li>`).join(''))}</ul></div>` : '';
  return left + warnings;
}
