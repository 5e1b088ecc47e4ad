/*
 * Checks how pregen documents are saved, loaded and listed as JSON files in the pregen-controller
 * folder of a configuration folder. Each test works in a fresh temporary folder, calls the store's
 * functions and then looks at the folder itself: names, bytes and permission bits. A load has
 * three outcomes that the tests keep apart: a failure, success without a document, and success
 * with one. Many tests are tables of cases compared with exact messages, so a change of wording in
 * the store has to be made here too. Later tests block single steps of a save or run saves and
 * loads at the same time.
 */
#include "managed_world/pregen_control_store.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/own_records.hpp"
#include "tests/support/expected_message.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::pregen {
namespace {

namespace fs = std::filesystem;
using testing::message;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Also serves as a marker in the first test: the cases that expect this message must get it from a
// load as well as from a save.
const std::string kIdMessage = "pregen document id must use 1-96 ASCII letters, digits, '-' or '_'";

// The schema is set last and so replaces any schema in extra. The kind given here may differ from
// the kind a test saves under, which is how a mismatch is built.
json doc(PregenDocumentKind kind, json extra = json::object()) {
  extra["schema"] = document_kind_schema(kind);
  return extra;
}

// A directory iterator gives entries in no fixed order, so the names are sorted to make them
// comparable. Subfolders are listed too, but not what is in them.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(ControlStore, IdsAndSchemasAreCheckedBeforeAnythingIsTouched) {
  struct Case {
    PregenDocumentKind kind;
    std::string id;
    json document;
    std::string message;  // empty: accepted
  };
  const auto queue = PregenDocumentKind::queue;
  // The two long ids sit on either side of the limit: 96 letters pass and 97 do not. In the schema
  // cases, a schema string of another kind is quoted in the message, while a document that is not
  // an object, or has no string there, leaves nothing after the colon.
  const std::vector<Case> cases{
      {queue, std::string(96, 'a'), doc(queue), ""},
      {queue, std::string(97, 'a'), doc(queue), kIdMessage},
      {queue, "", doc(queue), kIdMessage},
      {queue, "a.b", doc(queue), kIdMessage},
      {queue, "a/b", doc(queue), kIdMessage},
      {queue, "a b", doc(queue), kIdMessage},
      {PregenDocumentKind::ledger, "x", doc(queue), "unexpected pregen document schema: orven-strandel.pregen-queue.v2"},
      {queue, "x", json::array({1}), "unexpected pregen document schema: "},
      {queue, "x", json{{"alpha", 1}}, "unexpected pregen document schema: "},
      {queue, "x", json{{"schema", 2}}, "unexpected pregen document schema: "},
  };
  for (const auto& c : cases) {
    // A folder for each case, so that a store folder found after a refusal can only come from that
    // refused save.
    TempDir dir;
    auto saved = write_document_to_dir(dir.path(), c.kind, c.id, c.document);
    if (c.message.empty()) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(*saved, dir / "pregen-controller" / ("queue-" + c.id + ".json"));
    } else {
      EXPECT_EQ(message(saved), c.message) << c.id;
      EXPECT_FALSE(fs::exists(dir / "pregen-controller")) << c.id;
      auto loaded = read_document_from_dir(dir.path(), c.kind, c.id);
      // A load takes no document, so the schema cases have nothing to be refused for there; a bad
      // id is refused by both.
      if (c.message == kIdMessage) {
        EXPECT_EQ(message(loaded), kIdMessage);
      }
    }
  }
}

