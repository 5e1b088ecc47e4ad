// Telling a damaged learning database from other failures, and naming the old file's new place.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const R = await import('../../ui/modules/learning_recovery.js');

test('only SQLite damage offers the way out', () => {
  const cases = [
    ['read learning database schema version: file is not a database', true],
    ['upsert learning profile p: database disk image is malformed', true],
    ['migrate learning database to v1: Database disk image is malformed', true],
    ['read learning database schema version: malformed database schema (t) - near "x"', true],
    ['learning database schema v3 is newer than supported v2', false],
    ['open learning database /x/y.sqlite3: unable to open database file', false],
    ['upsert learning profile p: attempt to write a readonly database', false],
    ['upsert learning profile p: database is locked', false],
    ['', false],
    [undefined, false],
  ];
  for (const [message, damaged] of cases) assert.equal(R.isDamagedDatabaseMessage(message), damaged, String(message));
});

test('the old file keeps its name with the UTC time of the move after it', () => {
  assert.equal(R.asideName('/home/u/.local/share/x/learning/worldgen-learning-v1.sqlite3', new Date(Date.UTC(2026, 2, 5, 7, 8, 9))),
    '/home/u/.local/share/x/learning/worldgen-learning-v1.sqlite3.corrupt-20260305-070809');
  assert.equal(R.asideName('db', new Date(Date.UTC(2026, 11, 31, 23, 59, 59, 999))), 'db.corrupt-20261231-235959');
});

test('before the move the new name carries the pattern of its time, not a time it will not have', () => {
  assert.equal(R.asideName('/d/worldgen-learning-v1.sqlite3'), '/d/worldgen-learning-v1.sqlite3.corrupt-YYYYMMDD-HHMMSS');
});

test('damage is said in the page\'s words, with the program\'s text on a line of its own', () => {
  const damaged = 'upsert learning profile vanilla:1.21.1:minecraft:overworld: database disk image is malformed';
  assert.equal(R.learningFailureText(damaged), 'the learning database is damaged: SQLite cannot read it');
  assert.equal(R.learningFailureMarkup('e', damaged, 'Learning store: '),
    '<p class="panel-error" id="e">The learning database is damaged: SQLite cannot read it.'
    + ` <code class="panel-error-detail" id="e-detail">${damaged}</code></p>`);
  // Other failures are the program's words already.
  const locked = 'upsert learning profile p: database is locked';
  assert.equal(R.learningFailureText(locked), locked);
  assert.equal(R.learningFailureMarkup('e', locked, 'Learning store: '), `<p class="panel-error" id="e">Learning store: ${locked}</p>`);
});
