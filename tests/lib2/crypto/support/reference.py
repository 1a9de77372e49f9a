"""Independent reference for the authenticated message streams and X25519.

Run under Debian's /usr/bin/python3 with python3-pycryptodome (module
Cryptodome) and python3-cryptography. Reads one JSON request on standard
input and writes one JSON answer; byte strings travel as hexadecimal.

A stream is a sequence of messages [16-bit big-endian length L][L data
bytes][tag]. The two length bytes are authenticated with the data:
  eax:  AES-EAX, nonce = 16-byte little-endian message counter, header =
        the length bytes, 16-byte tag (Cryptodome);
  gcm:  AES-GCM, IV = 12-byte little-endian message counter, additional
        data = the length bytes, 16-byte tag (cryptography);
  hmac: data in clear, tag = HMAC(key, 16-byte little-endian counter ||
        length bytes || data) with SHA-1/224/256/384/512 (cryptography).
"""

import json
import sys

from Cryptodome.Cipher import AES
from Cryptodome.Hash import CMAC
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
from cryptography.hazmat.primitives.asymmetric.x25519 import (
    X25519PrivateKey, X25519PublicKey)
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HASHES = {160: hashes.SHA1, 224: hashes.SHA224, 256: hashes.SHA256,
          384: hashes.SHA384, 512: hashes.SHA512}


def counter_bytes(value, width):
    return (value % (1 << (8 * width))).to_bytes(width, "little")


class Kind:
    def __init__(self, req):
        self.kind = req["kind"]
        self.key = bytes.fromhex(req["key"])
        start = bytes.fromhex(req.get("counter", ""))
        self.width = 12 if self.kind == "gcm" else 16
        self.counter = int.from_bytes(start, "little") if start else 0
        self.bits = req.get("bits", 0)

    def tag_len(self):
        return self.bits // 8 if self.kind == "hmac" else 16

    def next_nonce(self):
        n = counter_bytes(self.counter, self.width)
        self.counter += 1
        return n

    def seal(self, data):
        header = len(data).to_bytes(2, "big")
        nonce = self.next_nonce()
        if self.kind == "eax":
            c = AES.new(self.key, AES.MODE_EAX, nonce=nonce, mac_len=16)
            c.update(header)
            ct, tag = c.encrypt_and_digest(data)
            return header + ct + tag
        if self.kind == "gcm":
            return header + AESGCM(self.key).encrypt(nonce, data, header)
        h = hmac.HMAC(self.key, HASHES[self.bits]())
        h.update(nonce + header + data)
        return header + data + h.finalize()

    def open(self, header, body, tag):
        nonce = self.next_nonce()
        if self.kind == "eax":
            c = AES.new(self.key, AES.MODE_EAX, nonce=nonce, mac_len=16)
            c.update(header)
            return c.decrypt_and_verify(body, tag)
        if self.kind == "gcm":
            return AESGCM(self.key).decrypt(nonce, body + tag, header)
        h = hmac.HMAC(self.key, HASHES[self.bits]())
        h.update(nonce + header + body)
        h.verify(tag)
        return body


def op_seal(req):
    k = Kind(req)
    return {"wire": b"".join(k.seal(bytes.fromhex(m)) for m in req["messages"]).hex()}


def op_open(req):
    k = Kind(req)
    wire = bytes.fromhex(req["wire"])
    plain, pos, lengths = [], 0, []
    while pos < len(wire):
        header = wire[pos:pos + 2]
        n = int.from_bytes(header, "big")
        body = wire[pos + 2:pos + 2 + n]
        tag = wire[pos + 2 + n:pos + 2 + n + k.tag_len()]
        if len(header) < 2 or len(body) < n or len(tag) < k.tag_len():
            return {"error": "truncated message"}
        try:
            plain.append(k.open(header, body, tag))
        except (ValueError, InvalidTag, Exception) as e:  # noqa: BLE001
            return {"error": "authentication failure: %s" % type(e).__name__}
        lengths.append(n)
        pos += 2 + n + k.tag_len()
    return {"plain": b"".join(plain).hex(), "lengths": lengths}


def op_eax_empty_nonce(req):
    # EAX from its definition, for the empty nonce that the EAX mode object
    # refuses: N' = OMAC0(""), H' = OMAC1(header), C = CTR(N', M),
    # C' = OMAC2(C), tag = N' ^ H' ^ C'. OMACt(x) is CMAC over [t] || x.
    key = bytes.fromhex(req["key"])
    header = bytes.fromhex(req.get("header", ""))
    msg = bytes.fromhex(req["msg"])

    def omac(t, data):
        return CMAC.new(key, bytes(15) + bytes([t]) + data, ciphermod=AES).digest()

    n = omac(0, b"")
    h = omac(1, header)
    ct = AES.new(key, AES.MODE_CTR, nonce=b"", initial_value=n).encrypt(msg)
    c = omac(2, ct)
    tag = bytes(a ^ b ^ d for a, b, d in zip(n, h, c))
    return {"ct": ct.hex(), "tag": tag.hex()}


def op_x25519(req):
    priv = X25519PrivateKey.from_private_bytes(bytes.fromhex(req["scalar"]))
    peer = X25519PublicKey.from_public_bytes(bytes.fromhex(req["u"]))
    public = priv.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    return {"shared": priv.exchange(peer).hex(), "public": public.hex()}


def op_ladder(req):
    # The Montgomery ladder of RFC 7748 section 5, except that the
    # u-coordinate is taken as the whole 256-bit little-endian number (bit
    # 255 not masked) and only then reduced modulo p.
    p = 2 ** 255 - 19
    a24 = 121665
    k = bytearray(bytes.fromhex(req["scalar"]))
    k[0] &= 248
    k[31] &= 127
    k[31] |= 64
    k = int.from_bytes(k, "little")
    x1 = int.from_bytes(bytes.fromhex(req["u"]), "little") % p
    x2, z2, x3, z3, swap = 1, 0, x1, 1, 0
    for t in reversed(range(255)):
        kt = (k >> t) & 1
        swap ^= kt
        if swap:
            x2, x3, z2, z3 = x3, x2, z3, z2
        swap = kt
        a, b = (x2 + z2) % p, (x2 - z2) % p
        aa, bb = a * a % p, b * b % p
        e = (aa - bb) % p
        c, d = (x3 + z3) % p, (x3 - z3) % p
        da, cb = d * a % p, c * b % p
        x3 = (da + cb) ** 2 % p
        z3 = x1 * (da - cb) ** 2 % p
        x2 = aa * bb % p
        z2 = e * (aa + a24 * e) % p
    if swap:
        x2, z2 = x3, z3
    return {"shared": (x2 * pow(z2, p - 2, p) % p).to_bytes(32, "little").hex()}


OPS = {"seal": op_seal, "open": op_open, "eax-empty-nonce": op_eax_empty_nonce,
       "x25519": op_x25519, "ladder": op_ladder}


def main():
    req = json.load(sys.stdin)
    json.dump(OPS[req["op"]](req), sys.stdout)


if __name__ == "__main__":
    main()
