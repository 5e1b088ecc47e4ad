/*
 * Reads JSON text into a RecordValue tree that keeps repeated members and the place where each
 * value ends, then converts nodes to plain types. parse_record_json runs the library's event
 * parser over a tracking iterator, and RecordBuilder receives the events. Both share one pointer
 * to the furthest byte read, which the builder turns into a line and column as it attaches a
 * value. Open containers wait on a stack until their closing bracket. The typed readers work on
 * the finished tree and stop at the first fault.
 */
#include "common/record_json.hpp"

#include <cstddef>
#include <iterator>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "common/json.hpp"

namespace strandel {

namespace {

// Walks the text for the JSON reader and remembers how far it has read, so
// that each value can be given the position where it ends.
class TrackedChar {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedChar() = default;
  TrackedChar(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackedChar& operator++() {
    ++at_;
    // The mark only moves forward, so a copy of the iterator that lags behind cannot pull it back.
    if (furthest_ && at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  TrackedChar operator++(int) {
    TrackedChar before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackedChar& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** furthest_ = nullptr;
};

// Line and column of the character before a read offset. Offsets only grow
// while one text is read, so the count moves forward and never starts over.
class PositionCounter {
 public:
  explicit PositionCounter(std::string_view text) : text_(text) {}
  std::pair<std::uint32_t, std::uint32_t> before(std::size_t offset) {
    for (; scanned_ < offset && scanned_ < text_.size(); ++scanned_) {
      const auto byte = static_cast<unsigned char>(text_[scanned_]);
      if (byte == '\n') {
        ++line_;
        column_ = 0;
      } else if ((byte & 0xC0) != 0x80) {
        ++column_;
      }
    }
    return {line_, column_};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 0;
};

std::string at_position(std::pair<std::uint32_t, std::uint32_t> position) {
  return fmt::format(" at line {} column {}", position.first, position.second);
}

// Receives the parser's events and builds the tree. A handler that returns false stops the parse,
// with the reason kept in error_. stack_ holds the open containers and keys_ one pending name for
// each of them, so the two must grow and shrink together.
class RecordBuilder {
 public:
  RecordBuilder(int max_depth, std::string_view text, const char** furthest)
      : max_depth_(max_depth), text_(text), furthest_(furthest), positions_(text) {}

  bool null() { return attach(RecordValue{}); }
  bool boolean(bool v) {
    RecordValue value;
    value.kind = RecordValue::Kind::boolean;
    value.boolean = v;
    return attach(std::move(value));
  }
  bool number_integer(std::int64_t v) {
    // Non-negative values have one form, the unsigned one, which record_u64 relies on; -0 arrives
    // here as 0 and goes the same way.
    if (v >= 0) return number_unsigned(static_cast<std::uint64_t>(v));
    RecordValue value;
    value.kind = RecordValue::Kind::signed_integer;
    value.signed_integer = v;
    return attach(std::move(value), true);
  }
  bool number_unsigned(std::uint64_t v) {
    RecordValue value;
    value.kind = RecordValue::Kind::unsigned_integer;
    value.unsigned_integer = v;
    return attach(std::move(value), true);
  }
  // Integers outside the 64-bit ranges also arrive here, so they may lose precision and later fail
  // record_u64 and record_i64 as the wrong type.
  bool number_float(double v, const std::string&) {
    RecordValue value;
    value.kind = RecordValue::Kind::floating;
    value.floating = v;
    return attach(std::move(value), true);
  }
  bool string(std::string& v) {
    RecordValue value;
    value.kind = RecordValue::Kind::string;
    value.text = std::move(v);
    return attach(std::move(value));
  }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(RecordValue::Kind::object); }
  bool key(std::string& k) {
    // The name waits in its object's slot until the value is complete; a nested object in between
    // uses its own slot.
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(RecordValue::Kind::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The reader's text starts with its own "[json.exception...] parse error
    // at line, column: " header; keep the fault and put the position last.
    std::string_view what = e.what();
    // An error without this header, such as the overflow of 1e999, keeps its whole text.
    if (auto header = what.find("parse error"); header != std::string_view::npos) {
      if (auto colon = what.find(": ", header); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    return fail(std::string(what) + at_position(positions_.before(read_offset())));
  }

  std::expected<RecordValue, std::string> result() {
    // Checked first, since a stopped parse can leave root_ as a plain null. The tree is moved out
    // below, so call this once.
    if (!error_.empty()) return std::unexpected(error_);
    return std::move(root_);
  }

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  std::size_t read_offset() const { return static_cast<std::size_t>(*furthest_ - text_.data()); }
  bool open(RecordValue::Kind kind) {
    // Counts the containers already open: with a limit of 2, [[ is accepted and a third bracket
    // fails.
    if (static_cast<int>(stack_.size()) >= max_depth_)
      return fail(fmt::format("JSON text is nested deeper than {} levels", max_depth_) +
                  at_position(positions_.before(read_offset())));
    RecordValue value;
    value.kind = kind;
    stack_.push_back(std::move(value));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    RecordValue value = std::move(stack_.back());
    // Popped before attaching, so that the parent is on top of the stack when attach looks for it.
    // The position taken then is that of the closing bracket.
    stack_.pop_back();
    keys_.pop_back();
    return attach(std::move(value));
  }
  // A number is known only once the reader has seen the character after it.
  bool attach(RecordValue value, bool number = false) {
    std::size_t offset = read_offset();
    if (number && offset > 0 && (text_[offset - 1] < '0' || text_[offset - 1] > '9')) --offset;
    std::tie(value.line, value.column) = positions_.before(offset);
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    RecordValue& parent = stack_.back();
    // Repeats are appended unchecked; whether one is a fault is left to the reader of the record.
    if (parent.kind == RecordValue::Kind::array) parent.items.push_back(std::move(value));
    else parent.members.push_back(RecordMember{std::move(keys_.back()), std::move(value)});
    return true;
  }

  int max_depth_;
  std::string_view text_;
  const char** furthest_;
  PositionCounter positions_;
  std::vector<RecordValue> stack_;
  std::vector<std::string> keys_;
  RecordValue root_;
  std::string error_;
};

std::string describe(const RecordValue& value) {
  switch (value.kind) {
    case RecordValue::Kind::null: return "null";
    case RecordValue::Kind::boolean: return fmt::format("boolean `{}`", value.boolean);
    case RecordValue::Kind::signed_integer: return fmt::format("integer `{}`", value.signed_integer);
    case RecordValue::Kind::unsigned_integer: return fmt::format("integer `{}`", value.unsigned_integer);
    case RecordValue::Kind::floating: return fmt::format("floating point `{}`", value.floating);
    case RecordValue::Kind::string: return "string " + json(value.text).dump();
    case RecordValue::Kind::array: return "sequence";
    case RecordValue::Kind::object: return "map";
  }
  return "value";
}

}  // namespace

std::expected<RecordValue, std::string> parse_record_json(std::string_view text, int max_depth) {
  // Must outlive the builder and the iterators, which use it through its address.
  const char* furthest = text.data();
  RecordBuilder builder(max_depth, text, &furthest);
  try {
    json::sax_parse(TrackedChar(text.data(), &furthest), TrackedChar(text.data() + text.size(), nullptr), &builder,
                    nlohmann::detail::input_format_t::json, true);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return builder.result();
}

std::string record_position(const RecordValue& value) {
  if (value.line == 0) return {};
  return at_position({value.line, value.column});
}

std::string record_type_error(const RecordValue& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected) + record_position(value);
}

// Neither of these texts has a position; record_members and record_fields append the object's end
// for a missing member and the repeated value's end for a duplicate.
std::string record_missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string record_duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::expected<std::string, std::string> record_string(const RecordValue& value) {
  if (value.kind != RecordValue::Kind::string) return std::unexpected(record_type_error(value, "a string"));
  return value.text;
}

std::string record_unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  std::string list;
  for (auto field : expected) list += (list.empty() ? "`" : ", `") + std::string(field) + "`";
  return fmt::format("unknown field `{}`, expected one of {}", name, list);
}

std::expected<std::uint64_t, std::string> record_u64(const RecordValue& value) {
  if (value.kind == RecordValue::Kind::unsigned_integer) return value.unsigned_integer;
  // This kind holds only negatives, so the fault is the value and not the type. 2.0 is floating
  // and fails below as a type error.
  if (value.kind == RecordValue::Kind::signed_integer)
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64", value.signed_integer) +
                           record_position(value));
  return std::unexpected(record_type_error(value, "u64"));
}

std::expected<std::int64_t, std::string> record_i64(const RecordValue& value) {
  if (value.kind == RecordValue::Kind::signed_integer) return value.signed_integer;
  if (value.kind == RecordValue::Kind::unsigned_integer) {
    // Compared before the cast: 9223372036854775807 fits, 9223372036854775808 does not.
    if (value.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", value.unsigned_integer) +
                             record_position(value));
    return static_cast<std::int64_t>(value.unsigned_integer);
  }
  return std::unexpected(record_type_error(value, "i64"));
}

std::expected<double, std::string> record_f64(const RecordValue& value) {
  switch (value.kind) {
    case RecordValue::Kind::floating: return value.floating;
    // Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 becomes
    // 9007199254740992.
    case RecordValue::Kind::signed_integer: return static_cast<double>(value.signed_integer);
    case RecordValue::Kind::unsigned_integer: return static_cast<double>(value.unsigned_integer);
    default: return std::unexpected(record_type_error(value, "f64"));
  }
}

std::expected<std::vector<std::string>, std::string> record_string_list(const RecordValue& value) {
  if (value.kind != RecordValue::Kind::array) return std::unexpected(record_type_error(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.items.size());
  for (const auto& item : value.items) {
    auto text = record_string(item);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

std::expected<std::map<std::string, std::string>, std::string> record_string_map(const RecordValue& value) {
  if (value.kind != RecordValue::Kind::object) return std::unexpected(record_type_error(value, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, member] : value.members) {
    auto text = record_string(member);
    if (!text) return std::unexpected(text.error());
    // emplace would keep the earlier value of a repeated key. Each occurrence is still checked, so
    // a non-string fails even when a later string would replace it.
    out.insert_or_assign(key, std::move(*text));
  }
  return out;
}

}  // namespace strandel
