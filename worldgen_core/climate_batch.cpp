/*
 * One process-wide slot holds the evaluator factory; installing fills it, and making an evaluator
 * takes the factory into a local before calling it, so the answer is nullptr when the slot is
 * empty or the factory declines.
 */
#include "worldgen_core/climate_batch.hpp"

#include "worldgen_core/installed_hook.hpp"

namespace strandel::worldgen {

namespace {

// Never destroyed: detached sampler workers may build samplers at exit.
InstalledHook<ClimateBatchEvaluatorFactory>& factory_hook() {
  static auto* hook = new InstalledHook<ClimateBatchEvaluatorFactory>();
  return *hook;
}

}  // namespace

void install_climate_batch_evaluator_factory(ClimateBatchEvaluatorFactory factory) {
  factory_hook().install(std::move(factory));
}

std::unique_ptr<ClimateBatchEvaluator> make_climate_batch_evaluator(ComputeBackend backend) {
  ClimateBatchEvaluatorFactory factory = factory_hook().get();
  return factory ? factory(backend) : nullptr;
}

}  // namespace strandel::worldgen
