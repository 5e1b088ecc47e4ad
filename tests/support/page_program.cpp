#include "tests/support/page_program.hpp"

#include <cstdio>

namespace strandel::testing {

std::optional<json> read_page_report(ChildProcess& program, std::string_view prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = program.read_line(left);
    if (!line) return std::nullopt;
    if (line->starts_with(prefix)) return json::parse(line->substr(prefix.size()));
    std::printf("program: %s\n", line->c_str());
  }
}

}  // namespace strandel::testing
