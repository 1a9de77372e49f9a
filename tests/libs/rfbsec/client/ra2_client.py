#!/usr/bin/python3
"""An RFB client of the RA2 security types, written from their wire
description alone with pycryptodome.

The RA2 exchange runs on the plain connection right after the client chose
the type. Both sides send, in this order:
  1. their RSA public key: u32 bit count b, the modulus and the public
     exponent, each in ceil(b/8) bytes, big-endian, zero-padded on the left;
  2. u16 L and L bytes: a nonce of K bytes (K = 16 for the 128-bit types,
     32 for the 256-bit ones) encrypted with RSAES-PKCS1-v1_5 to the peer's
     key (L is the peer's modulus size in bytes);
  3. one AES-EAX message holding H(own key message 1 || peer's key message
     1), where H is SHA-1 (K 16) or SHA-256 (K 32).
The key a side sends with is the first K bytes of H(peer nonce || own
nonce). An EAX message is a u16 length n, n bytes of ciphertext and a
16-byte tag; its nonce is a 16-byte little-endian counter that starts at 0
in each direction and its header (associated data) is the two length bytes.

Then, inside EAX: the server's requirement byte (0 nothing, 1 user name and
password, 2 password only, 3 user name only); unless 0, the user name and
the password as u8 length and bytes. The "r" types renew the keys next: the
server sends K fresh random bytes, the client answers with its own K, both
derive new keys by the same rule and restart both counters at 0. The "ne"
types go back to the plain connection. Then comes the SecurityResult (u32 0
success; 1 failure, followed from 3.8 on by a u32-length reason), on the
streams in use at that point.

Usage: ra2_client.py [options] HOST PORT
  --type T             security type, a name (RA2_128, RA2r_128, RA2ne_128,
                       RA2_256, RA2r_256, RA2ne_256) or a number; default
                       RA2r_256
  --rfb-version V      3.7, 3.8, 4.0 or 4.1 (default 3.8)
  --user NAME          user name sent when the server asks for one
  --password-env VAR   the password is the value of the environment
                       variable VAR; without this option it is the first
                       line of standard input (never a command-line argument)
  --ask-password       read that line only once the server has asked for
                       the password, after printing "password?" on a line
                       of its own, as a person types at a prompt
  --expect OUTCOME     accepted, refused (a failed SecurityResult), closed
                       (the server ended the connection without one) or
                       not-offered (the type is missing from the offer);
                       default accepted
  --init               after acceptance send ClientInit and read ServerInit
  --update             with --init and RFB 3: then ask for the whole screen
                       and read the FramebufferUpdate (raw rectangles only)
  --show-key           first print the server's public key as one line,
                       "server key: BITS bits N HEX E HEX", N and E each in
                       (BITS + 7) / 8 bytes
  --client-key-bits N  size of the client's own RSA key (default 2048)
  --client-key FILE    the client's own RSA key from a PEM file instead of a
                       fresh one, for runs that must not wait for key
                       generation
  --client-key-exponent E
                       public exponent of a fresh client key (default
                       65537); an odd one of at least 3 makes a real key, any
                       other is sent with the modulus of a key made with 65537
  --fake-key FORM      send a made-up public key instead: "none" for the
                       no-key marker, or BITS[,SIGNIFICANT] for a declared
                       bit count with a modulus of that many significant bits
  --bad-hash           send a wrong key-confirmation hash
  --bad-nonce          send a nonce of the wrong length (and await the close)
  --tamper N           flip one bit of the ciphertext of the N-th AES-EAX
                       message the client sends (0 the key-confirmation
                       hash, 1 the user name and password, 2 the renewal
                       bytes of the "r" types)
  --stop-in-key        send only the first half of the client's public key
                       message, then end the sending side and await the close
  --tell-sent          print "credentials sent" on a line of its own as soon as
                       the user name and password have gone, before the
                       outcome, for a caller that acts while the server
                       decides
  --timeout SECONDS    give up on a silent server after this long (default 120,
                       a guard against a hung server only)
Prints one line (after "credentials sent" with --tell-sent): "accepted" (with --init: "accepted: ServerInit WxH NAME";
with --update followed by "; update WxH at X,Y corners C C C C", the colours
"(R,G,B)" of the top-left, top-right, bottom-left and bottom-right pixels of
the screen, each channel scaled to 0..255),
"refused: REASON", "closed: DETAIL" or "not-offered: TYPES". Exits 0 when
that is the expected outcome, 1 when another outcome came, 2 with
"error: DETAIL" when the server broke the protocol (a tag or hash that does
not verify, say) or the client failed locally, and 2 on a usage error."""

import argparse
import os
import socket
import struct
import sys

