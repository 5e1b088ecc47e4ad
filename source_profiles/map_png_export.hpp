#pragma once
// Saves the map the page drew: PNG bytes sent as base64 go into the
// Downloads folder under a cleaned-up name that never replaces a file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace strandel {

// The file name a requested name is saved under ("My Map (1).PNG" gives
// "My-Map--1-.png"; nothing usable gives "qrn-map.png").
std::string map_png_file_name(std::string_view requested_name);

// Decodes and checks the PNG, creates the folder, and writes the bytes to the
// first free name of <stem>.png, <stem>-2.png, <stem>-3.png, ... Files are
// created exclusively and never through a symbolic link. Returns the path as text.
std::expected<std::string, std::string> write_map_png(const std::filesystem::path& downloads,
                                                      std::string_view requested_name, std::string_view png_base64);

}  // namespace strandel
