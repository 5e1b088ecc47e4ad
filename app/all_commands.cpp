/*
 * Fills one CommandTable by passing it to each subsystem's register function in turn and returns
 * it by value. A subsystem's commands join the table through its register call here, so a new
 * subsystem needs both its include and its call. The test-seam call sits under the same macro as
 * its include, since without STRANDEL_TEST_SEAMS the function is not declared here.
 */
#include "app/all_commands.hpp"

#include "app/commands.hpp"
#include "app/control_commands.hpp"
#include "chunk_manager/commands.hpp"
#include "learning_store/commands.hpp"
#include "pregen/commands.hpp"
#include "world_observatory/headless/commands.hpp"
#include "source_profiles/commands.hpp"
#include "streams_reflowing/commands.hpp"
#include "update/commands.hpp"
#include "world_observatory/commands.hpp"
#include "world_observatory/mesh/commands.hpp"
#include "world_observatory/resources/commands.hpp"
#include "worldgen_core/commands.hpp"
#ifdef STRANDEL_TEST_SEAMS
#include "app/test_seam_commands.hpp"
#endif

namespace strandel {

CommandTable build_command_table() {
  CommandTable table;
  register_app_commands(table);
  register_control_commands(table);
  register_chunk_manager_commands(table);
  register_learning_store_commands(table);
  register_pregen_commands(table);
  register_preview_headless_commands(table);
  register_source_profiles_commands(table);
  register_streams_reflowing_commands(table);
  register_update_commands(table);
  register_worldgen_core_commands(table);
  register_world_observatory_commands(table);
  register_world_observatory_mesh_commands(table);
  register_world_observatory_resources_commands(table);
#ifdef STRANDEL_TEST_SEAMS
  register_test_seam_commands(table);
#endif
  return table;
}

}  // namespace strandel
