#!/usr/bin/env python3
"""The manager's half of the device's public-key login, for tests.

Written from the description of the exchange, with the cryptography package
and the standard library, so that the device's side is checked against an
independent one. The payloads are commands of type 90 whose class (4) is the
one-byte parameter 254; a command travels as its type byte, its parameter
count byte, then per parameter its id byte, its length as 32-bit
little-endian and its bytes.

  request:   1 = management ID (16 bytes), 2 = source data d, 5 = target ID
  challenge: 2 = nonce l, 3 = secret o encrypted with RSA-OAEP (SHA-1)
  response:  4 = HMAC-SHA-512(key, d | l | target LE | source LE | management ID)
             key = SHA-512(SHA-512(d | l | o) | "RsrulqnwvAgungtHveFvzwwyvrhxddnh")

On the command line every byte string is hexadecimal; the RSA key is given
by its numbers n, e, d, p, q in hexadecimal.

  public_key_manager.py request MANAGEMENT_ID SOURCE_DATA TARGET
      prints the request payload
  public_key_manager.py respond N E D P Q CHALLENGE SOURCE_DATA TARGET SOURCE MANAGEMENT_ID [big-endian-target]
      prints the response payload
"""
import hashlib
import hmac
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

PAYLOAD_TYPE = 90
PAYLOAD_CLASS = 4
CLASS_PARAM = 254
LABEL = b"RsrulqnwvAgungtHveFvzwwyvrhxddnh"


def build(params):
    out = bytes([PAYLOAD_TYPE, len(params) + 1])
    params = dict(params)
    params[CLASS_PARAM] = bytes([PAYLOAD_CLASS])
    for pid in sorted(params):
        data = params[pid]
        out += bytes([pid]) + struct.pack("<i", len(data)) + data
    return out


def parse(data):
    ctype, count, pos, params = data[0], data[1], 2, {}
    for _ in range(count):
        pid = data[pos]
        (length,) = struct.unpack_from("<i", data, pos + 1)
        pos += 5
        params[pid] = data[pos:pos + length]
        pos += length
    if pos != len(data) or ctype != PAYLOAD_TYPE or params.get(CLASS_PARAM) != bytes([PAYLOAD_CLASS]):
        raise ValueError("not a payload")
    return params


def private_key(n, e, d, p, q):
    public = rsa.RSAPublicNumbers(e, n)
    numbers = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),
                                    rsa.rsa_crt_iqmp(p, q), public)
    return numbers.private_key()


def main(argv):
    if argv[1] == "request":
        management_id, source_data, target = bytes.fromhex(argv[2]), bytes.fromhex(argv[3]), int(argv[4])
        print(build({1: management_id, 2: source_data, 5: struct.pack("<I", target)}).hex())
        return 0
    if argv[1] == "respond":
        n, e, d, p, q = (int(x, 16) for x in argv[2:7])
        challenge = parse(bytes.fromhex(argv[7]))
        source_data, target, source = bytes.fromhex(argv[8]), int(argv[9]), int(argv[10])
        management_id = bytes.fromhex(argv[11])
        target_order = ">I" if len(argv) > 12 and argv[12] == "big-endian-target" else "<I"
        nonce = challenge[2]
        secret = private_key(n, e, d, p, q).decrypt(
            challenge[3], padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None))
        key = hashlib.sha512(hashlib.sha512(source_data + nonce + secret).digest() + LABEL).digest()
        message = source_data + nonce + struct.pack(target_order, target) + struct.pack("<I", source) + management_id
        print(build({4: hmac.new(key, message, hashlib.sha512).digest()}).hex())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
