// What to do after a failure in the Run, Server and Dry-run panels of the
// Pre-generation area, in the page's words. The program's message stays as
// it is; the next step follows it. A failure may name its cause, so a panel
// can drop the message once the cause is gone (the EULA accepted, a job
// staged, the server stopped).
//
// Rules are [match, next, cause]: `match` a message prefix or a pattern;
// `next` the step ("{button}" becomes the button pressed), or a pair
// [replacement, step] when the program's words are replaced; `cause` a
// name the panel watches, or nothing.

const MANAGED = 'in the Managed world card above';

// The managed world's document, read by every command of the Run panel.
const documentRules = (again) => [
  ['managed world profile is not registered', `Save this managed world ${MANAGED}, then ${again}.`],
  [/^(managed roots must be absolute|managed world must stay under|external managed world|managed world root has no|managed (serverRoot|worldRoot) missing)/,
    `Correct the server and world folders ${MANAGED}, save, then ${again}.`],
  ['managed world identity level.dat is missing',
    `The world folder has no level.dat: choose the world folder again ${MANAGED}, save, then ${again}.`],
  ['managed world fingerprint',
    `The world is not the one the managed world was saved with: press Scan world ${MANAGED}, save, then ${again}.`],
  [/^managed dimension .* has no region root/, `Press Scan world ${MANAGED} to fill in the region folders, save, then ${again}.`],
  ['managed runtime path escaped server root',
    `The companion jar, argument file and server jar must lie inside the server folder: correct them ${MANAGED}, save, then ${again}.`],
  [/^(managed runtime missing|managed loader missing|unsupported managed loader|managed runtimeArtifact|runtime artifact is incompatible|managed runtime artifact)/,
    `Check the loader and the companion jar ${MANAGED}, press Digest, save, then ${again}.`],
  ['runner registry lock poisoned', 'Restart the workbench; a server that is running keeps running.'],
];

const launchRules = [
  ['managed world appears to be running; session.lock is held', ['The world is still held by a running server.',
    'Stop it (from its console if this window did not start it), then press {button} again.'], 'held'],
  ...documentRules('press {button} again'),
  ['could not inspect session.lock: ', 'Check that the world folder and its session.lock can be read, then press {button} again.'],
  ['no staged ORVEN pregen job', 'Stage the job in the Job card above, then press {button} again.', 'job'],
  [/^server (eula\.txt is missing|EULA is not accepted)/,
    'Accept the Minecraft EULA in the card above (Minecraft EULA), then press {button} again.', 'eula'],
  [/^managed (javaExecutable missing|Java executable must be)/,
    `Enter the full path of the Java executable ${MANAGED}, save, then press {button} again.`],
  [/^managed (server launch argument file is missing|serverJar missing|server JAR is missing)/,
    `Correct the launch argument file or the server jar ${MANAGED} (a path inside the server folder), save, then press {button} again.`],
  ['managed maxHeapMiB', `Set Heap (MiB) to a whole number from 512 to 1048576 ${MANAGED}, save, then press {button} again.`, 'heap'],
  ['managed pregen runner is already active', 'The server already runs this world: watch it here, or press Stop server first.', 'running'],
  ['could not launch managed server: Java exited at once',
    'Fix what the server\u2019s log says (config/orven_pregen/controller.log in the server folder), then press {button} again.'],
  ['could not launch managed server: ', `Check the Java executable ${MANAGED}, then press {button} again.`],
  ['pregen launch task failed: ', 'Press {button} again; restart the workbench if it fails once more.'],
  [/^/, 'Check that the server folder and its config/orven_pregen folder can be written, then press {button} again.'],
];

const notStartedHere = 'This window did not start the server (it ran before a restart of the workbench)';

