#!/usr/bin/python3
"""The whole system on one machine: corvaned as a process in its own device
root, on a private bus with the platform stand-in and the mail-application
fake, talking to the gateway simulator over TCP, HTTP or HTTPS.

Every process is started here and stopped here by its pid; each has a time
limit of its own, and in tests each also ends with the driver (parent-death
signal), so nothing outlives a broken run.

    rig = Rig(root, transport="https")
    rig.start()            # mailbox, bus, stand-in, mail app, simulator, daemon
    rig.connect()          # the platform reports a data connection
    ...
    rig.stop()

`up` on the command line starts the same pieces detached (scripts/setup.sh).
"""

import base64
import ctypes
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PYTHON = "/usr/bin/python3"
GATEWAYSIM = os.path.join(SOURCE, "tools", "gatewaysim", "gatewaysim.py")
sys.path.insert(0, os.path.dirname(GATEWAYSIM))

import journal  # noqa: E402

MAILBOXFILE = os.path.join(SOURCE, "tools", "gatewaysim", "mailboxfile.py")
PLATFORMSIM_DIR = os.path.join(SOURCE, "tools", "platformsim")
SCHEMA = os.path.join(SOURCE, "Fernhook", "plugin", "email2.sql")
# The gateway's RSA key, whose public half the daemon carries as its
# deployment value, and the message-layer pass phrase it shares with it.
GATEWAY_KEY = os.path.join(SOURCE, "tests", "client_common", "MobileGateway", "Security", "fixtures",
                           "server_rsa_2048.pem")
DEPLOYMENT_VALUES = os.path.join(SOURCE, "client_common", "MobileGateway", "Security", "DeploymentValues.cpp")

# How long the rig and the tests wait for an outcome (a peer's start, a
# sign-on, a sync, a tool's end): only a hang reaches it, even with the
# daemon under the sanitizers on a loaded machine. Peers end by themselves
# after PEER_LIFETIME seconds should the test die first: a minute past the
# case's own time limit (CORVANE_E2E_SECONDS, from its ctest registration),
# so that a case a loaded machine slows never outlives the gateway, the bus
# or the platform it talks to.
OUTCOME_SECONDS = 240
PEER_LIFETIME = int(os.environ.get("CORVANE_E2E_SECONDS", "600")) + 60

HOME = "home/user/.corvaned"
DATABASE = HOME + "/kplex_mailstore.db"
LOG = HOME + "/log/corvaned_curnt.log"
CERTIFICATE = HOME + "/kplex_cert.der"
AUTHENTICATED = "IPPipe state: CIPPipeAuthenticatedState"

USERNAME = "e2e.user"
PASSWORD = "Wq7-e2e#Pa55word"
ENTITY = "e2e-entity"

# Teardown's wait for a process to stop before it is killed; a case that
# checks how the daemon stopped waits OUTCOME_SECONDS.
STOP_SECONDS = 10
# The server profile every user-started sync brings back: its sync
# interval reads back from the daemon's settings.
PROFILE_INTERVAL = 47
PROFILE = {"categories": [{"id": 1, "crc": "e2e", "settings": [["Interval", {"Override": "1"},
                                                                 str(PROFILE_INTERVAL)]]}]}


def pass_phrase():
    with open(DEPLOYMENT_VALUES) as source:
        text = source.read()
    match = re.search(r'kMessageLayerPassPhrase\[\]\s*=\s*"((?:[^"\\]|\\.)*)"', text)
    if match is None:
        raise RuntimeError("no message-layer pass phrase in " + DEPLOYMENT_VALUES)
    return match.group(1).encode().decode("unicode_escape")


def executable(path):
    """A program as named on the command line, relative to the caller's
    working directory: the rig starts processes in the device root, where a
    relative name would lead nowhere. A bare name is looked up on PATH."""
    if not path:
        return path
    if os.sep not in path:
        return shutil.which(path) or path
    return os.path.abspath(path)


