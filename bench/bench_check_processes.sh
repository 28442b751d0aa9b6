#!/bin/bash
# The mail check as whole processes, against mpop, on the same private
# Dovecot and the same mail: `nollex --batch check` (every attachment decoded
# to a file) and `mpop` (into an mbox file), alternating, each run on a
# freshly filled server, once as shipped (both sync to disk) and once with
# syncing off on both sides (eatmydata), which leaves the protocol and
# processing cost. Prints the medians (wall time, client CPU, peak memory)
# and the ratios.
#
# Usage: bash bench/bench_check_processes.sh [BUILD_DIR] [RUNS] [COUNTS...]
#   defaults: build/release, 3 runs, 2000 and 20000 messages
#   NOLLEX_BENCH_MODES="nosync" (or "sync") runs only that half.
# Needs root and the Debian packages dovecot-pop3d, mpop, eatmydata, time.
# The generated mail is kept in $NOLLEX_BENCH_DIR (default
# /tmp/nollex-bench-check/) for later runs; the runs work under $TMPDIR
# (default /tmp), which must be on the same file system. For a profile, NOLLEX_BENCH_WRAP
# puts a command before nollex (e.g. "perf record -g -o /tmp/check.data");
# its times then say nothing.
set -euo pipefail
build=${1:-build/release}
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2000 20000)
modes=${NOLLEX_BENCH_MODES:-nosync sync}
root=$(cd "$(dirname "$0")/.." && pwd)
nollex=$(realpath "$build/src/app/nollex")
corpora=${NOLLEX_BENCH_DIR:-/tmp/nollex-bench-check/}
[ -x "$nollex" ] || { echo "no $nollex: build first" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root (Dovecot serves the mail as nobody)" >&2; exit 1; }
for tool in /usr/sbin/dovecot /usr/bin/mpop /usr/bin/eatmydata /usr/bin/time; do
    [ -x "$tool" ] || { echo "needs $tool (bash scripts/setup.sh)" >&2; exit 1; }
done
mkdir -p "$corpora"

# The server's mail and the clients' output go under $TMPDIR, on the file
# system of the corpus (the server's mailbox is filled with hard links).
work=$(mktemp -d "${TMPDIR:-/tmp}/nollex-bench-check-run.XXXXXX")
dovecot_pid=
cleanup() {
    if [ -n "$dovecot_pid" ]; then
        kill "$dovecot_pid" 2>/dev/null || true
        wait "$dovecot_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A private Dovecot as the tests start one (tests/support/dovecot.cpp).
chmod 0711 "$work"
maildir=$work/mail/alice/Maildir
mkdir -p "$maildir"/{cur,new,tmp} "$work/run" "$work/state"
chown -R nobody:nogroup "$work/mail"
echo "alice:{PLAIN}secret" >"$work/passwd"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/dovecot.conf" <<EOF
protocols = pop3
listen = 127.0.0.1
base_dir = $work/run
state_dir = $work/state
log_path = $work/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_failure_delay = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN $work/passwd
}
userdb {
  driver = static
  args = uid=$(id -u nobody) gid=$(id -g nobody) home=$work/mail/%u
}
mail_location = maildir:~/Maildir
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $port
  }
}
service anvil {
  chroot =
}
EOF
/usr/sbin/dovecot -F -c "$work/dovecot.conf" >"$work/dovecot.out" 2>&1 &
dovecot_pid=$!
for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
done

