#!/usr/bin/python3
"""The RSA schemes of python3-cryptography for the peer tests.

Usage: rsa_peer.py KEY.pem. Reads one request per line from stdin and
writes one answer line per request to stdout. Byte strings are hex, "-"
for an empty one.

  sign-pkcs1 HASH MSG            -> signature
  verify-pkcs1 HASH MSG SIG      -> 1 or 0
  sign-pss HASH MSG SALTLEN      -> signature
  verify-pss HASH MSG SIG SALTLEN -> 1 or 0
  encrypt-pkcs1 MSG              -> cipher text
  decrypt-pkcs1 CT               -> message or "error"
  encrypt-oaep MSG LABEL         -> cipher text (SHA-1, MGF1 with SHA-1)
  decrypt-oaep CT LABEL          -> message or "error"
"""
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

HASHES = {
    "SHA1": hashes.SHA1, "SHA224": hashes.SHA224, "SHA256": hashes.SHA256,
    "SHA384": hashes.SHA384, "SHA512": hashes.SHA512, "MD5": hashes.MD5,
}


def unhex(s):
    return b"" if s == "-" else bytes.fromhex(s)


def tohex(b):
    return b.hex() if b else "-"


def oaep(label):
    return padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(),
                        label=label or None)


def pss(hash_name, salt):
    return padding.PSS(mgf=padding.MGF1(HASHES[hash_name]()), salt_length=salt)


def verify(pub, sig, msg, pad, h):
    try:
        pub.verify(sig, msg, pad, h)
        return "1"
    except InvalidSignature:
        return "0"


def main():
    with open(sys.argv[1], "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    pub = key.public_key()
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        op = w[0]
        if op == "sign-pkcs1":
            out = tohex(key.sign(unhex(w[2]), padding.PKCS1v15(), HASHES[w[1]]()))
        elif op == "verify-pkcs1":
            out = verify(pub, unhex(w[3]), unhex(w[2]), padding.PKCS1v15(), HASHES[w[1]]())
        elif op == "sign-pss":
            out = tohex(key.sign(unhex(w[2]), pss(w[1], int(w[3])), HASHES[w[1]]()))
        elif op == "verify-pss":
            out = verify(pub, unhex(w[3]), unhex(w[2]), pss(w[1], int(w[4])), HASHES[w[1]]())
        elif op == "encrypt-pkcs1":
            out = tohex(pub.encrypt(unhex(w[1]), padding.PKCS1v15()))
        elif op == "decrypt-pkcs1":
            try:
                out = tohex(key.decrypt(unhex(w[1]), padding.PKCS1v15()))
            except ValueError:
                out = "error"
        elif op == "encrypt-oaep":
            out = tohex(pub.encrypt(unhex(w[1]), oaep(unhex(w[2]))))
        elif op == "decrypt-oaep":
            try:
                out = tohex(key.decrypt(unhex(w[1]), oaep(unhex(w[2]))))
            except ValueError:
                out = "error"
        else:
            out = "unknown"
        print(out, flush=True)


if __name__ == "__main__":
    main()
