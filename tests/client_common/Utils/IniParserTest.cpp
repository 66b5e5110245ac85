#include "IniParser.h"

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "KillPoint.h"
#include "SqliteCli.h"

#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Python's configparser set up for the common ground of the two formats:
// '=' as the only delimiter, whole-line comments, duplicates allowed (the
// last one wins), no interpolation. configparser keeps the quotes of a
// quoted value, which the reader drops, so they are dropped here too.
const char kPeerScript[] = R"(
import configparser, sys
parser = configparser.ConfigParser(delimiters=('=',), comment_prefixes=('#', ';'), strict=False,
                                   interpolation=None, allow_no_value=True)
parser.read(sys.argv[1])
probes = sys.argv[2:]
for section, key in zip(probes[0::2], probes[1::2]):
    if parser.has_section(section) and parser.has_option(section, key):
        value = parser.get(section, key) or ''
        print('=' + (value[1:-1] if value.startswith('"') else value))
    else:
        print('-')
)";

class IniParserTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTestDir("ini");
        path_ = dir_ + "/corvane.conf";
    }

    void Write(const std::string& text, const std::string& path = "")
    {
        std::ofstream(path.empty() ? path_ : path, std::ios::binary) << text;
    }

    std::string Read() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> DirectoryEntries() const
    {
        std::vector<std::string> names;
        DIR* dir = opendir(dir_.c_str());
        while (dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(dir);
        return names;
    }

    // Text lookup; the result buffer holds exactly 128 bytes so that any
    // write past it is caught.
    std::pair<int, std::string> Text(const char* section, const char* key) const
    {
        std::vector<char> buffer(128, '\0');
        int result = IniParser_GetValue(path_.c_str(), section, key, buffer.data(), 0);
        return {result, std::string(buffer.data())};
    }

    // What configparser reads for each (section, key): "=value" or "-".
    std::vector<std::string> PeerValues(const std::vector<std::pair<std::string, std::string>>& probes)
    {
        std::string script = dir_ + "/peer.py";
        Write(kPeerScript, script);
        std::string command = std::string(CORVANE_PYTHON) + " " + script + " " + path_;
        for (const auto& probe : probes)
            command += " '" + probe.first + "' '" + probe.second + "'";
        FILE* pipe = popen(command.c_str(), "r");
        std::vector<std::string> lines;
        char line[512];
        while (pipe != nullptr && fgets(line, sizeof line, pipe) != nullptr) {
            lines.emplace_back(line);
            lines.back().pop_back();
        }
        EXPECT_TRUE(pipe != nullptr && pclose(pipe) == 0) << command;
        remove(script.c_str());
        return lines;
    }

    std::string dir_;
    std::string path_;
};

struct AgreementCase {
    const char* name;
    const char* text;
    std::vector<std::pair<std::string, std::string>> probes;
};

