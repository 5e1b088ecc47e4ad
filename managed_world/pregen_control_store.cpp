#include "managed_world/pregen_control_store.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.hpp"
#include "platform/own_records.hpp"
#include "managed_world/backed_up_replace.hpp"
#include "platform/system_error.hpp"
#include "managed_world/path_lock.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

namespace {

// `what` names the document as the user knows it; `advice` says how to
// check it or what discarding it loses, for a refusal.
struct KindTexts {
  std::string_view argument, stem, schema;
  std::string_view what, is, advice;
};

constexpr KindTexts kKindTexts[] = {
    {"managed_world", "managed-world", "orven-strandel.pregen-managed-world.v2", "the managed world's settings", "are",
     "Check what it names (the server and world folders, the companion jar and the Java that runs them) before you "
     "make it private again, or remove it and register the world again in the Pre-generation area's Managed world "
     "panel; removing it loses only these settings."},
    {"queue", "queue", "orven-strandel.pregen-queue.v2", "the managed world's job queue", "is",
     "Check it before you make it private again, or remove it; removing it loses only the list of jobs staged for "
     "this world, and the Managed world panel stages a job again."},
    {"ledger", "ledger", "orven-strandel.pregen-ledger.v2", "the managed world's run ledger", "is",
     "Check it before you make it private again, or remove it; removing it loses only the list of this world's "
     "past runs."},
    {"checkpoint", "checkpoint", "orven-strandel.pregen-checkpoint.v2", "the managed world's last verified checkpoint",
     "is",
     "Check it before you make it private again, or remove it; removing it loses only the last verified count, which "
     "the Run panel verifies again from the server's checkpoint."},
};

// The folders above the documents: what a refusal of each leaves the user.
constexpr std::string_view kConfigAdvice =
    "Check the files in it before you make it private again, or move it aside and let the program make a new one; "
    "moving it aside loses the program's settings, the managed worlds' among them.";
constexpr std::string_view kStoreAdvice =
    "Check the files in it before you make it private again, or remove it and register the managed worlds again in "
    "the Pre-generation area; removing it loses their settings and run records.";

const KindTexts& texts(PregenDocumentKind kind) { return kKindTexts[static_cast<int>(kind)]; }

constexpr JsonLimits kStoredDocumentLimits{.max_bytes = kPregenDocumentMaxBytes, .max_depth = 256};

constexpr std::string_view kStoreName = "pregen-controller";

std::string document_name(PregenDocumentKind kind, std::string_view id) {
  return std::string(texts(kind).stem) + "-" + std::string(id) + ".json";
}

// "the managed world's settings (<file>) are not used: ", before the reason.
std::string lead(PregenDocumentKind kind, const fs::path& file, std::string_view not_done) {
  return std::string(texts(kind).what) + " (" + file.string() + ") " + std::string(texts(kind).is) + " not " +
         std::string(not_done) + ": ";
}

// The store folder, opened from the configuration folder down and checked
// at each step; nothing when either is not there.
std::expected<std::optional<RecordFolder>, std::string> open_store(const fs::path& config_folder) {
  auto own = open_own_folder(config_folder, kConfigAdvice);
  if (!own || !*own) return own;
  return open_record_folder(**own, kStoreName, kStoreAdvice);
}

// The same for a save: what is missing is made private; what is there is
// checked, never changed.
std::expected<RecordFolder, std::string> make_store(const fs::path& config_folder) {
  auto own = open_own_folder(config_folder, kConfigAdvice);
  if (own && !*own) {
    if (auto made = create_private_folders(config_folder); !made) {
      return std::unexpected("could not create " + config_folder.string() + ": " + system_error_text(made.error()));
    }
    own = open_own_folder(config_folder, kConfigAdvice);
  }
  if (!own) return std::unexpected(std::move(own.error()));
  if (!*own) return std::unexpected("could not create " + config_folder.string() + ": " + system_error_text(ENOENT));
  return make_record_folder(**own, kStoreName, kStoreAdvice);
}

// The document read through the descriptor that was checked.
std::expected<json, std::string> load_open_document(PregenDocumentKind kind, const RecordFile& file) {
  auto bytes = read_open_file(file.fd.get(), kPregenDocumentMaxBytes);
  if (!bytes) return std::unexpected("could not read pregen document: " + system_error_text(bytes.error()));
  auto value = parse_json(*bytes, kStoredDocumentLimits);
  if (!value) return std::unexpected("invalid stored pregen document: " + value.error());
  if (auto valid = validate_document(kind, *value); !valid) return std::unexpected(valid.error());
  return std::move(*value);
}

// The names in an open folder, read through its descriptor.
std::expected<std::vector<std::string>, std::string> entry_names(const RecordFolder& folder) {
  auto failed = [&](int error) {
    return std::unexpected("could not list " + folder.shown.string() + ": " + system_error_text(error));
  };
  // A description of its own, so the listing's position is nobody else's.
  UniqueFd listed(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = listed ? ::fdopendir(listed.get()) : nullptr;
  if (!listing) return failed(errno);
  listed.release();  // the listing owns it now
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      error = errno;
      break;
    }
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  if (error) return failed(error);
  return names;
}

}  // namespace

std::string_view document_kind_argument(PregenDocumentKind kind) { return texts(kind).argument; }
std::string_view document_kind_stem(PregenDocumentKind kind) { return texts(kind).stem; }
std::string_view document_kind_schema(PregenDocumentKind kind) { return texts(kind).schema; }

