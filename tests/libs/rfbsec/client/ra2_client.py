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
  --flood N            open N connections instead of one, with --client-key:
                       each runs the exchange up to the server's requirement
                       byte with --run BYTES (default 65536) of empty AES-EAX
                       messages (18 bytes each) sent right behind its
                       key-confirmation hash, and then, every --trickle
                       SECONDS (default 5), one byte of the next empty one,
                       until standard input ends. Prints "keyed N" once all
                       are there, "closed I after S s" when the server ends
                       connection I (numbered from 0) S seconds after it was
                       opened, and "open A closed B young C" for each line
                       "status" read, where C counts the connections that the
                       server ended sooner than --young SECONDS (default 120)
                       after they were opened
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
import selectors
import socket
import struct
import sys
import time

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

    def seal(self, data):
        """The next message to send, as it goes on the wire."""
        header = struct.pack(">H", len(data))
        cipher = AES.new(self.send_key, AES.MODE_EAX, nonce=self.nonce(self.send_counter),
                         mac_len=16)
        cipher.update(header)
        body, tag = cipher.encrypt_and_digest(data)
        if self.sent == self.tamper:
            body = bytes([body[0] ^ 1]) + body[1:]
        self.sent += 1
        self.send_counter += 1
        return header + body + tag

    def send(self, data):
        self.plain.send(self.seal(data))

    def seal_empty(self, count):
        """The next count messages with no data, as one run of bytes. Their
        tags differ only in the nonce's part, OMAC^0(N) = E(L ^ K1 ^ N) for a
        one-block N, where L = E(0) and K1 is L doubled in GF(2^128) (the
        CMAC subkey of a whole last block): one ECB pass computes that part
        for all of them, far faster than an EAX object for each."""
        if self.tamper is not None or count < 1:
            return b"".join(self.seal(b"") for _ in range(count))
        ecb = AES.new(self.send_key, AES.MODE_ECB)
        ell = int.from_bytes(ecb.encrypt(bytes(16)), "big")
        k1 = ((ell << 1) & ((1 << 128) - 1)) ^ (0x87 if ell >> 127 else 0)
        first = self.send_counter
        blocks = b"".join((ell ^ k1 ^ int.from_bytes(self.nonce(first + i), "big")).to_bytes(16, "big")
                          for i in range(count))
        nonce_parts = ecb.encrypt(blocks)
        # The header's and the empty ciphertext's parts are the same in each
        # message: what the first message's tag holds besides its nonce's.
        sealed = self.seal(b"")
        rest = int.from_bytes(sealed[2:], "big") ^ int.from_bytes(nonce_parts[:16], "big")
        run = [sealed]
        for i in range(1, count):
            tag = int.from_bytes(nonce_parts[16 * i:16 * i + 16], "big") ^ rest
            run.append(b"\0\0" + tag.to_bytes(16, "big"))
        self.sent += count - 1
        self.send_counter += count - 1
        return b"".join(run)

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


class Ended(Exception):
    """The connection ended before the key exchange did, with an outcome."""

    def __init__(self, outcome, detail):
        Exception.__init__(self, detail)
        self.outcome, self.detail = outcome, detail


def own_client_key(args):
    """The client's own key (None for a made-up one) and the exponent it
    sends. Made before connecting: a large key can take longer to make, on a
    busy machine, than the server waits for a silent client."""
    sent_exponent = args.client_key_exponent
    if args.client_key:
        with open(args.client_key, "rb") as f:
            own_key = RSA.import_key(f.read())
        return own_key, own_key.e
    if args.fake_key:
        return None, sent_exponent
    real = sent_exponent >= 3 and sent_exponent % 2 == 1
    return RSA.generate(args.client_key_bits, e=sent_exponent if real else 65537), sent_exponent


