#!/usr/bin/python3
"""RSA key-pair blobs on python3-cryptography's side.

  make BITS      a new key from python3-cryptography, written as the blob
                 the library must produce for it (hex on one line)
  check HEX      reads a blob; prints "ok" when its components are exactly
                 the private_numbers() python3-cryptography derives from its
                 n, e and d, else what differs
"""
import sys

from cryptography.hazmat.primitives.asymmetric import rsa


def field(value, length):
    return length.to_bytes(2, "big") + value.to_bytes(length, "big")


def byte_len(bits):
    return (bits + 7) // 8


def make(bits):
    key = rsa.generate_private_key(public_exponent=65537, key_size=bits)
    pn = key.private_numbers()
    n, e = pn.public_numbers.n, pn.public_numbers.e
    k = byte_len(n.bit_length())
    pl, ql = byte_len(pn.p.bit_length()), byte_len(pn.q.bit_length())
    blob = (0x0101).to_bytes(2, "big") + bits.to_bytes(4, "big")
    blob += field(e, 3) + field(n, k) + field(pn.d, k)
    blob += field(pn.p, pl) + field(pn.q, ql)
    blob += field(pn.dmp1, pl) + field(pn.dmq1, ql) + field(pn.iqmp, pl)
    print(blob.hex())


def read_fields(blob):
    assert int.from_bytes(blob[0:2], "big") == 0x0101, "version"
    bits = int.from_bytes(blob[2:6], "big")
    pos, values = 6, []
    for _ in range(8):
        length = int.from_bytes(blob[pos:pos + 2], "big")
        values.append(int.from_bytes(blob[pos + 2:pos + 2 + length], "big"))
        pos += 2 + length
    assert pos == len(blob), "length"
    return bits, values


def check(text):
    bits, (e, n, d, p, q, dp, dq, qinv) = read_fields(bytes.fromhex(text))
    problems = []
    if n.bit_length() != bits:
        problems.append("modulus bits %d, header %d" % (n.bit_length(), bits))
    if {p, q} != set(rsa.rsa_recover_prime_factors(n, e, d)):
        problems.append("p, q")
    if dp != rsa.rsa_crt_dmp1(d, p):
        problems.append("dP")
    if dq != rsa.rsa_crt_dmq1(d, q):
        problems.append("dQ")
    if qinv != rsa.rsa_crt_iqmp(p, q):
        problems.append("qInv")
    # The whole set must also make a key python3-cryptography accepts.
    rsa.RSAPrivateNumbers(p, q, d, dp, dq, qinv, rsa.RSAPublicNumbers(e, n)).private_key()
    print("ok" if not problems else "differ: " + ", ".join(problems))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(int(sys.argv[2]))
    else:
        check(sys.argv[2])
