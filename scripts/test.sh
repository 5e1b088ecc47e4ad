#!/usr/bin/env bash
# Installs what is missing, builds everything with the test seams, and runs
# every test (window tests in a private X server).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DSTRANDEL_BUILD_TESTS=ON -DSTRANDEL_TEST_SEAMS=ON
build_dir="${BUILD_DIR:-build}"
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 900
