#!/usr/bin/env bash
# Starts Mavrin for a try-out: against Live when something already listens on UDP 11000 (Live with our
# control surface), otherwise against the bundled Live simulator. A throwaway HOME keeps the user's own
# settings and Live library untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin/mavrin}

sim_pid=
home=$(mktemp -d -t mavrin-home.XXXXXX)
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

if command -v ss >/dev/null 2>&1 && ss -lun 2>/dev/null | grep -q '127.0.0.1:11000\b\|\*:11000\b\|0.0.0.0:11000\b'; then
    echo "Something listens on UDP 11000 already (Live?): using it."
else
    echo "No Live on UDP 11000: starting the Live simulator."
    python3 tools/live_simulator.py &
    sim_pid=$!
    sleep 0.5
fi

launcher=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "$(uname)" != Darwin ]; then
    echo "No display: running under xvfb-run (the window is invisible; use the web remote on http://127.0.0.1:8765)."
    launcher=(xvfb-run -a)
fi
HOME="$home" "${launcher[@]}" "$bin"