std::optional<PregenDocumentKind> document_kind_from_argument(std::string_view text) {
  for (auto kind : kPregenDocumentKinds) {
    if (texts(kind).argument == text) return kind;
  }
  return std::nullopt;
}

bool is_pregen_document_id(std::string_view id) {
  if (id.empty() || id.size() > 96) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::expected<void, std::string> check_document_id(std::string_view id) {
  if (is_pregen_document_id(id)) return {};
  return std::unexpected(std::string("pregen document id must use 1-96 ASCII letters, digits, '-' or '_'"));
}

fs::path pregen_store_folder(const fs::path& config_folder) { return config_folder / kStoreName; }

std::expected<void, std::string> validate_document(PregenDocumentKind kind, const json& document) {
  std::string found;
  if (document.is_object()) {
    auto it = document.find("schema");
    if (it != document.end() && it->is_string()) found = it->get<std::string>();
  }
  if (found != texts(kind).schema) return std::unexpected("unexpected pregen document schema: " + found);
  return {};
}

std::expected<fs::path, std::string> write_document_to_dir(const fs::path& config_folder, PregenDocumentKind kind,
                                                           std::string_view document_id, const json& document) {
  if (auto id = check_document_id(document_id); !id) return std::unexpected(std::move(id.error()));
  if (auto valid = validate_document(kind, document); !valid) return std::unexpected(valid.error());

  // `json` keeps members in byte order at every depth.
  std::string encoded;
  try {
    encoded = document.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& error) {
    return std::unexpected(std::string("could not encode pregen document: ") + error.what());
  }
  // What load would refuse is never stored; the refusal is load's own.
  if (encoded.size() + 1 > kPregenDocumentMaxBytes)
    return std::unexpected("could not read pregen document: " + system_error_text(EFBIG));
  if (auto refusal = json_limits_refusal(encoded, kStoredDocumentLimits))
    return std::unexpected("invalid stored pregen document: " + *refusal);

  const std::string name = document_name(kind, document_id);
  const fs::path target = pregen_store_folder(config_folder) / name;
  // A folder the next read would refuse takes nothing: what lands there
  // could be exchanged or changed by whoever else may write it.
  auto store = make_store(config_folder);
  if (!store) return std::unexpected(lead(kind, target, "saved") + store.error());

  // Saves of one document share the candidate and backup names.
  PathWriteLock writer(target);

  auto replaced = replace_with_backup_at(store->fd.get(), {name, name + ".tmp", name + ".bak"}, encoded, "\n", true);
  if (!replaced) {
    constexpr std::string_view kPrefixes[] = {
        "could not create pregen candidate: ",      "could not write pregen candidate: ",
        "could not finish pregen candidate: ",      "could not sync pregen candidate: ",
        "could not remove stale pregen backup: ",   "could not stage existing pregen document: ",
        "could not activate pregen document: ",     "could not remove pregen backup after activation: ",
    };
    return std::unexpected(std::string(kPrefixes[static_cast<int>(replaced.error().step)]) +
                           system_error_text(replaced.error().error));
  }
  return target;
}

std::expected<std::optional<json>, std::string> read_document_from_dir(const fs::path& config_folder,
                                                                       PregenDocumentKind kind,
                                                                       std::string_view document_id) {
  if (auto id = check_document_id(document_id); !id) return std::unexpected(std::move(id.error()));
  const std::string name = document_name(kind, document_id);
  const fs::path target = pregen_store_folder(config_folder) / name;
  // A document names the programs a pregeneration runs and their launch
  // arguments: obeyed only while no one else could have written it, and
  // read through the very descriptor that was checked.
  auto store = open_store(config_folder);
  if (!store) return std::unexpected(lead(kind, target, "used") + store.error());
  if (!*store) return std::optional<json>{};
  // One open decides both "missing" and the content, so a save that renames
  // over the file in between cannot make it look absent.
  auto file = open_record_file(**store, name, texts(kind).advice);
  if (!file) return std::unexpected(lead(kind, target, "used") + file.error());
  if (!*file) return std::optional<json>{};
  auto value = load_open_document(kind, **file);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<json>(std::move(*value));
}

std::expected<std::vector<std::string>, std::string> list_document_ids_from_dir(const fs::path& config_folder,
                                                                               PregenDocumentKind kind) {
  // A refusal is the answer, never an empty list: a world refused is still
  // registered, and the user must hear why it is not used.
  auto store = open_store(config_folder);
  if (!store) {
    return std::unexpected("the managed worlds' settings and run records (" +
                           pregen_store_folder(config_folder).string() + ") are not used: " + store.error());
  }
  if (!*store) return std::vector<std::string>{};
  auto names = entry_names(**store);
  if (!names) return std::unexpected(std::move(names.error()));
  const std::string prefix = std::string(texts(kind).stem) + "-";
  std::vector<std::string> ids;
  for (const auto& name : *names) {
    // Names that are not UTF-8 never pass the id rule, so raw bytes suffice.
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    if (name.size() < prefix.size() + 5) continue;
    const std::string id = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    if (!is_pregen_document_id(id)) continue;
    auto file = open_record_file(**store, name, texts(kind).advice);
    if (!file) return std::unexpected(lead(kind, (*store)->shown / name, "used") + file.error());
    if (!*file) continue;  // removed since it was listed
    if (load_open_document(kind, **file)) ids.push_back(id);
  }
  std::ranges::sort(ids);
  return ids;
}

}  // namespace strandel::pregen
