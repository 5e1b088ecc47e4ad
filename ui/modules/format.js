// How counts and dates read everywhere on the page: a count with its noun
// in the right number, and dates in one style in the user's own locale.

// "1 change", "2 changes".
export function plural(n, one, many = `${one}s`) {
  return `${Number(n).toLocaleString('en-US')} ${n === 1 ? one : many}`;
}

function asDate(value) {
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

// A moment ("12 Mar 2026, 14:05" in the user's locale); text that is no
// date stays as it is.
export function dateTimeText(value, locale = undefined) {
  const date = asDate(value);
  return date ? date.toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' }) : String(value ?? '');
}

// A calendar day in the same style; `timeZone` for days given in UTC.
export function dateText(value, locale = undefined, timeZone = undefined) {
  const date = asDate(value);
  return date ? date.toLocaleDateString(locale, { dateStyle: 'medium', ...(timeZone ? { timeZone } : {}) }) : String(value ?? '');
}
