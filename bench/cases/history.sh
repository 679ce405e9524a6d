#!/usr/bin/env bash
# history: the history store under the work the issue names.
#  1. 200 objects tested every minute for 90 days (25.9 million results),
#     written through HistoryStore::record with simulated times and response
#     times spread as on a real network (each object 10 to 300 ms, queueing
#     delay, spikes; 1 % failures), raw retention 91 days so every result is
#     kept. HISTORY_BENCH_SPREAD=uniform draws every time anew from 10 to
#     300 ms instead (the worst case for the packing).
#  2. The availability window started cold over that database, its first
#     object's chart of the last year (its 90 days) drawn: median of 5 runs,
#     each a new process.
#  3. The real program on 20,000 objects at 10 s for 60 s, with the history
#     on (SENTROVA_HISTORY=1) and off (0): process CPU from /proc/PID/stat,
#     and the GUI thread's longest stall (a 10 ms timer) over the same minute
#     with the history on (SENTROVA_BENCH_STALL_AFTER). A program that
#     records no history (no history.db) is said so, and the store's share is
#     measured instead: the same 2,000 results a second recorded from a GUI
#     thread, CPU with the store over without, added to the program's own
#     CPU, and the stall meanwhile.
# There is no public tool that does this work; the figures are plain.
# Ends with "history-mb M" (goal at most 64), "ingest-results-per-second R"
# (goal at least 200,000), "chart-open-ms M" (goal at most 200),
# "cpu-overhead-ratio R" (goal at most 1.15) and "max-stall-ms M" (goal at
# most 50).
set -euo pipefail
export LC_ALL=C

objects="${HISTORY_BENCH_OBJECTS:-200}"
days="${HISTORY_BENCH_DAYS:-90}"
spread="${HISTORY_BENCH_SPREAD:-network}"
program_objects="${HISTORY_BENCH_PROGRAM_OBJECTS:-20000}"
program_seconds="${HISTORY_BENCH_PROGRAM_SECONDS:-60}"
dir="${HISTORY_BENCH_DIR:-/tmp/sentrova-bench-history}"

bench_build historybench sentrova startupbench
bin="$BENCH_BUILD/bin"

rm -rf -- "$dir"
mkdir -p "$dir/store"

# 1. Writing.
out="$("$bin/historybench" ingest "$dir/store" "$objects" "$days" "$spread")"
echo "$out" >&2
results=$(echo "$out" | awk '$1 == "results" { print $2 }')
seconds=$(echo "$out" | awk '$1 == "ingest-seconds" { print $2 }')
bytes=$(echo "$out" | awk '$1 == "history-bytes" { print $2 }')

# 2. The chart from a cold start.
end=$((1735689600 + days * 86400))
charts=()
for run in 1 2 3 4 5; do
  line="$(QT_QPA_PLATFORM=offscreen "$bin/historybench" chart "$dir/store" "$end")"
  echo "run $run: $line" >&2
  charts+=("$(echo "$line" | awk '{ print $2 }')")
done
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

# 3. The program with the history on and off.
mkdir -p "$dir/program/home" "$dir/program/runtime"
chmod 700 "$dir/program/runtime"
"$bin/startupbench" "$dir/program" "$program_objects" >/dev/null
"$bin/historybench" retime "$dir/program/project.snv" 10 >&2
ticks=$(getconf CLK_TCK)
cpu_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
program_cpu() { # $1: SENTROVA_HISTORY value; prints CPU seconds of the steady minute
  # (the program's own output, with its max-stall-ms line, goes to stdout-$1.txt)
  rm -f "$dir/program/data/data.log" "$dir/program/data/history.db"*
  env QT_QPA_PLATFORM=offscreen HOME="$dir/program/home" XDG_CONFIG_HOME="$dir/program/config" \
    XDG_DATA_HOME="$dir/program/home/.local/share" XDG_RUNTIME_DIR="$dir/program/runtime" \
    SENTROVA_HOME="$dir/program/data" SENTROVA_HISTORY="$1" SENTROVA_BENCH_STALL_AFTER=10 LC_ALL=C.UTF-8 \
    "$bin/sentrova" "$dir/program/project.snv" >"$dir/program/stdout-$1.txt" 2>"$dir/program/stderr.txt" &
  local pid=$!
  sleep 10 # opening the project and the first round of tests
  local c0; c0=$(cpu_of "$pid")
  sleep "$program_seconds"
  local c1; c1=$(cpu_of "$pid")
  kill -TERM "$pid"; wait "$pid" || true
  awk -v a="$c0" -v b="$c1" -v t="$ticks" 'BEGIN { printf "%.3f", (b - a) / t }'
}
cpu_off=$(program_cpu 0)
cpu_on=$(program_cpu 1)
echo "program CPU over ${program_seconds} s: history off $cpu_off s, on $cpu_on s" >&2
wired=no
[ -f "$dir/program/data/history.db" ] && wired=yes

if [ "$wired" = yes ]; then
  ratio=$(awk -v a="$cpu_on" -v b="$cpu_off" 'BEGIN { printf "%.3f", a / b }')
  stall=$(awk '$1 == "max-stall-ms" { print $2 }' "$dir/program/stdout-1.txt")
  echo "program stall over the minute: history off $(awk '$1 == "max-stall-ms" { print $2 }' \
    "$dir/program/stdout-0.txt") ms, on $stall ms" >&2
else
  load_off="$("$bin/historybench" load "$program_seconds" "$program_objects" 10)"
  load_on="$("$bin/historybench" load "$program_seconds" "$program_objects" 10 "$dir/load")"
  echo "store alone: without $load_off; with $load_on" >&2
  stall=$(echo "$load_on" | awk '{ print $4 }')
  echo "note: the program does not record history yet (no history.db with SENTROVA_HISTORY=1);" \
       "cpu-overhead-ratio is the program's CPU plus the store's share, over the program's CPU" >&2
  ratio=$(awk -v p="$cpu_off" -v on="$(echo "$load_on" | awk '{ print $2 }')" \
    -v off="$(echo "$load_off" | awk '{ print $2 }')" 'BEGIN { printf "%.3f", (p + on - off) / p }')
fi

echo "objects $objects, days $days, spread $spread; program $program_objects objects at 10 s, wired $wired"
awk -v b="$bytes" 'BEGIN { printf "history-mb %.1f\n", b / 1048576 }'
awk -v n="$results" -v s="$seconds" 'BEGIN { printf "ingest-results-per-second %d\n", n / s }'
echo "chart-open-ms $(median "${charts[@]}")"
echo "cpu-overhead-ratio $ratio"
echo "max-stall-ms $stall"
