/*
 * Pins two generators, one with two 64-bit state words and one that follows java.util.Random, to
 * exact values, together with the factories that fork named generators from them. Each draw
 * advances its generator, so the order of draws within a test is part of the expectation. Where
 * two paths should agree, the tests copy or reseed a generator, drive each one its own way and
 * compare the state words, which also catches a wrong step count.
 */
#include "worldgen_core/random.hpp"

#include <gtest/gtest.h>

#include "common/hash.hpp"

namespace strandel::worldgen {
namespace {

TEST(XoroshiroRandom, SeedZeroYieldsTheGamesWords) {
  XoroshiroRandom r = XoroshiroRandom::from_seed(0);
  EXPECT_EQ(r.next_long(), 0x2A2CA488F66F517Eull);
  EXPECT_EQ(r.next_long(), 0xCCBC22D72E97C372ull);
}

TEST(XoroshiroRandom, SuccessiveDrawsOfOneGenerator) {
  // Three draws in a row from the same generator seeded from 0.
  XoroshiroRandom r = XoroshiroRandom::from_seed(0);
  // The first word is 0x2A2CA488F66F517E. Its low half is about 0.963 of 2^32, and times 10 that
  // gives 9; the high half, about 0.165, would have given 1.
  EXPECT_EQ(r.next_int_bound(10), 9);
  EXPECT_EQ(r.next_float(), 0.7997456789016724);
  EXPECT_EQ(r.next_double(), 0.2511961888876212);
}

TEST(PositionalRandom, Md5ForkMatchesTheGame) {
  const Md5 d = md5("octave_0");
  std::uint64_t lo = 0, hi = 0;
  // Packs the digest big-endian: d[0] ends up as the top byte of lo, 0xD5, and d[8] as the top
  // byte of hi, 0x6E.
  for (int i = 0; i < 8; ++i) lo = (lo << 8) | d[i];
  for (int i = 8; i < 16; ++i) hi = (hi << 8) | d[i];
  EXPECT_EQ(lo, 0xD50708086CEF4D7Cull);
  EXPECT_EQ(hi, 0x6E1651ECC7F43309ull);

  XoroshiroRandom seeded = XoroshiroRandom::from_seed(0);
  const XoroshiroPositionalRandom factory = to_positional(seeded);
  EXPECT_EQ(factory.lo, 0x2A2CA488F66F517Eull);
  EXPECT_EQ(factory.hi, 0xCCBC22D72E97C372ull);
  XoroshiroRandom octave = factory.from_hash_of("octave_0");
  EXPECT_EQ(octave.lo, lo ^ factory.lo);
  EXPECT_EQ(octave.hi, hi ^ factory.hi);
  EXPECT_EQ(octave.next_double() * 256.0, 62.64337591535454);

  // The same factory and identifier always give the same generator.
  const PositionalRandom any = factory;
  SeededRandom a = from_hash_of(any, "minecraft:terrain");
  SeededRandom b = from_hash_of(any, "minecraft:terrain");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(as_random(a).next_double(), as_random(b).next_double());
  EXPECT_EQ(factory.lo, 0x2A2CA488F66F517Eull);
}

TEST(LegacyRandom, FreshGeneratorsMatchJavaUtilRandom) {
  EXPECT_EQ(LegacyRandom(0).next_double(), 0.730967787376657);
  EXPECT_EQ(LegacyRandom(0).next_int_bound(10), 0);
  EXPECT_EQ(LegacyRandom(0).next_float(), 0.7309677600860596);
  EXPECT_EQ(LegacyRandom(0).next_long(), -4962768465676381896);
  // new Random(42): nextInt(), nextInt(100), nextInt(256)
  LegacyRandom r(42);
  EXPECT_EQ(r.next_bits(32), -1170105035);
  EXPECT_EQ(r.next_int_bound(100), 63);
  EXPECT_EQ(r.next_int_bound(256), 174);
}

TEST(LegacyRandom, HighSeedBitsAreIgnored) {
  // Both seeds share their low 48 bits, 0x123456789ABC, and differ only in the 16 above them,
  // which a 48-bit state has no room for.
  LegacyRandom a(0x1234'5678'9ABCll), b(0x7FFF'1234'5678'9ABCll);
  EXPECT_EQ(a.seed, b.seed);
  EXPECT_EQ(a.next_long(), b.next_long());
}

TEST(Random, BoundOneTakesExactlyOneStep) {
  XoroshiroRandom x = XoroshiroRandom::from_seed(7), x2 = x;
  // The result can only be 0, but a shortcut that skipped the draw would shift every later value
  // of the generator.
  EXPECT_EQ(x.next_int_bound(1), 0);
  x2.next_long();
  EXPECT_EQ(x.lo, x2.lo);
  EXPECT_EQ(x.hi, x2.hi);

  LegacyRandom l(7), l2(7);
  EXPECT_EQ(l.next_int_bound(1), 0);
  l2.next_bits(31);
  EXPECT_EQ(l.seed, l2.seed);
}

TEST(Random, ConsumeEqualsSingleSteps) {
  for (std::uint64_t n : {0u, 1u, 3u, 4u, 5u, 262u, 17292u, 17293u}) {
    SCOPED_TRACE(n);
    LegacyRandom bulk(99), single(99);
    bulk.consume(n);
    for (std::uint64_t i = 0; i < n; ++i) single.next_bits(32);
    EXPECT_EQ(bulk.seed, single.seed);

    XoroshiroRandom xb = XoroshiroRandom::from_seed(99), xs = xb;
    xb.consume(n);
    for (std::uint64_t i = 0; i < n; ++i) xs.next_long();
    EXPECT_EQ(xb.lo, xs.lo);
    EXPECT_EQ(xb.hi, xs.hi);
  }
}

TEST(Random, IntBoundStaysInRangeForAwkwardBounds) {
  XoroshiroRandom x = XoroshiroRandom::from_seed(1);
  LegacyRandom l(1);
  // In java.util.Random's method a bound of (1 << 30) + 1 rejects nearly half of the 31-bit draws,
  // so the retry loop runs often.
  for (std::int32_t bound : {1, 2, 3, 255, 256, 1 << 30, (1 << 30) + 1, 2147483647}) {
    for (int i = 0; i < 200; ++i) {
      const std::int32_t a = x.next_int_bound(bound), b = l.next_int_bound(bound);
      ASSERT_GE(a, 0);
      ASSERT_LT(a, bound);
      ASSERT_GE(b, 0);
      ASSERT_LT(b, bound);
    }
  }
}

TEST(LegacyPositionalRandom, SeedsFromJavaStringHash) {
  EXPECT_EQ(java_string_hash("octave_0"), 1261148513);
  EXPECT_EQ(java_string_hash("minecraft:temperature"), -549971161);
  EXPECT_EQ(java_string_hash(""), 0);
  EXPECT_EQ(java_string_hash("\xC3\xA9"), 233);                // U+00E9, one UTF-16 unit
  // 31 * 0xD83D + 0xDE00 = 1716067 + 56832 = 1772899: the hash runs over UTF-16 units, not bytes
  // or code points.
  EXPECT_EQ(java_string_hash("\xF0\x9F\x98\x80"), 1772899);    // U+1F600, a surrogate pair
  EXPECT_EQ(java_string_hash("\xFF"), 0xFFFD);                 // malformed byte

  LegacyRandom seeded(12345);
  const LegacyPositionalRandom factory = to_positional(seeded);
  // The cast sign-extends the negative hash, so the XOR also flips the upper 32 bits of the
  // factory seed; a zero-extended hash would lead to another generator.
  LegacyRandom expected(static_cast<std::int64_t>(-1019779949) ^ factory.seed);
  LegacyRandom forked = factory.from_hash_of("offset");
  EXPECT_EQ(forked.seed, expected.seed);
  EXPECT_EQ(forked.next_long(), expected.next_long());

  // The factory word is the generator's next long (two steps).
  LegacyRandom again(12345);
  EXPECT_EQ(factory.seed, again.next_long());
}

TEST(XoroshiroRandom, AllZeroStateIsReplacedLikeTheGame) {
  XoroshiroRandom r(0, 0);
  // An all-zero state is a fixed point of xoroshiro: its shifts, rotations and XORs would yield
  // zero words forever.
  EXPECT_NE(r.lo | r.hi, 0u);
  EXPECT_NE(r.next_long(), 0u);
}

}  // namespace
}  // namespace strandel::worldgen
