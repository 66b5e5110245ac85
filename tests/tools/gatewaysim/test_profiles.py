"""The gateway simulator's profile module: requests read with struct, and
profiles built from descriptions, read back by Python's own XML parser."""

import os
import sys
import unittest
import xml.etree.ElementTree as ElementTree

TOOL = os.environ.get("GATEWAYSIM_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "gatewaysim")
sys.path.insert(0, TOOL)

import profiles  # noqa: E402

PROFILE = {"categories": [{"id": 1, "crc": "5", "settings": [["Interval", {"Override": "1"}, "30"],
                                                         ["Days", None, "1,0,1"]]},
                       {"id": 3, "crc": "77", "settings": [["F", [["B", "y"], ["A", "x&z"]], None]]}],
        "passcode": "p\"w", "webserver": "https://w/?a&b"}


class RequestTest(unittest.TestCase):
    def test_records(self):
        data = bytes.fromhex("010108000003" "020001" "0600030000004d" "020007")
        self.assertEqual(profiles.decode_request(data),
                         [{"category": 1}, {"category": 3, "crc": 77}, {"category": 7}])
        self.assertEqual(profiles.decode_request(bytes.fromhex("010108000000")), [])

    def test_malformed(self):
        for hex_text in ["0101080000", "020108000000", "010108000001", "010108000001050001",
                         "01010800000102000100", "0101080000010600030000"]:
            with self.subTest(request=hex_text), self.assertRaises(profiles.ProfileError):
                profiles.decode_request(bytes.fromhex(hex_text))


class ReplyTest(unittest.TestCase):
    def read(self, spec):
        root = ElementTree.fromstring(profiles.build_profile(spec))
        self.assertEqual(root.tag, "Profile")
        parts = []
        for setting in root.findall("AppSetting"):
            data = setting.find("Data")
            document = ElementTree.fromstring(bytes.fromhex("".join(data.text.split())))
            self.assertEqual(document.tag, "Quickmarch")
            parts.append((setting.get("ID"), data.get("CRC"),
                          [(e.tag, list(e.attrib.items()), (e.text or "").strip()) for e in document]))
        return (parts, root.find("CONNECTIONPOLICY").get("PASSCODE"), root.find("WebServer").text.strip())

    def test_layouts_carry_the_same_profile(self):
        expected = self.read(PROFILE)
        self.assertEqual(expected[0][0], ("1", "5", [("Interval", [("Override", "1")], "30"),
                                                     ("Days", [], "1,0,1")]))
        self.assertEqual(expected[0][1][2], [("F", [("B", "y"), ("A", "x&z")], "")])
        self.assertEqual(expected[1:], ('p"w', "https://w/?a&b"))
        for layout in [{"hex_line": 76}, {"indent": True}, {"indent": True, "hex_line": 10}]:
            with self.subTest(layout=layout):
                self.assertEqual(self.read(dict(PROFILE, **layout)), expected)

    def test_split_hex_lines(self):
        text = profiles.build_profile(dict(PROFILE, hex_line=76)).decode()
        data = text[text.index("<Data"):text.index("</Data>")]
        lines = [line for line in data.split("\n")[1:] if line.strip()]
        self.assertTrue(all(len(line) <= 76 for line in lines))
        self.assertEqual(len(lines[0]), 76)

    def test_declaration_and_trailer(self):
        text = profiles.build_profile({"trailer": "<?xml version=\"1.0\"?>"}).decode()
        self.assertTrue(text.startswith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Profile>"))
        self.assertTrue(text.endswith("</Profile><?xml version=\"1.0\"?>"))
        self.assertFalse(profiles.build_profile({"declaration": False}).startswith(b"<?xml"))


if __name__ == "__main__":
    unittest.main()
