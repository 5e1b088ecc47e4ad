/*
 * Drives the pregen commands by name through a real dispatcher, as a caller would, and compares
 * the exact text of their answers. Each test gets its own temporary folder, a scripted dialog host
 * and a dispatcher that knows only these commands. call() turns either outcome into one string, so
 * a test can state an answer or an error message in the same way. State passes between calls
 * through files in the temporary folder, which is why the order of calls within a test matters.
 */
#include "pregen/commands.hpp"

#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "platform/scripted_dialogs.hpp"
#include "pregen/server_files.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/app_env.hpp"

namespace strandel {
namespace {

using testing::TempDir;
using testing::write_file;

class PregenCommands : public ::testing::Test {
 protected:
  // The dispatcher is built from dir and dialogs, so both must be declared above it. The dialog
  // host is shared: the test queues answers on the same object that the commands ask.
  PregenCommands()
      : dialogs(std::make_shared<ScriptedDialogHost>()),
        dispatcher(table(), CommandEnv{testing::test_app_handle(testing::temp_app_folders(dir), dialogs),
                                       std::make_shared<SharedState>()}) {}
  // Static because the constructor calls it while the fixture's members are still being set up.
  static CommandTable table() {
    CommandTable t;
    register_pregen_commands(t);
    return t;
  }
  // The JSON text of the answer, or the message.
  std::string call(std::string_view name, const json& args) {
    // Errors come back bare, while a JSON string keeps its quotes, so "null" or a quoted path
    // cannot be mistaken for a message.
    auto result = dispatcher.call_sync(name, args);
    if (!result) return result.error();
    return std::visit(
        [](const auto& value) -> std::string {
          // The choice must be made at compile time: Bytes takes the first branch, and dump() is
          // then never compiled for it.
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Bytes>) return "<bytes>";
          else return value.dump();
        },
        *result);
  }
  TempDir dir;
  std::shared_ptr<ScriptedDialogHost> dialogs;
  Dispatcher dispatcher;
};

TEST_F(PregenCommands, RecordsKeepTheirMemberOrder) {
  auto inst = dir / "inst";
  write_file(inst / "mmc-pack.json", R"({"components":[{"uid":"net.neoforged","version":"21.1.77"}]})");
  testing::write_mod_jar(inst / ".minecraft/mods/Iris-1.7.jar");
  // An empty level.dat is enough to make W a world candidate: its presence counts here, not its
  // content.
  write_file(inst / ".minecraft/saves/W/level.dat", "");
  EXPECT_EQ(call("inspect_minecraft_instance", {{"instanceRoot", inst.string()}}),
            R"({"neoforgeVersion":"21.1.77","minecraftVersion":null,"clientInstance":true,"worldCandidates":[{"name":"W","path":")" +
                (inst / ".minecraft/saves/W").string() + R"("}],"modCount":1,"javaPath":null})");
  EXPECT_EQ(call("inspect_instance_mods", {{"instanceRoot", inst.string()}}),
            R"([{"fileName":"Iris-1.7.jar","serverSide":false,"reason":"Known client-side mod (iris); would stop the server from booting.","skipped":false}])");
  // The spaces around the version are trimmed before it becomes part of the path. The server
  // folder lies beside the instance, not inside it, and is reported even though nothing is
  // installed there yet.
  EXPECT_EQ(call("inspect_neoforge_server", {{"instanceRoot", inst.string()}, {"neoforgeVersion", " 21.1.77 "}}),
            R"({"serverRoot":")" + (dir / "inst-pregen-servers/neoforge-21.1.77").string() +
                R"(","launchArgsFile":null,"neoforgeVersion":"21.1.77","installed":false})");
  std::filesystem::create_directories(dir / "server");
  // The jar judged client-side above is still copied, because the caller's list decides and not
  // the inspection.
  EXPECT_EQ(call("install_server_mods", {{"instanceRoot", inst.string()},
                                         {"serverRoot", (dir / "server").string()},
                                         {"fileNames", {"Iris-1.7.jar"}}}),
            R"({"copied":1,"preservedDisabled":0,"removedActiveDuplicates":0,"removedStale":0})");
  // The jar just copied is not offered as a server jar, so jarCandidates stays empty.
  EXPECT_EQ(call("inspect_pregen_server_folder", {{"serverRoot", (dir / "server").string()}}),
            R"({"worldCandidates":[],"jarCandidates":[],"artifactCandidates":[],"javaCandidates":[]})");
}

TEST_F(PregenCommands, ArgumentsAreCheckedBeforeTheWork) {
  // A result of 0 from find means the message begins with this text. Here fileNames is a string
  // where a list is wanted; in the next call eulaAccepted is left out.
  EXPECT_EQ(call("install_server_mods", {{"instanceRoot", "/i"}, {"serverRoot", "/s"}, {"fileNames", "a.jar"}})
                .find("invalid args `fileNames`"),
            0u);
  EXPECT_EQ(call("validate_server_mods", {{"serverRoot", "/s"}, {"javaExecutable", "/j"}, {"launchArgsFile", "a"}})
                .find("invalid args `eulaAccepted`"),
            0u);
}

