#!/usr/bin/env bash
# Installs what is needed, builds, and starts Nollex (arguments are passed on).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOLLEX_BENCH=OFF
exec build/release/src/app/nollex "$@"
