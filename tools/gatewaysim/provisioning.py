"""The provisioning side of the gateway: the online provisioning service's
documents and the client-deployment service.

Online-services documents: a request document is an AccountSetup element
holding one Request element per operation (attribute Op, the operation's
name), each empty or holding one empty body element whose attributes carry
the values; a reply document is an AccountSetup element holding one
Response element per operation (attribute Op), each holding the result
elements of that operation. Every element and attribute name is one of the
vocabulary's TAGS.

Client deployment: an HTTPS GET of <base>/api/v1/rest/?operation=...&...
is answered with a text-XML tree under a ccds root element whose status
attribute is 1 on success. Operations:
  ccds.provider.determineAccount             providers by the address's domain
  ccds.application.getSupportedApplications  applications by mcc and mnc

Command line (see README.md):
  provisioning read-request    stdin: a request document; stdout: JSON
  provisioning write-reply     stdin: JSON responses; stdout: the document
  provisioning answer [--state FILE]  stdin: a request document; stdout: the reply
  provisioning https [--tables FILE] [--state FILE] [--ols-path P] --cert-dir DIR
                     [--log FILE] [--time-limit S]
"""

import datetime
import http.server
import ipaddress
import json
import os
import signal
import ssl
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

TAGS = [
    "AccountSetup", "Request", "Response", "Validation", "AccountSettings", "EmailAccount",
    "TermsConditions", "VerifyQXMCredentials", "NULL", "CCDS", "Feature", "Subscription", "Account", "Op",
    "UserName", "PasswordOld", "Key", "EmailAddress", "Server", "Port", "Type", "ServerMsgs", "PostalCode",
    "Timezone", "Lang", "Address1", "Address2", "City", "State", "Country", "Status", "Error", "SyncGAL",
    "EmailPwd", "EmailUser", "ServerList", "NeedsDetails", "CanChangePwd", "Password", "Address",
    "ResponseCode", "SSL", "Terms_Accepted", "Terms", "Provider", "MailboxDisplayName", "TermID",
    "SearchPattern", "MatchMax", "LName", "FName", "Company", "PN", "Email", "Overflow", "ID", "Settings",
    "Match", "Office", "Department", "Mobile", "BN", "BN2", "HN", "HN2", "OutOfOffice", "OutOfOfficeMsg",
    "OutOfOfficeStart", "OutOfOfficeEnd", "features", "Title", "EmptyDeletedItems", "MSISDN", "IMSI",
    "IPAddr", "MNC", "MCC", "IMEI", "DeviceModelNum", "Locale", "Client_Name", "Client_Version",
    "Platform_Version", "QXMUser", "QXMPwd", "EmailKey", "name", "description", "type", "expirationDate",
    "UserDisplayName", "RequestVersion", "status", "create",
]
TAG_NUMBERS = {name: number for number, name in enumerate(TAGS, 1)}

OPERATIONS = {
    1: "Validate", 2: "GetEmailAccts", 3: "EditEmailAcct", 4: "AddEmailAcct", 5: "DeleteEmailAcct",
    6: "SetPassword", 7: "EditAcctSettings", 8: "GetTempPwd", 9: "ForgetPwd", 10: "CreatePwd",
    11: "GetAcctSettings", 12: "GetTermsConditions", 13: "ChangePwd",
    14: "ods.provision.verifyQXMCredentials", 15: "ods.provision.ccds.isAddressSupported",
    16: "GALLookup", 23: "ods.provision.createService", 24: "ods.express.getServiceCodes",
}
OPERATION_NUMBERS = {name.lower(): number for number, name in OPERATIONS.items()}

# Attributes that carry passwords: never written to a log in clear.
SECRET_ATTRIBUTES = ("EmailPwd", "QXMPwd", "Password", "PasswordOld")

CCDS_TAGS = ["ccds", "application", "provider", "incoming", "outgoing", "security", "account", "title",
             "description"]
CCDS_OPERATIONS = ("ccds.provider.determineAccount", "ccds.application.getSupportedApplications")
REST_PATH = "api/v1/rest/"
# The longest request body the service reads.
MAX_REQUEST = 1024 * 1024


class DocumentError(Exception):
    pass


def operation_number(name):
    return OPERATION_NUMBERS.get((name or "").lower(), 0)


