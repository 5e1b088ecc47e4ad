#pragma once
// Generated programs run for real on PoCL's CPU device: the machines that run
// the tests have no GPU. PoCL keeps its compiled kernels in a private
// temporary folder, so every test process really compiles.

#include <span>
#include <string>
#include <vector>

#include "worldgen_core/density.hpp"
#include "worldgen_core/opencl/runtime.hpp"

namespace strandel::testing {

// The system loader, accepting CPU devices.
opencl::RuntimeSetup pocl_setup();
// Points PoCL at a fresh cache folder and clears the device filter; once per process.
void prepare_pocl();
// A runtime on PoCL, made on first use and kept for the process.
opencl::Runtime& pocl_runtime();
#ifdef STRANDEL_TEST_SEAMS
// Makes the process-wide runtime of evaluate_source use PoCL.
void use_pocl_for_batches();
#endif

// x, y, z of every point in a row, as batches carry them.
std::vector<double> flat(std::span<const worldgen::Position> points);

// Runs a complete program over the points, k values per point.
std::vector<double> run_on_pocl(const opencl::ProgramSource& program, std::span<const worldgen::Position> points);

}  // namespace strandel::testing
