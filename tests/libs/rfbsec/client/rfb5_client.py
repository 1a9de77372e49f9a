#!/usr/bin/python3
"""An RFB 5 client for the tests, written from the protocol's wire
description: the version exchange, framed messages (a 2-byte big-endian
header before each frame, bit 15 set on the last frame of a message, bits
0-14 the frame length; each message starts with a U16 type), the
cipher-suite negotiation (message 21), the RA4 key exchange (message 23:
X25519 values and RSA public keys, then half nonces under RSA-OAEP), the key
schedule and key changes (message 22, HKDF over HMAC-SHA-256 or -512), the
record layers (AES-GCM with the two length bytes as additional data and a
little-endian message counter as IV; or data in clear with an HMAC-SHA-1 tag
over a 16-byte little-endian counter, the length bytes and the data),
authentication with user name and password (messages 6, 7 and 24) and the
first messages after it (ClientInit, ServerInit, an update).

It uses Debian's python3-cryptography and nothing of the server's code.

usage: rfb5_client.py PORT SUITE USER PASSWORD SCENARIO [options]

SUITE is a number such as 0x0202. SCENARIO is
  normal    complete the handshake and every key change the server starts,
            read ServerInit and one framebuffer update, and print one JSON
            line with what it saw and what it computed;
  baddigest send a wrong key-confirmation digest and expect the server to
            close without a word;
  tamper    flip one bit of the record that carries the authentication
            payload and expect the server to close without a word;
  refused   expect a Close message (before or after authentication) and
            print its text and flags as JSON;
  silent    offer the suite and expect the server to close without a key
            exchange and without a word;
  keyonly   send only the first message 23 and expect the server to close
            without a word (with --rsa-exponent, a key it must refuse).
Options: --rsa-bits N (the client's key, default 2048), --rsa-exponent E
(the public exponent it sends, default 65537; with 3 or 65537 a real key,
with any other the modulus of a key made with 65537), --offer LIST (the
suites offered, comma-separated; default SUITE), --update WxH (the update to
ask for, default 16x16).
Exits 1 with a message on standard error when the server does not do what
the scenario expects."""

import argparse
import hmac
import json
import os
import socket
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.asymmetric.x25519 import (X25519PrivateKey,
                                                              X25519PublicKey)
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


class Failure(Exception):
    pass


class Closed(Exception):
    """The server sent a Close message."""

    def __init__(self, text, flags, type_name):
        super().__init__(text)
        self.text = text
        self.flags = flags
        self.type_name = type_name


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def inc_le(counter):
    """The counter plus one, little-endian, wrapping."""
    n = int.from_bytes(counter, "little") + 1
    return (n % (1 << (8 * len(counter)))).to_bytes(len(counter), "little")


# ---- Suites

def key_bits(suite):
    return {2: 128, 3: 256}.get(suite & 0xff, 0)


def mac_bits(suite):
    return {2: 128, 3: 256, 4: 128}.get(suite & 0xff, 0)


def hash_alg(suite):
    return hashes.SHA512() if suite & 0xff == 3 else hashes.SHA256()


def hkdf(suite, length, salt, ikm, info):
    return HKDF(algorithm=hash_alg(suite), length=length, salt=salt,
                info=info).derive(ikm)


# ---- Record layer under the framing

class Direction:
    """One direction's protection: None (in clear), "gcm" or "hmac"."""

    def __init__(self):
        self.kind = None
        self.key = None
        self.counter = None

    def set_gcm(self, key, iv):
        self.kind, self.key, self.counter = "gcm", AESGCM(key), iv

    def set_hmac(self, key, counter):
        self.kind, self.key, self.counter = "hmac", key, counter


