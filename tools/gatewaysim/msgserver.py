"""The gateway's message layer over a pipe connection.

Once the connection is authenticated, the device's MSG packets are read
here: their header (under the pipe key while security is on) and cargo
(under the message-layer key, deflated per chunk). Each stream message is
acknowledged at once in a system message; a whole stream (BEGIN_STREAM to
END_STREAM) goes to the role that serves its service id, whose answers go
back as reply streams in the session the stream came on, or in sessions the
gateway opens itself. System messages are read for the ends of sessions and
global sessions; what the device acknowledges is only logged.

Each session is a conversation with its own state: who opened it, whether
the gateway's replies leave it open (the device may then answer in it) or
end it (END_SESSION on the reply's last message: the device answers in a
new session), and the sequence numbers of the gateway's messages in it.
A message in a session the gateway ended, or in one nobody opened, is
refused with a CLEARSESSION status.

The layer outlives its connection when the device comes back with a
partial reconnect: its sessions, what it has taken, the roles behind it
(the sync server's place in a folder) and the messages of its own that the
device has not acknowledged, which it sends again on the new connection. A
full sign-on starts a new layer, as it ends every global session on the
device. With "reconnect": "forget" the layer is a gateway that loses all of
it with the connection: every connection starts a new one. "restart" is a
gateway that loses them too, but whose sync server takes a command of a
sync session it no longer has and serves the folder from its first batch.

A scenario turns it on with

    "message_layer": {"handlers": {"1026": "echo"}, "chunk": 32768,
                      "hold_acks": 0, "keep_open": {"1026": [true, false]},
                      "sync": {...}}

README.md gives every key.
"""

import collections
import itertools
import os
import threading
import zlib

import frames
import gwsecurity
import msgblock
import msglayer
import roles

DEFAULT_CHUNK = 32768
FLAG = msglayer.FLAGS
SUBSEQ = FLAG["BEGIN_SUBSEQ"] | FLAG["END_SUBSEQ"]
STATUS = msglayer.STATUS_TYPES
DIRECT_PUSH_REASON = 5
# A device stream is held whole before its role reads it: bound what one
# stream, and all streams open at once, may hold.
MAX_STREAM_BYTES = gwsecurity.MAX_STREAM_BYTES
MAX_OPEN_STREAMS = 64
# Messages of the gateway's kept for the device's acknowledgement, at most;
# the oldest go first (a device that never acknowledges must not grow the
# simulator without bound).
MAX_UNACKNOWLEDGED = 4096
MAX_UNACKNOWLEDGED_BYTES = 32 * 1024 * 1024
RECONNECT = ("keep", "forget", "restart")

# Cargo marked deflated that does not inflate.
GARBAGE = b"\xff\xfe not a deflate stream \x00\x01"
# What an endless stream adds at every tick: random bytes, which deflating
# does not shrink.
ENDLESS_PIECE_BYTES = 32 * 1024

# Global sessions the gateway opens get ids no device makes; the counter
# spans connections, since a device keeps ended ids as dead.
_gateway_gids = itertools.count(1)


def echo(request):
    return request


# Service handlers: the received stream's bytes in, the reply's bytes out
# (None for no reply stream). Richer services are roles (roles.py).
HANDLERS = {
    "echo": echo,
}


class MessageError(Exception):
    pass


class Cut:
    """In a layer's frames: the connection goes down here ("reset": at
    once, with a reset; "stall": the gateway stops reading, then closes)."""

    HOW = ("reset", "stall")

    def __init__(self, how):
        self.how = how


class Session:
    """One session of one global session, as the gateway sees it."""

    def __init__(self, gid, service, session_id, by, keep_open):
        self.gid = gid
        self.service = service
        self.session_id = session_id
        self.next_sequence = 0
        self.begin_owed = by == "gateway"
        self.index = None  # its place in the session log, once added
        self.entry = {"gid": gid, "service": service, "session": session_id, "by": by,
                      "keep_open": keep_open, "state": "open", "streams_in": 0, "streams_out": 0}

    @property
    def key(self):
        return (self.gid, self.service, self.session_id)

    @property
    def state(self):
        return self.entry["state"]


