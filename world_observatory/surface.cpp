/*
 * Reads the topmost non-air block of the 256 columns of a viewport's chunks and writes the answer
 * as JSON. scan_surface checks the viewport and coverage, then reads and decodes chunks on
 * workers, where surface_of walks a chunk's sections from the highest down and index_columns turns
 * the blocks found into a sorted palette with indices. The workers share a text pool and two byte
 * budgets, and put their results in slots fixed beforehand. One thread then gathers the slots in
 * viewport order, scans coverage again and hashes the result, so the revision does not depend on
 * worker timing.
 */
#include "world_observatory/surface.hpp"
#include "world_observatory/surface_record.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>

#include "common/hash.hpp"
#include "common/sync.hpp"
#include "common/text.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/chunk_sections.hpp"
#include "world_observatory/coverage.hpp"
#include "world_observatory/level_dat.hpp"
#include "world_observatory/region_file.hpp"
#include "world_observatory/world_reads.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

#ifdef STRANDEL_TEST_SEAMS
// Handed out by reference so that set_surface_scan_hook can replace the function scan_surface
// later calls. As a function-local static it is built on first use.
std::function<void()>& scan_hook() {
  static std::function<void()> hook;
  return hook;
}
#endif

// The bare std::unexpected converts to a failed std::expected of whatever value type the caller
// returns, so at and surface_of can both use it.
std::unexpected<SurfaceDecodeError> fail(const char* code, std::string message) {
  return std::unexpected(SurfaceDecodeError{code, std::move(message)});
}

// Entry lookups of one section's packed data (blocks or biomes): entries
// never straddle words. A palette of one entry reads no data.
struct PackedEntries {
  // Not owned: the section's words must outlive the lookups.
  const std::vector<std::int64_t>* data = nullptr;
  std::size_t palette_size = 0;
  unsigned width = 0;
  // Stays 0 when the width is outside 1 to 32, which at takes as the sign to refuse the data.
  std::size_t per_word = 0;
  std::uint64_t mask = 0;

  PackedEntries(const std::vector<std::int64_t>& words, std::size_t size, unsigned min_bits)
      : data(&words), palette_size(size), width(packed_entry_bits(size, min_bits)) {
    // With a width of 5, a word holds 64 / 5 = 12 entries, the mask is 31 and the top 4 bits go
    // unused. The check also keeps a width of 0 from dividing.
    if (width >= 1 && width <= 32) {
      per_word = 64 / width;
      mask = (std::uint64_t(1) << width) - 1;
    }
  }

  // The palette index of entry i, or the coded fault, which names the
  // biomes or the block states.
  std::expected<std::size_t, SurfaceDecodeError> at(std::size_t i, bool biome) const {
    // Must come before the width check, since such a section may carry no words at all. An index
    // returned from here is below palette_size, so callers use it on the palette unchecked.
    if (palette_size == 1) return 0;
    if (per_word == 0) return fail("NBT_BLOCK_DATA_INVALID", "Packed block-state bit width is invalid.");
    const std::size_t word = i / per_word;
    if (word >= data->size()) return std::unexpected(packed_data_truncated(biome));
    // The cast to unsigned keeps a negative word's sign bit from spreading in the shift. With a
    // width of 5, entry 14 is in word 14 / 12 = 1 at slot 2, so the word is shifted right by 10
    // bits.
    const std::uint64_t index = (static_cast<std::uint64_t>((*data)[word]) >> ((i % per_word) * width)) & mask;
    // The mask can let through more values than the palette has: 17 entries at a width of 5 leave
    // 17 to 31 to be refused here. An empty palette refuses whatever index is read.
    if (index >= palette_size) {
      return biome ? fail("NBT_BIOME_PALETTE_INDEX_INVALID",
                          "Packed biome index " + std::to_string(index) + " is outside the palette.")
                   : fail("NBT_PALETTE_INDEX_INVALID",
                          "Packed block-state index " + std::to_string(index) + " is outside the palette.");
    }
    return static_cast<std::size_t>(index);
  }
};

// Compares whole names, so properties in brackets have to be cut off first, as classify_palette
// does.
bool is_air_name(std::string_view name) {
  return name == "minecraft:air" || name == "minecraft:cave_air" || name == "minecraft:void_air";
}

