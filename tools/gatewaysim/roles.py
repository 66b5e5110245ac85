"""The gateway's services behind its message layer (msgserver.py).

A role takes the device's whole streams of one service and answers with
actions, tuples the message layer turns into messages:

    ("reply", data)            a stream in the session the request came on
    ("open", data, options)    a stream in a session the gateway opens (a new
                               global session unless options["global"] is
                               "current"; options["copies"] sends it again
                               in the same session)
    ("end",)                   ends the request's session without data
    ("status", "NOSERVICE")    a status for the request's session
    ("drop",)                  closes the connection

`start()` answers once the connection is authenticated; `tick(idle)` as
time passes (idle: seconds since the device's last message).
`keep_open` is whether its replies leave the session open by default.
"""

import json
import struct
import threading

import mailboxfile
import syncproto
import syncserver

SYNC_SERVICE = 1026


def _push_prefix():
    w = syncproto.Writer()
    syncproto.write_guid(w, dict(syncproto.COMMAND_IDS)["PushServerChangesRequest"])
    return bytes(w.bytes())


PUSH_PREFIX = _push_prefix()


class Shared:
    """What the roles of all connections share: one mailbox object per
    file (a connection that ends late must not write back an older copy
    over a newer one), one sync log per file, counters, and the lock that
    serialises them."""

    def __init__(self):
        self.lock = threading.RLock()
        self.mailboxes = {}
        self.logs = {}
        self.counters = {}

    def mailbox(self, path):
        with self.lock:
            if path not in self.mailboxes:
                self.mailboxes[path] = mailboxfile.Mailbox.load(path)
            return self.mailboxes[path]

    def sync_log(self, path):
        with self.lock:
            return self.logs.setdefault(path, {"commands": [], "errors": [], "notes": [], "end": None})

    def count(self, name):
        with self.lock:
            self.counters[name] = self.counters.get(name, 0) + 1
            return self.counters[name]


class Role:
    keep_open = False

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
            self.server = syncserver.SyncServer(box, _load(spec.get("script")), self.path, spec.get("log"))
            self.server.log = shared.sync_log(spec.get("log") or self.path)
        self.pushes = [dict(p) for p in spec.get("pushes", [])]
        self.drop_every = int(spec.get("drop_every", 0))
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
                self.server.log["errors"].append(str(error))
                self.server.save()
                return [("drop",)]
        return self._actions(framed)

    def start(self):
        return self._guarded(self.server.start, save=True)

    def stream(self, data):
        if self.drop_every and self.shared.count("sync commands") % self.drop_every == 0:
            # The command is taken (and committed when it commits), but its
            # answer is lost with the connection.
            self._guarded(lambda: self.server.receive(data))
            return [("drop",)]
        return self._guarded(lambda: self.server.receive(data))

    def tick(self, idle_seconds):
        if not self.pushes or idle_seconds < float(self.pushes[0].get("idle", 0)):
            return []
        step = self.pushes.pop(0)

        def push():
            if "edit" in step:
                self.server.box.apply_edit(step["edit"])
            return self.server.expand([self.server.scripted({"push": step.get("push", {"folder": 1})})])
        return self._guarded(push, save=True)


def make_roles(spec, shared):
    """The roles a message-layer scenario names, by service id."""
    made = {}
    if "sync" in spec:
        made[int(spec["sync"].get("service", SYNC_SERVICE))] = SyncRole(spec["sync"], shared)
    return made