class MessageLayer:
    """The message layer of one connection: keyed by the connection's
    SecureSession (None or no pipe key: security off). `log` takes one
    entry for the "messages" list, `errors` a text for the "errors" list
    (what the layer refuses while the connection goes on); `sessions`, when
    given, is told of each session as it opens (`session_opened` (entry))
    and of each change of its entry (`session_changed` (index in the order
    opened, changed fields)). `shared` holds what outlives a
    connection (roles.Shared: the mailbox, counters)."""

    def __init__(self, spec, secure_session, log, shared=None, sessions=None, errors=None):
        unknown = [v for v in spec.get("handlers", {}).values() if v not in HANDLERS]
        if unknown:
            raise ValueError("no message handler named %s" % ", ".join(map(repr, unknown)))
        self.spec = spec
        self.shared = shared or roles.Shared()
        self.roles = {int(k): roles.HandlerRole(HANDLERS[v]) for k, v in spec.get("handlers", {}).items()}
        self.roles.update(roles.make_roles(spec, self.shared))
        self.sync_service = int(spec["sync"].get("service", roles.SYNC_SERVICE)) if "sync" in spec else None
        cuts = spec.get("cut")
        cuts = [] if cuts is None else cuts if isinstance(cuts, list) else [cuts]
        for cut in cuts:
            if cut.get("how") not in Cut.HOW or int(cut.get("command", 0)) < 1 or int(cut.get("after", 0)) < 0:
                raise ValueError("cut needs how (%s), command (from 1) and after (from 0)" % ", ".join(Cut.HOW))
        # Each once in the run, whichever connection is up then.
        self.cuts = self.shared.once(("cut",), lambda: [{
            "how": cut["how"], "service": int(cut.get("service", self.sync_service or roles.SYNC_SERVICE)),
            "command": int(cut["command"]), "after": int(cut.get("after", 0)), "done": False} for cut in cuts])
        for role in self.roles.values():
            role.log = log
            role.error = lambda text: self.errors(text)
        self.keep_open = {int(k): (v if isinstance(v, list) else [v]) for k, v in spec.get("keep_open", {}).items()}
        self.opened = {}       # service -> sessions the device opened so far
        self.chunk = int(spec.get("chunk", DEFAULT_CHUNK))
        if self.chunk <= 0:
            raise ValueError("chunk must be positive")
        self.hold_acks = int(spec.get("hold_acks", 0))
        self.refuse = spec.get("refuse_sessions", 0)
        self.secure = secure_session
        self.log = log
        self.sessions_journal = sessions
        self.errors = errors or (lambda text: log({"error": text}))
        self.sessions = {}     # (gid, service, session) -> Session
        self.ended_globals = set()  # GIDs of global sessions the gateway ended
        self.sessions_opened = 0
        self.streams = {}      # (gid, service, session) -> [(header bytes, cargo)]
        # (gid, service, session) -> the sequence numbers taken in the
        # session's present opening.
        self.seen = {}
        self.sent_numbers = 0  # the gateway's message-layer numbers
        self.next_gateway_session = 0
        self.started = False
        self.endless = None    # the session of a stream that never ends
        self.endless_bytes = int(spec.get("endless_bytes", ENDLESS_PIECE_BYTES))
        self.reconnect = spec.get("reconnect", "keep")
        if self.reconnect not in RECONNECT:
            raise ValueError("reconnect must be one of %s" % ", ".join(RECONNECT))
        if self.reconnect == "restart":
            for role in self.roles.values():
                if isinstance(role, roles.SyncRole):
                    role.server.refuse_unknown_sessions = False
        # (gid, service, session, sequence) -> (header, cargo): sent, not
        # yet acknowledged by the device.
        self.unacknowledged = collections.OrderedDict()
        self.unacknowledged_bytes = 0
        # The connection the layer serves; one that lost it to a partial
        # reconnect must leave it alone.
        self.owner = None
        self.lock = threading.RLock()

    # A partial reconnect

    def keeps_state(self):
        return self.reconnect == "keep"

    def adopt(self, secure_session, log, sessions=None, errors=None):
        """The layer goes on over a new connection: its keys and its logs
        become the new connection's. The sessions still open are logged
        there again, marked resumed."""
        self.secure = secure_session
        self.log = log
        self.errors = errors or (lambda text: log({"error": text}))
        self.sessions_journal = sessions
        # The new connection's session log starts empty: only sessions still
        # open change again, and they are numbered there afresh.
        self.sessions_opened = 0
        for session in self.sessions.values():
            if session.state == "open":
                session.entry["resumed"] = True
                session.index = self.sessions_opened
                self.sessions_opened += 1
                if sessions is not None:
                    sessions.session_opened(dict(session.entry))

    def resend(self):
        """The frames of the messages the device has not acknowledged, in
        the order they were first sent."""
        return [self._frame(header, cargo) for header, cargo in self.unacknowledged.values()]

    def _acknowledged(self, header):
        for status in header["statuses"]:
            if status["type"] == STATUS["ACK"]:
                self._drop_unacknowledged((status["gid"], status["service_id"], status["session_id"],
                                           status["sequence"]))

    def _drop_unacknowledged(self, key):
        kept = self.unacknowledged.pop(key, None)
        if kept is not None:
            self.unacknowledged_bytes -= len(kept[1])

    def _forget_unacknowledged(self, gid, service=None, session_id=None):
        for key in [k for k in self.unacknowledged
                    if k[0] == gid and (service is None or k[1:3] == (service, session_id))]:
            self._drop_unacknowledged(key)

    # Keys

    def _pipe_key(self):
        if self.secure is None or self.secure.pipe_key is None:
            return None
        return self.secure.pipe_key

    def _strong(self):
        return bool(self.secure and self.secure.strong)

    def _note(self, session, **changes):
        session.entry.update(changes)
        if self.sessions_journal is not None:
            self.sessions_journal.session_changed(session.index, changes)

    def _error(self, text):
        self.errors(text)

    # Sessions

    def _keeps_open(self, service):
        choices = self.keep_open.get(service)
        if choices is None:
            role = self.roles.get(service)
            return bool(role and role.keep_open)
        count = self.opened.get(service, 0)
        return bool(choices[count % len(choices)])

    def _add(self, session):
        self.sessions[session.key] = session
        session.index = self.sessions_opened
        self.sessions_opened += 1
        if self.sessions_journal is not None:
            self.sessions_journal.session_opened(dict(session.entry))
        return session

    def _refused(self):
        if self.refuse is True:
            return True
        if isinstance(self.refuse, int) and self.refuse > 0:
            self.refuse -= 1
            return True
        return False

    def _session_for(self, header):
        """The session a device stream message belongs to, or the frames
        refusing it."""
        key = (header["gid"], header["service_id"], header["session_id"])
        if key[0] in self.ended_globals:
            self._error("message for session %s of a global session the gateway ended" % (key,))
            return None, [self._clear(key)]
        session = self.sessions.get(key)
        flags = header["sequence_flags"]
        if flags & FLAG["BEGIN_SESSION"] and (session is None or session.state != "open"):
            if self._refused():
                self._error("session %s refused by the scenario" % (key,))
                return None, [self._clear(key)]
            keep = self._keeps_open(header["service_id"])
            self.opened[header["service_id"]] = self.opened.get(header["service_id"], 0) + 1
            session = self._add(Session(*key, by="device", keep_open=keep))
            return session, []
        if session is None:
            self._error("message for session %s that was never opened" % (key,))
            return None, [self._clear(key)]
        if session.state != "open":
            self._error("message for session %s, %s" % (key, session.state))
            return None, [self._clear(key)]
        return session, []

    def _opens_anew(self, key, flags):
        """Whether a device message with these flags opens the session of
        key anew: the device numbers its sessions 1 to 999 and begins
        again, so an id whose session has ended comes back as a new
        session, its messages numbered from 0 again. While the gateway
        still holds a message of the ended session that the device has not
        acknowledged, the device has not taken that session's end: what
        comes is its first message sent again (after a cut), not a new
        session."""
        if not flags & FLAG["BEGIN_SESSION"] or key not in self.seen:
            return False
        session = self.sessions.get(key)
        if session is not None and session.state == "open":
            return False
        return not any(kept[:3] == key for kept in self.unacknowledged)

    def _end(self, key, by):
        session = self.sessions.get(key)
        if session is not None and session.state == "open":
            self._note(session, state="ended by the " + by)
        if by == "device":
            self._forget_unacknowledged(*key)

    def _end_global(self, gid, by):
        for key in [k for k in self.sessions if k[0] == gid]:
            self._end(key, by)
        if by == "device":
            self._forget_unacknowledged(gid)

    def _clear(self, key):
        gid, service, session_id = key
        return self._system([{"type": "CLEARSESSION", "gid": gid, "service_id": service,
                              "session_id": session_id}], gid)

    # Receiving

    def receive(self, items):
        """The frames to send back for one device MSG packet's items; a None
        among them closes the connection once the frames before it are sent."""
        if not isinstance(items, list):
            raise MessageError("message packet without items")
        fields = dict((name.decode("latin-1"), value) for name, value in items)
        header_bytes = fields.get("HDR")
        if not isinstance(header_bytes, (bytes, bytearray)) or not header_bytes:
            raise MessageError("message packet without header bytes")
        cargo = fields.get("DAT") or b""
        if not isinstance(cargo, (bytes, bytearray)):
            raise MessageError("message cargo is not bytes")
        cargo = bytes(cargo)
        key = self._pipe_key()
        if key is not None:
            header_bytes = gwsecurity.aes_decrypt(key, bytes(header_bytes), self._strong())
        header = msgblock.decode(bytes(header_bytes))
        self.log({"gid": header["gid"], "service_id": header["service_id"],
                  "session_id": header["session_id"], "sequence": header["sequence"],
                  "flags": header["sequence_flags"], "system": header["type"] == 1,
                  "statuses": [msglayer.STATUS_NAMES.get(s["type"], s["type"]) for s in header["statuses"]],
                  "cargo_bytes": len(cargo)})
        self._acknowledged(header)
        if header["type"] == 1:
            self._system_message(header)
            return []
        self._clears(header)
        out = []
        stream_key = (header["gid"], header["service_id"], header["session_id"])
        if self._opens_anew(stream_key, header["sequence_flags"]):
            self.seen.pop(stream_key, None)
        resent = header["sequence"] in self.seen.get(stream_key, ())
        service = header["service_id"]
        commands = self._commands(service)
        command_ends = bool(header["sequence_flags"] & FLAG["END_STREAM"]) and not resent
        cut = self._cut_due(service, commands + 1, 0) if command_ends else None
        if cut is not None:
            # The device's frame that carries the command is lost with the
            # connection: not taken, not acknowledged.
            return [cut]
        if self.hold_acks > 0:
            self.hold_acks -= 1
        else:
            out.append(self._system([{"type": "ACK", "gid": header["gid"], "service_id": header["service_id"],
                                      "session_id": header["session_id"], "sequence": header["sequence"]}],
                                    header["gid"]))
        if resent:
            return out  # a resend: acknowledged again, handled once
        self.seen.setdefault(stream_key, set()).add(header["sequence"])
        flags = header["sequence_flags"]
        if flags & FLAG["BEGIN_STREAM"]:
            session, refusal = self._session_for(header)
            if session is None:
                return out + refusal
            if len(self.streams) >= MAX_OPEN_STREAMS and stream_key not in self.streams:
                raise MessageError("more than %d streams open at once" % MAX_OPEN_STREAMS)
            self.streams[stream_key] = []
        blocks = self.streams.get(stream_key)
        if blocks is None:
            raise MessageError("stream message without its stream's start")
        if sum(len(c) for _, c in blocks) + len(cargo) > MAX_STREAM_BYTES:
            del self.streams[stream_key]
            raise MessageError("stream above %d bytes" % MAX_STREAM_BYTES)
        blocks.append((bytes(header_bytes), cargo))
        if flags & FLAG["END_STREAM"]:
            del self.streams[stream_key]
            out += self._answer(header, blocks)
        if flags & FLAG["END_GLOBALSESSION"]:
            self._end_global(header["gid"], "device")
        elif flags & FLAG["END_SESSION"]:
            self._end(stream_key, "device")
        if command_ends and self._commands(service) == commands + 1:
            if service == self.sync_service:
                # The gateway's frames for each command, so that a test
                # finds the places to cut.
                self.log({"command": commands + 1,
                          "gateway_frames": len([f for f in out if isinstance(f, bytes)])})
            for after in range(1, len(out) + 1):
                cut = self._cut_due(service, commands + 1, after)
                if cut is not None:
                    out.insert(after, cut)
                    break
        return out

    def _count_name(self, service):
        # The sync role counts its commands itself (the run's "at" numbers).
        return "sync commands" if service == self.sync_service else "streams of %d" % service

    def _commands(self, service):
        """The service's streams of the run taken so far."""
        with self.shared.lock:
            return self.shared.counters.get(self._count_name(service), 0)

    def _cut_due(self, service, command, after):
        """The cut placed here, now done, or None."""
        with self.shared.lock:
            due = [c for c in self.cuts
                   if not c["done"] and (c["service"], c["command"], c["after"]) == (service, command, after)]
            if not due:
                return None
            due[0]["done"] = True
        self.log({"cut": dict(due[0])})
        return Cut(due[0]["how"])

    def _system_message(self, header):
        # A system message ends what its sequence flags name, as a stream
        # message's last flags do.
        gid = header["gid"]
        if header["sequence_flags"] & FLAG["END_SESSION"]:
            self._end((gid, header["service_id"], header["session_id"]), "device")
        if header["sequence_flags"] & FLAG["END_GLOBALSESSION"]:
            self._end_global(gid, "device")
        self._clears(header)

    def _clears(self, header):
        """The device's clears, on whichever message carries its statuses."""
        for status in header["statuses"]:
            if status["type"] == STATUS["CLEARSESSION"]:
                self._end((status["gid"], status["service_id"], status["session_id"]), "device")
            elif status["type"] == STATUS["CLEARGLOBALSESSION"]:
                self._end_global(status["gid"], "device")

    def _stream_data(self, blocks):
        if self._pipe_key() is not None:
            data, _, _ = gwsecurity.mg_read_stream(self.secure.message_key, self._strong(),
                                                   self.secure.client_nonce, blocks)
            return data
        data = bytearray()
        for header_bytes, cargo in blocks:
            if msgblock.decode(header_bytes)["compression"] == gwsecurity.COMPRESSION_DEFLATE and cargo:
                inflater = zlib.decompressobj()
                cargo = inflater.decompress(cargo, MAX_STREAM_BYTES + 1)
                if inflater.unconsumed_tail or len(data) + len(cargo) > MAX_STREAM_BYTES:
                    raise MessageError("stream inflates beyond %d bytes" % MAX_STREAM_BYTES)
                if not inflater.eof:
                    raise MessageError("cargo is a truncated deflate stream")
            data += cargo
        return bytes(data)

    def _answer(self, header, blocks):
        data = self._stream_data(blocks)
        self.log({"stream": header["service_id"], "bytes": len(data)})
        key = (header["gid"], header["service_id"], header["session_id"])
        session = self.sessions[key]
        self._note(session, streams_in=session.entry["streams_in"] + 1)
        role = self.roles.get(header["service_id"])
        if role is None:
            return [self._system([{"type": "NOSERVICE", "gid": header["gid"], "service_id": header["service_id"],
                                   "session_id": header["session_id"]}], header["gid"])]
        if header["service_id"] != self.sync_service:
            self.shared.count(self._count_name(header["service_id"]))
        ended_here = header["sequence_flags"] & (FLAG["END_SESSION"] | FLAG["END_GLOBALSESSION"])
        return self._act(role.stream(data), session, bool(ended_here))

    def _act(self, actions, session, device_ended=False):
        """Frames for a role's actions; `session` is the one the stream came
        on (None for actions of the gateway's own)."""
        out = []
        replies = [a for a in actions if a[0] == "reply"]
        ending = next((a[1] for a in actions if a[0] == "end_global"), None)
        flagged = False
        for action in actions:
            kind = action[0]
            if kind == "reply":
                if session is None:
                    raise MessageError("a reply without a session to answer in")
                if device_ended:
                    self._error("reply dropped: the device ended session %s" % (session.key,))
                    continue
                last = action is replies[-1]
                options = action[2] if len(action) > 2 else {}
                flagged = last and ending == "flag"
                out += self._stream(session, action[1], end=last and not session.entry["keep_open"],
                                    chunk=options.get("chunk"), end_global=flagged)
            elif kind == "open":
                out += self._open(action[1], action[2] if len(action) > 2 else {}, session)
            elif kind == "garbage" and session is not None:
                out += self._stream(session, GARBAGE, end=False, deflate=False)
            elif kind == "endless" and session is not None:
                self.endless = session
                out += self._stream(session, os.urandom(self.endless_bytes), end=False, open_end=True)
            elif kind == "end" and session is not None:
                out.append(self._system_end(session))
            elif kind == "end_global" and session is not None:
                # Without a reply to carry the flag, the end goes on its own.
                if not flagged:
                    out.append(self._system_end_global(session.gid))
                self._end_global(session.gid, "gateway")
                self.ended_globals.add(session.gid)
                self.log({"end_global": {"gid": session.gid, "how": "flag" if flagged else "system"}})
            elif kind == "status" and session is not None:
                out.append(self._system([{"type": action[1], "gid": session.gid, "service_id": session.service,
                                          "session_id": session.session_id}], session.gid))
            elif kind == "drop":
                out.append(None)
                break
        return out

    # Work of the gateway's own: starts, pushes, timed steps

    def tick(self, idle_seconds):
        """Frames the roles send by themselves: once at the first call
        (the connection is authenticated), then as time passes (seconds
        since the device's last message)."""
        out = []
        for role in self.roles.values():
            if not self.started:
                out += self._act(role.start(), None)
            out += self._act(role.tick(idle_seconds), None)
            if None in out:
                break
        self.started = True
        if self.endless is not None and None not in out:
            out += self._stream(self.endless, os.urandom(self.endless_bytes), end=False, open_end=True,
                                continues=True)
        return out

    def _open(self, data, options, current):
        """A stream in a session the gateway opens: in a new global session
        (a direct push) unless the options name the current one."""
        if options.get("global") == "current" and current is not None:
            gid, begin_global = current.gid, False
        else:
            gid, begin_global = "9%09d" % next(_gateway_gids), True
        service = int(options.get("service", current.service if current else roles.SYNC_SERVICE))
        self.next_gateway_session += 2
        session = self._add(Session(gid, service, self.next_gateway_session, by="gateway",
                                    keep_open=True))
        out = []
        for _ in range(int(options.get("copies", 1))):
            out += self._stream(session, data, end=False, begin_global=begin_global,
                                reason=DIRECT_PUSH_REASON if begin_global else -1)
            begin_global = False
        return out

    # Sending

    def _frame(self, header, cargo):
        header_bytes = msgblock.encode(header)
        key = self._pipe_key()
        if key is not None:
            header_bytes = gwsecurity.aes_encrypt(key, header_bytes, self._strong())
        # A value has at least one byte: a message without cargo has no DAT.
        items = [(b"HDR", header_bytes)] + ([(b"DAT", cargo)] if cargo else [])
        return frames.encode_frame([(b"MSG", items)])

    def _system(self, statuses, gid):
        return self._frame(msglayer.header_of({"system": True, "gid": gid, "statuses": statuses}), b"")

    def _system_end(self, session):
        """Ends a session without data."""
        self._note(session, state="ended by the gateway")
        return self._frame(msglayer.header_of({"system": True, "gid": session.gid, "service_id": session.service,
                                               "session_id": session.session_id,
                                               "sequence_flags": FLAG["END_SESSION"]}), b"")

    def _system_end_global(self, gid):
        """Ends a global session, and every session in it, without data."""
        return self._frame(msglayer.header_of({"system": True, "gid": gid, "service_id": 0xFFFF,
                                               "sequence_flags": FLAG["END_GLOBALSESSION"]}), b"")

    def _stream(self, session, data, end, begin_global=False, reason=-1, chunk=None, deflate=True,
                open_end=False, continues=False, end_global=False):
        """One stream in the session, in chunk-sized messages; with `end`
        its last message ends the session, with `end_global` the global
        session. `open_end` leaves the stream open (no END_STREAM),
        `continues` goes on with one left open (no BEGIN_STREAM)."""
        chunk = max(1, int(chunk or self.chunk))
        pieces = [data[i:i + chunk] for i in range(0, len(data), chunk)] or [b""]
        out = []
        for n, piece in enumerate(pieces):
            flags = SUBSEQ
            if n == 0 and not continues:
                flags |= FLAG["BEGIN_STREAM"]
                if session.begin_owed:
                    flags |= FLAG["BEGIN_SESSION"]
                    session.begin_owed = False
                if begin_global:
                    flags |= FLAG["BEGIN_GLOBALSESSION"]
            if n == len(pieces) - 1 and not open_end:
                flags |= FLAG["END_STREAM"]
                if end:
                    flags |= FLAG["END_SESSION"]
                if end_global:
                    flags |= FLAG["END_GLOBALSESSION"]
            cargo = zlib.compress(piece) if piece and deflate else piece
            encrypted = self._pipe_key() is not None
            number = self.sent_numbers
            self.sent_numbers += 1
            if encrypted and cargo:
                cargo = gwsecurity.mg_encrypt(self.secure.message_key, self._strong(),
                                              self.secure.server_nonce, number, cargo)
            header = msglayer.header_of({
                "gid": session.gid, "service_id": session.service,
                "session_id": session.session_id, "sequence": session.next_sequence, "sequence_flags": flags,
                "compression": 1, "encryption": 1 if encrypted else 0, "security_sequence": number,
                "reason": reason,
            })
            session.next_sequence += 1
            # A stream that never ends is a hostile gateway's, not one to
            # send again.
            if not (open_end or continues):
                self.unacknowledged[(session.gid, session.service, session.session_id, header["sequence"])] = (
                    header, cargo)
                self.unacknowledged_bytes += len(cargo)
            while (len(self.unacknowledged) > MAX_UNACKNOWLEDGED
                   or self.unacknowledged_bytes > MAX_UNACKNOWLEDGED_BYTES):
                self.unacknowledged_bytes -= len(self.unacknowledged.popitem(last=False)[1][1])
            out.append(self._frame(header, cargo))
        if not continues:
            self._note(session, streams_out=session.entry["streams_out"] + 1)
        if end:
            self._note(session, state="ended by the gateway")
        return out
