import math
import unittest

from fakes import FakeClock, FakeSong
from AbletonOSC.dispatch import PLAY_CHECK_TICKS, Dispatcher

CUES = [("Chorus", 64.0), ("Intro", 0.0), ("Verse 1", 16.5)]


class QueryTest(unittest.TestCase):
    def test_queries_answer_on_their_own_address(self):
        song = FakeSong(CUES, numerator=7, denominator=8, name="My Set")
        song.current_song_time = 12.25
        song.is_playing = True
        cases = [
            ("/live/song/get/project_name", ["My Set"]),
            ("/live/song/get/cue_points", ["Chorus", 64.0, "Intro", 0.0, "Verse 1", 16.5]),
            ("/live/song/get/current_song_time", [12.25]),
            ("/live/song/get/is_playing", [1]),
            ("/live/song/get/signature_numerator", [7]),
            ("/live/song/get/signature_denominator", [8]),
        ]
        dispatcher = Dispatcher(song)
        for address, expected in cases:
            with self.subTest(address):
                self.assertEqual(dispatcher.handle(address, []), [(address, expected)])

    def test_reply_types_are_what_the_program_reads(self):
        song = FakeSong([("Drop", 32)])  # Live may hand out ints and bools
        song.current_song_time = 4
        replies = dict(Dispatcher(song).handle(a, [])[0] for a in (
            "/live/song/get/cue_points", "/live/song/get/current_song_time", "/live/song/get/is_playing"))
        self.assertEqual([type(v) for v in replies["/live/song/get/cue_points"]], [str, float])
        self.assertIs(type(replies["/live/song/get/current_song_time"][0]), float)
        self.assertEqual(replies["/live/song/get/is_playing"], [0])
        self.assertIs(type(replies["/live/song/get/is_playing"][0]), int)

    def test_no_locators_is_an_empty_list(self):
        self.assertEqual(Dispatcher(FakeSong()).handle("/live/song/get/cue_points", []),
                         [("/live/song/get/cue_points", [])])

    def test_project_name_fallbacks(self):
        cases = [
            ({"name": "Gig"}, "Gig"),
            ({}, ""),                                       # older Live: no song.name
            ({"name": ""}, ""),                             # unsaved set
            ({"name": None}, ""),
            ({"name": "", "file_path": "/Users/me/Sets/Tour 2025.als"}, "Tour 2025"),
            ({"file_path": ""}, ""),
        ]
        for attributes, expected in cases:
            with self.subTest(attributes):
                reply = Dispatcher(FakeSong(**attributes)).handle("/live/song/get/project_name", [])
                self.assertEqual(reply, [("/live/song/get/project_name", [expected])])


class CommandTest(unittest.TestCase):
    def setUp(self):
        self.clock = FakeClock()

    def make(self, **kwargs):
        song = FakeSong(CUES, **kwargs)
        return song, Dispatcher(song, clock=self.clock)

    def test_jump_while_playing_moves_playback_only(self):
        song, dispatcher = self.make()
        song.is_playing = True
        song.current_song_time = 3.0
        self.assertEqual(dispatcher.handle("/live/song/jump_to_time", [64.0]), [])
        self.assertEqual((song.current_song_time, song.is_playing, song.start_time), (64.0, True, 0.0))
        self.assertEqual(song.calls, [])

    def test_prepare_while_stopped_cues_without_starting(self):
        for marker in ("settable", "readonly"):
            with self.subTest(marker):
                song, dispatcher = self.make(start_marker=marker)
                self.assertEqual(dispatcher.handle("/live/song/prepare_from", [16]), [])
                self.assertEqual((song.current_song_time, song.is_playing), (16.0, False))
                self.assertEqual(song.start_time, 16.0 if marker == "settable" else 0.0)
                self.assertEqual(song.calls, [])

    def test_play_from_while_stopped_starts_at_the_time(self):
        # Every combination of Live behaviours ends up playing from 64 by the next tick.
        for marker in ("settable", "readonly"):
            for continue_from in ("position", "stop_point"):
                with self.subTest(marker=marker, continue_from=continue_from):
                    song, dispatcher = self.make(start_marker=marker, continue_from=continue_from)
                    song.current_song_time = 100.0
                    song.stop_playing()  # stop point 100
                    song.calls = []
                    self.assertEqual(dispatcher.handle("/live/song/play_from", [64.0]), [])
                    self.assertTrue(song.is_playing)
                    self.assertEqual(song.calls, ["start_playing" if marker == "settable" else "continue_playing"])
                    self.clock.now += 0.1
                    dispatcher.tick()
                    self.assertEqual(song.current_song_time, 64.0)

    def test_play_from_leaves_correct_playback_alone(self):
        song, dispatcher = self.make()
        dispatcher.handle("/live/song/play_from", [64.0])
        self.clock.now += 0.5
        song.current_song_time = 65.0  # half a second at 120 BPM
        dispatcher.tick()
        self.assertEqual(song.current_song_time, 65.0)
        song.current_song_time = 10.0  # the performer moves playback: no longer ours to correct
        dispatcher.tick()
        self.assertEqual(song.current_song_time, 10.0)

    def test_play_from_waits_for_a_late_start(self):
        song, dispatcher = self.make(start_marker="readonly", continue_from="stop_point")
        dispatcher.handle("/live/song/play_from", [64.0])
        song.is_playing = False  # Live has not started yet
        for _ in range(PLAY_CHECK_TICKS - 1):
            self.clock.now += 0.1
            dispatcher.tick()
        song.is_playing = True
        song.current_song_time = 0.5  # started from elsewhere
        dispatcher.tick()
        self.assertEqual(song.current_song_time, 64.0)

    def test_play_from_gives_up_when_live_never_starts(self):
        song, dispatcher = self.make()
        dispatcher.handle("/live/song/play_from", [64.0])
        song.is_playing = False
        for _ in range(PLAY_CHECK_TICKS):
            dispatcher.tick()
        song.is_playing = True
        song.current_song_time = 3.0  # a later, unrelated start is left alone
        dispatcher.tick()
        self.assertEqual(song.current_song_time, 3.0)

    def test_later_commands_cancel_the_start_check(self):
        for address, args in [("/live/song/stop_playing", []), ("/live/song/jump_to_time", [8.0]),
                              ("/live/song/prepare_from", [8.0]), ("/live/song/continue_playing", [])]:
            with self.subTest(address):
                song, dispatcher = self.make(start_marker="readonly", continue_from="stop_point")
                dispatcher.handle("/live/song/play_from", [64.0])
                dispatcher.handle(address, args)
                song.is_playing = True
                song.current_song_time = 8.0
                dispatcher.tick()
                self.assertEqual(song.current_song_time, 8.0)

    def test_play_from_while_playing_jumps(self):
        song, dispatcher = self.make()
        song.is_playing = True
        dispatcher.handle("/live/song/play_from", [16.5])
        self.assertEqual((song.current_song_time, song.is_playing, song.calls), (16.5, True, []))

    def test_continue_and_stop(self):
        song, dispatcher = self.make(continue_from="position")
        song.current_song_time = 40.0
        self.assertEqual(dispatcher.handle("/live/song/continue_playing", []), [])
        self.assertEqual((song.is_playing, song.current_song_time), (True, 40.0))
        self.assertEqual(dispatcher.handle("/live/song/stop_playing", []), [])
        self.assertFalse(song.is_playing)
        self.assertEqual(dispatcher.handle("/live/song/stop_playing", []), [])  # stop when stopped is harmless
        self.assertEqual(song.calls, ["continue_playing", "stop_playing", "stop_playing"])


