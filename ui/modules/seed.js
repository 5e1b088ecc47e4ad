// World seeds as the game reads them from the seed field: a whole number in
// the signed 64-bit range is used as it is, any other text is hashed with
// Java's String.hashCode and widened to 64 bits.

// Unicode White_Space, which is what the native side trims (String.trim of
// JavaScript differs: it trims U+FEFF and keeps U+0085).
const space = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const edges = new RegExp(`^${space}+|${space}+$`, 'g');

const MIN = -(2n ** 63n);
const MAX = 2n ** 63n - 1n;

export function trimSeedText(text) {
  return String(text ?? '').replace(edges, '');
}

// Java's String.hashCode over UTF-16 code units, as a signed 32-bit number.
export function javaStringHash(text) {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

// The seed a text stands for: { value (BigInt), text (its decimal form, what
// the page sends), kind: 'empty' | 'number' | 'hashed' }.
export function parseSeed(input) {
  const trimmed = trimSeedText(input);
  if (trimmed === '') return { value: 0n, text: '0', kind: 'empty' };
  if (/^[+-]?[0-9]+$/.test(trimmed)) {
    const value = BigInt(trimmed);
    if (value >= MIN && value <= MAX) return { value, text: value.toString(), kind: 'number' };
  }
  const value = BigInt(javaStringHash(trimmed));
  return { value, text: value.toString(), kind: 'hashed' };
}

// A fresh random seed in the signed 64-bit range, as decimal text.
export function randomSeedText(randomValues = (array) => crypto.getRandomValues(array)) {
  const words = randomValues(new Uint32Array(2));
  return BigInt.asIntN(64, (BigInt(words[0]) << 32n) | BigInt(words[1])).toString();
}
