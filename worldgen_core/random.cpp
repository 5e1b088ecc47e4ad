/*
 * Steps two seedable generators and derives named child generators from them. Every draw advances
 * the state, so results depend on the exact order and number of calls. to_positional spends draws
 * of a parent to make a factory, and from_hash_of mixes the hash of an identifier into that
 * factory without changing it, so children do not depend on the order in which they are requested.
 * The overloads on variants only dispatch to the generator held.
 */
#include "worldgen_core/random.hpp"

#include <bit>

#include "common/hash.hpp"

namespace strandel::worldgen {

namespace {

constexpr std::uint64_t kLegacyMultiplier = 0x5DEECE66Dull;
constexpr std::uint64_t kLegacyAddend = 0xBull;
// Reduces the state modulo 2^48. The 64-bit products may wrap first, since that leaves their low
// 48 bits exact.
constexpr std::uint64_t kLegacyMask = (1ull << 48) - 1;
// Four steps of the legacy generator folded into one.
constexpr std::uint64_t kLegacyMultiplier4 = 0x32EB772C5F11ull;
// With multiplier a and addend c, four steps give a^4 and c * (a^3 + a^2 + a + 1), both modulo
// 2^48.
constexpr std::uint64_t kLegacyAddend4 = 0x2D3873C4CD04ull;

constexpr double kDoubleUnit = 0x1.0p-53;
constexpr double kFloatUnit = 0x1.0p-24;

// Each step can be inverted, so different inputs give different outputs.
std::uint64_t mix_stafford13(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t read_be64(const std::uint8_t* b) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

// ---- Xoroshiro128++ ----

XoroshiroRandom::XoroshiroRandom(std::uint64_t lo_, std::uint64_t hi_) : lo(lo_), hi(hi_) {
  // The game never runs the generator from the all-zero state, which would
  // only ever yield zeros.
  if ((lo | hi) == 0) {
    lo = 0x9E3779B97F4A7C15ull;
    hi = 0x6A09E667F3BCC909ull;
  }
}

XoroshiroRandom XoroshiroRandom::from_seed(std::int64_t seed) {
  std::uint64_t a = static_cast<std::uint64_t>(seed) ^ 0x6A09E667F3BCC909ull;
  // a and b differ and the mixing keeps them different, so the two state words cannot both be zero
  // here.
  std::uint64_t b = a + 0x9E3779B97F4A7C15ull;
  return XoroshiroRandom(mix_stafford13(a), mix_stafford13(b));
}

std::uint64_t XoroshiroRandom::next_long() {
  std::uint64_t l = lo, h = hi;
  // The output comes from the old state and must be taken before the update below.
  std::uint64_t out = std::rotl(l + h, 17) + l;
  h ^= l;
  lo = std::rotl(l, 49) ^ h ^ (h << 21);
  hi = std::rotl(h, 28);
  return out;
}

double XoroshiroRandom::next_float() {
  return static_cast<double>(next_long() >> 40) * kFloatUnit;
}

double XoroshiroRandom::next_double() {
  return static_cast<double>(next_long() >> 11) * kDoubleUnit;
}

// Multiplies 32 random bits by the bound and returns the high half of the product. For bound 10
// the draw 0xC0000000 gives 7.5 * 2^32, hence 7.
std::int32_t XoroshiroRandom::next_int_bound(std::int32_t bound) {
  const std::uint64_t ubound = static_cast<std::uint32_t>(bound);
  std::uint64_t m = (next_long() & 0xFFFFFFFFull) * ubound;
  std::uint64_t l = m & 0xFFFFFFFFull;
  if (l < ubound) {
    // t is 2^32 mod bound, 6 for bound 10. Redrawing while the low half is below t makes all
    // results equally likely. As t is less than the bound, the outer test spares most draws the
    // division.
    const std::uint32_t t = (0u - static_cast<std::uint32_t>(ubound)) % static_cast<std::uint32_t>(ubound);
    while (l < t) {
      m = (next_long() & 0xFFFFFFFFull) * ubound;
      l = m & 0xFFFFFFFFull;
    }
  }
  return static_cast<std::int32_t>(m >> 32);
}

void XoroshiroRandom::consume(std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) next_long();
}

// ---- java.util.Random ----

LegacyRandom::LegacyRandom(std::int64_t s)
    : seed((static_cast<std::uint64_t>(s) ^ kLegacyMultiplier) & kLegacyMask) {}

std::int32_t LegacyRandom::next_bits(int bits) {
  seed = (seed * kLegacyMultiplier + kLegacyAddend) & kLegacyMask;
  // Takes the top bits of the state. With 32 bits the result can be negative; with fewer it
  // cannot.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(seed >> (48 - bits)));
}

std::int64_t LegacyRandom::next_long() {
  const std::int64_t high = next_bits(32);
  const std::int64_t low = next_bits(32);
  // low is sign-extended, so a negative low takes one from the high half: high 1 and low -1 give
  // 0xFFFFFFFF. The unsigned sum wraps without undefined behaviour.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) + static_cast<std::uint64_t>(low));
}

double LegacyRandom::next_float() {
  return static_cast<double>(next_bits(24)) * kFloatUnit;
}

double LegacyRandom::next_double() {
  // Separate statements fix the order of the two draws, which a single expression would not.
  const std::int64_t high = next_bits(26);
  const std::int64_t low = next_bits(27);
  return static_cast<double>((high << 27) + low) * kDoubleUnit;
}

std::int32_t LegacyRandom::next_int_bound(std::int32_t bound) {
  if ((bound & (bound - 1)) == 0) {
    // For a power of two this keeps the top bits of the draw: bound 8 gives r >> 28.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(bound) * next_bits(31)) >> 31);
  }
  for (;;) {
    const std::int32_t r = next_bits(31);
    // Rejects draws from the incomplete last block. For bound 10, r = 2147483647 has v = 7, and
    // 2147483640 + 9 exceeds the limit, so another draw follows.
    const std::int32_t v = r % bound;
    // Java's overflow test: r - v + (bound - 1) turns negative in int arithmetic.
    if (static_cast<std::int64_t>(r) - v + (bound - 1) <= 2147483647) return v;
  }
}

void LegacyRandom::consume(std::uint64_t count) {
  // Ends in the same state as single steps: a count of 10 runs two folded steps and two single
  // ones.
  for (; count >= 4; count -= 4) seed = (seed * kLegacyMultiplier4 + kLegacyAddend4) & kLegacyMask;
  for (; count > 0; --count) seed = (seed * kLegacyMultiplier + kLegacyAddend) & kLegacyMask;
}

Random& as_random(SeededRandom& random) {
  // The reference points into the variant, so draws advance the caller's generator.
  return std::visit([](auto& r) -> Random& { return r; }, random);
}

// ---- positional factories ----

XoroshiroPositionalRandom to_positional(XoroshiroRandom& random) {
  // Two draws in this order, lo first; the parent moves on by both.
  const std::uint64_t lo = random.next_long();
  const std::uint64_t hi = random.next_long();
  return {lo, hi};
}

LegacyPositionalRandom to_positional(LegacyRandom& random) { return {random.next_long()}; }

PositionalRandom to_positional(SeededRandom& random) {
  return std::visit([](auto& r) -> PositionalRandom { return to_positional(r); }, random);
}

XoroshiroRandom XoroshiroPositionalRandom::from_hash_of(std::string_view id) const {
  const Md5 d = md5(id);
  // The first eight digest bytes go into lo, the next eight into hi.
  return XoroshiroRandom(read_be64(d.data()) ^ lo, read_be64(d.data() + 8) ^ hi);
}

LegacyRandom LegacyPositionalRandom::from_hash_of(std::string_view id) const {
  // A negative hash is sign-extended and so flips the upper bits of the seed too.
  return LegacyRandom(static_cast<std::int64_t>(java_string_hash(id)) ^ seed);
}

SeededRandom from_hash_of(const PositionalRandom& factory, std::string_view id) {
  return std::visit([&](const auto& f) -> SeededRandom { return f.from_hash_of(id); }, factory);
}

std::int32_t java_string_hash(std::string_view utf8) {
  std::uint32_t h = 0;
  // Unsigned arithmetic wraps as Java's int does; "ab" gives 97 * 31 + 98 = 3105.
  auto add_unit = [&](std::uint32_t unit) { h = h * 31u + unit; };
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::uint32_t cp;
    std::size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1Fu; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0Fu; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07u; len = 4; }
    else { add_unit(0xFFFD); ++i; continue; }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is not read past it.
    bool ok = i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    // Smallest code point allowed for each length; it rejects overlong forms such as C0 80, which
    // decodes to 0.
    static constexpr std::uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      add_unit(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Java hashes a surrogate pair here: U+1F600 becomes the units D83D and DE00.
      cp -= 0x10000;
      add_unit(0xD800 + (cp >> 10));
      add_unit(0xDC00 + (cp & 0x3FF));
    } else {
      add_unit(cp);
    }
    i += len;
  }
  return static_cast<std::int32_t>(h);
}

}  // namespace strandel::worldgen
