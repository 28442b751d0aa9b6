#!/bin/bash
# Filing as whole processes, alternating in one run on warm files:
#   move     nollex --batch move of 10,000 messages (about 120 MB) from In to
#            another mailbox (appended, fsynced, both tables written)
#   cat+sync cat appending the same bytes to a file, then sync of that file
#   filter   nollex --batch filter In: 20 manual rules over 50,000 messages
#            (messages per second and MB per second of message text)
#   cat      cat of the 50,000-message file, the floor of any reader
# Usage: bash bench/bench_filing.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build/release}
runs=${2:-5}
nollex=$(realpath "$build/src/app/nollex")
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$nollex" ] || { echo "no $nollex: build first" >&2; exit 1; }
work=$(mktemp -d /tmp/nollex-bench-filing.XXXXXX)
trap 'rm -rf "$work"' EXIT

ms() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# ---- move -------------------------------------------------------------------
move=$work/move
mkdir "$move"
python3 "$here/filing_corpus.py" "$move/In.MBX" 10000 12000
"$nollex" --batch --dir "$move" list In >/dev/null
printf 'Box,BOX.MBX,M\r\n' >>"$move/descmap.pce"
: >"$move/BOX.MBX"
"$nollex" --batch --dir "$move" --rebuild list Box >/dev/null 2>&1
cp "$move/In.toc" "$work/In.toc.saved"
cp "$move/BOX.toc" "$work/BOX.toc.saved"
bytes=$(stat -c %s "$move/In.MBX")
indexes=$(seq 0 9999)
declare -a t_move t_cat
for ((i = 0; i < runs; i++)); do
    cp "$work/In.toc.saved" "$move/In.toc"
    cp "$work/BOX.toc.saved" "$move/BOX.toc"
    : >"$move/BOX.MBX"
    touch -r "$move/In.toc" "$move/In.MBX"
    touch -r "$move/BOX.toc" "$move/BOX.MBX"
    # shellcheck disable=SC2086
    t_move+=("$(ms "$nollex" --batch --dir "$move" move In $indexes --to Box)")
    : >"$work/copy.MBX"
    t_cat+=("$(ms sh -c "cat '$move/In.MBX' >>'$work/copy.MBX' && sync '$work/copy.MBX'")")
done
moved=$("$nollex" --batch --dir "$move" list Box 2>/dev/null | wc -l)
m_move=$(median "${t_move[@]}")
m_cat=$(median "${t_cat[@]}")
rm -rf "$move"

# ---- filter -----------------------------------------------------------------
filter=$work/filter
mkdir "$filter"
python3 "$here/filing_corpus.py" "$filter/In.MBX" 50000 2000
"$nollex" --batch --dir "$filter" list In >/dev/null
rules=""
for word in alpha beta gamma delta report meeting budget schedule; do
    rules+="rule $word\r\nmanual\r\nheader Subject:\r\nverb is\r\nvalue $word\r\n"
done
for n in 1 2 3 4 5 6; do
    rules+="rule sender $n\r\nmanual\r\nheader From:\r\nverb contains\r\nvalue nobody$n@\r\n"
done
rules+="rule list\r\nmanual\r\nheader List-Id:\r\nverb contains\r\nvalue other.lists\r\n"
rules+="rule any\r\nmanual\r\nheader \xabAny Header\xbb\r\nverb contains\r\nvalue x-spam\r\n"
rules+="rule body\r\nmanual\r\nheader \xabBody\xbb\r\nverb contains\r\nvalue unsubscribe now\r\n"
rules+="rule recipients\r\nmanual\r\nheader \xabAny Recipient\xbb\r\nverb contains\r\nvalue boss@\r\n"
rules+="rule ends\r\nmanual\r\nheader Subject:\r\nverb ends\r\nvalue zzz\r\n"
rules+="rule invoices\r\nmanual\r\nsubject [inv] &\r\nheader Subject:\r\nverb starts\r\nvalue invoice\r\nconjunction unless\r\nheader Subject:\r\nverb contains\r\nvalue [inv]\r\n"
printf "$rules" >"$filter/filters.pce"
fbytes=$(stat -c %s "$filter/In.MBX")
cp "$filter/In.toc" "$work/In.toc.filter"
declare -a t_filter t_read
for ((i = 0; i < runs; i++)); do
    cp "$work/In.toc.filter" "$filter/In.toc"
    touch -r "$filter/In.toc" "$filter/In.MBX"
    t_filter+=("$(ms "$nollex" --batch --dir "$filter" filter In)")
    t_read+=("$(ms cat "$filter/In.MBX")")
done
m_filter=$(median "${t_filter[@]}")
m_read=$(median "${t_read[@]}")

rate() { awk -v b="$1" -v us="$2" 'BEGIN { printf "%.0f", (us > 0 ? b / us : 0) }'; }
echo "machine load: $(uptime)"
echo "move of 10,000 messages ($((bytes / 1048576)) MB, $moved listed in Box afterwards), median of $runs:"
echo "  nollex move          $((m_move / 1000)) ms"
echo "  cat >> file && sync  $((m_cat / 1000)) ms"
echo "  ratio                $(awk -v a="$m_move" -v b="$m_cat" 'BEGIN { printf "%.2f", a / b }')"
echo "filter run of 20 rules over 50,000 messages ($((fbytes / 1048576)) MB), median of $runs:"
echo "  nollex filter        $((m_filter / 1000)) ms: $(rate 50000000000 "$m_filter") messages/s (whole process), $(rate "$fbytes" "$m_filter") MB/s"
echo "  cat of the file      $((m_read / 1000)) ms"