// What the walk needs of a palette entry, worked out once per entry rather
// than once per block.
struct StateClass {
  bool air = false;
  bool water = false;  // water, or waterlogged
};

// The result runs parallel to the palette: the class at i belongs to the state at i, so one packed
// index serves both.
std::vector<StateClass> classify_palette(const std::vector<std::string>& palette) {
  std::vector<StateClass> out(palette.size());
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const std::string_view state = palette[i];
    // Without a bracket, find gives npos and substr keeps the whole text.
    const std::string_view name = state.substr(0, state.find('['));
    out[i].air = is_air_name(name);
    // The property is sought in the full state, not the cut name:
    // "minecraft:oak_stairs[waterlogged=true]" counts as water though its name is not water.
    out[i].water = name == "minecraft:water" || state.find("waterlogged=true") != std::string_view::npos;
  }
  return out;
}

// Two samples share a byte, the even index in the low half. For a third byte of 0xA7, index 4
// gives 7 and index 5 gives 10. Absent or short light gives nullopt, and the caller's
// kLightNotStored then stays in place.
std::optional<std::uint8_t> light_nibble(const std::optional<std::vector<std::uint8_t>>& light, std::size_t i) {
  if (!light || (i >> 1) >= light->size()) return std::nullopt;
  const std::uint8_t byte = (*light)[i >> 1];
  return static_cast<std::uint8_t>((i & 1) ? byte >> 4 : byte & 0x0F);
}

// High byte first whatever the machine's byte order, so the same data hashes alike everywhere:
// 0x1234 goes in as 0x12, 0x34.
void hash_u16(Sha256Stream& hash, std::uint16_t v) {
  const std::uint8_t bytes[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
  hash.update(bytes);
}

// The texts of one scan's answer, each kept once: chunks name the same few
// states again and again. Shared by the scan's workers.
class TextPool {
 public:
  // Looks up and inserts under one lock, so two workers with the same text get the same string.
  // The shared pointers keep the texts alive in the snapshot after the pool is gone.
  SurfaceText intern(std::string_view text) {
    auto texts = texts_.lock();
    if (!texts) return std::make_shared<const std::string>(text);  // a broken lock shares nothing
    if (auto found = (*texts)->find(text); found != (*texts)->end()) return found->second;
    // The key has to view this heap string, not the caller's text, which belongs to a section
    // palette that is freed after its chunk. A rehash does not move the string, so the view stays
    // valid.
    auto kept = std::make_shared<const std::string>(text);
    (*texts)->emplace(*kept, kept);
    return kept;
  }

 private:
  Guarded<std::unordered_map<std::string_view, SurfaceText>> texts_;  // keys view their own values
};

// Sorted distinct texts and each column's position among them.
void index_columns(const std::array<const std::string*, 256>& columns, TextPool& pool,
                   std::vector<SurfaceText>& palette, std::array<std::uint16_t, 256>& indices) {
  // Columns mostly share a few palette entries: texts are compared once
  // per distinct entry, columns are found by their entry's address.
  std::array<const std::string*, 256> entries;
  // Counts the columns with an entry, then, after the duplicates are dropped, the distinct
  // addresses. It can be 0, and the palette then ends up empty.
  std::size_t n = 0;
  for (const auto* c : columns) {
    if (c) entries[n++] = c;
  }
  // std::less gives a total order even for pointers into different palettes, which a plain < does
  // not promise. The binary search below relies on this same order.
  std::sort(entries.begin(), entries.begin() + n, std::less<>());
  n = static_cast<std::size_t>(std::unique(entries.begin(), entries.begin() + n) - entries.begin());
  // At most 256 entries exist, so positions run from 0 to 255 and fit a byte.
  std::array<std::uint8_t, 256> by_text;  // positions in `entries`, by text
  for (std::size_t i = 0; i < n; ++i) by_text[i] = static_cast<std::uint8_t>(i);
  // Sorting by text makes the palette independent of where the strings happen to lie in memory,
  // and so keeps chunk_revision repeatable.
  std::sort(by_text.begin(), by_text.begin() + n,
            [&](std::uint8_t a, std::uint8_t b) { return *entries[a] < *entries[b]; });
  palette.clear();
  std::array<std::uint16_t, 256> place{};  // per entry, its text's place in `palette`
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& text = *entries[by_text[i]];
    // Different sections can hold equal texts at different addresses; these are now neighbours and
    // share one place. Entries reading dirt, stone, stone give a palette of dirt, stone and the
    // places 0, 1, 1.
    if (palette.empty() || *palette.back() != text) palette.push_back(pool.intern(text));
    place[by_text[i]] = static_cast<std::uint16_t>(palette.size() - 1);
  }
  for (std::size_t i = 0; i < 256; ++i) {
    // The search finds the exact address, since each non-null column was put into entries above. A
    // null column gets kNoPaletteEntry, which no real place, 255 at the most, can equal.
    indices[i] = columns[i] ? place[static_cast<std::size_t>(
                                  std::lower_bound(entries.begin(), entries.begin() + n, columns[i], std::less<>()) -
                                  entries.begin())]
                            : kNoPaletteEntry;
  }
}

