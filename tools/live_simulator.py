#!/usr/bin/env python3
"""Stands in for Ableton Live with the AbletonOSC script, for development and tests.

It runs the script's own dispatch code (vendor/AbletonOSC) against a simulated
song: locators, project name, tempo, time signature and a transport clock
that advances while playing. Requests arrive on UDP --host:--port and replies
go to --reply-host:--reply-port, as with Live. Loopback addresses only.

    python3 tools/live_simulator.py [--host 127.0.0.1] [--port 11000]
        [--reply-host 127.0.0.1] [--reply-port 11001] [--set FILE]
        [--sections N] [--log-commands]

Once bound it prints "Live simulator listening on HOST:PORT" (--port 0 takes a
free port and prints it). A taken port ends it with status 2.

Set file (--set), every key optional, missing keys keep the demo set's value:

    {"project_name": "Demo Set", "tempo": 120.0, "signature": [4, 4],
     "cues": [["Intro", 0.0], ["Verse 1", 32.0]]}

cues are [name, time in beats] pairs, in any order (Live's own order is not
sorted either). --sections N replaces the cues with N generated ones.

Test hooks, answered to the sender's own address (never part of the script
that runs inside Live):

    /sim/get/state              -> /sim/get/state with one JSON string:
        {"is_playing", "current_song_time", "project_name", "signature",
         "tempo", "cues", "silent", "commands"}; "commands" holds the last 50
        /live/ messages other than /live/song/get/ queries, each
        {"address", "args", "t_ns"} (t_ns: time.monotonic_ns() at arrival;
        non-finite floats as "nan"/"inf"/"-inf", blobs as hex text)
    /sim/set/cue_points name, time, ...   replaces the locators
    /sim/set/project_name text
    /sim/set/signature numerator, denominator
    /sim/set/silent 1|0         stop/resume answering and carrying out /live/
                                messages (Live gone); they are still logged
Each /sim/set/ is acknowledged on its own address without arguments; a bad
hook is answered with "/sim/error" and a text.

--log-commands prints "RECV <time.monotonic_ns()> <address> <args...>" for
every /live/ message received (strings JSON-quoted), flushed at once.
"""
import argparse
import collections
import ipaddress
import json
import math
import os
import random
import select
import signal
import socket
import sys
import time

sys.dont_write_bytecode = True  # keep __pycache__ out of the folder that gets installed into Live
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "vendor"))
from AbletonOSC.dispatch import Dispatcher  # noqa: E402
from AbletonOSC.osc import decode_packet, encode_message  # noqa: E402

TICK_SECONDS = 0.1        # Live's script tick
COMMAND_HISTORY = 50
MAX_SECTIONS = 2000       # more locators than this no longer fit in one reply datagram
MAX_DATAGRAM = 65507

DEFAULT_SET = {
    "project_name": "Demo Set",
    "tempo": 120.0,
    "signature": [4, 4],
    # Deliberately not in time order: Live does not sort its cue points either.
    "cues": [
        ["Chorus 1", 80.0], ["Intro", 0.0], ["Verse 1", 32.0], ["Pre-Chorus", 64.0],
        ["Verse 2", 112.0], ["Outro", 304.0], ["Chorus 2", 160.0], ["Bridge", 192.0],
        ["Solo", 224.0], ["Final Chorus", 256.0],
    ],
}


class SetError(ValueError):
    """A set description (file, hook) that cannot be used."""


class SimCue(object):
    def __init__(self, name, time):
        self.name = name
        self.time = time


class SimSong(object):
    """The parts of Live's Song that the script uses, with a running transport.

    start_playing() starts at start_time, continue_playing() at the current
    position; setting current_song_time while playing jumps at once.
    """

    def __init__(self, project_name, tempo, signature, cues, clock=time.monotonic):
        self.name = project_name
        self.tempo = tempo
        self.signature_numerator, self.signature_denominator = signature
        self.cue_points = [SimCue(n, t) for n, t in cues]
        self.start_time = 0.0
        self.is_playing = False
        self._clock = clock
        self._position = 0.0       # beats at _anchor
        self._anchor = clock()

    @property
    def current_song_time(self):
        if not self.is_playing:
            return self._position
        return self._position + (self._clock() - self._anchor) * self.tempo / 60.0

    @current_song_time.setter
    def current_song_time(self, beats):
        self._position = float(beats)
        self._anchor = self._clock()

    def start_playing(self):
        self.current_song_time = self.start_time
        self.is_playing = True

    def continue_playing(self):
        if not self.is_playing:
            self.current_song_time = self._position
            self.is_playing = True

    def stop_playing(self):
        self._position = self.current_song_time
        self.is_playing = False


