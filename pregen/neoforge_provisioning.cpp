/*
 * Finds, or downloads and installs, a NeoForge server of one version. The Unix argument file that
 * the installer generates is the mark of a finished install: discovery looks for it, provisioning
 * reuses the server when it is there, and a new install must end with it. Otherwise the installer
 * is fetched into memory, compared with a published checksum, written into the server folder, run
 * with Java and deleted. Both the reuse and the install path then write the server properties.
 */
#include "pregen/neoforge_provisioning.hpp"

#include <fcntl.h>
#include <openssl/evp.h>

#include <array>
#include <deque>

#include "common/hash.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/game_folder.hpp"
#include "platform/https.hpp"
#include "platform/process.hpp"
#include "platform/system_error.hpp"
#include "pregen/pregen_text.hpp"
#include "pregen/server_files.hpp"

namespace strandel::pregen {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kInstallerTailLines = 8;
const std::string kChecksumPrefix = "NeoForge installer failed the checksum check: ";

// Ties the suffix added to the installer's address to the digest function and to the length of its
// hex text, two characters a byte: SHA-256 has 32 bytes, so 64 characters.
struct ChecksumKind {
  std::string_view suffix;
  const EVP_MD* (*digest)();
  std::size_t hex_length;
};

// Strongest first. The order matters, because the first checksum found published decides and the
// weaker ones are not consulted.
const std::array<ChecksumKind, 3> kChecksums{{
    {".sha512", &EVP_sha512, 128},
    {".sha256", &EVP_sha256, 64},
    {".sha1", &EVP_sha1, 40},
}};

std::string hex_digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr);
  return to_hex(std::span<const std::uint8_t>(out, length));
}

// The first word of a checksum file, which may name the file after it.
std::optional<std::string> published_digest(std::string_view text, std::size_t hex_length) {
  text = trim_white_space(text);
  // With no white space the search gives npos and the whole text is taken as the word. The length
  // and hex tests that follow turn away an error page served in place of a digest.
  auto end = text.find_first_of(" \t\r\n");
  std::string word = ascii_lower(text.substr(0, end));
  if (word.size() != hex_length) return std::nullopt;
  if (word.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return word;
}

// Asks for the checksum files beside the installer one after another and lets the first one that
// exists decide. Success means a published digest matched; having none to compare with is a
// failure, not a pass.
std::expected<void, std::string> verify_checksum(const std::string& url, std::string_view installer,
                                                 const ProvisioningSettings& settings) {
  HttpsOptions options;
  options.total_limit = settings.download_limit;
  options.max_bytes = 4096;
  for (const auto& kind : kChecksums) {
    auto published = https_get(url + std::string(kind.suffix), options);
    if (!published) {
      // Only a 404 moves on to the next kind. A timeout or a server error on .sha512 stops here,
      // so a passing fault can't lower the check to .sha1.
      if (published.error().kind == HttpsError::Kind::status && published.error().status == 404) continue;
      return std::unexpected(kChecksumPrefix + "could not fetch " + std::string(kind.suffix) + ": " +
                             published.error().message);
    }
    auto expected = published_digest(*published, kind.hex_length);
    if (!expected) return std::unexpected(kChecksumPrefix + "the published " + std::string(kind.suffix) + " is malformed");
    std::string actual = hex_digest(kind.digest(), installer);
    if (actual != *expected) {
      return std::unexpected(kChecksumPrefix + std::string(kind.suffix) + " expected " + *expected + ", got " + actual);
    }
    return {};
  }
  return std::unexpected(kChecksumPrefix + "no .sha512, .sha256 or .sha1 checksum is published beside the installer");
}

std::string output_tail(std::string_view output) {
  std::string text = lossy_utf8(output);
  auto lines = split_lines(text);
  // The sizes are unsigned, so the comparison guards the subtraction: 12 lines start at index 4,
  // while 5 lines start at 0 instead of wrapping round.
  std::size_t first = lines.size() > kInstallerTailLines ? lines.size() - kInstallerTailLines : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += " | ";
    joined += lines[i];
  }
  return joined;
}

}  // namespace

// The version becomes part of a download address, of folder names and of the installer's file
// name. The allowed characters leave out "/", "%" and white space, so it can't add a path
// separator or an escape to them.
std::expected<void, std::string> validate_neoforge_version(std::string_view version) {
  bool ok = !version.empty() && version.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                          "0123456789.-") == std::string_view::npos;
  if (!ok) return std::unexpected("unsupported NeoForge version: " + std::string(version));
  return {};
}

std::string launch_args_relative_path(std::string_view version) {
  return "libraries/net/neoforged/neoforge/" + std::string(version) + "/unix_args.txt";
}

