import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  defaultRegionRoot, formFromDocument, heapProblem, jobBlocker, jobChunkCount, jobChunks, jobFieldProblems,
  managedWorldDocument, MAX_JOB_CHUNKS, profileIdProblem, relativeToServer, runtimeJob, saveBlocker, siblingRoot,
  underServer, validProfileId, worldFolderUnderServer,
} from '../../ui/modules/pregen_managed_world.js';

test('chunk counts match the listed chunks for both shapes', () => {
  for (const shape of ['square', 'circle']) {
    for (const radius of [0, 1, 2, 7, 30]) {
      const job = { centerX: 5, centerZ: -3, radius, shape };
      const chunks = jobChunks(job);
      assert.equal(jobChunkCount(job), chunks.length, `${shape} ${radius}`);
      assert.equal(new Set(chunks.map((c) => `${c.x},${c.z}`)).size, chunks.length);
    }
  }
  assert.deepEqual(jobChunks({ centerX: 5, centerZ: -3, radius: 0, shape: 'circle' }), [{ x: 5, z: -3 }]);
  assert.deepEqual(jobChunks({ centerX: 0, centerZ: 0, radius: 1, shape: 'circle' }),
    [{ x: 0, z: -1 }, { x: -1, z: 0 }, { x: 0, z: 0 }, { x: 1, z: 0 }, { x: 0, z: 1 }]);
  assert.equal(jobChunkCount({ radius: 1, shape: 'square' }), 9);
});

test('a job over a million chunks is refused before anything is listed', () => {
  const base = { centerX: 0, centerZ: 0, shape: 'square', jobId: 'j1' };
  assert.equal(jobBlocker({ ...base, radius: 499 }), null);  // 999 x 999
  assert.equal(jobChunkCount({ ...base, radius: 500 }), 1_002_001);
  assert.match(jobBlocker({ ...base, radius: 500 }), /1,002,001 chunks is more than the 1,000,000/);
  assert.ok(jobChunkCount({ radius: 564, shape: 'circle' }) <= MAX_JOB_CHUNKS);
  assert.ok(jobChunkCount({ radius: 565, shape: 'circle' }) > MAX_JOB_CHUNKS);
  const cases = [
    [{ ...base, radius: -1 }, /radius/],
    [{ ...base, radius: 1.5 }, /radius/],
    [{ ...base, radius: 2, centerX: 0.5 }, /centre/],
    [{ ...base, radius: 2, jobId: 'a b' }, /job id/],
    [{ ...base, radius: 2, jobId: '' }, /job id/],
  ];
  for (const [job, message] of cases) assert.match(jobBlocker(job), message);
});

test('the editor fields become the stored document and come back', () => {
  const form = {
    profileId: 'p1', serverRoot: '/srv/mc', worldRoot: '/srv/mc/world', externalWorld: false, fingerprint: 'ab',
    loader: 'neoforge', dimensions: [{ dimensionId: 'minecraft:overworld', regionRoot: 'region' }],
    runtimeArtifact: 'mods/orven_pregen-neoforge-0.1.0.jar', runtimeArtifactSha256: 'cd', javaExecutable: '/usr/bin/java',
    launchArgsFile: 'libraries/x/unix_args.txt', serverJar: '', maxHeapMiB: '4096',
  };
  const doc = managedWorldDocument(form, { protectionZones: [1], runtime: { serverJar: 'old.jar' } });
  assert.equal(doc.schema, 'orven-strandel.pregen-managed-world.v2');
  assert.deepEqual(doc.protectionZones, [1]);
  assert.deepEqual(doc.dimensions, [{ dimensionId: 'minecraft:overworld', regionRoot: 'region', entityRoot: 'entities', poiRoot: 'poi' }]);
  assert.equal(doc.runtime.maxHeapMiB, 4096);
  assert.equal(doc.runtime.serverJar, undefined);
  assert.deepEqual(formFromDocument(doc), { ...form, maxHeapMiB: 4096 });
  const job = runtimeJob(doc, { dimensionId: 'minecraft:overworld', jobId: 'j', centerX: 0, centerZ: 0, radius: 0, shape: 'square' });
  assert.deepEqual(job, {
    schema: 'orven-strandel.pregen-runtime-job.v2', operation: 'generate', profileId: 'p1', profileFingerprint: 'ab',
    dimensionId: 'minecraft:overworld', jobId: 'j', chunks: [{ x: 0, z: 0 }],
  });
});

test('paths and ids', () => {
  assert.equal(relativeToServer('/srv/mc/', '/srv/mc/mods/a.jar'), 'mods/a.jar');
  assert.equal(relativeToServer('/srv/mc', '/srv/mcx/a.jar'), '/srv/mcx/a.jar');
  assert.equal(underServer('/srv/mc/', 'world'), '/srv/mc/world');
  assert.equal(underServer('/srv/mc', '/elsewhere/w'), '/elsewhere/w');
  assert.equal(defaultRegionRoot('minecraft:the_nether'), 'DIM-1/region');
  assert.equal(defaultRegionRoot('minecraft:overworld'), 'region');
  assert.equal(defaultRegionRoot('mod:deep'), 'dimensions/mod/deep/region');
  assert.equal(siblingRoot('DIM-1/region', 'entities'), 'DIM-1/entities');
  assert.equal(siblingRoot('region/', 'poi'), 'poi');
  assert.equal(siblingRoot('dimensions/mod/deep/region', 'poi'), 'dimensions/mod/deep/poi');
  assert.ok(validProfileId('A-b_9'));
  assert.ok(!validProfileId('a.b'));
  assert.ok(!validProfileId('x'.repeat(97)));
});

