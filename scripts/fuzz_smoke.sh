#!/usr/bin/env bash
# fuzz_smoke.sh DIR [SECONDS]: runs every fuzz target of the fuzz build in DIR
# for SECONDS each (10 by default), as many at once as there are cores, each
# on a scratch copy of its checked-in corpus (which is never written). Fails
# when a target crashes, leaks or hangs; the input that did it is kept under
# DIR/fuzz-crashes/ and its name is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "$1" && pwd)
seconds=${2:-10}
scratch=$(mktemp -d /tmp/nollex-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$dir/fuzz-crashes"

run_one() {
  local target=$1 name
  name=$(basename "$target")
  mkdir -p "$scratch/$name"
  if "$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/fuzz-crashes/$name-" \
      "$scratch/$name" "$root/tests/fuzz/corpus/$name" >"$scratch/$name.log" 2>&1; then
    echo "fuzz $name: ok ($(grep -o 'cov: [0-9]*' "$scratch/$name.log" | tail -1))"
  else
    echo "fuzz $name: FAILED" >&2
    tail -n 40 "$scratch/$name.log" >&2
    return 1
  fi
}
export -f run_one
export scratch seconds dir root
find "$dir/tests" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort |
  xargs -P "$(nproc)" -I{} bash -c 'run_one {}'
