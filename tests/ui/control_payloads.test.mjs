// Payloads of control requests: refused as a whole, naming the key.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const P = await import('../../ui/modules/control_payloads.js');

function refusal(fn) {
  try {
    fn();
  } catch (error) {
    assert.ok(error instanceof P.PayloadError, String(error));
    return [error.key, error.message];
  }
  assert.fail('no refusal');
}

test('no payload, null and an empty object are the same; other values are refused', () => {
  assert.deepEqual(P.payloadObject(null, 'x'), {});
  assert.deepEqual(P.payloadObject(undefined, 'x'), {});
  P.emptyPayload({}, 'viewport.get');
  assert.deepEqual(refusal(() => P.emptyPayload([], 'viewport.get')), [null, 'viewport.get takes a JSON object (or null) as payload.']);
  assert.deepEqual(refusal(() => P.emptyPayload('x', 'render.viewport'))[0], null);
  assert.deepEqual(refusal(() => P.emptyPayload({ now: true }, 'render.viewport')), ['now', "Unknown render.viewport key 'now'."]);
});

test('region requests need four block bounds in order, and an optional grid size', () => {
  const region = { minBlockX: -512, minBlockZ: -256, maxBlockX: 512, maxBlockZ: 256 };
  assert.deepEqual(P.regionAnalyticsRequest(region), { region, gridSize: null });
  assert.deepEqual(P.regionAnalyticsRequest({ ...region, gridSize: 64 }).gridSize, 64);
  for (const [change, key, message] of [
    [{ minBlockX: undefined }, 'minBlockX', "Missing key 'minBlockX'."],
    [{ maxBlockZ: '256' }, 'maxBlockZ', "Key 'maxBlockZ' must be a number of blocks within 30,000,000."],
    [{ minBlockZ: 3e7 + 1 }, 'minBlockZ', "Key 'minBlockZ' must be a number of blocks within 30,000,000."],
    [{ maxBlockX: -512 }, 'maxBlockX', "Key 'maxBlockX' must be greater than 'minBlockX'."],
    [{ maxBlockZ: -300 }, 'maxBlockZ', "Key 'maxBlockZ' must be greater than 'minBlockZ'."],
    [{ gridSize: 0 }, 'gridSize', "Key 'gridSize' must be a whole number from 1 to 1024."],
    [{ gridSize: 1025 }, 'gridSize', "Key 'gridSize' must be a whole number from 1 to 1024."],
    [{ gridSize: 8.5 }, 'gridSize', "Key 'gridSize' must be a whole number from 1 to 1024."],
    [{ topN: 3 }, 'topN', "Unknown analytics.region key 'topN'."],
  ]) {
    const payload = { ...region, ...change };
    for (const k of Object.keys(payload)) if (payload[k] === undefined) delete payload[k];
    assert.deepEqual(refusal(() => P.regionAnalyticsRequest(payload)), [key, message]);
  }
  assert.deepEqual(P.viewportAnalyticsRequest(null), { gridSize: null });
  assert.deepEqual(P.viewportAnalyticsRequest({ gridSize: 32 }), { gridSize: 32 });
  assert.deepEqual(refusal(() => P.viewportAnalyticsRequest({ minBlockX: 0 })), ['minBlockX', "Unknown analytics.viewport key 'minBlockX'."]);
});

test('profile.inspect takes a path or nothing', () => {
  assert.deepEqual(P.profileInspectRequest(null), { profilePath: null });
  assert.deepEqual(P.profileInspectRequest({ profilePath: null }), { profilePath: null });
  assert.deepEqual(P.profileInspectRequest({ profilePath: '/p' }), { profilePath: '/p' });
  assert.deepEqual(refusal(() => P.profileInspectRequest({ profilePath: '  ' }))[0], 'profilePath');
  assert.deepEqual(refusal(() => P.profileInspectRequest({ profilePath: 7 }))[0], 'profilePath');
  assert.deepEqual(refusal(() => P.profileInspectRequest({ path: '/p' })), ['path', "Unknown profile.inspect key 'path'."]);
});
