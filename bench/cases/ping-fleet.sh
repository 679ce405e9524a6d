#!/usr/bin/env bash
# ping-fleet: the real program (Release) offscreen with Auto Start on 1,000
# ping objects on live loopback addresses (127.0.0.1 to 127.0.3.232) and 100
# on loopback addresses that an nftables rule silences (echo requests dropped
# on the input hook, in a table of this run, removed at the end), all with a
# 2,000 ms time-out. The program prints each row's first outcome as it comes
# and the longest stall of its GUI thread (a 10 ms timer); it ends once every
# row has an outcome. One run.
# fping pings the same 1,000 live targets once, with the fastest pacing it
# allows here (-i 0 for root, -i 1 for anyone else), one request each (-r 0).
# Our time for the live objects runs from the moment the first echo request
# to a live address is seen on the loopback (a raw socket of this script's
# watching, on CLOCK_MONOTONIC) to the moment the last live object's
# outcome is on its row (the program's trace, taken when the engine reports
# the outcome, on the same clock): sending, answering and the handling of
# every outcome, as fping's run is its start-up, sending, receiving and end.
# The program's own start-up and the reading of the project come before that
# and are in live-outcomes-seconds, which counts from the program's start.
# Ends with "live-outcomes-seconds S" (goal 1), "all-outcomes-seconds S"
# (goal 3), "max-stall-ms M" (goal 50) and "fping-ratio R" (ours over
# fping's; goal 1.5).
set -euo pipefail
export LC_ALL=C

[ "$(id -u)" -eq 0 ] || { echo "ping-fleet: needs root (nftables rule, raw ICMP socket)" >&2; exit 1; }
command -v fping >/dev/null || { echo "ping-fleet: fping is missing (scripts/install-deps.sh)" >&2; exit 1; }
command -v nft >/dev/null || { echo "ping-fleet: nft is missing (scripts/install-deps.sh)" >&2; exit 1; }

work="$(mktemp -d /tmp/sentrova-bench-pingfleet.XXXXXX)"
table="sntbench$$"
silent="127.$((200 + $$ % 50)).$(( ($$ / 50) % 256 ))."
cleanup() {
  nft delete table ip "$table" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Tables of earlier runs that were killed.
for t in $(nft list tables 2>/dev/null | awk '$2 == "ip" && $3 ~ /^sntbench[0-9]+$/ { print $3 }'); do
  kill -0 "${t#sntbench}" 2>/dev/null || nft delete table ip "$t" 2>/dev/null || true
done
nft -f - <<NFT
table ip $table {
  chain input {
    type filter hook input priority -10; policy accept;
    ip daddr ${silent}0/24 icmp type echo-request drop
  }
}
NFT

bench_build sentrova pingfleet
prog="$BENCH_BUILD/bin/sentrova"
"$BENCH_BUILD/bin/pingfleet" "$work" "$silent"

mkdir -p "$work/home" "$work/runtime"; chmod 700 "$work/runtime"
# The watcher of the first echo request, ready before the program starts.
"$BENCH_BUILD/bin/pingfleet" first-echo > "$work/first-echo.txt" &
watcher=$!
for _ in $(seq 100); do grep -q ready "$work/first-echo.txt" && break; sleep 0.05; done
grep -q ready "$work/first-echo.txt" || { echo "ping-fleet: the echo watcher did not start" >&2; exit 1; }
env QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/runtime" SENTROVA_HOME="$work/data" \
  LC_ALL=C.UTF-8 SENTROVA_EXIT_WHEN_TESTED=1 SENTROVA_BENCH_TRACE=1 \
  timeout 120 "$prog" "$work/project.snv" > "$work/trace.txt" 2> "$work/stderr.txt" \
  || { echo "ping-fleet: the program failed: $(tail -5 "$work/stderr.txt")" >&2; exit 1; }
wait "$watcher" || { echo "ping-fleet: the echo watcher saw no echo request" >&2; exit 1; }
grep -q '^tested 1100 rows' "$work/trace.txt" || { echo "ping-fleet: unexpected output" >&2; tail -3 "$work/trace.txt" >&2; exit 1; }
ok=$(grep -c ' Ping OK;;Ping' "$work/data/data.log" || true)
bad=$(grep -c ' Ping error;;Ping' "$work/data/data.log" || true)
[ "$ok" -eq 1000 ] && [ "$bad" -eq 100 ] \
  || { echo "ping-fleet: expected 1000 live and 100 silent outcomes, the log has $ok and $bad" >&2; exit 1; }

# fping on the same live targets, at its fastest pacing allowed here.
interval=0
t0=$(date +%s%N)
fping -q -r 0 -t 2000 -i "$interval" < "$work/targets.txt" 2> "$work/fping.txt" \
  || { echo "ping-fleet: fping -i $interval failed: $(tail -3 "$work/fping.txt")" >&2; exit 1; }
t1=$(date +%s%N)
fping_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
t0=$(date +%s%N)
fping -q -r 0 -t 2000 -i 1 < "$work/targets.txt" 2> /dev/null || true
t1=$(date +%s%N)
fping1_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')

first=$(awk '$1 == "outcome" { if (m == "" || $3 < m) m = $3 } END { print m }' "$work/trace.txt")
start_ms=$(awk '$1 == "clock-start-monotonic-ms" { print $2 }' "$work/trace.txt")
first_echo=$(sed -n 2p "$work/first-echo.txt")
live=$(awk '$1 == "outcome" && $2 < 1000 { if ($3 > m) m = $3 } END { printf "%.3f", m }' "$work/trace.txt")
all=$(awk '$1 == "tested" { print $5 }' "$work/trace.txt")
stall=$(awk '$1 == "max-stall-ms" { print $2 }' "$work/trace.txt")
span=$(awk -v e="$first_echo" -v s="$start_ms" -v b="$live" 'BEGIN { printf "%.4f", s / 1000 + b - e }')
echo "first echo after $(awk -v e="$first_echo" -v s="$start_ms" 'BEGIN { printf "%.3f", e - s / 1000 }') s," \
  "first outcome after $first s; the 1000 live objects took $span s, fping -i $interval $fping_s s, fping -i 1 $fping1_s s" >&2
echo "fping-i1-ratio $(awk -v a="$span" -v b="$fping1_s" 'BEGIN { printf "%.2f", a / b }')" >&2
echo "live-outcomes-seconds $live"
echo "all-outcomes-seconds $all"
echo "max-stall-ms $stall"
echo "fping-ratio $(awk -v a="$span" -v b="$fping_s" 'BEGIN { printf "%.2f", a / b }')"
