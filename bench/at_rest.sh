#!/usr/bin/env bash
# The backend at rest: the Linux program on the simulated desktop, without a
# browser and untouched, measured over N seconds after it settled. Prints its
# threads, its share of one core and its wake-ups per second (context
# switches of all its threads), beside an idle `sleep` as the floor.
#
#   bench/at_rest.sh [path/to/mirevo] [seconds]
set -euo pipefail
exe=${1:-build/mirevo}
seconds=${2:-30}
settle=5
ticks=$(getconf CLK_TCK)

root=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
MIREVO_SIM_ROOT="$root" "$exe" --no-browser --page-port "$port" >"$root/out.log" 2>&1 &
backend=$!
sleep 1000 &
peer=$!
trap 'kill "$backend" "$peer" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$root"' EXIT

# utime + stime of the process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Voluntary and involuntary context switches of all its threads.
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n + 0 }'
}

sleep "$settle"
kill -0 "$backend" || { cat "$root/out.log"; exit 1; }
declare -A cpu0 sw0
for pid in "$backend" "$peer"; do
    cpu0[$pid]=$(cpu_ticks "$pid")
    sw0[$pid]=$(switches "$pid")
done
sleep "$seconds"
printf '%-10s %8s %10s %12s\n' process threads "cpu %" "wake-ups/s"
for pid in "$backend" "$peer"; do
    name=$([ "$pid" = "$backend" ] && echo mirevo || echo sleep)
    threads=$(ls "/proc/$pid/task" | wc -l)
    cpu=$(( $(cpu_ticks "$pid") - cpu0[$pid] ))
    sw=$(( $(switches "$pid") - sw0[$pid] ))
    awk -v n="$name" -v t="$threads" -v c="$cpu" -v s="$sw" -v hz="$ticks" -v secs="$seconds" \
        'BEGIN { printf "%-10s %8d %10.3f %12.1f\n", n, t, 100 * c / hz / secs, s / secs }'
done
