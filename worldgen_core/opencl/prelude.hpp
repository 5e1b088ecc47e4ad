#pragma once
// The fixed start of every generated OpenCL program: device settings that
// keep floating-point results unchanged, and the support functions the
// generated code calls by name. Each one mirrors the CPU evaluator's
// arithmetic operation for operation.

#include <string_view>

namespace strandel::opencl {

std::string_view opencl_prelude();

}  // namespace strandel::opencl
