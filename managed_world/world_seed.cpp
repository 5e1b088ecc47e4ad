// The seed of a world, read from level.dat by one pass over its NBT bytes.

#include <array>
#include <span>
#include <vector>

#include "managed_world/world_identity.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/level_dat.hpp"

namespace strandel {

namespace {

constexpr const char* kEnded = "level.dat NBT data ended unexpectedly";

// Walks the NBT once, remembering only the names of the enclosing compounds
// and lists, so that a hostile file costs no more than its own size.
class NbtSeedScanner {
 public:
  // Starts at 1 because world_seed has already checked byte 0, the root's tag. The data must
  // therefore not be empty, or the subtraction in take would wrap.
  explicit NbtSeedScanner(std::span<const std::uint8_t> data) : data_(data), pos_(1) {}

  std::expected<std::optional<std::int64_t>, std::string> scan() {
    // The root's name is skipped and never put on path_, so paths are counted from the root's
    // children, with "Data" first.
    if (auto name = skip(read_u16_length()); !name) return std::unexpected(std::move(name.error()));
    if (auto root = scan_compound(); !root) return std::unexpected(std::move(root.error()));
    // The newer place wins wherever the two lie in the file: with WorldGenSettings.seed 5 and
    // RandomSeed 7 the result is 5. With neither, legacy_ is empty and so is the result.
    return modern_ ? modern_ : legacy_;
  }

 private:
  using Step = std::expected<void, std::string>;

  std::expected<std::span<const std::uint8_t>, std::string> take(std::uint64_t n) {
    // Compares with what is left instead of adding n to pos_, so a huge length cannot overflow.
    // pos_ never passes the end.
    if (n > data_.size() - pos_) return std::unexpected(std::string(kEnded));
    auto bytes = data_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return bytes;
  }

  std::expected<std::uint64_t, std::string> read_be(std::size_t width) {
    auto bytes = take(width);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::uint64_t v = 0;
    // NBT numbers are big-endian: the bytes 01 02 give 1 * 256 + 2 = 258.
    for (auto b : *bytes) v = (v << 8) | b;
    return v;
  }

  std::expected<std::uint64_t, std::string> read_u16_length() { return read_be(2); }

  // A 32-bit count; a negative one counts as none.
  std::expected<std::uint64_t, std::string> read_count() {
    auto raw = read_be(4);
    if (!raw) return raw;
    // Through 32 bits first, so the sign survives: FF FF FF FF becomes -1 and then counts as 0,
    // not 4294967295.
    auto count = static_cast<std::int32_t>(static_cast<std::uint32_t>(*raw));
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
  }

  // Takes the length as an expected so that a failed read passes straight through. A count is
  // below 2^31 and unit at most 8, so the product fits 64 bits.
  Step skip(std::expected<std::uint64_t, std::string> length, std::uint64_t unit = 1) {
    if (!length) return std::unexpected(std::move(length.error()));
    if (auto bytes = take(*length * unit); !bytes) return std::unexpected(std::move(bytes.error()));
    return {};
  }

  // Names compared as bytes: a name that is not valid UTF-8 would decode to
  // replacement characters and so never equal an ASCII name either.
  std::expected<std::string_view, std::string> read_name() {
    auto length = read_u16_length();
    if (!length) return std::unexpected(std::move(length.error()));
    auto bytes = take(*length);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // A view into data_, not a copy; path_ keeps such views, so the bytes must outlive the scan.
    return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }

  Step enter(std::string_view name) {
    // Also bounds the recursion between scan_payload and scan_compound, since lists and compounds
    // both come through here.
    if (path_.size() >= kLevelDatMaxDepth) {
      return std::unexpected("level.dat NBT is nested deeper than " + std::to_string(kLevelDatMaxDepth) + " levels");
    }
    path_.push_back(name);
    return {};
  }

  bool path_is(std::initializer_list<std::string_view> expected) const {
    return std::equal(path_.begin(), path_.end(), expected.begin(), expected.end());
  }

