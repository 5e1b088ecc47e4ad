#include "app/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "app/control_relay.hpp"
#include "app/control_session.hpp"
#include "app/crash_log.hpp"
#include "app/legacy_migration.hpp"
#include "app/page_state.hpp"
#include "chunk_manager/chunk_operations.hpp"
#include "platform/control_socket.hpp"
#include "platform/files.hpp"
#include "platform/scripted_dialogs.hpp"
#include "platform/system_error.hpp"
#include "streams_reflowing/worker_process.hpp"
#include "ui/page_files.hpp"
#include "worldgen_core/opencl/batch_evaluator.hpp"
#include "worldgen_core/sampler_service.hpp"
#include "world_observatory/world_reads.hpp"

namespace strandel {

StartOptions parse_start_options(int argc, char** argv) {
  StartOptions options;
#ifdef STRANDEL_TEST_SEAMS
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--test-script" && i + 1 < argc) options.test_script = argv[++i];
    else if (arg.starts_with("--test-script=")) options.test_script = std::string(arg.substr(14));
    else if (arg == "--test-relay-timeout-ms" && i + 1 < argc) {
      options.control_answer_timeout = std::chrono::milliseconds(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--test-dialog-answers" && i + 1 < argc) {
      options.dialog_answers = argv[++i];
    }
  }
#else
  (void)argc;
  (void)argv;
#endif
  return options;
}

void prepare_environment() {
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  // Without TZ, glibc checks /etc/localtime again for every local-time
  // conversion, and libzip converts one per archive entry it reads.
  if (std::getenv("TZ") == nullptr) {
    ::setenv("TZ", ":/etc/localtime", 0);
  }
}

namespace {
struct LargeStackCall {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

void* large_stack_entry(void* data) {
  auto* call = static_cast<LargeStackCall*>(data);
  try {
    (*call->fn)();
  } catch (...) {
    call->error = std::current_exception();
  }
  return nullptr;
}
}  // namespace

std::expected<void, std::string> run_on_large_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  LargeStackCall call{&fn, nullptr};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, large_stack_entry, &call);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected("unable to create thread with 8MiB stack: " + system_error_text(rc));
  pthread_join(thread, nullptr);
  if (call.error) std::rethrow_exception(call.error);
  return {};
}

#ifdef STRANDEL_TEST_SEAMS
std::expected<std::shared_ptr<DialogHost>, std::string> scripted_dialogs_from_file(const std::filesystem::path& file) {
  auto text = read_file_bytes(file, 1u << 20);
  if (!text) return std::unexpected("could not read dialog answers " + file.string() + ": " + system_error_text(text.error()));
  auto answers = parse_json(*text);
  if (!answers) return std::unexpected("dialog answers " + file.string() + ": " + answers.error());
  if (!answers->is_array()) return std::unexpected("dialog answers " + file.string() + " must be a JSON array");
  auto host = std::make_shared<ScriptedDialogHost>();
  for (const json& answer : *answers) {
    if (!answer.is_object()) return std::unexpected("dialog answers " + file.string() + ": unknown answer " + answer.dump());
    if (answer.contains("path") && answer["path"].is_string()) host->answer_path(answer["path"].get<std::string>());
    else if (answer.contains("url") && answer["url"].is_string()) host->answer_url(answer["url"].get<std::string>());
    else if (answer.contains("failure") && answer["failure"].is_string()) host->answer_failure(answer["failure"].get<std::string>());
    else if (answer.value("cancel", false) == true) host->answer_cancel();
    else return std::unexpected("dialog answers " + file.string() + ": unknown answer " + answer.dump());
  }
  return host;
}
#endif

AppContext build_app_context(const StartOptions& options) {
  AppContext context{WindowConfig{}, PageFiles(ui_page_files())};
  if (!context.page.find(context.window.page)) {
    throw std::runtime_error("the embedded page has no " + std::string(context.window.page));
  }
  if (options.test_script) {
    auto script = read_file_bytes(*options.test_script, 1u << 20);
    if (!script) {
      throw std::runtime_error("could not read test script " + options.test_script->string() + ": " +
                               system_error_text(script.error()));
    }
    context.page.add("__test__/script.js", std::move(*script));
  }
  return context;
}

