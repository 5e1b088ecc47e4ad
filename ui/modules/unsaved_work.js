// Changes an area holds that are not saved or applied yet: the Settings
// area's choices, the Streams Reflowing settings not applied, a managed
// world not saved. The program is told which areas hold some, so that
// closing the window keeps it open once and the page asks first: save them
// and quit, quit without them, or stay. Closing the window again while the
// question shows quits.

import { invoke, listen } from './bridge.js';
import { areaById } from './areas.js';
import { html, raw } from './dom.js';
import { setStatus } from './status.js';

// area id -> { what, save, fromArea, reveal }: what is not saved, in words,
// and how to save it (resolves to null when saved, or to why not).
// `fromArea`: the changes are a draft a page before this one left, which
// comes back once its area is drawn, so saving shows the area first.
// `reveal` brings what says why the area could not save into sight.
const held = new Map();
let told = null;

function tell({ again = false } = {}) {
  const areas = [...held.keys()].sort();
  const text = areas.join(' ');
  if (!again && text === told) return;
  told = text;
  invoke('set_unsaved_work', { areas }).catch(() => {});
}

// `work` is { what, save } while the area holds changes, null once it
// holds none. Cheap enough for every key: the program hears only of a
// change in which areas hold some.
export function setUnsavedWork(area, work) {
  if (work) held.set(area, work);
  else held.delete(area);
  tell();
}

let question = null;  // the dialog while it asks

function ask() {
  question?.close();
  const dialog = document.createElement('dialog');
  dialog.className = 'close-question';
  dialog.id = 'close-question';
  dialog.setAttribute('aria-labelledby', 'close-question-title');
  const lines = [...held.entries()].map(([area, work]) => html`<li><strong>${areaById(area)?.title ?? area}</strong>: ${work.what}</li>`);
  dialog.innerHTML = html`<div class="close-question-card">
      <p class="confirm-inline-title" id="close-question-title">Some changes are not saved yet. Save them before quitting?</p>
      <ul class="close-question-list" id="close-question-list">${raw(lines.join(''))}</ul>
      <p class="small muted">Closing the window again quits without them.</p>
      <div class="worlds-actions">
        <button type="button" class="button button-primary" id="close-question-save">Save and quit</button>
        <button type="button" class="button button-danger" id="close-question-discard">Quit without saving</button>
        <button type="button" class="button" id="close-question-stay">Stay</button>
      </div>
    </div>`;
  document.body.append(dialog);
  question = dialog;
  const answered = new Promise((resolve) => {
    dialog.addEventListener('click', (event) => {
      const id = event.target.closest('button')?.id;
      if (id) resolve(id.replace('close-question-', ''));
    });
    // Escape answers Stay.
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      resolve('stay');
    });
  });
  dialog.showModal();
  dialog.querySelector('#close-question-stay').focus();
  return answered;
}

// The status line after Save and quit left areas unsaved (`refused`, in
// order, as { title, problem }): the first with why (its area is shown),
// then every other one by name with why.
export function notSavedText(refused) {
  const [first, ...others] = refused;
  const also = others.length ? ` Also not saved: ${others.map((r) => `${r.title} (${r.problem.replace(/\.$/, '')})`).join('; ')}.` : '';
  return `${first.title}: ${first.problem}${also}`;
}

// Saves each area in turn, going on past one that cannot so the others
// are saved; the first that could not is shown, and the status line names
// every one that was not saved, with why.
async function saveAll() {
  const refused = [];
  for (const area of [...held.keys()]) {
    if (held.get(area)?.fromArea) await showArea(area);
    const work = held.get(area);
    const problem = work ? await work.save() : null;
    if (problem) refused.push({ area, work, title: areaById(area)?.title ?? area, problem });
  }
  if (!refused.length) return true;
  await showArea(refused[0].area);
  setStatus(notSavedText(refused), 'error');
  refused[0].work.reveal?.();
  return false;
}

// Once the area shows: moving to it clears the status line.
function showArea(area) {
  const hash = `#/${area}`;
  if (location.hash === hash) return Promise.resolve();
  const shown = new Promise((resolve) => addEventListener('hashchange', resolve, { once: true }));
  location.hash = hash;
  return shown;
}

// Closes the question; the program hears the areas again, so that the next
// close of the window asks again.
function stay() {
  question?.close();
  question?.remove();
  question = null;
  tell({ again: true });
}

async function askBeforeClosing() {
  if (!held.size) {
    quitNow();
    return;
  }
  const answer = await ask();
  if (answer === 'stay') {
    stay();
    return;
  }
  for (const button of question.querySelectorAll('button')) button.disabled = true;
  if (answer === 'save' && !(await saveAll())) {
    stay();
    return;
  }
  quitNow();
}

function quitNow() {
  invoke('quit_application').catch(() => {});
}

// The page's own way to quit (after the question of a running chunk reset):
// changes not saved are asked about first.
export function quitAskingAboutUnsavedWork() {
  askBeforeClosing();
}

listen('unsaved-work-close-requested', askBeforeClosing);
