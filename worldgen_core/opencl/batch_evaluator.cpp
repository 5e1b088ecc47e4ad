/*
 * Sends batches of density samples through a compiled OpenCL program and compares the output with
 * the CPU's before handing it out. evaluate() screens the batch with available() and the
 * coordinate check, then run() does the work. The state moves from Untried to Ready or Failed, and
 * from Ready to Failed through fall_back(); nothing leads back. A batch declined for its size or
 * coordinates does not make a ready evaluator fail.
 */
#include "worldgen_core/opencl/batch_evaluator.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/convert.hpp"
#include "worldgen_core/opencl/runtime.hpp"

namespace strandel::opencl {

using worldgen::ComputeBackend;
using worldgen::ComputeStatus;
using worldgen::Df;
using worldgen::DfPtr;
using worldgen::DfRegistry;
using worldgen::Position;

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The bound itself is accepted, for both signs; NaN and the infinities are not.
bool sendable(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxBatchCoordinate; }

Position point(std::span<const double> points, std::size_t p) {
  return Position{points[p * 3], points[p * 3 + 1], points[p * 3 + 2]};
}

void report(const std::string& line) { std::fprintf(stderr, "[QRN compute] %s\n", line.c_str()); }

// Every sampler keeps an evaluator of its own, so one machine's reason to stay
// on the CPU would otherwise be printed once per worker and stack. The compute
// status still counts every fallback and keeps the latest reason.
std::atomic<bool> fallback_reported{false};

}  // namespace

// The first and last points are always included: n = 4096 gives 0, 585, 1170 and so on up to 4095.
// Below eight points indices repeat, as in 0, 0, 0, 0, 1, 1, 1, 2 for n = 3.
std::vector<std::size_t> parity_sample_indices(std::size_t n) {
  std::vector<std::size_t> indices;
  if (n == 0) return indices;
  for (std::size_t i = 0; i < 8; ++i) indices.push_back((n - 1) * i / 7);
  return indices;
}

// The size checks come first, so small batches never cause a compile. The program is built from
// the roots of the first batch that gets through and then reused, so later calls must pass the
// same roots in the same order.
bool BatchEvaluator::available(std::span<const DfPtr> roots, const DfRegistry& registry, std::size_t n) {
  if (backend_ == ComputeBackend::Cpu) return false;
  if (n < kMinOpenClBatch) return false;
  if (backend_ == ComputeBackend::Auto && n < kMinAutoBatch) return false;
  if (std::holds_alternative<Untried>(state_)) {
    auto program = compile(roots, registry);
    if (program) {
      state_ = Ready{std::move(*program)};
      verified_ = false;
    } else {
      // Not a fallback: nothing reached the GPU.
      worldgen::update_compute_status([&](ComputeStatus& s) { s.last_reason = program.error(); });
      state_ = Failed{std::move(program.error())};
    }
  }
  return std::holds_alternative<Ready>(state_);
}

std::optional<std::vector<double>> BatchEvaluator::evaluate(std::span<const DfPtr> roots, const DfRegistry& registry,
                                                            std::span<const double> points) {
  const std::size_t n = points.size() / 3;
  if (points.size() % 3 != 0) return std::nullopt;
  // An oversized batch can still compile the program before it is declined here.
  if (!available(roots, registry, n) || n > kMaxBatchPoints) return std::nullopt;
  for (double v : points) {
    if (!sendable(v)) return std::nullopt;
  }
  // A nested call that gets this far ends the process. Release clears the flag on every way out of
  // run(), exceptions included.
  if (busy_) std::abort();
  busy_ = true;
  struct Release {
    bool& busy;
    ~Release() { busy = false; }
  } release{busy_};
  return run(roots, registry, points);
}

// Replacing the state destroys the program that run() refers to, so this must be the last step
// there. The reason is moved only after the report and the status have used it.
std::nullopt_t BatchEvaluator::fall_back(std::string reason) {
  if (!fallback_reported.exchange(true)) report(reason);
  worldgen::update_compute_status([&](ComputeStatus& s) {
    s.fallback_batches += 1;
    s.last_reason = reason;
  });
  state_ = Failed{std::move(reason)};
  return std::nullopt;
}

std::optional<std::vector<double>> BatchEvaluator::run(std::span<const DfPtr> roots, const DfRegistry& registry,
                                                       std::span<const double> points) {
  const auto* ready = std::get_if<Ready>(&state_);
  if (!ready) return std::nullopt;
  // State only changes in fall_back, after the program's last use.
  const ProgramSource& program = ready->program;
  const std::size_t n = points.size() / 3, k = roots.size();
  const bool was_verified = verified_;

  auto first = evaluate_source(program, points, k);
  if (!first) return fall_back(std::move(first.error()));
  std::vector<double> values = std::move(*first);

  const Clock::time_point cpu_start = Clock::now();
  std::vector<std::size_t> chosen;
  // Before verification every point is compared: 4096 points and 6 roots make 24576 values,
  // against 48 afterwards.
  if (was_verified) {
    chosen = parity_sample_indices(n);
  } else {
    chosen.resize(n);
    for (std::size_t p = 0; p < n; ++p) chosen[p] = p;
  }
  for (std::size_t p : chosen) {
    for (std::size_t j = 0; j < k; ++j) {
      const double cpu = Df::compute(*roots[j], point(points, p), registry);
      // Comparing bits tells -0.0 from 0.0 and accepts identical NaNs; == would do the opposite in
      // both cases.
      if (double_bits(cpu) != double_bits(values[p * k + j])) {
        return fall_back(fmt::format("FP64 parity mismatch at sample {}, field {}; using CPU", p, j));
      }
    }
  }
  const double cpu_ms = elapsed_ms(cpu_start);

  if (!was_verified) {
    // Only the second run is timed, so work that just the first run had to do does not count
    // against the GPU.
    const Clock::time_point gpu_start = Clock::now();
    auto second = evaluate_source(program, points, k);
    if (!second) return fall_back(std::move(second.error()));
    const double gpu_ms = elapsed_ms(gpu_start);
    const std::size_t common = std::min(values.size(), second->size());
    for (std::size_t i = 0; i < common; ++i) {
      if (double_bits(values[i]) != double_bits((*second)[i])) return fall_back("GPU repeatability mismatch");
    }
    values = std::move(*second);
    worldgen::update_compute_status([&](ComputeStatus& s) {
      s.last_cpu_ms = cpu_ms;
      s.last_gpu_ms = gpu_ms;
    });
    // With a CPU time of 10 ms, a GPU time of 9 ms or more keeps the CPU under Auto, even though
    // the values agreed.
    if (gpu_ms >= 0.9 * cpu_ms && backend_ == ComputeBackend::Auto) {
      return fall_back(fmt::format("GPU batch {:.2f} ms vs CPU {:.2f} ms: CPU retained", gpu_ms, cpu_ms));
    }
    report(fmt::format("OpenCL FP64 verified: CPU {:.2f} ms, GPU {:.2f} ms ({} points)", cpu_ms, gpu_ms, n));
  }

  // The verifying batch counts once here although it ran twice.
  verified_ = true;
  worldgen::update_compute_status([&](ComputeStatus& s) {
    s.gpu_batches += 1;
    s.gpu_points += n;
  });
  return values;
}

void install_opencl_batch_evaluator() {
  worldgen::install_climate_batch_evaluator_factory(
      [](ComputeBackend backend) -> std::unique_ptr<worldgen::ClimateBatchEvaluator> {
        return std::make_unique<BatchEvaluator>(backend);
      });
}

}  // namespace strandel::opencl