void register_shared_values(SharedState& state, std::chrono::milliseconds control_answer_timeout) {
  // In this order, each once. Samplers may hand climate batches to the GPU;
  // OpenCL itself is only loaded by the first batch that reaches it.
  opencl::install_opencl_batch_evaluator();
  state.manage(std::make_shared<worldgen::SamplerService>(worldgen::SamplerService::create()));
  state.manage(std::make_shared<AttachedControlRelay>(control_answer_timeout));
  state.manage(std::make_shared<AttachedDiscoveryPath>());
  state.manage(std::make_shared<AttachedControlSessionState>());
  state.manage(std::make_shared<AttachedControlSocket>());
  // What the page keeps of itself across a reload of its web process.
  state.manage(std::make_shared<PageStateSlot>());
  state.manage(std::make_shared<UnsavedWork>());
  state.manage(std::make_shared<WorldReadRuns>());
}

std::expected<void, std::string> run_setup(const AppHandle& app, SharedState& state) {
  // 1. The earlier beta state; a failure is only reported.
  if (auto migrated = migrate_legacy_state_roots(app); !migrated) {
    std::fprintf(stderr, "QRN legacy state migration skipped after an error: %s\n", migrated.error().c_str());
  }

  // 2, 3. This session's credentials, and the socket that peers reach.
  SessionCredentials credentials = new_session_credentials();
  RelayHandler relay = [app, relay = state.get_shared<AttachedControlRelay>()](const AttachedControlRequest& request) {
    return relay->dispatch(app, request);
  };
  auto server = start_socket_server(
      credentials.session_id, credentials.nonce,
      [relay](std::string_view bytes, std::string_view session_id, std::string_view nonce) {
        return handle_message(bytes, session_id, nonce, relay);
      });
  if (!server) return std::unexpected(server.error());
  const std::string pipe_name = server->path();
  state.get<AttachedControlSocket>().server = std::move(*server);

  // 4, 5. The data folder holds the crash log and the discovery records.
  if (!app.folders->data) return std::unexpected(app.folders->data.error());
  const std::filesystem::path data = *app.folders->data;
  install_crash_log(data / "logs" / "crash.log");

  // 6, 7. Records that dead processes left, then this session's own.
  const std::filesystem::path records = data / "control-sessions";
  if (std::size_t removed = prune_stale_discovery_records(records); removed > 0) {
    std::fprintf(stderr, "QRN removed %zu stale control discovery record(s)\n", removed);
  }
  AttachedDiscoveryRecord record{.protocol = kControlProtocol,
                                 .session_id = credentials.session_id,
                                 .pid = static_cast<std::uint32_t>(::getpid()),
                                 .pipe_name = pipe_name,
                                 .nonce = credentials.nonce,
                                 .ready = false};
  auto path = write_discovery_record(records, record);
  if (!path) return std::unexpected(path.error());

  // 8, 9. The slots that mark_attached_control_ready and the exit handler use.
  {
    auto slot = state.get<AttachedDiscoveryPath>().lock();
    if (!slot) return std::unexpected(std::string("control discovery path lock poisoned"));
    **slot = *path;
  }
  {
    auto slot = state.get<AttachedControlSessionState>().lock();
    if (!slot) return std::unexpected(std::string("control session lock poisoned"));
    **slot = std::move(record);
  }
  return {};
}

// How long the exit waits for a chunk reset or restore to stop at a file
// boundary: a batch of files and a journal, well within this on any disk
// the world lives on.
constexpr std::chrono::seconds kChunkOperationStopWait{5};

bool ask_page_before_closing(const AppHandle& app, UnsavedWork& unsaved) {
  static std::uint64_t asked_about = 0;  // the run the page was last asked about
  if (auto running = running_chunk_operation()) {
    if (running->run == asked_about) return false;
    asked_about = running->run;
    if (app.emit) app.emit("chunk-operation-close-requested", ordered_json{{"operation", running->kind}});
    return true;
  }
  auto areas = unsaved.ask_before_closing();
  if (!areas) return false;
  if (app.emit) app.emit("unsaved-work-close-requested", ordered_json{{"areas", *areas}});
  return true;
}

void handle_exit(SharedState& state) {
  // First, so that a reset or restore records where it stopped rather than
  // being cut off by the end of the process.
  stop_chunk_operations(kChunkOperationStopWait);
  // Nothing could reach the exact worker after this process ends.
  streams_reflowing::worker::stop_worker_at_exit();
  // The path slot is released before the session slot is taken; poisoned
  // locks and failed deletions are skipped.
  if (auto slot = state.get<AttachedDiscoveryPath>().lock()) {
    if (auto path = std::exchange(**slot, std::nullopt)) ::unlink(path->c_str());
  }
  if (auto slot = state.get<AttachedControlSessionState>().lock()) {
    if (auto record = std::exchange(**slot, std::nullopt)) remove_endpoint(record->pipe_name);
  }
}

}  // namespace strandel
