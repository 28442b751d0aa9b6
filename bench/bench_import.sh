#!/bin/bash
# Importing an mbox file, whole processes alternating in one run on the same
# warm source file:
#   nollex   nollex --batch import SRC into a fresh mail directory
#   cat      cat SRC > a file in the same directory
#   python   Python's mailbox module copying every message of SRC to a new mbox
# then a 100,000-message mbox: nollex's time and peak memory (maximum
# resident set size), the same for cat.
# Every side runs under eatmydata, so no side pays for fsync: the question is
# the work done on the bytes, not the disk.
# Usage: bash bench/bench_import.sh [BUILD_DIR] [RUNS] [SIZE_MB]
set -euo pipefail
build=${1:-build/release}
runs=${2:-3}
size_mb=${3:-1024}
nollex=$(realpath "$build/src/app/nollex")
[ -x "$nollex" ] || { echo "no $nollex: build first" >&2; exit 1; }
work=${NOLLEX_BENCH_DIR:-/tmp/nollex-bench-import}
mkdir -p "$work"
eat=$(command -v eatmydata || true)

# Messages of 1 to 40 KB (about 20 KB on average), some with "From " lines
# in their bodies, written the way an mbox writer quotes them.
generate() {
    local target=$1 mb=$2 count=$3
    /usr/bin/python3 - "$target" "$mb" "$count" <<'EOF'
import random, sys
target, mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
words = "the quick brown fox jumps over a lazy dog while mail keeps coming in".split()
lines = [" ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) for _ in range(4096)]
limit = mb << 20
written = 0
n = 0
with open(target, "w") as out:
    while (count and n < count) or (not count and written < limit):
        body = []
        size = rng.randint(200, 800) if count else rng.randint(1024, 40 * 1024)
        got = 0
        while got < size:
            line = rng.choice(lines)
            if rng.random() < 0.01:
                line = ">From " + line
            body.append(line)
            got += len(line) + 1
        text = ("From sender%d@example.com Mon Jan  3 21:05:%02d 1994\n"
                "From: Sender %d <sender%d@example.com>\nTo: you@example.com\n"
                "Subject: message %d\nMessage-ID: <%d@bench.example.com>\n"
                "Date: Mon, 03 Jan 1994 21:05:00 -0500\n\n%s\n\n") % (
            n % 100, n % 60, n % 100, n % 100, n, n, "\n".join(body))
        out.write(text)
        written += len(text)
        n += 1
print(n)
EOF
}

src="$work/source.mbox"
if [ ! -f "$src" ] || [ "$(stat -c %s "$src")" -lt $(((size_mb - 1) << 20)) ]; then
    echo "generating $size_mb MB mbox..." >&2
    generate "$src" "$size_mb" 0 >/dev/null
fi
many="$work/many.mbox"
[ -f "$many" ] || generate "$many" 0 100000 >/dev/null

cat > "$work/mbox_copy.py" <<'EOF'
import mailbox, sys
source = mailbox.mbox(sys.argv[1])
target = mailbox.mbox(sys.argv[2], create=True)
target.lock()
for message in source:
    target.add(message)
target.flush()
target.unlock()
EOF

# Seconds and peak memory (KB) of a command: "S KB".
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" ${eat:+$eat} "$@" >/dev/null 2>&1 || true
    cat "$work/time"
}
fresh() {
    rm -rf "$work/mail" "$work/copy.mbox" "$work/cat.out"
    mkdir -p "$work/mail"
}

cat "$src" >/dev/null  # warm
uptime
echo "source: $(stat -c %s "$src") bytes, $(grep -c '^From ' "$src") messages"
printf '%-4s %12s %12s %12s %8s %8s\n' run nollex_s cat_s python_s n/cat n/py
for run in $(seq 1 "$runs"); do
    fresh
    n=$(measure "$nollex" --batch --dir "$work/mail" import "$src" --to Bench)
    fresh
    c=$(measure sh -c "cat '$src' > '$work/cat.out'")
    fresh
    p=$(measure /usr/bin/python3 "$work/mbox_copy.py" "$src" "$work/copy.mbox")
    ns=${n% *}; cs=${c% *}; ps=${p% *}
    printf '%-4s %12s %12s %12s %8.2f %8.3f\n' "$run" "$ns" "$cs" "$ps" \
        "$(echo "$ns / $cs" | bc -l)" "$(echo "$ns / $ps" | bc -l)"
    echo "     peak KB: nollex ${n#* } cat ${c#* } python ${p#* }"
done
fresh

echo "100,000 messages: $(stat -c %s "$many") bytes"
for run in $(seq 1 "$runs"); do
    fresh
    n=$(measure "$nollex" --batch --dir "$work/mail" import "$many" --to Many)
    fresh
    c=$(measure sh -c "cat '$many' > '$work/cat.out'")
    echo "run $run: nollex ${n% *} s, peak ${n#* } KB; cat ${c% *} s, peak ${c#* } KB"
done
ls "$work/mail" | grep -c MBX || true
fresh
uptime
