/*
 * Turns a generated program and a list of points into values computed on a CPU device. A run
 * flattens the points to doubles, fetches the runtime built on first use and rethrows an error
 * result as an exception. The cache folder has to be in the environment before that runtime
 * exists, so its creation goes through the preparation step first.
 */
#include "pocl.hpp"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "tests/support/temp_dir.hpp"

namespace strandel::testing {

opencl::RuntimeSetup pocl_setup() { return {[] { return opencl::load_api(); }, CL_DEVICE_TYPE_CPU}; }

void prepare_pocl() {
  static std::unique_ptr<TempDir> cache = [] {
    auto dir = std::make_unique<TempDir>();
    ::setenv("POCL_CACHE_DIR", dir->path().c_str(), 1);
    ::unsetenv("QRN_OPENCL_DEVICE");
    return dir;
  }();
}

opencl::Runtime& pocl_runtime() {
  static opencl::Runtime* runtime = [] {
    prepare_pocl();
    auto created = opencl::Runtime::create(pocl_setup());
    if (!created) throw std::runtime_error("PoCL runtime: " + created.error());
    // Allocated with new and not deleted, so no destructor runs for it during static destruction.
    return new opencl::Runtime(std::move(*created));
  }();
  return *runtime;
}

#ifdef STRANDEL_TEST_SEAMS
void use_pocl_for_batches() {
  prepare_pocl();
  opencl::set_runtime_setup_for_testing(pocl_setup());
}
#endif

std::vector<double> flat(std::span<const worldgen::Position> points) {
  std::vector<double> out;
  out.reserve(points.size() * 3);
  for (const auto& p : points) out.insert(out.end(), {p.x, p.y, p.z});
  return out;
}

std::vector<double> run_on_pocl(const opencl::ProgramSource& program, std::span<const worldgen::Position> points) {
  auto values = pocl_runtime().evaluate(program, flat(points), program.outputs);
  if (!values) throw std::runtime_error(values.error());
  return std::move(*values);
}

}  // namespace strandel::testing
