#!/usr/bin/env bash
# bench_codec_tools.sh BUILD_DIR [MEGABYTES]: the base64 and quoted-printable
# codecs as whole processes (bench/nollex_codec, standard input to standard
# output) against base64(1), basenc(1) and Python's binascii over the same
# files, in alternating runs; prints each side's best time, MB/s and the
# ratio. The files live in /dev/shm where it exists.
set -euo pipefail
build=$(cd "${1:?usage: bench_codec_tools.sh BUILD_DIR [MEGABYTES]}" && pwd)
megabytes=${2:-100}
codec=$build/bench/nollex_codec
[ -x "$codec" ] || { echo "missing $codec: build the target nollex_codec" >&2; exit 1; }
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/nollex-codecs.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
uptime

head -c $((megabytes * 1000000)) /dev/urandom > random.bin
base64 -w 76 random.bin > random.b64
# Mostly text with some bytes that need escaping, as mail bodies are.
python3 - "$megabytes" <<'PY'
import random, sys
random.seed(3)
words = [b"the", b"mail", b"message", "caf\u00e9".encode(), b"=", b"server", b"a", b"quoted"]
size = int(sys.argv[1]) * 1000000
out, line = bytearray(), bytearray()
while len(out) < size:
    line += random.choice(words) + b" "
    if len(line) > 72:
        out += line + b"\r\n"
        line = bytearray()
open("text.txt", "wb").write(out)
PY
"$codec" qp-encode < text.txt > text.qp

PY_QP_ENCODE='import sys,binascii; sys.stdout.buffer.write(binascii.b2a_qp(sys.stdin.buffer.read()))'
PY_QP_DECODE='import sys,binascii; sys.stdout.buffer.write(binascii.a2b_qp(sys.stdin.buffer.read()))'

seconds() {  # wall seconds of one run: seconds INPUT COMMAND...
  local input=$1 start end
  shift
  start=$(date +%s%N)
  "$@" < "$input" > /dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

# compare NAME INPUT "OURS" "PEER": five rounds, alternating which goes first.
compare() {
  local name=$1 input=$2 ours=$3 peer=$4 best_ours=0 best_peer=0 a b
  for round in 1 2 3 4 5; do
    if [ $((round % 2)) -eq 1 ]; then
      a=$(seconds "$input" bash -c "$ours"); b=$(seconds "$input" bash -c "$peer")
    else
      b=$(seconds "$input" bash -c "$peer"); a=$(seconds "$input" bash -c "$ours")
    fi
    if [ "$best_ours" -eq 0 ] || [ "$a" -lt "$best_ours" ]; then best_ours=$a; fi
    if [ "$best_peer" -eq 0 ] || [ "$b" -lt "$best_peer" ]; then best_peer=$b; fi
  done
  local bytes
  bytes=$(stat -c %s "$input")
  awk -v n="$name" -v o="$best_ours" -v p="$best_peer" -v b="$bytes" 'BEGIN {
    printf "%-34s ours %7.1f ms %7.0f MB/s   peer %7.1f ms %7.0f MB/s   ratio %.2f\n",
      n, o / 1000, b / o, p / 1000, b / p, o / p }'
}

compare "base64 encode vs base64"       random.bin "exec $codec base64-encode" "exec base64 -w 76"
compare "base64 decode vs base64 -d"    random.b64 "exec $codec base64-decode" "exec base64 -d"
compare "base64 encode vs basenc"       random.bin "exec $codec base64-encode" "exec basenc --base64 -w 76"
compare "base64 decode vs basenc -d"    random.b64 "exec $codec base64-decode" "exec basenc --base64 -d"
compare "qp encode vs python binascii"  text.txt   "exec $codec qp-encode"     "exec python3 -c '$PY_QP_ENCODE'"
compare "qp decode vs python binascii"  text.qp    "exec $codec qp-decode"     "exec python3 -c '$PY_QP_DECODE'"
