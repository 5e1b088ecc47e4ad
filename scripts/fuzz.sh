#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang into build-fuzz/ (or
# $BUILD_DIR) and runs each for STRANDEL_FUZZ_SECONDS (60) seconds under a
# memory limit, through ctest's "slow" label. Crashes leave their input in
# the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-fuzz}"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTRANDEL_BUILD_FUZZ=ON -DSTRANDEL_BUILD_TESTS=OFF -DSTRANDEL_BUILD_BENCH=OFF \
  -DSTRANDEL_FUZZ_SECONDS="${STRANDEL_FUZZ_SECONDS:-60}"
cmake --build "$build_dir" -j "$(nproc)" --target fuzz_control_request fuzz_archive_resources
cd "$build_dir"
# The two targets run side by side: each is one process on one core.
ctest -L slow --output-on-failure -j 2