def die_with_parent():
    # Linux PR_SET_PDEATHSIG: the child ends when the driver does.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def gvariant_string(text):
    """A string as gdbus reads its arguments (else a JSON list would be read
    as an array)."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


class Failure(Exception):
    pass


class Rig:
    def __init__(self, root, transport="tcp", daemon=None, lifetime=PEER_LIFETIME, attached=True, trust="own",
                 messages=300, seed=79, sync_extra=None, mailbox=None, log_level=3, hostile=None,
                 daemon_env=None, gateway_password=None):
        self.root = os.path.abspath(root)
        self.transport = transport
        self.daemon = executable(daemon or os.environ.get("CORVANED_EXE"))
        self.lifetime = lifetime
        self.attached = attached
        self.trust = trust
        self.messages = messages
        self.seed = seed
        self.sync_extra = sync_extra or {}
        self.mailbox = mailbox
        # The tests read the daemon's state changes from its log, which
        # level 3 writes.
        self.log_level = log_level
        # A misbehaving gateway (the simulator's --hostile MODE[:VALUE]) and
        # environment for the daemon alone (its test-only settings).
        self.hostile = hostile
        self.daemon_env = daemon_env or {}
        # The password the simulator takes; another one is refused.
        self.gateway_password = gateway_password
        self.processes = {}
        self.address = "unix:path=" + self.path("platform-bus")
        self.url = None
        self.mailapp_out = self.path("sim/mailapp.out")
        self.daemon_out = self.path("corvaned.out")

    def path(self, relative):
        return os.path.join(self.root, relative)

    def env(self):
        env = dict(os.environ)
        env["CORVANED_ROOT"] = self.root
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        return env

    # Processes

    def spawn(self, name, argv, output, env=None):
        out = open(output, "ab")
        try:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                       env=env or self.env(), cwd=self.root, start_new_session=not self.attached,
                                       preexec_fn=die_with_parent if self.attached else None)
        finally:
            out.close()
        self.processes[name] = process
        return process

    def spawn_ready(self, name, argv, output, seconds=OUTCOME_SECONDS):
        """Starts a peer whose output's first line says it is ready."""
        if os.path.exists(output):
            os.unlink(output)
        process = self.spawn(name, argv, output)

        def first_line():
            text = self.read(output)
            return text.split("\n", 1)[0] if "\n" in text else None

        if not self.wait_for(lambda: first_line() is not None or process.poll() is not None, seconds) \
                or first_line() is None:
            raise Failure("%s did not start:\n%s" % (name, self.tail(output)))
        return first_line().strip()

    def stop_process(self, name, sig=signal.SIGTERM, seconds=STOP_SECONDS):
        process = self.processes.pop(name, None)
        if process is None:
            return None
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(seconds)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        return process.returncode

    def pids(self):
        return {name: process.pid for name, process in self.processes.items()}

    # The pieces

    def prepare_root(self):
        for directory in ("var/run", "var/tmp", "tmp", "etc", "usr/share/corvane", HOME, "sim"):
            os.makedirs(self.path(directory), exist_ok=True)
        # The daemon refuses a home whose parent others may write; a loose
        # umask would otherwise leave the root unusable.
        os.chmod(self.path(os.path.dirname(HOME)), 0o755)
        shutil.copyfile(SCHEMA, self.path("usr/share/corvane/email2.sql"))

    def make_mailbox(self):
        target = self.path("sim/mailbox.json")
        # A root keeps its mailbox: its database holds that mailbox's keys.
        if os.path.exists(target):
            return
        if self.mailbox is not None:
            shutil.copyfile(self.mailbox, target)
            return
        subprocess.run([PYTHON, MAILBOXFILE, "generate", "--out", target, "--seed", str(self.seed),
                        "--messages", str(self.messages)], check=True, timeout=OUTCOME_SECONDS,
                       env=self.env())

    def start_bus(self):
        if os.path.exists(self.path("platform-bus")):
            os.unlink(self.path("platform-bus"))
        line = self.spawn_ready("bus", ["timeout", str(int(self.lifetime)), "dbus-daemon", "--config-file=" +
                                        os.path.join(PLATFORMSIM_DIR, "bus.conf"), "--nofork",
                                        "--print-address=1", "--address=" + self.address],
                                self.path("sim/bus.log"))
        if not line.startswith("unix:"):
            raise Failure("bus: " + line)
        standin = self.spawn_ready("platformsim", [PYTHON, os.path.join(PLATFORMSIM_DIR, "platformsim.py"),
                                                   "--address", self.address, "--lifetime", str(self.lifetime)],
                                   self.path("sim/platformsim.log"))
        if standin != "platformsim ready":
            raise Failure("platform stand-in: " + standin)
        # The mail application's calls are the lines after its ready line.
        ready = self.spawn_ready("mailapp", [PYTHON, os.path.join(PLATFORMSIM_DIR, "mailapp.py"), "--address",
                                             self.address, "--lifetime", str(self.lifetime)], self.mailapp_out)
        if ready != "mailapp ready":
            raise Failure("mail application: " + ready)

    def scenario(self):
        phrase = pass_phrase()
        scenario = {
            "answers": [
                {"when": "CON", "secure": {"kind": "CON", "status": "0", "key_file": GATEWAY_KEY}},
                # The gateway issues a credential at the first sign-on: the
                # device clears its password once signed on and signs on
                # with the credential from then on.
                {"when": "AUTH", "secure": {"kind": "AUTH", "status": "0", "type": "0", "key_file": GATEWAY_KEY,
                                            "passphrase": phrase, "credential": "e2e-issued-credential"}},
            ],
            "message_layer": {
                "sync": dict({"mailbox": self.path("sim/mailbox.json"), "log": self.path("sim/sync-log.json")},
                             **self.sync_extra),
                "profile": PROFILE,
            },
        }
        return scenario

    def start_simulator(self):
        with open(self.path("sim/scenario.json"), "w") as out:
            json.dump(self.scenario(), out, indent=1)
        argv = [PYTHON, GATEWAYSIM, "serve", "--scenario", self.path("sim/scenario.json"), "--log",
                self.path("sim/gateway-log.json"), "--time-limit", str(self.lifetime)]
        if self.transport != "tcp":
            argv.append("--http")
        if self.transport == "https":
            argv += ["--tls-dir", self.path("sim/certs")]
        if self.hostile:
            argv += ["--hostile", self.hostile]
        if self.gateway_password is not None:
            argv += ["--password", self.gateway_password]
        ready = json.loads(self.spawn_ready("gateway", argv, self.path("sim/gateway.out")))
        self.url = "%s://127.0.0.1:%d" % (self.transport, ready["port"])
        certificate = ready.get("ca")
        if self.trust == "other":
            # A test authority that did not sign the gateway's certificate.
            subprocess.run([PYTHON, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import provisioning; "
                            "provisioning.make_certificates(sys.argv[2])", os.path.dirname(GATEWAYSIM),
                            self.path("sim/other-certs")], check=True, timeout=OUTCOME_SECONDS)
            certificate = self.path("sim/other-certs/ca.der")
        if certificate:
            shutil.copyfile(certificate, self.path(CERTIFICATE))

    def write_configuration(self):
        with open(self.path("etc/corvane.conf"), "w") as out:
            out.write("[Server]\nloglevel=%d\nlogfile=1\nlogout=0\n" % self.log_level)
            out.write("url=%s\nusername=%s\npassword=%s\neid=%s\n" % (self.url, USERNAME, PASSWORD, ENTITY))

    def start_daemon(self, arguments=()):
        if not self.daemon or not os.access(self.daemon, os.X_OK):
            raise Failure("no corvaned executable (CORVANED_EXE)")
        # A restart on the same root appends to the same output.
        starts = self.read(self.daemon_out).count("Starting GLIB mainloop")
        self.spawn("corvaned", [self.daemon] + list(arguments), self.daemon_out, dict(self.env(), **self.daemon_env))
        if not self.wait_for(lambda: self.read(self.daemon_out).count("Starting GLIB mainloop") > starts,
                             OUTCOME_SECONDS):
            raise Failure("corvaned did not start:\n" + self.tail(self.daemon_out))

    def make_folders(self):
        """A fresh device's mail database with its default sync folders, each
        active: the daemon builds its folder adapters from the folders it
        finds at its start."""
        if os.path.exists(self.path(DATABASE)):
            return
        subprocess.run([self.daemon, "-c", self.path("usr/share/corvane/email2.sql")], check=True,
                       timeout=OUTCOME_SECONDS,
                       env=self.env(), cwd=self.root, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        connection = sqlite3.connect(self.path(DATABASE))
        with connection:
            connection.execute("insert into FOLDERS (ID, NAME, FTYPE) values (1, 'Inbox', 6), (2, 'Outbox', 6), "
                               "(5, 'Sent Items', 6), (6, 'Deleted Items', 6)")
            connection.execute("insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (5, 'Active', '1'), "
                               "(6, 'Active', '1')")
        connection.close()

    def start(self, arguments=()):
        try:
            self.prepare_root()
            self.make_mailbox()
            self.start_bus()
            self.start_simulator()
            self.write_configuration()
            self.make_folders()
            self.start_daemon(arguments)
        except BaseException:
            self.stop()
            raise

    def stored_url(self):
        """The server URL the daemon's database keeps, or None."""
        rows = self.database_rows("select VALUE from QXMSYSTEMSETTINGS where IKEY = 33554446")
        return rows[0][0] if rows else None

    def follow_configuration(self):
        """A database kept from an earlier run holds that run's server URL,
        which takes precedence over the configuration file: the daemon is
        told the simulator's new one through its own interface."""
        stored = self.stored_url()
        if stored is None or stored == self.url:
            return
        status, text = self.mail_call("Reconfigure", "SERVER_URL", self.url, "SERVER_PASSWORD", PASSWORD)
        if status != 0:
            raise Failure("the daemon did not take the simulator's new address: " + text)
        if not self.wait_for(lambda: self.stored_url() == self.url, OUTCOME_SECONDS):
            raise Failure("the daemon kept the address %s instead of %s" % (stored, self.url))

    def connect(self):
        """The platform reports a data connection: the pipe goes to the
        gateway."""
        status, text = self.platform("Emit", "/com/velmar/icd", "com.velmar.icd", "status_changed", "sss",
                                     '["lo", "WLAN", "CONNECTED"]')
        if status != 0:
            raise Failure("the stand-in did not report the connection: " + text)

    def calm_gateway(self):
        """A hostile gateway behaves from its next connection on."""
        self.processes["gateway"].send_signal(signal.SIGUSR1)

    def signed_on(self, count=1):
        """Whether the pipe has signed on count times (the daemon's output
        runs on across restarts; its log file may not)."""
        return self.read(self.daemon_out).count(AUTHENTICATED) >= count

    def mail_call(self, method, *arguments):
        """Calls a method of the daemon's mail interface, as the mail
        application does."""
        return self.gdbus(["call", "--dest", "com.velmar.email.CV", "--object-path", "/com/velmar/email/CV",
                           "--method", "com.velmar.email.CV." + method, "--"] + list(arguments))

    def platform(self, method, *arguments):
        """Calls the stand-in's control interface; every argument a string."""
        arguments = [gvariant_string(argument) for argument in arguments]
        return self.gdbus(["call", "--dest", "org.corvane.PlatformSim", "--object-path", "/org/corvane/PlatformSim",
                           "--method", "org.corvane.PlatformSim." + method] + list(arguments))

    def gdbus(self, arguments, timeout=OUTCOME_SECONDS):
        argv = ["gdbus", arguments[0], "--address", self.address] + arguments[1:]
        if arguments[0] == "call":
            argv[4:4] = ["--timeout", str(timeout)]
        result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout + 10, env=self.env())
        return result.returncode, result.stdout + result.stderr

    def stop(self):
        for name in ("corvaned", "gateway", "mailapp", "platformsim", "bus"):
            self.stop_process(name)

    # Reading what happened

    @staticmethod
    def read(path):
        try:
            with open(path, "rb") as source:
                return source.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    def read_json(self, relative):
        """A simulator's log (written as a journal of its changes, one JSON
        line each) as its document; {} while it is missing."""
        try:
            return journal.load(self.path(relative))
        except ValueError:
            return {}

    def tail(self, path, lines=30):
        return "\n".join(self.read(path).splitlines()[-lines:])

    def output(self):
        """What the daemon wrote: its standard output and its log file."""
        return self.read(self.daemon_out) + self.read(self.path(LOG))

    @staticmethod
    def wait_for(condition, seconds, step=0.05):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            time.sleep(step)
        return condition()

    @staticmethod
    def wait_progress(measure, stall_seconds=OUTCOME_SECONDS, step=1.0):
        """Waits for work of a size no fixed time fits on a loaded machine:
        measure() answers (done, progress), and the deadline moves on each
        time progress changes. Work that goes on, however slowly, is waited
        for; work that stopped for stall_seconds is not (the answer is
        False). Measures that read the simulator's log are costly: the step
        keeps the test from taking the cores the work needs."""
        done, last = measure()
        end = time.monotonic() + stall_seconds
        while not done:
            if time.monotonic() >= end:
                return False
            time.sleep(step)
            done, progress = measure()
            if progress != last:
                last = progress
                end = time.monotonic() + stall_seconds
        return True

    def database_rows(self, query, arguments=()):
        return database_rows(self.root, query, arguments)

    def snapshot(self):
        """A copy of the daemon's database taken in one read, for the checks
        that read it at length: a write of the daemon waits only briefly
        for another process's read, so long reads of the live file would
        fail the syncs they watch."""
        target = self.path("snapshot.db")
        source = sqlite3.connect("file:%s?mode=ro" % self.path(DATABASE), uri=True, timeout=OUTCOME_SECONDS)
        try:
            copy = sqlite3.connect(target)
            try:
                source.backup(copy)
            finally:
                copy.close()
        finally:
            source.close()
        return target

    def daemon_logs(self):
        """Every file the daemon writes its logs or output to."""
        paths = [self.daemon_out]
        for directory in (HOME + "/log", "var/tmp"):
            full = self.path(directory)
            if os.path.isdir(full):
                paths += [os.path.join(full, name) for name in sorted(os.listdir(full))]
        return [p for p in paths if os.path.isfile(p)]

    @staticmethod
    def secrets():
        encoded = base64.b64encode(PASSWORD.encode()).decode()
        return [PASSWORD, encoded, encoded.rstrip("=")]