// Covers the chunk's other fields, so it has to run once they are final. Changing the order or
// width of what is hashed changes the revision of unchanged chunks.
std::string chunk_revision(const DizarUzivadivozeSurfaceChunk& c) {
  Sha256Stream hash;
  hash_i32(hash, c.chunk_x);
  hash_i32(hash, c.chunk_z);
  for (const auto& p : c.palette) hash_part(hash, *p);
  for (auto v : c.top_blocks) hash_u16(hash, v);
  // The cast keeps the bits of a negative height: -1 is hashed as 0xFFFF.
  for (auto v : c.surface_y) hash_u16(hash, static_cast<std::uint16_t>(v));
  for (const auto& p : c.biome_palette) hash_part(hash, *p);
  for (auto v : c.top_biomes) hash_u16(hash, v);
  for (auto v : c.water_y) hash_u16(hash, static_cast<std::uint16_t>(v));
  hash_part(hash, c.sky_light);
  hash_part(hash, c.block_light);
  const std::uint8_t flag = c.light_complete ? 1 : 0;
  hash.update(std::span(&flag, 1));
  return to_hex(hash.finish());
}

// Takes the decoded chunk by value because it reorders the sections and points into their palettes
// until index_columns has interned the texts. A fault met in the walk refuses the whole chunk; no
// partial surface is returned.
std::expected<DizarUzivadivozeSurfaceChunk, SurfaceDecodeError> surface_of(DecodedChunk decoded, std::int32_t chunk_x,
                                                                          std::int32_t chunk_z, TextPool& pool) {
  DizarUzivadivozeSurfaceChunk out;
  out.chunk_x = chunk_x;
  out.chunk_z = chunk_z;
  out.light_complete = decoded.light_complete;
  out.surface_y.fill(kNoSurfaceY);
  out.water_y.fill(kNoSurfaceY);
  out.sky_light.fill(kLightNotStored);
  out.block_light.fill(kLightNotStored);
  // Into the sections' own palettes, which outlive the walk.
  std::array<const std::string*, 256> top_block{};
  // An entry stays null when the column has no block or its top section has no biome palette.
  std::array<const std::string*, 256> top_biome{};
  // Columns still without a top block; at 0 the walk can stop.
  std::size_t open_columns = 256;

  // Highest section first, so the first non-air block met in a column is its top. The sort has to
  // precede taking palette addresses, as it moves sections. Being stable, it lets the earlier of
  // two sections with the same y win.
  std::stable_sort(decoded.sections.begin(), decoded.sections.end(),
                   [](const DecodedSection& a, const DecodedSection& b) { return a.y > b.y; });
  for (const auto& section : decoded.sections) {
    // Sections below the last column's top are not unpacked, so packed data there cannot refuse
    // the chunk in this walk.
    if (open_columns == 0) break;
    const auto classes = classify_palette(section.block_palette);
    // A section of air alone tops no column, whatever its data says.
    if (section.block_palette.size() == 1 && classes[0].air) continue;
    // The last argument is the least width in bits: 4 for blocks, 1 for biomes.
    const PackedEntries blocks(section.block_data, section.block_palette.size(), 4);
    const PackedEntries biomes(section.biome_data, section.biome_palette.size(), 1);
    for (std::size_t z = 0; z < 16; ++z) {
      for (std::size_t x = 0; x < 16; ++x) {
        const std::size_t column = z * 16 + x;
        // Topped by a higher section, or by an earlier one at the same height.
        if (top_block[column]) continue;
        for (int y = 15; y >= 0; --y) {
          // Blocks run x first, then z, then y: x 5, z 2, y 3 is 3 * 256 + 2 * 16 + 5 = 805. The
          // light arrays use the same index.
          const std::size_t block = static_cast<std::size_t>(y) * 256 + column;
          auto index = blocks.at(block, false);
          if (!index) return std::unexpected(std::move(index.error()));
          if (classes[*index].air) continue;

          // These are the sections whose blocks have a Y within 32 bits: 134,217,727 * 16 + 15 is
          // 2^31 - 1. As this follows the air test, a far section is refused only for a block that
          // would top a column.
          if (section.y < -134'217'728 || section.y > 134'217'727) {
            return fail("SURFACE_Y_INVALID", "Surface Y overflowed.");
          }
          const std::int64_t surface = std::int64_t(section.y) * 16 + y;
          // The answer stores Y in 16 bits. Section 2047 with y 15 gives 32767, which still fits;
          // a block in section 2048 is refused.
          if (surface < -32768 || surface > 32767) {
            return fail("SURFACE_Y_INVALID", "Surface Y does not fit the snapshot contract.");
          }
          if (!section.biome_palette.empty()) {
            // A biome cell spans 4 blocks along each axis, 64 cells to a section: x 9, z 6, y 13
            // falls in cell 3 * 16 + 1 * 4 + 2 = 54.
            const std::size_t cell = static_cast<std::size_t>(y / 4) * 16 + (z / 4) * 4 + x / 4;
            auto biome = biomes.at(cell, true);
            if (!biome) return std::unexpected(std::move(biome.error()));
            top_biome[column] = &section.biome_palette[*biome];
          }
          // Set only if the top block itself is water or waterlogged, and then equal to surface_y.
          // Other columns keep kNoSurfaceY, even with water further down.
          if (classes[*index].water) out.water_y[column] = static_cast<std::int16_t>(surface);
          // Light is sampled in the top block's own position, not in the air above it.
          if (auto v = light_nibble(section.sky_light, block)) out.sky_light[column] = *v;
          if (auto v = light_nibble(section.block_light, block)) out.block_light[column] = *v;
          // This pointer also marks the column as done, so it is set after the checks that can
          // still refuse the chunk.
          top_block[column] = &section.block_palette[*index];
          out.surface_y[column] = static_cast<std::int16_t>(surface);
          --open_columns;
          break;
        }
      }
    }
  }
  index_columns(top_block, pool, out.palette, out.top_blocks);
  index_columns(top_biome, pool, out.biome_palette, out.top_biomes);
  // Has to stay last: it hashes the palettes and indices that the two calls above fill in.
  out.chunk_revision = chunk_revision(out);
  return out;
}

