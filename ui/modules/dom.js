// Small helpers for building the page from template text safely.

const escapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => escapes[c]);
}

export function html(strings, ...values) {
  return strings.reduce((out, part, i) => {
    const value = i < values.length ? values[i] : '';
    const text = value && typeof value === 'object' && 'raw' in value ? value.raw : escapeHtml(value);
    return out + part + (i < values.length ? text : '');
  }, '');
}

// Marks trusted markup (icons, fragments built with html``).
export function raw(markup) {
  return { raw: markup };
}

// Brings `target`'s children in line with `markup` without replacing what
// stays: an element of the same tag and id is updated in place, so a focused
// field, an open drop-down list and a scrolled panel are left as they are
// (WebKitGTK's web process can crash when a <select> is replaced while its
// pop-up closes). Canvases and elements marked data-own (drawn by someone
// else) are kept whole; nodes marked data-morph-keep (a confirmation put in
// by hand) stay where they are.
export function morph(target, markup) {
  const template = document.createElement('template');
  template.innerHTML = markup;
  morphChildren(target, template.content);
}

function sameNode(a, b) {
  if (a.nodeType !== b.nodeType) return false;
  if (a.nodeType !== Node.ELEMENT_NODE) return true;
  return a.tagName === b.tagName && a.id === b.id && (a.type ?? '') === (b.type ?? '');
}

function kept(node) {
  return node.nodeType === Node.ELEMENT_NODE && node.hasAttribute('data-morph-keep');
}

function morphChildren(from, to) {
  let a = from.firstChild;
  while (to.firstChild) {
    const b = to.firstChild;
    while (a && kept(a)) a = a.nextSibling;
    if (a && sameNode(a, b)) {
      morphNode(a, b);
      b.remove();
      a = a.nextSibling;
      continue;
    }
    // An element with an id further on moves up instead of being made anew.
    const match = b.nodeType === Node.ELEMENT_NODE && b.id
      ? [...from.children].find((c) => c.id === b.id && sameNode(c, b)) : null;
    if (match) {
      from.insertBefore(match, a);
      morphNode(match, b);
      b.remove();
      a = match.nextSibling;
    } else {
      from.insertBefore(b, a);
    }
  }
  while (a) {
    const next = a.nextSibling;
    if (!kept(a)) a.remove();
    a = next;
  }
}

function morphNode(a, b) {
  if (a.nodeType !== Node.ELEMENT_NODE) {
    if (a.nodeValue !== b.nodeValue) a.nodeValue = b.nodeValue;
    return;
  }
  if (a.tagName === 'CANVAS' || a.hasAttribute('data-own')) return;
  const control = isControl(a);
  for (const { name } of [...a.attributes]) {
    if (control && name === 'disabled') continue;
    if (!b.hasAttribute(name) && !(name === 'open' && a.tagName === 'DIALOG')) a.removeAttribute(name);
  }
  for (const { name, value } of [...b.attributes]) {
    if (control && name === 'disabled') continue;
    if (a.getAttribute(name) !== value) a.setAttribute(name, value);
  }
  if (control) setDisabled(a, b.hasAttribute('disabled'));
  const focused = a === document.activeElement;
  if (a.tagName === 'SELECT') {
    // Options change only when they differ; the choice only when the list
    // is not in the user's hands.
    const wanted = b.value;  // before its options move over
    if (a.innerHTML !== b.innerHTML) morphChildren(a, b);
    if (!focused && a.value !== wanted) a.value = wanted;
    return;
  }
  if (a.tagName === 'TEXTAREA') {
    if (!focused && a.value !== b.value) a.value = b.value;
    return;
  }
  if (a.tagName === 'INPUT') {
    if (!focused && a.value !== b.value) a.value = b.value;
    if (a.checked !== b.checked && !focused) a.checked = b.checked;
    return;
  }
  morphChildren(a, b);
}

// A control disabled while it has the focus loses it (WebKit hands it to
// the page's body), as the Worlds area's Dimension drop-down does while the
// dimension it changed to is scanned: it takes the focus back when enabled
// again, unless the focus went elsewhere meanwhile, so a second key works
// as the first did.
let focusWhileDisabled = null;

function isControl(element) {
  return ['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA'].includes(element.tagName);
}

