// The program's messages in the page's words where they name a JSON key or
// a raw system error number: what failed, said plainly, while the panel
// keeps the program's own text on a line under it.

import { html, raw } from './dom.js';

// System errors by number.
const SYSTEM_WORDS = {
  1: 'The system refused access to a file or folder.',
  2: 'A file or folder was not found.',
  5: 'The disk reported a read or write error.',
  13: 'The system refused access to a file or folder.',
  17: 'Something already stands where a file or folder was to be made.',
  20: 'A path runs through a file where a folder should be.',
  21: 'A folder stands where a file should be.',
  22: 'A path is empty or cannot be used.',
  28: 'The disk is full.',
  30: 'The disk is mounted read-only.',
  32: 'The other program had already ended.',
  36: 'A path is too long.',
  39: 'A folder that was to be replaced is not empty.',
};

// The page's words for `message` when it names a JSON key (a camelCase
// word outside the paths it quotes) or a system error number (at its end,
// or inside, as in "it cannot be opened (... (os error 1)); remove it"),
// `lead` (what failed) first; null for a message in plain words.
export function pageWords(message, lead = '') {
  const text = String(message);
  const errno = /\(os error (\d+)\)(?!.*\(os error \d+\))/s.exec(text);
  const words = text.split(/\s+/).filter((w) => !w.includes('/'));
  const namesKey = words.some((w) => /^[`'"(]?[a-z]+[A-Z][A-Za-z0-9]*\b/.test(w) || /^[a-z]+\.[a-z]+[A-Z]/.test(w));
  if (!errno && !namesKey) return null;
  const said = errno ? (SYSTEM_WORDS[errno[1]] ?? 'The system refused the operation.') : '';
  return [lead, said].filter(Boolean).join(' ') || 'The program refused this.';
}

// A path that leads into a loop of symbolic links: something is there, but
// nothing can be read through it. Every area says it alike.
export function linkLoopText(path) {
  return `${path} is a link loop (too many levels of links), so nothing can be read there.`;
}

// A message whose first line is in the page's words and whose next lines
// are the program's own text (the system's, with its error number), as
// failureMarkup takes it; a message of one line is all words.
export function programLines(text) {
  const [message, ...rest] = String(text).split('\n');
  return { message, detail: rest.join(' ') || null, next: null };
}

// A failure's message, the program's own text under it where the message
// says it in the page's words, and its next step, each on a line of its
// own. `id` names the paragraph; the two lines are `${id}-detail` and
// `${id}-next`. A failure no longer about what the form holds is `hidden`
// with its room kept (keepRoom in dom.js).
export function failureMarkup(id, f, { hidden = false } = {}) {
  if (!f) return '';
  const { message, next, detail } = typeof f === 'string' ? { message: f, next: null, detail: null } : f;
  const kept = raw(hidden ? 'class="panel-error keeps-room" hidden' : 'class="panel-error"');
  return html`<p ${kept} id="${id}">${message}${
    raw(detail ? html` <code class="panel-error-detail" id="${id}-detail">${detail}</code>` : '')}${
    raw(next ? html` <span class="panel-next-step" id="${id}-next">${next}</span>` : '')}</p>`;
}
