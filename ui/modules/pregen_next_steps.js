// What to do after a failure in the panels of the Pre-generation area, in
// the page's words. A message in plain words stays as the program said it;
// one that names a JSON key or a raw system error number is said in the
// page's words, with the program's text kept on a second line (`detail`).
// The next step follows. A failure may name its cause, so a panel can drop
// the message once the cause is gone (the EULA accepted, a job staged, the
// server stopped).
//
// Rules are [match, next, cause]: `match` a message prefix or a pattern;
// `next` the step ("{button}" becomes the button pressed), or a pair
// [replacement, step] when the program's words are replaced (the
// replacement may be a function of the pattern's match); `cause` a name the
// panel watches, or nothing.

import { MANIFEST_FIELDS, SAFETY_FLAGS } from './pregen_manifest.js';
import { linkLoopText, pageWords } from './program_words.js';

const MANAGED = 'in the Managed world card above';

// The label the Job manifest card shows for a manifest key, or null.
const fieldLabel = (key) => [...MANIFEST_FIELDS, ...SAFETY_FLAGS].find((f) => f.key === key)?.label ?? null;

// The managed world's document, read by every command of the Run panel and
// by staging.
const documentRules = (again) => [
  ['managed world profile is not registered', ['This managed world is not saved.', `Save it ${MANAGED}, then ${again}.`]],
  ['managed serverRoot missing', ['The managed world names no server folder.', `Enter the server folder ${MANAGED}, save, then ${again}.`]],
  ['managed worldRoot missing', ['The managed world names no world folder.', `Enter the world folder ${MANAGED}, save, then ${again}.`]],
  [/^(managed roots must be absolute|managed world must stay under|external managed world|managed world root has no)/,
    `Correct the server and world folders ${MANAGED}, save, then ${again}.`],
  [/^managed (serverRoot|worldRoot) holds a control character/,
    ['A folder\u2019s name holds a line break or another character that cannot be typed.',
      `Enter the server and world folders again ${MANAGED}, save, then ${again}.`]],
  ['managed world identity level.dat is missing',
    `The world folder has no level.dat: choose the world folder again ${MANAGED}, save, then ${again}.`],
  ['managed world path escaped server root', ['The world folder is named from the server folder but leads out of it.',
    `Enter the world folder\u2019s full path, or its name inside the server folder, ${MANAGED}, save, then ${again}.`]],
  ['managed world fingerprint missing', ['The managed world has no fingerprint of its world yet.',
    `Press Scan world ${MANAGED}, save, then ${again}.`]],
  ['managed world fingerprint', ['The world is not the one the managed world was saved with.',
    `If it is the right world, press Scan world ${MANAGED}, save, then ${again}.`]],
  [/^managed dimension .* has no region root/, `Press Scan world ${MANAGED} to fill in the region folders, save, then ${again}.`],
  ['managed runtime path escaped server root',
    `The companion jar, argument file and server jar must lie inside the server folder: correct them ${MANAGED}, save, then ${again}.`],
  ['managed runtime missing', ['The managed world has no companion jar, Java or heap yet.',
    `Fill them in ${MANAGED}, press Digest, save, then ${again}.`]],
  ['managed loader missing', ['The managed world names no loader.', `Enter neoforge as Loader ${MANAGED}, save, then ${again}.`]],
  ['unsupported managed loader', ['The loader must be neoforge, fabric or forge, in small letters.',
    `Correct Loader ${MANAGED}, save, then ${again}.`]],
  ['managed runtimeArtifact missing', ['No companion jar is chosen.',
    `Choose the companion jar ${MANAGED} and press Digest, then Save, then ${again}.`]],
  ['managed runtimeArtifactSha256 missing', ['The companion jar has no digest yet.',
    `Press Digest beside the companion jar ${MANAGED}, then Save, then ${again}.`]],
  [/^runtime artifact is incompatible; expected (.*)$/, [(m) => `The companion jar does not fit the loader: it must be named ${m[1]}.`,
    `Choose that jar ${MANAGED} (or correct Loader), press Digest, save, then ${again}.`]],
  ['managed runtime artifact is missing', ['The companion jar is not where the managed world says.',
    `Choose it again ${MANAGED}, press Digest, save, then ${again}.`]],
  ['managed runtime artifact checksum mismatch', ['The companion jar changed after its digest was taken.',
    `Press Digest ${MANAGED}, save, then ${again}.`]],
  ['runner registry lock poisoned', 'Restart the workbench; a server that is running keeps running.'],
];

