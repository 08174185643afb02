#!/usr/bin/env python3
"""Talks to a running tools/live_simulator.py through its /sim/ test hooks.

As a module:

    from sim_client import SimClient
    with SimClient(port=11000) as sim:
        sim.set_cue_points([("Intro", 0.0), ("Chorus", 32.0)])
        state = sim.get_state()          # dict, see live_simulator.py
        sim.send("/live/song/play_from", 32.0)
        sim.wait_until(lambda s: s["is_playing"])

From the shell:

    python3 tools/sim_client.py [--port 11000] [--timeout 2] state
    python3 tools/sim_client.py cues NAME TIME [NAME TIME ...]   (no pairs: no locators)
    python3 tools/sim_client.py name TEXT
    python3 tools/sim_client.py signature NUMERATOR DENOMINATOR
    python3 tools/sim_client.py silent 1|0
    python3 tools/sim_client.py send ADDRESS [ARG ...]   (ints, floats with '.' or 'e', else text)

Exit status 1 when the simulator does not answer or rejects the request.
"""
import argparse
import ipaddress
import json
import os
import socket
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "vendor"))
from AbletonOSC.osc import decode_packet, encode_message  # noqa: E402


class SimError(RuntimeError):
    """The simulator answered "/sim/error"."""


class SimClient(object):
    def __init__(self, port=11000, host="127.0.0.1", timeout=2.0):
        if not ipaddress.IPv4Address(host).is_loopback:
            raise ValueError("the simulator is reached on loopback only, not %s" % host)
        self.address = (host, port)
        self.timeout = timeout
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.bind((host, 0))

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, address, *args):
        """Send one OSC message (for example a /live/ command) without waiting."""
        self._sock.sendto(encode_message(address, list(args)), self.address)

    def request(self, address, *args):
        """Send a /sim/ hook and return the arguments of its answer."""
        self._discard_stale_replies()
        self.send(address, *args)
        deadline = time.monotonic() + self.timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no answer to %s from the simulator on %s:%d" % ((address,) + self.address))
            self._sock.settimeout(remaining)
            try:
                data, _ = self._sock.recvfrom(65536)
            except socket.timeout:
                continue
            for reply_address, reply_args in decode_packet(data):
                if reply_address == "/sim/error":
                    raise SimError(" ".join(str(a) for a in reply_args))
                if reply_address == address:
                    return reply_args

    def get_state(self):
        return json.loads(self.request("/sim/get/state")[0])

    def set_cue_points(self, cues):
        flat = []
        for name, beats in cues:
            flat += [str(name), float(beats)]
        self.request("/sim/set/cue_points", *flat)

    def set_project_name(self, name):
        self.request("/sim/set/project_name", str(name))

    def set_signature(self, numerator, denominator):
        self.request("/sim/set/signature", int(numerator), int(denominator))

    def set_silent(self, silent=True):
        self.request("/sim/set/silent", 1 if silent else 0)

    def wait_until(self, predicate, timeout=2.0, interval=0.02):
        """Poll the state until predicate(state) is true; returns that state."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.get_state()
            if predicate(state):
                return state
            if time.monotonic() >= deadline:
                raise TimeoutError("simulator state never matched; last: %s" % json.dumps(state)[:500])
            time.sleep(interval)

    def _discard_stale_replies(self):
        # An answer that came after an earlier request had given up must not
        # be taken for the answer to this one.
        self._sock.setblocking(False)
        try:
            while True:
                self._sock.recvfrom(65536)
        except (BlockingIOError, InterruptedError):
            pass


def _typed(word):
    for convert in (int, float):
        try:
            return convert(word)
        except ValueError:
            pass
    return word


def main(argv=None):
    parser = argparse.ArgumentParser(description="Drive a running Live simulator.")
    parser.add_argument("--port", type=int, default=11000)
    parser.add_argument("--timeout", type=float, default=2.0)
    parser.add_argument("command", choices=["state", "cues", "name", "signature", "silent", "send"])
    parser.add_argument("args", nargs="*")
    options = parser.parse_args(argv)
    args = options.args
    try:
        with SimClient(options.port, timeout=options.timeout) as sim:
            if options.command == "state":
                print(json.dumps(sim.get_state(), indent=2, ensure_ascii=False))
            elif options.command == "cues":
                if len(args) % 2:
                    parser.error("cues takes NAME TIME pairs")
                sim.set_cue_points([(args[i], float(args[i + 1])) for i in range(0, len(args), 2)])
            elif options.command == "name" and len(args) == 1:
                sim.set_project_name(args[0])
            elif options.command == "signature" and len(args) == 2:
                sim.set_signature(int(args[0]), int(args[1]))
            elif options.command == "silent" and args in (["0"], ["1"]):
                sim.set_silent(args == ["1"])
            elif options.command == "send" and args:
                sim.send(args[0], *[_typed(a) for a in args[1:]])
            else:
                parser.error("wrong arguments for %s" % options.command)
    except (TimeoutError, SimError, ValueError) as exc:
        print("sim_client: %s" % exc, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
