"""The simulator's message layer as conversations, driven over TCP as the
device drives it: sessions it opens and the gateway answers in (left open
or ended as the scenario says), pushes in sessions the gateway opens, and
the sync server behind service 1026 over a mailbox file."""

import json
import os
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import zlib
import xml.etree.ElementTree as ET

import frames
import journal
import mailboxfile as mb
import msgblock
import msglayer
import syncproto as sp
import test_syncserver as ts

SIM = os.path.join(os.path.dirname(os.path.abspath(frames.__file__)), "gatewaysim.py")
F = msglayer.FLAGS
SIGN_ON = [{"when": "CON", "send": [{"packet": {"kind": "CON", "status": "0"}}]},
           {"when": "AUTH", "send": [{"packet": {"kind": "AUTH", "status": "0", "type": "0"}}]}]
GID = "3000000001"

# How long a test waits for an outcome (an answer, a log entry, a process's
# end): only a hang reaches it, however slow the machine. Peers started here
# end by themselves after PEER_LIFETIME seconds should a test die first.
OUTCOME_SECONDS = 240
PEER_LIFETIME = 600


def flags_of(*names):
    value = 0
    for name in names:
        value |= F[name]
    return value


class Device:
    """The device's end of one connection: sign-on without keys, stream
    messages out, the gateway's messages in (headers and whole streams)."""

    def __init__(self, port, sock=None, partial=False, sequences=None):
        self.sock = sock or socket.create_connection(("127.0.0.1", port), timeout=OUTCOME_SECONDS)
        self.buffer = b""
        self.streams = {}
        # A device that comes back goes on numbering its sessions' messages.
        self.sequences = dict(sequences or {})
        self.send_frame([(b"CON", [(b"DID", b"dev1")])])
        self.read_frame()
        # A partial reconnect's packet starts with the reconnect marker.
        self.send_frame([(b"AUTH", ([(b"RCN", b"\x00")] if partial else []) + [(b"DAT", b"x")])])
        self.read_frame()

    def close(self):
        self.sock.close()

    def send_frame(self, items):
        self.sock.sendall(frames.encode_frame(items))

    def read_frame(self):
        """The next frame's items, or None when the gateway closed."""
        while True:
            size = frames.frame_size(self.buffer) if self.buffer else None
            if size is not None and size <= len(self.buffer):
                frame, self.buffer = self.buffer[:size], self.buffer[size:]
                return frames.decode_frame(frame)
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data

    def send(self, session, data, flags, service=1026, gid=GID, statuses=()):
        """One stream in one message (the flags besides the stream's own)."""
        key = (gid, service, session)
        sequence = self.sequences.get(key, 0)
        self.sequences[key] = sequence + 1
        header = msglayer.header_of({"gid": gid, "service_id": service, "session_id": session,
                                     "sequence": sequence, "compression": 1, "statuses": list(statuses),
                                     "sequence_flags": flags | flags_of("BEGIN_STREAM", "END_STREAM",
                                                                         "BEGIN_SUBSEQ", "END_SUBSEQ")})
        self.send_frame([(b"MSG", [(b"HDR", msgblock.encode(header)), (b"DAT", zlib.compress(data))])])

    def system(self, session, flags, service=1026, gid=GID, statuses=()):
        header = msglayer.header_of({"system": True, "gid": gid, "service_id": service,
                                     "session_id": session, "sequence_flags": flags,
                                     "statuses": list(statuses)})
        self.send_frame([(b"MSG", [(b"HDR", msgblock.encode(header))])])

    def acknowledge(self, header):
        """Acknowledges every message of a stream the gateway sent."""
        self.system(header["session_id"], 0, header["service_id"], header["gid"],
                    [{"type": "ACK", "gid": h["gid"], "service_id": h["service_id"], "session_id": h["session_id"],
                      "sequence": h["sequence"]} for h in header["parts"]])

    def next(self):
        """The next message that is not a bare ACK: (header, whole stream
        or None); the stream's headers are in header["parts"]. None when
        the gateway closed."""
        while True:
            items = self.read_frame()
            if items is None:
                return None
            fields = dict(items[0][1])
            header = msgblock.decode(fields[b"HDR"])
            if header["type"] == 1:
                if header["statuses"] and all(s["type"] == msglayer.STATUS_TYPES["ACK"]
                                              for s in header["statuses"]):
                    continue
                return header, None
            key = (header["gid"], header["service_id"], header["session_id"])
            cargo = fields.get(b"DAT", b"")
            parts = self.streams.setdefault(key, [])
            try:
                parts.append((header, zlib.decompress(cargo) if cargo else b""))
            except zlib.error:
                parts.append((header, b"<garbage>"))
            if header["sequence_flags"] & F["END_STREAM"]:
                del self.streams[key]
                header = dict(parts[0][0], parts=[h for h, _ in parts],
                              last_flags=parts[-1][0]["sequence_flags"])
                return header, b"".join(d for _, d in parts)

    def ask(self, session, command, flags=0, **where):
        self.send(session, command, flags, **where)
        header, data = self.next()
        return header, sp.read_command(sp.Reader(data))