const launchRules = [
  ['managed world appears to be running; session.lock is held', ['The world is still held by a running server.',
    'Stop it (from its console if this window did not start it), then press {button} again.'], 'held'],
  ...documentRules('press {button} again'),
  ['could not inspect session.lock: ', 'Check that the world folder and its session.lock can be read, then press {button} again.'],
  ['no staged ORVEN pregen job', ['No job is staged for this world.', 'Stage the job in the Job card above, then press {button} again.'], 'job'],
  [/^server (eula\.txt is missing|EULA is not accepted)/, ['The Minecraft EULA is not accepted for this server.',
    'Accept it in the Minecraft EULA card above, then press {button} again.'], 'eula'],
  ['managed javaExecutable missing', ['The managed world names no Java executable.',
    `Enter the full path of the Java executable ${MANAGED}, save, then press {button} again.`]],
  ['managed Java executable must be', `Enter the full path of the Java executable ${MANAGED}, save, then press {button} again.`],
  ['managed serverJar missing', ['The managed world names neither a launch argument file nor a server jar.',
    `Fill in one of them ${MANAGED} (a path inside the server folder), save, then press {button} again.`]],
  [/^managed (server launch argument file is missing|server JAR is missing)/,
    `Correct the launch argument file or the server jar ${MANAGED} (a path inside the server folder), save, then press {button} again.`],
  ['managed maxHeapMiB missing', ['The managed world names no heap.',
    `Set Heap (MiB) to a whole number from 512 to 1048576 ${MANAGED}, save, then press {button} again.`], 'heap'],
  ['managed maxHeapMiB', ['The heap is outside what the server takes.',
    `Set Heap (MiB) to a whole number from 512 to 1048576 ${MANAGED}, save, then press {button} again.`], 'heap'],
  ['managed pregen runner is already active', ['The server already runs this world.',
    'Watch it here, or press Stop server first.'], 'running'],
  ['could not launch managed server: Java exited at once',
    'Fix what the server\u2019s log says (config/orven_pregen/controller.log in the server folder), then press {button} again.'],
  ['could not launch managed server: ', `Check the Java executable ${MANAGED}, then press {button} again.`],
  ['pregen launch task failed: ', 'Press {button} again; restart the workbench if it fails once more.'],
  [/^/, 'Check that the server folder and its config/orven_pregen folder can be written, then press {button} again.'],
];

const notStartedHere = 'This window did not start the server (it ran before a restart of the workbench).';

// The staged job against the managed world (the Job card's Stage).
const stageRules = [
  ['managed world appears to be running; session.lock is held', ['The world is held by a running server.',
    'Stop the server first: a job is staged while the world is offline.']],
  ...documentRules('press Stage again'),
  [/^runtime job (profileId|profileFingerprint) does not match managed profile/,
    ['The job does not fit the saved managed world.', `Press Scan world ${MANAGED}, save, then press Stage again.`]],
  ['runtime job dimension is not managed', ['The job\u2019s dimension is not one of the managed world\u2019s.',
    `Add the dimension ${MANAGED}, save, then press Stage again.`]],
  ['runtime job chunks are empty', ['The job holds no chunk.', 'Set the radius to 0 or more, then press Stage again.']],
  [/^/, 'Check that the server folder can be written, then press Stage again.'],
];

