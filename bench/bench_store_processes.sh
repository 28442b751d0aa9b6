#!/bin/bash
# Whole processes against cat, alternating in one run on the same warm file:
#   rebuild  nollex --batch list on the 65,535-message mailbox with its table
#            of contents removed (the table is rebuilt, written, then listed)
#   list     nollex --batch list of the same mailbox from its table
#   start    nollex --version, the floor of every batch command
#   cat      cat of the message file (for the rebuild) and of the table
# Usage: bash bench/bench_store_processes.sh [BUILD_DIR] [RUNS]
# The mailbox is the one bench_store generates (Full.MBX in $NOLLEX_BENCH_DIR,
# default /tmp/nollex-bench-store/); it is generated first when missing.
# The runs work in a directory under $TMPDIR (default /tmp): on a machine
# short of memory, TMPDIR=/dev/shm keeps the file warm (both sides read it).
set -euo pipefail
build=${1:-build/release}
runs=${2:-9}
nollex=$build/src/app/nollex
data=${NOLLEX_BENCH_DIR:-/tmp/nollex-bench-store/}
[ -x "$nollex" ] || { echo "no $nollex: build first" >&2; exit 1; }
if [ ! -f "$data/Full.MBX" ] || [ ! -f "$data/Full.toc" ]; then
    NOLLEX_BENCH_DIR=$data "$build/bench/bench_store" --benchmark_filter=CatFullToc >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nollex-bench-processes.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/mail"
ln "$data/Full.MBX" "$work/mail/Full.MBX" 2>/dev/null || cp "$data/Full.MBX" "$work/mail/Full.MBX"
export NOLLEX="$work/mail"
export QT_QPA_PLATFORM=offscreen
mbx="$work/mail/Full.MBX"
toc="$work/mail/Full.toc"

# Microseconds taken by a command, its output discarded. The CPU time
# (user + system) it used is left in $cpu_used, from the times builtin run
# in this shell just before and after it (in a subshell it would count only
# the subshell's own children): the machine's load inflates wall times first.
cpu_used=0
ms() {
    local start end
    times >"$work/before"
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times >"$work/after"
    cpu_used=$(awk 'FNR == 2 {
        split($1, u, /[ms]/); split($2, s, /[ms]/)
        t = ((u[1] + s[1]) * 60 + u[2] + s[2]) * 1000000
        if (FILENAME ~ /before$/) b = t; else a = t }
        END { printf "%d", a - b }' "$work/before" "$work/after")
    echo $(((end - start) / 1000))
}

"$nollex" --batch list "$mbx" >/dev/null 2>&1  # builds the table once, warms the files
cat "$mbx" "$toc" >/dev/null
messages=$("$nollex" --batch list "$mbx" 2>/dev/null | wc -l)

declare -a cat_mbx rebuild list start cat_toc cpu_cat cpu_rebuild cpu_list
# (ms runs in the shell itself, not in $(...), so that $cpu_used reaches here.)
for ((i = 0; i < runs; i++)); do
    ms cat "$mbx" >"$work/ms"
    cat_mbx+=("$(<"$work/ms")") cpu_cat+=("$cpu_used")
    rm -f "$toc"
    ms "$nollex" --batch list "$mbx" >"$work/ms"
    rebuild+=("$(<"$work/ms")") cpu_rebuild+=("$cpu_used")
    cat_toc+=("$(ms cat "$toc")")
    ms "$nollex" --batch list "$mbx" >"$work/ms"
    list+=("$(<"$work/ms")") cpu_list+=("$cpu_used")
    start+=("$(ms "$nollex" --version)")
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
m_cat=$(median "${cat_mbx[@]}")
m_rebuild=$(median "${rebuild[@]}")
m_list=$(median "${list[@]}")
m_start=$(median "${start[@]}")
m_cat_toc=$(median "${cat_toc[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
msf() { awk -v v="$1" 'BEGIN { printf "%.1f ms", v / 1000 }'; }

echo "mailbox: $messages messages, $(stat -c %s "$mbx") bytes; table $(stat -c %s "$toc") bytes"
echo "medians of $runs alternating runs:"
printf '  %-44s %10s\n' "cat of the message file" "$(msf "$m_cat")"
printf '  %-44s %10s   %s x cat\n' "rebuild (list with the table removed)" "$(msf "$m_rebuild")" \
    "$(ratio "$m_rebuild" "$m_cat")"
printf '  %-44s %10s   %s x cat, less the listing\n' "rebuild less list from the table" \
    "$(msf $((m_rebuild - m_list)))" "$(ratio $((m_rebuild - m_list)) "$m_cat")"
printf '  %-44s %10s\n' "list from the table (program start included)" "$(msf "$m_list")"
printf '  %-44s %10s\n' "cat of the table" "$(msf "$m_cat_toc")"
printf '  %-44s %10s\n' "nollex --version" "$(msf "$m_start")"
m_cpu_cat=$(median "${cpu_cat[@]}")
m_cpu_rebuild=$(median "${cpu_rebuild[@]}")
echo "CPU time (user + system), medians:"
printf '  %-44s %10s\n' "cat of the message file" "$(msf "$m_cpu_cat")"
printf '  %-44s %10s   %s x cat\n' "rebuild (list with the table removed)" \
    "$(msf "$m_cpu_rebuild")" "$(ratio "$m_cpu_rebuild" "$m_cpu_cat")"
printf '  %-44s %10s\n' "list from the table" "$(msf "$(median "${cpu_list[@]}")")"
echo "load: $(uptime)"
