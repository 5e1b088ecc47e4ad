import assert from 'node:assert/strict';
import test from 'node:test';

import { asFailure, failure, failureStatus, failureText } from '../../ui/modules/pregen_next_steps.js';
import { pageWords } from '../../ui/modules/program_words.js';

test('a held world is explained', () => {
  const held = failure('launch', 'managed world appears to be running; session.lock is held', 'Continue');
  assert.match(held.message, /still held by a running server/);
  assert.equal(failureText(held).replace(' \u2014 ', ' '),
    'The world is still held by a running server. Stop it (from its console if this window did not start it), then press Continue again.');
});

test('every failure of the Pre-generation panels ends with a next step', () => {
  // action, message, what the next step says, the cause a panel watches, and
  // the page's words where the program's name a key, a file or a number
  // (the program's text then stays as the detail)
  const cases = [
    ['launch', 'server eula.txt is missing', /^Accept it in the Minecraft EULA card above, then press Start again\.$/, 'eula',
      'The Minecraft EULA is not accepted for this server.'],
    ['launch', 'server EULA is not accepted', /^Accept it in the Minecraft EULA card above/, 'eula',
      'The Minecraft EULA is not accepted for this server.'],
    ['launch', 'no staged ORVEN pregen job', /^Stage the job in the Job card above/, 'job', 'No job is staged for this world.'],
    ['launch', 'managed maxHeapMiB is outside 512..1048576', /Heap \(MiB\) to a whole number from 512 to 1048576/, 'heap',
      'The heap is outside what the server takes.'],
    ['launch', 'managed maxHeapMiB missing', /Heap \(MiB\)/, 'heap', 'The managed world names no heap.'],
    ['launch', 'managed pregen runner is already active', /press Stop server first/, 'running', 'The server already runs this world.'],
    ['launch', 'could not launch managed server: Java exited at once with code 2 and wrote nothing to its log /s/config/orven_pregen/controller.log',
      /^Fix what the server\u2019s log says \(config\/orven_pregen\/controller\.log in the server folder\)/, null],
    ['launch', 'could not launch managed server: Permission denied (os error 13)', /Java executable/, null,
      'The server could not be started. The system refused access to a file or folder.'],
    ['launch', 'managed world profile is not registered', /^Save it in the Managed world card above/, null, 'This managed world is not saved.'],
    ['launch', 'managed world fingerprint changed: expected a, actual b', /press Scan world/, null,
      'The world is not the one the managed world was saved with.'],
    ['launch', 'managed world fingerprint missing', /^Press Scan world/, null, 'The managed world has no fingerprint of its world yet.'],
    ['launch', 'managed runtime artifact checksum mismatch', /^Press Digest/, null, 'The companion jar changed after its digest was taken.'],
    ['launch', 'managed runtimeArtifact missing', /^Choose the companion jar .* and press Digest, then Save, then press Start again\.$/, null,
      'No companion jar is chosen.'],
    ['launch', 'managed runtimeArtifactSha256 missing', /^Press Digest/, null, 'The companion jar has no digest yet.'],
    ['launch', 'runtime artifact is incompatible; expected orven_pregen-neoforge-0.1.0.jar', /press Digest/, null,
      'The companion jar does not fit the loader: it must be named orven_pregen-neoforge-0.1.0.jar.'],
    ['launch', 'managed serverRoot missing', /Enter the server folder/, null, 'The managed world names no server folder.'],
    ['launch', 'managed javaExecutable missing', /full path of the Java executable/, null, 'The managed world names no Java executable.'],
    ['launch', 'managed Java executable must be an existing absolute file', /full path of the Java executable/, null],
    ['launch', 'managed serverJar missing', /Fill in one of them/, null,
      'The managed world names neither a launch argument file nor a server jar.'],
    ['launch', 'managed server launch argument file is missing: x.txt', /launch argument file or the server jar/, null],
    ['launch', 'Is a directory (os error 21)', /can be written, then press Start again\.$/, null,
      'The server could not be started. A folder stands where a file should be.'],
    ['stage', 'managed runtimeArtifact missing', /^Choose the companion jar .*, then press Stage again\.$/, null, 'No companion jar is chosen.'],
    ['stage', 'unsupported managed loader', /^Correct Loader .*, then press Stage again\.$/, null,
      'The loader must be neoforge, fabric or forge, in small letters.'],
    ['stage', 'runtime job profileFingerprint does not match managed profile', /^Press Scan world/, null,
      'The job does not fit the saved managed world.'],
    ['control', 'managed runner was not started by QRN', /^Steer it from its own console\.$/, null,
      'This window did not start the server (it ran before a restart of the workbench).'],
    ['control', 'managed runner is not active', /^Press Continue/, null, 'The server has exited.'],
    ['stop', 'managed runner was not started by QRN', /^Stop it from its own console\.$/, null,
      'This window did not start the server (it ran before a restart of the workbench).'],
    ['stop', 'Broken pipe (os error 32)', /^Press Continue to start it again\.$/, null, 'The server had already exited.'],
    ['verify', 'managed pregen checkpoint changed while world coverage was being scanned', /^Press Verify now again/, null,
      'The server wrote its checkpoint while it was being checked.'],
    ['verify', 'runtime checkpoint jobId does not match', /Verify now again/, null, 'The checkpoint could not be verified.'],
    ['poll', 'invalid managed pregen status: x', /every second/, null],
    ['open', 'invalid stored pregen document: x', /save the managed world again/i, null, 'The stored records of this managed world are damaged.'],
    ['eula', 'managed world profile is not registered', /press the EULA button again/, null, 'This managed world is not saved.'],
    ['editor', 'managed world identity level.dat is missing', /read inside the server folder\), then press Scan world again\.$/, null,
      'The world folder has no level.dat.'],
    ['stage', 'managed worldRoot holds a control character (U+000A); name the folder without it',
      /Enter the server and world folders again/, null, 'A folder\u2019s name holds a line break or another character that cannot be typed.'],
    ['stage', 'managed world path escaped server root', /full path, or its name inside the server folder/, null,
      'The world folder is named from the server folder but leads out of it.'],
    ['editor', 'could not read runtime artifact: No such file or directory (os error 2)', /press Digest/, null,
      'The managed world could not be read or saved. A file or folder was not found.'],
    ['instance', 'instance folder does not exist: /home/u/myPack', /^Pick the instance folder again with Choose/, null,
      'No folder is at this path.'],
    ['instance', 'mods folder does not exist: /home/u/inst/.minecraft/mods', /^This is not the instance folder: .* with Choose\u2026$/, null,
      'This folder has no mods folder.'],
    // A loop of links is there, but nothing can be read through it: said as the Worlds and Sources areas say it.
    ['instance', 'instance folder is a link loop (too many levels of links): /home/u/myPack', /^Pick the instance folder again with Choose/, null,
      '/home/u/myPack is a link loop (too many levels of links), so nothing can be read there.'],
    ['instance', 'mods folder is a link loop (too many levels of links): /home/u/inst/mods', /correct the link, then press Scan\.$/, null,
      '/home/u/inst/mods is a link loop (too many levels of links), so nothing can be read there.'],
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
    ['manifest', 'Invalid pregen manifest JSON: missing field `jobId` at line 1 column 2', /Job manifest card/, null,
      'The manifest\u2019s Job id field is missing.'],
    ['manifest', 'Pregen manifest safety.requiresEulaConfirmation must not be false', /Yes or Not set/, null,
      'Under Safety, \u201cRequires EULA confirmation\u201d may not be No.'],
    ['export', 'Unsupported pregen loader: NeoForge', /then press Export workspace again\.$/, null],
    ['export', 'Invalid pregen manifest JSON: invalid type: integer `5`, expected a string at line 3 column 9',
      /then press Export workspace again\.$/, null, 'The manifest is not in the form the job needs.'],
    ['export', 'Refusing to reuse unmarked workspace; path safety cannot be proven: /t/w', /another test folder/, null],
    ['state', 'Could not read pregen state /t/s.json: gone', /Export workspace again/, null],
    ['plan', 'Explicit EULA confirmation is required before headless launch planning', /Tick \u201cI accept the Minecraft EULA/, 'eula'],
    ['plan', 'Could not resolve disposable workspace /w: No such file or directory (os error 2)', /^Export a workspace first/, null,
      'The workspace folder does not exist.'],
    ['plan', 'Could not resolve disposable workspace : Invalid argument (os error 22)', /^Export a workspace first/, null,
      'The launch was not planned. A path is empty or cannot be used.'],
    ['plan', 'Java command is not allowlisted: javaw', /Enter java as the Java command/, null],
    ['plan', 'Refusing server jar outside disposable workspace: /x.jar', /inside the workspace/, null],
    ['pick', 'decode picked path: not local', /Choose a folder on this computer/, null],
  ];
  for (const [action, message, next, cause, words] of cases) {
    const button = action === 'manifest' ? 'Validate' : 'Start';
    const f = failure(action, message, button);
    const label = `${action}: ${message}`;
    assert.equal(f.message, words ?? message, label);
    assert.equal(f.detail, words ? message : null, label);
    assert.match(f.next ?? '', next, label);
    assert.equal(f.cause, cause, label);
    assert.ok(!f.next.includes('{button}'));
    assert.ok(!/\u2026\./.test(f.next), `${label}: an ellipsis with a full stop`);
  }
});

