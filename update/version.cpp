/*
 * Turns version text into numbers and identifier lists, and puts two parsed versions in order.
 * Parsing cuts from the right: build metadata goes first, then the pre-release, and what is left
 * must be three numbers. The first broken rule ends the parse with a message, so a caller gets a
 * complete version or none. Comparison checks nothing itself and relies on the identifiers having
 * the form that parsing enforces.
 */
#include "update/version.hpp"

#include <charconv>

#include <fmt/format.h>

namespace strandel {

namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // The loop passes empty text without looking at anything, so emptiness is refused here.
  return !s.empty();
}

bool identifier_chars(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and empty text gives one empty part. The
// parser depends on this to refuse "1.0.0-" and "1.0.0+a..b". The parts are views into the
// caller's text and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::expected<std::uint64_t, std::string> core_number(std::string_view part, std::string_view what) {
  if (!all_digits(part)) return std::unexpected(fmt::format("{} version number is not a number", what));
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected(fmt::format("{} version number has a leading zero", what));
  std::uint64_t value = 0;
  // Only digits get this far, so the conversion can fail only when the value does not fit 64 bits,
  // as with 18446744073709551616.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size())
    return std::unexpected(fmt::format("{} version number is too large", what));
  return value;
}

// Numeric identifiers below alphanumeric ones; numeric ones by value, then
// (build metadata only, where leading zeros are allowed) the shorter first.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // The last digit always stays, so "00" becomes "0" and not empty text.
    auto strip = [](std::string_view s) {
      while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
      return s;
    };
    auto sa = strip(a), sb = strip(b);
    // Without leading zeros, more digits mean a larger number, and at equal length text order is
    // numeric order. So "10" ranks above "9", and identifiers too long for any integer type still
    // compare correctly.
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb); c != 0) return c <=> 0;
    return a.size() <=> b.size();
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  // Byte order puts capitals before small letters: "RC" ranks below "alpha".
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list begins with the whole of the other, the longer ranks higher: "alpha" is below
  // "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty version text"));
  SemanticVersion out;
  std::string_view rest = text;
  // Build metadata has to come off before the search for "-", because its identifiers may contain
  // one: "1.0.0+a-b" has no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(plus + 1))) {
      if (id.empty() || !identifier_chars(id))
        return std::unexpected(fmt::format("invalid build metadata in version `{}`", text));
      out.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  // Only the first "-" separates, so "1.0.0-x-y" has the single identifier "x-y".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(rest.substr(dash + 1))) {
      if (id.empty() || !identifier_chars(id))
        return std::unexpected(fmt::format("invalid pre-release identifier in version `{}`", text));
      if (all_digits(id) && id.size() > 1 && id[0] == '0')
        return std::unexpected(fmt::format("numeric pre-release identifier with a leading zero in version `{}`", text));
      out.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split_dots(rest);
  // The loop below indexes three parts, so the count must be settled first.
  if (core.size() != 3)
    return std::unexpected(fmt::format("version `{}` is not of the form MAJOR.MINOR.PATCH", text));
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&out.major, &out.minor, &out.patch};
  for (int i = 0; i < 3; ++i) {
    auto number = core_number(core[i], kNames[i]);
    if (!number) return std::unexpected(fmt::format("{} in version `{}`", number.error(), text));
    *fields[i] = *number;
  }
  return out;
}

// The first difference decides, from major down to build: 1.0.0-rc.1 < 1.0.0 < 1.0.0+1 < 1.0.0+2.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  // Without build metadata below the same version with it; then identifier by identifier.
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

}  // namespace strandel
