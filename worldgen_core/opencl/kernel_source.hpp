#pragma once
// Translation of density-function graphs into one OpenCL C program whose
// kernel `sample_batch` evaluates up to eight roots at a batch of points.
// Every node becomes one function that repeats, operation for operation, what
// the CPU evaluator computes, so the two give the same doubles; kinds whose
// CPU behaviour the program cannot repeat are refused.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "worldgen_core/density.hpp"

namespace strandel::opencl {

struct ProgramSource {
  std::string source;              // prelude, generated functions, kernel
  std::vector<std::int32_t> data;  // permutation tables; never empty
  std::uint32_t outputs = 0;       // number of roots, 1..8

  friend bool operator==(const ProgramSource&, const ProgramSource&) = default;
};

// The same roots over the same bound graph always give the same program.
// Messages: "Expected 1..8 density fields", "Density graph exceeds OpenCL
// compilation budget", "Recursive density graph", "Density node is outside
// the validated OpenCL subset", "Order-dependent Cache2D with Y-dependent
// input requires CPU", "Empty spline", and the registry's message for a
// missing reference.
std::expected<ProgramSource, std::string> compile(std::span<const worldgen::DfPtr> roots,
                                                  const worldgen::DfRegistry& registry);

// A double constant as OpenCL text that reaches the device bit for bit:
// "as_double((ulong)0x3ff0000000000000UL)" for 1.0.
std::string number(double value);

}  // namespace strandel::opencl
