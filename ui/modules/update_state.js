// What the Updates card says: the answer of a check, the progress of an
// install from its "qrn-update-progress" events, and the start after an
// update. Plain functions of the native answers, no DOM.

import { dateText } from './format.js';

const MB = 1000 * 1000;

export function megabytes(bytes) {
  return `${(Number(bytes) / MB).toFixed(1)} MB`;
}

// "2026-12-01T10:00:00Z" as a calendar date in the page's one date style
// (the user's locale unless one is given); any other text as it is.
export function publishedDate(text, locale = undefined) {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(text ?? ''));
  if (!match) return String(text ?? '');
  const date = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3])));
  if (Number.isNaN(date.getTime())) return String(text);
  return dateText(date, locale, 'UTC');
}

// A check that did not reach the channel: the pill, and a line that says
// the installed version goes on working.
export function checkFailure(message, installed = '') {
  const version = installed ? `Version ${installed}` : 'The installed version';
  return {
    pill: 'Check failed',
    text: `The release channel could not be checked: ${String(message).replace(/\.$/, '')}. `
      + `${version} keeps working as it is; check again later.`,
  };
}

// The answer of check_for_update: a release manifest, or null when the
// installed version is the newest.
export function describeCheck(manifest, locale = undefined) {
  if (manifest === null || manifest === undefined) {
    return { newer: false, headline: 'You have the newest version' };
  }
  return {
    newer: true,
    version: manifest.version,
    headline: `Version ${manifest.version} is available`,
    date: publishedDate(manifest.publishedAt, locale),
    size: megabytes(manifest.package?.size ?? 0),
    notes: manifest.releaseNotes ?? '',
  };
}

// One progress event as the card shows it: a line of text and a fraction
// for the bar (null: no measure).
export function describeProgress(event) {
  const total = Number(event?.total ?? 0);
  const received = Number(event?.received ?? 0);
  switch (event?.phase) {
    case 'downloading':
      return {
        phase: 'downloading',
        text: `Downloading ${megabytes(received)} of ${megabytes(total)}`,
        fraction: total > 0 ? Math.min(1, received / total) : null,
      };
    case 'verifying':
      return { phase: 'verifying', text: 'Verifying the signed package', fraction: 1 };
    case 'handoff':
      return { phase: 'handoff', text: 'The workbench closes and the new version starts', fraction: 1 };
    default:
      return { phase: String(event?.phase ?? ''), text: String(event?.message ?? ''), fraction: null };
  }
}

// The answer of pending_update_startup: what to confirm, or nothing.
export function pendingConfirmation(pending) {
  if (!pending || typeof pending.sessionId !== 'string' || typeof pending.targetVersion !== 'string') return null;
  return { sessionId: pending.sessionId, version: pending.targetVersion };
}
