#!/usr/bin/env bash
# The floor of every batch command: `nollex --version` and `nollex --batch
# settings` as whole processes, timed by hyperfine, with their peak resident
# memory. With a second argument (another nollex, an older build say), that
# program's `--version` is timed beside it. hyperfine runs one command's
# series at a time, so three rounds alternate the order of the commands.
# Usage: bench/bench_start.sh BUILD_DIR [OTHER_NOLLEX]
set -euo pipefail
build=$(cd "${1:?usage: bench_start.sh BUILD_DIR [OTHER_NOLLEX]}" && pwd)
other=${2:-}
program=$build/src/app/nollex
home=$(mktemp -d /tmp/nollex-bench-start.XXXXXX)
trap 'rm -rf "$home"' EXIT
export NOLLEX=$home
uptime

peak_kb() {  # the peak resident set of one run, in KiB (GNU time)
  # time's report goes to a file of its own, tagged: the program's standard
  # error and time's "Command exited with non-zero status" line (which it
  # writes when the program fails) are never taken for the figure.
  local report
  report=$(mktemp "$home/time.XXXXXX")
  /usr/bin/time -o "$report" -f 'peak-kib %M' "$@" >/dev/null 2>&1 || true
  awk '$1 == "peak-kib" { print $2 }' "$report"
  rm -f "$report"
}

commands=("$program --version" "$program --batch settings" "/bin/true")
if [ -n "$other" ]; then commands+=("$other --version"); fi
for round in 1 2 3; do
  echo "--- round $round"
  if [ $((round % 2)) -eq 0 ]; then
    mapfile -t ordered < <(printf '%s\n' "${commands[@]}" | tac)
  else
    ordered=("${commands[@]}")
  fi
  hyperfine --warmup 20 --runs 200 -N --style basic "${ordered[@]}" | grep -E "Benchmark|Time|Range"
done
echo "peak RSS, nollex --version:        $(peak_kb "$program" --version) KiB"
echo "peak RSS, nollex --batch settings: $(peak_kb "$program" --batch settings) KiB"
if [ -n "$other" ]; then
  echo "peak RSS, $other --version: $(peak_kb "$other" --version) KiB"
fi
