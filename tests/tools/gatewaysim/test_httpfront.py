"""The gateway simulator's two-channel HTTP front: chunks on a transmit
request come back on the receive channel of the same pair, receive bodies
stream or come in fixed sizes with filler, and broken chunk headers end the
connection."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("GATEWAYSIM_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "gatewaysim")

# How long a test waits for an outcome (an answer, a log entry, a process's
# end): only a hang reaches it, however slow the machine. Peers started here
# end by themselves after PEER_LIFETIME seconds should a test die first.
OUTCOME_SECONDS = 240
PEER_LIFETIME = 600


class Front:
    def __init__(self, *args):
        self.dir = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.dir.name, "log.json")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(TOOL, "gatewaysim.py"), "http", "--log", self.log_path,
             "--time-limit", str(PEER_LIFETIME)] + list(args), stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.process.stdout.readline())["port"]

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=OUTCOME_SECONDS)
        self.process.stdout.close()
        self.dir.cleanup()

    def log(self):
        with open(self.log_path) as f:
            return json.load(f)

    def request(self, method, page, pair=("dev1", "1"), length=None, extra=""):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=OUTCOME_SECONDS)
        sock.sendall(request_text(method, page, pair, length, extra))
        return sock


def request_text(method, page, pair=("dev1", "1"), length=None, extra=""):
    text = "%s /%s HTTP/1.0\r\nX-ChannelID: %s\r\nX-ConnectionID: %s\r\n%s" % (
        method, page, pair[0], pair[1], extra)
    if length is not None:
        text += "Content-Length: %d\r\n" % length
    return (text + "\r\n").encode()


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        data += read_exactly(sock, 1)
    return data.decode()


def read_response(sock):
    head = read_head(sock)
    status = head.split()[1]
    length = int(head.lower().split("content-length:")[1].split("\r\n")[0])
    return status, length


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        more = sock.recv(count - len(data))
        if not more:
            raise EOFError
        data += more
    return data


def read_chunks(sock, count):
    """count chunk payloads, skipping filler."""
    out = []
    while len(out) < count:
        byte = read_exactly(sock, 1)
        if byte == b"f":
            continue
        assert byte == b"<", byte
        digits = b""
        while True:
            byte = read_exactly(sock, 1)
            if byte == b">":
                break
            digits += byte
        out.append(read_exactly(sock, int(digits)))
    return out


class HTTPFrontTest(unittest.TestCase):
    def test_echoes_chunks_on_a_streaming_receive(self):
        front = Front()
        try:
            transmit = front.request("POST", "PipeTransmit.html", length=2147483647)
            transmit.sendall(b"<5>hellof<3>abc")
            receive = front.request("GET", "PipeReceive.html", extra="X-Return-Content-Length: 2147483647\r\n")
            status, length = read_response(receive)
            self.assertEqual(status, "200")
            self.assertEqual(length, 2147483647)
            self.assertEqual(read_chunks(receive, 2), [b"hello", b"abc"])
            # Logged under the pair that sent it.
            self.assertEqual(front.log()["received"], {"dev1/1": ["68656c6c6f", "616263"]})
            transmit.close()
            receive.close()
        finally:
            front.close()

    def test_fixed_receive_bodies_split_and_fill(self):
        front = Front("--receive-length", "8")
        try:
            transmit = front.request("POST", "PipeTransmit.html", length=2147483647)
            transmit.sendall(b"<7>1234567")
            receive = front.request("GET", "PipeReceive.html", extra="X-Return-Content-Length: 2147483647\r\n")
            status, length = read_response(receive)
            self.assertEqual((status, length), ("200", 8))
            first = read_exactly(receive, 8)
            self.assertEqual(first, b"<5>12345")
            # The rest comes with the next request on the same connection,
            # then filler to the announced size.
            receive.sendall(b"GET /PipeReceive.html HTTP/1.0\r\nX-ChannelID: dev1\r\nX-ConnectionID: 1\r\n"
                            b"X-Return-Content-Length: 2147483647\r\n\r\n")
            self.assertEqual(read_response(receive), ("200", 8))
            self.assertEqual(read_exactly(receive, 8), b"<2>67fff")
            transmit.close()
            receive.close()
        finally:
            front.close()

    def test_a_full_transmit_body_is_answered(self):
        replies = os.path.join(tempfile.gettempdir(), "httpfront-replies-%d.json" % os.getpid())
        with open(replies, "w") as f:
            json.dump(["", "4f4b"], f)
        front = Front("--replies", replies)
        try:
            transmit = front.request("POST", "PipeTransmit.html", length=9)
            transmit.sendall(b"<1>a<1>bf")
            self.assertEqual(read_response(transmit), ("200", 0))
            receive = front.request("GET", "PipeReceive.html", extra="X-Return-Content-Length: 100\r\n")
            self.assertEqual(read_response(receive), ("200", 100))
            self.assertEqual(read_chunks(receive, 1), [b"OK"])
            transmit.close()
            receive.close()
        finally:
            front.close()
            os.unlink(replies)

    def test_broken_chunk_headers_end_the_connection(self):
        front = Front()
        try:
            for body in [b"x", b"<12x>", b"<99999999999>", b"<>", b"<20>abc"]:
                transmit = front.request("POST", "PipeTransmit.html", length=10)
                transmit.sendall(body)
                transmit.settimeout(OUTCOME_SECONDS)
                self.assertEqual(transmit.recv(100), b"", body)
                transmit.close()
            self.assertEqual(len(front.log()["errors"]), 5)
        finally:
            front.close()

    def test_every_answer_keeps_its_connection(self):
        """The front serves the next request on the connection of an answer,
        so each HTTP/1.0 answer says keep-alive: one that does not ends its
        connection."""
        front = Front("--receive-length", "4")
        try:
            for method, page, extra, body in (
                    ("GET", "sgdiag/healthcheck.html", "", None),
                    ("POST", "PipeTransmit.html", "", b"<1>a"),
                    ("GET", "PipeReceive.html", "X-Return-Content-Length: 100\r\n", None)):
                length = len(body) if body else None
                sock = front.request(method, page, length=length, extra=extra)
                for _ in range(2):
                    if body:
                        sock.sendall(body)
                    head = read_head(sock)
                    self.assertEqual(head.split()[1], "200", page)
                    self.assertIn("\r\nconnection: keep-alive\r\n", head.lower(), page)
                    read_exactly(sock, int(head.lower().split("content-length:")[1].split("\r\n")[0]))
                    sock.sendall(request_text(method, page, length=length, extra=extra))
                sock.close()
        finally:
            front.close()

    def test_the_health_check_is_answered(self):
        front = Front()
        try:
            sock = front.request("GET", "sgdiag/healthcheck.html")
            self.assertEqual(read_response(sock), ("200", 2))
            sock.close()
        finally:
            front.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