class HttpPipe:
    """The device's pipe over the two HTTP channels (HTTPS with a context):
    one long transmit request whose body takes the chunks written, one
    receive request whose response streams the gateway's chunks."""

    def __init__(self, port, context=None, connection=1):
        def channel(method, page, headers):
            sock = socket.create_connection(("127.0.0.1", port), timeout=OUTCOME_SECONDS)
            if context is not None:
                sock = context.wrap_socket(sock, server_hostname="localhost")
            sock.sendall(("%s /%s HTTP/1.0\r\nX-ChannelID: dev1\r\nX-ConnectionID: %d\r\n%s\r\n"
                          % (method, page, connection, headers)).encode())
            return sock
        self.transmit = channel("POST", "PipeTransmit.html", "Content-Length: 1000000\r\n")
        self.receive = channel("GET", "PipeReceive.html", "X-Return-Content-Length: 1000000\r\n")
        self.data = b""
        self.head = False

    def sendall(self, data):
        self.transmit.sendall(b"<%d>" % len(data) + data)

    def settimeout(self, seconds):
        self.receive.settimeout(seconds)

    def close(self):
        self.transmit.close()
        self.receive.close()

    def more(self):
        chunk = self.receive.recv(65536)
        if not chunk:
            raise EOFError
        self.data += chunk

    def recv(self, size):
        """The next chunk's bytes (b"" once the gateway closed)."""
        try:
            while not self.head:
                if b"\r\n\r\n" in self.data:
                    self.data = self.data.split(b"\r\n\r\n", 1)[1]
                    self.head = True
                else:
                    self.more()
            while b">" not in self.data:
                self.more()
            digits, rest = self.data[1:].split(b">", 1)
            while len(rest) < int(digits):
                self.more()
                digits, rest = self.data[1:].split(b">", 1)
            self.data = rest[int(digits):]
            return rest[:int(digits)]
        except EOFError:
            return b""