const rules = {
  launch: launchRules,
  control: [
    ['managed runner was not started by QRN', `${notStartedHere}: steer it from its own console.`],
    ['managed runner is not active', 'The server has exited: press Continue to start it again.'],
    ...documentRules('try again'),
    [/^/, 'Check that the server\u2019s config/orven_pregen folder can be written, then try again.'],
  ],
  stop: [
    ['managed runner was not started by QRN', `${notStartedHere}: stop it from its own console.`],
    ['runner registry lock poisoned', 'Restart the workbench; a server that is running keeps running.'],
    [/^/, 'The server has already exited; press Continue to start it again.'],
  ],
  verify: [
    ['managed pregen checkpoint changed while world coverage was being scanned',
      'The server wrote while it was being checked: press Verify now again.'],
    ...documentRules('press Verify now again'),
    [/^/, 'Let the server write its next checkpoint, then press Verify now again; stage the job again if it keeps failing.'],
  ],
  poll: [
    ...documentRules('wait for the next reading'),
    [/^/, 'The panel reads the server again every second.'],
  ],
  open: [
    [/^(invalid stored pregen document|unexpected pregen document schema|could not read pregen document)/,
      `The stored document is damaged: save the managed world again ${MANAGED}, and stage its job again.`],
    [/^/, 'Press Refresh, then choose the managed world again.'],
  ],
  instance: [
    ['instance folder does not exist: ', 'Pick the instance folder again with Choose\u2026, or correct the path and press Scan.'],
    ['mods folder does not exist: ', 'This is not the instance folder: pick the one with mods and saves again with Choose\u2026.'],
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
    ['Invalid pregen manifest JSON: ', 'Correct the field it names in the Job manifest card, then press {button} again.'],
    ['Unsupported pregen loader: ', 'Set Loader to neoforge or unknown, then press {button} again.'],
    ['Pregen manifest must contain at least one step', 'Press Add step, then press {button} again.'],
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
    [/^(Could not resolve disposable workspace|Refusing unmarked disposable pregen workspace|Refusing live instance-like workspace path)/,
      'Export a workspace first (its folder fills in Workspace), then press Plan launch again.'],
    [/^(Could not read disposable workspace metadata|Invalid disposable workspace metadata JSON|Unsupported disposable workspace metadata schema|Workspace metadata)/,
      'Press Export workspace again to rewrite the workspace, then press Plan launch again.'],
    [/^(Could not resolve NeoForge server jar|NeoForge server jar does not exist|Refusing server jar outside disposable workspace)/,
      'Put the server jar inside the workspace and choose it with Choose\u2026, then press Plan launch again.'],
    ['Server jar is not allowlisted for headless pregen',
      'Name the jar server.jar (or a name with neoforge in it, ending in .jar), then press Plan launch again.'],
    [/^(Use an allowlisted Java command name|Java command is not allowlisted)/, 'Enter java as the Java command, then press Plan launch again.'],
    [/^/, 'Check the workspace, the server jar and the Java command above, then press Plan launch again.'],
  ],
};

// The manifest's own refusals come before the export's and the plan's.
rules.export = [...rules.manifest.map(([match, next]) => [match, next.replace('{button}', 'Export workspace')]), ...rules.export];
rules.manifest.push([/^/, 'Correct the Job manifest card, then press {button} again.']);

function matches(match, message) {
  return typeof match === 'string' ? message.startsWith(match) : match.test(message);
}

// { message, next, cause } for a failure of `action`; `button` names the
// button to press again where the step says so. A message already in the
// page's words, or of an action without rules, has no next step.
export function failure(action, message, button = '') {
  const text = String(message);
  const rule = (rules[action] ?? []).find(([match]) => matches(match, text));
  if (!rule) return { message: text, next: null, cause: null };
  const [, step, cause = null] = rule;
  const [said, next] = Array.isArray(step) ? step : [text, step];
  return { message: said, next: next ? next.replaceAll('{button}', button) : null, cause };
}

// A thrown value as a failure: one already made is kept.
export function asFailure(action, thrown, button = '') {
  return thrown && typeof thrown === 'object' && 'message' in thrown && 'next' in thrown
    ? thrown : failure(action, thrown, button);
}

// One line for the status bar.
export function failureText(f) {
  if (!f) return '';
  if (typeof f === 'string') return f;
  return f.next ? `${f.message} \u2014 ${f.next}` : f.message;
}
