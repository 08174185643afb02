import ctypes
import ctypes.util
import math
import struct
import unittest

import fakes  # noqa: F401  (puts vendor/ on sys.path)
from AbletonOSC.osc import OSCDecodeError, decode_message, decode_packet, encode_message


def bundle(*elements):
    body = b"".join(struct.pack(">i", len(e)) + e for e in elements)
    return b"#bundle\0" + b"\0\0\0\0\0\0\0\1" + body


def nested_bundle(depth):
    packet = encode_message("/a")
    for _ in range(depth):
        packet = bundle(packet)
    return packet


class EncodeTest(unittest.TestCase):
    def test_exact_bytes_and_padding(self):
        cases = [
            ("/a", [], b"/a\0\0,\0\0\0"),
            ("/abc", [], b"/abc\0\0\0\0,\0\0\0"),  # 4 chars need a whole word of NULs
            ("/ab", [""], b"/ab\0,s\0\0\0\0\0\0"),
            ("/a", ["abc"], b"/a\0\0,s\0\0abc\0"),
            ("/a", ["abcd"], b"/a\0\0,s\0\0abcd\0\0\0\0"),
            ("/a", [7], b"/a\0\0,i\0\0\0\0\0\x07"),
            ("/a", [-1], b"/a\0\0,i\0\0\xff\xff\xff\xff"),
            ("/a", [1.0], b"/a\0\0,f\0\0\x3f\x80\0\0"),
            ("/a", [b""], b"/a\0\0,b\0\0\0\0\0\0"),
            ("/a", [b"\x01\x02\x03\x04\x05"], b"/a\0\0,b\0\0\0\0\0\x05\x01\x02\x03\x04\x05\0\0\0"),
            ("/a", [True, False], b"/a\0\0,TF\0"),
            ("/a", [2 ** 31], b"/a\0\0,h\0\0\0\0\0\0\x80\0\0\0"),
        ]
        for address, args, expected in cases:
            with self.subTest(address=address, args=args):
                data = encode_message(address, args)
                self.assertEqual(data, expected)
                self.assertEqual(len(data) % 4, 0)

    def test_round_trips(self):
        cases = [
            [],
            [0, -1, 2 ** 31 - 1, -2 ** 31, 2 ** 31, -2 ** 63],
            [0.5, -0.0, 2.0 ** 100, math.inf, -math.inf],
            ["", "a", "ab", "abc", "abcd", "abcde", "Verse 1", "Estribillo \u00e9\u2014\u00b7", "\U0001F3B5"],
            [b"", b"x", b"xyzw", b"xyzwv"],
            [True, False, "Intro", 0.0, "Chorus", 64.0, 3],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assertEqual(decode_message(encode_message("/live/song/get/cue_points", args)),
                                 ("/live/song/get/cue_points", args))

    def test_float32_precision(self):
        _, (value,) = decode_message(encode_message("/t", [32.1]))
        self.assertNotEqual(value, 32.1)
        self.assertAlmostEqual(value, 32.1, places=5)
        _, (value,) = decode_message(encode_message("/t", [math.nan]))
        self.assertTrue(math.isnan(value))

    def test_encode_rejects(self):
        cases = [
            ("a", [], ValueError),            # address without slash
            ("/a", ["x\0y"], ValueError),     # NUL would truncate the string
            ("/a", [None], TypeError),
            ("/a", [[1, 2]], TypeError),
            ("/a", [1e39], OverflowError),    # beyond float32
        ]
        for address, args, error in cases:
            with self.subTest(address=address, args=args):
                with self.assertRaises(error):
                    encode_message(address, args)


class DecodeTest(unittest.TestCase):
    def test_lenient_types(self):
        data = (b"/x\0\0,dhTFNIS\0\0\0\0"
                + struct.pack(">d", 2.25) + struct.pack(">q", -5) + b"sym\0")
        self.assertEqual(decode_message(data), ("/x", [2.25, -5, True, False, None, None, "sym"]))

    def test_message_without_type_tags(self):
        self.assertEqual(decode_message(b"/live/song/get/is_playing\0\0\0"),
                         ("/live/song/get/is_playing", []))

    def test_malformed(self):
        cases = {
            "empty": b"",
            "no slash": b"abc\0",
            "unterminated address": b"/abc",
            "padding past end": b"/abcd\0",
            "tags without comma": b"/a\0\0i\0\0\0\0\0\0\1",
            "truncated int": b"/a\0\0,i\0\0\0\0",
            "truncated double": b"/a\0\0,d\0\0\0\0\0\0",
            "unterminated string": b"/a\0\0,s\0\0abcd",
            "unknown tag": b"/a\0\0,x\0\0\0\0\0\0",
            "negative blob size": b"/a\0\0,b\0\0\xff\xff\xff\xff",
            "blob past end": b"/a\0\0,b\0\0\0\0\0\x08abcd",
            "blob padding missing": b"/a\0\0,b\0\0\0\0\0\x03abc",
            "invalid UTF-8": b"/a\xff\0,\0\0\0",
            "bundle header cut": b"#bundle\0\0\0",
            "bundle element past end": b"#bundle\0" + b"\0" * 8 + b"\0\0\0\x10/a\0\0",
            "bundles nested too deep": nested_bundle(9),
            "bundle element unaligned": b"#bundle\0" + b"\0" * 8 + b"\0\0\0\x06/a\0\0,\0",
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(OSCDecodeError):
                    decode_packet(data)
                self.assertTrue(issubclass(OSCDecodeError, ValueError))

    def test_bundles_are_unpacked_in_order(self):
        first = encode_message("/live/song/get/is_playing")
        second = encode_message("/live/song/play_from", [8.0])
        third = encode_message("/live/song/stop_playing")
        self.assertEqual(decode_packet(bundle(first, bundle(second), third)), [
            ("/live/song/get/is_playing", []),
            ("/live/song/play_from", [8.0]),
            ("/live/song/stop_playing", []),
        ])
        self.assertEqual(decode_packet(bundle()), [])
        self.assertEqual(decode_packet(nested_bundle(8)), [("/a", [])])


def load_liblo():
    name = ctypes.util.find_library("lo")
    if not name:
        return None
    lo = ctypes.CDLL(name)
    lo.lo_message_new.restype = ctypes.c_void_p
    lo.lo_message_free.argtypes = [ctypes.c_void_p]
    lo.lo_message_add_int32.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    lo.lo_message_add_float.argtypes = [ctypes.c_void_p, ctypes.c_float]
    lo.lo_message_add_string.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lo.lo_message_add_true.argtypes = [ctypes.c_void_p]
    lo.lo_message_serialise.restype = ctypes.c_void_p
    lo.lo_message_serialise.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p,
                                        ctypes.POINTER(ctypes.c_size_t)]
    lo.lo_message_deserialise.restype = ctypes.c_void_p
    lo.lo_message_deserialise.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
    lo.lo_message_get_types.restype = ctypes.c_char_p
    lo.lo_message_get_types.argtypes = [ctypes.c_void_p]
    lo.lo_message_get_argv.restype = ctypes.POINTER(ctypes.c_void_p)
    lo.lo_message_get_argv.argtypes = [ctypes.c_void_p]
    return lo


class LibloInteropTest(unittest.TestCase):
    """The program speaks OSC through liblo; both directions must agree byte for byte."""

    def setUp(self):
        self.lo = load_liblo()
        if self.lo is None:
            self.skipTest("liblo not installed")

    def test_liblo_message_decodes_here(self):
        lo = self.lo
        message = lo.lo_message_new()
        lo.lo_message_add_string(message, "Verse 1".encode())
        lo.lo_message_add_float(message, 32.5)
        lo.lo_message_add_int32(message, -3)
        lo.lo_message_add_string(message, b"")
        lo.lo_message_add_true(message)
        size = ctypes.c_size_t()
        buffer = lo.lo_message_serialise(message, b"/live/song/get/cue_points", None, ctypes.byref(size))
        try:
            data = ctypes.string_at(buffer, size.value)
        finally:
            ctypes.CDLL(None).free(ctypes.c_void_p(buffer))
            lo.lo_message_free(message)
        self.assertEqual(decode_message(data),
                         ("/live/song/get/cue_points", ["Verse 1", 32.5, -3, "", True]))
        self.assertEqual(data, encode_message("/live/song/get/cue_points", ["Verse 1", 32.5, -3, "", True]))

    def test_message_from_here_decodes_in_liblo(self):
        lo = self.lo
        data = encode_message("/live/song/get/cue_points", ["Intro", 0.0, "Chorus \u00e9", 64.25, 7])
        result = ctypes.c_int()
        message = lo.lo_message_deserialise(data, len(data), ctypes.byref(result))
        self.assertTrue(message, "liblo rejected the message: %d" % result.value)
        try:
            self.assertEqual(lo.lo_message_get_types(message), b"sfsfi")
            argv = lo.lo_message_get_argv(message)
            self.assertEqual(ctypes.string_at(argv[0]).decode(), "Intro")
            self.assertEqual(ctypes.cast(argv[3], ctypes.POINTER(ctypes.c_float))[0], 64.25)
            self.assertEqual(ctypes.string_at(argv[2]).decode(), "Chorus \u00e9")
            self.assertEqual(ctypes.cast(argv[4], ctypes.POINTER(ctypes.c_int32))[0], 7)
        finally:
            lo.lo_message_free(message)


if __name__ == "__main__":
    unittest.main()
