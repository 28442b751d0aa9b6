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
set -euo pipefail
build=${1:-build/release}
runs=${2:-9}
nollex=$build/src/app/nollex
data=${NOLLEX_BENCH_DIR:-/tmp/nollex-bench-store/}
[ -x "$nollex" ] || { echo "no $nollex: build first" >&2; exit 1; }
if [ ! -f "$data/Full.MBX" ] || [ ! -f "$data/Full.toc" ]; then
    NOLLEX_BENCH_DIR=$data "$build/bench/bench_store" --benchmark_filter=CatFullToc >/dev/null
fi

work=$(mktemp -d /tmp/nollex-bench-processes.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/mail"
ln "$data/Full.MBX" "$work/mail/Full.MBX" 2>/dev/null || cp "$data/Full.MBX" "$work/mail/Full.MBX"
export NOLLEX="$work/mail"
export QT_QPA_PLATFORM=offscreen
mbx="$work/mail/Full.MBX"
toc="$work/mail/Full.toc"

# Milliseconds taken by a command, its output discarded.
ms() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}

"$nollex" --batch list "$mbx" >/dev/null 2>&1  # builds the table once, warms the files
cat "$mbx" "$toc" >/dev/null
messages=$("$nollex" --batch list "$mbx" 2>/dev/null | wc -l)

declare -a cat_mbx rebuild list start cat_toc
for ((i = 0; i < runs; i++)); do
    cat_mbx+=("$(ms cat "$mbx")")
    rm -f "$toc"
    rebuild+=("$(ms "$nollex" --batch list "$mbx")")
    cat_toc+=("$(ms cat "$toc")")
    list+=("$(ms "$nollex" --batch list "$mbx")")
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
echo "load: $(uptime)"