class OutputCount:
    """How often a text stands in a file that only grows (the daemon's
    output), read on from where the last call stopped, so that a test can
    ask often without reading the whole file each time."""

    def __init__(self, path, text):
        self.path = path
        self.text = text.encode()
        self.offset = 0
        self.count = 0
        self.tail = b""

    def __call__(self):
        try:
            with open(self.path, "rb") as source:
                source.seek(self.offset)
                data = source.read()
        except OSError:
            return self.count
        self.offset += len(data)
        data = self.tail + data
        self.count += data.count(self.text)
        # A text cut by the end of what was read is counted with the next
        # part; what is kept is too short to hold a whole one.
        self.tail = data[-(len(self.text) - 1):] if len(self.text) > 1 else b""
        return self.count


def database_rows(root, query, arguments=()):
    """Rows of a query on the daemon's database, read only; None while it
    is missing or busy."""
    path = os.path.join(root, DATABASE)
    if not os.path.exists(path):
        return None
    try:
        connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=1)
        try:
            return connection.execute(query, arguments).fetchall()
        finally:
            connection.close()
    except sqlite3.Error:
        return None


def mailbox_folders(root):
    """(id, name, messages) per folder of the simulator's mailbox."""
    with open(os.path.join(root, "sim", "mailbox.json")) as source:
        box = json.load(source)
    counts = {}
    for message in box["messages"]:
        if not message.get("deleted"):
            counts[message["folder"]] = counts.get(message["folder"], 0) + 1
    return [(f["id"], f["name"], counts.get(f["id"], 0)) for f in box["folders"]]