// Returns the path relative to the server root, not the full one. The error text suits the end of
// an install; discovery and the reuse decision use only whether the file was found.
std::expected<std::string, std::string> locate_launch_args_file(const fs::path& server_root, std::string_view version) {
  std::string relative = launch_args_relative_path(version);
  std::error_code ec;
  if (fs::is_regular_file(server_root / relative, ec)) return relative;
  return std::unexpected("the NeoForge installer did not produce " + relative);
}

std::expected<NeoforgeServerDiscovery, std::string> discover_neoforge_server(std::string_view instance_root,
                                                                             std::string_view version) {
  if (auto valid = validate_neoforge_version(version); !valid) return std::unexpected(valid.error());
  if (!instance_root.starts_with('/')) return std::unexpected(std::string("instance root must be absolute"));
  // Beside the launcher's instance folder, whichever of it or its game folder was given.
  fs::path root = find_game_folder(fs::path{std::string(instance_root)}).instance;
  while (root.has_relative_path() && root.filename().empty()) root = root.parent_path();
  if (!root.has_relative_path()) return std::unexpected(std::string("instance root has no parent"));
  const fs::path name = root.filename();
  if (name == "." || name == ".." || !is_valid_utf8(name.native())) {
    return std::unexpected(std::string("instance root has no folder name"));
  }
  const fs::path parent = root.parent_path();
  const fs::path single = parent / (name.native() + "-pregen-server");
  const fs::path per_version = parent / (name.native() + "-pregen-servers") / ("neoforge-" + std::string(version));
  for (const auto& candidate : {single, per_version}) {
    if (auto found = locate_launch_args_file(candidate, version)) {
      return NeoforgeServerDiscovery{path_text(candidate), *found, std::string(version), true};
    }
  }
  return NeoforgeServerDiscovery{path_text(per_version), std::nullopt, std::string(version), false};
}

// No value means "install"; a value is the argument file of the server to reuse. Forcing a
// reinstall skips the look at the disk.
std::optional<std::string> neoforge_provisioning_decision(const fs::path& server_root, std::string_view version,
                                                          bool force_reinstall) {
  if (force_reinstall) return std::nullopt;
  auto found = locate_launch_args_file(server_root, version);
  if (!found) return std::nullopt;
  return *found;
}

std::string installer_download_url(std::string_view repository, std::string_view version) {
  std::string base(repository);
  while (base.ends_with('/')) base.pop_back();
  return base + "/releases/net/neoforged/neoforge/" + std::string(version) + "/neoforge-" + std::string(version) +
         "-installer.jar";
}

// The installer stays in memory until its checksum has matched, so a caller that gets bytes gets
// checked ones and a failure leaves no file behind. The error keeps its kind and address apart
// from the message, for callers that word it themselves.
std::expected<std::string, InstallerDownloadError> fetch_verified_installer(std::string_view version,
                                                                           const ProvisioningSettings& settings) {
  const std::string url = installer_download_url(settings.repository, version);
  HttpsOptions options;
  options.total_limit = settings.download_limit;
  options.max_bytes = settings.max_installer_bytes;
  auto body = https_get(url, options);
  if (!body) {
    using Kind = InstallerDownloadError::Kind;
    const auto& error = body.error();
    // Whatever is not one of the three named kinds counts as a failure of the body.
    Kind kind = error.kind == HttpsError::Kind::setup         ? Kind::setup
                : error.kind == HttpsError::Kind::unreachable ? Kind::unreachable
                : error.kind == HttpsError::Kind::status      ? Kind::status
                                                              : Kind::body;
    return std::unexpected(InstallerDownloadError{kind, url, error.message});
  }
  if (auto checked = verify_checksum(url, *body, settings); !checked) {
    return std::unexpected(InstallerDownloadError{InstallerDownloadError::Kind::checksum, url, checked.error()});
  }
  return std::move(*body);
}

std::expected<std::string, std::string> download_verified_installer(std::string_view version,
                                                                    const ProvisioningSettings& settings) {
  auto body = fetch_verified_installer(version, settings);
  if (body) return std::move(*body);
  const auto& error = body.error();
  switch (error.kind) {
    case InstallerDownloadError::Kind::setup:
      return std::unexpected("could not configure the NeoForge download: " + error.message);
    case InstallerDownloadError::Kind::unreachable:
      return std::unexpected("could not reach the NeoForge download (" + error.url + "): " + error.message +
                             std::string(kNoDownloadAdvice));
    case InstallerDownloadError::Kind::status:
      return std::unexpected("NeoForge " + std::string(version) + " is not available for download: " + error.message);
    case InstallerDownloadError::Kind::body:
      return std::unexpected("NeoForge installer download failed: " + error.message + std::string(kNoDownloadAdvice));
    // The checksum message already opens with its own prefix, so it leaves the switch and is
    // returned unchanged.
    case InstallerDownloadError::Kind::checksum:
      break;
  }
  return std::unexpected(error.message);
}

