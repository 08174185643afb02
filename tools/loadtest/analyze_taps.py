#!/usr/bin/env python3
"""Matches each tap of remote_load (TAP <ns> <index>) with the OSC command that reached the Live simulator
(RECV <ns> /live/song/prepare_from|jump_to_time ...), in order, and prints the tap-to-datagram latencies.

    analyze_taps.py taps.txt simulator.log
"""
import sys


def main():
    taps = []
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "TAP":
                taps.append(int(parts[1]))
    commands = []
    with open(sys.argv[2]) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[0] == "RECV" and parts[2] in ("/live/song/prepare_from",
                                                                       "/live/song/jump_to_time"):
                commands.append(int(parts[1]))
    if len(commands) != len(taps):
        print(f"warning: {len(taps)} taps but {len(commands)} section commands; matching the first "
              f"{min(len(taps), len(commands))} in order", file=sys.stderr)
    lat = sorted((c - t) / 1000.0 for t, c in zip(taps, commands))
    if not lat:
        print("tap_to_osc count=0")
        return 1
    if lat[0] < 0:
        print("error: a command arrived before its tap; the logs do not line up", file=sys.stderr)
        return 1

    def pct(p):
        return lat[min(len(lat) - 1, int(p / 100.0 * len(lat)))]

    print(f"tap_to_osc count={len(lat)} p50_us={pct(50):.0f} p90_us={pct(90):.0f} p99_us={pct(99):.0f} "
          f"max_us={lat[-1]:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
