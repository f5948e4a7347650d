#!/usr/bin/env python3
"""The partner's half of the device's SRP password login, for tests.

Written from the description of the exchange, with the standard library only,
so that the device's arithmetic is checked against an independent one:

  group  N = the 2048-bit prime of RFC 5054, g = 2; SHA-512 throughout
  A = g^a mod N
  x = first 20 bytes of SHA-512(salt | SHA-512(UTF-8 identifier ":" password))
  u = first 4 bytes of SHA-512(B)
  S = (B - g^x)^(a + u*x) mod N
  K = first 32 bytes of SHA-512(SHA-512(S))

Integers travel as unsigned big-endian bytes of minimal length; on the command
line every byte string is hexadecimal.

  srp_client.py start
      prints a, then A (one per line)
  srp_client.py key A_SECRET IDENTIFIER PASSWORD SALT B
      prints K
"""
import hashlib
import secrets
import sys

N = int(
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050"
    "A37329CBB4A099ED8193E0757767A13DD52312AB4B03310DCD7F48A9DA04FD50"
    "E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
    "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773B"
    "CA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748"
    "544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6"
    "AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
    "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73",
    16,
)
G = 2


def to_bytes(value):
    """Unsigned big-endian, minimal length (zero is one zero byte)."""
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


def sha512(*parts):
    digest = hashlib.sha512()
    for part in parts:
        digest.update(part)
    return digest.digest()


def start():
    a = secrets.randbelow(N - 2) + 2
    return a, pow(G, a, N)


def key(a, identifier, password, salt, server_public):
    if server_public % N == 0:
        raise ValueError("B is 0 modulo N")
    inner = sha512((identifier + ":" + password).encode("utf-8"))
    x = int.from_bytes(sha512(salt, inner)[:20], "big")
    u = int.from_bytes(sha512(to_bytes(server_public))[:4], "big")
    base = (server_public - pow(G, x, N)) % N
    shared = pow(base, a + u * x, N)
    return sha512(sha512(to_bytes(shared)))[:32]


def main(argv):
    if len(argv) == 2 and argv[1] == "start":
        a, public = start()
        print(to_bytes(a).hex())
        print(to_bytes(public).hex())
        return 0
    if len(argv) == 7 and argv[1] == "key":
        a = int(argv[2], 16)
        salt = bytes.fromhex(argv[5])
        server_public = int(argv[6], 16)
        print(key(a, argv[3], argv[4], salt, server_public).hex())
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