const rules = {
  launch: launchRules,
  stage: stageRules,
  control: [
    ['managed runner was not started by QRN', [notStartedHere, 'Steer it from its own console.']],
    ['managed runner is not active', ['The server has exited.', 'Press Continue to start it again.']],
    ...documentRules('try again'),
    [/^/, 'Check that the server\u2019s config/orven_pregen folder can be written, then try again.'],
  ],
  stop: [
    ['managed runner was not started by QRN', [notStartedHere, 'Stop it from its own console.']],
    ['runner registry lock poisoned', 'Restart the workbench; a server that is running keeps running.'],
    [/\(os error 32\)$/, ['The server had already exited.', 'Press Continue to start it again.']],
    [/^/, 'The server has already exited; press Continue to start it again.'],
  ],
  verify: [
    ['managed pregen checkpoint changed while world coverage was being scanned',
      ['The server wrote its checkpoint while it was being checked.', 'Press Verify now again.']],
    ...documentRules('press Verify now again'),
    [/^/, 'Let the server write its next checkpoint, then press Verify now again; stage the job again if it keeps failing.'],
  ],
  poll: [
    ...documentRules('wait for the next reading'),
    [/^/, 'The panel reads the server again every second.'],
  ],
  open: [
    [/^(invalid stored pregen document|unexpected pregen document schema|could not read pregen document)/,
      ['The stored records of this managed world are damaged.',
        `Save the managed world again ${MANAGED}, and stage its job again.`]],
    [/^/, 'Press Refresh, then choose the managed world again.'],
  ],
  eula: [
    ...documentRules('press the EULA button again'),
    [/^/, 'Check that the server folder can be written, then press the EULA button again.'],
  ],
  editor: [
    ['server root must be absolute', 'Enter the server folder as a full path (starting with /).'],
    ['managed world identity level.dat is missing', ['The world folder has no level.dat.',
      'Choose the world folder that holds it (a name such as world is read inside the server folder), then press Scan world again.']],
    ['managed runtime path escaped server root', 'The companion jar must lie inside the server folder: choose it there.'],
    ['could not read runtime artifact: ', 'Choose the companion jar again from the list under its field, then press Digest.'],
    [/^/, 'Check the folders named above, then try again.'],
  ],
  instance: [
    [/^instance folder is a link loop \(too many levels of links\): (.*)$/s, [(m) => linkLoopText(m[1]),
      'Pick the instance folder again with Choose\u2026, or correct the path and press Scan.']],
    ['instance folder does not exist: ', ['No folder is at this path.',
      'Pick the instance folder again with Choose\u2026, or correct the path and press Scan.']],
    [/^mods folder is a link loop \(too many levels of links\): (.*)$/s, [(m) => linkLoopText(m[1]),
      'Pick the instance folder again with Choose\u2026, or correct the link, then press Scan.']],
    ['mods folder does not exist: ', ['This folder has no mods folder.',
      'This is not the instance folder: pick the one with mods and saves again with Choose\u2026']],
    [/^/, 'Pick the instance folder again with Choose\u2026, then press Scan.'],
  ],
  server: [
    ['unsupported NeoForge version: ', 'Enter a NeoForge version such as 21.1.77 in the NeoForge version field, then press Install NeoForge.'],
    [/^instance root (must be absolute|has no)/, 'Pick the instance folder again with Choose\u2026 in the Instance card.'],
    ['server root must be absolute', 'Enter the server folder as a full path (starting with /), then press Install NeoForge again.'],
    ['Java executable must be an existing absolute file', 'Choose the Java executable with Choose\u2026, then press Install NeoForge again.'],
    [/^(could not configure the NeoForge download|could not reach the NeoForge download|NeoForge installer download failed)/,
      'Check the internet connection, then press Install NeoForge again.'],
    [/^NeoForge .* is not available for download/, 'Check the NeoForge version (the Instance card names the instance\u2019s), then press Install NeoForge again.'],
    [/^(could not create the server folder|could not write the NeoForge installer|could not write server\.properties)/,
      'Choose a server folder you can write to, then press Install NeoForge again.'],
    ['could not run the NeoForge installer', 'Choose a Java executable that runs with Choose\u2026, then press Install NeoForge again.'],
    ['NeoForge installer failed: ',
      'Fix what the installer\u2019s last lines name (often a Java too old for this NeoForge), then press Install NeoForge again.'],
    ['the NeoForge installer did not produce ', 'Tick Force reinstall, then press Install NeoForge again.'],
    [/^/, 'Check the server folder, the version and the Java above, then press Install NeoForge again.'],
  ],
  mods: [
    ['server folder does not exist; provision the server first', 'Press Install NeoForge in the Dedicated server card, then install the mods.'],
    ['select at least one mod for the server', 'Tick at least one mod in the list, then press Install selected.'],
    ['unsafe mod file name: ', 'Rename that jar in the instance\u2019s mods folder, press Scan in the Instance card, then install again.'],
    ['mod is missing from the instance: ', 'The instance\u2019s mods changed: press Scan in the Instance card, then install again.'],
    [/^/, 'Check that the server\u2019s mods folder can be written (no server running from it), then press Install selected again.'],
  ],
  validate: [
    ['the Minecraft EULA must be accepted by the operator', 'Tick \u201cI accept the Minecraft EULA\u201d above, then press Validate.', 'eula'],
    ['provision the server before validating its mods', 'Press Install NeoForge in the Dedicated server card, then Validate.'],
    ['managed runtime path escaped server root', 'Press Install NeoForge again so the argument file lies inside the server folder, then Validate.'],
    ['could not start the server for validation: ', 'Choose a Java executable that runs in the Dedicated server card, then press Validate again.'],
    ['unsafe mod file name: ', 'Rename that jar in the server\u2019s mods folder, then press Validate again.'],
    [/^/, 'Check that the server folder can be written (no server running from it), then press Validate again.'],
  ],
  pick: [
    ['decode picked path: ', 'Choose a folder on this computer, or type its path.'],
    [/^/, 'Press Choose\u2026 again, or type the path.'],
  ],
  manifest: [
    [/^The job manifest's .* is empty/, ''],
    [/^Invalid pregen manifest JSON: .*\b(missing|unknown|duplicate) field `(\w+)`/, [(m) => (fieldLabel(m[2])
      ? `The manifest\u2019s ${fieldLabel(m[2])} field is ${{ missing: 'missing', unknown: 'not known', duplicate: 'given twice' }[m[1]]}.`
      : 'The manifest is not in the form the job needs.'),
    'Correct that field in the Job manifest card, then press {button} again.']],
    ['Invalid pregen manifest JSON: ', ['The manifest is not in the form the job needs.',
      'Correct the field it names in the Job manifest card, then press {button} again.']],
    ['Unsupported pregen loader: ', 'Set Loader to neoforge or unknown, then press {button} again.'],
    ['Pregen manifest must contain at least one step', 'Press Add step, then press {button} again.'],
    [/^Pregen manifest safety\.(\w+) must not be false/, [(m) => `Under Safety, \u201c${fieldLabel(m[1]) ?? m[1]}\u201d may not be No.`,
      'Set it to Yes or Not set, then press {button} again.']],
    [/^Pregen manifest (requests live instance writes|safety\.)/,
      'Under Safety, set Live instance writes to No and the other two to Yes or Not set, then press {button} again.'],
    [/^Unsupported pregen (step status|step shape|pattern|resource profile) for /,
      'Choose one of the listed values in that step\u2019s row, then press {button} again.'],
    [/^(Could not create temporary pregen manifest directory|Could not write temporary pregen manifest)/,
      'Make the temporary folder (TMPDIR, else /tmp) writable, then press {button} again.'],
    ['System clock is before Unix epoch', 'Set the system clock, then press {button} again.'],
  ],
  export: [
    [/^The test folder .* is inside a launcher or game folder/, ''],
    [/^(Could not create test root|Could not resolve test root)/,
      'Enter a test folder you can write to, then press Export workspace again.'],
    [/^(Path safety could not be proven|Refusing to reuse unmarked workspace|Resolved disposable workspace escaped the test root)/,
      'Choose another test folder or another Job id, then press Export workspace again.'],
    [/^/, 'Check that the test folder can be written, then press Export workspace again.'],
  ],
  state: [
    [/^/, 'Press Export workspace again to write the state file anew.'],
  ],
  plan: [
    ['Explicit EULA confirmation is required before headless launch planning',
      'Tick \u201cI accept the Minecraft EULA for this server\u201d above, then press Plan launch again.', 'eula'],
    [/^Could not resolve disposable workspace .*\(os error 2\)$/, ['The workspace folder does not exist.',
      'Export a workspace first (its folder fills in Workspace), then press Plan launch again.']],
    [/^(Could not resolve disposable workspace|Refusing unmarked disposable pregen workspace|Refusing live instance-like workspace path)/,
      'Export a workspace first (its folder fills in Workspace), then press Plan launch again.'],
    [/^(Could not read disposable workspace metadata|Invalid disposable workspace metadata JSON|Unsupported disposable workspace metadata schema|Workspace metadata)/,
      'Press Export workspace again to rewrite the workspace, then press Plan launch again.'],
    [/^Could not resolve NeoForge server jar .*\(os error 2\)$/, ['The server jar does not exist.',
      'Put the server jar inside the workspace and choose it with Choose\u2026, then press Plan launch again.']],
    [/^(Could not resolve NeoForge server jar|NeoForge server jar does not exist|Refusing server jar outside disposable workspace)/,
      'Put the server jar inside the workspace and choose it with Choose\u2026, then press Plan launch again.'],
    ['Server jar is not allowlisted for headless pregen',
      'Name the jar server.jar (or a name with neoforge in it, ending in .jar), then press Plan launch again.'],
    [/^(Use an allowlisted Java command name|Java command is not allowlisted)/, 'Enter java as the Java command, then press Plan launch again.'],
    [/^/, 'Check the workspace, the server jar and the Java command above, then press Plan launch again.'],
  ],
};

// The manifest's own refusals come before the export's and the plan's.
rules.export = [...rules.manifest.map(([match, next]) => [match, Array.isArray(next)
  ? [next[0], next[1].replace('{button}', 'Export workspace')] : next.replace('{button}', 'Export workspace')]), ...rules.export];
rules.manifest.push([/^/, 'Correct the Job manifest card, then press {button} again.']);

// What each action failed to do, said first when the program's words name
// a JSON key or a system error number.
const LEADS = {
  launch: 'The server could not be started.',
  stage: 'The job could not be staged.',
  control: 'The server could not be asked.',
  stop: 'The server could not be asked to stop.',
  verify: 'The checkpoint could not be verified.',
  poll: 'The server\u2019s progress could not be read.',
  open: 'The managed world\u2019s run records could not be read.',
  editor: 'The managed world could not be read or saved.',
  eula: 'The EULA could not be read or recorded.',
  list: 'The managed worlds could not be listed.',
  lines: 'The progress lines could not be read.',
  instance: 'The instance could not be read.',
  server: 'NeoForge could not be installed.',
  mods: 'The mods could not be installed.',
  validate: 'The trial boot could not run.',
  pick: 'Nothing could be chosen.',
  manifest: 'The manifest was refused.',
  export: 'The workspace was not exported.',
  state: 'The state file could not be read back.',
  plan: 'The launch was not planned.',
  'streams-start': 'The exact worker could not be started.',
  'streams-stop': 'The exact worker could not be stopped.',
  'streams-sample': 'The region could not be sampled.',
  'streams-status': 'The exact worker\u2019s status could not be read.',
};

// A record of the program's that another user could have written: its
// refusal says what to do (check it or discard it), and no step of a panel
// applies.
const NOT_PRIVATE = / is not private: .*, so another user could have changed what it holds/s;

function matched(match, message) {
  if (typeof match === 'string') return message.startsWith(match) ? [message] : null;
  return match.exec(message);
}

// { message, next, cause, detail } for a failure of `action`; `button`
// names the button to press again where the step says so; `detail` is the
// program's text where the message says it in the page's words (else
// null). A message already in the page's words, a refusal of a record
// another user could have written, or one of an action without rules, has
// no next step.
export function failure(action, message, button = '') {
  const text = String(message);
  if (NOT_PRIVATE.test(text)) return { message: text, next: null, cause: null, detail: null };
  let m = null;
  const rule = (rules[action] ?? []).find(([match]) => (m = matched(match, text)));
  const plain = pageWords(text, LEADS[action]);
  if (!rule) return { message: plain ?? text, next: null, cause: null, detail: plain ? text : null };
  const [, step, cause = null] = rule;
  let [said, next] = Array.isArray(step) ? step : [null, step];
  said = typeof said === 'function' ? said(m) : said;
  said ??= plain ?? text;
  return {
    message: said, next: next ? next.replaceAll('{button}', button) : null, cause, detail: said === text ? null : text,
  };
}

// A thrown value as a failure: one already made is kept.
export function asFailure(action, thrown, button = '') {
  return thrown && typeof thrown === 'object' && 'message' in thrown && 'next' in thrown
    ? thrown : failure(action, thrown, button);
}

// One line for the status bar: the page's words and the next step.
export function failureText(f) {
  if (!f) return '';
  if (typeof f === 'string') return f;
  return f.next ? `${f.message} \u2014 ${f.next}` : f.message;
}

// The status bar's line for a failure of what `lead` names ("The launch was
// not planned"): the lead goes first unless the message, in the page's
// words (with the program's text under them, or `words` alone), says it
// already.
export function failureStatus(lead, f) {
  return f?.detail || f?.words ? failureText(f) : `${lead}: ${failureText(f)}`;
}