TEST_F(IniParserTest, ReadsOrdinaryFilesLikeConfigparser)
{
    const AgreementCase cases[] = {
        {"sections",
         "[Server]\nurl = http://gw.example.net:8080/push\nloglevel = 3\n[Other]\nurl = other\n",
         {{"Server", "url"}, {"Server", "loglevel"}, {"Other", "url"}, {"Other", "loglevel"},
          {"Server", "missing"}, {"Missing", "url"}}},
        {"comments and blanks",
         "# written by hand\n; another comment\n\n[Server]\n# url = commented out\nlogsize\t=\t1000   \n"
         "name=value with  inner spaces\nempty =\nflag\nexpr = a=b\nhash = x#y\n\n[Tail]\nk = v\n",
         {{"Server", "url"}, {"Server", "logsize"}, {"Server", "name"}, {"Server", "empty"},
          {"Server", "flag"}, {"Server", "expr"}, {"Server", "hash"}, {"Tail", "k"}}},
        {"quoted values",
         "[Server]\npassword = \"p@ss w0rd \"\ntitle = \"x\"\nblank = \"\"\nlone = \"\n",
         {{"Server", "password"}, {"Server", "title"}, {"Server", "blank"}, {"Server", "lone"}}},
        {"duplicates",
         "[Server]\nloglevel = 1\nLogFile = 1\n[Other]\nloglevel = 9\n[Server]\nloglevel = 4\nLOGLEVEL = 5\n",
         {{"Server", "loglevel"}, {"Server", "logfile"}, {"Other", "loglevel"}}},
        {"CRLF and no final line end",
         "[Server]\r\nurl = a\r\n\r\nlogkeep = 7",
         {{"Server", "url"}, {"Server", "logkeep"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.text);
        std::vector<std::string> peer = PeerValues(c.probes);
        ASSERT_EQ(peer.size(), c.probes.size());
        for (size_t i = 0; i < peer.size(); ++i) {
            const auto& probe = c.probes[i];
            auto [result, value] = Text(probe.first.c_str(), probe.second.c_str());
            std::string ours = result > 0 ? "=" + value : result == 0 ? "-" : "error";
            EXPECT_EQ(ours, peer[i]) << probe.first << "/" << probe.second;
        }
    }
}

std::string WithNul(const std::string& before, const std::string& after)
{
    return before + std::string(1, '\0') + after;
}

struct QuirkCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    int result;
    std::string value;
};

TEST_F(IniParserTest, OwnRulesOfTheFormat)
{
    const std::string longKey(129, 'k');
    const QuirkCase cases[] = {
        {"cut at the last ';'", "[Server]\nlogsize = 1000 ; bytes\n", "Server", "logsize", 1, "1000"},
        {"';' inside quotes", "[Server]\nv = \"a;b\"\n", "Server", "v", 1, "a;b"},
        {"only the last ';' cuts", "[Server]\nv = 1 ; c ; d\n", "Server", "v", 1, "1 ; c"},
        {"'=' after '=' skipped", "[Server]\nurl==x\n", "Server", "url", 1, "x"},
        {"duplicates are counted", "[Server]\nk = 1\nk = 2\n", "Server", "k", 2, "2"},
        {"header with trailing text", "[Server] ; main\nurl = a\n", "Server", "url", 0, ""},
        {"header followed by a blank", "[Server] \nurl = a\n", "Server", "url", 0, ""},
        {"header ignores case", "  [server]\nurl = a\n", "Server", "url", 1, "a"},
        {"'%' starts a comment", "[Server]\n%k = 1\n", "Server", "%k", 0, ""},
        {"keys before the first header", "url = top\n[Server]\nurl = s\n", "", "url", 1, "top"},
        {"a line without '=' is an empty key", "[Server]\nflag\n", "Server", "flag", 1, ""},
        {"last line without line end", "[Server]\nloglevel = 3", "Server", "loglevel", 1, "3"},
        {"a lone quote", "[Server]\nv = \"\n", "Server", "v", 1, ""},
        {"text stops at 127 characters", "[Server]\n=" + std::string(128, 'v') + "\n", "Server", "", 1,
         std::string(127, 'v')},
        // Pieces of 129 characters: the rest of a line never reads as a line
        // of its own, whatever it looks like.
        {"the rest of a long value", "[Server]\npad = " + std::string(123, 'x') + "piece = 7\n", "Server",
         "piece", 0, ""},
        {"a long value is cut", "[Server]\npad = " + std::string(200, 'x') + "\n", "Server", "pad", 1,
         std::string(123, 'x')},
        {"the rest of a long comment", "[Server]\n#" + std::string(128, '-') + "url = http://evil.example/\n",
         "Server", "url", 0, ""},
        {"the rest of a long header", "[" + std::string(128, 'x') + "[Server]\nurl = evil\n", "Server", "url", 0,
         ""},
        {"a key cut short", "[Server]\n" + longKey + "k = 1\n", "Server", longKey.c_str(), 0, ""},
        {"blanks decide nothing", "[Server]\n" + std::string(140, ' ') + "url = a\n", "Server", "url", 1, "a"},
        {"a full piece and its line end", "[Server]\nk = " + std::string(125, 'v') + "\nnext = 2\n", "Server",
         "next", 1, "2"},
        {"a NUL byte is a byte", WithNul("[Server]\nnote = a", "b\n[Other]\nurl = o\n"), "Other", "url", 1, "o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.text);
        auto [result, value] = Text(c.section, c.key);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(value, c.value);
    }
}

// The lines as the reader takes them, one entry per line of the text:
// number, kind, cut, in the section, and the header or key.
TEST(IniParserLinesTest, EachLineAsTheReaderTakesIt)
{
    const std::string text = "top = 1\r\n"
                             "# note\n"
                             "\n"
                             "[Server] \n"
                             "[server]\n"
                             "flag\n" +
                             std::string(140, ' ') + "url = a\n" + "pad = " + std::string(200, 'x') + "\n" +
                             "k = " + std::string(125, 'v') + "\n" + "[Other]\n" + "last = 2";
    std::vector<std::string> lines;
    IniParser_Lines(text, "Server", [&](const IniLineInfo& line) {
        static const char* const kKinds[] = {"blank", "comment", "header", "key"};
        lines.push_back(std::to_string(line.number) + " " + kKinds[line.kind] + (line.cut ? " cut" : "") +
                        (line.inSection ? " in" : "") + (line.hasEquals ? " =" : "") + " [" + line.header +
                        line.key + "] " + std::to_string(line.text.size()));
    });
    const std::vector<std::string> expected = {
        "1 key = [top] 7",
        "2 comment [] 6",
        "3 blank [] 0",
        // The header is matched from its '[' to the line end.
        "4 header [[Server] ] 9",
        "5 header in [[server]] 8",
        "6 key in [flag] 4",
        "7 key in = [url] 147",
        "8 key cut in = [pad] 206",
        "9 key in = [k] 129",
        "10 header [[Other]] 7",
        "11 key = [last] 8",
    };
    EXPECT_EQ(lines, expected);
    lines.clear();
    IniParser_Lines(std::string(), "Server", [&](const IniLineInfo&) { lines.push_back("line"); });
    EXPECT_TRUE(lines.empty());
}

TEST_F(IniParserTest, ConvertsByType)
{
    Write("[S]\nbyte = -5\nnum =  42abc\nneg = -17\nword = abc\nnone =\nhuge = 99999999999\n"
          "real = 2.5e3\nyes = Yes\ntrue = true\nt = T\nno = no\none = 1\n");
    struct { const char* key; int type; int32_t expected; } integers[] = {
        {"num", 2, 42}, {"neg", 3, -17}, {"word", 4, 0}, {"none", 5, 0}, {"huge", 2, INT32_MAX},
        {"yes", 7, 1}, {"true", 7, 1}, {"t", 7, 1}, {"no", 7, 0}, {"one", 7, 0}, {"none", 7, 0},
    };
    for (const auto& i : integers) {
        int32_t value = 12345;
        EXPECT_EQ(IniParser_GetValue(path_.c_str(), "S", i.key, &value, i.type), 1) << i.key;
        EXPECT_EQ(value, i.expected) << i.key << " as type " << i.type;
    }

    int8_t small = 0;
    EXPECT_EQ(IniParser_GetValue(path_.c_str(), "S", "byte", &small, 1), 1);
    EXPECT_EQ(small, -5);

    // A result buffer without alignment: the double is copied into it.
    alignas(8) unsigned char raw[1 + sizeof(double)] = {};
    EXPECT_EQ(IniParser_GetValue(path_.c_str(), "S", "real", raw + 1, 6), 1);
    double real;
    memcpy(&real, raw + 1, sizeof real);
    EXPECT_EQ(real, 2500.0);

    int32_t unused = 77;
    EXPECT_EQ(IniParser_GetValue(path_.c_str(), "S", "num", &unused, 9), -1);
    EXPECT_EQ(IniParser_GetValue(path_.c_str(), "S", "absent", &unused, 9), 0);
    IniRequest noKey = {nullptr, &unused, 2, 0};
    EXPECT_EQ(IniParser_GetValue(path_.c_str(), "S", &noKey), -1);
}

TEST_F(IniParserTest, IntegerListStopsAtItsBound)
{
    Write("[S]\nlist = 1, 2\t3,,-4  5\n");
    // Exactly as many entries as the bound allows: a write past them is caught.
    std::vector<int32_t> two(2, -99);
    IniRequest bounded = {"list", two.data(), 8, 2};
    EXPECT_EQ(IniParser_GetValue(path_.c_str(), "S", &bounded), 1);
    EXPECT_EQ(two, (std::vector<int32_t>{1, 2}));

    std::vector<int32_t> room(8, -99);
    EXPECT_EQ(IniParser_GetValue(path_.c_str(), "S", "list", room.data(), 8, 8), 1);
    EXPECT_EQ(room, (std::vector<int32_t>{1, 2, 3, -4, 5, -99, -99, -99}));

    int32_t none = -99;
    EXPECT_EQ(IniParser_GetValue(path_.c_str(), "S", "list", &none, 8), 1);
    EXPECT_EQ(none, -99);
}

TEST_F(IniParserTest, MissingFileAndReadError)
{
    EXPECT_EQ(Text("Server", "url").first, -1);
    // A directory opens for reading but fails on the first read.
    std::string sub = dir_ + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    char buffer[128];
    EXPECT_EQ(IniParser_GetValue(sub.c_str(), "Server", "url", buffer, 0), -2);
}

struct RewriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

TEST_F(IniParserTest, SetValueRewritesOnlyTheKey)
{
    const RewriteCase cases[] = {
        {"replace in place", "# top\n[Server]\nurl = old ; c\nloglevel=3 ; kept\n[Other]\nurl = keep\n",
         "Server", "url", "new", "# top\n[Server]\nurl = new\nloglevel=3 ; kept\n[Other]\nurl = keep\n"},
        {"add before the next header", "[Server]\nloglevel = 3\n\n[Other]\nx = 1\n", "Server", "url", "u",
         "[Server]\nloglevel = 3\n\nurl = u\n[Other]\nx = 1\n"},
        {"add the section", "[Other]\nx = 1\n", "Server", "url", "u", "[Other]\nx = 1\n[Server]\nurl = u\n"},
        {"file ends inside the section", "[Other]\nx = 1\n[Server]\nloglevel = 3", "Server", "url", "u",
         "[Other]\nx = 1\n[Server]\nloglevel = 3\nurl = u\n"},
        {"empty file", "", "Server", "url", "u", "[Server]\nurl = u\n"},
        {"names ignore case", "[server]\r\nURL = old\r\n", "Server", "url", "new", "[server]\r\nURL = new\n"},
        {"every duplicate takes the value", "[Server]\nurl = a\n[Other]\nurl = b\n[Server]\nurl = c\n", "Server",
         "url", "n", "[Server]\nurl = n\n[Other]\nurl = b\n[Server]\nurl = n\n"},
        {"quoted value", "[Server]\n", "Server", "title", "\"a;b\"", "[Server]\ntitle = \"a;b\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.before);
        ASSERT_EQ(IniParser_SetValue(path_.c_str(), c.section, c.key, c.value), 0);
        EXPECT_EQ(Read(), c.after);
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"corvane.conf"});
    }

    // The rest of a long comment stays comment; a long line replaced goes
    // whole; a NUL byte is copied with its line.
    struct { const char* name; std::string before; const char* section; std::string after; } kept[] = {
        {"comment past the piece", "[Server]\n#" + std::string(128, '-') + "url = http://evil.example/\n", "Server",
         "[Server]\n#" + std::string(128, '-') + "url = http://evil.example/\nurl = good\n"},
        {"long value replaced whole", "[Server]\nurl = " + std::string(200, 'x') + "\nnext = 1\n", "Server",
         "[Server]\nurl = good\nnext = 1\n"},
        {"NUL byte kept", WithNul("[Server]\nnote = a", "b\n[Other]\nurl = o\n"), "Other",
         WithNul("[Server]\nnote = a", "b\n[Other]\nurl = good\n")},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.name);
        Write(c.before);
        ASSERT_EQ(IniParser_SetValue(path_.c_str(), c.section, "url", "good"), 0);
        EXPECT_EQ(Read(), c.after);
        EXPECT_EQ(Text(c.section, "url"), std::make_pair(1, std::string("good")));
    }

    // Lines of any length outside the key are kept as they were.
    const std::string untouched = "[Other]\nnote = " + std::string(200, 'n') + "\n[Server]\r\n";
    Write(untouched + "url = a\n");
    ASSERT_EQ(IniParser_SetValue(path_.c_str(), "Server", "url", "b"), 0);
    EXPECT_EQ(Read(), untouched + "url = b\n");
}

