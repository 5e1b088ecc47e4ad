// Seed text as the game reads it: numbers stay, other text is hashed.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const { parseSeed, javaStringHash, randomSeedText, trimSeedText } = await import('../../ui/modules/seed.js');

test('seed texts give the seeds the game gives them', () => {
  const cases = [
    ['42', '42', 'number'],
    [' \t42\n', '42', 'number'],
    ['+42', '42', 'number'],
    ['-9223372036854775808', '-9223372036854775808', 'number'],
    ['9223372036854775807', '9223372036854775807', 'number'],
    ['9223372036854775808', String(javaStringHash('9223372036854775808')), 'hashed'],
    ['+', '43', 'hashed'],
    ['-', '45', 'hashed'],
    ['', '0', 'empty'],
    ['\u3000 \u0085', '0', 'empty'],
    ['abc', '96354', 'hashed'],
    ['Glacier', String(javaStringHash('Glacier')), 'hashed'],
    ['1 2', String(javaStringHash('1 2')), 'hashed'],
    ['\ufeff42', String(javaStringHash('\ufeff42')), 'hashed'],
  ];
  for (const [input, text, kind] of cases) {
    const seed = parseSeed(input);
    assert.equal(seed.text, text, JSON.stringify(input));
    assert.equal(seed.kind, kind, JSON.stringify(input));
    assert.equal(seed.value, BigInt(text));
  }
});

test('the hash is Java\'s String.hashCode over UTF-16 units, wrapping at 32 bits', () => {
  assert.equal(javaStringHash(''), 0);
  assert.equal(javaStringHash('hello'), 99162322);
  assert.equal(javaStringHash('Hello World'), -862545276);
  // A character beyond U+FFFF counts as its two surrogate units.
  assert.equal(javaStringHash('\u{1F30B}'), 0xd83c * 31 + 0xdf0b);
  assert.equal(trimSeedText('\u00a0x\u2028'), 'x');
});

test('random seeds use all 64 bits, signed', () => {
  assert.equal(randomSeedText(() => new Uint32Array([0xffffffff, 0xffffffff])), '-1');
  assert.equal(randomSeedText(() => new Uint32Array([0x7fffffff, 0xffffffff])), '9223372036854775807');
  assert.match(randomSeedText(), /^-?\d+$/);
});
