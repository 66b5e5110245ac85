#!/usr/bin/python3
"""The gateway's side of the message security, over python3-cryptography.

Elliptic-curve Diffie-Hellman (sect163k1 in the standard mode, secp256r1 in
the strong mode; public keys as uncompressed points, shared secrets as the
X coordinate), the secret transformation, AES-CBC and triple-DES-CBC under a
session key with the IV taken from SHA-1 of the key, and RSA with PKCS #1 v1.5
encryption padding for wrapped keys, with the key blobs of the device.

Use it as a module, or from the command line with JSON in and out (byte
strings as lowercase hexadecimal):

    gwsecurity.py <operation> '<json object>'     (or the object on stdin)

prints one JSON object; a refused input prints {"error": "..."} and exits
with status 1. Operations and their fields:

    ecdh-keypair   strong                        -> private, public
    ecdh-derive    strong, private, peer         -> secret
    transform      secret, input, strong         -> key
    aes-encrypt    key, data, strong[, pad]      -> data
    aes-decrypt    key, data, strong             -> data
    des-encrypt    key, data[, pad]              -> data
    des-decrypt    key, data                     -> data
    rsa-encrypt    public_blob, data             -> data
    rsa-decrypt    key_file (PEM), data          -> data
    rsa-blobs      key_file (PEM)                -> public_blob, private_blob

The gateway's side of the message layer (the pass phrase and the server's
private key come with each request):

    nonce          base, number                  -> nonce
    mg-setup       strong, peer, passphrase[, rsa_blob, client_nonce,
                   server_nonce]                 -> public, key, rsa, cnce, snce,
                                                    client_nonce, server_nonce
    pipe-setup     strong, peer                  -> public, key
    mg-encrypt     key, strong, server_nonce, number, data   -> data
    mg-decrypt     key, strong, client_nonce, data           -> number, data
    pgp-wrap       public_blob, data             -> data
    pgp-unwrap     key_file (PEM), data          -> key, data
    nfy-encode     key_source, data              -> text
    mg-read-stream key, strong, client_nonce, blocks: [[header, cargo], ...]
                                                 -> data, numbers, flags

mg-read-stream reads the device's chunk messages as the gateway does: each
message block header is decoded, encrypted cargo (Security Sequence present)
is decrypted with the client nonce and its number checked against the
header's, cargo of compression kind 1 is inflated (zlib), and the cargo of all
messages is joined in order. Large requests come on standard input.

mg-setup answers the device's message-layer public key (CPK or CPK256) with
the gateway's own (SPK or SPK256) and the session key: SHA-1 transform of the
shared secret with the pass phrase. The RSA public key blob (rsa; empty when
none is given) and the client and server nonces (random unless given) are
enciphered under that key without a nonce. pipe-setup answers the pipe's
public key; its key is the raw shared secret. Message cargo is the nonce of
its number (client nonce + n for the device's messages, server nonce + n for
the gateway's) followed by the data, under the message-layer key.

"pad": false encrypts whole blocks as given, without padding.
"""
import base64
import hashlib
import os
import zlib

import msgblock
import json
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


class SecurityError(Exception):
    """An input the gateway refuses."""


def curve(strong):
    return ec.SECP256R1() if strong else ec.SECT163K1()


def field_length(strong):
    return (curve(strong).key_size + 7) // 8


def ecdh_keypair(strong):
    """A new key pair: (private value as big-endian bytes of the order's
    length, public key as an uncompressed point)."""
    key = ec.generate_private_key(curve(strong))
    order_len = field_length(strong)  # the group orders have the field's byte length
    private = key.private_numbers().private_value.to_bytes(order_len, "big")
    public = key.public_key().public_bytes(serialization.Encoding.X962,
                                           serialization.PublicFormat.UncompressedPoint)
    return private, public


def ecdh_derive(strong, private, peer):
    """The raw shared secret: X of private * peer, in the field's length."""
    size = field_length(strong)
    if len(peer) != 2 * size + 1 or peer[0] != 4:
        raise SecurityError("peer public key is not an uncompressed point of the curve")
    try:
        peer_key = ec.EllipticCurvePublicKey.from_encoded_point(curve(strong), peer)
        key = ec.derive_private_key(int.from_bytes(private, "big"), curve(strong))
        return key.exchange(ec.ECDH(), peer_key)
    except ValueError as e:
        raise SecurityError(str(e)) from e


def transform_secret(secret, t, strong):
    """Session key from the raw secret S and the bytes t: SHA-1(S | t), or in
    the strong mode 32 bytes interleaving SHA-1(S | t) and SHA-1(t | S)."""
    d1 = hashlib.sha1(secret + t).digest()
    if not strong:
        return d1
    d2 = hashlib.sha1(t + secret).digest()
    return bytes(b for pair in zip(d1[:16], d2[:16]) for b in pair)