TEST(ControlStore, StoresSortedPrettyJsonAndLoadsItBack) {
  TempDir dir;
  const auto kind = PregenDocumentKind::managed_world;
  json sent = json::parse(R"({"zeta":{"b":1,"a":[true]},"schema":"orven-strandel.pregen-managed-world.v2","alpha":"é"})");
  auto path = write_document_to_dir(dir.path(), kind, "p1", sent);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir / "pregen-controller/managed-world-p1.json");
  // The stored form has sorted keys, an indent of two spaces, é kept as it is instead of escaped,
  // and one final line feed.
  EXPECT_EQ(read_file(*path),
            "{\n  \"alpha\": \"é\",\n  \"schema\": \"orven-strandel.pregen-managed-world.v2\",\n  \"zeta\": {\n"
            "    \"a\": [\n      true\n    ],\n    \"b\": 1\n  }\n}\n");
  auto loaded = read_document_from_dir(dir.path(), kind, "p1");
  // The result has two layers: the outer one tells failure from success, the inner one whether a
  // document was found. Both are checked before the double dereference below.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, sent);
  EXPECT_EQ(list_document_ids_from_dir(dir.path(), kind).value(), std::vector<std::string>{"p1"});

  // Saving over it leaves only the document file.
  ASSERT_TRUE(write_document_to_dir(dir.path(), kind, "p1", doc(kind, {{"v", 2}})));
  EXPECT_EQ(names_in(dir / "pregen-controller"), std::vector<std::string>{"managed-world-p1.json"});
  EXPECT_EQ((**read_document_from_dir(dir.path(), kind, "p1"))["v"], 2);
}

