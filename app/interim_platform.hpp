/*
 * Turns error numbers into text, probes whether a process exists and checks bytes for UTF-8. The
 * functions keep no state and stand alone, except that the error_code overload passes errno-style
 * codes to the integer one.
 */
#pragma once
// Stand-ins for platform helpers that are about to land; removed then.

#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace strandel::interim {

inline std::string system_error_text(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

inline std::string system_error_text(std::error_code error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return system_error_text(error.value());
  }
  return error.message();
}

// Signal 0 delivers nothing and only probes. Zero and negative values are turned away first
// because kill would take them as process groups; EPERM still proves that the process exists.
inline bool is_alive(std::int32_t pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

inline bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<std::uint8_t>(s[i]);
    std::size_t need;
    // lo and hi narrow only the second byte, where overlong forms, surrogates and values above
    // U+10FFFF show: ED A0 80 (U+D800) fails because A0 is above 9F.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) { ++i; continue; }
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
    else return false;
    if (i + need >= s.size()) return false;
    for (std::size_t k = 1; k <= need; ++k) {
      auto b = static_cast<std::uint8_t>(s[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    }
    i += need + 1;
  }
  return true;
}

}  // namespace strandel::interim