class ErrorTest(unittest.TestCase):
    def test_bad_requests_answer_an_error_and_change_nothing(self):
        cases = [
            ("/live/song/get/nothing", [], "unknown address /live/song/get/nothing"),
            ("/sim/get/state", [], "unknown address"),  # simulator hooks do not exist inside Live
            ("/live/song/play_from", [], "expects one number"),
            ("/live/song/play_from", ["32"], "expects one number"),
            ("/live/song/play_from", [True], "expects one number"),
            ("/live/song/play_from", [None], "expects one number"),
            ("/live/song/jump_to_time", [1.0, 2.0], "expects one number"),
            ("/live/song/prepare_from", [math.nan], "finite"),
            ("/live/song/play_from", [math.inf], "finite"),
            ("/live/song/jump_to_time", [-math.inf], "finite"),
            ("/live/song/jump_to_time", [-1.0], ">= 0"),
            ("/live/song/stop_playing", [1], "takes no arguments"),
            ("/live/song/continue_playing", ["now"], "takes no arguments"),
            ("/live/song/get/is_playing", [0], "takes no arguments"),
        ]
        for address, args, text in cases:
            with self.subTest(address=address, args=args):
                song = FakeSong(CUES)
                song.current_song_time = 5.0
                replies = Dispatcher(song).handle(address, args)
                self.assertEqual(len(replies), 1)
                self.assertEqual(replies[0][0], "/live/error")
                self.assertEqual(len(replies[0][1]), 1)
                self.assertIn(text, replies[0][1][0])
                self.assertEqual((song.calls, song.current_song_time, song.start_time), ([], 5.0, 0.0))

    def test_live_exceptions_become_errors(self):
        class BrokenSong(FakeSong):
            @property
            def cue_points(self):
                raise RuntimeError("Live went away")

            @cue_points.setter
            def cue_points(self, value):
                pass

            def start_playing(self):
                raise RuntimeError("Changes cannot be triggered by notifications")

        logged = []
        dispatcher = Dispatcher(BrokenSong(), log=logged.append)
        for address, args in [("/live/song/get/cue_points", []), ("/live/song/play_from", [1.0])]:
            with self.subTest(address):
                (reply,) = dispatcher.handle(address, args)
                self.assertEqual(reply[0], "/live/error")
                self.assertIn("RuntimeError", reply[1][0])
        self.assertEqual(len(logged), 2)
        self.assertIn("Traceback", logged[0])

    def test_tick_never_raises(self):
        song = FakeSong(tempo="not a number")
        logged = []
        dispatcher = Dispatcher(song, log=logged.append)
        dispatcher.handle("/live/song/play_from", [4.0])
        dispatcher.tick()
        dispatcher.tick()
        self.assertEqual(len(logged), 1)


if __name__ == "__main__":
    unittest.main()
