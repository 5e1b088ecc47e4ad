// What the reset panel shows, computed without the page: the chunks of a
// marked rectangle, the backup the confirmation describes, the zones it touches,
// how far a package's journal got, and fresh operation ids.

import { selectionContains } from './chunk_grid.js';
import { plural } from './format.js';
import { programLines } from './program_words.js';

export const MAX_RESET_CHUNKS = 16384;

// Why a rectangle is too large for one reset, in the page's words.
export function tooLargeText(rect) {
  const count = (rect.maxX - rect.minX + 1) * (rect.maxZ - rect.minZ + 1);
  return `The selection holds ${count.toLocaleString('en-US')} chunks; one reset takes at most `
    + `${MAX_RESET_CHUNKS.toLocaleString('en-US')} (128 \u00d7 128). Mark a smaller rectangle.`;
}

// Every chunk of the rectangle, or null when it holds too many to send.
export function rectangleChunks(rect) {
  if (!rect) return [];
  const count = (rect.maxX - rect.minX + 1) * (rect.maxZ - rect.minZ + 1);
  if (count > MAX_RESET_CHUNKS) return null;
  const out = [];
  for (let x = rect.minX; x <= rect.maxX; x += 1) {
    for (let z = rect.minZ; z <= rect.maxZ; z += 1) out.push({ x, z });
  }
  return out;
}

// A byte count in full, as the back end checks it, with a readable size beside it.
export function bytesText(bytes) {
  const units = [['GiB', 2 ** 30], ['MiB', 2 ** 20], ['KiB', 2 ** 10]];
  const [unit, size] = units.find(([, s]) => bytes >= s) ?? ['', 0];
  const exact = `${bytes.toLocaleString('en-US')} ${bytes === 1 ? 'byte' : 'bytes'}`;
  return size ? `${exact} (${(bytes / size).toFixed(1)} ${unit})` : exact;
}

// The confirmation's lines for the back end's plan of the backup.
export function planLines(plan) {
  const n = plan.files.length;
  return {
    files: n ? `${n} ${n === 1 ? 'file' : 'files'}, ${bytesText(plan.totalBytes)}` : 'none: no region, entities or poi file holds these chunks',
    space: `${bytesText(plan.spaceNeeded)}, twice the files plus 16 MiB, checked before copying`,
  };
}

// Up to three files by name, and how many more.
function someFiles(files) {
  const more = files.length > 3 ? ` and ${plural(files.length - 3, 'more file')}` : '';
  return `${files.slice(0, 3).join(', ')}${more}`;
}

// What the confirmation warns of when the back end may not give files back
// their owner and group (the plan's ownerNotKept), or some of their extended
// attributes (attributesNotKept): who could then no longer write them, what
// they lose, and what to do. Null when everything is kept.
export function notKeptWarning(plan) {
  const owners = plan?.ownerNotKept ?? [];
  const attributed = plan?.attributesNotKept ?? [];
  const lines = [];
  if (owners.length) {
    const one = owners.length === 1;
    lines.push(`${someFiles(owners)} ${one ? 'belongs' : 'belong'} to another user or group than `
      + `this program's, which it may not give back: after the reset ${one ? 'it belongs' : 'they belong'} to this `
      + `program's user, and a game or server running as the other user may no longer save chunks in `
      + `${one ? 'it' : 'them'}. To keep ${one ? 'it' : 'them'} as ${one ? 'it is' : 'they are'}, `
      + 'reset as that user or as root.');
  }
  if (attributed.length) {
    const one = attributed.length === 1;
    const names = [...new Set(attributed.flatMap((f) => f.attributes))];
    lines.push(`${someFiles(attributed.map((f) => f.file))} ${one ? 'carries' : 'carry'} extended attributes `
      + `(${names.join(', ')}) that only root may set: after the reset ${one ? 'it has' : 'they have'} them no longer. `
      + 'To keep them, reset as root.');
  }
  return lines.length ? lines.join(' ') : null;
}

// Files a reset or restore wrote (`done`: "reset", "back") under this
// program's user and group, in the words both answers use.
function notTheirOwnerLine(files, done) {
  return `${someFiles(files)} ${files.length === 1 ? 'is' : 'are'} ${done} with this program's user and group, `
    + `not the owner and group ${files.length === 1 ? 'it' : 'they'} had.`;
}

