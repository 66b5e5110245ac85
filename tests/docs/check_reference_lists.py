#!/usr/bin/python3
"""Every name a user looks up has a row in its reference table.

The lists come from the code: the bus methods from the D-Bus processors, the
command-line options from the option parser, the GetStatus keys from where
the status is filled in, the configuration keys from the configuration
reader's key tables. Each must be named in the first cell of a row of the
right table in docs/, and each such row must name something the code still
has. A table is found by the text of its header's first cell.

    check_reference_lists.py SOURCE_DIR
"""
import glob
import os
import re
import sys


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def sources(root, *patterns):
    for pattern in patterns:
        for path in sorted(glob.glob(os.path.join(root, pattern), recursive=True)):
            with open(path, encoding="utf-8") as f:
                yield os.path.relpath(path, root), f.read()


def bus_methods(root):
    names = set()
    for _, text in sources(root, "daemon/dbus/*.cpp"):
        # A processor names its member by SetMember in its constructor, or
        # hands it to a base that does: one literal, or one for each scope of
        # a settings pair. A constructor that hands the frame 0 for "is a
        # method" serves a signal.
        for frame, member in re.findall(r'ActionProcessorFW\(server, (\d),[^{]*\{\s*SetMember\("(\w+)"\)', text):
            if frame != "0":
                names.add(member)
        for literals in re.findall(r'Processor\w*\(server, (?:serverScope, )?("\w+"(?:, "\w+")?)\)', text):
            names.update(re.findall(r'"(\w+)"', literals))
        # Members one processor serves under several names.
        members = dict(re.findall(r'const char (k\w+)\[\] = "(\w+)";', text))
        for constant in re.findall(r"\bMethodFragment\((k\w+),", text):
            names.add(members[constant])
    # The table the bus test holds every served method to, Introspect with
    # them.
    served = read(root, "tests/daemon/dbus/QXMDbusTest.cpp")
    names.update(re.findall(r'\{(?:"[\w.]+"|DBUS_INTERFACE_\w+), "(\w+)", "[^"]*", "[^"]*"\}', served))
    # The platform RPC the process shell serves.
    names.update(re.findall(r'const char kRpcMethod\[\] = "(\w+)";', read(root, "daemon/corvaned/CorvaneEntry.cpp")))
    return names


def options(root):
    text = read(root, "daemon/corvaned/CorvaneEntry.cpp")
    short = re.search(r'getopt_long\(argc, argv, "([^"]*)"', text).group(1)
    names = {"-" + letter for letter in short if letter.isalnum()}
    names.update("--" + name for name in re.findall(r'\{"([\w-]+)", (?:no|required|optional)_argument', text))
    return names


def status_keys(root):
    names = set()
    for _, text in sources(root, "daemon/**/*.cpp", "Fernhook/**/*.cpp", "client_common/**/*.cpp"):
        names.update(re.findall(r'\b(?:status|result)\["(\w+)"\]\s*=', text))
    return names


def configuration_keys(root):
    text = read(root, "daemon/settings/CQXMSettings.cpp")
    names = set()
    for body in re.findall(r"\bk\w*Keys\[\] = \{(.*?)\};", text, re.S):
        # Rows take their key first; a plain list is keys alone.
        names.update(re.findall(r'\{"(\w+)"', body) if "{" in body else re.findall(r'"(\w+)"', body))
    names.update(re.findall(r'\bReadIniSetting\(\w+, "(\w+)"', text))
    names.update(re.findall(r'\bIniText\("(\w+)"\)', text))
    return names


def first_cells(markdown, header):
    """The code-quoted names in the first cells of the tables whose header's
    first cell is the text given."""
    names = set()
    in_table = False
    for line in markdown.splitlines() + [""]:
        line = line.strip()
        if not line.startswith("|"):
            in_table = None
            continue
        cell = line.strip("|").split("|")[0].strip()
        if in_table is None:
            in_table = cell == header
        elif in_table and not re.fullmatch(r"[:\- ]+", cell):
            # "`-u uid`" names the option -u.
            names.update(quoted.split()[0] for quoted in re.findall(r"`([^`]+)`", cell))
    return names


LISTS = [
    ("bus method", bus_methods, "docs/bus-interface.md", "Method"),
    ("GetStatus key", status_keys, "docs/bus-interface.md", "Status key"),
    ("command-line option", options, "docs/running.md", "Option"),
    ("configuration key", configuration_keys, "docs/running.md", "Key"),
]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    failures = []
    for what, extract, doc, header in LISTS:
        in_code = extract(root)
        if not in_code:
            failures.append("no %s found in the code: the extraction no longer matches it" % what)
            continue
        in_doc = first_cells(read(root, doc), header)
        for name in sorted(in_code - in_doc):
            failures.append("%s: the %s %s has no row in a table headed '%s'" % (doc, what, name, header))
        for name in sorted(in_doc - in_code):
            failures.append("%s: a row of the table headed '%s' names %s, which the code has no %s of" %
                            (doc, header, name, what))
        print("%d %ss, each with its row in %s" % (len(in_code), what, doc))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