// The documents name what a server runs: the configuration folder, the
// store folder and each document are owner-only whatever the umask.
TEST(ControlStore, DocumentsAreMadePrivate) {
  TempDir dir;
  const auto kind = PregenDocumentKind::managed_world;
  const fs::path config = dir / "config";
  // With a mask of 0 the system removes no permission bits, so the modes below are exactly what
  // the store asked for. The mask belongs to the whole process and is put back before the first
  // assertion, which could leave the test early.
  const mode_t mask = ::umask(0);
  auto path = write_document_to_dir(config, kind, "p1", doc(kind));
  ::umask(mask);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::status(config).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(config / "pregen-controller").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(*path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Builds the part of the message that the refusals share. The path is that of the entry at fault,
// which may be a folder above the document that was asked for.
std::string refusal(const fs::path& at, const std::string& reason, std::string_view advice) {
  return at.string() + " is not private: " + reason +
         ", so another user could have changed what it holds, and making it private now would not make that "
         "trustworthy; nothing was changed. " + std::string(advice);
}

// The advice depends on which level is at fault, because removing a document, the store folder or
// the configuration folder loses more at each step up.
constexpr std::string_view kDocumentAdvice =
    "Check what it names (the server and world folders, the companion jar and the Java that runs them) before you "
    "make it private again, or remove it and register the world again in the Pre-generation area's Managed world "
    "panel; removing it loses only these settings.";
constexpr std::string_view kStoreAdvice =
    "Check the files in it before you make it private again, or remove it and register the managed worlds again in "
    "the Pre-generation area; removing it loses their settings and run records.";
constexpr std::string_view kConfigAdvice =
    "Check the files in it before you make it private again, or move it aside and let the program make a new one; "
    "moving it aside loses the program's settings, the managed worlds' among them.";

// A document another user could have written, or whose store or
// configuration folder they could have, is not used: reading it, listing
// the managed worlds and saving into that folder all give the refusal, and
// a save writes nothing. A folder writable by the user's own personal
// group (as umask 002 makes them) is the user's.
TEST(ControlStore, DocumentsAreObeyedOnlyWhileNoOneElseCouldHaveWrittenThem) {
  const auto kind = PregenDocumentKind::managed_world;
  // Giving a folder to another group needs root here, so the cases that depend on the group are
  // skipped for other users.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_root;
    std::string at;  // "config", "store" or "document"
    // Applied only when the test runs as root; otherwise the entry keeps the group it was made
    // with.
    gid_t group;
    mode_t mode;
    std::string reason;  // empty: used
  };
  // The write bit is 2 in each octal digit: 0622 has it for group and others, 0703 and 0757 for
  // others only, and 0775 for the group only. The last two cases share mode 0775 and differ in the
  // group alone, which decides whether the folder is used.
  const std::vector<Case> cases{
      {"others may write the document", false, "document", 0, 0622, "its mode 0622 lets its group or others write it"},
      {"others may write the store folder", false, "store", 0, 0703, "its mode 0703 lets its group or others write it"},
      {"others may write the configuration folder", false, "config", 0, 0757,
       "its mode 0757 lets its group or others write it"},
      // root's group has no other member here.
      {"the user's personal group may write the configuration folder", true, "config", 0, 0775, ""},
      {"a group with another member may write the configuration folder", true, "config", 65534, 0775,
       "its mode 0775 lets its group or others write it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    TempDir dir;
    const fs::path config = dir / "config", store = config / "pregen-controller";
    const fs::path document = store / "managed-world-p1.json";
    // Everything is first saved normally and then a single entry is loosened, so a refusal can
    // only be due to that entry.
    ASSERT_TRUE(write_document_to_dir(config, kind, "p1", doc(kind, {{"v", 1}})));
    const fs::path at = c.at == "config" ? config : c.at == "store" ? store : document;
    if (root) {
      ASSERT_EQ(::chown(at.c_str(), 0, c.group), 0);
    }
    ASSERT_EQ(::chmod(at.c_str(), c.mode), 0);
    const std::string before = read_file(document);

    const auto read = read_document_from_dir(config, kind, "p1");
    const auto listed = list_document_ids_from_dir(config, kind);
    // Saves a second document, so the first one's bytes can be compared afterwards, and so that a
    // fault in document p1 does not stand in the way of saving p2.
    const auto saved = write_document_to_dir(config, kind, "p2", doc(kind, {{"v", 2}}));
    if (c.reason.empty()) {
      ASSERT_TRUE(read && *read) << message(read);
      EXPECT_EQ((**read)["v"], 1);
      EXPECT_EQ(listed, (std::vector<std::string>{"p1"})) << message(listed);
      EXPECT_TRUE(saved) << message(saved);
      continue;
    }
    const std::string_view advice = c.at == "config" ? kConfigAdvice : c.at == "store" ? kStoreAdvice : kDocumentAdvice;
    const std::string words = refusal(at, c.reason, advice);
    EXPECT_EQ(message(read), "the managed world's settings (" + document.string() + ") are not used: " + words);
    // The path in brackets is what was asked for and the words after it name the entry at fault.
    // With a loose configuration folder the message therefore starts with the store folder and
    // goes on about its parent.
    EXPECT_EQ(message(listed), c.at == "document"
                                   ? "the managed world's settings (" + document.string() + ") are not used: " + words
                                   : "the managed worlds' settings and run records (" + store.string() +
                                         ") are not used: " + words);
    if (c.at == "document") {
      // Registering the world again puts a private document in its place.
      EXPECT_TRUE(saved) << message(saved);
      ASSERT_TRUE(write_document_to_dir(config, kind, "p1", doc(kind, {{"v", 3}})));
      EXPECT_EQ((**read_document_from_dir(config, kind, "p1"))["v"], 3);
      continue;
    }
    EXPECT_EQ(message(saved),
              "the managed world's settings (" + (store / "managed-world-p2.json").string() + ") are not saved: " + words);
    // Neither p2 nor a half-finished file for it may be left in the folder.
    EXPECT_EQ(names_in(store), std::vector<std::string>{"managed-world-p1.json"});
    EXPECT_EQ(read_file(document), before);
  }
}

// The words name what each document is to the user.
TEST(ControlStore, ARefusalNamesTheDocumentsKind) {
  struct Case {
    PregenDocumentKind kind;
    std::string lead;
    std::string advice;
  };
  const std::vector<Case> cases{
      {PregenDocumentKind::queue, "the managed world's job queue",
       "Check it before you make it private again, or remove it; removing it loses only the list of jobs staged for "
       "this world, and the Managed world panel stages a job again."},
      {PregenDocumentKind::ledger, "the managed world's run ledger",
       "Check it before you make it private again, or remove it; removing it loses only the list of this world's "
       "past runs."},
      {PregenDocumentKind::checkpoint, "the managed world's last verified checkpoint",
       "Check it before you make it private again, or remove it; removing it loses only the last verified count, "
       "which the Run panel verifies again from the server's checkpoint."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = write_document_to_dir(dir.path(), c.kind, "p1", doc(c.kind));
    ASSERT_TRUE(path) << path.error();
    // Added to the owner-only mode 0600 this gives 0602, the number quoted in the expected reason.
    fs::permissions(*path, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(message(read_document_from_dir(dir.path(), c.kind, "p1")),
              c.lead + " (" + path->string() + ") is not used: " +
                  refusal(*path, "its mode 0602 lets its group or others write it", c.advice));
  }
}

#ifdef STRANDEL_TEST_SEAMS
// Whoever may rename entries beside the configuration folder exchanges the
// configuration or store folder for a tree of their own right after its
// check: the document read, listed and saved is still the one in the folder
// that was checked, and the other tree is neither obeyed nor written.
TEST(ControlStore, AFolderExchangedRightAfterItsCheckIsNeverObeyed) {
  const auto kind = PregenDocumentKind::managed_world;
  for (const char* exchanged : {"config", "store"}) {
    SCOPED_TRACE(exchanged);
    TempDir dir;
    const fs::path config = dir / "config";
    ASSERT_TRUE(write_document_to_dir(config, kind, "p1", doc(kind, {{"serverRoot", "/srv/mine"}})));
    ASSERT_TRUE(write_document_to_dir(dir / "theirs", kind, "p1", doc(kind, {{"serverRoot", "/srv/theirs"}})));
    const bool whole = std::string(exchanged) == "config";
    // The two paths that trade places: the whole configuration folders, or just the store folders
    // inside them. Both must exist, because RENAME_EXCHANGE swaps two entries in one step.
    const fs::path mine = whole ? config : config / "pregen-controller";
    const fs::path other = whole ? dir / "theirs" : dir / "theirs" / "pregen-controller";
    int exchanges = 0;
    auto exchange_after_check = [&] {
      exchanges = 0;
      // The hook is called with the paths being checked and acts on the first call for the folder
      // under test. The counter stops a second swap, which would put the trees back, and lets the
      // test confirm that the exchange happened at all; without it the checks could pass with
      // nothing exchanged.
      set_record_checked_hook([&](const fs::path& checked) {
        if (checked != mine || exchanges > 0) return;
        ASSERT_EQ(::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
        ++exchanges;
      });
    };
    // Each exchange is undone by the next one: the path ends at the other tree.
    exchange_after_check();
    const auto read = read_document_from_dir(config, kind, "p1");
    EXPECT_EQ(exchanges, 1);
    ASSERT_TRUE(read && *read) << message(read);
    EXPECT_EQ((**read)["serverRoot"], "/srv/mine") << "the exchanged tree was obeyed";

    ASSERT_EQ(::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    // Planted after the trees are back in place. Both trees hold a p1, so without this extra
    // document a listing of the wrong tree would look the same as the right one.
    write_file(other / (whole ? "pregen-controller/managed-world-theirs.json" : "managed-world-theirs.json"),
               doc(kind).dump());
    exchange_after_check();
    const auto listed = list_document_ids_from_dir(config, kind);
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(listed, std::vector<std::string>{"p1"}) << "the exchanged tree was listed";

    ASSERT_EQ(::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    exchange_after_check();
    const auto saved = write_document_to_dir(config, kind, "p1", doc(kind, {{"serverRoot", "/srv/saved"}}));
    // The hook refers to variables of this loop round, so it is taken off as soon as the last
    // store call is done.
    set_record_checked_hook(nullptr);
    EXPECT_EQ(exchanges, 1);
    ASSERT_TRUE(saved) << message(saved);
    // The checked tree, now at the other path, took the save; the other
    // tree, now at the configuration path, is as it was.
    const fs::path checked_store = whole ? other / "pregen-controller" : other;
    // Both files are read directly, since the paths now lead to the opposite trees: the save went
    // to the folder that was checked, and the one at the configuration path still says
    // /srv/theirs.
    EXPECT_EQ(json::parse(read_file(checked_store / "managed-world-p1.json"))["serverRoot"], "/srv/saved");
    EXPECT_EQ(json::parse(read_file(config / "pregen-controller/managed-world-p1.json"))["serverRoot"], "/srv/theirs");
  }
}
#endif

TEST(ControlStore, LoadAnswersNothingOrTheFailure) {
  TempDir dir;
  const auto kind = PregenDocumentKind::queue;
  // value() requires success, and what must be false is the optional inside it: a document that
  // does not exist is an answer, not a failure. The load does not create the store folder either.
  EXPECT_FALSE(read_document_from_dir(dir.path(), kind, "none").value());
  EXPECT_FALSE(fs::exists(dir / "pregen-controller"));
  write_file(dir / "pregen-controller/queue-broken.json", "{");
  EXPECT_TRUE(message(read_document_from_dir(dir.path(), kind, "broken")).starts_with("invalid stored pregen document: "));
  write_file(dir / "pregen-controller/queue-other.json", R"({"schema":"orven-strandel.pregen-ledger.v2"})");
  EXPECT_EQ(message(read_document_from_dir(dir.path(), kind, "other")),
            "unexpected pregen document schema: orven-strandel.pregen-ledger.v2");
  // Anything but a regular file at a document's name is not the program's.
  fs::create_directories(dir / "pregen-controller/queue-folder.json");
  EXPECT_EQ(message(read_document_from_dir(dir.path(), kind, "folder")),
            "the managed world's job queue (" + (dir / "pregen-controller/queue-folder.json").string() +
                ") is not used: " +
                refusal(dir / "pregen-controller/queue-folder.json", "it is not a regular file",
                        "Check it before you make it private again, or remove it; removing it loses only the list "
                        "of jobs staged for this world, and the Managed world panel stages a job again."));
}

TEST(ControlStore, ListingKeepsOnlyLoadableDocumentsOfTheKindInByteOrder) {
  TempDir dir;
  const auto kind = PregenDocumentKind::queue;
  EXPECT_TRUE(list_document_ids_from_dir(dir.path(), kind).value().empty());
  // Saved out of order on purpose. Byte order puts digits first, then capitals, the underscore and
  // small letters, so the result is 1, B, _c, b and does not depend on the locale.
  for (std::string id : {"b", "B", "_c", "1"}) ASSERT_TRUE(write_document_to_dir(dir.path(), kind, id, doc(kind)));
  const auto store = dir / "pregen-controller";
  const std::string good = R"({"schema":"orven-strandel.pregen-queue.v2"})";
  // These hold a valid queue document but have names that are no document's: leftovers of a save,
  // and names whose middle part is not an allowed id.
  for (std::string name : {"queue-t.json.tmp", "queue-t.json.bak", "queue-.json", "queue-a.b.json"})
    write_file(store / name, good);
  // The reverse case: the name fits but the schema is another kind's, so the listing skips the
  // file instead of failing.
  write_file(store / "queue-wrong.json", R"({"schema":"orven-strandel.pregen-ledger.v2"})");
  ASSERT_TRUE(write_document_to_dir(dir.path(), PregenDocumentKind::ledger, "led", doc(PregenDocumentKind::ledger)));
  EXPECT_EQ(list_document_ids_from_dir(dir.path(), kind).value(), (std::vector<std::string>{"1", "B", "_c", "b"}));
}

// Things in the way make each step fail; the table says what stays.
TEST(ControlStore, EachFailingStepLeavesWhatItShould) {
  const auto kind = PregenDocumentKind::checkpoint;
  const std::string file = "checkpoint-c.json";
  struct Case {
    std::string name;
    std::vector<std::string> folders;  // made inside the store before the save
    bool stored_before;
    std::string message_prefix;
    std::vector<std::string> left;  // the store's names afterwards
    int stored_version;             // the stored document's "v" afterwards, 0 when not a file
  };
  // The obstacles are folders with something in them, so they can be neither overwritten nor
  // removed as files. The same .bak folder stops a save at two different points: with a stored
  // document it fails before the replacement and version 1 stays, while without one it is met only
  // after activation, so version 2 is in place although the save reports a failure.
  const std::vector<Case> cases{
      {"candidate", {file + ".tmp/x"}, true, "could not create pregen candidate: ",
       {file, file + ".tmp"}, 1},
      {"stale backup", {file + ".bak/x"}, true, "could not remove stale pregen backup: ",
       {file, file + ".bak", file + ".tmp"}, 1},
      {"stored folder", {file + "/x"}, false, "could not stage existing pregen document: ",
       {file, file + ".tmp"}, 0},
      {"backup after activation", {file + ".bak/x"}, false, "could not remove pregen backup after activation: ",
       {file, file + ".bak"}, 2},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto store = dir / "pregen-controller";
    // The first version is saved before the obstacles are made, as they would block this save too.
    if (c.stored_before) {
      ASSERT_TRUE(write_document_to_dir(dir.path(), kind, "c", doc(kind, {{"v", 1}})));
    }
    for (const auto& f : c.folders) fs::create_directories(store / f);
    auto saved = write_document_to_dir(dir.path(), kind, "c", doc(kind, {{"v", 2}}));
    EXPECT_TRUE(message(saved).starts_with(c.message_prefix)) << c.name << ": " << message(saved);
    EXPECT_EQ(names_in(store), c.left) << c.name;
    // In the case marked 0 the document's own name is a folder, so there is no version to load.
    if (c.stored_version) {
      auto loaded = read_document_from_dir(dir.path(), kind, "c");
      ASSERT_TRUE(loaded && *loaded) << c.name;
      EXPECT_EQ((**loaded)["v"], c.stored_version) << c.name;
    }
  }
}

TEST(ControlStore, SaveRefusesWhatLoadWouldRefuseWithLoadsMessage) {
  const auto queue = PregenDocumentKind::queue;
  // Nested 600 levels: the page may send it, but a load refuses it.
  json deep = doc(queue);
  json* at = &deep;
  // Each round adds an object under n and steps into it, so the result is one chain 600 levels
  // deep, past the limit of 256 that the message names.
  for (int i = 0; i < 600; ++i) at = &((*at)["n"] = json::object());
  // Just over the stored size once pretty-printed with its final line feed.
  json large = doc(queue, {{"padding", ""}});
  // The length is what the pretty text and its line feed leave free up to one byte above the
  // limit. Dropping one x for fits then lands exactly on the limit, which must still be accepted.
  large["padding"] = std::string(kPregenDocumentMaxBytes + 1 - (large.dump(2).size() + 1), 'x');
  json fits = large;
  fits["padding"] = fits["padding"].get<std::string>().substr(1);
  TempDir dir;
  struct Case {
    const json* document;
    std::string message;
  };
  for (const auto& [document, expected] : {Case{&deep, "invalid stored pregen document: JSON text is nested deeper than 256 levels"},
                                           Case{&large, "could not read pregen document: File too large (os error 27)"}}) {
    EXPECT_EQ(message(write_document_to_dir(dir.path(), queue, "x", *document)), expected);
    // The refusal comes before the store folder is made, so a document that could not be loaded
    // again leaves no trace.
    EXPECT_FALSE(fs::exists(dir / "pregen-controller"));
  }
  ASSERT_TRUE(write_document_to_dir(dir.path(), queue, "x", fits));
  auto loaded = read_document_from_dir(dir.path(), queue, "x");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(**loaded, fits);
}

TEST(ControlStore, AnEarlierBackupIsRemovedByTheNextSave) {
  TempDir dir;
  const auto kind = PregenDocumentKind::ledger;
  // There is a backup but no document, so the save has nothing of its own to back up and must
  // still clear the old file away.
  write_file(dir / "pregen-controller/ledger-l.json.bak", "old");
  ASSERT_TRUE(write_document_to_dir(dir.path(), kind, "l", doc(kind)));
  EXPECT_EQ(names_in(dir / "pregen-controller"), std::vector<std::string>{"ledger-l.json"});
}

TEST(ControlStore, LoadsNeverMissTheDocumentWhileItIsSaved) {
  TempDir dir;
  const auto kind = PregenDocumentKind::managed_world;
  // The document exists before any thread starts, so a load that finds nothing later has hit a gap
  // made by a save.
  ASSERT_TRUE(write_document_to_dir(dir.path(), kind, "busy", doc(kind, {{"v", 0}})));
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        // Eight threads save the same document 60 times each, 480 saves in all. The value tells
        // them apart, as thread 3 writes 3007 in round 7, and the padding makes the file long
        // enough for a partly written one to fail parsing.
        if (!write_document_to_dir(dir.path(), kind, "busy", doc(kind, {{"v", t * 1000 + i}, {"pad", std::string(4000, 'x')}})))
          ++failures;
      }
    });
  }
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        auto loaded = read_document_from_dir(dir.path(), kind, "busy");
        // A failed load and a load without a document both count as a miss.
        if (!loaded || !*loaded) ++misses;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Set once the writers have ended, so loads run for as long as there are saves; the readers then
  // leave their loops and can be joined.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(misses, 0);
  // Despite the competing saves, no candidate or backup file may remain.
  EXPECT_EQ(names_in(dir / "pregen-controller"), std::vector<std::string>{"managed-world-busy.json"});
}

}  // namespace
}  // namespace strandel::pregen
