#pragma once
// The seam where a batch of climate points may leave the CPU. A tile sampler
// owns one evaluator, made when the sampler is built by the factory that the
// GPU library installs; without one every batch runs on the CPU. An evaluator
// never changes a result: when it gives nothing, the caller evaluates the same
// points on the CPU.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "worldgen_core/compute_status.hpp"
#include "worldgen_core/density.hpp"

namespace strandel::worldgen {

class ClimateBatchEvaluator {
 public:
  virtual ~ClimateBatchEvaluator() = default;

  // Whether a batch of `count` points over these roots may go off the CPU.
  // The grids ask before they collect a batch.
  virtual bool available(std::span<const DfPtr> roots, const DfRegistry& registry, std::size_t count) = 0;

  // points: x, y, z per point in block coordinates, 3 * n doubles. Answers
  // n * roots.size() values, point-major in root order, or nothing (the caller
  // then uses the CPU).
  virtual std::optional<std::vector<double>> evaluate(std::span<const DfPtr> roots, const DfRegistry& registry,
                                                      std::span<const double> points) = 0;
};

// Makes the evaluator of one new sampler, given the backend read from the
// environment when the sampler is built. May answer nullptr (CPU only).
using ClimateBatchEvaluatorFactory = std::function<std::unique_ptr<ClimateBatchEvaluator>(ComputeBackend backend)>;

// Installs the factory for samplers built from now on (an empty function
// removes it). Samplers already built keep their evaluator.
void install_climate_batch_evaluator_factory(ClimateBatchEvaluatorFactory factory);

// An evaluator from the installed factory, or nullptr when none is installed.
std::unique_ptr<ClimateBatchEvaluator> make_climate_batch_evaluator(ComputeBackend backend);

}  // namespace strandel::worldgen