// Messages are left out, so rewording one does not change the revision, while a new code or
// position does.
void hash_diagnostics(Sha256Stream& hash, const std::vector<DizarUzivadivozeSurfaceDiagnostic>& list) {
  for (const auto& d : list) {
    hash_i32(hash, d.chunk_x);
    hash_i32(hash, d.chunk_z);
    hash_part(hash, d.code);
  }
}

// Chunks go in by their own revisions. The counts are not hashed, as they follow from what is: the
// viewport, the chunks, the diagnostics and the warnings. The lists go in as ordered, so they have
// to be complete and in viewport order.
std::string surface_revision(const DizarUzivadivozeSurfaceSnapshot& s) {
  Sha256Stream hash;
  hash_part(hash, s.schema);
  hash_part(hash, s.world_fingerprint);
  hash_part(hash, s.coverage_revision);
  hash_i32(hash, s.viewport.min_chunk_x);
  hash_i32(hash, s.viewport.min_chunk_z);
  hash_i32(hash, s.viewport.max_chunk_x);
  hash_i32(hash, s.viewport.max_chunk_z);
  for (const auto& c : s.chunks) {
    hash_i32(hash, c.chunk_x);
    hash_i32(hash, c.chunk_z);
    hash_part(hash, c.chunk_revision);
  }
  hash_diagnostics(hash, s.diagnostics);
  hash_diagnostics(hash, s.warnings);
  return to_hex(hash.finish());
}

