#pragma once
// Decides batch by batch whether sample points are evaluated on the GPU, and
// trusts the GPU only after it reproduced the CPU's doubles bit for bit: the
// first batch is checked completely (and run twice), later ones at eight
// points. Any difference, failure or (under Auto) a GPU that is not clearly
// faster turns the GPU off for this evaluator for good. A caller that gets
// nothing evaluates the points on the CPU, with the same results.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "worldgen_core/climate_batch.hpp"
#include "worldgen_core/compute_status.hpp"
#include "worldgen_core/density.hpp"
#include "worldgen_core/opencl/kernel_source.hpp"

namespace strandel::opencl {

// Smallest batches worth the transfer; the largest is kMaxBatchPoints.
inline constexpr std::size_t kMinOpenClBatch = 256;
inline constexpr std::size_t kMinAutoBatch = 2048;
// Coordinates beyond this (2^31 - 1025) are not sent to the GPU.
inline constexpr double kMaxBatchCoordinate = 2147482623.0;

// The points a verified evaluator compares: (n - 1) * i / 7 for i = 0..7.
std::vector<std::size_t> parity_sample_indices(std::size_t n);

// One per sampler, used by the sampler's thread only.
class BatchEvaluator final : public worldgen::ClimateBatchEvaluator {
 public:
  using ComputeBackend = worldgen::ComputeBackend;

  struct Untried {};
  struct Ready {
    ProgramSource program;
  };
  struct Failed {
    std::string reason;
  };
  using State = std::variant<Untried, Ready, Failed>;

  explicit BatchEvaluator(ComputeBackend backend = worldgen::compute_backend_from_environment()) : backend_(backend) {}

  // Whether a batch of n points may go to the GPU; compiles the program on
  // the first batch that is large enough.
  bool available(std::span<const worldgen::DfPtr> roots, const worldgen::DfRegistry& registry, std::size_t n) override;

  // points: x, y, z per point in block coordinates, 3 * n doubles. Answers
  // n x roots.size() values (value j of point i at i * k + j), or nothing
  // when the CPU must evaluate these points.
  std::optional<std::vector<double>> evaluate(std::span<const worldgen::DfPtr> roots,
                                              const worldgen::DfRegistry& registry,
                                              std::span<const double> points) override;

  ComputeBackend backend() const { return backend_; }
  const State& state() const { return state_; }
  bool verified() const { return verified_; }

 private:
  std::optional<std::vector<double>> run(std::span<const worldgen::DfPtr> roots, const worldgen::DfRegistry& registry,
                                         std::span<const double> points);
  std::nullopt_t fall_back(std::string reason);

  ComputeBackend backend_;
  State state_ = Untried{};
  bool verified_ = false;
  bool busy_ = false;  // a nested call is a programming error
};

// Makes every sampler built from now on own a BatchEvaluator with the
// backend read for it. Touches no OpenCL: the runtime is made by the first
// batch that reaches it.
void install_opencl_batch_evaluator();

}  // namespace strandel::opencl
