"""Loopback peers for the transport tests. Each binds to 127.0.0.1, prints
"READY <port>" once it listens, and ends by itself after its time limit.

  echo                 echoes every connection's bytes back
  close                accepts and closes at once
  reset                accepts and resets the connection
  hold                 accepts and keeps the connection open, silent
  backlog              listens with a full queue and never accepts
  drip PORT            relays each connection to 127.0.0.1:PORT, passing
                       the server's bytes on a few at a time with a pause
                       between (a slow link under a handshake)
  raw FILE...          the n-th connection gets the n-th file's bytes (the
                       last file again after that), then the server closes
  rawcorked FILE...    as raw, the last bytes leaving with the close in one
                       segment, so a client that has read them has the
                       close too, however the threads are run
  httpserver DIR       Python's http.server over DIR
  lighttpd DIR [CONF]  lighttpd over DIR, with CONF's lines added to its
                       configuration
  mg2raw FILE          a two-channel gateway whose receive responses carry
                       FILE's bytes as their body; transmit bodies are
                       swallowed, other pages get 200 "OK"; it keeps each
                       connection and says keep-alive
  proxy USER PASS      a proxy that wants Basic credentials (standard
                       Base64) and answers itself: a GET with 200 and no
                       body, a POST with its request line
  digest USER PASS LOG a server that wants Digest credentials (RFC 2617),
                       gives a new nonce with every refusal and calls the
                       first good answer stale; it appends each request's
                       user name ("-" for none) to LOG
  http                 a keep-alive HTTP server: a GET answers 200 with no
                       body and is remembered; POST /echo answers with its
                       body; POST /gets answers with the remembered GET
                       request lines; POST /mirror answers with the request's
                       own header; POST /status/N?length=L[&close=V] answers
                       status N with L bytes of body [and "Connection: V",
                       closing after it]
"""
import http.server
import os
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import time

# The peer ends by itself after LIMIT seconds, should its test die first; a
# server it starts has STARTUP_SECONDS to take connections, a time only a
# hang reaches however slow the machine.
LIMIT = 600
STARTUP_SECONDS = 240


def die_later(cleanup=None):
    def stop():
        if cleanup:
            cleanup()
        os._exit(0)
    timer = threading.Timer(LIMIT, stop)
    timer.daemon = True
    timer.start()
    signal.signal(signal.SIGTERM, lambda *_: stop())


def listener(backlog=16):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    return s


def ready(port):
    print("READY %d" % port, flush=True)


def serve(handle):
    s = listener()
    ready(s.getsockname()[1])
    number = 0
    while True:
        conn, _ = s.accept()
        threading.Thread(target=guarded, args=(handle, conn, number), daemon=True).start()
        number += 1


def guarded(handle, conn, number):
    try:
        handle(conn, number)
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def echo(conn, _):
    while True:
        data = conn.recv(65536)
        if not data:
            return
        conn.sendall(data)


def hold(conn, _):
    while conn.recv(65536):
        pass


def reset(conn, _):
    time.sleep(0.2)  # after the client's connect is through
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def raw(files, corked=False):
    def handle(conn, number):
        if corked:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        with open(files[min(number, len(files) - 1)], "rb") as f:
            conn.sendall(f.read())
        conn.shutdown(socket.SHUT_WR)
        conn.settimeout(5)
        while conn.recv(65536):
            pass
    return handle


def drip(port):
    def handle(conn, _):
        server = socket.create_connection(("127.0.0.1", port))

        def upstream():
            try:
                while True:
                    data = conn.recv(65536)
                    if not data:
                        break
                    server.sendall(data)
            except OSError:
                pass
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        threading.Thread(target=upstream, daemon=True).start()
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    return
                for at in range(0, len(data), 8):
                    conn.sendall(data[at:at + 8])
                    time.sleep(0.01)
        finally:
            server.close()
    return handle


def backlog():
    s = listener(0)
    port = s.getsockname()[1]
    # Fill the accept queue so that the next handshake is never answered.
    fillers = []
    for _ in range(4):
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.setblocking(False)
        try:
            c.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(c)
    time.sleep(0.2)
    ready(port)
    while True:
        time.sleep(1)


def httpserver(directory):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = lambda *a, **k: Quiet(*a, directory=directory, **k)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    ready(server.server_address[1])
    server.serve_forever()


def http_script():
    import urllib.parse
    gets = []

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body=b"", headers=()):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            gets.append(self.requestline)
            self.answer(200)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            url = urllib.parse.urlparse(self.path)
            query = urllib.parse.parse_qs(url.query)
            if url.path == "/echo":
                self.answer(200, body)
            elif url.path == "/gets":
                self.answer(200, "\n".join(gets).encode())
            elif url.path == "/mirror":
                self.answer(200, (self.requestline + "\r\n").encode() + bytes(self.headers))
            elif url.path.startswith("/status/"):
                status = int(url.path[8:])
                length = int(query.get("length", ["0"])[0])
                headers = [("Connection", query["close"][0])] if "close" in query else []
                self.send_response(status)
                self.send_header("Content-Length", str(length))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                piece = b"x" * 65536
                while length > 0:
                    self.wfile.write(piece[:length])
                    length -= len(piece)
                if headers:
                    self.close_connection = True
            else:
                self.answer(404)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ready(server.server_address[1])
    server.serve_forever()


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))