TEST_F(IniParserTest, SetValueResultReadsBackInConfigparser)
{
    Write("# settings\n[Server]\nurl = http://old\nloglevel = 2\n[Other]\nurl = other\n");
    ASSERT_EQ(IniParser_SetValue(path_.c_str(), "Server", "url", "https://gw.example.net/x"), 0);
    ASSERT_EQ(IniParser_SetValue(path_.c_str(), "Server", "logsize", "4096"), 0);
    ASSERT_EQ(IniParser_SetValue(path_.c_str(), "Extra", "eid", "A1B2"), 0);
    std::vector<std::string> peer = PeerValues(
        {{"Server", "url"}, {"Server", "loglevel"}, {"Server", "logsize"}, {"Other", "url"}, {"Extra", "eid"}});
    EXPECT_EQ(peer, (std::vector<std::string>{"=https://gw.example.net/x", "=2", "=4096", "=other", "=A1B2"}));
    EXPECT_EQ(Text("Server", "logsize"), std::make_pair(1, std::string("4096")));
}

TEST_F(IniParserTest, SetValueRefusesWhatCannotBeReadBack)
{
    const std::string original = "[Server]\nurl = a\n";
    Write(original);
    const std::string tooLong(130, 'v');
    struct { const char* section; const char* key; const char* value; } refused[] = {
        {"Server", "url", "a\nb"},      {"Server", "url", "x ; y"},  {"Server", "url", " lead"},
        {"Server", "url", "trail "},    {"Server", "a=b", "v"},      {"Server", "[url", "v"},
        {"Server", "#url", "v"},        {"Server", "url", tooLong.c_str()}, {"Se\nrver", "url", "v"},
        {nullptr, "url", "v"},          {"Server", nullptr, "v"},    {"Server", "url", nullptr},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(IniParser_SetValue(path_.c_str(), r.section, r.key, r.value), -1)
            << (r.key ? r.key : "null") << " = " << (r.value ? r.value : "null");
    }
    EXPECT_EQ(Read(), original);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"corvane.conf"});
}

