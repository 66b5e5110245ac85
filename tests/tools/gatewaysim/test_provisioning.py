"""The gateway simulator's provisioning side: request documents are read
with their attribute order and checked against the vocabulary, reply
documents are written from JSON, and the client-deployment service answers
HTTPS GETs from its tables and records each query."""

import json
import os
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request
import xml.etree.ElementTree as ET

TOOL = os.environ.get("GATEWAYSIM_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "gatewaysim")
sys.path.insert(0, TOOL)

import provisioning  # noqa: E402

# How long a test waits for an outcome (an answer, a log entry, a process's
# end): only a hang reaches it, however slow the machine. Peers started here
# end by themselves after PEER_LIFETIME seconds should a test die first.
OUTCOME_SECONDS = 240
PEER_LIFETIME = 600


class DocumentTest(unittest.TestCase):
    def test_request_operations_keep_document_and_attribute_order(self):
        document = (b'<AccountSetup><Request Op="GetEmailAccts"/><Request Op="ChangePwd">'
                    b'<AccountSettings UserName="u" PasswordOld="o" Password="n"/></Request></AccountSetup>')
        operations = provisioning.read_request(document)
        self.assertEqual([o["number"] for o in operations], [2, 13])
        self.assertIsNone(operations[0]["body"])
        self.assertEqual(operations[1]["attribute_order"], ["UserName", "PasswordOld", "Password"])
        hidden = provisioning.masked(operations)[1]["attributes"]
        self.assertEqual(hidden, {"UserName": "u", "PasswordOld": "****", "Password": "****"})

    def test_request_outside_the_vocabulary_is_refused(self):
        for document in (b"<AccountSetup><Request Op='x'><Bogus/></Request></AccountSetup>",
                         b"<AccountSetup><Request Op='x' Bogus='1'/></AccountSetup>",
                         b"<Other/>", b"<AccountSetup>"):
            with self.assertRaises(provisioning.DocumentError):
                provisioning.read_request(document)

    def test_reply_document(self):
        text = provisioning.write_reply([{"op": 2, "elements": [
            {"tag": "EmailAccount", "attributes": {"Key": "k&1"}}]}, {"op": "GetAcctSettings"}])
        root = ET.fromstring(text)
        self.assertEqual([r.get("Op") for r in root], ["GetEmailAccts", "GetAcctSettings"])
        self.assertEqual(root[0][0].get("Key"), "k&1")
        with self.assertRaises(provisioning.DocumentError):
            provisioning.write_reply([{"op": 2, "elements": [{"tag": "Nope"}]}])

    def test_ccds_answers_from_the_tables(self):
        tables = {"providers": {"example.com": [{"tag": "provider", "attributes": {"name": "Ex"}}]},
                  "applications": {"244-91": [{"tag": "application", "attributes": {"code": "exp"}}]}}
        found = ET.fromstring(provisioning.ccds_answer(
            tables, [("operation", "ccds.provider.determineAccount"), ("address", "Me@Example.COM")]))
        self.assertEqual(found.get("status"), "1")
        self.assertEqual(found[0].get("name"), "Ex")
        missing = ET.fromstring(provisioning.ccds_answer(
            tables, [("operation", "ccds.application.getSupportedApplications"), ("mcc", "244")]))
        self.assertEqual(missing.get("status"), "404")
        self.assertEqual(len(missing), 0)


class AnswerTest(unittest.TestCase):
    def answer(self, state, document):
        return ET.fromstring(state.answer(document))

    def test_accounts_are_added_listed_and_deleted(self):
        state = provisioning.ProvisioningState({"accounts": [{"Key": "k1", "EmailAddress": "a@x"}],
                                                "response_codes": {"no@x": 212}})
        added = self.answer(state, b'<AccountSetup><Request Op="AddEmailAcct"><EmailAccount EmailAddress="b@x" '
                                   b'EmailPwd="pw"/></Request></AccountSetup>')
        self.assertEqual(added[0][0].get("Key"), "k2")
        self.assertEqual(added[0][0].get("Status"), "SUCCESS")
        refused = self.answer(state, b'<AccountSetup><Request Op="AddEmailAcct"><EmailAccount EmailAddress="no@x"/>'
                                     b'</Request></AccountSetup>')
        self.assertEqual(refused[0][0].get("ResponseCode"), "212")
        self.answer(state, b'<AccountSetup><Request Op="DeleteEmailAcct"><EmailAccount Key="k1"/></Request>'
                           b'</AccountSetup>')
        listed = self.answer(state, b'<AccountSetup><Request Op="GetEmailAccts"/></AccountSetup>')
        self.assertEqual([a.get("EmailAddress") for a in listed[0]], ["b@x"])
        # Passwords are not kept.
        self.assertIsNone(listed[0][0].get("EmailPwd"))

    def test_verification_checks_the_user(self):
        state = provisioning.ProvisioningState({"users": {"u": "p"}})
        good = self.answer(state, b'<AccountSetup><Request Op="ods.provision.verifyQXMCredentials">'
                                  b'<VerifyQXMCredentials UserName="u" Password="p"/></Request></AccountSetup>')
        bad = self.answer(state, b'<AccountSetup><Request Op="ods.provision.verifyQXMCredentials">'
                                 b'<VerifyQXMCredentials UserName="u" Password="x"/></Request></AccountSetup>')
        self.assertEqual(good[0][1].get("Status"), "SUCCESS")
        self.assertEqual(bad[0][0].get("ResponseCode"), "550")


class ServiceTest(unittest.TestCase):
    def test_https_get_is_answered_and_recorded(self):
        with tempfile.TemporaryDirectory() as directory:
            tables = os.path.join(directory, "tables.json")
            log = os.path.join(directory, "log.json")
            with open(tables, "w") as f:
                json.dump({"applications": {"244-91": [{"tag": "application", "attributes": {"code": "exp"}}]}}, f)
            process = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(TOOL, "gatewaysim.py"), "provisioning", "https", "--tables",
                 tables, "--cert-dir", directory, "--log", log, "--time-limit", str(PEER_LIFETIME)],
                stdout=subprocess.PIPE, text=True)
            try:
                ready = json.loads(process.stdout.readline())
                with open(ready["ca"], "rb") as f:
                    context = ssl.create_default_context(cadata=ssl.DER_cert_to_PEM_cert(f.read()))
                url = ("https://127.0.0.1:%d/svc/api/v1/rest/?operation=ccds.application.getSupportedApplications"
                       "&mcc=244&mnc=91&address=a%%26b@c" % ready["port"])
                request = urllib.request.Request(url, headers={"User-Agent": "probe"})
                with urllib.request.urlopen(request, context=context, timeout=OUTCOME_SECONDS) as answer:
                    root = ET.fromstring(answer.read())
                self.assertEqual(root.get("status"), "1")
                self.assertEqual(root[0].get("code"), "exp")
                with open(log) as f:
                    entry = json.load(f)["requests"][0]
                self.assertEqual(entry["path"], "/svc/api/v1/rest/")
                self.assertIn("address=a&b@c", entry["params"])
                self.assertEqual(entry["user_agent"], "probe")
            finally:
                process.terminate()
                process.wait(timeout=OUTCOME_SECONDS)
                process.stdout.close()


if __name__ == "__main__":
    unittest.main()
