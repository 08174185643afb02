"""Answers OSC requests against Live's song object.

No sockets and no Live imports here: the surface feeds it decoded messages
on Live's own thread, and the developer simulator drives it with a simulated
song. Python 3.7 syntax.
"""
import math
import os
import time
import traceback

ERROR_ADDRESS = "/live/error"

# After play_from on a stopped song, how long to watch for playback having
# begun somewhere else (Live may start at its start marker or where it last
# stopped instead of at the position we set).
PLAY_CHECK_TICKS = 10          # about one second of ~100 ms ticks
PLAY_CHECK_SLACK_SECONDS = 0.3  # slack for tick jitter when judging the position


def _is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


class Dispatcher(object):
    """Maps addresses to handlers; handle() returns the reply messages."""

    def __init__(self, song, log=None, clock=time.monotonic):
        self.song = song
        self._log = log
        self._clock = clock
        self._pending_start = None  # [target beats, command time, ticks left]
        self._queries = {
            "/live/song/get/project_name": self._project_name,
            "/live/song/get/cue_points": self._cue_points,
            "/live/song/get/current_song_time": lambda: [float(self.song.current_song_time)],
            "/live/song/get/is_playing": lambda: [1 if self.song.is_playing else 0],
            "/live/song/get/signature_numerator": lambda: [int(self.song.signature_numerator)],
            "/live/song/get/signature_denominator": lambda: [int(self.song.signature_denominator)],
        }
        self._timed_commands = {
            "/live/song/jump_to_time": self._jump_to_time,
            "/live/song/prepare_from": self._prepare_from,
            "/live/song/play_from": self._play_from,
        }
        self._plain_commands = {
            "/live/song/continue_playing": self._continue_playing,
            "/live/song/stop_playing": self._stop_playing,
        }

    def handle(self, address, args):
        """Carry out one message; returns a list of (address, args) replies.

        Never raises: every failure becomes one "/live/error" reply.
        """
        try:
            if address in self._queries:
                if args:
                    return [_error("%s takes no arguments, got %d" % (address, len(args)))]
                return [(address, self._queries[address]())]
            if address in self._timed_commands:
                if len(args) != 1 or not _is_number(args[0]):
                    return [_error("%s expects one number (time in beats), got %s"
                                   % (address, _describe(args)))]
                beats = float(args[0])
                if not math.isfinite(beats) or beats < 0:
                    return [_error("%s: time must be a finite number >= 0, got %r"
                                   % (address, args[0]))]
                self._timed_commands[address](beats)
                return []
            if address in self._plain_commands:
                if args:
                    return [_error("%s takes no arguments, got %d" % (address, len(args)))]
                self._plain_commands[address]()
                return []
            return [_error("unknown address %s" % address)]
        except Exception as exc:
            self._report(traceback.format_exc())
            return [_error("%s failed: %s: %s" % (address, type(exc).__name__, exc))]

    def tick(self):
        """Called on every ~100 ms tick; finishes a pending play_from."""
        try:
            self._check_pending_start()
        except Exception:
            self._pending_start = None
            self._report(traceback.format_exc())

    # Queries

    def _project_name(self):
        name = _text_attribute(self.song, "name")
        if not name:
            # Builds without song.name still know the file the set was saved as.
            base = os.path.basename(_text_attribute(self.song, "file_path"))
            name = os.path.splitext(base)[0]
        return [name]

    def _cue_points(self):
        flat = []
        for cue in self.song.cue_points:  # Live's order; the program sorts by time
            flat.append(str(cue.name))
            flat.append(float(cue.time))
        return flat

    # Commands

    def _jump_to_time(self, beats):
        self._pending_start = None
        self._move_to(beats)

    def _prepare_from(self, beats):
        self._pending_start = None
        self._move_to(beats)

    def _play_from(self, beats):
        # Live's documented starts disagree: start_playing() begins at the
        # start marker, continue_playing() at the current position (some
        # builds resume where playback last stopped). So: move both the
        # position and, where settable, the start marker to the target, start
        # through whichever of the two we could aim, and on the next ticks set
        # the position again if playback began elsewhere.
        self._pending_start = None
        song = self.song
        if song.is_playing:
            song.current_song_time = beats
            return
        marker_set = self._move_to(beats)
        if marker_set:
            song.start_playing()
        else:
            song.continue_playing()
        self._pending_start = [beats, self._clock(), PLAY_CHECK_TICKS]

    def _continue_playing(self):
        self._pending_start = None
        self.song.continue_playing()

    def _stop_playing(self):
        self._pending_start = None
        self.song.stop_playing()

    def _move_to(self, beats):
        """Set the song position; while stopped also the start marker, so
        Live's own play button starts there too. Returns whether the start
        marker was set."""
        song = self.song
        song.current_song_time = beats
        if song.is_playing:
            return False
        try:
            song.start_time = beats
            return True
        except Exception:  # read-only or absent in this Live version
            return False

    def _check_pending_start(self):
        if self._pending_start is None:
            return
        target, started_at, _ = self._pending_start
        song = self.song
        if not song.is_playing:
            # Live may take a tick or two to start; give up after a while.
            self._pending_start[2] -= 1
            if self._pending_start[2] <= 0:
                self._pending_start = None
            return
        self._pending_start = None
        elapsed = self._clock() - started_at + PLAY_CHECK_SLACK_SECONDS
        allowance = elapsed * float(song.tempo) / 60.0
        position = float(song.current_song_time)
        if not (target - 0.01 <= position <= target + allowance):
            song.current_song_time = target

    def _report(self, text):
        if self._log is not None:
            self._log(text)


def _error(text):
    return (ERROR_ADDRESS, [text])


def _describe(args):
    if not args:
        return "no arguments"
    return ", ".join("%s %r" % (type(a).__name__, a) for a in args)


def _text_attribute(obj, name):
    """A text property that older Live versions may lack: empty if absent."""
    try:
        value = getattr(obj, name, "")
    except Exception:
        return ""
    return value if isinstance(value, str) else ""