// The server folder scan names a world as the server does (its
// level-name, such as world): the form reads and saves it in the server
// folder, and refuses a name that leads out of it.
test('a world folder named from the server folder is read there', () => {
  assert.deepEqual(worldFolderUnderServer('/srv/mc/', 'world'), { path: '/srv/mc/world', problem: null });
  assert.deepEqual(worldFolderUnderServer('/srv/mc', 'worlds/main'), { path: '/srv/mc/worlds/main', problem: null });
  assert.deepEqual(worldFolderUnderServer('/srv/mc', '/elsewhere/w'), { path: '/elsewhere/w', problem: null });
  assert.match(worldFolderUnderServer('/srv/mc', '../w').problem, /must lie inside it/);
  assert.match(worldFolderUnderServer('/srv/mc', 'w/../../x').problem, /must lie inside it/);
  assert.match(worldFolderUnderServer('', 'world').problem, /^Enter the server folder first/);
  const form = {
    profileId: 'p1', serverRoot: '/srv/mc', worldRoot: 'world', externalWorld: false, fingerprint: 'ab', loader: 'neoforge',
    dimensions: [], runtimeArtifact: '', runtimeArtifactSha256: '', javaExecutable: '', launchArgsFile: '', serverJar: 'server.jar',
    maxHeapMiB: 4096,
  };
  assert.equal(managedWorldDocument(form).worldRoot, '/srv/mc/world');
  assert.equal(saveBlocker(form), null);
  assert.match(saveBlocker({ ...form, worldRoot: '../world' }), /must lie inside it/);
});

test('Save says why it waits, and the id rule names the allowed letters', () => {
  assert.equal(profileIdProblem('main-world'), null);
  assert.match(profileIdProblem(''), /^Enter a profile id\. Use 1 to 96 plain letters/);
  assert.match(profileIdProblem('Meine Welt \u00fc'), /no spaces or accents/);
  const form = { profileId: 'p1', serverRoot: '/srv', worldRoot: '/srv/world', launchArgsFile: '', serverJar: 'server.jar', maxHeapMiB: 4096 };
  assert.equal(saveBlocker(form), null);
  assert.equal(saveBlocker({ ...form, serverJar: '', launchArgsFile: 'libraries/x/unix_args.txt' }), null);
  assert.match(saveBlocker({ ...form, serverJar: '' }), /launch argument file or the server jar/);
  assert.match(saveBlocker({ ...form, profileId: 'Meine Welt' }), /no spaces or accents/);
  assert.match(saveBlocker({ ...form, serverRoot: '' }), /server folder/);
  assert.match(saveBlocker({ ...form, worldRoot: '' }), /world folder/);
});

test('a heap outside what the launch takes is marked and not saved', () => {
  const form = { profileId: 'p1', serverRoot: '/srv', worldRoot: '/srv/world', launchArgsFile: '', serverJar: 'server.jar' };
  for (const heap of [512, '512', ' 4096 ', 1048576, '+2048']) {
    assert.equal(heapProblem(heap), null, String(heap));
    assert.equal(saveBlocker({ ...form, maxHeapMiB: heap }), null, String(heap));
  }
  for (const heap of [100, '511', 1048577, '2048.0', '2048.5', '-4096', '4 GiB', '', null, undefined, NaN]) {
    assert.match(heapProblem(heap) ?? '', /^A whole number of MiB from 512 to 1048576/, String(heap));
    assert.match(saveBlocker({ ...form, maxHeapMiB: heap }) ?? '', /^Correct Heap \(MiB\)/, String(heap));
  }
});

test('each job field has its own rule', () => {
  const job = { centerX: '0', centerZ: '-12', radius: '8', shape: 'square', jobId: 'job-1' };
  assert.deepEqual(jobFieldProblems(job), { radius: null, centerX: null, centerZ: null, jobId: null });
  const cases = [
    [{ radius: '-1' }, 'radius', /^The radius must be a whole number/],
    [{ radius: '2.5' }, 'radius', /^The radius must be a whole number/],
    [{ radius: '' }, 'radius', /^The radius must be a whole number/],
    [{ radius: '600' }, 'radius', /^1,442,401 chunks is more than the 1,000,000/],
    [{ centerX: '1.5' }, 'centerX', /^The centre must be a whole chunk number from -1,875,000 to 1,875,000/],
    [{ centerX: '1875001' }, 'centerX', /^The centre must be/],
    [{ centerZ: '1e3' }, 'centerZ', /^The centre must be/],
    [{ jobId: 'job 1' }, 'jobId', /^The job id is not usable\. .*job-1/],
  ];
  for (const [change, key, rule] of cases) {
    const problems = jobFieldProblems({ ...job, ...change });
    assert.match(problems[key] ?? '', rule, JSON.stringify(change));
    // Only that field is marked.
    for (const other of Object.keys(problems)) if (other !== key) assert.equal(problems[other], null, `${JSON.stringify(change)} ${other}`);
    assert.equal(jobBlocker({ ...job, ...change }), problems[key]);
  }
  assert.equal(jobFieldProblems({ ...job, centerX: '-1875000', centerZ: '+1875000' }).centerX, null);
});
