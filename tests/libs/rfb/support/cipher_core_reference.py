"""Independent key schedule of an RFB 5 server's first key confirmation.

Written from RFC 5869 on the standard hmac module, with the labels and the
order of the inputs as the protocol describes them.

usage: cipher_core_reference.py BITS PREMASTER CLIENT_RANDOM SERVER_RANDOM
                                 TRANSCRIPT EXCHANGE_TRANSCRIPT KEY_LENGTH
(byte strings in hexadecimal, "-" for an empty one)

Prints the server's first digest, the session id and KEY_LENGTH bytes of the
server's first outgoing keying material, one hexadecimal line each.
"""
import hashlib
import hmac
import sys


def hkdf(hash_name, length, salt, ikm, info):
    prk = hmac.new(salt, ikm, hash_name).digest()
    out = b""
    block = b""
    counter = 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hash_name).digest()
        out += block
        counter += 1
    return out[:length]


def main():
    bits = int(sys.argv[1])
    premaster, client_random, server_random, transcript, exchange = (
        b"" if a == "-" else bytes.fromhex(a) for a in sys.argv[2:7])
    key_length = int(sys.argv[7])
    hash_name = {256: "sha256", 512: "sha512"}[bits]
    nonces = client_random + server_random
    zero_counter = (0).to_bytes(4, "big")

    master = hkdf(hash_name, 48, b"RfbMasterSecret", premaster, nonces)
    session_id = hkdf(hash_name, 32, b"RfbSessionId", master, nonces)
    digest = hkdf(hash_name, 32, b"RfbServerDigest" + zero_counter, master,
                  nonces + transcript + exchange)
    keys = hkdf(hash_name, key_length, b"RfbServerKeyingMaterial" + zero_counter,
                master, nonces + session_id)
    for value in (digest, session_id, keys):
        print(value.hex())


if __name__ == "__main__":
    main()