def run_handler(handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    ready(server.server_address[1])
    server.serve_forever()


def proxy(user, password):
    import base64
    wanted = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()

    class Handler(QuietHandler):
        def handle_any(self, body):
            if self.headers.get("Proxy-Authorization") != wanted:
                self.answer(407, headers=[("Proxy-Authenticate", 'Basic realm="proxy"')])
            else:
                self.answer(200, body)

        def do_GET(self):
            self.handle_any(b"")

        def do_POST(self):
            self.body()
            self.handle_any(self.requestline.encode())

    run_handler(Handler)


def digest(user, password, log):
    import hashlib
    import re
    realm = "corvane"
    state = {"nonce": 0, "stale_sent": False}
    lock = threading.Lock()

    def md5(text):
        return hashlib.md5(text.encode()).hexdigest()

    class Handler(QuietHandler):
        def refuse(self, stale):
            state["nonce"] += 1
            challenge = 'Digest realm="%s", nonce="n%d", qop="auth", algorithm=MD5' % (
                realm, state["nonce"])
            if stale:
                challenge += ", stale=true"
            self.answer(401, headers=[("WWW-Authenticate", challenge)])

        def handle_any(self, body):
            header = self.headers.get("Authorization", "")
            fields = {k: a or b for k, a, b in
                      re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', header)}
            with lock, open(log, "a") as f:
                f.write(fields.get("username", "-") + "\n")
                if not header.startswith("Digest "):
                    return self.refuse(False)
                ha1 = md5("%s:%s:%s" % (fields.get("username"), realm, password))
                ha2 = md5("%s:%s" % (self.command, fields.get("uri")))
                good = md5(":".join([ha1, fields.get("nonce", ""), fields.get("nc", ""),
                                     fields.get("cnonce", ""), "auth", ha2]))
                if (fields.get("username") != user or fields.get("response") != good or
                        fields.get("uri") != self.path or
                        fields.get("nonce") != "n%d" % state["nonce"]):
                    return self.refuse(False)
                if not state["stale_sent"]:
                    state["stale_sent"] = True
                    return self.refuse(True)
            self.answer(200, body)

        def do_GET(self):
            self.handle_any(b"")

        def do_POST(self):
            self.handle_any(self.body())

    run_handler(Handler)


def mg2raw(path):
    with open(path, "rb") as f:
        body = f.read()

    def handle(conn, _):
        buffer = b""
        while True:
            while b"\r\n\r\n" not in buffer:
                data = conn.recv(65536)
                if not data:
                    return
                buffer += data
            head, buffer = buffer.split(b"\r\n\r\n", 1)
            line = head.split(b"\r\n")[0].decode("latin-1")
            if "PipeTransmit" in line:
                while conn.recv(65536):
                    pass
                return
            kept = b"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n"
            if "PipeReceive" in line:
                conn.sendall(kept + b"Content-Length: %d\r\n\r\n" % len(body) + body)
            else:
                conn.sendall(kept + b"Content-Length: 2\r\n\r\nOK")

    serve(handle)


def lighttpd(directory, extra=None):
    probe = listener()
    port = probe.getsockname()[1]
    probe.close()
    conf = os.path.join(directory, "..", "lighttpd.conf")
    with open(conf, "w") as f:
        f.write('server.document-root = "%s"\n' % os.path.abspath(directory))
        f.write('server.bind = "127.0.0.1"\nserver.port = %d\n' % port)
        f.write('server.errorlog = "%s"\n' % os.path.abspath(conf + ".log"))
        f.write('mimetype.assign = (".txt" => "text/plain")\n')
        if extra:
            with open(extra) as more:
                f.write(more.read())
    child = subprocess.Popen(["lighttpd", "-D", "-f", conf])
    die_later(child.kill)
    end = time.monotonic() + STARTUP_SECONDS
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.01)
    ready(port)
    child.wait()


def main():
    mode = sys.argv[1]
    if mode != "lighttpd":
        die_later()
    if mode == "echo":
        serve(echo)
    elif mode == "close":
        serve(lambda conn, _: None)
    elif mode == "reset":
        serve(reset)
    elif mode == "hold":
        serve(hold)
    elif mode == "backlog":
        backlog()
    elif mode == "drip":
        serve(drip(int(sys.argv[2])))
    elif mode == "raw":
        serve(raw(sys.argv[2:]))
    elif mode == "rawcorked":
        serve(raw(sys.argv[2:], corked=True))
    elif mode == "httpserver":
        httpserver(sys.argv[2])
    elif mode == "lighttpd":
        lighttpd(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    elif mode == "mg2raw":
        mg2raw(sys.argv[2])
    elif mode == "proxy":
        proxy(sys.argv[2], sys.argv[3])
    elif mode == "digest":
        digest(sys.argv[2], sys.argv[3], sys.argv[4])
    elif mode == "http":
        http_script()


if __name__ == "__main__":
    main()
