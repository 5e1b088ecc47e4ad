#include "managed_world/pregen_control_store.hpp"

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

struct KindTexts {
  std::string_view argument, stem, schema;
};

constexpr KindTexts kKindTexts[] = {
    {"managed_world", "managed-world", "orven-strandel.pregen-managed-world.v2"},
    {"queue", "queue", "orven-strandel.pregen-queue.v2"},
    {"ledger", "ledger", "orven-strandel.pregen-ledger.v2"},
    {"checkpoint", "checkpoint", "orven-strandel.pregen-checkpoint.v2"},
};

const KindTexts& texts(PregenDocumentKind kind) { return kKindTexts[static_cast<int>(kind)]; }

constexpr JsonLimits kStoredDocumentLimits{.max_bytes = kPregenDocumentMaxBytes, .max_depth = 256};

fs::path document_path(const fs::path& config_folder, PregenDocumentKind kind, std::string_view id) {
  return pregen_store_folder(config_folder) / (std::string(texts(kind).stem) + "-" + std::string(id) + ".json");
}

fs::path sibling(const fs::path& file, std::string_view suffix) { return fs::path(file.native() + std::string(suffix)); }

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

fs::path pregen_store_folder(const fs::path& config_folder) { return config_folder / "pregen-controller"; }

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

  const fs::path folder = pregen_store_folder(config_folder);
  if (auto made = create_private_folders(folder); !made) {
    return std::unexpected("could not create pregen controller store: " + system_error_text(made.error()));
  }

  const fs::path target = document_path(config_folder, kind, document_id);
  // Saves of one document share the candidate and backup names.
  PathWriteLock writer(target);

  auto replaced = replace_with_backup({target, sibling(target, ".tmp"), sibling(target, ".bak")}, encoded, "\n");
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
  const fs::path target = document_path(config_folder, kind, document_id);
  // A document names the programs a pregeneration runs and their launch
  // arguments: obeyed only while no one else could have written it.
  if (auto owned = ensure_private_record(config_folder, target); !owned) {
    return std::unexpected("the pregen document is not used: " + owned.error());
  }
  // One open decides both "missing" and the content, so a save that renames
  // over the file in between cannot make it look absent.
  auto bytes = read_file_bytes(target, kPregenDocumentMaxBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<json>{};
    return std::unexpected("could not read pregen document: " + system_error_text(bytes.error()));
  }
  auto value = parse_json(*bytes, kStoredDocumentLimits);
  if (!value) return std::unexpected("invalid stored pregen document: " + value.error());
  if (auto valid = validate_document(kind, *value); !valid) return std::unexpected(valid.error());
  return std::optional<json>(std::move(*value));
}

std::expected<std::vector<std::string>, std::string> list_document_ids_from_dir(const fs::path& config_folder,
                                                                               PregenDocumentKind kind) {
  const fs::path folder = pregen_store_folder(config_folder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::vector<std::string>{};
  const std::string prefix = std::string(texts(kind).stem) + "-";
  std::vector<std::string> ids;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // Names that are not UTF-8 never pass the id rule, so raw bytes suffice.
    const std::string name = it->path().filename().native();
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    if (name.size() < prefix.size() + 5) continue;
    const std::string id = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    if (!is_pregen_document_id(id)) continue;
    auto document = read_document_from_dir(config_folder, kind, id);
    if (document && *document) ids.push_back(id);
  }
  if (ec) return std::unexpected(system_error_text(ec));
  std::ranges::sort(ids);
  return ids;
}

}  // namespace strandel::pregen
