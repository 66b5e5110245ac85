#!/usr/bin/python3
"""Discrete-log peer of the crypto tests, on python3-cryptography.

Numbers are hexadecimal. Commands (one per run), each printing one line:
  params P Q G            "ok" when the set is a DSA set: P and Q probable
                          primes, Q divides P - 1, G of order Q, and
                          DSAParameterNumbers accepts it; else the reason
  dh P Q G XA YA YB       the shared secret of XA with YB, as a number
  verify P Q G Y D R S    "valid" or "invalid": DSA over the SHA-1 digest D
  sign P Q G X Y D        "R S": a DSA signature of the SHA-1 digest D
  x963 Z L I              L (a decimal count) bytes of the ANSI X9.63 KDF
                          over SHA-1 of the octets Z with the shared info I
"""
import random
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dh, dsa, utils
from cryptography.hazmat.primitives.kdf.x963kdf import X963KDF


def probable_prime(n, rounds=40):
    if n < 4:
        return n in (2, 3)
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    rng = random.Random(n)
    for _ in range(rounds):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def dsa_numbers(p, q, g):
    return dsa.DSAParameterNumbers(p, q, g)


def check_params(p, q, g):
    if not probable_prime(p):
        return "p composite"
    if not probable_prime(q):
        return "q composite"
    if (p - 1) % q:
        return "q does not divide p - 1"
    if not 1 < g < p - 1 or pow(g, q, p) != 1:
        return "g not of order q"
    dsa_numbers(p, q, g).parameters()
    return "ok"


def shared(p, q, g, xa, ya, yb):
    numbers = dh.DHParameterNumbers(p, g, q)
    own = dh.DHPrivateNumbers(xa, dh.DHPublicNumbers(ya, numbers)).private_key()
    peer = dh.DHPublicNumbers(yb, numbers).public_key()
    return "%x" % int.from_bytes(own.exchange(peer), "big")


def verify(p, q, g, y, digest, r, s):
    key = dsa.DSAPublicNumbers(y, dsa_numbers(p, q, g)).public_key()
    try:
        key.verify(utils.encode_dss_signature(r, s), digest, utils.Prehashed(hashes.SHA1()))
        return "valid"
    except InvalidSignature:
        return "invalid"


def sign(p, q, g, x, y, digest):
    public = dsa.DSAPublicNumbers(y, dsa_numbers(p, q, g))
    key = dsa.DSAPrivateNumbers(x, public).private_key()
    r, s = utils.decode_dss_signature(key.sign(digest, utils.Prehashed(hashes.SHA1())))
    return "%x %x" % (r, s)


def x963(secret, length, info):
    kdf = X963KDF(algorithm=hashes.SHA1(), length=length, sharedinfo=info)
    return kdf.derive(secret).hex()


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "x963":
        print(x963(bytes.fromhex(args[0]), int(args[1]), bytes.fromhex(args[2])))
        return
    numbers = [int(a, 16) for a in args]
    if command in ("verify", "sign"):
        digest = bytes.fromhex(args[4] if command == "verify" else args[5])
    if command == "params":
        print(check_params(*numbers))
    elif command == "dh":
        print(shared(*numbers))
    elif command == "verify":
        p, q, g, y, _, r, s = numbers
        print(verify(p, q, g, y, digest, r, s))
    elif command == "sign":
        p, q, g, x, y, _ = numbers
        print(sign(p, q, g, x, y, digest))
    else:
        print("unknown command")


if __name__ == "__main__":
    main(sys.argv)