test('a message that names a key or a system error number is said in the page\u2019s words', () => {
  assert.equal(pageWords('managed runtimeArtifact missing', 'It failed.'), 'It failed.');
  assert.equal(pageWords('could not read /home/u/myWorld/level.dat: gone'), null, 'a path is no key');
  assert.equal(pageWords('Could not read x: No space left on device (os error 28)', 'It failed.'), 'It failed. The disk is full.');
  assert.equal(pageWords('Could not read x: Exec format error (os error 8)'), 'The system refused the operation.');
  assert.equal(pageWords('could not inspect session.lock: it is a link to /w/lock, which cannot be opened (Operation not '
    + 'permitted (os error 1)); remove the link', 'It failed.'), 'It failed. The system refused access to a file or folder.');
  assert.equal(pageWords('The server exited at once'), null);
});

test('messages already in the page\u2019s words get no second step, and other panels none', () => {
  assert.equal(failure('manifest', "The job manifest's Seed is empty. Fill it in, then validate again.", 'Validate').next, null);
  assert.equal(failure('export', 'The test folder /home/u/.minecraft/t is inside a launcher or game folder, where the dry run never writes. Choose a folder of its own.').next, null);
  assert.deepEqual(failure(undefined, 'unsupported managed loader'), { message: 'unsupported managed loader', next: null, cause: null, detail: null });
  assert.deepEqual(failure('stream-start', 'x'), { message: 'x', next: null, cause: null, detail: null });
});

