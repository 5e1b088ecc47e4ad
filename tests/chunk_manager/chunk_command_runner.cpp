// Runs one chunk-manager command through the dispatcher with the per-user
// folders under argv[1] and the arguments given as JSON in argv[3]; prints
// the result or "error: " and the message. Crash tests start it under the shim.

#include <cstdio>
#include <iostream>
#include <memory>

#include "dispatch/dispatcher.hpp"
#include "chunk_manager/commands.hpp"
#include "tests/support/app_env.hpp"

int main(int argc, char** argv) {
  using namespace strandel;
  if (argc != 4) {
    std::cerr << "usage: chunk_command_runner <folder> <command> <json arguments>\n";
    return 2;
  }
  CommandTable table;
  register_chunk_manager_commands(table);
  auto folders = std::make_shared<const AppFolders>(app_folders_under(argv[1]));
  Dispatcher dispatcher(std::move(table), CommandEnv{testing::test_app_handle(folders), std::make_shared<SharedState>()});
  auto result = dispatcher.call_sync(argv[2], json::parse(argv[3]));
  if (!result) {
    std::cout << "error: " << result.error() << std::endl;
    return 1;
  }
  std::cout << std::get<ordered_json>(*result).dump() << std::endl;
  return 0;
}