// Every kind through the command: a cancel answers null, a file address
// from the chooser comes back as a local path, a bad address as a message.
TEST_F(PregenCommands, PathPicker) {
  const std::pair<const char*, const char*> kinds[] = {
      {"server-folder", "Select your Minecraft server folder (it contains the server JAR and the world folder)"},
      {"world-folder", "Select the world folder (it contains level.dat)"},
      {"server-jar", "Select the server JAR"},
      {"instance-folder", "Select your Minecraft instance folder (the one with mods and saves)"},
      {"java-executable", "Select the Java executable"},
  };
  for (const auto& [kind, title] : kinds) {
    SCOPED_TRACE(kind);
    // The request log keeps growing from one kind to the next, so each pass counts from here and
    // expects four more, one for each queued answer.
    const auto before = dialogs->requests().size();
    // Answers are used up in the order they are queued, so these four lines match the four calls
    // below one by one.
    dialogs->answer_cancel();
    dialogs->answer_url("file:///srv/My%20Server/pick");
    dialogs->answer_path("/home/me/instances/Pack");
    dialogs->answer_url("file://elsewhere.example/srv/x");
    EXPECT_EQ(call("select_pregen_path", {{"kind", kind}}), "null");
    EXPECT_EQ(call("select_pregen_path", {{"kind", kind}}), "\"/srv/My Server/pick\"");
    EXPECT_EQ(call("select_pregen_path", {{"kind", kind}}), "\"/home/me/instances/Pack\"");
    EXPECT_EQ(call("select_pregen_path", {{"kind", kind}}), "decode picked path: host elsewhere.example is not local");
    const auto requests = dialogs->requests();
    ASSERT_EQ(requests.size(), before + 4);
    EXPECT_EQ(requests.back().title, title);
  }
  EXPECT_EQ(call("select_pregen_path", {{"kind", "save-folder"}}), "Unsupported pregen picker kind: save-folder");
  // Nothing is left over: every answer queued in the loop was used by a call.
  EXPECT_EQ(dialogs->pending_answers(), 0u);
}

}  // namespace
}  // namespace strandel

namespace strandel {
namespace {

// Reopening the unnamed namespace in the same source file continues the earlier one, so the
// fixture is still visible here.
TEST_F(PregenCommands, ControllerDocumentsRoundTripThroughTheCommands) {
  const json document = {{"schema", "orven-strandel.pregen-queue.v2"}, {"b", 1}, {"a", 2}};
  // The file name joins kind and id: "queue" and "q1" give queue-q1.json. Listing gives back the
  // bare id, without the kind or the ending.
  const auto path = dir / "config/pregen-controller/queue-q1.json";
  EXPECT_EQ(call("save_pregen_controller_document", {{"kind", "queue"}, {"documentId", "q1"}, {"document", document}}),
            json(path.string()).dump());
  EXPECT_EQ(call("load_pregen_controller_document", {{"kind", "queue"}, {"documentId", "q1"}}), document.dump());
  // An id that was never saved answers null, not an error, so a caller has to tell the two apart.
  EXPECT_EQ(call("load_pregen_controller_document", {{"kind", "queue"}, {"documentId", "q2"}}), "null");
  EXPECT_EQ(call("list_pregen_controller_documents", {{"kind", "queue"}}), R"(["q1"])");
  // The kind is spelled with an underscore; the hyphenated form is refused instead of being read
  // as an empty list.
  EXPECT_EQ(call("list_pregen_controller_documents", {{"kind", "managed-world"}}),
            "invalid args `kind` for command `list_pregen_controller_documents`: unknown variant `managed-world`, "
            "expected one of `managed_world`, `queue`, `ledger`, `checkpoint`");
  EXPECT_EQ(call("save_pregen_controller_document", {{"kind", "queue"}, {"documentId", "q1"}}),
            "invalid args `document` for command `save_pregen_controller_document`: command "
            "save_pregen_controller_document missing required key document");
}

}  // namespace
}  // namespace strandel

namespace strandel {
namespace {

TEST_F(PregenCommands, EulaOfAManagedServer) {
  const auto server = dir / "srv";
  const json profile = {{"schema", "orven-strandel.pregen-managed-world.v2"},
                        {"serverRoot", server.string()},
                        {"worldRoot", (server / "world").string()}};
  // The EULA commands are given only a profile id and take the server folder from this saved
  // document, so it must be stored first. An opening quote means a path came back and not an error
  // message.
  ASSERT_EQ(call("save_pregen_controller_document", {{"kind", "managed_world"}, {"documentId", "p1"}, {"document", profile}})
                .front(), '"');
  const std::string state_path = (server / "eula.txt").string();
  EXPECT_EQ(call("read_pregen_eula_state", {{"profileId", "p1"}}),
            ordered_json({{"accepted", false}, {"path", state_path}}).dump());
  // Asking for the state must not create the server folder; a missing eula.txt simply reads as not
  // accepted.
  EXPECT_FALSE(std::filesystem::exists(server));
  EXPECT_EQ(call("accept_pregen_eula", {{"profileId", "p1"}, {"accepted", false}}),
            "the Minecraft EULA must be accepted by the operator");
  // Accepting needs a server folder that exists. The command refuses instead of making one, and
  // only the write_file below creates it.
  EXPECT_EQ(call("accept_pregen_eula", {{"profileId", "p1"}, {"accepted", true}}), "managed server folder is missing");
  EXPECT_FALSE(std::filesystem::exists(server));
  write_file(server / "eula.txt", "eula=false\n");
  EXPECT_EQ(call("accept_pregen_eula", {{"profileId", "p1"}, {"accepted", true}}),
            ordered_json({{"accepted", true}, {"path", state_path}}).dump());
  // The old "eula=false" line is gone: the file is replaced as a whole, not added to.
  EXPECT_EQ(testing::read_file(server / "eula.txt"), pregen::kAcceptedEulaContent);
  EXPECT_EQ(call("read_pregen_eula_state", {{"profileId", "nobody"}}), "managed world profile is not registered");
}

}  // namespace
}  // namespace strandel
