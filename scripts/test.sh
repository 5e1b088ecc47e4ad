#!/usr/bin/env bash
# Installs what is missing, builds everything with the test seams, and runs
# every test (window tests in a private X server). Then runs the tests once
# more under AddressSanitizer and UBSan (window and OpenCL tests excepted: the
# web view and PoCL bring their own leaks) when the machine has the cores for a
# second build in reasonable time; STRANDEL_SANITIZE=1 or 0 forces the choice.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cores="$(nproc)"
# The benchmarks are built where there are cores to spare (STRANDEL_BENCH=ON
# or OFF forces the choice); on a small machine they would cost a fifth of the
# build and no test runs them.
bench="${STRANDEL_BENCH:-auto}"
if [ "$bench" = auto ]; then
  if [ "$cores" -ge 6 ]; then bench=ON; else bench=OFF; fi
fi
# Nobody steps through this build in a debugger: without debug information
# the libraries compile in three quarters of the time (test programs already
# go without it).
bash scripts/build.sh -DSTRANDEL_BUILD_TESTS=ON -DSTRANDEL_TEST_SEAMS=ON -DSTRANDEL_BUILD_BENCH="$bench" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
build_dir="${BUILD_DIR:-build}"
# Two tests a core: window tests spend much of their time waiting on the web
# process and the X server, so a core runs two of them in less time than two
# one after the other.
xvfb-run -a -s "-screen 0 1600x1000x24" \
  ctest --test-dir "$build_dir" --output-on-failure -j "$((cores * 2))" --timeout 900

sanitize="${STRANDEL_SANITIZE:-auto}"
if [ "$sanitize" = auto ]; then
  if [ "$cores" -ge 6 ]; then sanitize=1; else sanitize=0; fi
fi
if [ "$sanitize" = 1 ]; then
  sanitize_dir="${build_dir}-sanitize"
  # Line tables are all a sanitizer report needs; full debug information in
  # every statically linked test program would take gigabytes of disk.
  BUILD_DIR="$sanitize_dir" bash scripts/build.sh -DSTRANDEL_BUILD_TESTS=ON -DSTRANDEL_TEST_SEAMS=ON \
    -DSTRANDEL_SANITIZE=ON -DSTRANDEL_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  # AddressSanitizer's frames are several times larger: the graph binder's
  # refusal of a 512-level reference chain needs more than the default 8 MiB.
  (
    ulimit -s 65536
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/sanitize/lsan.supp" \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      ctest --test-dir "$sanitize_dir" --output-on-failure -j "$cores" --timeout 1800 -LE "gui|opencl"
  )
fi

# The fuzz targets, built with clang into their own folder, each for a
# bounded time and memory; STRANDEL_FUZZ=0 skips them.
if [ "${STRANDEL_FUZZ:-1}" = 1 ]; then
  BUILD_DIR="${build_dir}-fuzz" bash scripts/fuzz.sh
fi