def pad(data, block):
    n = block - len(data) % block
    return data + bytes([n]) * n


def unpad(data, block):
    if not data or len(data) % block:
        raise SecurityError("ciphertext is not whole blocks")
    n = data[-1]
    if n < 1 or n > block or data[-n:] != bytes([n]) * n:
        raise SecurityError("bad padding")
    return data[:-n]


def aes_cipher(key, strong):
    key_len = 32 if strong else 16
    if len(key) < key_len:
        raise SecurityError("session key too short")
    iv = hashlib.sha1(key).digest()[:16]
    return Cipher(algorithms.AES(key[:key_len]), modes.CBC(iv))


def des_cipher(key):
    if len(key) < 8:
        raise SecurityError("session key too short")
    h = hashlib.sha1(key).digest()
    return Cipher(algorithms.TripleDES(key[:8] + key[-8:] + h[:8]), modes.CBC(h[12:20]))


def run(cipher, data, encrypt):
    ctx = cipher.encryptor() if encrypt else cipher.decryptor()
    return ctx.update(data) + ctx.finalize()


def block_encrypt(cipher, block, data, padded=True):
    if not padded and len(data) % block:
        raise SecurityError("unpadded data is not whole blocks")
    return run(cipher, pad(data, block) if padded else data, True)


def block_decrypt(cipher, block, data):
    if not data or len(data) % block:
        raise SecurityError("ciphertext is not whole blocks")
    return unpad(run(cipher, data, False), block)


def aes_encrypt(key, data, strong, padded=True):
    return block_encrypt(aes_cipher(key, strong), 16, data, padded)


def aes_decrypt(key, data, strong):
    return block_decrypt(aes_cipher(key, strong), 16, data)


def des_encrypt(key, data, padded=True):
    return block_encrypt(des_cipher(key), 8, data, padded)


def des_decrypt(key, data):
    return block_decrypt(des_cipher(key), 8, data)


def read_fields(blob, count):
    """Fields of a key blob: each a 16-bit big-endian length and its bytes."""
    fields, at = [], 0
    for _ in range(count):
        if len(blob) - at < 2:
            raise SecurityError("key blob too short")
        n = int.from_bytes(blob[at:at + 2], "big")
        at += 2
        if len(blob) - at < n:
            raise SecurityError("key blob too short")
        fields.append(blob[at:at + n])
        at += n
    return fields


def write_fields(*fields):
    return b"".join(len(f).to_bytes(2, "big") + f for f in fields)