def watch(root, seconds, out=sys.stdout):
    """Prints each folder's progress as its messages arrive in the database;
    True once every folder holds what the mailbox has."""
    folders = mailbox_folders(root)
    shown = {}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        rows = database_rows(root, "select FOLDER, count(*) from MAILFIELDS group by FOLDER")
        held = dict(rows or [])
        done = 0
        for folder, name, total in folders:
            count = held.get(folder, 0)
            if shown.get(folder) != count:
                shown[folder] = count
                print("  %-14s %4d of %d messages%s" % (name, count, total, ", done" if count >= total else ""),
                      file=out, flush=True)
            done += count >= total
        if rows is not None and done == len(folders):
            return True
        time.sleep(0.5)
    return False


def summary(root):
    """Per folder of the database: messages, attachments, and the bytes of
    bodies and attachments."""
    folders = database_rows(root, "select ID, NAME from FOLDERS order by ID") or []
    lines = ["  %-14s %8s %11s %10s" % ("folder", "messages", "attachments", "bytes")]
    for folder, name in folders:
        messages = database_rows(root, "select count(*) from MAILFIELDS where FOLDER = ?", (folder,))[0][0]
        attachments, attachment_bytes = database_rows(
            root, "select count(distinct A.ID), coalesce(sum(H.VALUE), 0) from ATTACHMENTS A join MAILFIELDS M "
            "on M.ID = A.OWNER left join ATTACHMENTHDRS H on H.ATTACHMENT = A.ID and H.HDRTYPE = 2 "
            "where M.FOLDER = ?", (folder,))[0]
        # Bodies are files of the daemon home, named by the message's id.
        body_bytes = 0
        for (message,) in database_rows(root, "select ID from MAILFIELDS where FOLDER = ?", (folder,)) or []:
            body = os.path.join(root, HOME, "body", str(message))
            body_bytes += os.path.getsize(body) if os.path.isfile(body) else 0
        lines.append("  %-14s %8d %11d %10d" % (name, messages, attachments, int(attachment_bytes) + body_bytes))
    return lines