class Link:
    def __init__(self, sock):
        self.sock = sock
        self.incoming = Direction()
        self.outgoing = Direction()
        self.plain = b""
        # Set by the tamper scenario: the next outgoing record gets one bit
        # flipped.
        self.tamper_next = False

    def raw(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("server closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def read_record(self):
        d = self.incoming
        length = struct.unpack(">H", self.raw(2))[0]
        if d.kind == "gcm":
            sealed = self.raw(length + 16)
            plain = d.key.decrypt(d.counter, sealed, u16(length))
        else:
            plain = self.raw(length)
            tag = self.raw(20)
            want = hmac.new(d.key, d.counter + u16(length) + plain, "sha1").digest()
            if not hmac.compare_digest(tag, want):
                raise Failure("server record fails its HMAC tag")
        d.counter = inc_le(d.counter)
        return plain

    def read(self, n):
        if self.incoming.kind is None:
            if self.plain:
                raise Failure("plaintext of a record left at a switch to clear")
            return self.raw(n)
        while len(self.plain) < n:
            self.plain += self.read_record()
        data, self.plain = self.plain[:n], self.plain[n:]
        return data

    def at_record_boundary(self):
        return not self.plain

    def write(self, data):
        d = self.outgoing
        if d.kind is None:
            self.sock.sendall(data)
            return
        out = b""
        for i in range(0, len(data), 8192):
            piece = data[i:i + 8192]
            if d.kind == "gcm":
                record = u16(len(piece)) + d.key.encrypt(d.counter, piece, u16(len(piece)))
            else:
                tag = hmac.new(d.key, d.counter + u16(len(piece)) + piece, "sha1").digest()
                record = u16(len(piece)) + piece + tag
            d.counter = inc_le(d.counter)
            if self.tamper_next:
                self.tamper_next = False
                record = record[:4] + bytes([record[4] ^ 1]) + record[5:]
            out += record
        self.sock.sendall(out)

    def read_msg(self):
        body = b""
        while True:
            header = struct.unpack(">H", self.read(2))[0]
            body += self.read(header & 0x7fff)
            if header & 0x8000:
                break
        if len(body) < 2:
            raise Failure("message without a type")
        return struct.unpack(">H", body[:2])[0], body[2:]

    def write_msg(self, msg_type, body):
        data = u16(msg_type) + body
        out = b""
        while True:
            piece, data = data[:32766], data[32766:]
            out += u16(len(piece) | (0x8000 if not data else 0)) + piece
            if not data:
                break
        self.write(out)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Failure("message too short")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def str8(self):
        return self.take(self.u8()).decode("utf-8", "replace")

    def rest(self):
        return self.take(len(self.data) - self.pos)


def close_of(body):
    r = Reader(body)
    text = r.str8()
    a = r.u8() if r.pos < len(body) else 0
    b = r.u8() if r.pos < len(body) else a
    type_name = r.str8() if r.pos < len(body) else ""
    return Closed(text, a + 2 * b, type_name)


# ---- RSA forms

def rsa_variable_form(pub):
    return rsa_variable_numbers(pub.public_numbers().n, pub.public_numbers().e)


def rsa_variable_numbers(n, e):
    bits = n.bit_length()
    e_bytes = e.to_bytes((e.bit_length() + 7) // 8, "big")
    return u32(bits) + n.to_bytes((bits + 7) // 8, "big") + u16(len(e_bytes)) + e_bytes


def read_rsa_variable(r):
    bits = r.u32()
    n = int.from_bytes(r.take((bits + 7) // 8), "big")
    e = int.from_bytes(r.take(r.u16()), "big")
    if n.bit_length() != bits:
        raise Failure("server key: bit count %d, modulus of %d bits" % (bits, n.bit_length()))
    return rsa.RSAPublicNumbers(e, n).public_key()


# ---- The session

class Session:
    def __init__(self, link, suite, rsa_bits, exponent=65537):
        self.link = link
        self.suite = suite
        real = exponent in (3, 65537)
        self.rsa_key = rsa.generate_private_key(public_exponent=exponent if real else 65537,
                                                key_size=rsa_bits)
        self.sent_exponent = exponent
        self.key_only = False
        self.local_nonce = os.urandom(32)   # the client random first
        self.peer_nonce = None
        self.incoming_nonce = None
        self.transcript = b""
        self.out_master = self.in_master = None
        self.out_counter = self.in_counter = 0
        self.out_level = self.in_level = 1
        self.in_negotiation = True
        self.initial = True
        self.session_id = None
        self.seen = {"keyChanges": [], "serverDigests": 0}
        self.wrong_digest = False

    # The nonce block: the client's nonce always first.
    def block(self, own):
        return own + self.peer_nonce

    def oaep(self):
        return padding.OAEP(mgf=padding.MGF1(algorithm=hash_alg(self.suite)),
                            algorithm=hash_alg(self.suite), label=None)

    def negotiate(self, offer):
        link = self.link
        version = link.raw(12)
        if version != b"RFB 005.000\n":
            raise Failure("server version %r" % version)
        link.write(b"RFB 005.000\n")
        offered = u16(len(offer)) + b"".join(u16(s) for s in offer)
        link.write_msg(21, self.local_nonce + offered + b"\x00" + u16(0))
        msg_type, body = self.next_msg()
        if msg_type != 21:
            raise Failure("expected message 21, got %d" % msg_type)
        r = Reader(body)
        self.peer_nonce = r.take(32)
        chosen = r.u16()
        if chosen != self.suite:
            raise Failure("server chose 0x%04x" % chosen)
        self.transcript = (u32(5) + u32(0) + offered + b"\x00" + u16(0) + u32(5) + u32(0) +
                           u16(chosen))

    def key_exchange(self):
        suite, link = self.suite, self.link
        half = mac_bits(suite) // 8
        required = 2048 if mac_bits(suite) == 256 else 1024

        msg_type, body = self.next_msg()
        if msg_type != 23:
            raise Failure("expected message 23, got %d" % msg_type)
        r = Reader(body)
        server_ec = r.take(33)
        if server_ec[0] != 32:
            raise Failure("bad X25519 length")
        server_rsa = read_rsa_variable(r)
        if (server_rsa.key_size + 7) // 8 * 8 < required:
            raise Failure("server key of %d bits" % server_rsa.key_size)

        ephemeral = X25519PrivateKey.generate()
        client_ec = b"\x20" + ephemeral.public_key().public_bytes(
            serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        client_rsa = rsa_variable_numbers(self.rsa_key.public_key().public_numbers().n,
                                          self.sent_exponent)
        link.write_msg(23, client_ec + client_rsa)
        if self.key_only:
            return

        client_half = os.urandom(half)
        block = server_rsa.encrypt(client_half, self.oaep())
        link.write_msg(23, u16(len(block)) + block)

        msg_type, body = self.next_msg()
        if msg_type != 23:
            raise Failure("expected message 23, got %d" % msg_type)
        r = Reader(body)
        block = r.take(r.u16())
        server_half = self.rsa_key.decrypt(block, self.oaep())
        if len(server_half) != half:
            raise Failure("server half of %d bytes" % len(server_half))

        shared = ephemeral.exchange(X25519PublicKey.from_public_bytes(server_ec[1:]))
        premaster = u16(len(shared)) + shared + client_half + server_half
        exchange = client_ec + server_ec + client_rsa + rsa_variable_form(server_rsa)
        self.transcript += exchange

        nonces = self.local_nonce + self.peer_nonce
        self.out_master = hkdf(suite, 48, b"RfbMasterSecret", premaster, nonces)
        self.in_master = self.out_master
        self.session_id = hkdf(suite, 32, b"RfbSessionId", self.out_master, nonces)
        self.seen.update(premaster=premaster.hex(), sharedSecret=shared.hex(),
                         clientHalf=client_half.hex(), serverHalf=server_half.hex(),
                         exchangeTranscript=exchange.hex(), sessionId=self.session_id.hex(),
                         masterSecret=self.out_master.hex())

        # The server announces its switch and proves its keys first; then
        # this side switches.
        msg_type, body = self.link.read_msg()
        if msg_type == 19:
            raise close_of(body)
        if msg_type != 22:
            raise Failure("expected the key establishment, got %d" % msg_type)
        self.key_change(body)
        if self.initial:
            raise Failure("no key establishment from the server")
        self.start_encryption(None)
        # Both initial digests are done: the transcript has served.
        self.transcript = b""

    # -- Keys

    def material(self, length, incoming):
        if incoming:
            label, counter, master, own = (b"RfbServerKeyingMaterial", self.in_counter,
                                           self.in_master, self.incoming_nonce)
        else:
            label, counter, master, own = (b"RfbClientKeyingMaterial", self.out_counter,
                                           self.out_master, self.local_nonce)
        return hkdf(self.suite, length, label + u32(counter), master,
                    self.block(own) + self.session_id)

    def install(self, incoming):
        level = self.in_level if incoming else self.out_level
        direction = self.link.incoming if incoming else self.link.outgoing
        if self.suite & 0xff == 4:
            m = self.material(80, incoming)
            if level == 1:
                direction.set_gcm(m[:16], m[16:28])
            else:
                direction.set_hmac(m[:64], m[64:80])
        else:
            k = key_bits(self.suite) // 8
            m = self.material(k + 12, incoming)
            direction.set_gcm(m[:k], m[k:k + 12])
        if incoming:
            self.seen.setdefault("incomingMaterial", []).append(m.hex())
        else:
            self.seen.setdefault("outgoingMaterial", []).append(m.hex())

    def own_digest(self):
        d = hkdf(self.suite, 32, b"RfbClientDigest" + u32(self.out_counter), self.out_master,
                 self.block(self.local_nonce) + self.transcript)
        if self.wrong_digest:
            d = bytes([d[0] ^ 0x80]) + d[1:]
        return d

    def renew(self, incoming):
        if incoming:
            self.in_master = hkdf(self.suite, 48, b"RfbMasterSecret", self.in_master,
                                  self.block(self.incoming_nonce) + self.session_id)
            self.in_counter = 0
        else:
            self.out_master = hkdf(self.suite, 48, b"RfbMasterSecret", self.out_master,
                                   self.block(self.local_nonce) + self.session_id)
            self.out_counter = 0

    def start_encryption(self, nonce):
        body = b"\x00" + (b"\x01\x01" + nonce if nonce else b"\x00\x01")
        self.link.write_msg(22, body)
        self.install(False)
        self.link.write_msg(22, b"\x02" + self.own_digest())

    def check_server_digest(self):
        if not self.link.at_record_boundary():
            raise Failure("server changed keys inside a record")
        self.install(True)
        msg_type, body = self.link.read_msg()
        if msg_type == 19:
            raise close_of(body)
        if msg_type != 22 or not body or body[0] != 2:
            raise Failure("expected the server's digest, got type %d" % msg_type)
        want = hkdf(self.suite, 32, b"RfbServerDigest" + u32(self.in_counter), self.in_master,
                    self.block(self.incoming_nonce) + self.transcript)
        if not hmac.compare_digest(body[1:33], want):
            raise Failure("server digest does not match")
        self.seen["serverDigests"] += 1
        self.initial = False

    def key_change(self, body):
        r = Reader(body)
        subtype = r.u8()
        if subtype == 1:
            level = r.u8()
            self.in_counter += 1
            self.in_level = level
            self.seen["keyChanges"].append("level %d" % level)
            self.check_server_digest()
            return
        if subtype != 0:
            raise Failure("key-change subtype %d" % subtype)
        has_nonce, changed = r.u8() != 0, r.u8() != 0
        if has_nonce:
            self.peer_nonce = r.take(32)
        if self.initial:
            if has_nonce or not changed:
                raise Failure("bad initial key establishment")
            self.incoming_nonce = self.local_nonce
            self.seen["keyChanges"].append("establish")
            self.check_server_digest()
            self.in_negotiation = False
            return
        if not self.in_negotiation and has_nonce and not changed:
            # The server asks for new keys: answer with a nonce of ours.
            self.seen["keyChanges"].append("renegotiate")
            self.local_nonce = os.urandom(32)
            self.renew(False)
            self.start_encryption(self.local_nonce)
            self.in_negotiation = True
            return
        if self.in_negotiation and not has_nonce and changed:
            self.incoming_nonce = self.local_nonce
            self.renew(True)
            self.check_server_digest()
            self.in_negotiation = False
            return
        raise Failure("unexpected key-change sequence %d/%d" % (has_nonce, changed))

    def next_msg(self):
        """The next message that is not a key change; a Close raises."""
        while True:
            msg_type, body = self.link.read_msg()
            if msg_type == 19:
                raise close_of(body)
            if msg_type == 22:
                self.key_change(body)
                continue
            return msg_type, body

    # -- Authentication and after

    def authenticate(self, first, user, password):
        msg_type, body = first
        if msg_type != 6:
            raise Failure("expected the method offer, got %d" % msg_type)
        r = Reader(body)
        required = r.u8()
        methods = {}
        for _ in range(r.u16()):
            number = r.u16()
            methods[number] = r.take(r.u16())
        if required != 1 or 1 not in methods:
            raise Failure("user-name-and-password method not offered: %r" % methods)
        self.seen["offer"] = {str(k): v.hex() for k, v in methods.items()}
        self.link.write_msg(7, u16(1))
        field = lambda text: text.encode() + b"\x00" * (256 - len(text.encode()))
        self.link.write_msg(24, field(user) + field(password))

    def after_auth(self, width, height):
        msg_type, body = self.next_msg()
        if msg_type != 6 or body != b"\x00\x00\x00":
            raise Failure("expected the closing empty offer, got %d %s" % (msg_type, body.hex()))
        self.link.write_msg(16, b"\x01")
        msg_type, body = self.next_msg()
        if msg_type != 16:
            raise Failure("expected ServerInit, got %d" % msg_type)
        r = Reader(body)
        init = {"width": r.u16(), "height": r.u16(), "pixelFormat": r.take(16).hex(),
                "name": r.str8()}
        self.seen["serverInit"] = init
        self.link.write_msg(3, u16(0) + u16(0) + u16(width) + u16(height) + b"\x00\x00")
        rects = []
        while True:
            msg_type, body = self.next_msg()
            if msg_type == 4:
                continue
            if msg_type == 5:
                break
            if msg_type & 0x8000:
                r = Reader(body)
                rects.append({"encoding": msg_type & 0x7fff, "x": r.u16(), "y": r.u16(),
                              "w": r.u16(), "h": r.u16(), "bytes": len(body) - 8})
                continue
            raise Failure("unexpected message %d in an update" % msg_type)
        self.seen["update"] = rects
        self.seen["incomingKind"] = self.link.incoming.kind
        self.seen["outgoingKind"] = self.link.outgoing.kind


def expect_silent_close(link):
    """The server must close without a Close message."""
    try:
        msg_type, body = link.read_msg()
    except EOFError:
        return
    except Exception as e:  # a record the server no longer protects
        raise Failure("server sent something unreadable: %s" % e)
    if msg_type == 19:
        c = close_of(body)
        raise Failure("server told the client: %s (flags %d)" % (c.text, c.flags))
    raise Failure("server went on with message %d" % msg_type)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("suite")
    p.add_argument("user")
    p.add_argument("password")
    p.add_argument("scenario",
                   choices=["normal", "baddigest", "tamper", "refused", "silent", "keyonly"])
    p.add_argument("--rsa-bits", type=int, default=2048)
    p.add_argument("--rsa-exponent", type=int, default=65537)
    p.add_argument("--offer")
    p.add_argument("--update", default="16x16")
    a = p.parse_args()
    suite = int(a.suite, 0)
    offer = [int(s, 0) for s in a.offer.split(",")] if a.offer else [suite]
    width, height = (int(v) for v in a.update.split("x"))

    # A guard against a hung server only, far above what a loaded machine needs.
    sock = socket.create_connection(("127.0.0.1", a.port), timeout=120)
    link = Link(sock)
    s = Session(link, suite, a.rsa_bits, a.rsa_exponent)
    try:
        if a.scenario == "silent":
            if link.raw(12) != b"RFB 005.000\n":
                raise Failure("server does not offer RFB 5")
            link.write(b"RFB 005.000\n")
            link.write_msg(21, os.urandom(32) + u16(len(offer)) +
                           b"".join(u16(x) for x in offer) + b"\x00" + u16(0))
            # The server's message 21 may still reach the client; nothing of
            # the key exchange may.
            while True:
                try:
                    msg_type, body = link.read_msg()
                except EOFError:
                    break
                if msg_type != 21:
                    raise Failure("server sent message %d" % msg_type)
            print(json.dumps({"closed": True}))
            return 0
        s.negotiate(offer)
        if a.scenario == "keyonly":
            s.key_only = True
            s.key_exchange()
            expect_silent_close(link)
            print(json.dumps({"closed": True}))
            return 0
        if a.scenario == "baddigest":
            s.wrong_digest = True
        s.key_exchange()
        if a.scenario == "baddigest":
            expect_silent_close(link)
            print(json.dumps({"closed": True}))
            return 0
        first = s.next_msg()
        if a.scenario == "tamper":
            link.write_msg(7, u16(1))
            link.tamper_next = True
            link.write_msg(24, b"\x00" * 512)
            expect_silent_close(link)
            print(json.dumps({"closed": True}))
            return 0
        s.authenticate(first, a.user, a.password)
        s.after_auth(width, height)
    except Closed as c:
        if a.scenario != "refused":
            raise Failure("server closed: %s (flags %d)" % (c.text, c.flags))
        print(json.dumps({"close": c.text, "flags": c.flags, "type": c.type_name}))
        return 0
    if a.scenario == "refused":
        raise Failure("server did not refuse")
    print(json.dumps(s.seen))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, EOFError, OSError) as e:
        print("rfb5_client: %s" % e, file=sys.stderr)
        sys.exit(1)