DizarUzivadivozeSurfaceDiagnostic diagnostic(std::int32_t x, std::int32_t z, SurfaceDecodeError error) {
  return {x, z, error.code, std::move(error.message)};
}

// A decoded chunk's surface and the sections the game would not load.
struct SurfacedChunk {
  DizarUzivadivozeSurfaceChunk surface;
  // Not empty means the chunk is answered with a SECTIONS_OUTSIDE_HEIGHT warning.
  std::vector<std::int32_t> ignored_y;
  SectionRange heights;  // those it loads
};

// A sum over a scan's chunks and its limit, added to from every worker.
class ScanBudget {
 public:
  explicit ScanBudget(std::uint64_t limit) : limit_(limit) {}
  // False once the sum has passed the limit, with these bytes or before.
  bool add(std::uint64_t bytes) {
    // fetch_add returns the sum before the addition, hence the second + bytes. With a limit of
    // 100, adding 60 and then 40 still passes, and one byte more does not. Relaxed order is enough
    // for the sum, as no other data is handed over through it.
    if (total_.fetch_add(bytes, std::memory_order_relaxed) + bytes > limit_) passed_ = true;
    return !passed();
  }
  bool passed() const { return passed_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t limit_;
  std::atomic<std::uint64_t> total_{0};
  // Once set it stays set, so later chunks are turned away too, however small.
  std::atomic<bool> passed_{false};
};

// What a chunk adds to the answer's texts.
std::size_t text_bytes(const DizarUzivadivozeSurfaceChunk& chunk) {
  // Pooled texts count again for each chunk naming them, since write_surface_record writes them
  // out per chunk. The sum is therefore the same whichever worker interned a text first.
  std::size_t bytes = 0;
  for (const auto& text : chunk.palette) bytes += text->size();
  for (const auto& text : chunk.biome_palette) bytes += text->size();
  return bytes;
}

// The caller passes at least one section. For -5 and 20 with heights -4 to 19 it begins "Sections
// -5, 20 lie outside this dimension's sections -4 to 19".
std::string ignored_sections_text(const std::vector<std::int32_t>& ys, const SectionRange& heights) {
  std::string list;
  for (std::size_t i = 0; i < ys.size(); ++i) list += (i ? ", " : "") + std::to_string(ys[i]);
  return std::string(ys.size() == 1 ? "Section " : "Sections ") + list + (ys.size() == 1 ? " lies" : " lie") +
         " outside this dimension's sections " + std::to_string(heights.min) + " to " + std::to_string(heights.max) +
         "; the game does not load " + (ys.size() == 1 ? "it" : "them") + ", so the surface leaves " +
         (ys.size() == 1 ? "it" : "them") + " out.";
}

}  // namespace

std::uint64_t surface_chunk_data_budget(const SectionRange& heights) {
  // Both ends count, so -4 to 19 is 24 sections; a reversed range gives 0. The subtraction is done
  // in 64 bits so that extreme heights cannot overflow.
  const auto sections = static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::int64_t(heights.max) - heights.min + 1));
  // Sized for the largest viewport, whatever the one asked for: 24 sections give 544 KiB a chunk,
  // times 1024 chunks, or 544 MiB.
  return kMaxSurfaceChunks * (kSurfaceChunkBytes + kSurfaceSectionBytes * sections);
}

std::expected<std::uint64_t, std::string> checked_surface_chunk_count(std::int32_t min_chunk_x,
                                                                      std::int32_t min_chunk_z,
                                                                      std::int32_t max_chunk_x,
                                                                      std::int32_t max_chunk_z) {
  if (min_chunk_x > max_chunk_x || min_chunk_z > max_chunk_z) {
    return std::unexpected(std::string("Surface Truth chunk bounds must be ordered."));
  }
  // Bounds are inclusive: -2 to 1 is 4 chunks wide. Widening first matters, as the full 32-bit
  // range is 2^32 wide.
  const std::int64_t width = std::int64_t(max_chunk_x) - min_chunk_x + 1;
  const std::int64_t depth = std::int64_t(max_chunk_z) - min_chunk_z + 1;
  std::int64_t count = 0;
  // Two sides of 2^32 multiply to 2^64, which 64 bits cannot hold; the builtin reports that
  // instead of wrapping.
  if (__builtin_mul_overflow(width, depth, &count) || count < 0) {
    return std::unexpected(std::string("Surface Truth chunk count is unsafe."));
  }
  if (static_cast<std::uint64_t>(count) > kMaxSurfaceChunks) {
    return std::unexpected("Surface Truth viewport covers " + std::to_string(count) +
                           " chunks; maximum per scan is " + std::to_string(kMaxSurfaceChunks) + ".");
  }
  return static_cast<std::uint64_t>(count);
}

