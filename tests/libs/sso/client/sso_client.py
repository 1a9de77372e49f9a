#!/usr/bin/python3
"""An RFB client of single sign-on, written from the wire description: the
SSO security types of RFB 3.8 (after the RA2 exchange of ra2_client.py) and
authentication method 4 of RFB 5 (inside a cipher suite of rfb5_client.py).

Single sign-on, inside the protected streams. Security types: the server
sends U8 1 (its version); the client answers U8 1, a U32 count and that
many package names (U8 length and bytes). Method 4: the client's first
authentication message (24) holds a U16 count and the names; every later
server or client part is one message 24. Then, per package the server
tries: the package name (U8 length and bytes), U8 1 when no principal is
announced (else U8 0 and the principal as U8 length and bytes); the client
sends tokens (U16 length and bytes; 0xFFFF gives the package up), the server
answers with reply tokens (U16 length and bytes), U16 0 for success or
U16 0xFFFF for a failure of the package. An empty name instead of a package
is the end: for the security types the request for a user name and password
(U8 length and bytes each), for the method the end without a session.

The tokens come from the GSSAPI initiator program given with --initiator,
which runs in this client's environment (its Kerberos configuration and
ticket cache); the target is the announced principal "service/host@REALM"
as "service@host".

usage: sso_client.py PORT --route type|method [options]
  --type NAME          the security type (SSO_128, SSOr_128, SSOne_128,
                       SSO_256, SSOr_256, SSOne_256; default SSOr_128)
  --suite N            the RFB 5 cipher suite (default 0x0202)
  --initiator PATH     the initiator program
  --token-hex HEX      send this token first instead of the initiator's
  --user NAME          the fall-back user name (the password is the value of
                       the environment variable named by --password-env)
Prints one JSON line: "events" (what the server did, in order), "outcome"
("accepted", "refused" or "closed"), "reason", "tokens" (those sent, in
hexadecimal). Exits 1 when the server breaks the protocol."""

import argparse
import json
import os
import socket
import struct
import subprocess
import sys

# The clients it extends are imported from the source tree, which must stay
# as it is.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "rfbsec", "client"))
import ra2_client  # noqa: E402
import rfb5_client  # noqa: E402

from Cryptodome.Cipher import PKCS1_v1_5  # noqa: E402
from Cryptodome.Hash import SHA1, SHA256  # noqa: E402
from Cryptodome.PublicKey import RSA  # noqa: E402
from Cryptodome.Random import get_random_bytes  # noqa: E402

TYPES = {"SSO_128": 11, "SSOr_128": 14, "SSOne_128": 12,
         "SSO_256": 131, "SSOr_256": 134, "SSOne_256": 132}
GIVE_UP = 0xFFFF


class Failure(Exception):
    pass


def str8(data):
    return bytes([len(data)]) + data


