#!/usr/bin/python3
"""Writes the reply fixtures of the provisioning tests with the gateway
simulator's own writers (tools/gatewaysim/provisioning.py), one document per
operation, into fuzz/corpus/replies (online services) and fuzz/corpus/ccds
(client deployment). The tests read them from there; run again after a
change here and commit the result."""
import base64
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tools", "gatewaysim"))

import provisioning  # noqa: E402


def el(tag, text=None, children=(), **attributes):
    return {"tag": tag, "attributes": attributes, "text": text, "children": list(children)}


ACCOUNTS = [
    el("EmailAccount", Key="k1", EmailAddress="one@example.com", EmailPwd="pw1", Server="imap.example.com",
       Port="993", Type="imap", ServerMsgs="Del", SSL="true", EmailUser="one", SyncGAL="All",
       features="0x21", OutOfOfficeMsg="away", OutOfOfficeStart="100", OutOfOfficeEnd="200"),
    el("EmailAccount", Key="k2", EmailAddress="two@example.com", Type="CORPORATE", ServerMsgs="Leave",
       SSL="false", features="3 ", Error="stale"),
    el("EmailAccount", Key="k3", EmailAddress="three@example.com", Type="POP3", features="FFFFFFFF"),
]

REPLIES = {
    "op02_accounts": [{"op": 2, "elements": ACCOUNTS}],
    "op02_op11_accounts_settings": [
        {"op": 2, "elements": ACCOUNTS[:1]},
        {"op": 11, "elements": [el("AccountSettings", Status="SUCCESS", PostalCode="00100", Lang="FI",
                                   City="Helsinki", CanChangePwd="TRUE")]},
    ],
    "op03_edit": [{"op": 3, "elements": [el("EmailAccount", Key="k9", Status="success", NeedsDetails="true",
                                            ServerList="a.example.com,,b.example.com", ResponseCode="210")]}],
    "op04_add": [{"op": 4, "elements": [el("EmailAccount", Key="k10", Provider="Example", MailboxDisplayName="Box",
                                           Terms="t1,t2", EmailUser="u", UserDisplayName="User",
                                           Status="FAILED_EXIST", ResponseCode="212", Error="exists")]}],
    "op05_delete": [{"op": 5, "elements": [el("EmailAccount", Key="k11", Status="SUCCESS")]}],
    "op06_set_password": [{"op": 6, "elements": [el("AccountSettings", Status="SUCCESS")]}],
    "op07_edit_settings": [{"op": 7, "elements": [el("AccountSettings", Status="FAILED", Error="bad zip")]}],
    "op08_temp_password": [{"op": 8, "elements": [el("AccountSettings", Status="SUCCESS")]}],
    "op09_forget_password": [{"op": 9, "elements": [el("AccountSettings", Status="FAILED_RESOLVE")]}],
    "op10_create_password": [{"op": 10, "elements": [el("AccountSettings", Status="SUCCESS")]}],
    "op11_settings": [{"op": 11, "elements": [el("AccountSettings", Status="SUCCESS", PostalCode="00100",
                                                 Timezone="+2", Lang="FI", Address1="Street 1", Address2="B",
                                                 City="Helsinki", State="Uusimaa", Country="FI",
                                                 CanChangePwd="true")]}],
    "op12_terms": [{"op": 12, "elements": [el("TermsConditions", base64.b64encode(b"Use it kindly.").decode(),
                                              Status="SUCCESS")]}],
    "op13_change_password": [{"op": 13, "elements": [el("AccountSettings", Status="SUCCESS")]}],
    "op14_verify": [{"op": 14, "elements": [el("AccountSettings", Status="SUCCESS", ResponseCode="212"),
                                            el("VerifyQXMCredentials", Status="FAILED", ResponseCode="550",
                                               Error="no such user")]}],
    "op15_address": [{"op": 15, "elements": [el("CCDS", Status="FAILED_RESOLVE", ResponseCode="404",
                                                Error="unknown domain")]}],
    "op16_lookup": [{"op": 16, "elements": [el("Settings", Status="SUCCESS", Overflow="1"),
                                            el("Match", LName="Doe", FName="Jane", Email="jane@example.com",
                                               ID="7", Company="Example"),
                                            el("Match", LName="Roe", FName="Rick", Mobile="+358401")]}],
    "op23_create_service": [{"op": 23, "elements": [el("AccountSettings", Status="SUCCESS", QXMUser="qu",
                                                       QXMPwd="qp", EmailKey="ek", Provider="Example",
                                                       MailboxDisplayName="Box", Terms="t1,t2",
                                                       NeedsDetails="true", Server="mail.example.com",
                                                       Port="995", Type="POP3", EmailUser="eu",
                                                       ResponseCode="210")]}],
    "op24_service_codes": [{"op": 24, "elements": [
        el("AccountSettings", Status="SUCCESS"),
        el("Feature", "on", name="EMAIL"),
        el("Feature", "7", name="SYNC"),
        el("Account", status="550", create="no"),
        el("Terms", "t1,t2,t1"),
    ]}],
    "validation": [{"op": 1, "elements": [el("Validation", Status="success")]}],
    "validation_null": [{"op": 1, "elements": [el("Validation", Status="SUCCESS"), el("NULL")]}],
    "unknown_op": [{"op": "NoSuchOperation", "elements": [el("AccountSettings", Status="SUCCESS", City="X")]}],
}

CCDS = {
    "provider": (1, [el("provider", None, [
        el("account", None, [el("security", ssl="1")], username="alice", password="pw"),
        el("incoming", None, [el("security", ssl="0")], protocol="pop", server="pop.example.com", port="110"),
        el("incoming", None, [el("security", ssl="1", auth="2")], protocol="imap", server="imap.example.com",
           port="993", preferred="1", username="alice"),
        el("outgoing", None, [el("security", ssl="1")], protocol="smtp", server="smtp.example.com", port="465"),
        el("title", "Example Mail"),
    ], name="Example", code="ex")]),
    "applications": (1, [el("application", None, [el("title", "Mail")], code="mail", name="Mail"),
                         el("application", None, [el("description", "Express")], code="exp", name="Express")]),
    "not_found": (404, []),
}


def main():
    replies = os.path.join(HERE, "fuzz", "corpus", "replies")
    ccds = os.path.join(HERE, "fuzz", "corpus", "ccds")
    for name, responses in REPLIES.items():
        with open(os.path.join(replies, name + ".xml"), "wb") as f:
            f.write(provisioning.write_reply(responses))
    with open(os.path.join(replies, "empty.xml"), "wb") as f:
        f.write(provisioning.write_reply([]))
    for name, (status, elements) in CCDS.items():
        with open(os.path.join(ccds, name + ".xml"), "wb") as f:
            f.write(provisioning.write_ccds(status, elements))


if __name__ == "__main__":
    main()
