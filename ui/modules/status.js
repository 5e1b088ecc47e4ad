// The status line at the foot of the window.

const tones = new Set(['idle', 'info', 'ok', 'busy', 'warn', 'error']);
let clearTimer = null;

export function setStatus(message, tone = 'info') {
  const line = document.getElementById('status-line');
  const text = document.getElementById('status-text');
  if (!line || !text) return;
  line.dataset.tone = tones.has(tone) ? tone : 'info';
  text.textContent = message;
  text.title = message;
  clearTimeout(clearTimer);
  if (tone === 'ok' || tone === 'info') {
    clearTimer = setTimeout(() => setStatus('Ready', 'idle'), 12000);
  }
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
