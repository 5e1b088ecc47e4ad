#pragma once
// The game's two pseudo-random generators, bit for bit: Xoroshiro128++ and the
// 48-bit linear congruential generator of java.util.Random ("legacy"), with
// positional forking of factories by identifier.

#include <cstdint>
#include <string_view>
#include <variant>

namespace strandel::worldgen {

// What noise construction draws through. Both generators implement it.
class Random {
 public:
  virtual ~Random() = default;
  virtual double next_float() = 0;  // 24 random bits, exactly a float
  virtual double next_double() = 0;  // 53 random bits
  virtual std::int32_t next_int_bound(std::int32_t bound) = 0;  // [0, bound), bound > 0
  virtual void consume(std::uint64_t count) = 0;
};

class XoroshiroRandom final : public Random {
 public:
  // Raw state; an all-zero state is replaced by the game's fixed default.
  XoroshiroRandom(std::uint64_t lo, std::uint64_t hi);
  // From a 64-bit world seed, through the SplitMix64 finaliser.
  static XoroshiroRandom from_seed(std::int64_t seed);

  std::uint64_t next_long();
  double next_float() override;
  double next_double() override;
  std::int32_t next_int_bound(std::int32_t bound) override;
  void consume(std::uint64_t count) override;

  std::uint64_t lo, hi;
};

class LegacyRandom final : public Random {
 public:
  explicit LegacyRandom(std::int64_t seed);  // java.util.Random(seed)

  std::int32_t next_bits(int bits);  // 1 <= bits <= 32
  std::int64_t next_long();
  double next_float() override;
  double next_double() override;
  std::int32_t next_int_bound(std::int32_t bound) override;
  void consume(std::uint64_t count) override;

  std::uint64_t seed;  // below 2^48
};

using SeededRandom = std::variant<XoroshiroRandom, LegacyRandom>;

Random& as_random(SeededRandom& random);

struct XoroshiroPositionalRandom {
  std::uint64_t lo, hi;
  XoroshiroRandom from_hash_of(std::string_view id) const;
};

struct LegacyPositionalRandom {
  std::int64_t seed;
  LegacyRandom from_hash_of(std::string_view id) const;
};

using PositionalRandom = std::variant<XoroshiroPositionalRandom, LegacyPositionalRandom>;

XoroshiroPositionalRandom to_positional(XoroshiroRandom& random);
LegacyPositionalRandom to_positional(LegacyRandom& random);
PositionalRandom to_positional(SeededRandom& random);

// A generator of the factory's kind for an identifier. The factory does not change.
SeededRandom from_hash_of(const PositionalRandom& factory, std::string_view id);

// Java's String.hashCode over the UTF-16 code units of UTF-8 text (malformed
// bytes count as U+FFFD, as Java's decoder would make them).
std::int32_t java_string_hash(std::string_view utf8);

}  // namespace strandel::worldgen
