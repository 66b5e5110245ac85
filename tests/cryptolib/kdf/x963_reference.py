#!/usr/bin/python3
"""Random ANSI X9.63 derivations computed with python3-cryptography.

Usage: x963_reference.py SEED COUNT
Prints COUNT lines "hash secret sharedinfo length key" (hex; an empty shared
info is "-"), the cases drawn from a generator seeded with SEED, cycling
through SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512.
"""
import random
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.x963kdf import X963KDF

HASHES = [("SHA1", hashes.SHA1), ("SHA224", hashes.SHA224), ("SHA256", hashes.SHA256),
          ("SHA384", hashes.SHA384), ("SHA512", hashes.SHA512)]


def main():
    rng = random.Random(int(sys.argv[1]))
    for i in range(int(sys.argv[2])):
        name, algorithm = HASHES[i % len(HASHES)]
        secret = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 80)))
        shared = bytes(rng.randrange(256) for _ in range(rng.choice([0, 0, 1, 16, 37, 70])))
        length = rng.randrange(1, 200)
        key = X963KDF(algorithm=algorithm(), length=length, sharedinfo=shared or None).derive(secret)
        print(name, secret.hex(), shared.hex() or "-", length, key.hex())


if __name__ == "__main__":
    main()
