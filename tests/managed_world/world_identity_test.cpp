// World identity: the offline proof against a real lock held by another
// process, and the fingerprint check.

#include "managed_world/world_identity.hpp"

#include <gtest/gtest.h>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "tests/support/lock_holder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/world_writer.hpp"

namespace strandel {
namespace {

using testing::LockHolder;

namespace fs = std::filesystem;

// Gives each test a fresh world folder holding a level.dat. The tests then change session.lock or
// level.dat in it, so the order of the steps inside a test matters.
class WorldIdentity : public ::testing::Test {
 protected:
  WorldIdentity() : world(tmp / "world") { level = testing::write_level_dat(world); }

  // Returns the error text of a proof that must fail. Should the proof succeed, the failure is
  // recorded and an empty string comes back, so error() is never called on a success.
  std::string offline_error() {
    auto proof = prove_world_offline(world);
    EXPECT_FALSE(proof.has_value());
    return proof ? std::string() : proof.error();
  }

  // Must stay declared before world, because members are initialised in this order and world is
  // built from it.
  testing::TempDir tmp;
  fs::path world;
  // What write_level_dat returned; the fingerprint test hashes it and expects the same digest as
  // from the file.
  std::string level;
};

TEST_F(WorldIdentity, ARunningGamesLockIsHeldAndOnlyNothingIsOffline) {
  EXPECT_TRUE(prove_world_offline(world).has_value());  // no session.lock

  // The file being there does not make the world count as running; a lock on it does.
  testing::write_file(world / "session.lock", "\xe2\x98\x83");
  EXPECT_TRUE(prove_world_offline(world).has_value());  // nobody holds it
  {
    // Lives to the end of the inner block, so the lock is gone again for the check after it.
    LockHolder game(world / "session.lock");
    ASSERT_TRUE(game.locked());
    EXPECT_EQ(offline_error(), "managed world appears to be running; session.lock is held");
  }
  EXPECT_TRUE(prove_world_offline(world).has_value());

  // A link there is named, with what to do about it.
  const std::string remove_it =
      "); remove the link, since the game makes a new session.lock when it opens the world, and try again";
  // A link to nothing is an error, although a missing session.lock is accepted above. Following it
  // gives the same "no such file" result, so the two have to be told apart.
  fs::remove(world / "session.lock");
  fs::create_symlink(tmp / "gone", world / "session.lock");
  EXPECT_EQ(offline_error(), "could not inspect session.lock: it is a link to " + (tmp / "gone").string() +
                                 ", which cannot be opened (No such file or directory (os error 2)" + remove_it);
  fs::remove(world / "session.lock");
  // A link to itself can never be resolved, which the system reports as error 40.
  fs::create_symlink(world / "session.lock", world / "session.lock");
  EXPECT_EQ(offline_error(), "could not inspect session.lock: it is a link to " + (world / "session.lock").string() +
                                 ", which cannot be opened (Too many levels of symbolic links (os error 40)" + remove_it);
  // One that leads to a lock nobody holds is offline, but never locked through.
  fs::remove(world / "session.lock");
  // The target exists and is unlocked, so the proof accepts it, yet hold_session_lock refuses the
  // same link.
  testing::write_file(tmp / "elsewhere.lock", "");
  fs::create_symlink(tmp / "elsewhere.lock", world / "session.lock");
  EXPECT_TRUE(prove_world_offline(world).has_value());
  EXPECT_EQ(hold_session_lock(world).error(),
            "could not open session.lock: it is a link to " + (tmp / "elsewhere.lock").string() +
                ", and chunk work locks only a session.lock that lies in the world itself; remove the link, since the "
                "game makes a new session.lock when it opens the world, and try again");
  fs::remove(world / "session.lock");
  fs::create_directories(world / "session.lock");
  EXPECT_EQ(offline_error(), "could not inspect session.lock: Is a directory (os error 21)");

  // The directory named session.lock is still in place here, so the message also shows that a
  // missing level.dat is reported ahead of a bad lock file.
  fs::remove(world / "level.dat");
  EXPECT_EQ(offline_error(), "managed world identity level.dat is missing");
  // A folder of that name does not count as the file.
  fs::create_directories(world / "level.dat");
  EXPECT_EQ(offline_error(), "managed world identity level.dat is missing");
}

TEST_F(WorldIdentity, TheFingerprintIsTheDigestOfTheStoredBytes) {
  const std::string digest = to_hex(sha256(level));
  EXPECT_EQ(hash_file(world / "level.dat").value(), digest);
  EXPECT_TRUE(ensure_world_fingerprint(json{{"fingerprint", digest}}, world).has_value());

  // The comparison is of exact text: the same digest in capitals, or with a line break after it,
  // counts as changed.
  std::string upper = digest;
  // The cast is needed because toupper is undefined for negative char values.
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    json document;
    std::string message;
  } cases[] = {
      {json{{"fingerprint", upper}}, "managed world fingerprint changed: expected " + upper + ", actual " + digest},
      {json{{"fingerprint", digest + "\n"}},
       "managed world fingerprint changed: expected " + digest + "\n, actual " + digest},
      {json{{"fingerprint", 5}}, "managed world fingerprint missing"},
      {json::object(), "managed world fingerprint missing"},
      {json::array({digest}), "managed world fingerprint missing"},
  };
  // A value that is no string, a missing member and a document that is no object all read as a
  // missing fingerprint, not as a changed one.
  for (const auto& c : cases) {
    auto check = ensure_world_fingerprint(c.document, world);
    ASSERT_FALSE(check.has_value()) << c.document.dump();
    EXPECT_EQ(check.error(), c.message);
  }

  // An empty level.dat is still hashed, to the digest of zero bytes; it is not an error.
  testing::write_file(world / "level.dat", "");
  EXPECT_EQ(hash_file(world / "level.dat").value(), to_hex(sha256(std::string_view())));
  fs::remove(world / "level.dat");
  // With the file gone the hashing error is passed on with its path, so it cannot be mistaken for
  // a changed world.
  EXPECT_EQ(ensure_world_fingerprint(json{{"fingerprint", digest}}, world).error(),
            "could not hash " + (world / "level.dat").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace strandel
