#!/usr/bin/env bash
# Sending 500 queued messages (about 22 MB, a tenth with attachments) to a
# private aiosmtpd on 127.0.0.1: `nollex --batch send` as a whole process
# against Python's smtplib sending the same messages in one session, in
# alternating runs. Both sides run under eatmydata so the comparison is of the
# protocol and encoding work, not of fsync (the program syncs Out and Trash
# after every message; run with EATMYDATA= to measure that too).
#
#   bash bench/bench_send.sh build/release [ROUNDS]
set -euo pipefail
build=${1:?usage: bench_send.sh BUILD-DIRECTORY [ROUNDS]}
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
nollex=$(cd "$build" && pwd)/src/app/nollex
python=/usr/bin/python3
eat=${EATMYDATA-eatmydata}
work=$(mktemp -d)
trap 'kill $peer 2>/dev/null || true; rm -rf "$work"' EXIT

"$python" "$here/send_corpus.py" make "$work/corpus" 500

mkdir -p "$work/mail"
exec 3< <(sleep infinity)
"$python" "$here/../tests/support/smtp_peer.py" "$work/mail" <&3 >"$work/port" &
peer=$!
for _ in $(seq 100); do grep -q PORT "$work/port" 2>/dev/null && break; sleep 0.1; done
port=$(awk '{print $2}' "$work/port")

# The queued messages, made once with the program's own compose.
mkdir -p "$work/pristine"
printf '[Configurations]\r\nReturnAddress=me@example.org\r\nPOPAccount=me@127.0.0.1\r\nSMTPServer=127.0.0.1\r\nSMTPPort=%s\r\n[Switches]\r\nKeepCopies=0\r\nUseSignature=0\r\nSendMIME=1\r\n' "$port" >"$work/pristine/NOLLEX.INI"
while IFS=$'\t' read -r to subject body attachment; do
  if [ -n "$attachment" ]; then
    "$nollex" --batch --dir "$work/pristine" compose --to "$to" --subject "$subject" --attach "$attachment" <"$body" >/dev/null
  else
    "$nollex" --batch --dir "$work/pristine" compose --to "$to" --subject "$subject" <"$body" >/dev/null
  fi
done <"$work/corpus/manifest.tsv"

seconds() { date +%s.%N; }
uptime
for round in $(seq "$rounds"); do
  rm -rf "$work/run" "$work/mail"/*; cp -a "$work/pristine" "$work/run"
  start=$(seconds); $eat "$nollex" --batch --dir "$work/run" send >/dev/null; end=$(seconds)
  nollex_time=$(echo "$end - $start" | bc)
  bytes=$(cat "$work/mail"/*.eml | wc -c); sent=$(ls "$work/mail"/*.env | wc -l)
  rm -rf "$work/mail"/*
  start=$(seconds); $eat "$python" "$here/send_corpus.py" send "$work/corpus" "$port"; end=$(seconds)
  python_time=$(echo "$end - $start" | bc)
  pybytes=$(cat "$work/mail"/*.eml | wc -c)
  printf 'round %d: nollex %.2f s (%d messages, %d bytes)  smtplib %.2f s (%d bytes)  ratio %.2f\n' \
    "$round" "$nollex_time" "$sent" "$bytes" "$python_time" "$pybytes" \
    "$(echo "$nollex_time / $python_time" | bc -l)"
done
uptime
