#!/usr/bin/env bash
# Measures the LAN remote of the real program (build/bin/mavrin) against the Live simulator with 300
# sections, with a throwaway HOME:
#   1. GET /api/state with 100 simulated remotes (4 state reads + 1 heartbeat a second each, keep-alive),
#      then the same load against a minimal Node.js server answering the same snapshot bytes;
#   2. tap to OSC: POST /api/select/<i> to the datagram reaching the simulator, with 50 remotes polling;
#   3. idle resident memory and CPU of the program with Live silent (no simulator).
# Nothing is asserted; the numbers are printed, together with the machine's load.
#
#   tools/loadtest/run_loadtest.sh [build-dir] [seconds-per-run]
# Needs TCP 8765 and 8766 and UDP 11000 and 11001 free (it uses the program's fixed ports).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-30}
bin=$build/bin/mavrin
out=$(mktemp -d -t mavrin-load.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$out/home"
}
trap cleanup EXIT

[ -x "$bin" ] || { echo "no $bin: build the 'mavrin' target first" >&2; exit 1; }
if ss -ltn | grep -qE ':(8765|8766)\b' || ss -lun | grep -qE ':(11000|11001)\b'; then
    echo "a port the run needs is taken (TCP 8765/8766, UDP 11000/11001):" >&2
    ss -ltnup | grep -E ':(8765|8766|11000|11001)\b' >&2
    exit 1
fi

g++ -O2 -std=c++20 -o "$out/remote_load" tools/loadtest/remote_load.cpp
mkdir -p "$out/home/.mavrin"
echo '{"setup_completed": true}' > "$out/home/.mavrin/setup_state.json" # skip the first-run wizard
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

start_program() {
    HOME="$out/home" "$bin" > "$out/mavrin-$1.log" 2>&1 &
    mavrin_pid=$!
    pids+=("$mavrin_pid")
}
stop_program() {
    kill "$mavrin_pid" 2>/dev/null || true
    wait "$mavrin_pid" 2>/dev/null || true
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
machine() { echo "machine: $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"; }

echo "results in $out"
machine

python3 tools/live_simulator.py --sections 300 --log-commands > "$out/simulator.log" 2>&1 &
sim_pid=$!
pids+=("$sim_pid")
start_program load
for _ in $(seq 100); do
    if curl -fs http://127.0.0.1:8765/api/state 2>/dev/null | python3 -c \
        'import json,sys; sys.exit(0 if len(json.load(sys.stdin)["cues"]) == 300 else 1)' 2>/dev/null; then
        break
    fi
    sleep 0.2
done
curl -fs http://127.0.0.1:8765/api/state > "$out/snapshot.json"
echo "snapshot: $(wc -c < "$out/snapshot.json") bytes, 300 sections"
node tools/loadtest/node_reference_server.js 8766 "$out/snapshot.json" > "$out/node.log" 2>&1 &
node_pid=$!
pids+=("$node_pid")
sleep 0.5

echo "== 1. state reads, 100 remotes =="
for target in mavrin:8765 node:8766; do
    name=${target%%:*}
    port=${target##*:}
    pid=$([ "$name" = mavrin ] && echo "$mavrin_pid" || echo "$node_pid")
    before=$(cpu_ticks "$pid")
    "$out/remote_load" --port "$port" --remotes 100 --duration "$seconds" --warmup 3 --label "$name" | tee -a "$out/state.txt"
    after=$(cpu_ticks "$pid")
    echo "$name cpu: $(python3 -c "print(f'{($after - $before) / $(getconf CLK_TCK) / ($seconds + 3) * 100:.1f}')")% of one core" |
        tee -a "$out/state.txt"
done
machine

echo "== 2. tap to OSC, 50 remotes polling =="
: > "$out/taps.txt"
"$out/remote_load" --port 8765 --remotes 50 --duration "$seconds" --warmup 3 --tap-interval-ms 200 \
    --tap-sections 300 --tap-log "$out/taps.txt" --label mavrin-50
sleep 0.5
python3 tools/loadtest/analyze_taps.py "$out/taps.txt" "$out/simulator.log"
machine
stop_program
kill "$sim_pid" 2>/dev/null || true

echo "== 3. idle, Live silent =="
start_program idle
sleep 20 # start-up done, timers in their steady rhythm
before=$(cpu_ticks "$mavrin_pid")
sleep "$seconds"
after=$(cpu_ticks "$mavrin_pid")
rss=$(awk '/VmRSS/ {print $2}' "/proc/$mavrin_pid/status")
threads=$(awk '/Threads/ {print $2}' "/proc/$mavrin_pid/status")
python3 -c "print(f'idle: rss={$rss / 1024:.1f} MB, cpu={($after - $before) / $(getconf CLK_TCK) / $seconds * 100:.2f}% of one core over ${seconds} s, threads=$threads')"
machine
stop_program
