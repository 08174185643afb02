"""Shared test doubles: paths, a fake Live song, a fake _Framework."""
import os
import sys
import types

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir))
VENDOR = os.path.join(ROOT, "vendor")
TOOLS = os.path.join(ROOT, "tools")

sys.dont_write_bytecode = True  # keep __pycache__ out of the folder that gets installed into Live
if VENDOR not in sys.path:
    sys.path.insert(0, VENDOR)


class FakeCue(object):
    def __init__(self, name, time):
        self.name = name
        self.time = time


class FakeSong(object):
    """The parts of Live's Song the script touches.

    Playback does not advance by itself: tests move current_song_time.
    start_marker: "settable" (start_playing begins at start_time) or
    "readonly" (setting start_time raises, as on a Live build without it).
    continue_from: "position" (continue_playing honours a position set while
    stopped) or "stop_point" (it resumes where playback last stopped).
    """

    def __init__(self, cues=(), tempo=120.0, numerator=4, denominator=4,
                 start_marker="settable", continue_from="position", **text_attributes):
        for key, value in text_attributes.items():  # name, file_path: absent unless given
            setattr(self, key, value)
        self.cue_points = [FakeCue(n, t) for n, t in cues]
        self.tempo = tempo
        self.signature_numerator = numerator
        self.signature_denominator = denominator
        self.current_song_time = 0.0
        self.is_playing = False
        self._start_marker = start_marker
        self._start_time = 0.0
        self._continue_from = continue_from
        self._stop_point = 0.0
        self.calls = []

    @property
    def start_time(self):
        return self._start_time

    @start_time.setter
    def start_time(self, value):
        if self._start_marker != "settable":
            raise AttributeError("can't set attribute")
        self._start_time = value

    def start_playing(self):
        self.calls.append("start_playing")
        self.is_playing = True
        self.current_song_time = self._start_time

    def continue_playing(self):
        self.calls.append("continue_playing")
        if not self.is_playing and self._continue_from == "stop_point":
            self.current_song_time = self._stop_point
        self.is_playing = True

    def stop_playing(self):
        self.calls.append("stop_playing")
        self.is_playing = False
        self._stop_point = self.current_song_time


class FakeClock(object):
    def __init__(self, now=1000.0):
        self.now = now

    def __call__(self):
        return self.now


class FakeControlSurface(object):
    """Stands in for _Framework.ControlSurface.ControlSurface."""

    def __init__(self, c_instance):
        self._c_instance = c_instance
        self.scheduled = []
        self.logs = []
        self.messages = []
        self.disconnected = False

    def song(self):
        return self._c_instance.song()

    def schedule_message(self, delay_in_ticks, callback):
        self.scheduled.append(callback)

    def log_message(self, *message):
        self.logs.append(" ".join(str(m) for m in message))

    def show_message(self, message):
        self.messages.append(message)

    def disconnect(self):
        self.disconnected = True


class FakeCInstance(object):
    def __init__(self, song):
        self._song = song

    def song(self):
        return self._song


def install_fake_framework():
    """Make `from _Framework.ControlSurface import ControlSurface` work outside Live."""
    if "_Framework.ControlSurface" not in sys.modules:
        package = types.ModuleType("_Framework")
        package.__path__ = []
        module = types.ModuleType("_Framework.ControlSurface")
        module.ControlSurface = FakeControlSurface
        package.ControlSurface = module
        sys.modules["_Framework"] = package
        sys.modules["_Framework.ControlSurface"] = module