def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def parse_cues(items):
    """[[name, time], ...] -> [(name, time)], times finite and >= 0."""
    if not isinstance(items, list):
        raise SetError("cues must be a list of [name, time] pairs")
    cues = []
    for item in items:
        if (not isinstance(item, (list, tuple)) or len(item) != 2 or not isinstance(item[0], str)
                or not _number(item[1]) or not math.isfinite(item[1]) or item[1] < 0):
            raise SetError("bad cue %r: expected [name, time in beats >= 0]" % (item,))
        cues.append((item[0], float(item[1])))
    return cues


def parse_signature(value):
    if (not isinstance(value, (list, tuple)) or len(value) != 2
            or not all(isinstance(v, int) and not isinstance(v, bool) and 1 <= v <= 99 for v in value)):
        raise SetError("signature must be [numerator, denominator], integers 1 to 99")
    return int(value[0]), int(value[1])


def load_set(description):
    """A set description (dict, as in a set file) merged over the demo set."""
    if not isinstance(description, dict):
        raise SetError("a set is a JSON object")
    unknown = set(description) - set(DEFAULT_SET)
    if unknown:
        raise SetError("unknown keys: %s" % ", ".join(sorted(unknown)))
    merged = dict(DEFAULT_SET, **description)
    if not isinstance(merged["project_name"], str):
        raise SetError("project_name must be text")
    tempo = merged["tempo"]
    if not _number(tempo) or not 20 <= tempo <= 999:
        raise SetError("tempo must be a number from 20 to 999")
    return {"project_name": merged["project_name"], "tempo": float(tempo),
            "signature": parse_signature(merged["signature"]), "cues": parse_cues(merged["cues"])}


def generated_cues(count):
    """count locators four bars (16 beats) apart, shuffled the same way every run."""
    cues = [("Section %d" % (i + 1), 16.0 * i) for i in range(count)]
    random.Random(count).shuffle(cues)
    return cues


def _json_value(value):
    if isinstance(value, float) and not math.isfinite(value):
        return "nan" if math.isnan(value) else ("inf" if value > 0 else "-inf")
    if isinstance(value, bytes):
        return value.hex()
    return value


class Simulator(object):
    """One socket, one thread: datagrams are dispatched in arrival order."""

    def __init__(self, song, sock, reply_address, log_commands=False, out=sys.stdout):
        self.song = song
        self.sock = sock
        self.reply_address = reply_address
        self.log_commands = log_commands
        self.out = out
        self.silent = False
        self.commands = collections.deque(maxlen=COMMAND_HISTORY)
        self.dispatcher = Dispatcher(song, log=lambda text: print(text, file=sys.stderr, flush=True))
        self.hooks = {
            "/sim/get/state": self._get_state,
            "/sim/set/cue_points": self._set_cue_points,
            "/sim/set/project_name": self._set_project_name,
            "/sim/set/signature": self._set_signature,
            "/sim/set/silent": self._set_silent,
        }

    def serve(self, should_stop):
        next_tick = time.monotonic() + TICK_SECONDS
        while not should_stop():
            readable, _, _ = select.select([self.sock], [], [], max(0.0, next_tick - time.monotonic()))
            if readable:
                self.drain()
            if time.monotonic() >= next_tick:
                self.dispatcher.tick()
                next_tick = time.monotonic() + TICK_SECONDS

    def drain(self):
        while True:
            try:
                data, sender = self.sock.recvfrom(65536)
            except (BlockingIOError, InterruptedError):
                return
            except ConnectionError:
                continue  # an ICMP error left over from a reply nobody took
            self.handle_datagram(data, sender, time.monotonic_ns())

    def handle_datagram(self, data, sender, t_ns):
        try:
            messages = decode_packet(data)
        except ValueError as exc:
            if not self.silent:
                self._send(("/live/error", ["malformed OSC packet: %s" % exc]), self.reply_address)
            return
        for address, args in messages:
            if address.startswith("/sim/"):
                self._hook(address, args, sender)
                continue
            if self.log_commands:
                words = [json.dumps(a) if isinstance(a, str) else str(_json_value(a)) for a in args]
                print(" ".join(["RECV", str(t_ns), address] + words), file=self.out, flush=True)
            if not address.startswith("/live/song/get/"):
                self.commands.append({"address": address, "args": [_json_value(a) for a in args], "t_ns": t_ns})
            if not self.silent:
                for reply in self.dispatcher.handle(address, args):
                    self._send(reply, self.reply_address)

    def _hook(self, address, args, sender):
        hook = self.hooks.get(address)
        try:
            if hook is None:
                raise SetError("unknown simulator hook %s" % address)
            reply = hook(args)
        except SetError as exc:
            reply = ("/sim/error", ["%s: %s" % (address, exc)])
        self._send(reply, sender)

    def state(self):
        song = self.song
        return {
            "is_playing": bool(song.is_playing),
            "current_song_time": float(song.current_song_time),
            "project_name": song.name,
            "signature": [song.signature_numerator, song.signature_denominator],
            "tempo": song.tempo,
            "cues": [[c.name, c.time] for c in song.cue_points],
            "silent": self.silent,
            "commands": list(self.commands),
        }

    def _get_state(self, args):
        return ("/sim/get/state", [json.dumps(self.state(), ensure_ascii=False, allow_nan=False)])

    def _set_cue_points(self, args):
        if len(args) % 2:
            raise SetError("expected name, time pairs")
        self.song.cue_points = [SimCue(n, t) for n, t in parse_cues([list(args[i:i + 2]) for i in range(0, len(args), 2)])]
        return ("/sim/set/cue_points", [])

    def _set_project_name(self, args):
        if len(args) != 1 or not isinstance(args[0], str):
            raise SetError("expected one string")
        self.song.name = args[0]
        return ("/sim/set/project_name", [])

    def _set_signature(self, args):
        self.song.signature_numerator, self.song.signature_denominator = parse_signature(list(args))
        return ("/sim/set/signature", [])

    def _set_silent(self, args):
        if len(args) != 1 or not isinstance(args[0], (int, float)):
            raise SetError("expected 1 or 0")
        self.silent = bool(args[0])
        return ("/sim/set/silent", [])

    def _send(self, message, address):
        try:
            data = encode_message(*message)
            if len(data) > MAX_DATAGRAM:
                raise ValueError("reply of %d bytes does not fit in one datagram" % len(data))
        except (ValueError, TypeError, OverflowError) as exc:
            data = encode_message("/sim/error" if message[0].startswith("/sim/") else "/live/error",
                                  ["cannot encode reply to %s: %s" % (message[0], exc)])
        try:
            self.sock.sendto(data, address)
        except OSError:
            pass  # nobody listening: Live does not care either


