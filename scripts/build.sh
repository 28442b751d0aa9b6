#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds into DIR
# (NOLLEX_JOBS parallel jobs, all cores by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$dir" -j "${NOLLEX_JOBS:-$(nproc)}"
