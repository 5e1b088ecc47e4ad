#pragma once
// The page's pre-generation plans, one JSON file per document in
// "pregen-controller" under the application configuration folder. The store
// checks a document's kind and schema and nothing else of what it holds; a
// document is obeyed only while no one else could have written it or a
// folder above it (platform/own_records.hpp), and is read through the
// descriptor that was checked.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace strandel::pregen {

enum class PregenDocumentKind { managed_world, queue, ledger, checkpoint };

inline constexpr PregenDocumentKind kPregenDocumentKinds[] = {
    PregenDocumentKind::managed_world, PregenDocumentKind::queue, PregenDocumentKind::ledger,
    PregenDocumentKind::checkpoint};

std::string_view document_kind_argument(PregenDocumentKind kind);  // "managed_world"
std::string_view document_kind_stem(PregenDocumentKind kind);      // "managed-world"
std::string_view document_kind_schema(PregenDocumentKind kind);
std::optional<PregenDocumentKind> document_kind_from_argument(std::string_view text);

inline constexpr std::size_t kPregenDocumentMaxBytes = 16u << 20;

// 1 to 96 ASCII letters, digits, '-' or '_'.
bool is_pregen_document_id(std::string_view id);

// The rule's refusal, in the words every area gives for a document id (a
// managed world's profile id among them).
std::expected<void, std::string> check_document_id(std::string_view id);

std::filesystem::path pregen_store_folder(const std::filesystem::path& config_folder);

std::expected<void, std::string> validate_document(PregenDocumentKind kind, const json& document);

// Returns the document file's path. A store or configuration folder that a
// read would refuse is refused here in the same words, before anything is
// written.
std::expected<std::filesystem::path, std::string> write_document_to_dir(const std::filesystem::path& config_folder,
                                                                        PregenDocumentKind kind,
                                                                        std::string_view document_id,
                                                                        const json& document);

// Nothing when the document file does not exist. A refusal names the
// document as the user knows it ("the managed world's settings (<file>) are
// not used: ..."), then what another user could have written and what to do.
std::expected<std::optional<json>, std::string> read_document_from_dir(const std::filesystem::path& config_folder,
                                                                       PregenDocumentKind kind,
                                                                       std::string_view document_id);

// The ids of the kind's loadable documents, in byte order. A refused store
// folder or document fails the whole listing with its refusal: a world
// refused is still registered, never left out.
std::expected<std::vector<std::string>, std::string> list_document_ids_from_dir(
    const std::filesystem::path& config_folder, PregenDocumentKind kind);

}  // namespace strandel::pregen
