import importlib.util
import io
import json
import math
import os
import queue
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

from fakes import TOOLS, FakeClock
from AbletonOSC.osc import decode_message, encode_message

SIMULATOR = os.path.join(TOOLS, "live_simulator.py")


def load_tool(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(TOOLS, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


live_simulator = load_tool("live_simulator")
sim_client = load_tool("sim_client")


def udp_socket(timeout=2.0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(timeout)
    return sock


class SimSongTest(unittest.TestCase):
    def test_transport_clock(self):
        clock = FakeClock()
        song = live_simulator.SimSong("Set", 120.0, (4, 4), [], clock=clock)
        song.start_time = 8.0
        song.start_playing()
        clock.now += 2.0
        self.assertEqual(song.current_song_time, 12.0)   # two seconds at 120 BPM
        song.current_song_time = 64.0                    # jump while playing
        clock.now += 0.5
        self.assertEqual(song.current_song_time, 65.0)
        song.stop_playing()
        clock.now += 10.0
        self.assertEqual((song.current_song_time, song.is_playing), (65.0, False))
        song.current_song_time = 32.0
        song.continue_playing()
        clock.now += 1.0
        self.assertEqual(song.current_song_time, 34.0)
        song.continue_playing()                          # already playing: no restart
        self.assertEqual(song.current_song_time, 34.0)


class SetDescriptionTest(unittest.TestCase):
    def test_files_merge_over_the_demo_set(self):
        with open(os.path.join(TOOLS, "sets", "festival.json"), encoding="utf-8") as handle:
            festival = live_simulator.load_set(json.load(handle))
        self.assertEqual((festival["project_name"], festival["tempo"], festival["signature"]),
                         ("Festival Set", 128.0, (4, 4)))
        self.assertEqual(len(festival["cues"]), 10)
        partial = live_simulator.load_set({"cues": [["Only", 4]]})
        self.assertEqual((partial["project_name"], partial["cues"]), ("Demo Set", [("Only", 4.0)]))
        demo = live_simulator.load_set({})
        times = [t for _, t in demo["cues"]]
        self.assertEqual(len(set(times)), 10)
        self.assertNotEqual(times, sorted(times))  # Live's order is not time order

    def test_bad_descriptions(self):
        cases = [
            [],
            {"tempo": "fast"},
            {"tempo": 0},
            {"signature": [4]},
            {"signature": [0, 4]},
            {"signature": [True, 4]},
            {"cues": {"Intro": 0}},
            {"cues": [["Intro"]]},
            {"cues": [["Intro", "0"]]},
            {"cues": [["Intro", -1]]},
            {"cues": [[1, 0.0]]},
            {"project_name": 3},
            {"projectname": "typo"},
        ]
        for description in cases:
            with self.subTest(description):
                with self.assertRaises(live_simulator.SetError):
                    live_simulator.load_set(description)

    def test_generated_sections(self):
        cues = live_simulator.generated_cues(300)
        self.assertEqual(len(cues), 300)
        self.assertEqual(sorted(t for _, t in cues), [16.0 * i for i in range(300)])
        self.assertNotEqual(cues, sorted(cues, key=lambda c: c[1]))
        self.assertEqual(cues, live_simulator.generated_cues(300))


class SimulatorHooksTest(unittest.TestCase):
    """The simulator in-process, one datagram at a time."""

    def setUp(self):
        self.sim_sock = udp_socket()
        self.sim_sock.setblocking(False)
        self.replies = udp_socket()      # where Live's replies go
        self.client = udp_socket()       # a test talking to the hooks
        for sock in (self.sim_sock, self.replies, self.client):
            self.addCleanup(sock.close)
        self.clock = FakeClock()
        self.song = live_simulator.SimSong("Demo Set", 120.0, (4, 4), [("B", 8.0), ("A", 0.0)], clock=self.clock)
        self.out = io.StringIO()
        self.sim = live_simulator.Simulator(self.song, self.sim_sock, self.replies.getsockname(),
                                            log_commands=True, out=self.out)

    def send(self, address, *args):
        self.client.sendto(encode_message(address, list(args)), self.sim_sock.getsockname())
        readable, _, _ = select.select([self.sim_sock], [], [], 2.0)
        self.assertTrue(readable, "datagram did not arrive")
        self.sim.drain()

    def hook(self, address, *args):
        self.send(address, *args)
        return decode_message(self.client.recvfrom(65536)[0])

    def state(self):
        address, (text,) = self.hook("/sim/get/state")
        self.assertEqual(address, "/sim/get/state")
        return json.loads(text)

    def assert_no_reply(self):
        self.state()  # answered in order, so anything from earlier would be there by now
        self.replies.setblocking(False)
        with self.assertRaises(BlockingIOError):
            self.replies.recvfrom(65536)

    def test_live_replies_go_to_the_reply_port_and_hooks_to_the_sender(self):
        self.send("/live/song/get/cue_points")
        self.assertEqual(decode_message(self.replies.recvfrom(65536)[0]),
                         ("/live/song/get/cue_points", ["B", 8.0, "A", 0.0]))
        self.send("/live/song/play_from", 8.0)
        self.clock.now += 1.0
        state = self.state()
        self.assertEqual(set(state), {"is_playing", "current_song_time", "project_name", "signature",
                                      "tempo", "cues", "silent", "commands"})
        self.assertEqual((state["is_playing"], state["current_song_time"], state["project_name"],
                          state["signature"], state["tempo"], state["cues"], state["silent"]),
                         (True, 10.0, "Demo Set", [4, 4], 120.0, [["B", 8.0], ["A", 0.0]], False))
        self.assert_no_reply()

    def test_setters(self):
        cases = [
            ("/sim/set/cue_points", ["Verse", 16.0, "Intro", 0], "cues", [["Verse", 16.0], ["Intro", 0.0]]),
            ("/sim/set/cue_points", [], "cues", []),
            ("/sim/set/project_name", ["Ñandú — Set"], "project_name", "Ñandú — Set"),
            ("/sim/set/signature", [7, 8], "signature", [7, 8]),
            ("/sim/set/silent", [1], "silent", True),
            ("/sim/set/silent", [0], "silent", False),
        ]
        for address, args, key, expected in cases:
            with self.subTest(address=address, args=args):
                self.assertEqual(self.hook(address, *args), (address, []))
                self.assertEqual(self.state()[key], expected)

    def test_bad_hooks_answer_sim_error_and_change_nothing(self):
        before = self.state()
        cases = [
            ("/sim/set/cue_points", ["Odd"]),
            ("/sim/set/cue_points", ["A", "zero"]),
            ("/sim/set/cue_points", ["A", math.inf]),
            ("/sim/set/project_name", []),
            ("/sim/set/project_name", [5]),
            ("/sim/set/signature", [4]),
            ("/sim/set/signature", [4.0, 4]),
            ("/sim/set/silent", ["yes"]),
            ("/sim/get/nothing", []),
        ]
        for address, args in cases:
            with self.subTest(address=address, args=args):
                reply_address, reply_args = self.hook(address, *args)
                self.assertEqual(reply_address, "/sim/error")
                self.assertIn(address, reply_args[0])
        self.assertEqual(self.state(), before)

    def test_silent_drops_live_messages_but_still_records_them(self):
        self.hook("/sim/set/silent", 1)
        self.send("/live/song/get/project_name")
        self.send("/live/song/play_from", 8.0)
        self.send("/live/song/get/nothing")  # not even errors are answered
        self.assert_no_reply()
        state = self.state()
        self.assertFalse(state["is_playing"])
        self.assertEqual([c["address"] for c in state["commands"]],
                         ["/live/song/play_from"])
        self.hook("/sim/set/silent", 0)
        self.send("/live/song/get/project_name")
        self.assertEqual(decode_message(self.replies.recvfrom(65536)[0]),
                         ("/live/song/get/project_name", ["Demo Set"]))

    def test_command_history_and_log_lines(self):
        self.send("/live/song/get/is_playing")               # queries are not kept
        self.send("/live/song/jump_to_time", math.nan)       # rejected, but received
        self.send("/live/bogus", "a b", 3, b"\x01\xff")
        for i in range(60):
            self.send("/live/song/prepare_from", float(i))
        commands = self.state()["commands"]
        self.assertEqual(len(commands), 50)
        self.assertEqual(commands[-1]["args"], [59.0])
        self.assertEqual(commands[0]["args"], [10.0])
        self.sim.commands.clear()
        self.send("/live/song/jump_to_time", math.nan)
        self.send("/live/bogus", "a b", 3, b"\x01\xff")
        nan_command, bogus = self.state()["commands"]
        self.assertEqual((nan_command["args"], bogus["args"]), (["nan"], ["a b", 3, "01ff"]))
        self.assertLessEqual(nan_command["t_ns"], bogus["t_ns"])
        lines = self.out.getvalue().splitlines()
        self.assertEqual(len(lines), 1 + 2 + 60 + 2)
        self.assertRegex(lines[0], r"^RECV \d+ /live/song/get/is_playing$")
        self.assertEqual(lines[-1], 'RECV %d /live/bogus "a b" 3 01ff' % bogus["t_ns"])
        self.assertEqual(lines[-2], "RECV %d /live/song/jump_to_time nan" % nan_command["t_ns"])

    def test_malformed_datagram(self):
        self.client.sendto(b"garbage", self.sim_sock.getsockname())
        select.select([self.sim_sock], [], [], 2.0)
        self.sim.drain()
        address, args = decode_message(self.replies.recvfrom(65536)[0])
        self.assertEqual(address, "/live/error")
        self.assertIn("malformed", args[0])


class SimulatorProcessTest(unittest.TestCase):
    """The real program over real UDP, as other test suites drive it."""

    def start(self, *extra):
        process = subprocess.Popen([sys.executable, SIMULATOR] + list(extra), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, universal_newlines=True,
                                   env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(line.rstrip("\n")) for line in process.stdout])
        reader.daemon = True
        reader.start()

        def stop():
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stdout.close()
            process.stderr.close()
        self.addCleanup(stop)
        return process, lines

    def test_round_trip_command_and_clean_exit(self):
        replies = udp_socket(timeout=5.0)
        self.addCleanup(replies.close)
        process, lines = self.start("--port", "0", "--reply-port", str(replies.getsockname()[1]),
                                    "--log-commands")
        banner = lines.get(timeout=15)
        self.assertRegex(banner, r"^Live simulator listening on 127\.0\.0\.1:\d+$")
        port = int(banner.rsplit(":", 1)[1])

        asker = udp_socket()
        self.addCleanup(asker.close)
        asker.sendto(encode_message("/live/song/get/project_name"), ("127.0.0.1", port))
        self.assertEqual(decode_message(replies.recvfrom(65536)[0]), ("/live/song/get/project_name", ["Demo Set"]))

        with sim_client.SimClient(port=port) as sim:
            sim.send("/live/song/play_from", 64.0)
            state = sim.wait_until(lambda s: s["is_playing"])
            self.assertGreaterEqual(state["current_song_time"], 64.0)
            self.assertLess(state["current_song_time"], 64.0 + 20)
            command = state["commands"][-1]
            self.assertEqual((command["address"], command["args"]), ("/live/song/play_from", [64.0]))
            sim.set_cue_points([("Solo", 12.5)])
            sim.set_project_name("Gig")
            self.assertEqual(sim.get_state()["cues"], [["Solo", 12.5]])
            with self.assertRaises(sim_client.SimError):
                sim.set_signature(0, 4)

        received = [lines.get(timeout=5) for _ in range(2)]
        self.assertRegex(received[0], r"^RECV \d+ /live/song/get/project_name$")
        self.assertEqual(received[1], "RECV %d /live/song/play_from 64.0" % command["t_ns"])
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=5), 0)

    def test_generated_sections_and_set_file(self):
        replies = udp_socket(timeout=5.0)
        self.addCleanup(replies.close)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "set.json")
            with open(path, "w", encoding="utf-8") as handle:
                json.dump({"project_name": "Load Test", "signature": [3, 4]}, handle)
            process, lines = self.start("--port", "0", "--reply-port", str(replies.getsockname()[1]),
                                        "--set", path, "--sections", "300")
            port = int(lines.get(timeout=15).rsplit(":", 1)[1])
        asker = udp_socket()
        self.addCleanup(asker.close)
        for address in ("/live/song/get/cue_points", "/live/song/get/signature_numerator",
                        "/live/song/get/project_name"):
            asker.sendto(encode_message(address), ("127.0.0.1", port))
        address, args = decode_message(replies.recvfrom(65536)[0])
        self.assertEqual((address, len(args)), ("/live/song/get/cue_points", 600))
        self.assertEqual(decode_message(replies.recvfrom(65536)[0])[1], [3])
        self.assertEqual(decode_message(replies.recvfrom(65536)[0])[1], ["Load Test"])
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=5), 0)

    def test_refusals_exit_with_status_2(self):
        holder = udp_socket()
        self.addCleanup(holder.close)
        busy = str(holder.getsockname()[1])
        cases = [
            (["--port", busy], "cannot listen on 127.0.0.1:" + busy),
            (["--host", "0.0.0.0", "--port", "0"], "not a loopback"),
            (["--reply-host", "192.168.1.10", "--port", "0"], "not a loopback"),
            (["--set", os.path.join(TOOLS, "no-such-set.json"), "--port", "0"], "cannot use set file"),
            (["--sections", "100000", "--port", "0"], "sections must be"),
        ]
        for args, message in cases:
            with self.subTest(args):
                process, lines = self.start(*args)
                self.assertEqual(process.wait(timeout=15), 2)
                self.assertIn(message, process.stderr.read())
                self.assertTrue(lines.empty())


if __name__ == "__main__":
    unittest.main()