def minimal(value):
    return value.to_bytes((value.bit_length() + 7) // 8, "big")


def rsa_blobs(private_key):
    """(public blob e, n; private blob p, q, d) of a key."""
    nums = private_key.private_numbers()
    pub = nums.public_numbers
    return (write_fields(minimal(pub.e), minimal(pub.n)),
            write_fields(minimal(nums.p), minimal(nums.q), minimal(nums.d)))


def rsa_encrypt(public_blob, data):
    e, n = read_fields(public_blob, 2)
    key = rsa.RSAPublicNumbers(int.from_bytes(e, "big"), int.from_bytes(n, "big")).public_key()
    if len(data) > len(n) - 11:
        raise SecurityError("message too long for the modulus")
    return key.encrypt(data, padding.PKCS1v15())


def load_private_key(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def rsa_decrypt(private_key, data):
    try:
        return private_key.decrypt(data, padding.PKCS1v15())
    except ValueError as e:
        raise SecurityError(str(e)) from e


NONCE_LENGTH = 8
MODULUS_64 = 1 << 64


def nonce(base, number):
    """Nonce of message number n: base + n modulo 2^64, both read as 64-bit
    big-endian, n a signed 32-bit number."""
    if len(base) != NONCE_LENGTH:
        raise SecurityError("a nonce is 8 bytes")
    if not -(1 << 31) <= number < (1 << 31):
        raise SecurityError("message number outside 32 bits")
    value = (int.from_bytes(base, "big") + number) % MODULUS_64
    return value.to_bytes(NONCE_LENGTH, "big")


def nonce_number(received, base):
    """The message number a received nonce carries: its distance above the
    base, which must be below 2^32."""
    if len(base) != NONCE_LENGTH or len(received) != NONCE_LENGTH:
        raise SecurityError("a nonce is 8 bytes")
    difference = int.from_bytes(received, "big") - int.from_bytes(base, "big")
    if difference < 0 or difference >= 1 << 32:
        raise SecurityError("nonce out of range")
    return difference


def mg_setup(strong, peer, passphrase, rsa_blob=b"", client_nonce=None, server_nonce=None):
    """The gateway's answer to a full connect: its public key, the
    message-layer key, and the RSA blob and both nonces under that key."""
    private, public = ecdh_keypair(strong)
    key = transform_secret(ecdh_derive(strong, private, peer), passphrase, strong)
    client_nonce = client_nonce if client_nonce is not None else os.urandom(NONCE_LENGTH)
    server_nonce = server_nonce if server_nonce is not None else os.urandom(NONCE_LENGTH)
    if len(client_nonce) != NONCE_LENGTH or len(server_nonce) != NONCE_LENGTH:
        raise SecurityError("a nonce is 8 bytes")
    return {"public": public, "key": key,
            "rsa": aes_encrypt(key, rsa_blob, strong) if rsa_blob else b"",
            "cnce": aes_encrypt(key, client_nonce, strong),
            "snce": aes_encrypt(key, server_nonce, strong),
            "client_nonce": client_nonce, "server_nonce": server_nonce}


def pipe_setup(strong, peer):
    """The gateway's pipe key pair against the device's; the pipe key is the
    raw shared secret."""
    private, public = ecdh_keypair(strong)
    return public, ecdh_derive(strong, private, peer)


def mg_encrypt(key, strong, base, number, data):
    return aes_encrypt(key, nonce(base, number) + data, strong)


def mg_decrypt(key, strong, base, data):
    """(message number, cargo) of the device's encrypted cargo."""
    plain = aes_decrypt(key, data, strong)
    if len(plain) < NONCE_LENGTH:
        raise SecurityError("cargo shorter than its nonce")
    return nonce_number(plain[:NONCE_LENGTH], base), plain[NONCE_LENGTH:]


ONE_OFF_KEY_LENGTH = 16


def length_prefix(length):
    """One byte up to 254, else 0xFF and 16 bits big-endian."""
    if length <= 254:
        return bytes([length])
    if length > 0xFFFF:
        raise SecurityError("wrapped key too long")
    return b"\xff" + length.to_bytes(2, "big")


def pgp_wrap(public_blob, data, one_off_key=None):
    """A one-off AES-128 key wrapped under the RSA key, then the data under
    that key."""
    key = one_off_key if one_off_key is not None else os.urandom(ONE_OFF_KEY_LENGTH)
    wrapped = rsa_encrypt(public_blob, key)
    return length_prefix(len(wrapped)) + wrapped + aes_encrypt(key, data, False)


def pgp_unwrap(private_key, packet):
    """(one-off key, data) of a wrapped-key packet."""
    if not packet:
        raise SecurityError("empty packet")
    if packet[0] != 0xFF:
        length, at = packet[0], 1
    else:
        if len(packet) < 3:
            raise SecurityError("length prefix cut short")
        length, at = int.from_bytes(packet[1:3], "big"), 3
    if len(packet) - at < length:
        raise SecurityError("wrapped key cut short")
    key = rsa_decrypt(private_key, packet[at:at + length])
    if len(key) != ONE_OFF_KEY_LENGTH:
        raise SecurityError("the wrapped key is not an AES-128 key")
    return key, aes_decrypt(key, packet[at + length:], False)


def nfy_encode(key_source, data):
    """A notification: triple DES under SHA-1 of the key source, then Base64
    with '+' and '-' for 62 and 63."""
    cipher = des_encrypt(hashlib.sha1(key_source).digest(), data)
    return base64.b64encode(cipher, altchars=b"+-").decode("ascii")


COMPRESSION_DEFLATE = 1
# What one stream of the device may inflate to.
MAX_STREAM_BYTES = 64 * 1024 * 1024


def mg_read_stream(key, strong, client_nonce, blocks):
    """(joined cargo, security numbers, sequence flags) of the device's chunk
    messages, each a (header block, cargo) pair."""
    data, numbers, flags = bytearray(), [], []
    for header_bytes, cargo in blocks:
        try:
            header = msgblock.decode(header_bytes)
        except msgblock.BlockError as e:
            raise SecurityError(f"message block: {e}") from e
        if header["encryption"] and cargo:
            number, cargo = mg_decrypt(key, strong, client_nonce, cargo)
            if number != header["security_sequence"]:
                raise SecurityError(f"nonce of number {number} under Security Sequence "
                                    f"{header['security_sequence']}")
        if header["compression"] == COMPRESSION_DEFLATE and cargo:
            inflater = zlib.decompressobj()
            try:
                cargo = inflater.decompress(cargo, MAX_STREAM_BYTES + 1 - len(data))
            except zlib.error as e:
                raise SecurityError(f"cargo does not inflate: {e}") from e
            if inflater.unconsumed_tail:
                raise SecurityError(f"stream inflates beyond {MAX_STREAM_BYTES} bytes")
            if not inflater.eof:
                raise SecurityError("cargo does not inflate: truncated deflate stream")
        data += cargo
        if len(data) > MAX_STREAM_BYTES:
            raise SecurityError(f"stream above {MAX_STREAM_BYTES} bytes")
        numbers.append(header["security_sequence"])
        flags.append(header["sequence_flags"])
    return bytes(data), numbers, flags


def _hex(value):
    return value.hex()


def _bytes(request, name):
    return bytes.fromhex(request.get(name, ""))


def handle(op, request):
    strong = bool(request.get("strong", False))
    if op == "ecdh-keypair":
        private, public = ecdh_keypair(strong)
        return {"private": _hex(private), "public": _hex(public)}
    if op == "ecdh-derive":
        return {"secret": _hex(ecdh_derive(strong, _bytes(request, "private"),
                                           _bytes(request, "peer")))}
    if op == "transform":
        return {"key": _hex(transform_secret(_bytes(request, "secret"), _bytes(request, "input"),
                                             strong))}
    padded = bool(request.get("pad", True))
    if op == "aes-encrypt":
        return {"data": _hex(aes_encrypt(_bytes(request, "key"), _bytes(request, "data"), strong,
                                         padded))}
    if op == "aes-decrypt":
        return {"data": _hex(aes_decrypt(_bytes(request, "key"), _bytes(request, "data"), strong))}
    if op == "des-encrypt":
        return {"data": _hex(des_encrypt(_bytes(request, "key"), _bytes(request, "data"), padded))}
    if op == "des-decrypt":
        return {"data": _hex(des_decrypt(_bytes(request, "key"), _bytes(request, "data")))}
    if op == "rsa-encrypt":
        return {"data": _hex(rsa_encrypt(_bytes(request, "public_blob"), _bytes(request, "data")))}
    if op == "rsa-decrypt":
        return {"data": _hex(rsa_decrypt(load_private_key(request["key_file"]),
                                         _bytes(request, "data")))}
    if op == "rsa-blobs":
        public, private = rsa_blobs(load_private_key(request["key_file"]))
        return {"public_blob": _hex(public), "private_blob": _hex(private)}
    if op == "nonce":
        return {"nonce": _hex(nonce(_bytes(request, "base"), int(request["number"])))}
    if op == "mg-setup":
        optional = {name: _bytes(request, name) for name in ("client_nonce", "server_nonce")
                    if name in request}
        reply = mg_setup(strong, _bytes(request, "peer"), request["passphrase"].encode("latin-1"),
                         _bytes(request, "rsa_blob"), **optional)
        return {name: _hex(value) for name, value in reply.items()}
    if op == "pipe-setup":
        public, key = pipe_setup(strong, _bytes(request, "peer"))
        return {"public": _hex(public), "key": _hex(key)}
    if op == "mg-encrypt":
        return {"data": _hex(mg_encrypt(_bytes(request, "key"), strong,
                                        _bytes(request, "server_nonce"), int(request["number"]),
                                        _bytes(request, "data")))}
    if op == "mg-decrypt":
        number, data = mg_decrypt(_bytes(request, "key"), strong, _bytes(request, "client_nonce"),
                                  _bytes(request, "data"))
        return {"number": number, "data": _hex(data)}
    if op == "pgp-wrap":
        return {"data": _hex(pgp_wrap(_bytes(request, "public_blob"), _bytes(request, "data")))}
    if op == "pgp-unwrap":
        key, data = pgp_unwrap(load_private_key(request["key_file"]), _bytes(request, "data"))
        return {"key": _hex(key), "data": _hex(data)}
    if op == "nfy-encode":
        return {"text": nfy_encode(_bytes(request, "key_source"), _bytes(request, "data"))}
    if op == "mg-read-stream":
        blocks = [(bytes.fromhex(h), bytes.fromhex(c)) for h, c in request["blocks"]]
        data, numbers, flags = mg_read_stream(_bytes(request, "key"), strong,
                                              _bytes(request, "client_nonce"), blocks)
        return {"data": _hex(data), "numbers": numbers, "flags": flags}
    raise SecurityError(f"unknown operation {op}")


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    text = argv[2] if len(argv) > 2 else sys.stdin.read()
    try:
        request = json.loads(text) if text.strip() else {}
        reply = handle(argv[1], request)
    except (SecurityError, ValueError, KeyError) as e:
        print(json.dumps({"error": str(e)}))
        return 1
    print(json.dumps(reply))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
