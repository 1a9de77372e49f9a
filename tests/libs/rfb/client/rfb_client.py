#!/usr/bin/python3
"""An RFB client for the tests, written from the public protocol description
(RFC 6143) and, for RFB 4.x, from the framed message layer: a 2-byte
big-endian header before each frame (bit 15 set on the last frame of a
message, bits 0-14 the frame length) and a U16 message type at the start of
each message.

Usage: rfb_client.py PORT VERSION SCENARIO [WIDTH HEIGHT NAME]

VERSION is 3.3, 3.7, 3.8 or 4.1. SCENARIO is
  normal   complete the handshake with security type None, check ServerInit
           against WIDTH, HEIGHT and NAME, then send one message of each
           client type (and for 4.1 a Sync request, whose reply it checks);
  refused  expect the version's refusal before any security type runs and
           print its reason;
  denied   choose None and expect a failed SecurityResult; print its reason.
Prints "OK" or the reason on success; exits 1 with a message on stderr
otherwise."""

import socket
import struct
import sys


class ProtocolFailure(Exception):
    pass


class Conn:
    def __init__(self, sock):
        self.sock = sock

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ProtocolFailure("server closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def u8(self):
        return self.recv_exact(1)[0]

    def u16(self):
        return struct.unpack(">H", self.recv_exact(2))[0]

    def u32(self):
        return struct.unpack(">I", self.recv_exact(4))[0]

    def reason(self):
        return self.recv_exact(self.u32()).decode("utf-8", "replace")

    def send(self, data):
        # One byte at a time, so that the server sees every message split.
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])


class FramedReader:
    """Whole RFB 4 messages out of the frames."""

    def __init__(self, conn):
        self.conn = conn

    def message(self):
        body = b""
        while True:
            header = self.conn.u16()
            body += self.conn.recv_exact(header & 0x7FFF)
            if header & 0x8000:
                return body


def framed(body):
    out = b""
    while len(body) > 0x7FFE:
        out += struct.pack(">H", 0x7FFE) + body[:0x7FFE]
        body = body[0x7FFE:]
    return out + struct.pack(">H", 0x8000 | len(body)) + body


def pixel_format():
    # 32 bits per pixel, depth 24, little-endian, true colour, 8 bits each,
    # red at bit 16, green at 8, blue at 0.
    return struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)


def client_messages(v4, cut_text):
    """(type, body) of SetPixelFormat, SetEncodings, FramebufferUpdateRequest,
    KeyEvent, PointerEvent and ClientCutText."""
    encodings = [16, 5, 0, -223, -239]
    update = (struct.pack(">HHHHBB", 10, 20, 300, 200, 1, 0) if v4
              else struct.pack(">BHHHH", 1, 10, 20, 300, 200))
    return [
        (0, b"\0\0\0" + pixel_format()),
        (2, b"\0" + struct.pack(">H", len(encodings))
         + b"".join(struct.pack(">i", e) for e in encodings)),
        (3, update),
        (4, struct.pack(">BxxI", 1, 0xFF0D)),
        (5, struct.pack(">BHH", 4, 640, 480)),
        (6, b"\0\0\0" + struct.pack(">I", len(cut_text)) + cut_text),
    ]


def security(conn, version, scenario):
    """Runs the security phase with None; returns the reason of a refusal or
    failure, or None after success."""
    if version == "3.3":
        chosen = conn.u32()
        if chosen == 0:
            return conn.reason()
        if chosen != 1:
            raise ProtocolFailure("server chose security type %d" % chosen)
    else:
        count = conn.u8()
        if count == 0:
            return conn.reason()
        types = conn.recv_exact(count)
        if 1 not in types:
            raise ProtocolFailure("None not offered: %r" % list(types))
        conn.send(bytes([1]))
    if version in ("3.3", "3.7") and scenario != "denied":
        return None
    result = conn.u32()
    if result == 0:
        return None
    if result != 1:
        raise ProtocolFailure("SecurityResult %d" % result)
    return conn.reason() if version not in ("3.3", "3.7") else ""


def run(port, version, scenario, width, height, name):
    # A guard against a hung server only, far above what a loaded machine needs.
    sock = socket.create_connection(("127.0.0.1", port), timeout=120)
    conn = Conn(sock)
    offered = conn.recv_exact(12)
    if not offered.startswith(b"RFB ") or offered[7:8] != b"." or offered[11:] != b"\n":
        raise ProtocolFailure("bad server version %r" % offered)
    conn.send(("RFB 00%s.00%s\n" % tuple(version.split("."))).encode())

    reason = security(conn, version, scenario)
    if scenario in ("refused", "denied"):
        if reason is None:
            raise ProtocolFailure("security succeeded in scenario " + scenario)
        # The server closes after telling the reason.
        if sock.recv(1) != b"":
            raise ProtocolFailure("data after the reason")
        return reason
    if reason is not None:
        raise ProtocolFailure("security failed: " + reason)

    v4 = version.startswith("4.")
    if v4:
        reader = FramedReader(conn)
        conn.send(framed(struct.pack(">HB", 16, 1)))
        init = reader.message()
        if struct.unpack(">H", init[:2])[0] != 16:
            raise ProtocolFailure("expected ServerInit, got %r" % init[:2])
        w, h = struct.unpack(">HH", init[2:6])
        name_len = init[22]
        got_name = init[23:23 + name_len].decode("utf-8")
    else:
        conn.send(b"\1")
        w, h = conn.u16(), conn.u16()
        conn.recv_exact(16)
        got_name = conn.reason()
    if (w, h, got_name) != (width, height, name):
        raise ProtocolFailure("ServerInit %dx%d %r" % (w, h, got_name))

    # Clipboard text is Latin-1 before 4.1 and UTF-8 from then on.
    cut_text = "caf\u00e9".encode("utf-8" if v4 else "latin-1")
    for msg_type, body in client_messages(v4, cut_text):
        if v4:
            conn.send(framed(struct.pack(">H", msg_type) + body))
        else:
            conn.send(bytes([msg_type]) + body)

    if v4:
        conn.send(framed(struct.pack(">HIB", 20, 0x1234, 0)))
        reply = reader.message()
        if reply != struct.pack(">HIB", 20, 0x1234, 1):
            raise ProtocolFailure("Sync reply %r" % reply)
    sock.close()
    return "OK"


def main():
    args = sys.argv[1:]
    port, version, scenario = int(args[0]), args[1], args[2]
    width = int(args[3]) if len(args) > 3 else 0
    height = int(args[4]) if len(args) > 4 else 0
    name = args[5] if len(args) > 5 else ""
    try:
        print(run(port, version, scenario, width, height, name))
    except (ProtocolFailure, OSError) as e:
        print("rfb_client: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
