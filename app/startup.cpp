#include "app/startup.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "ui/page_files.hpp"

namespace strandel {

StartOptions parse_start_options(int argc, char** argv) {
  StartOptions options;
#ifdef STRANDEL_TEST_SEAMS
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--test-script" && i + 1 < argc) options.test_script = argv[++i];
    else if (arg.starts_with("--test-script=")) options.test_script = std::string(arg.substr(14));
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

void register_shared_values(SharedState& state) {
  // In this order, each once: the sampler service, then the control relay,
  // the discovery-path slot and the control-session slot, as each lands.
  (void)state;
}

std::expected<void, std::string> run_setup(const AppHandle& app, SharedState& state) {
  (void)state;
  // Earlier beta state migration comes first (a failure is only reported),
  // then the control-session credentials and the control socket server.

  // The data folder holds the crash log and the discovery records.
  if (!app.folders->data) return std::unexpected(app.folders->data.error());

  // Then: the crash-log hook, pruning stale discovery records, writing this
  // session's record, and filling the discovery-path and session slots.
  return {};
}

void handle_exit(SharedState& state) {
  // Removes this session's discovery record and control socket once the
  // control channel exists; poisoned locks and failed deletions are skipped.
  (void)state;
}

}  // namespace strandel
