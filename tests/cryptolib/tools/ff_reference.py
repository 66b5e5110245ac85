#!/usr/bin/python3
"""Reference values for the field tests, from plain integer arithmetic
(prime fields) and a small GF(2)[x] implementation (binary fields).

  ff_reference.py prime MODULUS_HEX WORDS SEED COUNT [sqrt]
  ff_reference.py binary POLY_HEX WORDS SEED COUNT
  ff_reference.py curves

prime and binary print one case a line: an operation name, its operands
and the expected canonical result, all as big-endian hex. curves prints the
field modulus (prime or polynomial) and group order of the library's four
curves as OpenSSL reports them.
"""
import random
import re
import subprocess
import sys


def hexw(value, words):
    return format(value, "0%dx" % (8 * words))


def word_patterns(words):
    """Values made of whole words that are all ones or all zeros."""
    out = []
    ones = (1 << 32) - 1
    for pattern in range(1, 8):
        v = 0
        for i in range(words):
            if (pattern >> (i % 3)) & 1:
                v |= ones << (32 * i)
        out.append(v)
    return out


# ---------------------------------------------------------------- prime ----

def prime_cases(p, words, rng, count, with_sqrt):
    top = 1 << (32 * words)
    extremes = sorted({0, 1, 2, p - 2, p - 1, p, p + 1, top - 1, top - 2, top - p,
                       (top - 1) // 2, p // 2, p // 2 + 1, 1 << (32 * words - 1)}
                      | set(word_patterns(words)))
    extremes = [v for v in extremes if 0 <= v < top]

    def value():
        kind = rng.randrange(4)
        if kind == 0:
            return rng.choice(extremes)
        if kind == 1 and top > p:
            return p + rng.randrange(top - p)  # redundant range
        return rng.randrange(top)

    cases = []

    def emit(op, *fields):
        cases.append(" ".join([op] + list(fields)))

    pairs = [(a, b) for a in extremes for b in (0, 1, p - 1, p, top - 1)]
    pairs += [(value(), value()) for _ in range(count)]
    for a, b in pairs:
        emit("add", hexw(a, words), hexw(b, words), hexw((a + b) % p, words))
        emit("sub", hexw(a, words), hexw(b, words), hexw((a - b) % p, words))
        emit("mul", hexw(a, words), hexw(b, words), hexw(a * b % p, words))
    for a in extremes + [value() for _ in range(count)]:
        emit("sqr", hexw(a, words), hexw(a * a % p, words))
        emit("neg", hexw(a, words), hexw(-a % p, words))
        emit("carry", hexw(a, words), hexw((a + top) % p, words))
        emit("borrow", hexw(a, words), hexw((a - top) % p, words))
        emit("final", hexw(a, words), hexw(a % p, words))
        for k in (0, 1, 2, 0xFFFFFFFF, rng.randrange(1 << 32)):
            emit("scl", hexw(a, words), format(k, "08x"), hexw(a * k % p, words))

    wide_top = 1 << (32 * (words + 1))
    for x in [wide_top - 1, top, p << 32, (top - 1) << 32, wide_top - top] + \
             [rng.randrange(wide_top) for _ in range(count)]:
        emit("word", hexw(x, words + 1), hexw(x % p, words))

    double_top = 1 << (64 * words)
    upper_ones = (top - 1) * top
    for x in [(top - 1) ** 2, (p - 1) ** 2, p * p, double_top - 1, upper_ones, top * top // 2,
              (top - 1) * p] + [rng.randrange(double_top) for _ in range(count)]:
        emit("size", hexw(x, 2 * words), hexw(x % p, words))

    for a in extremes + [value() for _ in range(count)]:
        if a % p == 0:
            emit("inv", hexw(a, words), "zero")
        else:
            emit("inv", hexw(a, words), hexw(pow(a, -1, p), words))

    if with_sqrt:
        e = (p + 1) // 4
        roots = [0, 1, 4, p - 1, p, p + 4, 2, 3] + [rng.randrange(p) for _ in range(count)]
        roots += [pow(rng.randrange(p), 2, p) for _ in range(count)]
        for a in roots:
            if a >= top:
                continue
            r = pow(a, e, p)
            verdict = "ok" if r * r % p == a % p else "none"
            emit("sqrt", hexw(a, words), verdict, hexw(r, words))
    return cases


# --------------------------------------------------------------- binary ----

def clmul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a <<= 1
        b >>= 1
    return r


def polymod(a, f):
    m = f.bit_length() - 1
    while a.bit_length() - 1 >= m:
        a ^= f << (a.bit_length() - 1 - m)
    return a


def square(a, f):
    # Squaring spreads the bits: b_k .. b_0 becomes b_k 0 .. 0 b_0.
    return polymod(int("0".join(bin(a)[2:]), 2), f) if a else 0


def trace(a, f):
    m = f.bit_length() - 1
    t = s = polymod(a, f)
    for _ in range(m - 1):
        s = square(s, f)
        t ^= s
    assert t in (0, 1)
    return t


def half_trace(c, f):
    m = f.bit_length() - 1
    h = s = polymod(c, f)
    for _ in range((m - 1) // 2):
        s = square(square(s, f), f)
        h ^= s
    return h


def inverse(a, f):
    # a^(2^m - 2): m - 1 ones followed by a zero.
    m = f.bit_length() - 1
    a = polymod(a, f)
    r = 1
    for _ in range(m - 1):
        r = polymod(clmul(square(r, f), a), f)
    return square(r, f)


def binary_cases(f, words, rng, count):
    m = f.bit_length() - 1
    top = 1 << (32 * words)
    extremes = sorted({0, 1, 2, f, f ^ 1, top - 1, 1 << (32 * words - 1), 1 << m,
                       1 << (m - 1), (1 << m) - 1} | set(word_patterns(words)))

    def value():
        return rng.choice(extremes) if rng.randrange(4) == 0 else rng.randrange(top)

    cases = []

    def emit(op, *fields):
        cases.append(" ".join([op] + list(fields)))

    pairs = [(a, b) for a in extremes for b in (1, f, top - 1)]
    pairs += [(value(), value()) for _ in range(count)]
    for a, b in pairs:
        emit("add", hexw(a, words), hexw(b, words), hexw(polymod(a ^ b, f), words))
        emit("mul", hexw(a, words), hexw(b, words), hexw(polymod(clmul(a, b), f), words))
    for a in extremes + [value() for _ in range(count)]:
        emit("sqr", hexw(a, words), hexw(polymod(clmul(a, a), f), words))
        emit("final", hexw(a, words), hexw(polymod(a, f), words))
        emit("trace", hexw(a, words), str(trace(a, f)))

    wide_top = 1 << (32 * (words + 1))
    for x in [wide_top - 1, top, wide_top - top] + [rng.randrange(wide_top) for _ in range(count)]:
        emit("word", hexw(x, words + 1), hexw(polymod(x, f), words))
    double_top = 1 << (64 * words)
    for x in [double_top - 1, (top - 1) * top, clmul(top - 1, top - 1)] + \
             [rng.randrange(double_top) for _ in range(count)]:
        emit("size", hexw(x, 2 * words), hexw(polymod(x, f), words))

    for a in extremes + [value() for _ in range(count // 4)]:
        if polymod(a, f) == 0:
            emit("inv", hexw(a, words), "zero")
        else:
            inv = inverse(a, f)
            assert polymod(clmul(inv, a), f) == 1
            emit("inv", hexw(a, words), hexw(inv, words))

    quads = [0, 1, 2, f] + [rng.randrange(top) for _ in range(count // 4)]
    quads += [polymod(clmul(z, z) ^ z, f) for z in [rng.randrange(1 << m) for _ in range(count // 4)]]
    for c in quads:
        h = half_trace(c, f)
        emit("halftrace", hexw(c, words), hexw(h, words))
        if trace(c, f) == 0:
            assert polymod(clmul(h, h) ^ h, f) == polymod(c, f)
            emit("solve", hexw(c, words), "ok", hexw(h, words))
        else:
            emit("solve", hexw(c, words), "none", hexw(h, words))
    return cases


# --------------------------------------------------------------- curves ----

def openssl_curves():
    for name in ("sect163k1", "sect283k1", "prime256v1", "secp384r1"):
        text = subprocess.run(["openssl", "ecparam", "-name", name, "-param_enc", "explicit",
                               "-text", "-noout"], check=True, capture_output=True,
                              text=True).stdout
        fields = {}
        current = None
        for line in text.splitlines():
            head = re.match(r"^(\w[\w ]*):\s*(.*)$", line)
            if head:
                current = head.group(1)
                fields[current] = head.group(2).strip()
            elif current and line.startswith(" "):
                fields[current] += line.strip()
        modulus = fields.get("Prime") or fields.get("Polynomial")
        order = fields["Order"]
        print(name, format(int(modulus.replace(":", ""), 16), "x"), format(int(order.replace(":", ""), 16), "x"))


def main(argv):
    if argv[1] == "curves":
        openssl_curves()
        return
    kind, modulus, words, seed, count = argv[1], int(argv[2], 16), int(argv[3]), int(argv[4]), \
        int(argv[5])
    rng = random.Random(seed)
    if kind == "prime":
        cases = prime_cases(modulus, words, rng, count, len(argv) > 6 and argv[6] == "sqrt")
    else:
        cases = binary_cases(modulus, words, rng, count)
    sys.stdout.write("\n".join(cases) + "\n")


if __name__ == "__main__":
    main(sys.argv)
