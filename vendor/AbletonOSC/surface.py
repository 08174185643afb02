"""The control surface Live loads: OSC over UDP on the loopback interface.

Live's API may only be touched from Live's own thread, and threads inside
Live's Python are known to freeze it, so everything happens on the ~100 ms
tick that Live gives scripts: drain the socket, dispatch, reply.
Python 3.7 syntax.
"""
import errno
import socket
import traceback

from _Framework.ControlSurface import ControlSurface

from .dispatch import ERROR_ADDRESS, Dispatcher
from .osc import decode_packet, encode_message

HOST = "127.0.0.1"
LISTEN_PORT = 11000
REPLY_PORT = 11001

MAX_DATAGRAM = 65507            # largest UDP payload over IPv4
MAX_DATAGRAMS_PER_TICK = 1000   # a flood must not stall Live's UI thread
BIND_RETRY_TICKS = 50           # retry a busy port about every five seconds

_WOULD_BLOCK = (errno.EAGAIN, errno.EWOULDBLOCK, getattr(errno, "WSAEWOULDBLOCK", 10035))
_WSAECONNRESET = 10054


class AbletonOSCSurface(ControlSurface):

    def __init__(self, c_instance, host=HOST, listen_port=LISTEN_PORT, reply_port=REPLY_PORT):
        ControlSurface.__init__(self, c_instance)
        self._host = host
        self._listen_port = listen_port
        self._reply_address = (host, reply_port)
        self._dispatcher = Dispatcher(self.song(), log=self._log)
        self._sock = None
        self._bind_failed = False
        self._ticks_to_bind = 0
        self._running = True
        self._open_socket()
        self.schedule_message(1, self._tick)

    @property
    def local_port(self):
        """The UDP port actually bound, or None while the port is taken."""
        return self._sock.getsockname()[1] if self._sock is not None else None

    def disconnect(self):
        # Live calls this when the script is unloaded or reloaded; a socket
        # left open makes the next load fail with "address in use".
        self._running = False
        self._close_socket()
        ControlSurface.disconnect(self)

    def _open_socket(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if hasattr(socket, "SIO_UDP_CONNRESET"):
            # Windows: stop ICMP "port unreachable" (nobody on the reply port)
            # from surfacing as errors on later reads; those are ignored anyway.
            try:
                sock.ioctl(socket.SIO_UDP_CONNRESET, False)
            except OSError:
                pass
        try:
            sock.bind((self._host, self._listen_port))
            sock.setblocking(False)
        except (OSError, ValueError) as exc:
            sock.close()
            self._ticks_to_bind = BIND_RETRY_TICKS
            if not self._bind_failed:
                self._bind_failed = True
                text = "AbletonOSC: cannot listen on UDP %s:%d (%s); is another program using it?" % (
                    self._host, self._listen_port, exc)
                self._log(text)
                self.show_message(text)
            return
        self._sock = sock
        if self._bind_failed:
            self._bind_failed = False
            self.show_message("AbletonOSC: listening on UDP %s:%d" % (self._host, self.local_port))
        self._log("AbletonOSC: listening on UDP %s:%d" % (self._host, self.local_port))

    def _close_socket(self):
        if self._sock is not None:
            try:
                self._sock.close()
            finally:
                self._sock = None

    def _tick(self):
        if not self._running:
            return  # a tick armed before disconnect(): must not reopen the socket
        try:
            # Fetched every tick so a newly loaded set is never answered from a stale song.
            self._dispatcher.song = self.song()
            if self._sock is None:
                self._ticks_to_bind -= 1
                if self._ticks_to_bind <= 0:
                    self._open_socket()
            if self._sock is not None:
                self._drain()
            self._dispatcher.tick()
        except Exception:
            self._log("AbletonOSC: tick failed:\n" + traceback.format_exc())
        finally:
            if self._running:
                self.schedule_message(1, self._tick)

    def _drain(self):
        for _ in range(MAX_DATAGRAMS_PER_TICK):
            try:
                data, _sender = self._sock.recvfrom(MAX_DATAGRAM)
            except OSError as exc:
                if _is_connection_reset(exc):
                    continue
                if exc.errno in _WOULD_BLOCK or isinstance(exc, BlockingIOError):
                    return
                raise
            try:
                messages = decode_packet(data)
            except Exception as exc:
                self._send(ERROR_ADDRESS, ["malformed OSC packet: %s" % exc])
                continue
            for address, args in messages:
                for reply in self._dispatcher.handle(address, args):
                    self._send(*reply)

    def _send(self, address, args):
        if address == ERROR_ADDRESS:
            self._log("AbletonOSC error: %s" % (args,))
        try:
            data = encode_message(address, args)
            if len(data) > MAX_DATAGRAM:
                raise ValueError("reply of %d bytes does not fit in one datagram" % len(data))
        except Exception as exc:
            text = "cannot encode reply to %s: %s" % (address, exc)
            self._log("AbletonOSC error: " + text)
            data = encode_message(ERROR_ADDRESS, [text])
        try:
            self._sock.sendto(data, self._reply_address)
        except OSError as exc:
            if not _is_connection_reset(exc):
                self._log("AbletonOSC: cannot send to %s:%d: %s" % (self._reply_address + (exc,)))

    def _log(self, text):
        self.log_message(text)


def _is_connection_reset(exc):
    return isinstance(exc, ConnectionResetError) or getattr(exc, "winerror", None) == _WSAECONNRESET
