"""The gateway simulator's TCP front: scripted answers, the ways it cuts
its frames, its log of what it received and its time limit."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = os.environ.get("GATEWAYSIM_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "gatewaysim")
sys.path.insert(0, TOOL)

import frames  # noqa: E402
import gatewaysim  # noqa: E402
import journal  # noqa: E402

CON = frames.encode_frame([("CON", [("DID", "dev1"), ("PNG", "600")])])
PING = frames.encode_frame([("PNG", "30")])

# How long a test waits for an outcome (an answer, a log entry, a process's
# end): only a hang reaches it, however slow the machine. Peers started here
# end by themselves after PEER_LIFETIME seconds should a test die first.
OUTCOME_SECONDS = 240
PEER_LIFETIME = 600


class Simulator:
    def __init__(self, scenario, time_limit=PEER_LIFETIME):
        self.dir = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.dir.name, "log.json")
        scenario_path = os.path.join(self.dir.name, "scenario.json")
        with open(scenario_path, "w") as out:
            json.dump(scenario, out)
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(TOOL, "gatewaysim.py"), "serve", "--scenario", scenario_path,
             "--log", self.log_path, "--time-limit", str(time_limit)],
            stdout=subprocess.PIPE, text=True)
        ready = json.loads(self.process.stdout.readline())
        self.port = ready["port"]

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=OUTCOME_SECONDS)
        return sock

    def log(self):
        return journal.load(self.log_path)

    def wait_log(self, done, seconds=OUTCOME_SECONDS):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            log = self.log()
            if done(log):
                return log
            time.sleep(0.02)
        raise AssertionError("log never matched: %r" % self.log())

    def stop(self):
        self.process.terminate()
        status = self.process.wait(OUTCOME_SECONDS)
        self.process.stdout.close()
        self.dir.cleanup()
        return status


def receive(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            break
        data += chunk
    return data


def receive_all(sock):
    data = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk


class ServeTest(unittest.TestCase):
    def start(self, scenario):
        simulator = Simulator(scenario)
        self.addCleanup(simulator.stop)
        return simulator

    def test_answer_table_and_log(self):
        sim = self.start({"answers": [
            {"when": "CON", "send": [[["CON", [["STAT", "0"], ["PNG", "600"]]]]]},
            {"when": "PNG", "send": [[["PNG", "30"]]], "times": 1},
        ]})
        with sim.connect() as sock:
            sock.sendall(CON)
            answer = frames.encode_frame([("CON", [("STAT", "0"), ("PNG", "600")])])
            self.assertEqual(receive(sock, len(answer)), answer)
            sock.sendall(PING + PING)
            self.assertEqual(receive(sock, len(PING)), PING)
            log = sim.wait_log(lambda l: len(l["connections"][0]["frames"]) == 3)
        first = log["connections"][0]["frames"][0]
        self.assertEqual(first["render"], frames.render(frames.decode_frame(CON)))
        self.assertEqual(first["items"], [["CON", [["DID", {"hex": "64657631", "text": "dev1"}],
                                                   ["PNG", {"hex": "363030", "text": "600"}]]]])

    def test_log_grows_by_appending(self):
        # A long run must pay for each event once: what the log held stays
        # its beginning, byte for byte, as later frames arrive.
        sim = self.start({})
        earlier = []
        with sim.connect() as sock:
            for count in range(1, 4):
                sock.sendall(PING)
                log = sim.wait_log(lambda l: l["connections"] and len(l["connections"][0]["frames"]) == count)
                self.assertEqual(len(log["connections"][0]["frames"]), count)
                with open(sim.log_path, "rb") as source:
                    earlier.append(source.read())
        for before, after in zip(earlier, earlier[1:]):
            self.assertTrue(after.startswith(before))
            self.assertGreater(len(after), len(before))

    def test_deliveries(self):
        two = [[["PNG", "1"]], [["PNG", "2"]]]
        both = frames.encode_frame([("PNG", "1")]) + frames.encode_frame([("PNG", "2")])
        cases = [
            ({"send": two, "split": "bytes"}, both),
            ({"send": two}, both),
            ({"send": two, "split": [3, 4]}, both),
            ({"send": [{"raw": "00FF"}]}, bytes.fromhex("00FF")),
        ]
        for step, expected in cases:
            with self.subTest(step=step):
                sim = self.start({"script": [step, {"close": True}]})
                with sim.connect() as sock:
                    self.assertEqual(receive_all(sock), expected)

    def test_half_a_frame_then_silence(self):
        sim = self.start({"script": [{"send": [[["PNG", "600"]]], "truncate": "half", "then": "silence"}],
                          "answers": [{"send": [[["PNG", "1"]]]}]})
        with sim.connect() as sock:
            self.assertEqual(receive(sock, 8), bytes.fromhex(FRAME_PNG_600)[:8])
            sock.sendall(PING)
            sim.wait_log(lambda l: len(l["connections"][0]["frames"]) == 1)
            # The ping was taken; whatever the gateway answered comes before
            # its end of the connection, however late.
            sock.shutdown(socket.SHUT_WR)
            self.assertEqual(receive_all(sock), b"")

    def test_close_mid_frame_after_delay(self):
        sim = self.start({"script": [{"expect": 1}, {"send": [[["PNG", "600"]]], "truncate": 7,
                                                      "delay": 0.05, "then": "close"}]})
        with sim.connect() as sock:
            sock.sendall(CON)
            self.assertEqual(receive_all(sock), bytes.fromhex(FRAME_PNG_600)[:7])
        log = sim.wait_log(lambda l: l["connections"][0]["end"] is not None)
        self.assertEqual(log["connections"][0]["end"], "closed by the scenario")

    def test_garbage_is_logged_and_ends_the_connection(self):
        sim = self.start({})
        with sim.connect() as sock:
            sock.sendall(b"GET / HTTP/1.0\r\n\r\n")
            self.assertEqual(receive_all(sock), b"")
        log = sim.wait_log(lambda l: l["connections"][0]["end"] is not None)
        self.assertEqual(log["connections"][0]["end"], "malformed input")
        self.assertIn("wrong magic", log["connections"][0]["errors"][0])

    def test_connections_take_their_own_scripts(self):
        sim = self.start({"connections": [{"script": [{"close": True}]},
                                          {"script": [{"send": [[["PNG", "2"]]]}, {"close": True}]}]})
        for expected in (b"", frames.encode_frame([("PNG", "2")]), frames.encode_frame([("PNG", "2")])):
            with sim.connect() as sock:
                self.assertEqual(receive_all(sock), expected)

    def test_stops_by_itself(self):
        sim = Simulator({}, time_limit=0.3)
        try:
            self.assertEqual(sim.process.wait(OUTCOME_SECONDS), 0)
        finally:
            sim.stop()


FRAME_PNG_600 = "3C3A293E000A0003504E470003363030"


class _Server:
    """What a connection asks of its server: the log and the stop."""

    def __init__(self, path):
        self.log = gatewaysim.ReceiveLog(path)
        self.stopping = threading.Event()


class SendTest(unittest.TestCase):
    """The gateway's writes to a device that reads slowly, or writes back
    before it reads, over a socket pair with small buffers."""
    BYTES = 512 * 1024

    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.gateway, self.device = socket.socketpair()
        self.addCleanup(self.gateway.close)
        self.addCleanup(self.device.close)
        for sock in (self.gateway, self.device):
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8192)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
        self.device.settimeout(OUTCOME_SECONDS)
        server = _Server(os.path.join(directory.name, "log.json"))
        self.addCleanup(server.log.close)
        self.connection = gatewaysim.Connection(server, self.gateway, {})
        # Two seconds without a byte taken is a device gone, in these tests.
        saved = gatewaysim.SEND_SECONDS
        gatewaysim.SEND_SECONDS = 2.0
        self.addCleanup(setattr, gatewaysim, "SEND_SECONDS", saved)

    def send(self, *frames_out):
        """The gateway's write of frames in a thread of its own; its
        outcome, once joined, in the list."""
        outcome = []

        def write():
            try:
                self.connection.send_messages(list(frames_out))
                outcome.append("sent")
            except gatewaysim.Closed as closed:
                outcome.append(str(closed))
                # As the connection's end does.
                self.gateway.shutdown(socket.SHUT_RDWR)
        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        return writer, outcome

    def test_what_the_device_sends_meanwhile_is_read(self):
        # The device answers before it reads: a gateway that only wrote
        # would wait for it, and it for the gateway.
        writer, outcome = self.send(b"g" * self.BYTES)
        self.device.sendall(b"d" * self.BYTES)
        self.assertEqual(receive(self.device, self.BYTES), b"g" * self.BYTES)
        writer.join(OUTCOME_SECONDS)
        self.assertEqual(outcome, ["sent"])
        self.assertEqual(bytes(self.connection.buffer), b"d" * self.BYTES)

    def test_what_the_device_sends_meanwhile_is_answered_between_the_frames_of_a_burst(self):
        # The device pings once it has taken the burst's first frame: the
        # answer follows the frame being written then, ahead of the rest of
        # the burst, however long the device takes over that rest. Before,
        # it waited for the whole burst, and a device that gives up on an
        # answer that long in coming lost the connection.
        self.connection.answers = [{"when": "PNG", "send": [{"raw": FRAME_PNG_600}]}]
        burst = [bytes([letter]) * self.BYTES for letter in b"ghi"]
        writer, outcome = self.send(*burst)
        self.assertEqual(receive(self.device, self.BYTES), burst[0])
        self.device.sendall(PING)
        answer = bytes.fromhex(FRAME_PNG_600)
        taken = receive(self.device, 2 * self.BYTES)
        writer.join(OUTCOME_SECONDS)
        self.assertEqual(outcome, ["sent"])
        # What is still to handle once the burst is out, as the connection's
        # poll does then.
        self.connection.take_frames()
        taken += receive(self.device, len(answer))
        self.assertEqual(taken, burst[1] + answer + burst[2])

    def test_a_slow_reader_keeps_its_connection_and_one_that_stopped_loses_it(self):
        writer, outcome = self.send(b"g" * self.BYTES)
        taken = b""
        started = time.monotonic()
        while len(taken) < self.BYTES:
            time.sleep(0.05)
            chunk = self.device.recv(4096)
            if not chunk:
                break
            taken += chunk
        took = time.monotonic() - started
        writer.join(OUTCOME_SECONDS)
        self.assertEqual((outcome, len(taken)), (["sent"], self.BYTES))
        self.assertGreater(took, 2 * gatewaysim.SEND_SECONDS, "not slow enough to tell")
        writer, outcome = self.send(b"g" * self.BYTES)
        writer.join(OUTCOME_SECONDS)
        self.assertEqual(outcome, ["connection error"])

if __name__ == "__main__":
    unittest.main()