function setDisabled(control, disabled) {
  if (control.disabled === disabled) return;
  if (disabled && control === document.activeElement) focusWhileDisabled = control;
  control.disabled = disabled;
  if (disabled || control !== focusWhileDisabled) return;
  focusWhileDisabled = null;
  const now = document.activeElement;
  if (control.isConnected && (!now || now === document.body)) control.focus({ preventScroll: true });
}

// Why an action is disabled, said next to it: the line is always there (so a
// keystroke can fill or empty it in place) and hidden while nothing blocks.
export function reasonLine(id, text) {
  return html`<p class="action-reason" id="${id}" ${raw(text ? '' : 'hidden')}>${text ?? ''}</p>`;
}

// What a control disabled while its area works says: `busy` names the work.
export function busyReason(busy) {
  return `Wait until \u201c${busy}\u201d has finished.`;
}

// A control disabled with its reason said on hover; no reason: enabled.
export function disabledWhy(why) {
  return raw(why ? html`disabled title="${why}"` : '');
}

// The setters below touch the page only where something changes: they run
// at each key, and a page changed anywhere is laid out again before the
// key shows.
export function setDisabledWhy(control, why) {
  if (!control) return;
  setDisabled(control, Boolean(why));
  if (why) setIfChanged(control, 'title', why);
  else control.removeAttribute('title');
}

// Sets `element[property]` (textContent, className, title, hidden, disabled)
// unless it is so already.
export function setIfChanged(element, property, value) {
  if (element && element[property] !== value) element[property] = value;
}

export function setReason(id, text) {
  const line = document.getElementById(id);
  if (!line) return;
  setIfChanged(line, 'textContent', text ?? '');
  setIfChanged(line, 'hidden', !text);
}

// A field's rule under it, shown while the value breaks it, and the field
// marked.
export function fieldRule(id, text) {
  return html`<span class="field-rule" id="${id}" ${raw(text ? '' : 'hidden')}>${text ?? ''}</span>`;
}

export function setFieldRule(input, ruleId, text) {
  input?.closest('.field')?.classList.toggle('is-invalid', Boolean(text));
  const invalid = text ? 'true' : 'false';
  if (input && input.getAttribute('aria-invalid') !== invalid) input.setAttribute('aria-invalid', invalid);
  setReason(ruleId, text);
}

// Work that waits for a pause in typing (a key does little: the field's
// own hint and rule): `later()` starts the wait again, `now()` does the
// work at once if it waits (the field left, Enter, a button that reads the
// fields), `cancel()` drops it.
export const TYPING_PAUSE_MS = 300;

export function afterTypingPause(work, ms = TYPING_PAUSE_MS) {
  let timer = null;
  const run = () => {
    clearTimeout(timer);
    timer = null;
    work();
  };
  return {
    later() {
      clearTimeout(timer);
      timer = setTimeout(run, ms);
    },
    now() {
      if (timer !== null) run();
    },
    cancel() {
      clearTimeout(timer);
      timer = null;
    },
    get waiting() {
      return timer !== null;
    },
  };
}

