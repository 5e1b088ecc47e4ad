// One in-page confirmation for every destructive action: a block placed just
// after the action's row that says what will happen, with the action's own
// words on a danger button beside Cancel. Cancel has the focus and Escape
// answers it, so a stray Enter never confirms. One block is open at a time;
// asking again, or a redraw that removed the block, counts as Cancel.

import { html, raw } from './dom.js';

let open = null; // { block, resolve, sizes }

function settle(answer) {
  if (!open) return;
  const { block, resolve, sizes } = open;
  open = null;
  sizes.disconnect();
  block.remove();
  resolve(answer);
}

// Scrolls every box that scrolls around `element`, innermost first, just so
// far that all of it shows with a little room (its top first when it is
// taller than the box). Unlike scrollIntoView this moves no box that hides
// its overflow, so a filled area never shifts.
export function scrollIntoSight(element, room = 12) {
  for (let box = element.parentElement; box; box = box.parentElement) {
    const { overflowY } = getComputedStyle(box);
    if (overflowY !== 'auto' && overflowY !== 'scroll') continue;
    const top = box.getBoundingClientRect().top + box.clientTop;
    const bottom = top + box.clientHeight;
    const rect = element.getBoundingClientRect();
    let by = Math.max(0, rect.bottom + room - bottom);
    if (rect.top - by - room < top) by = rect.top - room - top;
    box.scrollTop += by;
  }
}

// Closes an open confirmation as cancelled (an area that leaves or redraws).
export function cancelConfirmation() {
  settle(false);
}

// Resolves true when the user confirms. `after` is the element the block
// follows (the row of the button that asked); `id` names the block for tests.
// `body` is further markup (trusted) under the lines. While `until` (a
// promise of { lines, body, ready }) is pending, the action waits disabled;
// its answer replaces the lines and body, and the action stays disabled
// unless `ready`.
export function confirmInPage(after, {
  id, title, lines = [], body = '', confirmLabel, cancelLabel = 'Cancel', until = null,
}) {
  settle(false);
  const block = document.createElement('div');
  block.className = 'confirm-inline';
  if (id) block.id = id;
  block.setAttribute('role', 'alertdialog');
  block.setAttribute('aria-label', title);
  // A redraw of the area around it keeps it where it is.
  block.dataset.morphKeep = '';
  const details = (text, extra) => raw(text.map((line) => html`<p class="small">${line}</p>`).join('') + extra);
  block.innerHTML = html`<p class="confirm-inline-title">${title}</p>
    <div class="confirm-inline-details">${details(lines, body)}</div>
    <div class="worlds-actions">
      <button type="button" class="button button-danger confirm-inline-go" ${raw(until ? 'disabled' : '')}>${confirmLabel}</button>
      <button type="button" class="button confirm-inline-cancel">${cancelLabel}</button>
    </div>`;
  after.after(block);
  // Brought into sight once laid out, and again whenever it changes size:
  // the plan's answer makes it taller, a narrower window too.
  const sizes = new ResizeObserver(() => {
    if (open?.block === block) scrollIntoSight(block);
  });
  until?.then((answer) => {
    if (open?.block !== block) return;
    block.querySelector('.confirm-inline-details').innerHTML = details(answer.lines ?? lines, answer.body ?? body).raw;
    block.querySelector('.confirm-inline-go').disabled = !answer.ready;
  });
  return new Promise((resolve) => {
    open = { block, resolve, sizes };
    block.querySelector('.confirm-inline-go').addEventListener('click', () => settle(true));
    block.querySelector('.confirm-inline-cancel').addEventListener('click', () => settle(false));
    block.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') settle(false);
    });
    const cancel = block.querySelector('.confirm-inline-cancel');
    cancel.focus({ preventScroll: true });
    sizes.observe(block);
    // A redraw that replaced the block's surroundings took the question away.
    const watch = new MutationObserver(() => {
      if (!block.isConnected) {
        watch.disconnect();
        if (open?.block === block) settle(false);
      }
    });
    watch.observe(document.body, { childList: true, subtree: true });
  });
}
