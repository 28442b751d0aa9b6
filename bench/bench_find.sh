#!/usr/bin/env bash
# Find through the message texts of about 1 GB of mail in 20 mailboxes, for
# a text that only the last message of the last mailbox holds, ignoring
# case: `nollex --batch find` beside `rg -F -i -j1` and `grep -F -i` over the
# same .MBX files, whole process against whole process, in alternating runs
# with the files in the page cache. Then Summaries Only over 100,000
# summaries (bench_find).
# Usage: bench/bench_find.sh BUILD_DIR [MEGABYTES] [ROUNDS]
# The mail is made once in $NOLLEX_BENCH_DIR (default /tmp/nollex-bench-find-text/).
set -euo pipefail
build=${1:?usage: bench_find.sh BUILD_DIR [MEGABYTES] [ROUNDS]}
megabytes=${2:-1024}
rounds=${3:-5}
data=${NOLLEX_BENCH_DIR:-/tmp/nollex-bench-find-text}
needle="Zanzibar-Quokka-7731"
query="zanzibar-quokka-7731"

if [ ! -f "$data/M20.MBX" ] || [ "$(cat "$data/.megabytes" 2>/dev/null)" != "$megabytes" ]; then
  rm -rf "$data"; mkdir -p "$data"
  python3 - "$data" "$megabytes" "$needle" <<'PY'
import os, random, sys
data, megabytes, needle = sys.argv[1], int(sys.argv[2]), sys.argv[3]
random.seed(1)
words = ("the of and to a in is it you that he was for on are with as his they be at one have "
         "this from or had by hot word but what some we can out other were all there when up use "
         "your how said an each she which do their time if will way about many then them write "
         "would like so these her long make thing see him two has look more day could go come did "
         "number sound no most people my over know water than call first who may down side been now "
         "find any new work part take get place made live where after back little only round man "
         "year came show every good me give our under name very through just form sentence great "
         "think say help low line differ turn cause much mean before move right boy old too same "
         "tell does set three want air well also play small end put home read hand port large spell "
         "add even land here must big high such follow act why ask men change went light kind off "
         "need house picture try us again animal point mother world near build self earth father").split()
lines = []
for _ in range(20000):
    line = " ".join(random.choice(words) for _ in range(random.randint(6, 13)))
    lines.append(line[0].upper() + line[1:] + ".\r\n")
pool = "".join(lines)
per_mailbox = megabytes * 1024 * 1024 // 20
with open(os.path.join(data, "descmap.pce"), "w", newline="") as m:
    m.write("In,In.MBX,S\r\nOut,Out.MBX,S\r\nTrash,Trash.MBX,S\r\n")
    for i in range(1, 21):
        m.write("Box %02d,M%02d.MBX,M\r\n" % (i, i))
for name in ("In.MBX", "Out.MBX", "Trash.MBX"):
    open(os.path.join(data, name), "w").close()
for i in range(1, 21):
    with open(os.path.join(data, "M%02d.MBX" % i), "w", newline="") as f:
        size = n = 0
        while size < per_mailbox:
            start = random.randrange(0, len(pool) - 70000)
            body = pool[start:start + random.randint(2000, 60000)]
            body = body[:body.rfind("\r\n") + 2]
            last = i == 20 and size + len(body) >= per_mailbox
            if last:
                body += "And here, at last, the %s we were looking for.\r\n" % needle
            text = ("From ???@??? Mon Jan 03 21:05:00 1994\r\nFrom: Sender %d <s%d@example.org>\r\n"
                    "Subject: Message %d of box %d\r\nDate: Mon, 3 Jan 1994 21:05:00 +0000\r\n\r\n%s"
                    % (n, n, n, i, body))
            f.write(text)
            size += len(text)
            n += 1
PY
  echo "$megabytes" > "$data/.megabytes"
fi

bytes=$(cat "$data"/*.MBX | wc -c)
nollex="$build/src/app/nollex"
# The first run builds the tables of contents; both warm the page cache.
"$nollex" --batch --dir "$data" find "$query" > /dev/null
cat "$data"/*.MBX > /dev/null

seconds() {  # wall time of the command, its output checked for the one hit
  local start end out
  start=$(date +%s.%N)
  out=$("$@" | wc -l)
  end=$(date +%s.%N)
  [ "$out" = 1 ] || { echo "expected one hit from $1, got $out" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}

declare -A times
for ((r = 0; r < rounds; r++)); do
  times[nollex]+="$(seconds "$nollex" --batch --dir "$data" find "$query") "
  times[rg]+="$(seconds rg -F -i -j1 --no-filename "$query" "$data"/M*.MBX) "
  times[grep]+="$(seconds grep -F -i -h "$query" "$data"/M*.MBX) "
done

echo "load: $(uptime)"
echo "mail: $bytes bytes in 20 mailboxes, $rounds alternating rounds (best, median)"
for tool in nollex rg grep; do
  read -r -a list <<< "${times[$tool]}"
  sorted=$(printf '%s\n' "${list[@]}" | sort -n)
  best=$(echo "$sorted" | head -1)
  median=$(echo "$sorted" | sed -n "$(( (rounds + 1) / 2 ))p")
  awk -v t="$tool" -v b="$best" -v m="$median" -v n="$bytes" \
    'BEGIN { printf "%-7s best %.3f s (%.2f GB/s)  median %.3f s (%.2f GB/s)\n", t, b, n / b / 1e9, m, n / m / 1e9 }'
  eval "best_$tool=$best"
done
awk -v a="$best_nollex" -v b="$best_rg" -v c="$best_grep" \
  'BEGIN { printf "nollex / rg time: %.2f   nollex / grep time: %.2f\n", a / b, a / c }'

"$build/bench/bench_find" --benchmark_filter=SummariesOnly