// What a reset's answer says of files it replaced under this program's user
// and group (owner_not_kept), which lost their set-id bits with their owner.
// Null when every file kept its owner.
export function resetOwnerText(summary) {
  const owners = summary?.owner_not_kept ?? [];
  if (!owners.length) return null;
  const one = owners.length === 1;
  return `${notTheirOwnerLine(owners, 'reset')} So ${one ? 'it has' : 'they have'} no set-id bits, and `
    + `${one ? 'its' : 'their'} new group and others may do with ${one ? 'it' : 'them'} only what everyone could do `
    + 'before.';
}

// What a restore's answer says of files it put back with less than they
// had (ownerNotKept, modeNotKept, attributesNotKept): where the program may
// not give them back, or the world's file system does not take them (a
// world moved to one without extended attributes); and of files it left as
// they were because they have other names (hardLinkedLeft). Null when every
// file came back whole.
export function keptLessText(answer) {
  const owners = answer?.ownerNotKept ?? [];
  const modes = answer?.modeNotKept ?? [];
  const attributed = answer?.attributesNotKept ?? [];
  const back = (files) => `${someFiles(files)} ${files.length === 1 ? 'is' : 'are'} back`;
  const lines = [];
  if (owners.length) lines.push(notTheirOwnerLine(owners, 'back'));
  if (modes.length) lines.push(`${back(modes)} without the permission bits ${modes.length === 1 ? 'it' : 'they'} had.`);
  if (attributed.length) {
    const names = [...new Set(attributed.flatMap((f) => f.attributes))];
    lines.push(`${back(attributed.map((f) => f.file))} without extended attributes `
      + `${attributed.length === 1 ? 'it' : 'they'} had (${names.join(', ')}).`);
  }
  const linked = answer?.hardLinkedLeft ?? [];
  const left = linked.length
    ? ` ${someFiles(linked)} ${linked.length === 1 ? 'has' : 'have'} other names (hard links), so the restore left `
      + `${linked.length === 1 ? 'it' : 'them'} as ${linked.length === 1 ? 'it was' : 'they were'}: a change would `
      + 'reach the other names too. Remove those names, then restore again.'
    : '';
  if (!lines.length) return left ? left.trim() : null;
  return `${lines.join(' ')} The world's file system does not take them here, or only root may set them; `
    + `every byte is back.${left}`;
}

// Zones the chunks fall in: those that allow an override, and those that block.
export function touchedZones(zones, chunks) {
  const allow = [];
  const block = [];
  for (const zone of zones) {
    if (zone.error || !chunks.some((c) => selectionContains(zone.selection, c))) continue;
    (zone.overrideAllowed ? allow : block).push(zone.id);
  }
  return { allow, block };
}

// A reset that ended early (a journal still "resetting" was left by one that
// was killed) is undone by restoring its package.
const RESTORE_ADVICE = 'Restore the package to put them back.';

function stoppedText(entry, total) {
  const done = `stopped after ${entry.completedFiles} of ${plural(total, 'file')}`;
  if (entry.changedFile) {
    return `${done}: ${entry.changedFile} changed after its backup and was left as it is. ${RESTORE_ADVICE}`;
  }
  const at = entry.stoppedAt ? ` at ${entry.stoppedAt}` : '';
  const why = entry.stopMessage ? `: ${programLines(entry.stopMessage).message}` : '';
  return `${done}${at}${why}. ${RESTORE_ADVICE}`;
}

// The program's own text under a stopped journal's words, or null.
export function journalDetail(entry) {
  return entry.journalState === 'stopped' && entry.stopMessage ? programLines(entry.stopMessage).detail : null;
}

export function journalText(entry) {
  const total = entry.files.filter((f) => f.endsWith('.mca')).length;
  switch (entry.journalState) {
    case 'completed': return `completed, ${plural(total, 'file')} reset`;
    case 'restored': return `restored, ${plural(total, 'file')} put back`;
    case 'resetting': return `stopped after ${entry.completedFiles} of ${plural(total, 'file')}. ${RESTORE_ADVICE}`;
    case 'stopped': return stoppedText(entry, total);
    case 'none': return 'backed up, nothing reset yet';
    case 'interrupted': return 'interrupted before any change: the world was not touched';
    default: return entry.error ?? 'journal unreadable';
  }
}

// A restore refused because files changed since the reset: the user may confirm overwriting them.
export function isChangedSinceResetRefusal(message) {
  return String(message).startsWith('restore would overwrite changes made since the reset in ');
}

export function newOperationId(now = new Date(), random = Math.random) {
  const stamp = now.toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
  return `reset-${stamp}-${Math.floor(random() * 0xffff).toString(16).padStart(4, '0')}`;
}
