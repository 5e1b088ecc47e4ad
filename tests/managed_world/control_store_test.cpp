#include "managed_world/pregen_control_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "tests/support/expected_message.hpp"
#include "tests/support/temp_dir.hpp"

namespace strandel::pregen {
namespace {

namespace fs = std::filesystem;
using testing::message;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kIdMessage = "pregen document id must use 1-96 ASCII letters, digits, '-' or '_'";

json doc(PregenDocumentKind kind, json extra = json::object()) {
  extra["schema"] = document_kind_schema(kind);
  return extra;
}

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
    TempDir dir;
    auto saved = write_document_to_dir(dir.path(), c.kind, c.id, c.document);
    if (c.message.empty()) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(*saved, dir / "pregen-controller" / ("queue-" + c.id + ".json"));
    } else {
      EXPECT_EQ(message(saved), c.message) << c.id;
      EXPECT_FALSE(fs::exists(dir / "pregen-controller")) << c.id;
      auto loaded = read_document_from_dir(dir.path(), c.kind, c.id);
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
  EXPECT_EQ(read_file(*path),
            "{\n  \"alpha\": \"é\",\n  \"schema\": \"orven-strandel.pregen-managed-world.v2\",\n  \"zeta\": {\n"
            "    \"a\": [\n      true\n    ],\n    \"b\": 1\n  }\n}\n");
  auto loaded = read_document_from_dir(dir.path(), kind, "p1");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, sent);
  EXPECT_EQ(list_document_ids_from_dir(dir.path(), kind).value(), std::vector<std::string>{"p1"});

  // Saving over it leaves only the document file.
  ASSERT_TRUE(write_document_to_dir(dir.path(), kind, "p1", doc(kind, {{"v", 2}})));
  EXPECT_EQ(names_in(dir / "pregen-controller"), std::vector<std::string>{"managed-world-p1.json"});
  EXPECT_EQ((**read_document_from_dir(dir.path(), kind, "p1"))["v"], 2);
}

// The documents name what a server runs: the store folder and each
// document are owner-only whatever the umask, and a document another user
// could have written (writable by its group or others, here through its
// mode or its folder's) is not used, in words naming it and the way back.
TEST(ControlStore, DocumentsArePrivateAndObeyedOnlyWhilePrivate) {
  TempDir dir;
  const auto kind = PregenDocumentKind::managed_world;
  const mode_t mask = ::umask(0);
  auto path = write_document_to_dir(dir.path(), kind, "p1", doc(kind));
  ::umask(mask);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::status(dir / "pregen-controller").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(*path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::path& opened : {*path, dir / "pregen-controller"}) {
    fs::permissions(opened, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    const std::string mode = opened == *path ? "0622" : "0722";
    EXPECT_EQ(message(read_document_from_dir(dir.path(), kind, "p1")),
              "the pregen document is not used: " + opened.string() + " is not private: its mode " + mode +
                  " lets its group or others write it, so another user could have changed what it tells the "
                  "program; nothing was changed. Make it private again (chmod go-w '" + opened.string() +
                  "'), then try again");
    fs::permissions(opened, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  }
  EXPECT_TRUE(read_document_from_dir(dir.path(), kind, "p1").value());
}

TEST(ControlStore, LoadAnswersNothingOrTheFailure) {
  TempDir dir;
  const auto kind = PregenDocumentKind::queue;
  EXPECT_FALSE(read_document_from_dir(dir.path(), kind, "none").value());
  EXPECT_FALSE(fs::exists(dir / "pregen-controller"));
  write_file(dir / "pregen-controller/queue-broken.json", "{");
  EXPECT_TRUE(message(read_document_from_dir(dir.path(), kind, "broken")).starts_with("invalid stored pregen document: "));
  write_file(dir / "pregen-controller/queue-other.json", R"({"schema":"orven-strandel.pregen-ledger.v2"})");
  EXPECT_EQ(message(read_document_from_dir(dir.path(), kind, "other")),
            "unexpected pregen document schema: orven-strandel.pregen-ledger.v2");
  fs::create_directories(dir / "pregen-controller/queue-folder.json");
  EXPECT_TRUE(message(read_document_from_dir(dir.path(), kind, "folder")).starts_with("could not read pregen document: "));
}

TEST(ControlStore, ListingKeepsOnlyLoadableDocumentsOfTheKindInByteOrder) {
  TempDir dir;
  const auto kind = PregenDocumentKind::queue;
  EXPECT_TRUE(list_document_ids_from_dir(dir.path(), kind).value().empty());
  for (std::string id : {"b", "B", "_c", "1"}) ASSERT_TRUE(write_document_to_dir(dir.path(), kind, id, doc(kind)));
  const auto store = dir / "pregen-controller";
  const std::string good = R"({"schema":"orven-strandel.pregen-queue.v2"})";
  for (std::string name : {"queue-t.json.tmp", "queue-t.json.bak", "queue-.json", "queue-a.b.json"})
    write_file(store / name, good);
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
    if (c.stored_before) {
      ASSERT_TRUE(write_document_to_dir(dir.path(), kind, "c", doc(kind, {{"v", 1}})));
    }
    for (const auto& f : c.folders) fs::create_directories(store / f);
    auto saved = write_document_to_dir(dir.path(), kind, "c", doc(kind, {{"v", 2}}));
    EXPECT_TRUE(message(saved).starts_with(c.message_prefix)) << c.name << ": " << message(saved);
    EXPECT_EQ(names_in(store), c.left) << c.name;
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
  for (int i = 0; i < 600; ++i) at = &((*at)["n"] = json::object());
  // Just over the stored size once pretty-printed with its final line feed.
  json large = doc(queue, {{"padding", ""}});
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
  write_file(dir / "pregen-controller/ledger-l.json.bak", "old");
  ASSERT_TRUE(write_document_to_dir(dir.path(), kind, "l", doc(kind)));
  EXPECT_EQ(names_in(dir / "pregen-controller"), std::vector<std::string>{"ledger-l.json"});
}

TEST(ControlStore, LoadsNeverMissTheDocumentWhileItIsSaved) {
  TempDir dir;
  const auto kind = PregenDocumentKind::managed_world;
  ASSERT_TRUE(write_document_to_dir(dir.path(), kind, "busy", doc(kind, {{"v", 0}})));
  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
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
        if (!loaded || !*loaded) ++misses;
      }
    });
  }
  for (auto& t : threads) t.join();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(misses, 0);
  EXPECT_EQ(names_in(dir / "pregen-controller"), std::vector<std::string>{"managed-world-busy.json"});
}

}  // namespace
}  // namespace strandel::pregen
