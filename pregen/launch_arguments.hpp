#pragma once
// The Java argument list that starts a dedicated server into one world.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace strandel::pregen {

// How the server is started: through a Java argument file ("@file") or a
// server jar ("-jar jar"). The path is already joined under the server root.
struct ServerLaunch {
  enum class Kind { launch_args_file, server_jar };
  Kind kind = Kind::launch_args_file;
  std::filesystem::path path;
};

// -Xmx<heap>M, the launch, "nogui", --universe <world's parent>, --world
// <world's name>. Refuses a world root without a parent or a UTF-8 name.
std::expected<std::vector<std::string>, std::string> build_launch_arguments(const ServerLaunch& launch,
                                                                            std::uint64_t heap_mib,
                                                                            const std::filesystem::path& world_root);

}  // namespace strandel::pregen
