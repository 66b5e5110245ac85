"""TLS peers for the transport tests, on 127.0.0.1 with certificates made
here. Each prints "READY <port>" once it accepts, and ends by itself after its
time limit.

  sserver DIR KIND [ARG...]   openssl s_server with the KIND certificate and
                              the extra arguments
  lighttpd DIR                lighttpd with TLS over DIR/www

Certificates go to DIR: a test authority (ca.der, the trust anchor the client
is given) and the server certificates, KIND being one of
  good        issued by the authority for localhost and 127.0.0.1
  otherhost   issued by the authority for other.invalid only
  expired     issued by the authority for localhost, expired a day ago
  selfsigned  for localhost, signed by itself
"""
import datetime
import ipaddress
import os
import signal
import socket
import subprocess
import sys
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

# The peer ends by itself after LIMIT seconds, should its test die first; a
# server it starts has STARTUP_SECONDS to take connections, a time only a
# hang reaches however slow the machine.
LIMIT = 600
STARTUP_SECONDS = 240


def die_later(child):
    def stop():
        child.kill()
        os._exit(0)
    timer = threading.Timer(LIMIT, stop)
    timer.daemon = True
    timer.start()
    signal.signal(signal.SIGTERM, lambda *_: stop())


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def certificate(subject, key, issuer, issuer_key, sans, days_from, days_to, ca=False):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(name(subject)).issuer_name(name(issuer))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now + datetime.timedelta(days=days_from))
               .not_valid_after(now + datetime.timedelta(days=days_to))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if sans:
        builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_certificates(directory):
    os.makedirs(directory, exist_ok=True)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = certificate("Corvane Test Authority", ca_key, "Corvane Test Authority", ca_key, None, -1, 30, ca=True)
    write(os.path.join(directory, "ca.der"), ca.public_bytes(serialization.Encoding.DER))
    local = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    kinds = {
        "good": (local, -1, 30, False),
        "otherhost": ([x509.DNSName("other.invalid")], -1, 30, False),
        "expired": (local, -30, -1, False),
        "selfsigned": (local, -1, 30, True),
    }
    for kind, (sans, start, end, own) in kinds.items():
        key = ec.generate_private_key(ec.SECP256R1())
        if own:
            cert = certificate("localhost", key, "localhost", key, sans, start, end)
        else:
            cert = certificate("localhost", key, "Corvane Test Authority", ca_key, sans, start, end)
        write(os.path.join(directory, kind + ".pem"),
              cert.public_bytes(serialization.Encoding.PEM) +
              key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption()))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run_until_accepting(argv, port):
    child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    die_later(child)
    end = time.monotonic() + STARTUP_SECONDS
    while time.monotonic() < end:
        if child.poll() is not None:
            sys.exit(1)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.01)
    print("READY %d" % port, flush=True)
    child.wait()


def sserver(directory, kind, extra):
    make_certificates(directory)
    port = free_port()
    pem = os.path.join(directory, kind + ".pem")
    # The readiness probe takes the first accept; the client gets the rest.
    run_until_accepting(["openssl", "s_server", "-quiet", "-accept", "127.0.0.1:%d" % port,
                         "-cert", pem, "-key", pem] + extra, port)


def lighttpd(directory):
    make_certificates(directory)
    port = free_port()
    conf = os.path.join(directory, "lighttpd-tls.conf")
    with open(conf, "w") as f:
        f.write('server.modules += ("mod_openssl")\n')
        f.write('server.document-root = "%s"\n' % os.path.abspath(os.path.join(directory, "www")))
        f.write('server.bind = "127.0.0.1"\nserver.port = %d\n' % port)
        f.write('server.errorlog = "%s"\n' % os.path.abspath(conf + ".log"))
        f.write('mimetype.assign = (".txt" => "text/plain")\n')
        f.write('ssl.engine = "enable"\nssl.pemfile = "%s"\n' % os.path.join(directory, "good.pem"))
    run_until_accepting(["lighttpd", "-D", "-f", conf], port)


def main():
    mode = sys.argv[1]
    if mode == "sserver":
        sserver(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif mode == "lighttpd":
        lighttpd(sys.argv[2])


if __name__ == "__main__":
    main()
