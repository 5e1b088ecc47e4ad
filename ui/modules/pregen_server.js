// Plain logic of the Server panel: which mods start ticked, what the counts
// and results say, and the elapsed time of long work.

import { plural } from './format.js';

// Server-side mods start ticked; client-only and skipped ones (entries that
// are no mod at all) do not.
export function presetSelection(mods) {
  return new Set((mods ?? []).filter((m) => m.serverSide === true).map((m) => m.fileName));
}

// Skipped entries are no mods: counted apart, never among the total.
export function selectionCounts(mods, selected) {
  const all = mods ?? [];
  const usable = all.filter((m) => !m.skipped);
  return {
    selected: usable.filter((m) => selected.has(m.fileName)).length,
    total: usable.length,
    clientOnly: usable.filter((m) => m.serverSide === false).length,
    skipped: all.length - usable.length,
  };
}

// "1 of 1 ticked · 0 client only · 3 skipped"
export function countsText({ selected, total, clientOnly, skipped }) {
  return `${selected} of ${total} ticked \u00b7 ${clientOnly} client only${skipped ? ` \u00b7 ${skipped} skipped` : ''}`;
}

export function installLabel({ selected, total }) {
  return `Install selected (${selected} of ${total})`;
}

// One sentence for an install_server_mods answer.
export function syncSentence(sync) {
  const parts = [`${plural(sync.copied, 'mod', 'mods')} copied`];
  if (sync.preservedDisabled) parts.push(`${sync.preservedDisabled} kept disabled`);
  if (sync.removedActiveDuplicates) {
    parts.push(`${plural(sync.removedActiveDuplicates, 'active copy', 'active copies')} of disabled mods removed`);
  }
  if (sync.removedStale) parts.push(`${plural(sync.removedStale, 'old jar', 'old jars')} removed`);
  return `${parts.join(', ')}.`;
}

// The program's words on server.properties, where it could not keep its owner, follow.
export function provisionSentence(server) {
  const done = server.reused
    ? `NeoForge ${server.neoforgeVersion} was already installed; its settings were refreshed.`
    : `NeoForge ${server.neoforgeVersion} was installed.`;
  return server.ownerNotKept ? `${done} ${server.ownerNotKept}.` : done;
}

// "1:05" for 65 seconds, "1:00:05" past an hour.
export function elapsedText(ms) {
  const total = Math.max(0, Math.floor(ms / 1000));
  const s = String(total % 60).padStart(2, '0');
  const m = Math.floor(total / 60) % 60;
  const h = Math.floor(total / 3600);
  return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

// Why "Install NeoForge" cannot run yet, or null.
export function provisionBlocker({ serverRoot, version, javaExecutable }) {
  if (!serverRoot) return 'Scan an instance, or enter the server folder, first.';
  if (!version) return 'Enter the NeoForge version to install (the instance names none).';
  if (!javaExecutable) return 'Choose the Java executable that runs the installer (the instance\u2019s instance.cfg names none).';
  return null;
}

// Why "Install selected" cannot run yet, or null.
export function installModsBlocker({ mods, serverRoot }) {
  if (!mods) return 'Scan an instance first; its mods show here.';
  if (!mods.some((m) => !m.skipped)) return 'The instance has no mod jars to install.';
  if (!serverRoot) return 'Enter the server folder first.';
  return null;
}

// What "Validate" needs, or the reason it cannot run yet.
export function validationBlocker({ serverRoot, javaExecutable, launchArgsFile, eulaAccepted }) {
  if (!serverRoot) return 'Install NeoForge or enter the server folder first.';
  if (!launchArgsFile) return 'The server folder has no NeoForge yet: press Install NeoForge first.';
  if (!javaExecutable) return 'Choose the Java executable first.';
  if (!eulaAccepted) return 'Accept the Minecraft EULA to run trial boots.';
  return null;
}

// Why "Use for a managed world" cannot be pressed yet, or null.
export function useWorldBlocker(validation) {
  if (!validation) return 'Validate first: only a server that boots can run a managed world.';
  if (!validation.ok) return 'The server did not boot. Fix what the trial boot reports, then validate again.';
  return null;
}

// The values a managed world takes from this panel.
export function managedWorldValues({ serverRoot, launchArgsFile, javaExecutable, world }) {
  return { serverRoot, launchArgsFile, javaExecutable, worldPath: world?.path ?? null, worldName: world?.name ?? null };
}