// A press on a disabled control does nothing. WebKit hands the page a press
// that came while the page's thread was busy only once it is free, by which
// time the control may be enabled again (a drop-down list would open long
// after the click); such a press keeps the time it was made, so one made
// before the control was enabled is dropped with the click it starts. A
// control drawn anew under the same id counts as the one it replaced.
const PRESSES = ['pointerdown', 'mousedown'];
const RELEASES = ['pointerup', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu'];

export function ignorePressesOnDisabledControls(doc = document) {
  const enabledAt = new WeakMap();   // control -> when it was last enabled
  const enabledIdAt = new Map();     // id -> when a control of that id was last enabled
  let dropped = null;                // the control whose press was dropped
  const disabledWithin = (node) => (node.nodeType === Node.ELEMENT_NODE
    ? [...(node.matches(':disabled[id]') ? [node] : []), ...node.querySelectorAll(':disabled[id]')] : []);
  new MutationObserver((records) => {
    const now = performance.now();
    const replaced = new Set();  // ids of disabled controls taken out
    for (const r of records) {
      if (r.type === 'attributes' && r.oldValue !== null && !r.target.hasAttribute('disabled')) {
        enabledAt.set(r.target, now);
        if (r.target.id) enabledIdAt.set(r.target.id, now);
      }
      for (const node of r.removedNodes) for (const el of disabledWithin(node)) replaced.add(el.id);
    }
    for (const id of replaced) {
      const el = doc.getElementById(id);
      if (el && 'disabled' in el && !el.disabled) enabledIdAt.set(id, now);
    }
  }).observe(doc, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'], attributeOldValue: true });

  const drop = (event) => {
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  const controlOf = (event) => event.target?.closest?.('button, input, select, textarea') ?? null;
  const onPress = (event) => {
    const control = controlOf(event);
    if (!control) return;
    const enabled = Math.max(enabledAt.get(control) ?? -Infinity, enabledIdAt.get(control.id) ?? -Infinity);
    if (control.disabled || enabled > event.timeStamp) {
      dropped = control;
      drop(event);
    } else if (event.type === 'pointerdown') dropped = null;
  };
  const onRelease = (event) => {
    const control = controlOf(event);
    if (control && (control.disabled || control === dropped)) drop(event);
    if (event.type === 'click') dropped = null;
  };
  for (const type of PRESSES) doc.addEventListener(type, onPress, true);
  for (const type of RELEASES) doc.addEventListener(type, onRelease, true);
}

// The fields whose text and caret a script can set; the other fields that
// take typed text (number, email) keep their caret from the script, which
// reaches it by giving them the focus back for the key.
const TEXT_FIELDS = new Set(['text', 'search', 'url', 'password', 'tel']);
const OTHER_TYPED_FIELDS = new Set(['number', 'email']);

function isTextField(element) {
  return element?.tagName === 'TEXTAREA' || (element?.tagName === 'INPUT' && TEXT_FIELDS.has(element.type));
}

function takesTypedText(element) {
  return isTextField(element) || (element?.tagName === 'INPUT' && OTHER_TYPED_FIELDS.has(element.type));
}

function typeLateKey(field, event) {
  if (!isTextField(field)) {
    typeLateKeyAtCaret(field, event);
    return;
  }
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  if (event.key === 'Backspace') {
    if (start === end && start === 0) return;
    field.setRangeText('', start === end ? start - 1 : start, end, 'end');
    field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'deleteContentBackward' }));
  } else {
    field.setRangeText(event.key, start, end, 'end');
    field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: event.key }));
  }
  field.dispatchEvent(new Event('change', { bubbles: true }));
}

// A number field hides its caret from scripts: it gets the focus back for
// the key (and with it the caret it had), takes the key as typing does,
// and hands the focus back to what the click gave it; leaving it says it
// changed.
function typeLateKeyAtCaret(field, event) {
  const doc = field.ownerDocument;
  const back = doc.activeElement;
  field.focus({ preventScroll: true });
  if (doc.activeElement !== field) return;
  doc.execCommand(event.key === 'Backspace' ? 'delete' : 'insertText', false, event.key === 'Backspace' ? null : event.key);
  if (back && back !== doc.body && back.isConnected) back.focus({ preventScroll: true });
  else field.blur();
}

// A key lands in the field it was typed into. WebKit hands the page one key
// at a time, each once the page took the one before, while a press of the
// mouse goes its own way: on a busy machine a click made right after the
// last key reaches the page before the keys still queued, which would then
// go to whatever the click focused (a button, the next field). Such a key
// keeps the time it was typed at, before the press: it is typed into the
// field that had the focus then, and that field says it changed, as it
// would have had the key come first. The X server stamps events in whole
// milliseconds, and a busy one stamps the keys and the press it takes
// together alike: a key of the press's millisecond was typed before it
// (nobody types into what a click focused within the click's millisecond).
export function keepKeysWhereTyped(doc = document) {
  let press = null;  // { at, field }: the last press, and the field that had the focus before it
  doc.addEventListener('pointerdown', (event) => {
    const field = doc.activeElement;
    press = takesTypedText(field) && !field.contains(event.target) ? { at: event.timeStamp, field } : null;
  }, true);
  doc.addEventListener('keydown', (event) => {
    if (!press || event.timeStamp > press.at || event.target === press.field || !press.field.isConnected) return;
    const typed = (event.key.length === 1 || event.key === 'Backspace') && !event.ctrlKey && !event.metaKey && !event.altKey;
    if (!typed || press.field.disabled || press.field.readOnly) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    typeLateKey(press.field, event);
  }, true);
}

