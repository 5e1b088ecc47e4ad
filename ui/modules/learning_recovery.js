// The way out of a damaged learning database: telling SQLite's damage from
// other failures, and naming where the old file will go before it is moved.

// SQLite's words for a file it cannot read as a database (corrupt pages, a
// broken schema, or something that is no database at all).
const DAMAGE = /\b(database disk image is malformed|file is not a database|malformed database schema)\b/i;

export function isDamagedDatabaseMessage(message) {
  return DAMAGE.test(String(message ?? ''));
}

const two = (n) => String(n).padStart(2, '0');

// The name the old file gets beside itself: "<name>.corrupt-<UTC yyyymmdd-hhmmss>"
// (the store adds "-2", "-3" ... when that name is taken).
export function asideName(databasePath, date = new Date()) {
  const stamp = `${date.getUTCFullYear()}${two(date.getUTCMonth() + 1)}${two(date.getUTCDate())}`
    + `-${two(date.getUTCHours())}${two(date.getUTCMinutes())}${two(date.getUTCSeconds())}`;
  return `${databasePath}.corrupt-${stamp}`;
}
