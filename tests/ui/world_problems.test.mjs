// What the Worlds area says about files it could not read.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const P = await import('../../ui/modules/world_problems.js');

const record = {
  damagedRegions: [
    { regionX: 1, regionZ: 0, family: 'region', path: 'region/r.1.0.mca', message: 'Anvil region is missing its 8192-byte header: /w/region/r.1.0.mca' },
    { regionX: 1, regionZ: 0, family: 'poi', path: 'poi/r.1.0.mca', message: 'Anvil region /w/poi/r.1.0.mca is a folder, not a region file.' },
  ],
  warnings: [{ path: 'region/backup.mca', message: 'Skipped backup.mca: it is not a region file name (r.<x>.<z>.mca with whole numbers).' }],
};

test('chunks of a damaged region name its files under the pointer', () => {
  const index = P.damagedRegions(record);
  assert.equal(P.damagedRegionText(index, 32, 0),
    'region/r.1.0.mca could not be read: Anvil region is missing its 8192-byte header: /w/region/r.1.0.mca \u00b7 '
    + 'poi/r.1.0.mca could not be read: Anvil region /w/poi/r.1.0.mca is a folder, not a region file.');
  assert.equal(P.damagedRegionText(index, 63, 31), P.damagedRegionText(index, 32, 0));
  assert.equal(P.damagedRegionText(index, 31, 0), null);
  assert.equal(P.damagedRegionText(P.damagedRegions({}), 0, 0), null);
});

test('the card lists damaged and skipped files, escaped, and is absent without them', () => {
  const markup = P.coverageProblemsMarkup(record);
  assert.match(markup, /id="worlds-damaged-regions"/);
  assert.match(markup, /<code>region\/backup\.mca<\/code> Skipped backup\.mca: it is not a region file name \(r\.&lt;x&gt;\.&lt;z&gt;\.mca/);
  assert.equal(P.coverageProblemsMarkup({ damagedRegions: [], warnings: [] }), '');
  assert.equal(P.coverageProblemsMarkup(null), '');
});

test('damaged regions are painted once each where the map shows them', () => {
  const rects = [];
  const ctx = { fillRect: (...r) => rects.push(r), fillStyle: null };
  P.drawDamagedRegions(ctx, P.damagedRegions(record), { centerX: 0, centerZ: 0, pixelsPerChunk: 2 }, 200, 100);
  assert.deepEqual(rects, [[164, 50, 64, 64]]);
  assert.equal(ctx.fillStyle, P.DAMAGED_FILL);
});
