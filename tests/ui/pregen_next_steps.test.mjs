import assert from 'node:assert/strict';
import test from 'node:test';

import { asFailure, failure, failureText } from '../../ui/modules/pregen_next_steps.js';

test('a held world is explained', () => {
  const held = failure('launch', 'managed world appears to be running; session.lock is held', 'Continue');
  assert.match(held.message, /still held by a running server/);
  assert.equal(failureText(held).replace(' \u2014 ', ' '),
    'The world is still held by a running server. Stop it (from its console if this window did not start it), then press Continue again.');
});

test('every failure of the Run, Server and Dry-run panels ends with a next step', () => {
  // action, message, what the next step says, the cause a panel watches
  const cases = [
    ['launch', 'server eula.txt is missing', /^Accept the Minecraft EULA in the card above .*press Start again\.$/, 'eula'],
    ['launch', 'server EULA is not accepted', /^Accept the Minecraft EULA in the card above/, 'eula'],
    ['launch', 'no staged ORVEN pregen job', /^Stage the job in the Job card above/, 'job'],
    ['launch', 'managed maxHeapMiB is outside 512..1048576', /Heap \(MiB\) to a whole number from 512 to 1048576/, 'heap'],
    ['launch', 'managed maxHeapMiB missing', /Heap \(MiB\)/, 'heap'],
    ['launch', 'managed pregen runner is already active', /press Stop server first/, 'running'],
    ['launch', 'could not launch managed server: Java exited at once with code 2 and wrote nothing to its log /s/config/orven_pregen/controller.log',
      /^Fix what the server\u2019s log says \(config\/orven_pregen\/controller\.log in the server folder\)/, null],
    ['launch', 'could not launch managed server: Permission denied (os error 13)', /Java executable/, null],
    ['launch', 'managed world profile is not registered', /^Save this managed world in the Managed world card above/, null],
    ['launch', 'managed world fingerprint changed: expected a, actual b', /press Scan world/, null],
    ['launch', 'managed runtime artifact checksum mismatch', /press Digest/, null],
    ['launch', 'managed Java executable must be an existing absolute file', /full path of the Java executable/, null],
    ['launch', 'managed server launch argument file is missing: x.txt', /launch argument file or the server jar/, null],
    ['launch', 'Is a directory (os error 21)', /can be written, then press Start again\.$/, null],
    ['control', 'managed runner was not started by QRN', /steer it from its own console/, null],
    ['control', 'managed runner is not active', /press Continue/, null],
    ['stop', 'managed runner was not started by QRN', /stop it from its own console/, null],
    ['stop', 'Broken pipe (os error 32)', /already exited/, null],
    ['verify', 'managed pregen checkpoint changed while world coverage was being scanned', /press Verify now again/, null],
    ['verify', 'runtime checkpoint jobId does not match', /Verify now again/, null],
    ['poll', 'invalid managed pregen status: x', /every second/, null],
    ['open', 'invalid stored pregen document: x', /save the managed world again/, null],
    ['instance', 'instance folder does not exist: /home/u/inst', /^Pick the instance folder again with Choose/, null],
    ['instance', 'mods folder does not exist: /home/u/inst/.minecraft/mods', /the one with mods and saves/, null],
    ['server', 'unsupported NeoForge version: 21+1', /NeoForge version such as 21\.1\.77/, null],
    ['server', 'could not reach the NeoForge download (https://x): timeout', /internet connection/, null],
    ['server', 'NeoForge 99.9 is not available for download: 404', /Check the NeoForge version/, null],
    ['server', 'NeoForge installer failed: a | b', /installer\u2019s last lines/, null],
    ['server', 'the NeoForge installer did not produce libraries/x/unix_args.txt', /Force reinstall/, null],
    ['mods', 'select at least one mod for the server', /Tick at least one mod/, null],
    ['mods', 'mod is missing from the instance: a.jar', /press Scan in the Instance card/, null],
    ['validate', 'could not start the server for validation: No such file', /Java executable that runs/, null],
    ['validate', 'the Minecraft EULA must be accepted by the operator', /Tick \u201cI accept the Minecraft EULA/, 'eula'],
    ['manifest', 'Unsupported pregen loader: NeoForge', /Set Loader to neoforge or unknown, then press Validate again\.$/, null],
    ['manifest', 'Invalid pregen manifest JSON: missing field jobId', /Job manifest card/, null],
    ['export', 'Unsupported pregen loader: NeoForge', /then press Export workspace again\.$/, null],
    ['export', 'Refusing to reuse unmarked workspace; path safety cannot be proven: /t/w', /another test folder/, null],
    ['state', 'Could not read pregen state /t/s.json: gone', /Export workspace again/, null],
    ['plan', 'Explicit EULA confirmation is required before headless launch planning', /Tick \u201cI accept the Minecraft EULA/, 'eula'],
    ['plan', 'Java command is not allowlisted: javaw', /Enter java as the Java command/, null],
    ['plan', 'Refusing server jar outside disposable workspace: /x.jar', /inside the workspace/, null],
    ['pick', 'decode picked path: not local', /Choose a folder on this computer/, null],
  ];
  for (const [action, message, next, cause] of cases) {
    const button = action === 'manifest' ? 'Validate' : 'Start';
    const f = failure(action, message, button);
    assert.equal(f.message, message, `${action}: ${message}`);
    assert.match(f.next ?? '', next, `${action}: ${message}`);
    assert.equal(f.cause, cause, `${action}: ${message}`);
    assert.ok(!f.next.includes('{button}'));
  }
});

test('messages already in the page\u2019s words get no second step, and other panels none', () => {
  assert.equal(failure('manifest', "The job manifest's Seed is empty. Fill it in, then validate again.", 'Validate').next, null);
  assert.equal(failure('export', 'The test folder /home/u/.minecraft/t is inside a launcher or game folder, where the dry run never writes. Choose a folder of its own.').next, null);
  assert.deepEqual(failure(undefined, 'unsupported managed loader'), { message: 'unsupported managed loader', next: null, cause: null });
  assert.deepEqual(failure('stream-start', 'x'), { message: 'x', next: null, cause: null });
});

test('a failure already made is kept, and the status line joins its two parts', () => {
  const made = failure('launch', 'server EULA is not accepted', 'Start');
  assert.equal(asFailure('mods', made), made);
  assert.equal(asFailure('mods', 'select at least one mod for the server').next.startsWith('Tick'), true);
  assert.equal(failureText(made), `server EULA is not accepted \u2014 ${made.next}`);
  assert.equal(failureText('plain'), 'plain');
  assert.equal(failureText(null), '');
});
