import os
import socket
import subprocess
import sys
import unittest

import fakes
from fakes import FakeCInstance, FakeSong

fakes.install_fake_framework()
from AbletonOSC import surface as surface_module  # noqa: E402
from AbletonOSC.osc import decode_message, encode_message  # noqa: E402


class SurfaceTest(unittest.TestCase):
    def setUp(self):
        self.receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.receiver.bind(("127.0.0.1", 0))
        self.receiver.settimeout(2.0)
        self.addCleanup(self.receiver.close)
        self.sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(self.sender.close)
        self.song = FakeSong([("Outro", 96.0), ("Intro", 0.0)], name="Show")

    def make_surface(self, listen_port=0):
        surface = surface_module.AbletonOSCSurface(
            FakeCInstance(self.song), listen_port=listen_port, reply_port=self.receiver.getsockname()[1])
        self.addCleanup(lambda: surface._running and surface.disconnect())
        return surface

    def tick(self, surface):
        """Run the tick Live would run next, as Live does: one pending callback."""
        self.assertEqual(len(surface.scheduled), 1, "exactly one tick must be armed")
        surface.scheduled.pop()()

    def send(self, surface, address, args=()):
        self.sender.sendto(encode_message(address, list(args)), ("127.0.0.1", surface.local_port))

    def receive(self):
        return decode_message(self.receiver.recvfrom(65536)[0])

    def test_queries_and_commands_over_udp(self):
        surface = self.make_surface()
        self.send(surface, "/live/song/get/project_name")
        self.send(surface, "/live/song/play_from", [96.0])
        self.send(surface, "/live/song/get/is_playing")
        self.send(surface, "/live/song/get/cue_points")
        self.tick(surface)  # one tick drains everything that arrived
        self.assertEqual(self.receive(), ("/live/song/get/project_name", ["Show"]))
        self.assertEqual(self.receive(), ("/live/song/get/is_playing", [1]))
        self.assertEqual(self.receive(), ("/live/song/get/cue_points", ["Outro", 96.0, "Intro", 0.0]))
        self.assertEqual(self.song.current_song_time, 96.0)
        self.tick(surface)  # still armed after a quiet tick
        surface._c_instance._song = FakeSong(name="Next Set")  # Live loaded another set
        self.send(surface, "/live/song/get/project_name")
        self.tick(surface)
        self.assertEqual(self.receive(), ("/live/song/get/project_name", ["Next Set"]))

    def test_bad_input_answers_an_error_and_keeps_ticking(self):
        surface = self.make_surface()
        self.sender.sendto(b"not osc", ("127.0.0.1", surface.local_port))
        self.send(surface, "/live/song/jump_to_time", ["soon"])
        self.send(surface, "/live/song/get/current_song_time")
        self.tick(surface)
        address, args = self.receive()
        self.assertEqual(address, "/live/error")
        self.assertIn("malformed OSC packet", args[0])
        address, args = self.receive()
        self.assertEqual(address, "/live/error")
        self.assertIn("jump_to_time", args[0])
        self.assertEqual(self.receive(), ("/live/song/get/current_song_time", [0.0]))
        self.assertTrue(any("malformed" in line for line in surface.logs))
        self.tick(surface)

    def test_failures_inside_the_tick_are_logged_and_the_tick_rearmed(self):
        surface = self.make_surface()

        def broken():
            raise RuntimeError("boom")
        surface._dispatcher.tick = broken
        self.tick(surface)
        self.assertTrue(any("RuntimeError: boom" in line for line in surface.logs))
        self.tick(surface)

    def test_reply_too_large_for_a_datagram_becomes_an_error(self):
        self.song.cue_points = FakeSong([("Section %04d %s" % (i, "x" * 40), float(i)) for i in range(2000)]).cue_points
        surface = self.make_surface()
        self.send(surface, "/live/song/get/cue_points")
        self.tick(surface)
        address, args = self.receive()
        self.assertEqual(address, "/live/error")
        self.assertIn("does not fit", args[0])

    def test_disconnect_closes_the_socket_and_stops_ticking(self):
        surface = self.make_surface()
        port = surface.local_port
        surface.disconnect()
        self.assertTrue(surface.disconnected)
        self.assertIsNone(surface.local_port)
        # The next load of the script can bind the same port at once.
        again = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(again.close)
        again.bind(("127.0.0.1", port))
        surface.scheduled.pop()()  # a tick armed before the unload may still run once
        self.assertEqual(surface.scheduled, [])
        self.assertIsNone(surface.local_port)

    def test_busy_port_is_reported_and_retried(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(("127.0.0.1", 0))
        port = holder.getsockname()[1]
        surface = self.make_surface(listen_port=port)
        self.assertIsNone(surface.local_port)
        self.assertEqual(len(surface.messages), 1)
        self.assertIn("cannot listen on UDP 127.0.0.1:%d" % port, surface.messages[0])
        self.assertIn(surface.messages[0], surface.logs)
        for _ in range(surface_module.BIND_RETRY_TICKS):
            self.tick(surface)  # retries fail quietly while the port stays taken
        self.assertEqual(len(surface.messages), 1)
        holder.close()
        for _ in range(surface_module.BIND_RETRY_TICKS):
            self.tick(surface)
        self.assertEqual(surface.local_port, port)
        self.assertIn("listening", surface.messages[-1])
        self.send(surface, "/live/song/get/signature_numerator")
        self.tick(surface)
        self.assertEqual(self.receive(), ("/live/song/get/signature_numerator", [4]))


class ImportOutsideLiveTest(unittest.TestCase):
    def test_package_loads_without_live(self):
        code = ("import sys; sys.dont_write_bytecode = True; sys.path.insert(0, sys.argv[1]); "
                "import AbletonOSC, AbletonOSC.osc, AbletonOSC.dispatch; "
                "assert callable(AbletonOSC.create_instance); "
                "assert not any(m.startswith('_Framework') or m == 'Live' for m in sys.modules), sys.modules")
        subprocess.run([sys.executable, "-c", code, fakes.VENDOR], check=True,
                       env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))

    def test_create_instance_builds_the_surface(self):
        import AbletonOSC
        created = []
        original = surface_module.AbletonOSCSurface
        surface_module.AbletonOSCSurface = lambda c_instance: created.append(c_instance) or "surface"
        try:
            self.assertEqual(AbletonOSC.create_instance("c_instance"), "surface")
        finally:
            surface_module.AbletonOSCSurface = original
        self.assertEqual(created, ["c_instance"])


if __name__ == "__main__":
    unittest.main()
