// The status line at the foot of the window. A message leaves with its
// cause: one said for an element on the page (a card's failure) goes once
// that element has left the page or is hidden (a verdict that keeps its
// room), and every message goes when the user moves to another area.

const tones = new Set(['idle', 'info', 'ok', 'busy', 'warn', 'error']);
let clearTimer = null;
let source = null;    // { id, seen } of the element the message is about
let watcher = null;

function watchSource() {
  if (watcher || typeof MutationObserver === 'undefined') return;
  watcher = new MutationObserver(() => {
    if (!source) return;
    const there = document.getElementById(source.id)?.hidden === false;
    // Drawn after the message was set, or there already: it counts once seen.
    if (there) source.seen = true;
    else if (source.seen) clearStatus();
  });
  watcher.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
}

// `sourceId`: the element that shows the message's cause on the page; the
// message goes when that element does, or hides.
export function setStatus(message, tone = 'info', sourceId = null) {
  const line = document.getElementById('status-line');
  const text = document.getElementById('status-text');
  if (!line || !text) return;
  line.dataset.tone = tones.has(tone) ? tone : 'info';
  text.textContent = message;
  text.title = message;
  source = sourceId ? { id: sourceId, seen: document.getElementById(sourceId)?.hidden === false } : null;
  if (source) watchSource();
  clearTimeout(clearTimer);
  if (tone === 'ok' || tone === 'info') {
    clearTimer = setTimeout(() => setStatus('Ready', 'idle'), 12000);
  }
}

// The tone of what the status line says now ('busy' while work is under way).
export function statusTone() {
  return document.getElementById('status-line')?.dataset.tone ?? 'idle';
}

// Back to "Ready": the message's cause went, or the user moved on.
export function clearStatus() {
  setStatus('Ready', 'idle');
}

export function setBridgeState(ok, detail) {
  const item = document.getElementById('status-bridge');
  if (!item) return;
  item.dataset.state = ok ? 'ok' : 'down';
  item.querySelector('.status-label').textContent = ok ? 'Native bridge' : 'Bridge unavailable';
  item.title = detail ?? '';
}

export function setStatusItem(id, text, title = '') {
  const item = document.getElementById(id);
  if (!item) return;
  item.hidden = !text;
  item.querySelector('.status-label').textContent = text ?? '';
  item.title = title;
}