std::expected<DizarUzivadivozeCoverageSnapshot, std::string> expected_viewport_coverage(
    const fs::path& world_root, std::string_view dimension_id, std::string_view region_root,
    std::string_view expected_world_fingerprint, std::string_view expected_coverage_revision,
    const SurfaceViewport& v) {
  // Checked before the coverage scan, so an impossible viewport costs no disk reads.
  if (auto count = checked_surface_chunk_count(v.min_chunk_x, v.min_chunk_z, v.max_chunk_x, v.max_chunk_z); !count) {
    return std::unexpected(std::move(count.error()));
  }
  auto coverage = scan_coverage(world_root, dimension_id, region_root);
  if (!coverage) return std::unexpected(std::move(coverage.error()));
  // Compared before the revision, so that another world is reported as such and not as changed
  // coverage.
  if (coverage->world_fingerprint != expected_world_fingerprint) {
    return std::unexpected("World fingerprint changed: expected " + std::string(expected_world_fingerprint) +
                           ", actual " + coverage->world_fingerprint);
  }
  if (coverage->world_revision != expected_coverage_revision) {
    return std::unexpected("Generated Coverage revision changed: expected " +
                           std::string(expected_coverage_revision) + ", actual " + coverage->world_revision);
  }
  return coverage;
}

