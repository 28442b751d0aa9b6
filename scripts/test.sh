#!/usr/bin/env bash
# The test command: installs what is needed, then builds and runs every test
# twice, once with warnings as errors and once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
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
run_suite() {
  local dir=$1; shift
  echo "=== build $dir"
  bash scripts/build.sh "$dir" "$@"
  echo "=== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 || status=1
}
run_suite build/ci-release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLLEX_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build/ci-asan -DCMAKE_BUILD_TYPE=Debug -DNOLLEX_WERROR=ON -DNOLLEX_SANITIZE=ON -DNOLLEX_BENCH=OFF
exit $status
