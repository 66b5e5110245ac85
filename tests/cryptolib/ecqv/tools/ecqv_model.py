#!/usr/bin/python3
"""Implicit certificates (ECQV as SEC 4 publishes it) modelled with plain
integers and python3-cryptography's scalar multiplication.

  ecqv_model.py CURVE KU K DCA HASH      (numbers and hash in hex)

prints, space-separated in hex: r, PU, dU, QU (points compressed), where
  e  = the hash as a number cut to its leftmost floor(log2 n) bits
  PU = RU + kG = (kU + k) G
  r  = e k + dCA mod n
  dU = e kU + r mod n
  QU = e PU + QCA = dU G
"""
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

CURVES = {
    "sect163k1": (ec.SECT163K1(), 0x04000000000000000000020108A2E0CC0D99F8A5EF),
    "sect283k1": (ec.SECT283K1(),
                  0x01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE9AE2ED07577265DFF7F94451E061E163C61),
    "secp256r1": (ec.SECP256R1(),
                  0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551),
    "secp384r1": (ec.SECP384R1(),
                  int("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB2"
                      "48B0A77AECEC196ACCC52973", 16)),
}


def point(curve, n, scalar):
    key = ec.derive_private_key(scalar % n, curve)
    return key.public_key().public_bytes(serialization.Encoding.X962,
                                         serialization.PublicFormat.CompressedPoint)


def hash_to_e(hash_bytes, n):
    bits = n.bit_length() - 1
    value = int.from_bytes(hash_bytes, "big")
    excess = 8 * len(hash_bytes) - bits
    return value >> excess if excess > 0 else value


def main():
    curve, n = CURVES[sys.argv[1]]
    ku, k, dca = (int(a, 16) for a in sys.argv[2:5])
    e = hash_to_e(bytes.fromhex(sys.argv[5]), n)
    ol = (n.bit_length() + 7) // 8
    r = (e * k + dca) % n
    du = (e * ku + r) % n
    # The order is right when (n - 1) G is -G: the same x as G.
    assert point(curve, n, n - 1)[1:] == point(curve, n, 1)[1:]
    print(r.to_bytes(ol, "big").hex(), point(curve, n, ku + k).hex(),
          du.to_bytes(ol, "big").hex(), point(curve, n, du).hex())


main()
