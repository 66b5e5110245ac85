"""The gateway's services behind its message layer (msgserver.py).

A role takes the device's whole streams of one service and answers with
actions, tuples the message layer turns into messages:

    ("reply", data[, options]) a stream in the session the request came on
    ("open", data, options)    a stream in a session the gateway opens (a new
                               global session unless options["global"] is
                               "current"; options["copies"] sends it again
                               in the same session)
    ("end",)                   ends the request's session without data
    ("status", "NOSERVICE")    a status for the request's session
    ("garbage",)               a message in the request's session whose
                               cargo does not inflate
    ("drop",)                  closes the connection
    ("endless",)               a stream in the request's session that never
                               ends: a message more at every tick
    ("end_global", how)        after the reply, the gateway ends the global
                               session the request came in: "flag" on the
                               reply's last message, "system" in a system
                               message of its own

`start()` answers once the connection is authenticated; `tick(idle)` as
time passes (idle: seconds since the device's last message).
`keep_open` is whether its replies leave the session open by default.
A reply's options may set "chunk" (bytes per message for that stream).
"""

import json
import os
import struct
import threading

import mailboxfile
import msglayer
import profiles
import provisioning
import syncproto
import syncserver

SYNC_SERVICE = 1026
PROVISIONING_SERVICES = (5141, 6165)
PROFILE_SERVICE = 1801
# Above what the device takes as one reply.
OVERSIZE_BYTES = 1024 * 1024 + 1
# How the gateway ends a global session after a reply: flagged on the
# reply's last message, or in a system message of its own after it.
END_GLOBAL = ("flag", "system")


def _push_prefix():
    w = syncproto.Writer()
    syncproto.write_guid(w, dict(syncproto.COMMAND_IDS)["PushServerChangesRequest"])
    return bytes(w.bytes())


PUSH_PREFIX = _push_prefix()


class Shared:
    """What the roles of all connections share: one mailbox object per
    file (a connection that ends late must not write back an older copy
    over a newer one), one sync log per file (syncserver.SyncLog), counters, and the lock that
    serialises them."""

    def __init__(self):
        self.lock = threading.RLock()
        self.mailboxes = {}
        self.logs = {}
        self.counters = {}
        self.objects = {}

    def mailbox(self, path):
        with self.lock:
            if path not in self.mailboxes:
                self.mailboxes[path] = mailboxfile.Mailbox.load(path)
            return self.mailboxes[path]

    def sync_log(self, path):
        if path is None:
            return syncserver.SyncLog(None)
        with self.lock:
            if path not in self.logs:
                self.logs[path] = syncserver.SyncLog(path)
            return self.logs[path]

    def once(self, key, make):
        """The one object of the run made by make() for this key."""
        with self.lock:
            if key not in self.objects:
                self.objects[key] = make()
            return self.objects[key]

    def count(self, name):
        with self.lock:
            self.counters[name] = self.counters.get(name, 0) + 1
            return self.counters[name]


class Role:
    keep_open = False

    # The message layer's log: an entry for "messages", a text for "errors".
    def log(self, entry):
        pass

    def error(self, text):
        pass

    def start(self):
        return []

    def tick(self, idle_seconds):
        return []

    def stream(self, data):
        raise NotImplementedError


class HandlerRole(Role):
    """A plain function of the request's bytes (msgserver.HANDLERS)."""

    def __init__(self, handler):
        self.handler = handler

    def stream(self, data):
        reply = self.handler(data)
        return [] if reply is None else [("reply", reply)]


def _load(value):
    """A JSON object given inline or as a file name."""
    if isinstance(value, str):
        with open(value, encoding="utf-8") as source:
            return json.load(source)
    return value or {}


