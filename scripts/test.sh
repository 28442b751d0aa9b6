#!/usr/bin/env bash
# The test command: installs what is needed, checks the layout of the C++
# files, then builds and runs every test twice, once with warnings as errors
# and once under AddressSanitizer and UndefinedBehaviorSanitizer, and last
# runs every fuzz target for a few seconds on the instrumented clang build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
runtime=$(mktemp -d /tmp/nollex-runtime.XXXXXX)
chmod 0700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
trap 'rm -rf "$runtime"' EXIT

jobs=$(nproc)
status=0
echo "=== clang-format"
bash scripts/check_format.sh || status=1
run_suite() {
  local dir=$1; shift
  echo "=== build $dir"
  bash scripts/build.sh "$dir" "$@"
  echo "=== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 || status=1
}
# The suites link well over a hundred test programs: lld and no more debug
# information than a report needs keep the whole command within reach of a
# two-core machine. The release suite carries none (a failure there is run
# again under the sanitizers), the sanitizer suite line tables for its reports.
link=-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
run_suite build/ci-release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLLEX_WERROR=ON "$link" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/ci-asan -DCMAKE_BUILD_TYPE=Debug -DNOLLEX_WERROR=ON -DNOLLEX_SANITIZE=ON -DNOLLEX_BENCH=OFF \
  "$link" -DCMAKE_CXX_FLAGS_DEBUG="-g1"
echo "=== fuzz build/ci-fuzz"
bash scripts/build.sh build/ci-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLLEX_FUZZ=ON -DNOLLEX_UI=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang "$link" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1 bash scripts/fuzz_smoke.sh build/ci-fuzz 10 || status=1
exit $status