class Session:
    """One connection up to the server's requirement byte: the type chosen,
    the keys exchanged and confirmed both ways."""

    def __init__(self, args, own_key, sent_exponent, run=0):
        self.sec_type = TYPES.get(args.type) or int(args.type)
        self.key_bytes = 32 if self.sec_type >= 128 else 16
        self.digest = SHA256 if self.key_bytes == 32 else SHA1

        self.sock = socket.create_connection((args.host, args.port), timeout=args.timeout)
        plain = self.plain = Plain(self.sock)
        offered = plain.recv(12)
        if not offered.startswith(b"RFB "):
            raise Failure("bad server version %r" % offered)
        major, minor = args.rfb_version.split(".")
        plain.send(b"RFB %03d.%03d\n" % (int(major), int(minor)))

        count = u8(plain)
        if count == 0:
            raise Ended("refused", plain.recv(u32(plain)).decode("utf-8", "replace"))
        types = list(plain.recv(count))
        if self.sec_type not in types and args.expect == "not-offered":
            raise Ended("not-offered", " ".join(str(t) for t in types))
        plain.send(bytes([self.sec_type]))
        try:
            if run:
                self.exchange_keys_with_run(args, own_key, sent_exponent, run)
            else:
                self.exchange_keys(args, own_key, sent_exponent)
        except Closed as e:
            raise Ended("closed", str(e))

    def exchange_keys(self, args, own_key, sent_exponent):
        plain, digest, key_bytes = self.plain, self.digest, self.key_bytes
        # Message 1 both ways; ours does not wait for the server's.
        if args.fake_key:
            own_key_data = fake_key(args.fake_key)
        else:
            own_key_data = key_message(own_key.size_in_bits(), own_key.n, sent_exponent)
        if args.stop_in_key:
            plain.send(own_key_data[:len(own_key_data) // 2])
            self.sock.shutdown(socket.SHUT_WR)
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

        self.eax = Eax(plain, *self.keys(server_nonce, own_nonce), tamper=args.tamper)

        # Message 3 both ways.
        confirm = digest.new(own_key_data + server_key_data).digest()
        if args.bad_hash:
            confirm = bytes([confirm[0] ^ 1]) + confirm[1:]
        self.eax.send(confirm)
        if args.bad_nonce:
            # The server took random bytes for our nonce: nothing it sends
            # can verify any more, so only its close is awaited.
            while True:
                plain.recv(1)
        expected = digest.new(server_key_data + own_key_data).digest()
        if self.eax.recv(len(expected)) != expected:
            raise Failure("server key-confirmation hash differs")

        self.requirement = u8(self.eax)
        if self.requirement not in (0, 1, 2, 3):
            raise Failure("requirement byte %d" % self.requirement)

    def exchange_keys_with_run(self, args, own_key, sent_exponent, run):
        """The exchange with `run` empty messages right behind the hash. The
        server sends its nonce as soon as it has the client's key, so the
        client has both nonces before it sends its own: it sends its nonce,
        and the hash with the run while the server decrypts that nonce, so
        that the run reaches the server as one piece."""
        plain, digest, key_bytes = self.plain, self.digest, self.key_bytes
        own_key_data = key_message(own_key.size_in_bits(), own_key.n, sent_exponent)
        plain.send(own_key_data)
        bits, n, e = read_key_message(plain)
        server_key_data = key_message(bits, n, e)
        sentinel = object()
        server_nonce = PKCS1_v1_5.new(own_key).decrypt(plain.recv(u16(plain)), sentinel)
        if server_nonce is sentinel or len(server_nonce) != key_bytes:
            raise Failure("server nonce does not decrypt to %d bytes" % key_bytes)
        own_nonce = get_random_bytes(key_bytes)
        block = PKCS1_v1_5.new(RSA.construct((n, e))).encrypt(own_nonce)
        self.eax = Eax(plain, *self.keys(server_nonce, own_nonce))
        confirm = digest.new(own_key_data + server_key_data).digest()
        behind = self.eax.seal(confirm) + self.eax.seal_empty(run)
        plain.send(struct.pack(">H", len(block)) + block)
        plain.send(behind)
        expected = digest.new(server_key_data + own_key_data).digest()
        if self.eax.recv(len(expected)) != expected:
            raise Failure("server key-confirmation hash differs")
        self.requirement = u8(self.eax)

    def keys(self, server_nonce, own_nonce):
        send_key = self.digest.new(server_nonce + own_nonce).digest()[:self.key_bytes]
        recv_key = self.digest.new(own_nonce + server_nonce).digest()[:self.key_bytes]
        return send_key, recv_key


def run(args, password):
    own_key, sent_exponent = own_client_key(args)
    try:
        session = Session(args, own_key, sent_exponent)
    except Ended as e:
        return e.outcome, e.detail
    eax, plain, sec_type, key_bytes = session.eax, session.plain, session.sec_type, session.key_bytes

    try:
        if session.requirement != 0:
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
            eax.rekey(*session.keys(server_renewal, own_renewal))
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


class Flooder:
    """Connections held at the credentials step, each fed a run of empty
    EAX messages and then the bytes of more of them, one at a time."""

    def __init__(self, args):
        self.args = args
        own_key, sent_exponent = own_client_key(args)
        self.sessions = []
        # The first ones trickle while the others are still being opened.
        self.next_tick = time.monotonic() + args.trickle
        for i in range(args.flood):
            started = time.monotonic()
            try:
                # 18 bytes each: the length, no ciphertext, the tag.
                session = Session(args, own_key, sent_exponent, (args.run + 17) // 18)
            except Ended as e:
                raise Failure("connection %d: %s: %s" % (i, e.outcome, e.detail))
            if session.requirement == 0:
                raise Failure("connection %d: the server asks for no credentials" % i)
            session.started, session.ended = started, None
            session.trickle = b""
            session.sock.setblocking(False)
            self.sessions.append(session)
            self.tick_when_due()

    def end(self, i, session):
        session.ended = time.monotonic()
        session.sock.close()
        print("closed %d after %.1f s" % (i, session.ended - session.started))
        sys.stdout.flush()

    def status(self):
        ended = [s for s in self.sessions if s.ended is not None]
        young = [s for s in ended if s.ended - s.started < self.args.young]
        return "open %d closed %d young %d" % (
            len(self.sessions) - len(ended), len(ended), len(young))

    def tick_when_due(self):
        if time.monotonic() < self.next_tick:
            return
        self.next_tick += self.args.trickle
        for i, session in enumerate(self.sessions):
            if session.ended is not None:
                continue
            if not session.trickle:
                session.trickle = session.eax.seal(b"")
            try:
                if session.sock.send(session.trickle[:1]) == 1:
                    session.trickle = session.trickle[1:]
            except BlockingIOError:
                pass
            except OSError:
                self.end(i, session)

    def serve(self):
        """Until standard input ends: a byte for each open connection every
        --trickle seconds, a line for each that the server ends, and the
        status for each "status" line read."""
        print("keyed %d" % len(self.sessions))
        sys.stdout.flush()
        watch = selectors.DefaultSelector()
        watch.register(sys.stdin, selectors.EVENT_READ)
        for i, session in enumerate(self.sessions):
            if session.ended is None:
                watch.register(session.sock, selectors.EVENT_READ, i)
        while True:
            for key, _ in watch.select(max(0, self.next_tick - time.monotonic())):
                if key.fileobj is sys.stdin:
                    line = sys.stdin.readline()
                    if not line:
                        return
                    if line.strip() == "status":
                        print(self.status())
                        sys.stdout.flush()
                    continue
                session = self.sessions[key.data]
                try:
                    # A failure message, if any, then the end.
                    ended = not session.sock.recv(4096)
                except BlockingIOError:
                    ended = False
                except OSError:
                    ended = True
                if ended:
                    watch.unregister(session.sock)
                    self.end(key.data, session)
            self.tick_when_due()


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
    parser.add_argument("--flood", type=int)
    parser.add_argument("--run", type=int, default=65536)
    parser.add_argument("--trickle", type=float, default=5)
    parser.add_argument("--young", type=float, default=120)
    args = parser.parse_args()
    if args.type not in TYPES and not args.type.isdigit():
        parser.error("unknown security type " + args.type)
    if args.update and not args.init:
        parser.error("--update needs --init")
    if args.client_key and args.fake_key:
        parser.error("--client-key and --fake-key exclude each other")

    if args.flood is not None:
        if args.flood < 1 or args.client_key is None or args.fake_key:
            parser.error("--flood needs a count of at least 1 and --client-key")
        try:
            Flooder(args).serve()
        except (Failure, OSError) as e:
            print("error: " + str(e))
            return 2
        return 0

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
