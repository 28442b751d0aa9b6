#!/usr/bin/env bash
# Compares the base64 codecs with the command-line tool in the same run:
# `base64` and `base64 -d` over 48 MiB of random data, then bench_codecs.
# Usage: bench/bench_codecs.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench_codecs.sh BUILD_DIR}
work=$(mktemp -d /tmp/nollex-bench-codecs.XXXXXX)
trap 'rm -rf "$work"' EXIT

head -c $((48 << 20)) /dev/urandom > "$work/data"
base64 -w 76 "$work/data" > "$work/data.b64"

seconds() {  # seconds of wall time the command takes
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
rate() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.1f", bytes / s / 1000000 }'; }

encode=$(seconds base64 -w 76 "$work/data")
decode=$(seconds base64 -d "$work/data.b64")
echo "base64 (command line) encode: $(rate "$(stat -c %s "$work/data")" "$encode") MB/s"
echo "base64 (command line) decode: $(rate "$(stat -c %s "$work/data.b64")" "$decode") MB/s"
"$build/bench/bench_codecs" --benchmark_filter=Base64
