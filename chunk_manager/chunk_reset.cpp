#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "chunk_manager/chunk_operations.hpp"
#include "common/hash.hpp"
#include "common/text.hpp"
#include "platform/file_digest.hpp"
#include "platform/system_error.hpp"
#include "world_observatory/region_names.hpp"

namespace strandel {

namespace {

namespace fs = std::filesystem;

// Candidates written side by side before their renames: the world holds at
// most twice that many extra files at once (a batch and the next one).
constexpr std::size_t kBatch = 8;

// One world file a reset or restore writes.
struct Target {
  std::string entry;  // as the package lists it
  PackageEntry at;
  std::vector<std::size_t> cleared;  // header indices a reset clears
  // The mode, owner and attributes a restore gives the file; a reset keeps
  // the live file's.
  std::optional<FileOwnership> ownership;
  std::optional<FileAttributes> attributes;
};

// A written candidate, the digests of its source and of itself, what the
// source was when it was read, and what the candidate's file system would
// not take of the target's mode, owner and attributes.
struct Staged {
  UniqueFd candidate;
  std::string candidate_name;  // in the target's folder
  std::string live_sha256;
  std::string candidate_sha256;
  struct stat live{};
  NotKept not_kept;
};

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Writes the target's candidate from `source` in one read that hashes both;
// a reset candidate (with `cleared`) of a file too short for a header is
// refused. The candidate gets the target's mode, owner and attributes (the
// source's when the target names none), and no others. Where its file system
// does not take some of them, a reset candidate is refused (the file stays
// as it is, with all it has), while a restore candidate goes ahead without
// them: the bytes matter most. Writeback starts at once; activation syncs.
// A failure takes the candidate with it.
std::expected<Staged, std::string> write_candidate(int folder, const Target& target, int source, const fs::path& shown,
                                                   std::optional<std::span<const std::size_t>> cleared) {
  Staged staged;
  if (::fstat(source, &staged.live) != 0) {
    return std::unexpected("could not read " + path_text(shown) + ": " + system_error_text(errno));
  }
  auto attributes = target.attributes ? std::expected<FileAttributes, std::error_code>(*target.attributes)
                                      : attributes_of(source);
  if (!attributes) {
    return std::unexpected("could not read " + path_text(shown) + ": " + system_error_text(attributes.error()));
  }
  auto created = create_candidate_at(folder, target.at.name, 0600);
  if (!created) {
    return std::unexpected(
        replace_refused(target.entry, "could not write " + path_text(candidate_path(shown)) + ": ", created.error()));
  }
  staged.candidate = std::move(created->fd);
  staged.candidate_name = std::move(created->name);
  auto fail = [&](std::string message) {
    ::unlinkat(folder, staged.candidate_name.c_str(), 0);
    return std::unexpected(std::move(message));
  };
  auto digests = copy_in_one_pass(source, -1, staged.candidate.get(), cleared);
  if (!digests) {
    if (digests.error().step == OnePassStep::read) {
      return fail("could not read " + path_text(shown) + ": " + system_error_text(digests.error().error));
    }
    return fail("could not write " + path_text(shown.parent_path() / staged.candidate_name) + ": " +
                system_error_text(digests.error().error));
  }
  if (!digests->candidate_sha256) {
    return fail(short_region_file_message(shown, static_cast<std::uint64_t>(staged.live.st_size)));
  }
  auto kept = keep_ownership(staged.candidate.get(), target.ownership.value_or(ownership_of(staged.live)), *attributes);
  // An owner this process may not give was named by the reset's plan: the
  // file goes on under this user, giving no one more than before.
  if (kept && cleared && !kept->all_taken()) {
    kept = std::unexpected(KeepError{kept->error, kept->attributes.empty() ? std::string() : kept->attributes[0]});
  }
  if (!kept) {
    const std::string attribute = lossy_utf8(kept.error().attribute);
    if (kept.error().taken) {
      return fail(target.entry + " cannot be replaced: the file that replaces it took the extended attribute " +
                  attribute + " from its folder, and it cannot be taken off\n" + system_error_text(kept.error().error));
    }
    if (!attribute.empty()) {
      return fail(target.entry + " cannot be replaced: its extended attribute " + attribute +
                  " cannot be given to the file that replaces it\n" + system_error_text(kept.error().error));
    }
    return fail("could not give " + path_text(shown.parent_path() / staged.candidate_name) + " the mode and owner of " +
                path_text(shown) + ": " + system_error_text(kept.error().error));
  }
  staged.not_kept = std::move(*kept);
  staged.live_sha256 = std::move(digests->source_sha256);
  staged.candidate_sha256 = std::move(*digests->candidate_sha256);
  return staged;
}

// The live file's header must hold zeros for every cleared chunk.
std::expected<void, std::string> verify_reset(const DimensionFolders& folders, const Target& target) {
  const fs::path shown = folders.shown(target.at.kind, target.at.name);
  auto fd = open_world_file(folders, target.at.kind, target.at.name);
  if (!fd) return std::unexpected(std::move(fd.error()));
  std::array<std::uint8_t, kRegionHeaderBytes> header{};
  auto got = read_up_to(fd->get(), header.data(), header.size());
  if (!got) return std::unexpected(system_error_text(got.error()));
  // An empty file holds no chunks, as the game reads it.
  bool cleared = *got == header.size() || *got == 0;
  for (auto index : target.cleared) {
    for (std::size_t at : {4 * index, kRegionSector + 4 * index}) {
      if (cleared && std::memcmp(header.data() + at, "\0\0\0\0", 4) != 0) cleared = false;
    }
  }
  if (!cleared) return std::unexpected("post-reset verification failed: " + path_text(shown));
  return {};
}

// One slot per file for work done on several threads.
template <class T>
std::vector<std::expected<T, std::string>> unfinished(std::size_t count) {
  std::vector<std::expected<T, std::string>> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(std::unexpect, std::string());
  return out;
}

// Runs of at most kBatch consecutive targets.
struct Batch {
  std::size_t from = 0;
  std::size_t to = 0;
};
std::vector<Batch> batches_of(const std::vector<Target>& targets) {
  std::vector<Batch> out;
  for (std::size_t from = 0; from < targets.size(); from += kBatch) {
    out.push_back({from, std::min(from + kBatch, targets.size())});
  }
  return out;
}

// Candidates of a batch from `next` on will not be activated: they go, and
// every folder of the batch is synced for the renames that happened in it.
std::expected<void, std::string> settle_batch(const DimensionFolders& folders, const std::vector<Target>& targets,
                                              const std::vector<std::expected<Staged, std::string>>& staged,
                                              Batch batch, std::size_t next) {
  for (std::size_t i = next; i < batch.to; ++i) {
    const auto& stage = staged[i - batch.from];
    if (!stage || stage->candidate_name.empty()) continue;
    const std::size_t kind = targets[i].at.kind;
    if (::unlinkat(folders.kinds[kind].get(), stage->candidate_name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected("could not remove " + path_text(folders.shown(kind, stage->candidate_name)) + ": " +
                             system_error_text(errno));
    }
  }
  for (std::size_t i = batch.from; i < batch.to; ++i) {
    if (i > batch.from && targets[i].at.kind == targets[i - 1].at.kind) continue;
    if (auto s = sync_fd(folders.kinds[targets[i].at.kind].get()); !s) {
      return std::unexpected("could not sync " + path_text(folders.shown(targets[i].at.kind)) + ": " +
                             system_error_text(s.error()));
    }
  }
  return {};
}

std::expected<std::vector<Target>, std::string> targets_of(const OperationsPackage& package, bool region_files_only) {
  std::vector<Target> targets;
  for (const auto& entry : package.files) {
    auto at = split_package_entry(entry);
    if (!at) return std::unexpected("operations package lists " + entry);
    Target target{entry, std::move(*at), {}, std::nullopt, std::nullopt};
    if (target.at.name.ends_with(".mca")) {
      auto region = parse_region_name(target.at.name);
      if (!region) return std::unexpected(std::move(region.error()));
      target.cleared = region_chunk_indices(package.chunks, *region);
    } else if (region_files_only) {
      continue;  // oversized chunks are only kept for a restore
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

}  // namespace

std::expected<std::pair<std::int32_t, std::int32_t>, std::string> parse_region_name(std::string_view name) {
  auto parsed = parse_region_file_name(name);
  if (parsed) return *parsed;
  switch (parsed.error()) {
    case RegionNameFault::x: return std::unexpected(std::string("invalid region x"));
    case RegionNameFault::z: return std::unexpected(std::string("invalid region z"));
    case RegionNameFault::shape: break;
  }
  return std::unexpected(std::string("invalid region filename"));
}

namespace {

// A batch's reset candidates, written side by side, each from a read of the
// live file that is hashed on the way.
std::vector<std::expected<Staged, std::string>> stage_resets(const DimensionFolders& folders,
                                                             const std::vector<Target>& targets, Batch batch) {
  auto staged = unfinished<Staged>(batch.to - batch.from);
  for_each_on_threads(staged.size(), [&](std::size_t i) {
    const Target& target = targets[batch.from + i];
    const std::size_t kind = target.at.kind;
    // A file gone since its backup has changed too: it stops the reset.
    auto status = world_file_status(folders, kind, target.at.name);
    if (status && !*status) {
      staged[i] = Staged{};
      return;
    }
    auto source = open_world_file(folders, kind, target.at.name);
    if (!source) {
      staged[i] = std::unexpected(std::move(source.error()));
      return;
    }
    staged[i] = write_candidate(folders.kinds[kind].get(), target, source->get(), folders.shown(kind, target.at.name),
                                target.cleared);
  });
  return staged;
}

// The reset's file loop, once the copies are known good. Batch by batch,
// every file's candidate is written first, and a file that cannot be read
// or written stops the reset before any file of the batch changes; then, in
// list order, a live file that no longer matches its copy stops the reset
// untouched, and every other one has its candidate synced and renamed over
// it and its header read back; the folder is synced before the journal names
// a batch's files. The next batch's candidates are written while this one's
// reach the disk. Whatever stops the reset once its journal exists leaves
// the journal "stopped", naming the file it stopped at; a stop request is
// met before a file's rename, so each file is either reset or untouched.
// The answer names the files that could not keep their owner and group.
std::expected<std::vector<std::string>, std::string> rewrite_region_files(
    const DimensionFolders& folders, const OperationsPackage& package, const StopRequested& stop,
    std::optional<std::vector<std::expected<Staged, std::string>>> first_batch = std::nullopt) {
  auto targets = targets_of(package, true);
  if (!targets) return std::unexpected(std::move(targets.error()));
  ResetJournal journal{.state = "resetting"};
  std::size_t renamed = 0;
  std::vector<std::string> owner_not_kept;
  // `at` is the file the reset stopped at; past the list when the journal
  // or a folder, not a file, failed.
  auto stop_at = [&](std::size_t at, std::string why) {
    const std::string where = at < targets->size() ? " at " + (*targets)[at].entry : "";
    const std::string done = std::to_string(journal.completed.size()) + " of " + std::to_string(targets->size()) +
                             " files are reset. Restore the package to put them back";
    // The system's own text, on a line under the words of `why`, goes last.
    const std::size_t line = why.find('\n');
    const std::string words = why.substr(0, line);
    std::string message;
    if (journal.changed_file) {
      message = "chunk reset stopped: " + words + "; " + done + ", or start a new reset";
    } else if (renamed == 0) {
      message = "chunk reset stopped" + where + " before any world file changed: " + words;
    } else {
      message = "chunk reset stopped" + where + ": " + words + "; " + done;
    }
    const std::string detail = line == std::string::npos ? "" : why.substr(line);
    journal.state = "stopped";
    if (at < targets->size()) journal.stopped_at = (*targets)[at].entry;
    journal.stop_message = std::move(why);
    if (auto j = write_journal(package, journal); !j) message += "; the journal could not record it: " + j.error();
    return std::unexpected(message + detail);
  };
  const auto batches = batches_of(*targets);
  if (batches.empty()) {
    if (auto j = write_journal(package, journal); !j) return std::unexpected(std::move(j.error()));
    journal.state = "completed";
    if (auto j = write_journal(package, journal); !j) return stop_at(targets->size(), std::move(j.error()));
    return owner_not_kept;
  }
  // Candidate digests go into the journal, on disk, before any of those
  // candidates is renamed over its file: a restore after a kill at any later
  // moment tells a reset file from a changed one.
  auto note_digests = [&](const std::vector<std::expected<Staged, std::string>>& staged, Batch batch) {
    for (std::size_t i = batch.from; i < batch.to; ++i) {
      const auto& stage = staged[i - batch.from];
      if (stage && stage->candidate) journal.reset_sha256[(*targets)[i].entry] = stage->candidate_sha256;
    }
  };
  auto staged = first_batch ? std::move(*first_batch) : stage_resets(folders, *targets, batches[0]);
  note_digests(staged, batches[0]);
  if (auto j = write_journal(package, journal); !j) {
    (void)settle_batch(folders, *targets, staged, batches[0], batches[0].from);
    return stop_at(targets->size(), std::move(j.error()));
  }
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const Batch batch = batches[b];
    std::vector<std::expected<Staged, std::string>> upcoming;
    std::jthread ahead;
    if (b + 1 < batches.size()) {
      ahead = std::jthread([&] { upcoming = stage_resets(folders, *targets, batches[b + 1]); });
    }
    // Whatever ends this batch early leaves none of the next batch's candidates behind.
    auto drop_ahead = [&] {
      if (!ahead.joinable()) return;
      ahead.join();
      (void)settle_batch(folders, *targets, upcoming, batches[b + 1], batches[b + 1].from);
    };
    std::optional<std::pair<std::size_t, std::string>> failure;  // where and why
    for (std::size_t i = batch.from; i < batch.to && !failure; ++i) {
      if (!staged[i - batch.from]) failure.emplace(i, std::move(staged[i - batch.from].error()));
    }
    std::size_t next = batch.from;  // the first candidate not renamed
    for (; !failure && next < batch.to; ++next) {
      if (stop_requested(stop)) {
        failure.emplace(next, std::string(kClosedWhileRunning));
        break;
      }
      const Target& target = (*targets)[next];
      const int folder = folders.kinds[target.at.kind].get();
      const Staged& stage = *staged[next - batch.from];
      struct stat now{};
      const bool unchanged = stage.live_sha256 == package.sha256.at(target.entry) &&
                             ::fstatat(folder, target.at.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                             same_file_state(now, stage.live);
      if (!unchanged) {
        journal.changed_file = target.entry;
        failure.emplace(next, target.entry + " changed after it was backed up, so it was left as it is");
        break;
      }
      if (auto a = activate_candidate_at(folder, stage.candidate.get(), stage.candidate_name, target.at.name,
                                         target.entry);
          !a) {
        failure.emplace(next, std::move(a.error()));
        break;
      }
      ++renamed;
      if (stage.not_kept.owner) owner_not_kept.push_back(target.entry);
      if (auto v = verify_reset(folders, target); !v) {
        failure.emplace(next, std::move(v.error()));
        ++next;
        break;
      }
      journal.completed.push_back(target.entry);
    }
    auto settled = settle_batch(folders, *targets, staged, batch, next);
    if (failure || !settled) {
      drop_ahead();
      if (failure) return stop_at(failure->first, std::move(failure->second));
      return stop_at(targets->size(), std::move(settled.error()));
    }
    if (ahead.joinable()) {
      ahead.join();
      note_digests(upcoming, batches[b + 1]);
    }
    journal.state = b + 1 == batches.size() ? "completed" : "resetting";
    if (auto j = write_journal(package, journal); !j) {
      if (b + 1 < batches.size()) (void)settle_batch(folders, *targets, upcoming, batches[b + 1], batches[b + 1].from);
      return stop_at(targets->size(), std::move(j.error()));
    }
    staged = std::move(upcoming);
  }
  return owner_not_kept;
}

// What a reset or restore says when a stop request met it before it changed anything.
std::string stopped_before_any_change(std::string_view operation) {
  return "chunk " + std::string(operation) + " stopped before any world file changed: " +
         std::string(kClosedWhileRunning);
}

// A restore stopped by a stop request at writes[at], with `put_back` files
// in place: the journal says where, keeping the reset's digests for the
// next restore, and what the files put back so far lack. The message.
std::string record_stopped_restore(const OperationsPackage& package, const std::vector<Target>& writes, std::size_t at,
                                   std::size_t put_back, std::vector<KeptLess> kept_less) {
  if (put_back == 0) return stopped_before_any_change("restore");
  auto journal = read_journal(*package.folder);
  ResetJournal stopped = journal && *journal ? std::move(**journal) : ResetJournal{};
  const std::string done = std::to_string(put_back) + " of " + std::to_string(writes.size()) + " files";
  stopped.state = "stopped";
  stopped.changed_file.reset();  // what stopped the reset, not the restore
  stopped.stopped_at = writes[at].entry;
  stopped.stop_message = std::string(kClosedWhileRunning) + " during a restore, which put back " + done;
  stopped.kept_less = std::move(kept_less);
  std::string message = "chunk restore stopped at " + writes[at].entry + ": " + std::string(kClosedWhileRunning) +
                        "; " + done + " are put back. Restore the package again to put back the rest";
  if (auto j = write_journal(package, stopped); !j) message += "; the journal could not record it: " + j.error();
  return message;
}

// What a file a restore put back lacks of what it had: the owner and group,
// and the attributes, this process may not give, and what the file system
// did not take. Nothing when it has everything.
std::optional<KeptLess> kept_less_of(const Target& target, const NotKept& not_kept) {
  KeptLess out{target.entry};
  out.owner = not_kept.owner || (target.ownership && !may_keep_ownership(*target.ownership));
  out.mode = not_kept.mode;
  if (target.attributes) {
    for (const auto& [name, value] : *target.attributes) {
      if (!may_keep_attribute(name)) out.attributes.push_back(lossy_utf8(name));
    }
  }
  for (const auto& name : not_kept.attributes) out.attributes.push_back(lossy_utf8(name));
  if (!out.owner && !out.mode && out.attributes.empty()) return std::nullopt;
  return out;
}

// Whether an earlier restore named this attribute as one the file lacked.
bool named_lacking(const KeptLess& before, const std::string& name) {
  return before.attributes_unnamed || std::ranges::find(before.attributes, lossy_utf8(name)) != before.attributes.end();
}

// What a file still lacks of what an earlier restore named (`before`) and
// the package recorded, as this process sees it; attributes it cannot see
// are taken as still lacking.
std::optional<KeptLess> still_lacking(const Target& target, const struct stat& status, const FileAttributes& has,
                                      const KeptLess& before) {
  KeptLess out{target.entry};
  const FileOwnership& recorded = *target.ownership;
  out.owner = before.owner && (status.st_uid != recorded.uid || status.st_gid != recorded.gid);
  out.mode = before.mode && (status.st_mode & 07777) != recorded.mode;
  for (const auto& [name, value] : *target.attributes) {
    if (!named_lacking(before, name)) continue;
    auto it = has.find(name);
    if (!may_see_attribute(name) || it == has.end() || it->second != value) out.attributes.push_back(lossy_utf8(name));
  }
  if (!out.owner && !out.mode && out.attributes.empty()) return std::nullopt;
  return out;
}

// A file whose bytes are its copy's is given in place only what an earlier
// restore recorded it could not keep (`before`): its owner and group, its
// mode, the attributes it named. Nothing else changes and nothing is taken
// off, so what changed since (a narrower mode, an added attribute) stays.
// A file with other names is left as it is and named: a change would reach
// them too. The answer is what it still lacks of what was named.
std::expected<std::optional<KeptLess>, std::string> keep_in_place(const DimensionFolders& folders,
                                                                  const Target& target, const KeptLess* before) {
  if (!before) return std::optional<KeptLess>();
  const fs::path shown = folders.shown(target.at.kind, target.at.name);
  auto fd = open_world_file(folders, target.at.kind, target.at.name);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto look = [&](struct stat& status) -> std::expected<FileAttributes, std::string> {
    if (::fstat(fd->get(), &status) != 0) {
      return std::unexpected("could not read " + path_text(shown) + ": " + system_error_text(errno));
    }
    auto has = attributes_of(fd->get());
    if (!has) return std::unexpected("could not read " + path_text(shown) + ": " + system_error_text(has.error()));
    return std::move(*has);
  };
  struct stat status{};
  auto has = look(status);
  if (!has) return std::unexpected(std::move(has.error()));
  if (status.st_nlink > 1) {
    KeptLess left = *before;
    left.other_names = true;
    return std::optional<KeptLess>(std::move(left));
  }
  if (!still_lacking(target, status, *has, *before)) return std::optional<KeptLess>();
  // What is not named stays as the file has it now.
  const FileOwnership& recorded = *target.ownership;
  const FileOwnership give{before->mode ? recorded.mode : static_cast<mode_t>(status.st_mode & 07777),
                           before->owner ? recorded.uid : status.st_uid, before->owner ? recorded.gid : status.st_gid};
  FileAttributes attributes = *has;
  for (const auto& [name, value] : *target.attributes) {
    if (named_lacking(*before, name)) attributes.insert_or_assign(name, value);
  }
  // What the file system or this process refuses shows in the second look.
  (void)keep_ownership(fd->get(), give, attributes);
  if (auto s = sync_fd(fd->get()); !s) {
    return std::unexpected("could not sync " + path_text(shown) + ": " + system_error_text(s.error()));
  }
  has = look(status);
  if (!has) return std::unexpected(std::move(has.error()));
  return still_lacking(target, status, *has, *before);
}

}  // namespace

std::expected<void, std::string> reset_chunks(const DimensionFolders& folders, const OperationsPackage& package,
                                              const StopRequested& stop) {
  if (auto valid = validate_package(package); !valid) return valid;
  if (auto verified = verify_backup(package, stop); !verified) {
    return std::unexpected(stop_requested(stop) ? stopped_before_any_change("reset") : std::move(verified.error()));
  }
  auto reset = rewrite_region_files(folders, package, stop);
  if (!reset) return std::unexpected(std::move(reset.error()));
  return {};
}

std::expected<std::vector<KeptLess>, std::string> restore_operations_backup(DimensionFolders& folders,
                                                                           const OperationsPackage& package,
                                                                           bool overwrite_changed,
                                                                           const StopRequested& stop) {
  if (auto valid = validate_package(package); !valid) return std::unexpected(std::move(valid.error()));
  if (auto verified = verify_backup(package, stop); !verified) {
    return std::unexpected(stop_requested(stop) ? stopped_before_any_change("restore") : std::move(verified.error()));
  }
  auto all = targets_of(package, false);
  if (!all) return std::unexpected(std::move(all.error()));
  auto journal = read_journal(*package.folder);
  if (!journal) return std::unexpected(std::move(journal.error()));
  const std::map<std::string, std::string> reset_digests =
      *journal ? (*journal)->reset_sha256 : std::map<std::string, std::string>();
  // What an earlier restore said files lacked: it stands for what this one
  // cannot see (trusted.* attributes, when not root), and holds for the
  // files a stopped restore did not reach.
  std::map<std::string, KeptLess> kept_less;
  if (*journal) {
    for (auto& file : (*journal)->kept_less) kept_less[file.file] = std::move(file);
  }
  auto kept_less_list = [&] {
    std::vector<KeptLess> out;
    for (const auto& entry : package.files) {
      if (auto it = kept_less.find(entry); it != kept_less.end()) out.push_back(it->second);
    }
    return out;
  };

  // Every live file is looked at before anything is written: one that is its
  // copy already is left alone; one that is neither its copy nor its reset
  // result changed since the reset, and is only overwritten when confirmed;
  // one marked immutable or append-only stops the restore. Each file written
  // gets the mode, owner and attributes the package recorded, or for a
  // package without them, those of the file it replaces (none where there is
  // no such file: never the copy's, which are the package folder's).
  std::vector<std::expected<std::optional<std::string>, std::string>> live(all->size(), std::nullopt);
  std::vector<char> marked(all->size(), 0);
  for_each_on_threads(all->size(), [&](std::size_t i) {
    Target& target = (*all)[i];
    if (auto recorded = package.ownership.find(target.entry); recorded != package.ownership.end()) {
      target.ownership = recorded->second;
    }
    if (auto recorded = package.attributes.find(target.entry); recorded != package.attributes.end()) {
      target.attributes = recorded->second;
    }
    auto status = world_file_status(folders, target.at.kind, target.at.name);
    if (!status) {
      live[i] = std::unexpected(std::move(status.error()));
      return;
    }
    if (!*status) {
      if (!target.attributes) target.attributes.emplace();
      return;
    }
    const fs::path shown = folders.shown(target.at.kind, target.at.name);
    if (!S_ISREG((*status)->st_mode)) {
      live[i] = std::unexpected("could not restore " + target.entry + ": " + path_text(shown) +
                                " is not a regular file, so its copy cannot be put in its place; nothing was "
                                "restored. Move it out of the world folder, then restore again");
      return;
    }
    if (!target.ownership) target.ownership = ownership_of(**status);
    auto fd = open_world_file(folders, target.at.kind, target.at.name);
    if (fd) marked[i] = is_marked_unchangeable(fd->get());
    if (fd && !target.attributes) {
      auto attributes = attributes_of(fd->get());
      if (!attributes) {
        live[i] = std::unexpected("could not read " + path_text(shown) + ": " + system_error_text(attributes.error()));
        return;
      }
      target.attributes = std::move(*attributes);
    }
    auto digest = fd ? sha256_of_fd(fd->get()) : std::unexpected(std::error_code());
    if (!fd) {
      live[i] = std::unexpected(std::move(fd.error()));
    } else if (!digest) {
      live[i] = std::unexpected("could not hash " + path_text(shown) + ": " + system_error_text(digest.error()));
    } else {
      live[i] = std::optional<std::string>(to_hex(digest->sha256));
    }
  }, stop);
  if (stop_requested(stop)) return std::unexpected(stopped_before_any_change("restore"));
  std::vector<Target> writes;
  std::vector<Target> bytes_back;  // equal to their copies
  std::vector<std::string> changed;
  std::array<bool, kAnvilKinds.size()> folder_checked{};
  for (std::size_t i = 0; i < all->size(); ++i) {
    if (!live[i]) return std::unexpected(std::move(live[i].error()));
    const Target& target = (*all)[i];
    const auto& digest = *live[i];
    if (digest && *digest == package.sha256.at(target.entry)) {
      bytes_back.push_back(target);
      continue;
    }
    const std::size_t kind = target.at.kind;
    if (!folder_checked[kind] && folders.kinds[kind] && is_marked_unchangeable(folders.kinds[kind].get())) {
      return std::unexpected(marked_unchangeable_message(folders.shown(kind), true, "restore"));
    }
    folder_checked[kind] = true;
    if (marked[i]) {
      return std::unexpected(marked_unchangeable_message(folders.shown(kind, target.at.name), false, "restore"));
    }
    auto reset = reset_digests.find(target.entry);
    if (digest && (reset == reset_digests.end() || reset->second != *digest)) changed.push_back(target.entry);
    writes.push_back(target);
  }
  if (!changed.empty() && !overwrite_changed) {
    std::string list;
    for (const auto& entry : changed) list += (list.empty() ? "" : ", ") + entry;
    return std::unexpected("restore would overwrite changes made since the reset in " + list +
                           "; nothing was restored. Confirm overwriting them to restore anyway");
  }

  std::size_t put_back = 0;
  for (const Batch batch : batches_of(writes)) {
    for (std::size_t i = batch.from; i < batch.to; ++i) {
      if (auto made = make_kind_folder(folders, writes[i].at.kind); !made) return std::unexpected(std::move(made.error()));
    }
    auto folder_of = [&](std::size_t kind) { return folders.kinds[kind].get(); };
    auto staged = unfinished<Staged>(batch.to - batch.from);
    for_each_on_threads(staged.size(), [&](std::size_t i) {
      const Target& target = writes[batch.from + i];
      auto copy = open_package_copy(package, target.entry);
      if (!copy) {
        staged[i] = std::unexpected(std::move(copy.error()));
        return;
      }
      staged[i] = write_candidate(folder_of(target.at.kind), target, copy->get(),
                                  folders.shown(target.at.kind, target.at.name), std::nullopt);
    });
    std::optional<std::string> failure;
    bool closed = false;
    std::size_t next = batch.from;
    for (; next < batch.to; ++next) {
      const Target& target = writes[next];
      auto& stage = staged[next - batch.from];
      if (stop_requested(stop)) {
        closed = true;
        break;
      }
      if (!stage) {
        failure = std::move(stage.error());
      } else if (stage->live_sha256 != package.sha256.at(target.entry)) {
        failure = "operations package checksum mismatch: " + target.entry;
      } else if (auto a = activate_candidate_at(folder_of(target.at.kind), stage->candidate.get(),
                                                stage->candidate_name, target.at.name, target.entry);
                 !a) {
        failure = std::move(a.error());
      }
      if (failure) break;
      ++put_back;
      kept_less.erase(target.entry);
      if (auto less = kept_less_of(target, stage->not_kept); less) kept_less[target.entry] = std::move(*less);
    }
    if (auto settled = settle_batch(folders, writes, staged, batch, next); !settled) {
      return std::unexpected(std::move(settled.error()));
    }
    if (failure) return std::unexpected(std::move(*failure));
    if (closed) return std::unexpected(record_stopped_restore(package, writes, next, put_back, kept_less_list()));
  }
  // Files whose bytes are back get in place what an earlier restore
  // recorded they lacked, and nothing else.
  for (const Target& target : bytes_back) {
    auto before = kept_less.find(target.entry);
    auto less = keep_in_place(folders, target, before == kept_less.end() ? nullptr : &before->second);
    if (!less) return std::unexpected(std::move(less.error()));
    kept_less.erase(target.entry);
    if (*less) kept_less[target.entry] = std::move(**less);
  }
  return kept_less_list();
}

namespace {

// The world offline and still the one registered: asked before the world's
// session.lock is taken, so that a refusal leaves the world as it was.
std::expected<void, std::string> ensure_world_ready(const ManagedDimension& dimension) {
  if (auto offline = prove_world_offline(dimension.world_root); !offline) return offline;
  return ensure_world_fingerprint(dimension.profile, dimension.world_root);
}

// The world's session.lock, held while a reset, restore or discard works on
// the world. One this run made goes again when the work is refused (the
// world is left as it was) unless the work went ahead (kept); one that was
// there stays.
class WorldLock {
 public:
  static std::expected<WorldLock, std::string> take(const fs::path& world_root) {
    WorldLock lock;
    lock.world_ = UniqueFd(::open(world_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Made here only when nothing had the name: then no game held it either.
    // Should the lock then be refused, someone took it meanwhile: the file is
    // theirs now and stays.
    UniqueFd made(lock.world_ ? ::openat(lock.world_.get(), "session.lock",
                                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)
                              : -1);
    auto held = hold_session_lock(world_root);
    if (!held) return std::unexpected(std::move(held.error()));
    lock.held_ = std::move(*held);
    struct stat ours{}, locked{};
    lock.made_ = made && ::fstat(made.get(), &ours) == 0 && ::fstat(lock.held_.get(), &locked) == 0 &&
                 ours.st_dev == locked.st_dev && ours.st_ino == locked.st_ino;
    return lock;
  }
  WorldLock(WorldLock&& other) noexcept
      : world_(std::move(other.world_)), held_(std::move(other.held_)), made_(std::exchange(other.made_, false)) {}
  ~WorldLock() {
    if (!made_) return;
    // Still the file this run made and holds: removed before it is let go.
    struct stat there{}, locked{};
    if (::fstatat(world_.get(), "session.lock", &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(held_.get(), &locked) == 0 && there.st_dev == locked.st_dev && there.st_ino == locked.st_ino &&
        ::unlinkat(world_.get(), "session.lock", 0) == 0) {
      (void)sync_fd(world_.get());
    }
  }
  // The work changed the world: the lock stays, as the game's own would.
  void keep() { made_ = false; }

 private:
  WorldLock() = default;
  UniqueFd world_;
  UniqueFd held_;
  bool made_ = false;
};

// Runs `work` under the world's session.lock; a lock it had to make goes
// again when the work is refused.
template <class Work>
auto under_world_lock(const fs::path& world_root, Work work) -> decltype(work()) {
  auto lock = WorldLock::take(world_root);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto done = work();
  if (done) lock->keep();
  return done;
}

// Only a package its reset left without manifest or journal may go.
std::expected<void, std::string> ensure_discardable(const PackageFolder* folder, std::string_view operation_id) {
  if (!folder) return std::unexpected(std::string("operations package does not exist"));
  auto interrupted = is_interrupted_package(*folder);
  if (!interrupted) return std::unexpected(std::move(interrupted.error()));
  if (*interrupted) return {};
  return std::unexpected("operations package " + std::string(operation_id) +
                         " has a manifest or journal: it is the way back for a reset and is kept");
}

// Removes every entry of an open folder, the folders in it with all they
// hold, without following a link.
std::expected<void, std::error_code> remove_entries_at(int folder) {
  UniqueFd listing(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!listing) return std::unexpected(std::error_code(errno, std::system_category()));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), &::closedir);
  if (!dir) return std::unexpected(std::error_code(errno, std::system_category()));
  listing.release();
  ::rewinddir(dir.get());
  std::vector<std::string> names;
  for (errno = 0; const dirent* entry = ::readdir(dir.get()); errno = 0) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  for (const auto& name : names) {
    UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner) {
      if (auto emptied = remove_entries_at(inner.get()); !emptied) return emptied;
    }
    if (::unlinkat(folder, name.c_str(), inner ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
  }
  return {};
}

}  // namespace

std::expected<OperationsPackage, std::string> reset_managed_world_chunks(const fs::path& config_folder,
                                                                        const ResetRequest& request,
                                                                        const StopRequested& stop) {
  auto dimension = resolve_managed_dimension(config_folder, request.profile_id, request.dimension_id);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  if (auto allowed = ensure_protection_allows(dimension->profile, request.dimension_id, request.chunks,
                                              request.protection_override_ids);
      !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  if (auto can_start = ensure_backup_can_start(dimension->dimension_root,
                                               operations_root(config_folder, request.profile_id),
                                               request.operation_id, request.chunks);
      !can_start) {
    return std::unexpected(std::move(can_start.error()));
  }
  if (auto ready = ensure_world_ready(*dimension); !ready) return std::unexpected(std::move(ready.error()));
  // Held to the end: a server started now, or a second reset, is kept out.
  return under_world_lock(dimension->world_root, [&]() -> std::expected<OperationsPackage, std::string> {
    // Proved again under the lock: the world cannot change from here on.
    if (auto same = ensure_world_fingerprint(dimension->profile, dimension->world_root); !same) {
      return std::unexpected(std::move(same.error()));
    }
    auto folders = open_dimension_folders(dimension->world_root, dimension->dimension_root);
    if (!folders) return std::unexpected(std::move(folders.error()));
    if (auto cleaned = remove_stale_candidates(*folders); !cleaned) return std::unexpected(std::move(cleaned.error()));
    // Proved equal to level.dat's digest just above.
    std::string fingerprint = dimension->profile.at("fingerprint").get<std::string>();
    // The first candidates are written while the copies reach the disk; they
    // change no world file, and go again when the backup fails.
    std::optional<std::vector<std::expected<Staged, std::string>>> first_batch;
    auto stage_first = [&](const OperationsPackage& copied) {
      auto targets = targets_of(copied, true);
      if (targets && !targets->empty()) first_batch = stage_resets(*folders, *targets, batches_of(*targets)[0]);
    };
    auto package = create_operations_backup(
        *folders, config_folder, request.profile_id, request.operation_id, request.chunks,
        PackageIdentity{request.profile_id, request.dimension_id, std::move(fingerprint),
                        request.protection_override_ids},
        stage_first, stop);
    if (!package) {
      (void)remove_stale_candidates(*folders);
      if (stop_requested(stop)) return std::unexpected(stopped_before_any_change("reset"));
      return package;
    }
    // The copies were hashed as they were read and are synced: reading them
    // back again here would only read the page cache.
    if (auto valid = validate_package(*package); !valid) return std::unexpected(std::move(valid.error()));
    auto reset = rewrite_region_files(*folders, *package, stop, std::move(first_batch));
    if (!reset) return std::unexpected(std::move(reset.error()));
    package->owner_not_kept = std::move(*reset);
    return package;
  });
}

std::expected<std::vector<KeptLess>, std::string> restore_managed_world_chunks(
    const fs::path& config_folder, std::string_view profile_id, std::string_view dimension_id,
    std::string_view operation_id, bool overwrite_changed, const StopRequested& stop) {
  if (!is_path_safe_operation_id(operation_id)) return std::unexpected(std::string("operation id must be path-safe"));
  auto dimension = resolve_managed_dimension(config_folder, profile_id, dimension_id);
  if (!dimension) return std::unexpected(std::move(dimension.error()));
  if (auto ready = ensure_world_ready(*dimension); !ready) return std::unexpected(std::move(ready.error()));
  // The package is the program's own record: its folders are opened and
  // checked once, and it is read through them, its identity checked, before
  // anything is written in the world.
  const std::string not_restored = "the operations package is not restored: ";
  auto folder = open_package_folder(config_folder, profile_id, operation_id);
  if (!folder) return std::unexpected(not_restored + folder.error());
  auto interrupted = *folder ? is_interrupted_package(**folder) : false;
  if (!interrupted) return std::unexpected(not_restored + interrupted.error());
  std::expected<OperationsPackage, std::string> package = std::unexpected(std::string());
  if (!*interrupted) {
    package = load_operations_package(*folder);
    if (!package) return std::unexpected(std::move(package.error()));
    std::string fingerprint;
    if (auto it = dimension->profile.find("fingerprint"); it != dimension->profile.end() && it->is_string()) {
      fingerprint = it->get<std::string>();
    }
    if ((package->profile_id && *package->profile_id != profile_id) ||
        (package->dimension_id && *package->dimension_id != dimension_id) ||
        (package->world_fingerprint && *package->world_fingerprint != fingerprint)) {
      return std::unexpected(std::string("operations package identity does not match managed world"));
    }
  }
  return under_world_lock(dimension->world_root, [&]() -> std::expected<std::vector<KeptLess>, std::string> {
    // Proved again under the lock: the world cannot change from here on.
    if (auto same = ensure_world_fingerprint(dimension->profile, dimension->world_root); !same) {
      return std::unexpected(std::move(same.error()));
    }
    auto folders = open_dimension_folders(dimension->world_root, dimension->dimension_root);
    if (!folders) return std::unexpected(std::move(folders.error()));
    if (auto cleaned = remove_stale_candidates(*folders); !cleaned) return std::unexpected(std::move(cleaned.error()));
    // The candidates its reset left are gone now: the world is as it was.
    if (*interrupted) {
      return std::unexpected("chunk reset " + std::string(operation_id) +
                             " was interrupted before any change: the world was not touched and there is nothing to "
                             "restore; discard the package");
    }
    auto kept_less = restore_operations_backup(*folders, *package, overwrite_changed, stop);
    if (!kept_less) return kept_less;
    // The package's journal says so, for the list of packages, with the files
    // that came back with less than they had; the copies and the reset digests
    // stay as they were, so the restore can be repeated.
    auto journal = read_journal(*package->folder);
    ResetJournal restored{.state = "restored", .kept_less = *kept_less};
    if (journal && *journal) restored.reset_sha256 = std::move((*journal)->reset_sha256);
    for (const auto& entry : package->files) {
      if (entry.ends_with(".mca")) restored.completed.push_back(entry);
    }
    if (auto written = write_journal(*package, restored); !written) return std::unexpected(std::move(written.error()));
    return kept_less;
  });
}

std::expected<void, std::string> discard_interrupted_package(const fs::path& config_folder,
                                                             std::string_view profile_id,
                                                             std::string_view operation_id) {
  if (!is_path_safe_operation_id(operation_id)) return std::unexpected(std::string("operation id must be path-safe"));
  auto world = resolve_managed_world(config_folder, profile_id);
  if (!world) return std::unexpected(std::move(world.error()));
  auto operations = open_operations_folder(config_folder, profile_id, package_refusal_advice(operation_id));
  if (!operations) return std::unexpected(std::move(operations.error()));
  auto folder = *operations ? open_package_folder(**operations, operation_id)
                            : std::shared_ptr<const PackageFolder>();
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (auto discardable = ensure_discardable(folder->get(), operation_id); !discardable) {
    return std::unexpected(std::move(discardable.error()));
  }
  // A reset still copying into the package holds the lock; one that ended
  // meanwhile has written its manifest, so the package is asked again.
  return under_world_lock(world->world_root, [&]() -> std::expected<void, std::string> {
    if (auto discardable = ensure_discardable(folder->get(), operation_id); !discardable) {
      return std::unexpected(std::move(discardable.error()));
    }
    // Through the checked descriptors only: links inside are removed, never followed.
    const int parent = (*operations)->fd.get();
    if (auto emptied = remove_entries_at((*folder)->root.fd.get()); !emptied) {
      return std::unexpected("could not discard operations package: " + system_error_text(emptied.error()));
    }
    if (::unlinkat(parent, std::string(operation_id).c_str(), AT_REMOVEDIR) != 0) {
      return std::unexpected("could not discard operations package: " + system_error_text(errno));
    }
    if (auto s = sync_fd(parent); !s) return std::unexpected(system_error_text(s.error()));
    return {};
  });
}

}  // namespace strandel