  Step scan_compound() {
    for (;;) {
      auto tag = take(1);
      if (!tag) return std::unexpected(std::move(tag.error()));
      // Tag 0 ends the compound and has neither name nor payload.
      if ((*tag)[0] == 0) return {};
      auto name = read_name();
      if (!name) return std::unexpected(std::move(name.error()));
      if (auto payload = scan_payload((*tag)[0], *name); !payload) return payload;
    }
  }

  Step scan_payload(std::uint8_t tag, std::optional<std::string_view> name) {
    switch (tag) {
      case 1: return skip(1);
      case 2: return skip(2);
      case 3: return skip(4);
      case 4: {
        auto raw = read_be(8);
        if (!raw) return std::unexpected(std::move(raw.error()));
        const auto value = static_cast<std::int64_t>(*raw);
        // The whole path must match, so a "seed" deeper down or elsewhere is ignored. List
        // elements come without a name and never match. If a name is repeated in its place, the
        // last value stays.
        if (name == "seed" && path_is({"Data", "WorldGenSettings"})) modern_ = value;
        if (name == "RandomSeed" && path_is({"Data"})) legacy_ = value;
        return {};
      }
      case 5: return skip(4);
      case 6: return skip(8);
      case 7: return skip(read_count());
      case 8: return skip(read_u16_length());
      case 9: {
        auto element = take(1);
        if (!element) return std::unexpected(std::move(element.error()));
        auto count = read_count();
        if (!count) return std::unexpected(std::move(count.error()));
        // A list takes a level on the path too, so a compound inside a list cannot pass for one
        // directly under "Data". An unnamed element enters as "".
        if (auto entered = enter(name.value_or("")); !entered) return entered;
        // A large count cannot keep this running past the data: every supported element uses at
        // least one byte, and tag 0 as element type fails on the first element. An empty list of
        // tag 0 passes.
        for (std::uint64_t i = 0; i < *count; ++i) {
          if (auto item = scan_payload((*element)[0], std::nullopt); !item) return item;
        }
        // Popped on success alone; an error ends the whole scan, so path_ is not used again.
        path_.pop_back();
        return {};
      }
      case 10: {
        if (auto entered = enter(name.value_or("")); !entered) return entered;
        if (auto inner = scan_compound(); !inner) return inner;
        path_.pop_back();
        return {};
      }
      case 11: return skip(read_count(), 4);
      case 12: return skip(read_count(), 8);
      // Payload sizes depend on the tag, so after an unknown one the next entry cannot be found
      // and the scan has to stop.
      default: return std::unexpected("unsupported NBT tag in level.dat: " + std::to_string(tag));
    }
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_;
  std::vector<std::string_view> path_;
  std::optional<std::int64_t> modern_;
  std::optional<std::int64_t> legacy_;
};

}  // namespace

std::expected<std::optional<std::int64_t>, std::string> world_seed(const std::filesystem::path& world_root) {
  auto nbt = read_level_dat(world_root);
  if (!nbt) return std::unexpected(std::move(nbt.error()));
  if (nbt->empty()) return std::unexpected(std::string(kEnded));
  if ((*nbt)[0] != 10) return std::unexpected(std::string("level.dat does not start with an NBT compound"));
  // nbt stays alive until the scan returns, which the scanner's span and names rely on. Damage
  // after a seed still fails the read, because the scan runs to the root's end.
  return NbtSeedScanner(*nbt).scan();
}

std::expected<ManagedWorldInspection, std::string> inspect_managed_world_root(std::string_view world_root) {
  const std::filesystem::path root(world_root);
  if (!root.is_absolute()) return std::unexpected(std::string("world root must be absolute"));
  auto fingerprint = hash_file(root / "level.dat");
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  // A seed that cannot be read becomes an empty one and its error text is dropped, so the
  // fingerprint still reaches the caller.
  auto seed = world_seed(root);
  return ManagedWorldInspection{std::move(*fingerprint), seed ? *seed : std::nullopt};
}

}  // namespace strandel