// A press acts only once every key typed before it has landed: a button
// then reads its fields whole, as the user left them. The keys that the
// click overtook (see keepKeysWhereTyped) are still on their way when the
// press reaches the page; only the shell saw them and the press in the
// order they were made. `ask(pressedAt, presses)` (the press's time in
// milliseconds since the epoch, and the times of the last presses the page
// saw on its own clock, this one last, by which the shell knows which press
// it is) answers when the last keys before the press went down, as
// { keyGapMs, keys } (how long before it, how many in that millisecond),
// or null. The click the press makes waits until the page has taken those
// keys, then goes on to what was clicked; one on a control disabled
// meanwhile is dropped, as a click on a disabled control is. Keys on their
// way follow one the page took before the press, so a press with no key
// taken since the press before acts at once. A key that never comes (an
// input method kept it) holds a press at most KEY_WAIT_MS of the page's
// free time.
export const KEY_WAIT_MS = 1000;
const KEY_TICK_MS = 50;
const KEY_RECENT_MS = 1000;

export function holdPressesUntilKeysLand(ask, doc = document) {
  const stamps = [];              // the stamps of the last keys the page took
  const presses = [];             // and of the last presses
  let taken = 0;                  // how many it took
  let keyTaken = -Infinity;       // when it took the last one, on its clock
  let keysSincePress = false;
  let held = null;                // the last press held: { open, clicks }
  let before = Promise.resolve(); // presses act in the order they were made
  const checks = new Set();
  const runChecks = () => {
    for (const check of [...checks]) check();
  };
  const view = doc.defaultView;
  view.addEventListener('keydown', (event) => {
    if (!event.isTrusted) return;
    stamps.push(event.timeStamp);
    if (stamps.length > 64) stamps.shift();
    taken += 1;
    keyTaken = performance.now();
    keysSincePress = true;
    // Once the key is in its field: right after the field said so, or for a
    // key that types nothing, in the next task.
    if (checks.size) setTimeout(runChecks, 0);
  }, true);
  view.addEventListener('input', () => {
    if (checks.size) queueMicrotask(runChecks);
  });

  // The last keys before the press, in whole milliseconds: any key after
  // them has landed, or as many of that millisecond as went down then.
  const keysTaken = (wanted, count) => wanted < 0 || stamps.some((s) => s > wanted + 1)
    || stamps.filter((s) => Math.abs(s - wanted) <= 1).length >= count;

  const keysLanded = (wanted, count) => new Promise((resolve) => {
    let idle = 0;
    let last = performance.now();
    let seen = taken;
    let timer = null;
    const check = () => {
      clearTimeout(timer);
      const now = performance.now();
      // Time the page spent busy elsewhere is no wait for the key.
      idle = taken !== seen ? 0 : idle + Math.min(now - last, 2 * KEY_TICK_MS);
      seen = taken;
      last = now;
      if (keysTaken(wanted, count) || idle >= KEY_WAIT_MS) {
        checks.delete(check);
        resolve();
      } else {
        timer = setTimeout(check, KEY_TICK_MS);
      }
    };
    checks.add(check);
    check();
  });

  const release = (press) => {
    press.open = true;
    for (const { target, init } of press.clicks) {
      if (!target.isConnected || target.closest?.(':disabled')) continue;
      target.dispatchEvent(new MouseEvent('click', init));
    }
    press.clicks = [];
  };

  doc.addEventListener('pointerdown', (event) => {
    if (!event.isTrusted) return;
    presses.push(event.timeStamp);
    if (presses.length > 16) presses.shift();
    if (event.button !== 0) return;
    const due = keysSincePress || performance.now() - keyTaken < KEY_RECENT_MS;
    keysSincePress = false;
    if (!due) {
      held = null;
      return;
    }
    const press = { open: false, clicks: [] };
    held = press;
    const pressedAt = performance.timeOrigin + event.timeStamp;
    const asked = Promise.resolve().then(() => ask(pressedAt, [...presses])).catch(() => null);
    before = Promise.all([before, asked]).then(([, ahead]) => (typeof ahead?.keyGapMs === 'number'
      ? keysLanded(event.timeStamp - ahead.keyGapMs, Math.max(1, ahead.keys ?? 1)) : null))
      .catch(() => null).then(() => release(press));
  }, true);

  doc.addEventListener('click', (event) => {
    const press = held;
    if (!press || press.open || !event.isTrusted) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const { bubbles, cancelable, composed, detail, screenX, screenY, clientX, clientY, ctrlKey, shiftKey, altKey,
      metaKey, button, buttons } = event;
    press.clicks.push({ target: event.target, init: { bubbles, cancelable, composed, detail, screenX, screenY, clientX,
      clientY, ctrlKey, shiftKey, altKey, metaKey, button, buttons, view: doc.defaultView } });
  }, true);
}