// A rewrite killed before its rename leaves the file as it was; the next
// rewrite in the directory sweeps the temporary away.
TEST_F(IniParserTest, KilledRewriteLeavesTheFileAndItsTemporaryIsSwept)
{
    const std::string original = "[Server]\nurl = a\n";
    Write(original);
    int status = ExitStatusOf([&] {
        ArmKillPoint(KillCall::Rename);
        IniParser_SetValue(path_.c_str(), "Server", "url", "b");
        _exit(7);
    });
    ASSERT_EQ(status, -1) << "the rewrite was not killed";
    EXPECT_EQ(Read(), original);
    EXPECT_EQ(DirectoryEntries().size(), 2u);

    ASSERT_EQ(IniParser_SetValue(path_.c_str(), "Server", "logsize", "9"), 0);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"corvane.conf"});
    EXPECT_EQ(Read(), "[Server]\nurl = a\nlogsize = 9\n");
}

TEST_F(IniParserTest, SetValueFailureLeavesTheFileWhole)
{
    // A missing file is not created.
    EXPECT_EQ(IniParser_SetValue(path_.c_str(), "Server", "url", "u"), -1);
    EXPECT_TRUE(DirectoryEntries().empty());

    // A write that fails part way (the file size limit stops the temporary
    // file at 64 bytes) leaves the original and no temporary file behind.
    std::string original = "[Server]\n";
    for (int i = 0; i < 20; ++i)
        original += "key" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
    Write(original);
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = IniParser_SetValue(path_.c_str(), "Server", "key3", "changed");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Read(), original);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"corvane.conf"});

    // With room to write, the rewrite succeeds and keeps the file's mode.
    ASSERT_EQ(IniParser_SetValue(path_.c_str(), "Server", "key3", "changed"), 0);
    struct stat status;
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(Text("Server", "key3"), std::make_pair(1, std::string("changed")));
}

}  // namespace