from Cryptodome.Cipher import AES, PKCS1_v1_5
from Cryptodome.Hash import SHA1, SHA256
from Cryptodome.PublicKey import RSA
from Cryptodome.Random import get_random_bytes

TYPES = {"RA2_128": 5, "RA2r_128": 13, "RA2ne_128": 6,
         "RA2_256": 129, "RA2r_256": 133, "RA2ne_256": 130}


class Closed(Exception):
    """The server ended the connection."""


class Failure(Exception):
    """Something the protocol does not allow."""


class Plain:
    def __init__(self, sock):
        self.sock = sock

    def recv(self, n):
        data = b""
        while len(data) < n:
            try:
                chunk = self.sock.recv(n - len(data))
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                raise Closed("after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def send(self, data):
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            raise Closed("while sending")


class Eax:
    """Both directions of the AES-EAX message streams."""

    def __init__(self, plain, send_key, recv_key, tamper=None):
        self.plain = plain
        # Messages sent over all keys, and the one to change on its way.
        self.sent = 0
        self.tamper = tamper
        self.rekey(send_key, recv_key)

    def rekey(self, send_key, recv_key):
        self.send_key, self.recv_key = send_key, recv_key
        self.send_counter = self.recv_counter = 0
        self.pending = b""

    @staticmethod
    def nonce(counter):
        return counter.to_bytes(16, "little")

    def send(self, data):
        header = struct.pack(">H", len(data))
        cipher = AES.new(self.send_key, AES.MODE_EAX, nonce=self.nonce(self.send_counter),
                         mac_len=16)
        cipher.update(header)
        body, tag = cipher.encrypt_and_digest(data)
        if self.sent == self.tamper:
            body = bytes([body[0] ^ 1]) + body[1:]
        self.sent += 1
        self.send_counter += 1
        self.plain.send(header + body + tag)

    def message(self):
        header = self.plain.recv(2)
        n = struct.unpack(">H", header)[0]
        body = self.plain.recv(n)
        tag = self.plain.recv(16)
        cipher = AES.new(self.recv_key, AES.MODE_EAX, nonce=self.nonce(self.recv_counter),
                         mac_len=16)
        cipher.update(header)
        try:
            data = cipher.decrypt_and_verify(body, tag)
        except ValueError:
            raise Failure("EAX tag of server message %d does not verify" % self.recv_counter)
        self.recv_counter += 1
        return data

    def recv(self, n):
        while len(self.pending) < n:
            self.pending += self.message()
        data, self.pending = self.pending[:n], self.pending[n:]
        return data


def u8(stream):
    return stream.recv(1)[0]


def u16(stream):
    return struct.unpack(">H", stream.recv(2))[0]


def u32(stream):
    return struct.unpack(">I", stream.recv(4))[0]


def key_message(bits, n, e):
    width = (bits + 7) // 8
    return struct.pack(">I", bits) + n.to_bytes(width, "big") + e.to_bytes(width, "big")


def read_key_message(plain):
    bits = u32(plain)
    if bits == 0xFFFFFFFF or bits < 512 or bits > 8192:
        raise Failure("server key of %d bits" % bits)
    width = (bits + 7) // 8
    n = int.from_bytes(plain.recv(width), "big")
    e = int.from_bytes(plain.recv(width), "big")
    return bits, n, e


def fake_key(form):
    if form == "none":
        return struct.pack(">I", 0xFFFFFFFF)
    parts = [int(x) for x in form.split(",")]
    declared = parts[0]
    significant = parts[1] if len(parts) > 1 else declared
    n = (1 << (significant - 1)) | 1 if significant > 0 else 0
    return key_message(declared, n, 65537)


def security_result(stream, version):
    """None after success, else the reason (empty for 3.7)."""
    result = u32(stream)
    if result == 0:
        return None
    if result != 1:
        raise Failure("SecurityResult %d" % result)
    if version == "3.7":
        return ""
    return stream.recv(u32(stream)).decode("utf-8", "replace")


def framed(body):
    return struct.pack(">H", 0x8000 | len(body)) + body


def read_framed(stream):
    body = b""
    while True:
        header = u16(stream)
        body += stream.recv(header & 0x7FFF)
        if header & 0x8000:
            return body


def client_init(stream, version):
    """The ServerInit line, the screen's size and its pixel format."""
    if version.startswith("4."):
        stream.send(framed(struct.pack(">HB", 16, 1)))
        init = read_framed(stream)
        if struct.unpack(">H", init[:2])[0] != 16:
            raise Failure("expected ServerInit, got message %r" % init[:2])
        w, h = struct.unpack(">HH", init[2:6])
        pf = init[6:22]
        name = init[23:23 + init[22]]
    else:
        stream.send(b"\1")
        w, h = u16(stream), u16(stream)
        pf = stream.recv(16)
        name = stream.recv(u32(stream))
    return "ServerInit %dx%d %s" % (w, h, name.decode("utf-8", "replace")), w, h, pf


def colour(pixel_bytes, pf):
    """(r, g, b) of one true-colour pixel, each scaled to 0..255."""
    big_endian, true_colour = pf[2], pf[3]
    if not true_colour:
        raise Failure("colour-mapped pixel format")
    pixel = int.from_bytes(pixel_bytes, "big" if big_endian else "little")
    maxes = struct.unpack(">HHH", pf[4:10])
    shifts = pf[10:13]
    return tuple((pixel >> shift & top) * 255 // top for top, shift in zip(maxes, shifts))


def framebuffer_update(stream, version, w, h, pf):
    """Asks for the whole screen (RFB 3) and describes the update."""
    if version.startswith("4."):
        raise Failure("--update speaks RFB 3 only")
    stream.send(struct.pack(">BBHHHH", 3, 0, 0, 0, w, h))
    if u8(stream) != 0:
        raise Failure("expected a FramebufferUpdate")
    stream.recv(1)
    size = pf[0] // 8
    screen = {}
    parts = []
    for _ in range(u16(stream)):
        x, y, rw, rh = u16(stream), u16(stream), u16(stream), u16(stream)
        encoding = struct.unpack(">i", stream.recv(4))[0]
        if encoding != 0:
            raise Failure("rectangle in encoding %d" % encoding)
        data = stream.recv(rw * rh * size)
        for row in range(rh):
            for col in range(rw):
                at = (row * rw + col) * size
                screen[(x + col, y + row)] = colour(data[at:at + size], pf)
        parts.append("%dx%d at %d,%d" % (rw, rh, x, y))
    corners = [screen.get(p) for p in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1))]
    if None in corners:
        raise Failure("the update does not cover the screen")
    return "update %s corners %s" % (
        ", ".join(parts), " ".join("(%d,%d,%d)" % c for c in corners))