// A fault in one chunk becomes a diagnostic and the scan goes on. A spent budget, a stop, or a
// world that changed fails the scan as a whole, with no partial answer.
std::expected<DizarUzivadivozeSurfaceSnapshot, std::string> scan_surface(
    const fs::path& world_root, std::string_view dimension_id, std::string_view region_root,
    std::string_view expected_world_fingerprint, std::string_view expected_coverage_revision,
    const SurfaceViewport& v, const ChunkReadControl& control) {
  auto before = expected_viewport_coverage(world_root, dimension_id, region_root, expected_world_fingerprint,
                                           expected_coverage_revision, v);
  if (!before) return std::unexpected(std::move(before.error()));
  std::error_code ec;
  const fs::path root = fs::canonical(world_root, ec);
  if (ec) {
    return std::unexpected("Could not resolve world folder " + path_text(world_root) + ": " + system_error_text(ec));
  }
  auto relative = validate_region_root(region_root);
  if (!relative) return std::unexpected(std::move(relative.error()));
  const fs::path region_folder = root / *relative;

  DizarUzivadivozeSurfaceSnapshot s;
  s.world_fingerprint = before->world_fingerprint;
  s.dimension_id = before->dimension_id;
  s.region_root = before->region_root;
  s.coverage_revision = before->world_revision;
  s.viewport = v;
  // Dereferenced unchecked because expected_viewport_coverage has already accepted this same
  // viewport.
  s.target_chunk_count = *checked_surface_chunk_count(v.min_chunk_x, v.min_chunk_z, v.max_chunk_x, v.max_chunk_z);

  // Visiting order: rows of z, x within a row.
  std::vector<ChunkPosition> chunks;
  chunks.reserve(s.target_chunk_count);
  // 64-bit counters let the loop end when a bound is the largest 32-bit value. This order is also
  // the order of the chunks, diagnostics and warnings in the answer, and so enters the revision.
  for (std::int64_t z = v.min_chunk_z; z <= v.max_chunk_z; ++z) {
    for (std::int64_t x = v.min_chunk_x; x <= v.max_chunk_x; ++x) {
      chunks.emplace_back(static_cast<std::int32_t>(x), static_cast<std::int32_t>(z));
    }
  }
  // The answer's texts are kept once. What the scan reads and answers with
  // is held to its budgets, each a sum over the viewport's chunks (a chunk
  // refused counts as far as it was inflated), so whether a viewport passes
  // does not depend on the order its chunks are read in; past either, the
  // read stops as if asked to.
  TextPool texts;
  const SectionRange heights = world_section_range(root, dimension_id);
  const std::uint64_t data_budget = surface_chunk_data_budget(heights);
  ScanBudget chunk_data(data_budget), answer_text(kMaxSurfaceTextBytes);
  // A copy, so the caller's control keeps its own stop check, which the new one still asks.
  ChunkReadControl bounded = control;
  bounded.stopped = [&] { return chunk_data.passed() || answer_text.passed() || control.should_stop(); };
  // Points at bounded.stopped, so a long decode can notice a stop too; bounded has to stay in
  // place until the reads are over.
  const ChunkDecodeOptions options{heights, &bounded.stopped};
  // Each chunk's outcome: nothing for a chunk never generated.
  std::vector<std::expected<std::optional<SurfacedChunk>, SurfaceDecodeError>> outcomes(chunks.size());
  // Runs on the workers. Index i names both the position and the outcome slot, and the slots exist
  // before the reads start, so writing them needs no lock.
  const auto use = [&](std::size_t i, ChunkPayload payload, std::size_t inflated) {
    auto& outcome = outcomes[i];
    // Counted before the payload is looked at, so refused chunks count too. Returning here leaves
    // the slot looking like a missing chunk, which is harmless because the passed budget fails the
    // scan below.
    if (!chunk_data.add(inflated)) return;
    if (!payload) {
      outcome = std::unexpected(std::move(payload.error()));
      return;
    }
    // No fault and no data: the slot keeps its default, an empty optional.
    if (!*payload) return;
    const auto [x, z] = chunks[i];
    auto decoded = decode_chunk_at(**payload, x, z, options);
    if (!decoded) {
      outcome = std::unexpected(std::move(decoded.error()));
      return;
    }
    // Taken out first, since surface_of consumes the decoded chunk.
    std::vector<std::int32_t> ignored_y = std::move(decoded->ignored_y);
    const SectionRange loaded = decoded->heights;
    auto surface = surface_of(std::move(*decoded), x, z, texts);
    if (!surface) {
      outcome = std::unexpected(std::move(surface.error()));
      return;
    }
    if (!answer_text.add(text_bytes(*surface))) return;
    outcome = SurfacedChunk{std::move(*surface), std::move(ignored_y), loaded};
  };
  const bool read = read_chunk_payloads(root, region_folder, chunks, bounded, use);
  // The budgets are asked before read, because passing one also stops the read and would otherwise
  // be reported as an ordinary stop.
  if (chunk_data.passed()) {
    const std::int64_t sections = std::int64_t(heights.max) - heights.min + 1;
    return std::unexpected("The marked chunks hold more than " + std::to_string(data_budget >> 20) +
                           " MiB of chunk data, the most one scan reads in a dimension of " +
                           std::to_string(sections) + " sections; mark fewer chunks.");
  }
  if (answer_text.passed()) {
    return std::unexpected("The marked chunks name more than " + std::to_string(kMaxSurfaceTextBytes >> 20) +
                           " MiB of top block states and biomes, the most one scan answers with; mark fewer chunks.");
  }
  if (!read) return std::unexpected(std::string(kWorldReadStopped));
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto [cx, cz] = chunks[i];
    auto& outcome = outcomes[i];
    // A value holding an empty optional, as opposed to an error, which counts as a generated chunk
    // below.
    if (outcome && !*outcome) {
      ++s.missing_chunk_count;
      continue;
    }
    ++s.generated_chunk_count;
    if (!outcome) {
      s.diagnostics.push_back(diagnostic(cx, cz, std::move(outcome.error())));
      continue;
    }
    SurfacedChunk& chunk = **outcome;
    if (!chunk.surface.light_complete) {
      ++s.unlit_chunk_count;
      // A warning does not drop the chunk: its surface is still answered, with kLightNotStored
      // where light is absent.
      s.warnings.push_back({cx, cz, kLightIncompleteCode,
                            "Chunk is not marked light-complete; unavailable light samples remain unknown."});
    }
    if (!chunk.ignored_y.empty()) {
      s.warnings.push_back({cx, cz, "SECTIONS_OUTSIDE_HEIGHT", ignored_sections_text(chunk.ignored_y, chunk.heights)});
    }
    s.chunks.push_back(std::move(chunk.surface));
  }
