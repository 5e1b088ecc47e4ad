#!/usr/bin/env bash
# Installs what is missing, builds and starts the workbench.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh -DSTRANDEL_BUILD_TESTS=OFF -DSTRANDEL_BUILD_BENCH=OFF
exec "${BUILD_DIR:-build}/app/orven_strandel_next" "$@"