def read_request(data):
    """The operations of a request document, in document order."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError as error:
        raise DocumentError("not a document: %s" % error)
    if root.tag != "AccountSetup":
        raise DocumentError("root is %r, not AccountSetup" % root.tag)
    operations = []
    for request in root:
        if request.tag != "Request":
            raise DocumentError("%r inside AccountSetup" % request.tag)
        bodies = list(request)
        if len(bodies) > 1:
            raise DocumentError("a Request with %d body elements" % len(bodies))
        for element in [request] + bodies:
            for name in [element.tag] + list(element.attrib):
                if name not in TAG_NUMBERS:
                    raise DocumentError("%r is not in the vocabulary" % name)
        body = bodies[0] if bodies else None
        operations.append({
            "op": request.get("Op"),
            "number": operation_number(request.get("Op")),
            "body": body.tag if body is not None else None,
            "attributes": dict(body.attrib) if body is not None else {},
            "attribute_order": list(body.attrib) if body is not None else [],
            "empty_request": len(request) == 0 and not (request.text or "").strip() and body is None,
        })
    return operations


def masked(operations):
    """Operations with their password values hidden, for logs."""
    out = []
    for operation in operations:
        entry = dict(operation, attributes=dict(operation["attributes"]))
        for name in SECRET_ATTRIBUTES:
            if name in entry["attributes"]:
                entry["attributes"][name] = "****"
        out.append(entry)
    return out


def _element(parent, spec, vocabulary, attribute_vocabulary=None):
    tag = spec["tag"]
    if tag not in vocabulary:
        raise DocumentError("%r is not in the vocabulary" % tag)
    attributes = {str(k): str(v) for k, v in spec.get("attributes", {}).items()}
    for name in attributes:
        if attribute_vocabulary is not None and name not in attribute_vocabulary:
            raise DocumentError("attribute %r is not in the vocabulary" % name)
    element = ET.Element(tag, attributes) if parent is None else ET.SubElement(parent, tag, attributes)
    if spec.get("text") is not None:
        element.text = str(spec["text"])
    for child in spec.get("children", []):
        _element(element, child, vocabulary, attribute_vocabulary)
    return element


def write_reply(responses):
    """A reply document: responses is a list of {"op": name or number,
    "elements": [{"tag", "attributes", "text", "children"}]}; an entry
    without "op" writes a Response without Op."""
    root = ET.Element("AccountSetup")
    for response in responses:
        op = response.get("op")
        if isinstance(op, int):
            op = OPERATIONS[op]
        element = ET.SubElement(root, "Response", {"Op": op} if op is not None else {})
        for spec in response.get("elements", []):
            _element(element, spec, TAG_NUMBERS, TAG_NUMBERS)
    return ET.tostring(root, encoding="utf-8", short_empty_elements=True)


def write_ccds(status, elements):
    """A client-deployment reply: a ccds root with the status and the
    elements given as {"tag", "attributes", "text", "children"}."""
    root = _element(None, {"tag": "ccds", "attributes": {"status": str(status)}}, CCDS_TAGS)
    for spec in elements:
        _element(root, spec, CCDS_TAGS)
    return ET.tostring(root, encoding="utf-8")


# ---- The online provisioning service's answers ----

class ProvisioningState:
    """What the service knows, from a JSON object:
      {"users": {"name": "password"},           service users (verification)
       "accounts": [{attributes}, ...],          the user's mail accounts
       "settings": {attributes},                 the account settings
       "response_codes": {"address": code},      a refusal per e-mail address
       "scripted": {"<Op>": [element, ...]}}     a fixed answer per operation
    Accounts added get the keys k1, k2, ..."""

    def __init__(self, data=None):
        data = data or {}
        self.users = dict(data.get("users", {}))
        self.accounts = [dict(a) for a in data.get("accounts", [])]
        self.settings = dict(data.get("settings", {}))
        self.codes = dict(data.get("response_codes", {}))
        self.scripted = dict(data.get("scripted", {}))
        self.next_key = 1
        self.lock = threading.Lock()

    def _account_reply(self, number, attributes):
        address = attributes.get("EmailAddress", "")
        key = attributes.get("Key")
        if address in self.codes:
            return [{"tag": "EmailAccount", "attributes": {
                "Key": key or "", "Status": "FAILED", "ResponseCode": str(self.codes[address])}}]
        if number == 4:
            while any(a.get("Key") == "k%d" % self.next_key for a in self.accounts):
                self.next_key += 1
            key = "k%d" % self.next_key
            self.next_key += 1
            stored = {k: v for k, v in attributes.items() if k not in SECRET_ATTRIBUTES}
            stored["Key"] = key
            self.accounts.append(stored)
        elif number == 5:
            self.accounts = [a for a in self.accounts if a.get("Key") != key]
        elif number == 3:
            for account in self.accounts:
                if account.get("Key") == key:
                    account.update({k: v for k, v in attributes.items() if k not in SECRET_ATTRIBUTES})
        return [{"tag": "EmailAccount", "attributes": {"Key": key or "", "Status": "SUCCESS"}}]

    def answer_operation(self, operation):
        name, number, attributes = operation["op"], operation["number"], operation["attributes"]
        if name in self.scripted:
            return self.scripted[name]
        if number == 2:
            return [{"tag": "EmailAccount", "attributes": dict(a)} for a in self.accounts]
        if number in (3, 4, 5):
            return self._account_reply(number, attributes)
        if number == 11:
            return [{"tag": "AccountSettings", "attributes": dict(self.settings, Status="SUCCESS")}]
        if number == 14:
            good = self.users.get(attributes.get("UserName")) == attributes.get("Password")
            return [{"tag": "AccountSettings", "attributes": {"Status": "SUCCESS" if good else "FAILED",
                                                             "ResponseCode": "210" if good else "550"}},
                    {"tag": "VerifyQXMCredentials", "attributes": {"Status": "SUCCESS" if good else "FAILED"}}]
        return [{"tag": "AccountSettings", "attributes": {"Status": "SUCCESS"}}]

    def answer(self, document):
        """The reply document to a request document."""
        with self.lock:
            operations = read_request(document)
            return write_reply([{"op": o["op"], "elements": self.answer_operation(o)} for o in operations])


# ---- The client-deployment service over HTTPS ----

def make_certificates(directory):
    """A test authority (ca.der, the device's trust anchor) and a server
    certificate for localhost and 127.0.0.1 (server.pem, key.pem)."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    os.makedirs(directory, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)

    def name(text):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])

    def build(subject, key, issuer, issuer_key, ca, sans):
        builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
                   .public_key(key.public_key()).serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=30))
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
        if sans:
            builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
        return builder.sign(issuer_key, hashes.SHA256())

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = build("Provisioning Test Authority", ca_key, "Provisioning Test Authority", ca_key, True, None)
    key = ec.generate_private_key(ec.SECP256R1())
    server = build("localhost", key, "Provisioning Test Authority", ca_key, False,
                   [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))])
    with open(os.path.join(directory, "ca.der"), "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.DER))
    with open(os.path.join(directory, "server.pem"), "wb") as f:
        f.write(server.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(directory, "key.pem"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


class Recorder:
    """Every request, rewritten whole to the log file after each one."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.data = {"requests": []}
        self.save()

    def add(self, entry):
        with self.lock:
            self.data["requests"].append(entry)
            self._save()

    def save(self):
        with self.lock:
            self._save()

    def _save(self):
        if not self.path:
            return
        temporary = self.path + ".tmp"
        with open(temporary, "w") as out:
            json.dump(self.data, out, indent=1)
        os.replace(temporary, self.path)


def ccds_answer(tables, query):
    """The reply body for the query's pairs (a list, as parse_qsl gives)."""
    values = {}
    for key, value in query:
        values.setdefault(key, value)
    operation = values.get("operation", "")
    scripted = tables.get("replies", {}).get(operation)
    if scripted is not None:
        return scripted.encode("utf-8")
    if operation == "ccds.provider.determineAccount":
        address = values.get("address", "")
        domain = address.rpartition("@")[2].lower() if "@" in address else ""
        elements = tables.get("providers", {}).get(domain)
    elif operation == "ccds.application.getSupportedApplications":
        elements = tables.get("applications", {}).get("%s-%s" % (values.get("mcc", ""), values.get("mnc", "")))
    else:
        return write_ccds(tables.get("unknown_status", 400), [])
    if elements is None:
        return write_ccds(tables.get("missing_status", 404), [])
    return write_ccds(1, elements)


def make_handler(tables, recorder, state=None, ols_path=None, behaviour=None):
    behaviour = behaviour or {}
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, body, status=200, content_type="text/xml"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            target = self.path
            path, _, query = target.partition("?")
            if REST_PATH not in path:
                # The connection's health check and anything else.
                self.answer(b"OK\n", content_type="text/plain")
                return
            pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
            recorder.add({"method": "GET", "target": target, "path": path,
                          "params": ["%s=%s" % pair for pair in pairs],
                          "user_agent": self.headers.get("User-Agent"),
                          "host": self.headers.get("Host")})
            self.answer(ccds_answer(tables, pairs))

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if 0 < length <= MAX_REQUEST else b""
            entry = {"method": "POST", "target": self.path, "content_length": length,
                     "user_agent": self.headers.get("User-Agent")}
            if state is None or self.path.lstrip("/") != ols_path:
                recorder.add(dict(entry, error="not the online-services address"))
                self.answer(b"", status=404, content_type="text/plain")
                return
            try:
                entry["operations"] = masked(read_request(body))
                reply = state.answer(body)
            except DocumentError as error:
                recorder.add(dict(entry, error=str(error)))
                self.answer(b"", status=400, content_type="text/plain")
                return
            recorder.add(entry)
            mode = behaviour.get("post")
            if mode == "oversize":
                reply = reply.replace(b"</AccountSetup>", b" " * (1024 * 1024) + b"</AccountSetup>")
            elif mode == "not_a_document":
                reply = b"this is no document"
            elif mode == "close":
                self.close_connection = True
                return
            self.answer(reply)

    return Handler


def serve_https(args, stdout):
    tables, state, behaviour = {}, None, {}
    if args.tables:
        with open(args.tables) as source:
            tables = json.load(source)
    if args.state:
        with open(args.state) as source:
            data = json.load(source)
        state = ProvisioningState(data)
        behaviour = data.get("behaviour", {})
    make_certificates(args.cert_dir)
    recorder = Recorder(args.log)
    handler = make_handler(tables, recorder, state, args.ols_path.strip("/"), behaviour)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.cert_dir, "server.pem"), os.path.join(args.cert_dir, "key.pem"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.timeout = 0.05
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    print(json.dumps({"ready": True, "host": "127.0.0.1", "port": server.server_address[1],
                      "ca": os.path.join(args.cert_dir, "ca.der")}), file=stdout, flush=True)
    deadline = time.monotonic() + (args.time_limit or 30.0)
    while not stopping.is_set() and time.monotonic() < deadline:
        server.handle_request()
    server.server_close()
    recorder.save()
    return 0


def add_arguments(parser):
    sub = parser.add_subparsers(dest="action", required=True)
    read = sub.add_parser("read-request", help="stdin: a request document; stdout: its operations as JSON")
    read.add_argument("--lines", action="store_true",
                      help="one line per operation instead: Op, body element (or <empty>) and the "
                           "attributes as name=value in document order, separated by tabs")
    sub.add_parser("write-reply", help="stdin: JSON responses; stdout: the reply document")
    answer = sub.add_parser("answer", help="stdin: a request document; stdout: the service's reply")
    answer.add_argument("--state", help="JSON: the service's provisioning state")
    https = sub.add_parser("https", help="both services over HTTPS on 127.0.0.1")
    https.add_argument("--tables", help="client deployment, JSON: providers, applications, replies")
    https.add_argument("--state", help="online provisioning, JSON: the provisioning state")
    https.add_argument("--ols-path", default="ols", help="path of the online-services address (POST)")
    https.add_argument("--cert-dir", required=True, help="where the test authority and server keys go")
    https.add_argument("--log", help="JSON file of the requests received")
    https.add_argument("--time-limit", type=float, help="seconds before it stops by itself (default 30)")


def run(args, stdin, stdout):
    if args.action == "read-request":
        try:
            operations = read_request(stdin.buffer.read())
        except DocumentError as error:
            print(json.dumps({"error": str(error)}), file=stdout)
            return 1
        if args.lines:
            for operation in operations:
                fields = [operation["op"] or "", operation["body"] or "<empty>"]
                fields += ["%s=%s" % (name, operation["attributes"][name]) for name in operation["attribute_order"]]
                print("\t".join(fields), file=stdout)
        else:
            print(json.dumps(operations), file=stdout)
        return 0
    if args.action == "write-reply":
        stdout.buffer.write(write_reply(json.load(stdin)))
        stdout.flush()
        return 0
    if args.action == "answer":
        data = {}
        if args.state:
            with open(args.state) as source:
                data = json.load(source)
        try:
            reply = ProvisioningState(data).answer(stdin.buffer.read())
        except DocumentError as error:
            print(json.dumps({"error": str(error)}), file=stdout)
            return 1
        stdout.buffer.write(reply)
        stdout.flush()
        return 0
    return serve_https(args, stdout)