#ifdef STRANDEL_TEST_SEAMS
  // Lets a test change the world at the moment the closing coverage scan has to catch.
  if (scan_hook()) scan_hook()();
#endif
  auto after = scan_coverage(world_root, dimension_id, region_root);
  if (!after) return std::unexpected(std::move(after.error()));
  if (after->world_fingerprint != before->world_fingerprint || after->world_revision != before->world_revision) {
    return std::unexpected(std::string("Generated Coverage changed while Surface Truth was being read; scan again."));
  }
  s.decoded_chunk_count = s.chunks.size();
  s.corrupt_chunk_count = s.diagnostics.size();
  // Counts 256 columns per decoded chunk, including those where no block was found.
  s.sample_count = s.decoded_chunk_count * 256;
  // Comes after the loop has filled the chunks, diagnostics and warnings that it hashes.
  s.surface_revision = surface_revision(s);
  return s;
}

#ifdef STRANDEL_TEST_SEAMS
void set_surface_scan_hook(std::function<void()> hook) { scan_hook() = std::move(hook); }
#endif

namespace {

// Widening to 64 bits gives the byte, signed and unsigned arrays one number type in the JSON. The
// marks for absent values are written as they are: 65535, -32768 and 255.
template <class T, std::size_t N>
ordered_json integers(const std::array<T, N>& values) {
  ordered_json out = ordered_json::array();
  for (auto v : values) out.push_back(static_cast<std::int64_t>(v));
  return out;
}

// Written in palette order, because topBlocks and topBiomes refer to texts by position.
ordered_json texts(const std::vector<SurfaceText>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& text : list) out.push_back(*text);
  return out;
}

ordered_json write_diagnostics(const std::vector<DizarUzivadivozeSurfaceDiagnostic>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& d : list) {
    out.push_back(ordered_json{{"chunkX", d.chunk_x}, {"chunkZ", d.chunk_z}, {"code", d.code}, {"message", d.message}});
  }
  return out;
}

}  // namespace

// ordered_json keeps the keys in the order given here. The per-column arrays are indexed by z * 16
// + x, so a reader needs that rule to place a value.
ordered_json write_surface_record(const DizarUzivadivozeSurfaceSnapshot& s) {
  ordered_json chunks = ordered_json::array();
  for (const auto& c : s.chunks) {
    chunks.push_back(ordered_json{{"chunkX", c.chunk_x},
                                  {"chunkZ", c.chunk_z},
                                  {"palette", texts(c.palette)},
                                  {"topBlocks", integers(c.top_blocks)},
                                  {"surfaceY", integers(c.surface_y)},
                                  {"biomePalette", texts(c.biome_palette)},
                                  {"topBiomes", integers(c.top_biomes)},
                                  {"waterY", integers(c.water_y)},
                                  {"skyLight", integers(c.sky_light)},
                                  {"blockLight", integers(c.block_light)},
                                  {"lightComplete", c.light_complete},
                                  {"chunkRevision", c.chunk_revision}});
  }
  return ordered_json{{"schema", s.schema},
                      {"worldFingerprint", s.world_fingerprint},
                      {"dimensionId", s.dimension_id},
                      {"regionRoot", s.region_root},
                      {"coverageRevision", s.coverage_revision},
                      {"surfaceRevision", s.surface_revision},
                      {"minChunkX", s.viewport.min_chunk_x},
                      {"minChunkZ", s.viewport.min_chunk_z},
                      {"maxChunkX", s.viewport.max_chunk_x},
                      {"maxChunkZ", s.viewport.max_chunk_z},
                      {"targetChunkCount", s.target_chunk_count},
                      {"generatedChunkCount", s.generated_chunk_count},
                      {"decodedChunkCount", s.decoded_chunk_count},
                      {"missingChunkCount", s.missing_chunk_count},
                      {"corruptChunkCount", s.corrupt_chunk_count},
                      {"unlitChunkCount", s.unlit_chunk_count},
                      {"sampleCount", s.sample_count},
                      {"chunks", std::move(chunks)},
                      {"diagnostics", write_diagnostics(s.diagnostics)},
                      {"warnings", write_diagnostics(s.warnings)}};
}

}  // namespace strandel