def run(args, password):
    sec_type = TYPES.get(args.type) or int(args.type)
    key_bytes = 32 if sec_type >= 128 else 16
    digest = SHA256 if key_bytes == 32 else SHA1

    # Made before connecting: a large key can take longer to make, on a busy
    # machine, than the server waits for a silent client.
    own_key = None
    sent_exponent = args.client_key_exponent
    if args.client_key:
        with open(args.client_key, "rb") as f:
            own_key = RSA.import_key(f.read())
        sent_exponent = own_key.e
    elif not args.fake_key:
        real = sent_exponent >= 3 and sent_exponent % 2 == 1
        own_key = RSA.generate(args.client_key_bits, e=sent_exponent if real else 65537)

    sock = socket.create_connection((args.host, args.port), timeout=args.timeout)
    plain = Plain(sock)
    offered = plain.recv(12)
    if not offered.startswith(b"RFB "):
        raise Failure("bad server version %r" % offered)
    major, minor = args.rfb_version.split(".")
    plain.send(b"RFB %03d.%03d\n" % (int(major), int(minor)))

    count = u8(plain)
    if count == 0:
        return "refused", plain.recv(u32(plain)).decode("utf-8", "replace")
    types = list(plain.recv(count))
    if sec_type not in types and args.expect == "not-offered":
        return "not-offered", " ".join(str(t) for t in types)
    plain.send(bytes([sec_type]))

    try:
        # Message 1 both ways; ours does not wait for the server's.
        if args.fake_key:
            own_key_data = fake_key(args.fake_key)
        else:
            own_key_data = key_message(own_key.size_in_bits(), own_key.n, sent_exponent)
        if args.stop_in_key:
            plain.send(own_key_data[:len(own_key_data) // 2])
            sock.shutdown(socket.SHUT_WR)
            while True:
                plain.recv(1)
        plain.send(own_key_data)
        bits, n, e = read_key_message(plain)
        server_key_data = key_message(bits, n, e)
        server_key = RSA.construct((n, e))
        if args.show_key:
            width = (bits + 7) // 8
            print("server key: %d bits N %s E %s" % (
                bits, n.to_bytes(width, "big").hex(), e.to_bytes(width, "big").hex()))

        # Message 2 both ways.
        own_nonce = get_random_bytes(key_bytes)
        sent_nonce = own_nonce[:-1] if args.bad_nonce else own_nonce
        block = PKCS1_v1_5.new(server_key).encrypt(sent_nonce)
        plain.send(struct.pack(">H", len(block)) + block)
        length = u16(plain)
        block = plain.recv(length)
        if own_key is None:
            raise Failure("the server went on after a made-up key")
        sentinel = object()
        server_nonce = PKCS1_v1_5.new(own_key).decrypt(block, sentinel)
        if server_nonce is sentinel or len(server_nonce) != key_bytes:
            raise Failure("server nonce does not decrypt to %d bytes" % key_bytes)

        def keys(server_nonce, own_nonce):
            send_key = digest.new(server_nonce + own_nonce).digest()[:key_bytes]
            recv_key = digest.new(own_nonce + server_nonce).digest()[:key_bytes]
            return send_key, recv_key

        eax = Eax(plain, *keys(server_nonce, own_nonce), tamper=args.tamper)

        # Message 3 both ways.
        confirm = digest.new(own_key_data + server_key_data).digest()
        if args.bad_hash:
            confirm = bytes([confirm[0] ^ 1]) + confirm[1:]
        eax.send(confirm)
        if args.bad_nonce:
            # The server took random bytes for our nonce: nothing it sends
            # can verify any more, so only its close is awaited.
            while True:
                plain.recv(1)
        expected = digest.new(server_key_data + own_key_data).digest()
        if eax.recv(len(expected)) != expected:
            raise Failure("server key-confirmation hash differs")

        requirement = u8(eax)
        if requirement not in (0, 1, 2, 3):
            raise Failure("requirement byte %d" % requirement)
        if requirement != 0:
            if args.ask_password:
                print("password?")
                sys.stdout.flush()
                password = sys.stdin.readline().rstrip("\n")
            user = args.user.encode("utf-8")
            secret = password.encode("utf-8")
            eax.send(bytes([len(user)]) + user + bytes([len(secret)]) + secret)
            if args.tell_sent:
                print("credentials sent")
                sys.stdout.flush()

        stream = eax
        if sec_type in (13, 133):
            server_renewal = eax.recv(key_bytes)
            own_renewal = get_random_bytes(key_bytes)
            eax.send(own_renewal)
            eax.rekey(*keys(server_renewal, own_renewal))
        elif sec_type in (6, 130):
            stream = plain

        reason = security_result(stream, args.rfb_version)
    except Closed as e:
        return "closed", str(e)
    if reason is not None:
        return "refused", reason
    if args.init:
        line, w, h, pf = client_init(stream, args.rfb_version)
        if args.update:
            line += "; " + framebuffer_update(stream, args.rfb_version, w, h, pf)
        return "accepted", line
    return "accepted", None


def main():
    parser = argparse.ArgumentParser(description="RFB client of the RA2 security types")
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("--type", default="RA2r_256")
    parser.add_argument("--rfb-version", default="3.8", choices=["3.7", "3.8", "4.0", "4.1"])
    parser.add_argument("--user", default="")
    parser.add_argument("--password-env")
    parser.add_argument("--ask-password", action="store_true")
    parser.add_argument("--expect", default="accepted",
                        choices=["accepted", "refused", "closed", "not-offered"])
    parser.add_argument("--init", action="store_true")
    parser.add_argument("--update", action="store_true")
    parser.add_argument("--show-key", action="store_true")
    parser.add_argument("--client-key-bits", type=int, default=2048)
    parser.add_argument("--client-key")
    parser.add_argument("--client-key-exponent", type=int, default=65537)
    parser.add_argument("--fake-key")
    parser.add_argument("--bad-hash", action="store_true")
    parser.add_argument("--bad-nonce", action="store_true")
    parser.add_argument("--tamper", type=int)
    parser.add_argument("--stop-in-key", action="store_true")
    parser.add_argument("--tell-sent", action="store_true")
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()
    if args.type not in TYPES and not args.type.isdigit():
        parser.error("unknown security type " + args.type)
    if args.update and not args.init:
        parser.error("--update needs --init")
    if args.client_key and args.fake_key:
        parser.error("--client-key and --fake-key exclude each other")

    if args.ask_password and args.password_env:
        parser.error("--ask-password and --password-env exclude each other")
    password = None
    if args.password_env:
        password = os.environ.get(args.password_env)
        if password is None:
            print("ra2_client: %s is not set" % args.password_env, file=sys.stderr)
            return 2
    elif not args.ask_password:
        password = sys.stdin.readline().rstrip("\n")

    try:
        outcome, detail = run(args, password)
    except (Failure, OSError) as e:
        outcome, detail = "error", str(e)
    print(outcome + (": " + detail if detail is not None else ""))
    sys.stdout.flush()
    if outcome == "error":
        return 2
    return 0 if outcome == args.expect else 1


if __name__ == "__main__":
    sys.exit(main())