std::expected<RunOutcome, std::error_code> run_neoforge_installer(const fs::path& java, const fs::path& installer,
                                                                  const std::string& server_root,
                                                                  const ProvisioningSettings& settings) {
  ProcessSpec spec;
  spec.program = java;
  spec.args = {"-jar", installer.string(), "--installServer", server_root};
  spec.working_dir = server_root;
  spec.group = ChildGroup::own_group;
  RunLimits limits;
  limits.deadline = settings.installer_limit;
  limits.stdout_cap = 1u << 20;
  limits.stderr_cap = 1u << 20;
  // At most 1 MiB of each stream is kept, and it is the end that is kept, because failure messages
  // quote the last lines.
  limits.keep = KeepPart::tail;
  return run_to_completion(spec, limits);
}

// Expects a valid version and bytes that have passed the checksum, since neither is tested again
// here. The order is fixed: the folder must exist before the installer is written, and the
// argument file is looked for only after the installer has succeeded.
std::expected<ProvisionedServer, std::string> install_neoforge_server(const std::string& server_root,
                                                                      const std::string& version, const fs::path& java,
                                                                      std::string_view installer_bytes,
                                                                      const ProvisioningSettings& settings) {
  std::error_code ec;
  fs::create_directories(server_root, ec);
  // Both name the place and say what to do; nothing was installed.
  auto unwritable = [&](std::string what, auto error) {
    return "could not " + what + ": " + system_error_words(error) +
           ". Choose a server folder you can write to, or make this one writable, and install again.";
  };
  if (ec) return std::unexpected(unwritable("create the server folder " + server_root, ec));
  const fs::path installer = fs::path(server_root) / ("neoforge-" + version + "-installer.jar");
  {
    // The checked installer is run from here and removed after: only this
    // user may open it meanwhile, whatever the umask or the folder's default
    // ACL, and a link left at its name is replaced, not written through.
    auto fd = create_new_file(installer);
    if (!fd) return std::unexpected(unwritable("write the NeoForge installer " + path_text(installer), fd.error()));
    if (auto written = write_all(fd->get(), installer_bytes); !written) {
      return std::unexpected(unwritable("write the NeoForge installer " + path_text(installer), written.error()));
    }
  }
  // The descriptor was closed with the block above, so Java opens a finished file.
  auto run = run_neoforge_installer(java, installer, server_root, settings);
  if (!run) return std::unexpected("could not run the NeoForge installer: " + system_error_text(run.error()));
  if (auto failed = output_read_failure(*run, "NeoForge installer")) return std::unexpected(std::move(*failed));
  // Tested before the exit status, so that a stopped installer is reported as too slow and not
  // just as failed. A limit of ten minutes reads "within 600 seconds".
  if (run->timed_out) {
    std::string tail = output_tail(run->stdout_text);
    return std::unexpected("NeoForge installer failed: it did not finish within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(settings.installer_limit).count()) +
                           " seconds and was stopped" + (tail.empty() ? "" : " | " + tail));
  }
  if (!run->status.success()) return std::unexpected("NeoForge installer failed: " + output_tail(run->stdout_text));
  // The error code is not looked at: a leftover installer does not undo a finished install.
  fs::remove(installer, ec);
  auto written = write_pregen_server_properties(server_root);
  if (!written) return std::unexpected(written.error());
  // A successful exit alone is not enough; the server can't be launched without this file.
  auto args = locate_launch_args_file(server_root, version);
  if (!args) return std::unexpected(args.error());
  return ProvisionedServer{server_root, *args, version, false, std::move(*written)};
}

// The inputs are checked before any download or write. Trimming comes first because the version
// test refuses white space: " 21.1.5 " is accepted as "21.1.5". The Java path is checked even when
// an installed server is then reused and Java is not run.
std::expected<ProvisionedServer, std::string> provision_neoforge_server(const std::string& server_root,
                                                                        std::string_view neoforge_version,
                                                                        const std::string& java_executable,
                                                                        bool force_reinstall,
                                                                        const ProvisioningSettings& settings) {
  const std::string version(trim_white_space(neoforge_version));
  if (auto valid = validate_neoforge_version(version); !valid) return std::unexpected(valid.error());
  if (!server_root.starts_with('/')) return std::unexpected(std::string("server root must be absolute"));
  if (!is_existing_absolute_file(java_executable)) {
    return std::unexpected(std::string("Java executable must be an existing absolute file"));
  }
  if (auto reuse = neoforge_provisioning_decision(server_root, version, force_reinstall)) {
    auto written = write_pregen_server_properties(server_root);
    if (!written) return std::unexpected(written.error());
    return ProvisionedServer{server_root, *reuse, version, true, std::move(*written)};
  }
  // The download comes before any work in the server folder, so when it fails no folder has been
  // created.
  auto installer = download_verified_installer(version, settings);
  if (!installer) return std::unexpected(installer.error());
  return install_neoforge_server(server_root, version, java_executable, *installer, settings);
}

}  // namespace strandel::pregen
