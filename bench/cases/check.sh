#!/usr/bin/env bash
# check [N]: `sentrova --check` (Release) on a project of N objects on
# loopback (5,000 unless given): a third TCP Connect to live listeners, a
# third Ping 127.0.0.1, a third File/Folder Present on existing files. Times
# the whole command from outside, start to end, median of 3 runs; every
# object must pass (exit status 0, "SENTROVA OK - N of N ok"). There is no
# public tool that tests a whole project at once, so the figure is plain.
# Ends with "objects N" and "check-seconds S" (goal: at most 2 for 5,000).
set -euo pipefail
export LC_ALL=C

objects="${1:-5000}"
case "$objects" in
  ''|*[!0-9]*) echo "usage: bench/run.sh check [OBJECTS]" >&2; exit 2 ;;
esac
runs=3
work="$(mktemp -d /tmp/sentrova-bench-check.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

bench_build sentrova startupbench
prog="$BENCH_BUILD/bin/sentrova"
py=/usr/bin/python3

# Four live listeners that accept and close, with a deep queue.
cat > "$work/live.py" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(4096)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    c, _ = s.accept()
    c.close()
PY
ports=()
for i in 1 2 3 4; do
  "$py" "$work/live.py" "$work/live$i.port" & pids+=($!)
done
for i in 1 2 3 4; do
  for _ in $(seq 100); do [ -s "$work/live$i.port" ] && break; sleep 0.05; done
  ports+=("$(cat "$work/live$i.port")")
done

mkdir -p "$work/home" "$work/runtime"; chmod 700 "$work/runtime"
"$BENCH_BUILD/bin/startupbench" "$work" "$objects" --check "${ports[@]}" >/dev/null

stores() { (cd "$work" && find data config -type f -exec md5sum {} + | sort); }
before=$(stores)
now_ns() { date +%s%N; }
secs=()
for run in $(seq "$runs"); do
  t0=$(now_ns)
  status=0
  env -u DISPLAY -u QT_QPA_PLATFORM HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/runtime" SENTROVA_HOME="$work/data" \
    "$prog" --check "$work/project.snv" > "$work/out.txt" 2> "$work/err.txt" || status=$?
  t1=$(now_ns)
  first=$(head -1 "$work/out.txt")
  if [ "$status" -ne 0 ] || [[ "$first" != "SENTROVA OK - $objects of $objects ok |"* ]]; then
    echo "check: status $status, \"$first\" (run $run)" >&2
    grep -v '^OK' "$work/out.txt" | head -5 >&2
    head -5 "$work/err.txt" >&2
    exit 1
  fi
  secs+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')")
  echo "run $run: $first; from launch ${secs[-1]} s" >&2
done
# Nothing was written: the stores and the options are as they were.
if [ "$(stores)" != "$before" ]; then
  echo "check: the data or options folder changed" >&2
  exit 1
fi

median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
echo "median of $runs runs"
echo "objects $objects"
echo "check-seconds $(median "${secs[@]}")"