// A record another user could have written is refused in words that end
// with what to do about it; no panel adds a step of its own (pressing the
// button again, or checking that a folder can be written, would not help).
test('a refusal of a record another user could have written keeps only its own advice', () => {
  const refusal = "the managed world's settings (/root/.config/orven.strandel/pregen-controller/managed-world-p1.json) are not "
    + 'used: /root/.config/orven.strandel is not private: its mode 0775 lets its group or others write it, so another user '
    + 'could have changed what it holds, and making it private now would not make that trustworthy; nothing was changed. '
    + 'Check the files in it before you make it private again, or move it aside and let the program make a new one; moving '
    + "it aside loses the program's settings, the managed worlds' among them.";
  for (const action of ['stage', 'eula', 'launch', 'control', 'verify', 'poll', 'open', 'list', 'editor']) {
    assert.deepEqual(failure(action, refusal, 'Start'), { message: refusal, next: null, cause: null, detail: null }, action);
  }
  assert.equal(failureText(failure('stage', refusal)), refusal);
  assert.ok(!/then press|try again|can be written/.test(failureText(failure('eula', refusal))));
});

test('a failure already made is kept, and the status line joins its two parts', () => {
  const made = failure('launch', 'server EULA is not accepted', 'Start');
  assert.equal(asFailure('mods', made), made);
  assert.equal(asFailure('mods', 'select at least one mod for the server').next.startsWith('Tick'), true);
  assert.equal(failureText(made), `The Minecraft EULA is not accepted for this server. \u2014 ${made.next}`);
  // The status line leads with what failed unless the page's words say it.
  assert.equal(failureStatus('The launch was not planned', failure('plan', 'Java command is not allowlisted: javaw')),
    'The launch was not planned: Java command is not allowlisted: javaw \u2014 Enter java as the Java command, then press Plan launch again.');
  assert.equal(failureStatus('The launch was not planned', failure('plan', 'Could not resolve disposable workspace : Invalid argument (os error 22)')),
    'The launch was not planned. A path is empty or cannot be used. \u2014 Export a workspace first (its folder fills in Workspace), then press Plan launch again.');
  assert.equal(failureText('plain'), 'plain');
  assert.equal(failureText(null), '');
});