def main(argv):
    """Commands for scripts/setup.sh, the root given as ROOT:
      up ROOT TRANSPORT CORVANED [ARG...]  starts every piece detached, the
                                           daemon with the arguments, reports
                                           the data connection, and prints
                                           the processes as JSON
      watch ROOT SECONDS                   progress per folder until the
                                           database holds the mailbox
      summary ROOT                         per folder of the database
    """
    if len(argv) >= 4 and argv[0] == "up":
        rig = Rig(argv[1], transport=argv[2], daemon=argv[3], lifetime=86400, attached=False)
        try:
            signed_on = rig.read(rig.daemon_out).count(AUTHENTICATED)
            rig.start(argv[4:])
            rig.follow_configuration()
            rig.connect()
            if not rig.wait_for(lambda: rig.signed_on(signed_on + 1), 120):
                raise Failure("corvaned did not sign on at the gateway simulator at %s" % rig.url)
            # The user starts the first sync of every folder.
            status, text = rig.mail_call("SyncAllFolders", "true")
            if status != 0:
                raise Failure("the sync was not started: " + text)
        except Failure as failure:
            rig.stop()
            print("error: %s" % failure, file=sys.stderr)
            return 1
        print(json.dumps({"pids": rig.pids(), "url": rig.url, "bus": rig.address}))
        return 0
    if len(argv) == 3 and argv[0] == "watch":
        return 0 if watch(argv[1], float(argv[2])) else 1
    if len(argv) == 2 and argv[0] == "summary":
        print("\n".join(summary(argv[1])))
        return 0
    print(main.__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
