#pragma once
// How a system error reads in messages: the system's text and its number,
// as in "No such file or directory (os error 2)".

#include <string>
#include <system_error>

namespace strandel {

std::string system_error_text(std::error_code error);
std::string system_error_text(int errno_value);

// The system's words alone ("Read-only file system"), for messages that name
// the file or folder themselves and say what to do next.
std::string system_error_words(std::error_code error);
std::string system_error_words(int errno_value);

// The text used when file content is not valid UTF-8.
inline constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace strandel
