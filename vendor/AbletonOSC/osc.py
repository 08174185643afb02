"""OSC 1.0 messages: encoding and decoding, standard library only.

Python 3.7 syntax: this module runs inside Ableton Live.
"""
import struct

_INT32_MIN = -(2 ** 31)
_INT32_MAX = 2 ** 31 - 1


class OSCDecodeError(ValueError):
    """A datagram that is not a well-formed OSC packet."""


def _pad(size):
    """Size rounded up to the next multiple of four."""
    return (size + 3) & ~3


def _encode_string(text):
    data = text.encode("utf-8")
    if b"\0" in data:
        raise ValueError("OSC strings cannot contain NUL characters")
    # Always at least one NUL terminator, then padding to four bytes.
    return data + b"\0" * (_pad(len(data) + 1) - len(data))


def _encode_blob(data):
    data = bytes(data)
    return struct.pack(">i", len(data)) + data + b"\0" * (_pad(len(data)) - len(data))


def encode_message(address, args=()):
    """Encode one OSC message; arguments are typed by value.

    bool -> T/F, int -> i (h beyond 32 bits), float -> f, str -> s, bytes -> b.
    """
    if not isinstance(address, str) or not address.startswith("/"):
        raise ValueError("OSC address must start with '/': %r" % (address,))
    tags = [","]
    payload = []
    for arg in args:
        if isinstance(arg, bool):
            tags.append("T" if arg else "F")
        elif isinstance(arg, int):
            if _INT32_MIN <= arg <= _INT32_MAX:
                tags.append("i")
                payload.append(struct.pack(">i", arg))
            else:
                tags.append("h")
                payload.append(struct.pack(">q", arg))
        elif isinstance(arg, float):
            tags.append("f")
            payload.append(struct.pack(">f", arg))
        elif isinstance(arg, str):
            tags.append("s")
            payload.append(_encode_string(arg))
        elif isinstance(arg, (bytes, bytearray)):
            tags.append("b")
            payload.append(_encode_blob(arg))
        else:
            raise TypeError("cannot encode %s as an OSC argument" % type(arg).__name__)
    return _encode_string(address) + _encode_string("".join(tags)) + b"".join(payload)


class _Reader(object):
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, size, what):
        end = self.pos + size
        if size < 0 or end > len(self.data):
            raise OSCDecodeError("truncated %s at byte %d" % (what, self.pos))
        chunk = self.data[self.pos:end]
        self.pos = end
        return chunk

    def string(self, what):
        end = self.data.find(b"\0", self.pos)
        if end < 0:
            raise OSCDecodeError("unterminated %s at byte %d" % (what, self.pos))
        raw = self.take(_pad(end - self.pos + 1), what)[:end - self.pos]
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError as exc:
            raise OSCDecodeError("%s is not UTF-8: %s" % (what, exc))

    def unpack(self, fmt, size, what):
        return struct.unpack(fmt, self.take(size, what))[0]


# Type tags without data bytes.
_CONSTANT_TAGS = {"T": True, "F": False, "N": None, "I": None}


def decode_message(data):
    """Decode one OSC message into (address, [arguments])."""
    reader = _Reader(bytes(data))
    address = reader.string("address")
    if not address.startswith("/"):
        raise OSCDecodeError("OSC address must start with '/': %r" % (address,))
    if reader.pos >= len(reader.data):
        return address, []  # very old senders omit the type tag string
    tags = reader.string("type tags")
    if not tags.startswith(","):
        raise OSCDecodeError("type tag string must start with ','")
    args = []
    for tag in tags[1:]:
        if tag == "i":
            args.append(reader.unpack(">i", 4, "int32"))
        elif tag == "f":
            args.append(reader.unpack(">f", 4, "float32"))
        elif tag in ("s", "S"):
            args.append(reader.string("string"))
        elif tag == "b":
            size = reader.unpack(">i", 4, "blob size")
            args.append(reader.take(size, "blob"))
            reader.take(_pad(size) - size, "blob padding")
        elif tag == "h":
            args.append(reader.unpack(">q", 8, "int64"))
        elif tag == "d":
            args.append(reader.unpack(">d", 8, "float64"))
        elif tag in _CONSTANT_TAGS:
            args.append(_CONSTANT_TAGS[tag])
        else:
            raise OSCDecodeError("unsupported OSC type tag %r" % (tag,))
    return address, args


MAX_BUNDLE_DEPTH = 8


def decode_packet(data, _depth=0):
    """Decode a datagram into a list of (address, [arguments]).

    Bundles are unpacked in order; their time tags are ignored, so every
    message is handled at once.
    """
    data = bytes(data)
    if not data.startswith(b"#bundle\0"):
        return [decode_message(data)]
    if _depth >= MAX_BUNDLE_DEPTH:
        raise OSCDecodeError("bundles nested deeper than %d" % MAX_BUNDLE_DEPTH)
    reader = _Reader(data)
    reader.take(16, "bundle header")  # "#bundle\0" and the 8-byte time tag
    messages = []
    while reader.pos < len(data):
        size = reader.unpack(">i", 4, "bundle element size")
        if size % 4:
            raise OSCDecodeError("bundle element size %d is not a multiple of 4" % size)
        messages.extend(decode_packet(reader.take(size, "bundle element"), _depth + 1))
    return messages
