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
