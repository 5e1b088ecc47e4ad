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

// A verdict or note above or beside buttons that keys or a press make
// stale is hidden with its room kept (class keeps-room, components.css),
// not taken out: the buttons stay where the user aims until a new one
// replaces it. Markup marks such an element `class="keeps-room" hidden`;
// keepRoom hides one drawn already.
export function keepRoom(element) {
  if (!element) return;
  element.classList.add('keeps-room');
  setIfChanged(element, 'hidden', true);
}

// A button label that may change, as wide as `longest` from the start
// (components.css), so a longer label never shifts the button or its
// neighbours; setButtonLabel changes its text.
export function buttonLabel(text, longest) {
  return html`<span class="button-label" data-room="${longest}">${text}</span>`;
}

export function setButtonLabel(button, text) {
  setIfChanged(button?.querySelector('.button-label'), 'textContent', text);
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
