#!/usr/bin/env bash
# Installs what is missing, builds and starts the workbench.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The program a user runs carries no test-only commands.
bash scripts/build.sh -DSTRANDEL_BUILD_TESTS=OFF -DSTRANDEL_BUILD_BENCH=OFF -DSTRANDEL_TEST_SEAMS=OFF
exec "${BUILD_DIR:-build}/app/orven_strandel_next" "$@"
