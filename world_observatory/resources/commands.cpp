/*
 * Serves the resource catalogue as a dispatcher command: the request record is read, the catalogue
 * loaded and the result written back as a record. The first step that fails ends the call with its
 * error, a malformed request being reported against the "request" argument.
 */
#include "world_observatory/resources/commands.hpp"

#include "dispatch/dispatcher.hpp"
#include "world_observatory/resources/catalog_record.hpp"

namespace strandel {

namespace {

constexpr std::string_view kCatalogCommand = "load_world_observatory_resource_catalog";

CommandResult load_world_observatory_resource_catalog(const CommandEnv&, RecordArg request) {
  auto read = read_resource_catalog_request(request.value);
  if (!read) return std::unexpected(invalid_args_message("request", kCatalogCommand, read.error()));
  auto catalog = load_resource_catalog(*read);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  return write_resource_catalog(*catalog);
}

}  // namespace

void register_world_observatory_resources_commands(CommandTable& table) {
  // The handler reads files and archives in the calling thread, hence the blocking_pool mode.
  add_command(table, std::string(kCatalogCommand), CommandMode::blocking_pool,
              "World Observatory resource catalogue task failed: ", {"request"},
              &load_world_observatory_resource_catalog);
}

}  // namespace strandel