class Simulator:
    def __init__(self, test, layer, box=None, time_limit=PEER_LIFETIME, args=(), script=()):
        self.dir = tempfile.mkdtemp(prefix="gatewaysim-")
        test.addCleanup(lambda: subprocess.run(["rm", "-rf", self.dir]))
        self.mailbox = os.path.join(self.dir, "mailbox.json")
        self.sync_log = os.path.join(self.dir, "sync.json")
        self.log_path = os.path.join(self.dir, "log.json")
        (box or ts.small_box()).save(self.mailbox)
        layer = json.loads(json.dumps(layer).replace("@MAILBOX", self.mailbox).replace("@SYNCLOG", self.sync_log))
        args = [a.replace("@TLS", os.path.join(self.dir, "tls")) for a in args]
        scenario = os.path.join(self.dir, "scenario.json")
        with open(scenario, "w") as out:
            json.dump({"answers": SIGN_ON, "message_layer": layer, "script": list(script)}, out)
        self.process = subprocess.Popen(["/usr/bin/python3", SIM, "serve", "--scenario", scenario,
                                         "--log", self.log_path, "--time-limit", str(time_limit)] + list(args),
                                        stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        self.ready = json.loads(self.process.stdout.readline())
        self.port = self.ready["port"]

    def device(self, test):
        device = Device(self.port)
        test.addCleanup(device.close)
        return device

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
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(OUTCOME_SECONDS)
        self.process.stdout.close()


SYNC = {"mailbox": "@MAILBOX", "log": "@SYNCLOG"}


class SessionTest(unittest.TestCase):
    def test_replies_keep_or_end_sessions_as_the_scenario_toggles(self):
        sim = Simulator(self, {"sync": SYNC, "keep_open": {"1026": [True, False]}})
        device = sim.device(self)
        opening = flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION")
        header, (name, started) = device.ask(1, ts.start_session([1]), opening)
        self.assertEqual(name, "StartSessionResponse2")
        self.assertEqual((header["gid"], header["session_id"], header["sequence"]), (GID, 1, 0))
        self.assertFalse(header["last_flags"] & F["END_SESSION"], "left open: capability bit 0 set")
        self.assertFalse(header["sequence_flags"] & F["BEGIN_SESSION"], "the device opened it")
        session = started["session_id"]
        # Left open, the session carries the next command, numbered on.
        header, (name, _) = device.ask(1, ts.receive_changes(session, b"F1"))
        self.assertEqual((name, header["session_id"], header["sequence"]), ("ReceiveChangesResponse", 1, 1))
        # The next session the device opens is ended by the reply.
        header, (name, _) = device.ask(3, ts.receive_changes(session, b"F1"), flags_of("BEGIN_SESSION"))
        self.assertEqual((name, header["session_id"], header["sequence"]), ("ReceiveChangesResponse", 3, 0))
        self.assertTrue(header["last_flags"] & F["END_SESSION"], "ended: capability bit 0 clear")
        # A command in the ended session is refused, not answered.
        device.send(3, ts.receive_changes(session, b"F1"), 0)
        header, data = device.next()
        self.assertIsNone(data)
        self.assertEqual([(s["type"], s["session_id"]) for s in header["statuses"]],
                         [(msglayer.STATUS_TYPES["CLEARSESSION"], 3)])
        # The device ends its open session with a system message.
        device.system(1, 0x02)
        log = sim.wait_log(lambda l: l["connections"][0]["sessions"][0]["state"] != "open")
        sessions = {s["session"]: s for s in log["connections"][0]["sessions"]}
        self.assertEqual(sessions[1]["state"], "ended by the device")
        self.assertEqual((sessions[3]["state"], sessions[3]["keep_open"]), ("ended by the gateway", False))
        self.assertEqual((sessions[1]["streams_in"], sessions[1]["streams_out"]), (2, 2))
        self.assertTrue(any("session" in e and "ended by the gateway" in e for e in log["connections"][0]["errors"]))
        commands = [c["command"] for c in journal.load(sim.sync_log)["commands"]]
        self.assertEqual(commands[:2], ["StartSessionRequest2", "StartSessionResponse2"])

    def test_script_counts_run_across_connections(self):
        # A device that reconnects (after a restart) must not see a step
        # of the run fire again: its counts are the run's, not a connection's.
        script = {"steps": [{"when": "StartSessionRequest2", "count": 2,
                             "edit": {"add": [{"folder": 1, "subject": "Once"}]}}]}
        sim = Simulator(self, {"sync": dict(SYNC, script=script)})
        opening = flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION")
        for _ in range(2):
            device = sim.device(self)
            for _ in range(2):
                _, (name, _) = device.ask(1, ts.start_session([1]), opening)
                self.assertEqual(name, "StartSessionResponse2")
            device.close()
        subjects = [m["subject"] for m in mb.Mailbox.load(sim.mailbox).messages_in(1)]
        self.assertEqual(subjects.count("Once"), 1, subjects)

    def test_a_message_in_a_session_nobody_opened_is_cleared(self):
        sim = Simulator(self, {"sync": SYNC})
        device = sim.device(self)
        device.send(7, ts.start_session([1]), 0)
        header, data = device.next()
        self.assertIsNone(data)
        self.assertEqual(header["statuses"][0]["type"], msglayer.STATUS_TYPES["CLEARSESSION"])
        self.assertEqual(sim.log()["connections"][0]["sessions"], [])

    def test_push_opens_a_direct_push_session_and_its_response_commits(self):
        box = ts.small_box(messages=0)
        trigger = os.path.join(tempfile.mkdtemp(prefix="gatewaysim-trigger-"), "push")
        self.addCleanup(subprocess.run, ["rm", "-rf", os.path.dirname(trigger)])
        # The gateway's work turns at least once while it waits, then it
        # sends a marker: a push that did not wait for its trigger would
        # come before the marker.
        sim = Simulator(self, {"sync": dict(SYNC, pushes=[
            {"idle": 0, "file": trigger, "edit": {"add": [{"folder": 1, "subject": "Pushed"}]},
             "push": {"folder": 1}}])}, box,
            script=[{"expect": 2}, {"sleep": 0.1}, {"send": [[["PNG", "1"]]]}])
        device = sim.device(self)
        self.assertEqual(device.read_frame(), [(b"PNG", b"1")])
        open(trigger, "w").close()
        header, data = device.next()
        name, push = sp.read_command(sp.Reader(data))
        self.assertEqual(name, "PushServerChangesRequest")
        self.assertEqual([c["op"] for c in push["changes"]], [1])
        begin = flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION", "BEGIN_STREAM")
        self.assertEqual(header["sequence_flags"] & begin, begin)
        self.assertFalse(header["last_flags"] & F["END_SESSION"], "the response comes in this session")
        self.assertEqual((header["reason"], header["service_id"], header["sequence"]), (5, 1026, 0))
        self.assertEqual(header["session_id"] % 2, 0, "gateway sessions have even ids")
        self.assertNotEqual(header["gid"], GID)
        response = sp.new_push_server_changes_response()
        # The answer names its push by the push's session id, as the device's does.
        response.update({"session_id": push["session_id"], "folder_id": push["folder_id"], "added_keys": [b"D1"]})
        w = sp.Writer()
        sp.write_command(w, "PushServerChangesResponse", response)
        device.send(header["session_id"], w.bytes(), flags_of("END_SESSION", "END_GLOBALSESSION"),
                    gid=header["gid"])
        log = sim.wait_log(lambda l: l["connections"][0]["sessions"][0]["state"] != "open")
        self.assertEqual(log["connections"][0]["sessions"][0]["by"], "gateway")
        self.assertEqual(log["connections"][0]["sessions"][0]["state"], "ended by the device")
        sim.stop()
        messages = mb.Mailbox.load(sim.mailbox).messages_in(1)
        self.assertEqual([(m["subject"], m["client_key"]) for m in messages], [("Pushed", "D1")])

    def test_pushes_let_go_at_once_and_a_clear_riding_on_a_stream(self):
        # Three pushes back to back once the device is quiet; the device
        # clears the first two with statuses on a stream message of its own
        # (any message carries its statuses) and answers the third.
        box = ts.small_box(messages=1)
        sim = Simulator(self, {"sync": dict(SYNC, push_burst=3, pushes=[{"idle": 0.3, "push": {"folder": 1}}] * 3),
                               "keep_open": {"1026": [True]}}, box)
        device = sim.device(self)
        pushes = [device.next()[0] for _ in range(3)]
        self.assertEqual(len({h["gid"] for h in pushes}), 3, "each push opens a global session of its own")
        clears = [{"type": "CLEARGLOBALSESSION", "gid": h["gid"], "service_id": 0xFFFF, "session_id": 0xFFFFFFFF}
                  for h in pushes[:2]]
        _, (name, _) = device.ask(1, ts.start_session([1]), flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"),
                                  statuses=clears)
        self.assertEqual(name, "StartSessionResponse2")
        log = sim.wait_log(lambda l: sum(s["state"] == "ended by the device"
                                         for s in l["connections"][0]["sessions"]) == 2)
        self.assertEqual([s["state"] for s in log["connections"][0]["sessions"] if s["by"] == "gateway"],
                         ["ended by the device", "ended by the device", "open"])

    def test_scripted_answers_in_place_of_a_command(self):
        datalost = msglayer.STATUS_TYPES["SERVERDATALOSS"]
        cases = [
            ("SERVERDATALOSS", lambda h, d: self.assertEqual(
                (d, [(s["type"], s["session_id"]) for s in h["statuses"]]), (None, [(datalost, 1)]))),
            ("garbage", lambda h, d: self.assertEqual((d, h["session_id"], h["compression"]), (b"<garbage>", 1, 1))),
            ("end", lambda h, d: self.assertEqual((d, h["sequence_flags"], h["session_id"]), (None, 0x02, 1))),
        ]
        for answer, check in cases:
            with self.subTest(answer=answer):
                sim = Simulator(self, {"sync": dict(SYNC, at={"2": answer}), "keep_open": {"1026": [True]}})
                device = sim.device(self)
                device.ask(1, ts.start_session([1]), flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"))
                device.send(1, ts.receive_changes(b"session-1", b"F1"), 0)
                check(*device.next())

    def test_the_gateway_ends_a_global_session_after_a_reply(self):
        # The second command's reply ends its global session: flagged on
        # the reply's last message, or in a system message after it. No
        # session of that global session is served from then on.
        opening = flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION")
        for how in ("flag", "system"):
            with self.subTest(how=how):
                sim = Simulator(self, {"sync": dict(SYNC, end_global={"2": how}), "keep_open": {"1026": [True]}})
                device = sim.device(self)
                header, (name, _) = device.ask(1, ts.start_session([1]), opening)
                self.assertFalse(header["last_flags"] & F["END_GLOBALSESSION"], "only the second reply ends it")
                header, (name, _) = device.ask(1, ts.receive_changes(b"session-1", b"F1"))
                self.assertEqual(name, "ReceiveChangesResponse")
                self.assertEqual(bool(header["last_flags"] & F["END_GLOBALSESSION"]), how == "flag")
                if how == "system":
                    ending, data = device.next()
                    self.assertEqual((data, ending["type"], ending["gid"], ending["sequence_flags"]),
                                     (None, 1, GID, F["END_GLOBALSESSION"]))
                device.send(3, ts.start_session([1]), flags_of("BEGIN_SESSION"))
                header, data = device.next()
                self.assertEqual((data, [(s["type"], s["session_id"]) for s in header["statuses"]]),
                                 (None, [(msglayer.STATUS_TYPES["CLEARSESSION"], 3)]))
                log = sim.wait_log(lambda l: any("end_global" in m for m in l["connections"][0]["messages"]))
                self.assertEqual([m["end_global"] for m in log["connections"][0]["messages"] if "end_global" in m],
                                 [{"gid": GID, "how": how}])
                self.assertEqual([s["state"] for s in log["connections"][0]["sessions"]], ["ended by the gateway"])
                self.assertEqual(len(journal.load(sim.sync_log)["commands"]), 4, "the third command is not taken")

    def test_the_device_ends_a_global_session_with_a_system_message(self):
        sim = Simulator(self, {"sync": SYNC, "keep_open": {"1026": [True]}})
        device = sim.device(self)
        device.ask(1, ts.start_session([1]), flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"))
        device.system(0xFFFFFFFF, F["END_GLOBALSESSION"], service=0xFFFF)
        log = sim.wait_log(lambda l: l["connections"][0]["sessions"][0]["state"] != "open")
        self.assertEqual(log["connections"][0]["sessions"][0]["state"], "ended by the device")

    def test_refused_sessions_and_a_push_sent_twice(self):
        box = ts.small_box(messages=1)
        sim = Simulator(self, {"sync": dict(SYNC, push_copies=2, pushes=[{"idle": 0.3, "push": {"folder": 1}}]),
                               "refuse_sessions": 1}, box)
        device = sim.device(self)
        opening = flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION")
        device.send(1, ts.start_session([1]), opening)
        header, data = device.next()
        self.assertEqual((data, header["statuses"][0]["type"]), (None, msglayer.STATUS_TYPES["CLEARSESSION"]))
        _, (name, _) = device.ask(3, ts.start_session([1]), flags_of("BEGIN_SESSION"))
        self.assertEqual(name, "StartSessionResponse2")
        first, _ = device.next()
        second, data = device.next()
        self.assertEqual(sp.read_command(sp.Reader(data))[0], "PushServerChangesRequest")
        self.assertEqual((second["gid"], second["session_id"]), (first["gid"], first["session_id"]))
        self.assertEqual((first["sequence"], second["sequence"]), (0, 1))
        self.assertEqual((first["sequence_flags"] & 0x41, second["sequence_flags"] & 0x41), (0x41, 0))

    def test_every_kth_command_drops_the_connection(self):
        sim = Simulator(self, {"sync": dict(SYNC, drop_every=2), "keep_open": {"1026": [True]}})
        device = sim.device(self)
        device.ask(1, ts.start_session([1]), flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"))
        device.send(1, ts.receive_changes(b"session-1", b"F1"), 0)
        self.assertIsNone(device.next(), "the second command's answer is lost with the connection")
        # The count goes on over connections: the next connection's first
        # command is answered, its second dropped.
        device = sim.device(self)
        _, (name, _) = device.ask(1, ts.start_session([1]), flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"),
                                  gid="3000000002")
        self.assertEqual(name, "StartSessionResponse2")
        device.send(1, ts.receive_changes(b"session-2", b"F1"), 0, gid="3000000002")
        self.assertIsNone(device.next())
        log = sim.wait_log(lambda l: all(c["end"] for c in l["connections"]))
        self.assertEqual([c["end"] for c in log["connections"]], ["closed by the scenario"] * 2)


class HttpsTest(unittest.TestCase):
    def test_the_pipe_over_https_reaches_the_message_layer(self):
        sim = Simulator(self, {"handlers": {"1026": "echo"}}, args=["--http", "--tls-dir", "@TLS"])
        with open(sim.ready["ca"], "rb") as source:
            context = ssl.create_default_context(cadata=source.read())
        device = Device(sim.port, HttpPipe(sim.port, context))
        self.addCleanup(device.close)
        device.send(1, b"over https", flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"))
        header, data = device.next()
        self.assertEqual((data, header["session_id"]), (b"over https", 1))
        self.assertEqual(sim.log()["connections"][0]["sessions"][0]["streams_in"], 1)
        # A device that trusts another authority refuses the gateway.
        with self.assertRaises(ssl.SSLCertVerificationError):
            HttpPipe(sim.port, ssl.create_default_context())

    def test_a_new_connection_of_the_channel_ends_the_older_one(self):
        sim = Simulator(self, {"handlers": {"1026": "echo"}}, args=["--http"])
        first = Device(sim.port, HttpPipe(sim.port))
        self.addCleanup(first.close)
        second = Device(sim.port, HttpPipe(sim.port, connection=2))
        self.addCleanup(second.close)
        self.assertIsNone(first.read_frame(), "the older receive channel ends")
        second.send(1, b"again", flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"))
        self.assertEqual(second.next()[1], b"again")
        log = sim.wait_log(lambda l: l["connections"][0]["end"])
        self.assertEqual([c["end"] for c in log["connections"]], ["peer closed", None])


class ReconnectTest(unittest.TestCase):
    """A device that comes back after its connection went down: a partial
    reconnect goes on in the gateway's sessions, where the sync server left
    off, and gets the messages it did not acknowledge again; a full sign-on
    starts over, and so does every sign-on to a gateway that forgets."""

    def test_what_the_gateway_keeps(self):
        for reconnect, partial, keeps in [("keep", True, True), ("keep", False, False), ("forget", True, False),
                                          ("restart", True, False)]:
            with self.subTest(reconnect=reconnect, partial=partial):
                self.come_back(reconnect, partial, keeps)

    def come_back(self, reconnect, partial, keeps):
        sim = Simulator(self, {"sync": SYNC, "keep_open": {"1026": [True]}, "reconnect": reconnect},
                        ts.small_box(messages=3))
        first = sim.device(self)
        # One message a batch: the folder takes three.
        header, (_, started) = first.ask(1, ts.start_session([1], batch=1), flags_of("BEGIN_GLOBALSESSION",
                                                                                     "BEGIN_SESSION"))
        first.acknowledge(header)
        session = started["session_id"]
        header, (name, _) = first.ask(1, ts.send_records(session, b"F1", []))
        first.acknowledge(header)
        # The first batch comes, and the connection goes down before the
        # device acknowledges it.
        header, (name, batch) = first.ask(1, ts.receive_changes(session, b"F1"))
        self.assertEqual([c["record"]["key"] for c in batch["changes"]], [b"S1"])
        lost = header["sequence"]
        first.close()
        sim.wait_log(lambda l: l["connections"][0]["end"] is not None)
        again = Device(sim.port, partial=partial, sequences=first.sequences)
        self.addCleanup(again.close)
        if keeps:
            header, data = again.next()
            self.assertEqual((header["session_id"], header["sequence"]), (1, lost), "sent again as it was")
            self.assertEqual(sp.read_command(sp.Reader(data))[0], "ReceiveChangesResponse")
            header, (name, batch) = again.ask(1, ts.receive_changes(session, b"F1"))
            self.assertEqual([c["record"]["key"] for c in batch["changes"]], [b"S2"], "the folder goes on")
            self.assertEqual(sim.log()["connections"][1]["sessions"][0]["resumed"], True)
            return
        # Nothing comes again; the session is unknown, and the folder starts
        # over in a new one.
        again.send(1, ts.receive_changes(session, b"F1"), 0)
        header, data = again.next()
        self.assertIsNone(data)
        self.assertEqual([s["type"] for s in header["statuses"]], [msglayer.STATUS_TYPES["CLEARSESSION"]])
        # Nor does the sync session go on in a new gateway session, unless
        # the gateway restarts the folder in it.
        header, (name, batch) = again.ask(3, ts.receive_changes(session, b"F1"), flags_of("BEGIN_SESSION"))
        if reconnect == "restart":
            self.assertEqual([c["record"]["key"] for c in batch["changes"]], [b"S1"])
            return
        self.assertEqual(name, "ErrorResponse")
        header, (_, started) = again.ask(5, ts.start_session([1], batch=1), flags_of("BEGIN_SESSION"))
        session = started["session_id"]
        again.ask(5, ts.send_records(session, b"F1", []))
        header, (name, batch) = again.ask(5, ts.receive_changes(session, b"F1"))
        self.assertEqual([c["record"]["key"] for c in batch["changes"]], [b"S1"])


class CutTest(unittest.TestCase):
    """The connection cut at a sync command of the run: at the device's
    frame that carries it (not taken), or after the gateway's n-th frame
    for it (its ACK first, then the reply's messages)."""

    def test_cuts(self):
        for how, after in [("reset", 0), ("reset", 1), ("stall", 1), ("stall", 2)]:
            with self.subTest(how=how, after=after):
                sim = Simulator(self, {"sync": SYNC, "cut": {"how": how, "command": 2, "after": after}})
                device = sim.device(self)
                opening = flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION")
                device.ask(1, ts.start_session([1]), opening)
                device.send(3, ts.start_session([1]), flags_of("BEGIN_SESSION"))
                got = []
                try:
                    while True:
                        items = device.read_frame()
                        if items is None:
                            break
                        got.append(items)
                except ConnectionResetError:
                    got.append("reset")
                log = sim.wait_log(lambda l: l["connections"][0]["end"] is not None)
                self.assertEqual(log["connections"][0]["end"], "cut: " + how)
                # What the gateway sent before the cut, and nothing after: a
                # closing peer's frames all arrive, a reset may take the last.
                frames_before = [g for g in got if g != "reset"]
                if how == "stall":
                    self.assertEqual(len(frames_before), after)
                else:
                    self.assertLessEqual(len(frames_before), after)
                taken = [c for c in journal.load(sim.sync_log)["commands"] if c["dir"] == "in"]
                self.assertEqual(len(taken), 1 if after == 0 else 2)

    def test_a_cut_at_another_service(self):
        # The profile service's first request: acknowledged, then the cut.
        sim = Simulator(self, {"sync": SYNC, "profile": {"categories": []},
                               "cut": {"how": "stall", "service": 1801, "command": 1, "after": 1}})
        device = sim.device(self)
        device.send(1, b"\x01\x01\x08\x00\x00", flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"), service=1801)
        header = msgblock.decode(dict(device.read_frame()[0][1])[b"HDR"])
        self.assertEqual([s["type"] for s in header["statuses"]], [msglayer.STATUS_TYPES["ACK"]])
        self.assertIsNone(device.read_frame())
        log = sim.wait_log(lambda l: l["connections"][0]["end"] is not None)
        self.assertEqual(log["connections"][0]["end"], "cut: stall")


GET_ACCOUNTS = b'<AccountSetup><Request Op="GetEmailAccts"/></AccountSetup>'
STATE = {"accounts": [{"Key": "k1", "EmailAddress": "ana@example.test"}]}


class ServicesTest(unittest.TestCase):
    """Provisioning on services 5141 and 6165 and the profile service."""

    def provisioning(self, replies, **extra):
        sim = Simulator(self, {"provisioning": dict({"state": STATE, "replies": replies}, **extra)})
        return sim, sim.device(self)

    def accounts(self, data):
        return [e.get("Key") for e in ET.fromstring(data).iter("EmailAccount")]

    def test_requests_are_answered_in_their_session_which_stays_open(self):
        sim, device = self.provisioning({"5141": ["normal", "bytes"]})
        device.send(1, GET_ACCOUNTS, flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"), service=5141)
        header, data = device.next()
        self.assertEqual((header["service_id"], header["session_id"]), (5141, 1))
        self.assertFalse(header["last_flags"] & F["END_SESSION"])
        self.assertEqual(self.accounts(data), ["k1"])
        # The next request reuses the session; its reply comes a byte a message.
        device.send(1, GET_ACCOUNTS, 0, service=5141)
        header, data = device.next()
        self.assertEqual(len(header["parts"]), len(data))
        self.assertEqual([h["sequence"] for h in header["parts"]][:2], [1, 2])
        self.assertEqual(self.accounts(data), ["k1"])
        log = sim.log()["connections"][0]
        self.assertEqual([m["provisioning"]["operations"] for m in log["messages"] if "provisioning" in m],
                         [["GetEmailAccts"], ["GetEmailAccts"]])

    def test_scripted_failures(self):
        cases = [
            ("none", lambda header, data: self.fail("answered: %r" % header)),
            ("end", lambda header, data: (self.assertIsNone(data),
                                          self.assertEqual(header["sequence_flags"], 0x02))),
            ("refuse", lambda header, data: (self.assertIsNone(data), self.assertEqual(
                [(s["type"], s["service_id"], s["session_id"]) for s in header["statuses"]],
                [(msglayer.STATUS_TYPES["SERVERDATALOSS"], 6165, 1)]))),
            ("oversize", lambda header, data: (self.assertGreater(len(data), 1 << 20),
                                               self.assertEqual(self.accounts(data), ["k1"]))),
        ]
        for how, check in cases:
            with self.subTest(reply=how):
                sim, device = self.provisioning({"6165": [how, "normal"]})
                device.send(1, GET_ACCOUNTS, flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"), service=6165)
                if how == "none":
                    # The next request is answered, and that answer is the
                    # session's first and only message: an answer to the
                    # first, however late, would come before it or after.
                    device.send(1, GET_ACCOUNTS, 0, service=6165)
                    header, data = device.next()
                    self.assertEqual((header["session_id"], header["sequence"]), (1, 0))
                    self.assertEqual(self.accounts(data), ["k1"])
                    device.sock.shutdown(socket.SHUT_WR)
                    self.assertIsNone(device.next())
                    continue
                header, data = device.next()
                if how != "refuse":
                    self.assertEqual((header["service_id"], header["session_id"]), (6165, 1))
                check(header, data)

    def test_a_reply_in_a_session_the_gateway_starts(self):
        sim, device = self.provisioning({"5141": ["gateway_session"]})
        device.send(1, GET_ACCOUNTS, flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"), service=5141)
        header, data = device.next()
        self.assertEqual((header["gid"], header["service_id"], header["session_id"] % 2), (GID, 5141, 0))
        self.assertTrue(header["sequence_flags"] & F["BEGIN_SESSION"])
        self.assertFalse(header["sequence_flags"] & F["BEGIN_GLOBALSESSION"])
        self.assertEqual(self.accounts(data), ["k1"])

    def test_garbage_request_ends_the_session(self):
        sim, device = self.provisioning({})
        device.send(1, b"<Other/>", flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"), service=5141)
        header, data = device.next()
        self.assertEqual((data, header["sequence_flags"], header["session_id"]), (None, 0x02, 1))
        self.assertTrue(any("no request document" in e for e in sim.log()["connections"][0]["errors"]))

    def test_profile_requests_get_the_profile(self):
        sim = Simulator(self, {"profile": {"categories": [{"id": 1, "crc": "77", "settings": [
            ["Setting", {"name": "SyncInterval"}, "30"]]}]}})
        device = sim.device(self)
        request = bytes.fromhex("010108000002" "020001" "0600030000004d")
        device.send(1, request, flags_of("BEGIN_GLOBALSESSION", "BEGIN_SESSION"), service=1801)
        header, data = device.next()
        self.assertEqual((header["service_id"], header["session_id"]), (1801, 1))
        self.assertTrue(header["last_flags"] & F["END_SESSION"])
        root = ET.fromstring(data)
        self.assertEqual([(a.get("ID"), a.find("Data").get("CRC")) for a in root.iter("AppSetting")], [("1", "77")])
        log = sim.log()["connections"][0]
        self.assertIn({"profile_request": [{"category": 1}, {"category": 3, "crc": 77}]}, log["messages"])


if __name__ == "__main__":
    unittest.main()