# The server's mailbox, filled afresh from the corpus (hard links) with the
# server's index removed, so every run finds the same server state.
refill() {
    local corpus=$1
    find "$maildir" -mindepth 1 -maxdepth 1 -name 'dovecot*' -exec rm -f {} +
    find "$maildir/cur" "$maildir/new" "$maildir/tmp" -type f -delete
    cp -l "$corpus"/* "$maildir/new/"
}
left_on_server() { find "$maildir/cur" "$maildir/new" -type f | wc -l; }

# Runs one client ($1: nollex or mpop, $2: sync or nosync) and appends
# "wall_ms cpu_ms rss_kb" to $work/times.$1.$2.
client() {
    local who=$1 mode=$2 dir=$work/client
    rm -rf "$dir"
    mkdir -p "$dir"
    local prefix=()
    [ "$mode" = nosync ] && prefix=(eatmydata)
    local cmd
    if [ "$who" = nollex ]; then
        printf '[Configurations]\r\nPOPAccount=alice@127.0.0.1\r\nPOPPort=%s\r\nAutoReceiveAttachments=1\r\n[Switches]\r\nSavePassword=1\r\nAlert=0\r\n[Miscellaneous]\r\nNetworkTimeout=60\r\n' \
            "$port" >"$dir/NOLLEX.INI"
        printf 'SavePasswordText=c2VjcmV0\r\n' >"$dir/SECRETS.DAT"
        chmod 0600 "$dir/SECRETS.DAT"
        # shellcheck disable=SC2206
        local wrap=(${NOLLEX_BENCH_WRAP:-})
        cmd=(env -u DISPLAY NOLLEX_NO_SECRET_SERVICE=1 "${wrap[@]}" "$nollex" --batch --dir "$dir/" check)
    else
        printf 'account bench\nhost 127.0.0.1\nport %s\nauth user\nuser alice\npassword secret\ntls off\nkeep off\nuidls_file %s\ndelivery mbox %s\n' \
            "$port" "$dir/uidls" "$dir/out.mbox" >"$dir/mpoprc"
        chmod 0600 "$dir/mpoprc"
        : >"$dir/out.mbox"
        cmd=(mpop -q -C "$dir/mpoprc" bench)
    fi
    sync
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f '%U %S %M' -o "$work/usage" "${prefix[@]}" "${cmd[@]}" \
        </dev/null >"$work/client.out" 2>&1 || { echo "$who failed:" >&2; cat "$work/client.out" >&2; exit 1; }
    end=$(date +%s%N)
    local left
    left=$(left_on_server)
    [ "$left" = 0 ] || { echo "$who left $left messages on the server" >&2; exit 1; }
    read -r user system rss <"$work/usage"
    echo "$(((end - start) / 1000000)) $(awk -v u="$user" -v s="$system" 'BEGIN { printf "%d", (u + s) * 1000 }') $rss" \
        >>"$work/times.$who.$mode"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
column_median() { awk -v c="$2" '{print $c}' "$1" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

for count in "${counts[@]}"; do
    corpus=$corpora/corpus-$count
    if [ ! -f "$corpus.bytes" ]; then
        rm -rf "$corpus"
        python3 "$root/bench/check_corpus.py" "$corpus" "$count" >"$corpus.bytes"
        chown -R nobody:nogroup "$corpus"
    fi
    rm -f "$work"/times.*
    for ((run = 0; run < runs; run++)); do
        for mode in $modes; do
            # Alternating, and each side first in turn.
            if ((run % 2 == 0)); then order=(nollex mpop); else order=(mpop nollex); fi
            for who in "${order[@]}"; do
                refill "$corpus"
                client "$who" "$mode"
            done
        done
    done
    echo "$count messages, $(awk '{printf "%.0f", $1 / 1e6}' "$corpus.bytes") MB; medians of $runs alternating runs:"
    printf '  %-34s %10s %10s %8s   %10s %10s %8s\n' "" "nollex" "mpop" "ratio" "nollex CPU" "mpop CPU" "ratio"
    for mode in $modes; do
        label="syncing off (eatmydata, both)"
        [ "$mode" = sync ] && label="as shipped (both sync)"
        nw=$(column_median "$work/times.nollex.$mode" 1)
        mw=$(column_median "$work/times.mpop.$mode" 1)
        nc=$(column_median "$work/times.nollex.$mode" 2)
        mc=$(column_median "$work/times.mpop.$mode" 2)
        printf '  %-34s %8s ms %7s ms %8s   %7s ms %7s ms %8s\n' "$label" "$nw" "$mw" "$(ratio "$nw" "$mw")" \
            "$nc" "$mc" "$(ratio "$nc" "$mc")"
    done
    printf '  %-34s %7s MB %7s MB\n' "peak memory" \
        "$(column_median "$work/times.nollex.${modes%% *}" 3 | awk '{printf "%.1f", $1 / 1024}')" \
        "$(column_median "$work/times.mpop.${modes%% *}" 3 | awk '{printf "%.1f", $1 / 1024}')"
done
echo "load: $(uptime)"