class SyncRole(Role):
    """The sync server (syncserver.SyncServer) over one connection: every
    stream is one command; each answer goes back as its own reply stream,
    except a server push, which opens a session of the gateway's own."""

    def __init__(self, spec, shared):
        self.shared = shared
        self.path = spec["mailbox"]
        with shared.lock:
            box = shared.mailbox(self.path)
            self.server = syncserver.SyncServer(box, _load(spec.get("script")), self.path,
                                                open_pushes=spec.get("open_pushes", syncserver.OPEN_PUSHES))
            self.server.log = shared.sync_log(spec.get("log"))
            self.server.refuse_unknown_sessions = True
            # A script describes the run: its counts and uses go on across
            # connections, so a device that reconnects (after a restart, a
            # dropped link) does not see its steps fire again.
            self.server.steps, self.server.seen = shared.once(
                ("script", self.path), lambda: (self.server.steps, self.server.seen))
        # Each push goes once in the run, whichever connection is up then.
        self.pushes = shared.once(("pushes", self.path), lambda: [dict(p) for p in spec.get("pushes", [])])
        self.drop_every = int(spec.get("drop_every", 0))
        self.at = {str(k): v for k, v in spec.get("at", {}).items()}
        for value in self.at.values():
            if value not in ("drop", "garbage", "end", "silent", "endless") and value not in msglayer.STATUS_TYPES:
                raise ValueError("unknown sync answer %r" % (value,))
        self.end_global = {str(k): v for k, v in spec.get("end_global", {}).items()}
        for value in self.end_global.values():
            if value not in END_GLOBAL:
                raise ValueError("end_global is one of %s, not %r" % (", ".join(END_GLOBAL), value))
        # A gateway that queued pushes for a device out of reach lets them
        # all go at once when it comes back: this many in one turn.
        self.push_burst = max(1, int(spec.get("push_burst", 1)))
        self.push_options = {"copies": int(spec.get("push_copies", 1))}
        if spec.get("push_global"):
            self.push_options["global"] = spec["push_global"]

    def _actions(self, framed):
        actions = []
        for data in framed:
            if data is None:
                actions.append(("drop",))
                break
            command = data[4:]
            if command.startswith(PUSH_PREFIX):
                actions.append(("open", command, dict(self.push_options, service=SYNC_SERVICE)))
            else:
                actions.append(("reply", command))
        return actions

    def _guarded(self, work, save=False):
        """Runs a step of the sync server; a broken script or mailbox is
        logged and ends the connection rather than the simulator. The
        server saves at its own save points; starts and pushes save here."""
        with self.shared.lock:
            try:
                framed = work()
                if save:
                    self.server.save()
            except (syncserver.ScriptError, mailboxfile.MailboxError, struct.error, ValueError, KeyError) as error:
                self.server.log.error(str(error))
                self.server.save()
                return [("drop",)]
        return self._actions(framed)

    def start(self):
        return self._guarded(self.server.start, save=True)

    def stream(self, data):
        number = self.shared.count("sync commands")
        actions = self._answer(number, data)
        how = self.end_global.get(str(number))
        # A connection that goes down takes the global session with it.
        if how is not None and not any(a[0] == "drop" for a in actions):
            actions.append(("end_global", how))
        return actions

    def _answer(self, number, data):
        special = self.at.get(str(number))
        if special is None and self.drop_every and number % self.drop_every == 0:
            special = "drop"
        if special == "drop":
            # The command is taken (and committed when it commits), but its
            # answer is lost with the connection.
            self._guarded(lambda: self.server.receive(data))
            return [("drop",)]
        if special == "silent":
            # Taken, and its answer never comes: the connection stays up.
            self._guarded(lambda: self.server.receive(data))
            return []
        if special is not None:
            with self.shared.lock:
                self.server.refused(data, special)
        if special in ("garbage", "end", "endless"):
            return [(special,)]
        if special is not None:
            return [("status", special)]
        return self._guarded(lambda: self.server.receive(data))

    def tick(self, idle_seconds):
        with self.shared.lock:
            steps = []
            while self.pushes and len(steps) < self.push_burst:
                if idle_seconds < float(self.pushes[0].get("idle", 0)):
                    break
                if "file" in self.pushes[0] and not os.path.exists(self.pushes[0]["file"]):
                    break
                steps.append(self.pushes.pop(0))
        if not steps:
            return []

        def push():
            framed = []
            for step in steps:
                if "edit" in step:
                    self.server.box.apply_edit(step["edit"])
                framed += self.server.expand([self.server.scripted({"push": step.get("push", {"folder": 1})})])
            return framed
        return self._guarded(push, save=True)


class ProvisioningRole(Role):
    """The online provisioning service on a gateway session: every stream is
    one request document, answered from a provisioning state shared by both
    services and all connections (provisioning.ProvisioningState). The n-th
    request of the service is answered as the n-th entry of its `replies`
    says (the last entry serves all later requests)."""

    keep_open = True
    REPLIES = ("normal", "none", "end", "bytes", "oversize", "gateway_session", "refuse")

    def __init__(self, spec, service, shared):
        self.service = service
        self.state = shared.once(("provisioning", json.dumps(spec.get("state"), sort_keys=True)),
                                 lambda: provisioning.ProvisioningState(_load(spec.get("state"))))
        self.replies = list(spec.get("replies", {}).get(str(service), ["normal"])) or ["normal"]
        unknown = [r for r in self.replies if r not in self.REPLIES]
        if unknown:
            raise ValueError("unknown provisioning replies %s" % unknown)
        self.refuse_status = spec.get("refuse_status", "SERVERDATALOSS")
        self.oversize = int(spec.get("oversize_bytes", OVERSIZE_BYTES))
        self.requests = 0

    def stream(self, data):
        how = self.replies[min(self.requests, len(self.replies) - 1)]
        self.requests += 1
        try:
            operations = provisioning.masked(provisioning.read_request(data))
            self.log({"provisioning": {"service": self.service, "bytes": len(data), "reply": how,
                                       "operations": [o["op"] for o in operations]}})
        except (provisioning.DocumentError, ValueError, KeyError) as error:
            # Nothing to answer: ending the session spares the device its
            # long wait for a reply.
            self.error("provisioning request is no request document: %s" % error)
            return [("end",)]
        if how == "none":
            return []
        if how == "end":
            return [("end",)]
        if how == "refuse":
            return [("status", self.refuse_status)]
        reply = self.state.answer(data)
        if how == "oversize":
            # Still one well-formed document, padded after its root.
            reply += b" " * max(0, self.oversize - len(reply))
        if how == "bytes":
            return [("reply", reply, {"chunk": 1})]
        if how == "gateway_session":
            return [("open", reply, {"global": "current", "service": self.service})]
        return [("reply", reply)]


class ProfileRole(Role):
    """The profile service: every request (its records logged) is answered
    with the profile built from the scenario's description
    (profiles.build_profile)."""

    def __init__(self, spec):
        self.reply = profiles.build_profile(_load(spec))

    def stream(self, data):
        try:
            self.log({"profile_request": profiles.decode_request(data)})
        except (profiles.ProfileError, struct.error) as error:
            self.error("profile request: %s" % error)
        return [("reply", self.reply)]


def make_roles(spec, shared):
    """The roles a message-layer scenario names, by service id."""
    made = {}
    if "sync" in spec:
        made[int(spec["sync"].get("service", SYNC_SERVICE))] = SyncRole(spec["sync"], shared)
    if "provisioning" in spec:
        for service in PROVISIONING_SERVICES:
            made[service] = ProvisioningRole(spec["provisioning"], service, shared)
    if "profile" in spec:
        made[PROFILE_SERVICE] = ProfileRole(spec["profile"])
    return made
