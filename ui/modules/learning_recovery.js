// The way out of a damaged learning database: telling SQLite's damage from
// other failures, saying it in the page's words, and naming where the old
// file will go before it is moved.

import { html } from './dom.js';
import { failureMarkup } from './program_words.js';

// SQLite's words for a file it cannot read as a database (corrupt pages, a
// broken schema, or something that is no database at all).
const DAMAGE = /\b(database disk image is malformed|file is not a database|malformed database schema)\b/i;

export function isDamagedDatabaseMessage(message) {
  return DAMAGE.test(String(message ?? ''));
}

const DAMAGED = 'the learning database is damaged: SQLite cannot read it';

// A learning store failure as a line of the page says it: SQLite's damage
// in the page's words, other messages as the program gave them.
export function learningFailureText(message) {
  return isDamagedDatabaseMessage(message) ? DAMAGED : String(message ?? '');
}

// The same as a panel's error: SQLite's damage in the page's words with the
// program's own text on a second line; another message as it is, after
// `lead`.
export function learningFailureMarkup(id, message, lead = '') {
  const own = String(message ?? '');
  if (!isDamagedDatabaseMessage(own)) return html`<p class="panel-error" id="${id}">${lead}${own}</p>`;
  return failureMarkup(id, { message: `${DAMAGED.charAt(0).toUpperCase()}${DAMAGED.slice(1)}.`, detail: own });
}

const two = (n) => String(n).padStart(2, '0');

// What the old file is named beside itself: "<name>.corrupt-<UTC
// yyyymmdd-hhmmss>" with the time of the move (the store adds "-2", "-3"
// ... when that name is taken). Before the move its time is not known, and
// the name carries "YYYYMMDD-HHMMSS" in its place.
export function asideName(databasePath, date = null) {
  const stamp = date ? `${date.getUTCFullYear()}${two(date.getUTCMonth() + 1)}${two(date.getUTCDate())}`
    + `-${two(date.getUTCHours())}${two(date.getUTCMinutes())}${two(date.getUTCSeconds())}` : 'YYYYMMDD-HHMMSS';
  return `${databasePath}.corrupt-${stamp}`;
}