class Tokens:
    """The initiator's side of one package attempt."""

    def __init__(self, program, fixed):
        self.program = program
        self.fixed = bytes.fromhex(fixed) if fixed else None
        self.child = None
        self.sent = []

    def first(self, principal):
        self.stop()
        if self.fixed is not None:
            token, self.fixed = self.fixed, None
            return self.note(token)
        if not self.program or not principal:
            return None
        service, rest = principal.split("/", 1)
        target = "%s@%s" % (service, rest.split("@")[0])
        self.child = subprocess.Popen([self.program, target], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        return self.next_line()

    def reply(self, data):
        if self.child is None:
            return None
        self.child.stdin.write(data.hex() + "\n")
        self.child.stdin.flush()
        return self.next_line()

    def next_line(self):
        line = self.child.stdout.readline().strip()
        if line.startswith("T "):
            return self.note(bytes.fromhex(line[2:]))
        return None  # "DONE", or "ERR ..." without a ticket

    def note(self, token):
        self.sent.append(token.hex())
        return token

    def stop(self):
        if self.child is not None:
            self.child.stdin.close()
            self.child.wait(timeout=120)
            self.child = None


def single_sign_on(io, tokens, events):
    """The package attempts; True once a package succeeded, False at the
    empty name that ends them."""
    while True:
        name = io.recv(io.u8())
        if not name:
            events.append("end")
            return False
        principal = None if io.u8() else io.recv(io.u8()).decode()
        events.append("attempt %s %s" % (name.decode(), principal))
        token = tokens.first(principal)
        if token is None:
            events.append("give up")
            io.send(struct.pack(">H", GIVE_UP))
            continue
        io.send(struct.pack(">H", len(token)) + token)
        while True:
            n = io.u16()
            if n == 0:
                events.append("success")
                tokens.stop()
                return True
            if n == GIVE_UP:
                events.append("failure")
                break
            events.append("reply")
            token = tokens.reply(io.recv(n))
            if token is not None:
                io.send(struct.pack(">H", len(token)) + token)


class TypeIo:
    """The SSO items inside the security type's EAX streams."""

    def __init__(self, eax):
        self.eax = eax

    def recv(self, n):
        return self.eax.recv(n)

    def u8(self):
        return ra2_client.u8(self.eax)

    def u16(self):
        return ra2_client.u16(self.eax)

    def send(self, data):
        self.eax.send(data)


class MethodIo:
    """The SSO items of method 4: one message 24 for each part."""

    def __init__(self, session):
        self.session = session
        self.pending = b""

    def recv(self, n):
        while len(self.pending) < n:
            msg_type, body = self.session.next_msg()
            if msg_type != 24:
                raise Failure("expected message 24, got %d" % msg_type)
            self.pending += body
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def u8(self):
        return self.recv(1)[0]

    def u16(self):
        return struct.unpack(">H", self.recv(2))[0]

    def send(self, data):
        self.session.link.write_msg(24, data)


def ra2_exchange(plain, sec_type, own_key):
    """The RA2 exchange of a 128- or 256-bit type; the EAX streams and the
    rule that keys them."""
    key_bytes = 32 if sec_type >= 128 else 16
    digest = SHA256 if key_bytes == 32 else SHA1
    own_key_data = ra2_client.key_message(own_key.size_in_bits(), own_key.n, own_key.e)
    plain.send(own_key_data)
    bits, n, e = ra2_client.read_key_message(plain)
    server_key_data = ra2_client.key_message(bits, n, e)
    own_nonce = get_random_bytes(key_bytes)
    block = PKCS1_v1_5.new(RSA.construct((n, e))).encrypt(own_nonce)
    plain.send(struct.pack(">H", len(block)) + block)
    server_nonce = PKCS1_v1_5.new(own_key).decrypt(plain.recv(ra2_client.u16(plain)), None)
    if server_nonce is None or len(server_nonce) != key_bytes:
        raise Failure("server nonce does not decrypt to %d bytes" % key_bytes)

    def keys(theirs, ours):
        return (digest.new(theirs + ours).digest()[:key_bytes],
                digest.new(ours + theirs).digest()[:key_bytes])

    eax = ra2_client.Eax(plain, *keys(server_nonce, own_nonce))
    eax.send(digest.new(own_key_data + server_key_data).digest())
    expected = digest.new(server_key_data + own_key_data).digest()
    if eax.recv(len(expected)) != expected:
        raise Failure("server key-confirmation hash differs")
    return eax, keys, key_bytes


def run_type(a, tokens, password, events):
    sec_type = TYPES[a.type]
    # Made before connecting, so that a slow key on a busy machine does not
    # count against the server's patience.
    own_key = RSA.generate(2048)
    # The time-outs guard against a hung server only, far above what a
    # loaded machine needs.
    plain = ra2_client.Plain(socket.create_connection(("127.0.0.1", a.port), timeout=120))
    plain.recv(12)
    plain.send(b"RFB 003.008\n")
    offered = list(plain.recv(ra2_client.u8(plain)))
    if sec_type not in offered:
        raise Failure("type %d not offered: %r" % (sec_type, offered))
    plain.send(bytes([sec_type]))
    eax, keys, key_bytes = ra2_exchange(plain, sec_type, own_key)
    io = TypeIo(eax)
    if io.u8() != 1:
        raise Failure("single sign-on version is not 1")
    io.send(b"\x01" + struct.pack(">I", 1) + str8(b"Kerberos"))
    if not single_sign_on(io, tokens, events):
        io.send(str8(a.user.encode()) + str8(password.encode()))
    stream = eax
    if sec_type in (14, 134):
        server_renewal = eax.recv(key_bytes)
        own_renewal = get_random_bytes(key_bytes)
        eax.send(own_renewal)
        eax.rekey(*keys(server_renewal, own_renewal))
    elif sec_type in (12, 132):
        stream = plain
    reason = ra2_client.security_result(stream, "3.8")
    if reason is not None:
        return "refused", reason
    return "accepted", ra2_client.client_init(stream, "3.8")[0]


def run_method(a, tokens, password, events):
    suite = int(a.suite, 0)
    link = rfb5_client.Link(socket.create_connection(("127.0.0.1", a.port), timeout=120))
    s = rfb5_client.Session(link, suite, 2048)
    try:
        s.negotiate([suite])
        s.key_exchange()
        msg_type, body = s.next_msg()
        if msg_type != 6 or 4 not in offered_methods(body):
            raise Failure("method 4 not offered: %d %s" % (msg_type, body.hex()))
        link.write_msg(7, struct.pack(">H", 4))
        link.write_msg(24, struct.pack(">H", 1) + str8(b"Kerberos"))
        if not single_sign_on(MethodIo(s), tokens, events):
            events.append("password")
            s.authenticate(s.next_msg(), a.user, password)
        s.after_auth(16, 16)
    except rfb5_client.Closed as c:
        return "refused", c.text
    return "accepted", s.seen["serverInit"]["name"]


def offered_methods(body):
    count = struct.unpack(">H", body[1:3])[0]
    methods, at = [], 3
    for _ in range(count):
        number, length = struct.unpack(">HH", body[at:at + 4])
        methods.append(number)
        at += 4 + length
    return methods


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("--route", choices=["type", "method"], required=True)
    p.add_argument("--type", default="SSOr_128", choices=sorted(TYPES))
    p.add_argument("--suite", default="0x0202")
    p.add_argument("--initiator")
    p.add_argument("--token-hex")
    p.add_argument("--user", default="")
    p.add_argument("--password-env")
    a = p.parse_args()
    password = os.environ.get(a.password_env, "") if a.password_env else ""
    tokens = Tokens(a.initiator, a.token_hex)
    events = []
    try:
        run = run_type if a.route == "type" else run_method
        outcome, detail = run(a, tokens, password, events)
    except (ra2_client.Closed, EOFError) as e:
        outcome, detail = "closed", str(e)
    finally:
        tokens.stop()
    print(json.dumps({"events": events, "outcome": outcome, "reason": detail,
                      "tokens": tokens.sent}))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, ra2_client.Failure, rfb5_client.Failure, OSError) as e:
        print("sso_client: %s" % e, file=sys.stderr)
        sys.exit(1)