def loopback_host(text):
    try:
        if ipaddress.IPv4Address(text).is_loopback:
            return text
    except ValueError:
        pass
    raise argparse.ArgumentTypeError("%r is not a loopback IPv4 address (127.x.x.x)" % text)


def port_number(text):
    port = int(text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError("port must be 0 to 65535")
    return port


def section_count(text):
    count = int(text)
    if not 0 <= count <= MAX_SECTIONS:
        raise argparse.ArgumentTypeError("sections must be 0 to %d" % MAX_SECTIONS)
    return count


def main(argv=None):
    parser = argparse.ArgumentParser(description="Ableton Live + AbletonOSC simulator (loopback only).")
    parser.add_argument("--host", type=loopback_host, default="127.0.0.1")
    parser.add_argument("--port", type=port_number, default=11000, help="0 picks a free port")
    parser.add_argument("--reply-host", type=loopback_host, default="127.0.0.1")
    parser.add_argument("--reply-port", type=port_number, default=11001)
    parser.add_argument("--set", metavar="FILE", help="JSON set description (see the module docstring)")
    parser.add_argument("--sections", type=section_count, metavar="N", help="generate N locators")
    parser.add_argument("--log-commands", action="store_true", help="print RECV lines for /live/ messages")
    options = parser.parse_args(argv)

    try:
        description = {}
        if options.set:
            with open(options.set, encoding="utf-8") as handle:
                description = json.load(handle)
        live_set = load_set(description)
    except (OSError, ValueError) as exc:  # SetError and JSON errors are ValueErrors
        print("live_simulator: cannot use set file %s: %s" % (options.set, exc), file=sys.stderr)
        return 2
    if options.sections is not None:
        live_set["cues"] = generated_cues(options.sections)

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        sock.bind((options.host, options.port))
    except OSError as exc:
        sock.close()
        print("live_simulator: cannot listen on %s:%d: %s" % (options.host, options.port, exc), file=sys.stderr)
        return 2
    sock.setblocking(False)

    stop = []
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: stop.append(True))

    song = SimSong(live_set["project_name"], live_set["tempo"], live_set["signature"], live_set["cues"])
    simulator = Simulator(song, sock, (options.reply_host, options.reply_port), options.log_commands)
    print("Live simulator listening on %s:%d" % (options.host, sock.getsockname()[1]), flush=True)
    try:
        simulator.serve(lambda: bool(stop))
    finally:
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
