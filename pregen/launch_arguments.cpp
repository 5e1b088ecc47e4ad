/*
 * Turns a launch, a heap size and a world folder into the argument list for Java, in the order the
 * command line needs: the heap option, then the argument file or jar, then the server's own
 * arguments. The world path is split in two, so /srv/a/world/ becomes --universe /srv/a and
 * --world world.
 */
#include "pregen/launch_arguments.hpp"

#include "common/text.hpp"

namespace strandel::pregen {

std::expected<std::vector<std::string>, std::string> build_launch_arguments(const ServerLaunch& launch,
                                                                            std::uint64_t heap_mib,
                                                                            const std::filesystem::path& world_root) {
  std::vector<std::string> args{"-Xmx" + std::to_string(heap_mib) + "M"};
  if (launch.kind == ServerLaunch::Kind::launch_args_file) {
    args.push_back("@" + path_text(launch.path));
  } else {
    args.push_back("-jar");
    args.push_back(path_text(launch.path));
  }
  args.push_back("nogui");
  // A trailing separator names the same folder.
  std::filesystem::path world = world_root;
  while (world.has_relative_path() && world.filename().empty()) world = world.parent_path();
  const std::filesystem::path name = world.filename();
  const std::filesystem::path parent = world.parent_path();
  // A bare name such as "world" has an empty parent and "/" has no part below the root, so neither
  // can fill both arguments.
  if (!world.has_relative_path() || parent.empty() || parent == world) {
    return std::unexpected(std::string("managed world root has no parent directory"));
  }
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name.native())) {
    return std::unexpected(std::string("managed world root has no folder name"));
  }
  args.push_back("--universe");
  args.push_back(path_text(parent));
  args.push_back("--world");
  args.push_back(name.native());
  return args;
}

}  // namespace strandel::pregen
