#!/usr/bin/env bash
# codec_tools.sh BUILD_DIR [MEGABYTES]: BinHex and uuencode speed, ours against
# Debian's tools in the same run. BUILD_DIR should be a Release build with the
# benchmarks (cmake -DCMAKE_BUILD_TYPE=Release -DNOLLEX_UI=OFF). The tools
# read and write files in a temporary directory (in memory where /dev/shm
# exists); ours decode and encode in memory, line by line as the mail check
# does. Figures are megabytes of file data per second (1 MB = 10^6 bytes),
# the best of three runs.
set -euo pipefail
build=$(cd "$1" && pwd)
megabytes=${2:-32}
bench="$build/bench/bench_binhex_uu"
for tool in uuencode uudecode binhex hexbin; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "missing $bench: build the target bench_binhex_uu" >&2; exit 1; }

base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/nollex-codec-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((megabytes * 1000000)) /dev/urandom > data.bin
bytes=$(stat -c %s data.bin)

# The best wall time of three runs of a command, in seconds.
best_of_three() {
  local best="" start end
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s%N)
    if [ -z "$best" ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
  done
  echo "$best"
}
rate() { awk -v b="$bytes" -v ns="$1" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }'; }

uuencode data.bin data.bin > data.uu
binhex -d -R data.bin > data.hqx
mkdir -p out

t_uuencode=$(best_of_three sh -c 'uuencode data.bin data.bin > data.uu')
t_uudecode=$(best_of_three uudecode -o out/data.bin data.uu)
t_binhex=$(best_of_three sh -c 'binhex -d -R data.bin > data.hqx')
t_hexbin=$(best_of_three sh -c 'cd out && hexbin -d ../data.hqx')

echo "Debian tools, $megabytes MB of random data (MB/s of file data):"
printf '  %-10s %8s\n' uuencode "$(rate "$t_uuencode")" uudecode "$(rate "$t_uudecode")" \
  binhex "$(rate "$t_binhex")" hexbin "$(rate "$t_hexbin")"
echo "Nollex, 8 MiB in memory, median of three (MB/s of file data):"
"$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '/_median"/ { name = $1; gsub(/"|BM_|_median/, "", name);
                        printf "  %-12s %8.1f\n", name, $6 / 1e6 }'
