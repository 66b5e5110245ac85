#!/usr/bin/python3
"""A front of the client-deployment service on 127.0.0.1, for tests of the
setup wizard's questions: every request is answered as the mode file says
when the request comes, the connection's first look (a GET of its health
check) as well as the question.

    deployment_front.py --cert-dir DIR --mode-file FILE --log FILE [--time-limit SECONDS]

It listens on two ports and prints one JSON line once both accept:
{"ready": true, "https": PORT, "http": PORT, "ca": "DIR/ca.der"}. The https
port speaks TLS with a certificate of a test authority for localhost and
127.0.0.1 (DIR/ca.der is the device's trust anchor); the http port is plain,
the way a device reaches a proxy (its requests carry absolute targets). It
stops by itself after the time limit (default 600 s) or on SIGTERM.

Modes (a missing or empty mode file is "normal"):
  normal            a health check (any target without api/v1/rest/) gets
                    200 "OK", a question a ccds reply offering "exp"
  301 302 307       every request redirected elsewhere
  401               401 without a challenge
  401basic          401 with a Basic challenge
  403 404 500       every request answered with that status
  close             the connection closed once the request is in, unanswered
  reset             the same, closed with a reset
  cuthead           the head of an answer cut in its middle, then the close
  garbage           bytes that read as no HTTP, then the close
Answers with a body carry its length and keep the connection for the next
request.

The log file gets one JSON line per request: {"port": "https" or "http",
"mode": ..., "request": its first line}.
"""
import argparse
import json
import os
import signal
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "gatewaysim"))

import provisioning  # noqa: E402

# Bounds of a request head and of the wait for it: far beyond what the
# daemon sends, and a time only a hang reaches.
MAX_HEAD = 16384
READ_SECONDS = 120

QUESTION_REPLY = b'<?xml version="1.0"?><ccds status="1"><application code="exp"/></ccds>'
REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found", 307: "Temporary Redirect", 401: "Unauthorized",
           403: "Forbidden", 404: "Not Found", 500: "Internal Server Error"}


def answer(status, body=b"", extra=""):
    return ("HTTP/1.1 %d %s\r\n%sContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
            % (status, REASONS[status], extra, len(body))).encode() + body


class Front:
    def __init__(self, args):
        self.mode_file = args.mode_file
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.lock = threading.Lock()

    def mode(self):
        try:
            with open(self.mode_file) as source:
                return source.read().strip() or "normal"
        except OSError:
            return "normal"

    def record(self, entry):
        if self.log:
            with self.lock:
                self.log.write(json.dumps(entry) + "\n")

    def read_head(self, connection):
        head = b""
        while b"\r\n\r\n" not in head:
            if len(head) > MAX_HEAD:
                return None
            piece = connection.recv(4096)
            if not piece:
                return None
            head += piece
        return head

    def serve(self, connection, port):
        try:
            connection.settimeout(READ_SECONDS)
            while True:
                head = self.read_head(connection)
                if head is None:
                    return
                mode = self.mode()
                line = head.split(b"\r\n", 1)[0].decode("latin-1")
                self.record({"port": port, "mode": mode, "request": line})
                if not self.respond(connection, mode, line):
                    return
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                connection.close()
            except OSError:
                pass

    def respond(self, connection, mode, line):
        """Answers one request; False when the connection ends with it."""
        if mode == "normal":
            question = "api/v1/rest/" in line
            connection.sendall(answer(200, QUESTION_REPLY if question else b"OK"))
            return True
        if mode in ("301", "302", "307"):
            connection.sendall(answer(int(mode), b"", "Location: https://127.0.0.1:9/elsewhere\r\n"))
            return True
        if mode == "401":
            connection.sendall(answer(401, b"no"))
            return True
        if mode == "401basic":
            connection.sendall(answer(401, b"no", 'WWW-Authenticate: Basic realm="ccds"\r\n'))
            return True
        if mode in ("403", "404", "500"):
            connection.sendall(answer(int(mode), b"<html>refused</html>"))
            return True
        if mode == "reset":
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return False
        if mode == "cuthead":
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Le")
            return False
        if mode == "garbage":
            connection.sendall(b"\x16\x03\x01\x00\x05\xff\xfe not an answer\r\n\r\n")
            return False
        # "close", and a mode this front does not know.
        return False


def accept_loop(listener, front, port, context, stopping):
    listener.settimeout(0.1)
    while not stopping.is_set():
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return

        def run(connection=connection):
            if context is not None:
                try:
                    connection.settimeout(READ_SECONDS)
                    connection = context.wrap_socket(connection, server_side=True)
                except (OSError, ssl.SSLError):
                    connection.close()
                    return
            front.serve(connection, port)

        threading.Thread(target=run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cert-dir", required=True)
    parser.add_argument("--mode-file", required=True)
    parser.add_argument("--log")
    parser.add_argument("--time-limit", type=float, default=600.0)
    args = parser.parse_args()
    provisioning.make_certificates(args.cert_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.cert_dir, "server.pem"), os.path.join(args.cert_dir, "key.pem"))
    front = Front(args)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    listeners = {}
    for port in ("https", "http"):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        listeners[port] = listener
        threading.Thread(target=accept_loop, args=(listener, front, port, context if port == "https" else None,
                                                   stopping), daemon=True).start()
    print(json.dumps({"ready": True, "https": listeners["https"].getsockname()[1],
                      "http": listeners["http"].getsockname()[1], "ca": os.path.join(args.cert_dir, "ca.der")}),
          flush=True)
    deadline = time.monotonic() + args.time_limit
    while not stopping.is_set() and time.monotonic() < deadline:
        time.sleep(0.1)
    for listener in listeners.values():
        listener.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
