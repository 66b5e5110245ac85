// The device's frame codec against the gateway simulator's, which is written
// apart from it: random item trees both ways, and frames over a real TCP
// connection as the simulator cuts them.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FramePipe.h"
#include "IPPipeParser.h"
#include "IPPipeWriter.h"
#include "PeerProcess.h"
#include "RecordingImplementor.h"
#include "SimulatorRun.h"
#include "StringPtr.h"

namespace {

std::string TempPath(const std::string& name)
{
    return SimulatorTempPath(name);
}

// Each call has its own pipe and stream, so no bytes carry over from one frame to the next. A
// frame that claims more bytes than the string holds meets the pipe's default failure, SOCKET_EOF.
DSRESULT ParseFrame(const std::string& bytes, CRecordingImplementor& record)
{
    CFramePipe pipe(bytes);
    CIPPipeInputStream in(&pipe);
    return CIPPipeParser::Parse(in, record, nullptr);
}

TEST(CodecAgreementTest, SimulatorFramesReadAlike)
{
    std::vector<std::string> lines = Lines(RunSimulator("frames random --seed 11 --count 120", ""));
    ASSERT_EQ(lines.size(), 120u);
    for (const std::string& line : lines) {
        // A line is the expected text, a tab, then the frame in hex. The tab must be found before
        // the line is split, since npos + 1 wraps to 0 and the whole line would be taken as hex.
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        CRecordingImplementor record(CRecordingImplementor::CONTAINERS_LENIENT);
        ASSERT_EQ(ParseFrame(FromHex(line.substr(tab + 1)), record), 0);
        EXPECT_EQ(record.Text(), line.substr(0, tab));
    }
}

// Random trees built with the device's writer, with their expected text.
class TreeBuilder {
public:
    explicit TreeBuilder(unsigned seed) : m_Random(seed), m_Writer(&m_Tags) {}

    // Returns the frame's bytes and puts the expected text in the argument, both made from the
    // same random choices. The order of calls matters, because every call moves the one generator
    // on.
    std::string Frame(std::string& text)
    {
        CIPPipeTagList items;
        std::string inner = Items(0, items);
        // One frame in three is wrapped in MSG. With 0 as the outer tag, the expected text is the
        // bare item list without an enclosing name.
        int outer = Pick(3) == 0 ? IPPIPETAG_MSG : 0;
        CByteArrayVector pieces;
        EXPECT_EQ(m_Writer.BuildFrame(pieces, outer, items, nullptr), 0);
        text = outer ? "MSG(" + inner + ")" : inner;
        return BytesOf(pieces);
    }

private:
    // Gives a number from 0 to n - 1. n must be at least 1, since 0 would wrap the upper bound
    // around to the largest unsigned value.
    unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_Random); }

    std::string Name(int tag, int index)
    {
        CMGString<char>* name = nullptr;
        EXPECT_EQ(m_Tags.GetTagName(tag, index, name), 0);
        // The text is copied out before the name is deleted, because the pointer reaches into the
        // string that GetTagName handed over.
        std::string text = CMGStringPtr<char>(*name).GetPointer();
        delete name;
        return text;
    }

    // Fills the list and builds the text in step, so both describe the same items in the same
    // order. Containers are chosen only below depth 4, which ends the recursion: items nest at
    // most five levels deep, counted from depth 0.
    std::string Items(int depth, CIPPipeTagList& list)
    {
        static const int kContainers[] = {IPPIPETAG_CON, IPPIPETAG_AUTH, IPPIPETAG_TST, IPPIPETAG_DEF,
                                          IPPIPETAG_CRED};
        static const int kLeaves[] = {IPPIPETAG_STAT, IPPIPETAG_DID, IPPIPETAG_PNG, IPPIPETAG_SPK,
                                      IPPIPETAG_DAT, IPPIPETAG_LOOP, IPPIPETAG_CRED2 + 3, IPPIPETAG_SPK256};
        std::string text;
        // Every list has 1 to 4 items, so a container made here is never empty.
        for (unsigned n = 1 + Pick(4); n > 0; --n) {
            if (!text.empty())
                text += ",";
            if (depth < 4 && Pick(3) == 0) {
                int tag = kContainers[Pick(5)];
                // CRED gets an index from 1 to 3 and the other containers get 0. The same index
                // goes into the tag and into its printed name, which keeps the two sides
                // comparable.
                int index = tag == IPPIPETAG_CRED ? 1 + static_cast<int>(Pick(3)) : 0;
                CIPPipeTagList children;
                std::string inner = Items(depth + 1, children);
                CByteArray* block = nullptr;
                // The children are encoded first, because their finished block is the value of the
                // container tag around them.
                EXPECT_EQ(m_Writer.GetTagBlock(children, block, nullptr), 0);
                list.Add(new CIPPipeTag(tag, block, index));
                text += Name(tag, index) + "(" + inner + ")";
            } else {
                bool part = Pick(6) == 0;
                int tag = part ? IPPIPETAG_PART : kLeaves[Pick(8)];
                int index = part ? static_cast<int>(Pick(4)) : 0;
                // One leaf in twenty has 65530 to 70029 bytes, a range that crosses 65535, the
                // largest 16-bit number. The others have 1 to 200 bytes.
                size_t size = Pick(20) == 0 ? 65530 + Pick(4500) : 1 + Pick(200);
                std::string value(size, '\0');
                for (char& c : value)
                    c = static_cast<char>(Pick(256));
                list.Add(new CIPPipeTag(tag, NewArray(value), index));
                text += Name(tag, index) + "=" + ToHex(value);
            }
        }
        return text;
    }

    std::mt19937 m_Random;
    // The writer is constructed with a pointer to these tags, so they are declared before it: they
    // are built first and destroyed last.
    CIPPipeTags m_Tags;
    CIPPipeWriter m_Writer;
};

TEST(CodecAgreementTest, DeviceFramesReadAlikeBySimulator)
{
    TreeBuilder builder(23);
    std::vector<std::string> expected;
    std::string input;
    for (int i = 0; i < 120; ++i) {
        std::string text;
        // Frame sets the text as a side effect, so it must run before the text is stored. Each
        // frame becomes one line of input, which lets answer i be compared with expected text i.
        input += ToHex(builder.Frame(text)) + "\n";
        expected.push_back(text);
    }
    std::vector<std::string> lines = Lines(RunSimulator("frames decode", input));
    // The counts must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << i;
}

// The transport's exact read over a connected socket.
class CSocketPipe : public CIPPipeReadInterface {
public:
    // The descriptor is only borrowed: the fixture opens it and closes it.
    explicit CSocketPipe(int fd) : m_Fd(fd) {}

    DSRESULT PrvRead(unsigned char* buffer, long length) override
    {
        long done = 0;
        // One recv may return less than was asked for, so the loop goes on until the count is
        // full. A read of 5 bytes that arrive as 2 and then 3 takes two rounds, and a length of 0
        // returns at once without touching the socket.
        while (done < length) {
            struct pollfd ready = {m_Fd, POLLIN, 0};
            // The deadline holds for each wait and not for the whole read, so a frame that
            // trickles in may take longer in total.
            if (poll(&ready, 1, kOutcomeDeadlineMs) != 1)
                return SOCKET_TIMEOUT;
            ssize_t got = recv(m_Fd, buffer + done, static_cast<size_t>(length - done), 0);
            if (got < 0 && errno == EINTR)
                continue;
            // A return of 0 means the peer closed its side. That and the remaining receive errors
            // are reported alike as the end of the stream.
            if (got <= 0)
                return SOCKET_EOF;
            done += got;
        }
        return 0;
    }

private:
    int m_Fd;
};

class SimulatorConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { m_LogPath = TempPath("log.json"); }
    void TearDown() override
    {
        // The descriptor stays -1 until Start has opened a socket, so a test that failed earlier
        // closes nothing here.
        if (m_Fd >= 0)
            close(m_Fd);
        m_Simulator.Stop();
        unlink(m_LogPath.c_str());
        unlink((m_LogPath + ".scenario").c_str());
    }

    void Start(const std::string& scenario)
    {
        std::string scenarioPath = m_LogPath + ".scenario";
        // The temporary stream closes its file at the end of this statement, so the scenario is
        // complete on disk before the simulator is started.
        std::ofstream(scenarioPath) << scenario;
        ASSERT_TRUE(m_Simulator.Start({CORVANE_PYTHON, CORVANE_GATEWAYSIM, "serve", "--scenario", scenarioPath,
                                       "--log", m_LogPath, "--time-limit", std::to_string(kPeerLifetimeSeconds)}));
        size_t at = m_Simulator.ReadyLine().find("\"port\": ");
        ASSERT_NE(at, std::string::npos) << m_Simulator.ReadyLine();
        // The ready line carries the port the simulator listens on. The 8 skips the characters of
        // "port": with its quotes, colon and space, and atoi stops at the first character that is
        // not a digit.
        int port = atoi(m_Simulator.ReadyLine().c_str() + at + 8);
        m_Fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(m_Fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    }

    std::string ReadLog()
    {
        std::ifstream in(m_LogPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    PeerProcess m_Simulator;
    std::string m_LogPath;
    int m_Fd = -1;
};

TEST_F(SimulatorConnectionTest, FramesCutAnyWayReadWhole)
{
    Start(R"({"script": [
        {"send": [[["PNG", "600"]]], "split": "bytes"},
        {"send": [[["CON", [["STAT", "0"], ["PNG", "60"]]]], [["NFY", "x"]]]},
        {"send": [[["MSG", [["HDR", "h"], ["DAT", "data"]]]]], "split": [5, 1, 3], "pause": 0.01},
        {"send": [[["PNG", "600"]]], "truncate": "half", "then": "close"}]})");
    CSocketPipe pipe(m_Fd);
    // One stream reads all the frames in turn. Reading a byte too many or too few in one frame
    // would therefore spoil the next.
    CIPPipeInputStream in(&pipe);
    // Values are shown as the hex of their characters: "600" is 36 30 30, which gives PNG=363030.
    const char* expected[] = {"PNG=363030", "CON(STAT=30,PNG=3630)", "NFY=78", "MSG(HDR=68,DAT=64617461)"};
    for (const char* text : expected) {
        CRecordingImplementor record;
        ASSERT_EQ(CIPPipeParser::Parse(in, record, nullptr), 0);
        EXPECT_EQ(record.Text(), text);
    }
    CRecordingImplementor record;
    // The last frame is cut to half and the connection then closed. The parser must report the end
    // of the stream and must not have passed on any item of the broken frame.
    EXPECT_EQ(CIPPipeParser::Parse(in, record, nullptr), SOCKET_EOF);
    EXPECT_TRUE(record.Items().empty());
}

TEST_F(SimulatorConnectionTest, SimulatorReadsWhatTheDeviceWrites)
{
    Start(R"({"answers": [{"when": "CON", "send": [[["CON", [["STAT", "0"]]]]]}]})");
    CIPPipeTags tags;
    CIPPipeWriter writer(&tags);
    CIPPipeTagList parts;
    // The nested value is built from the inside out: PART 1 goes into a block for CRED 1, and that
    // block into one for DEF. Each block has to exist before the tag that carries it.
    parts.Add(new CIPPipeTag(IPPIPETAG_PART, NewArray("USR"), 1));
    CByteArray* cred = nullptr;
    ASSERT_EQ(writer.GetTagBlock(parts, cred, nullptr), 0);
    CIPPipeTagList creds;
    creds.Add(new CIPPipeTag(IPPIPETAG_CRED, cred, 1));
    CByteArray* def = nullptr;
    ASSERT_EQ(writer.GetTagBlock(creds, def, nullptr), 0);
    CIPPipeTagList items;
    items.Add(new CIPPipeTag(IPPIPETAG_DID, NewArray("dev")));
    // An item without an array is written with an empty value, which the simulator shows as
    // "EID=".
    items.Add(new CIPPipeTag(IPPIPETAG_EID, nullptr));
    items.Add(new CIPPipeTag(IPPIPETAG_DEF, def));
    CByteArrayVector pieces;
    ASSERT_EQ(writer.BuildFrame(pieces, IPPIPETAG_CON, items, nullptr), 0);
    std::string frame = BytesOf(pieces);
    ASSERT_EQ(send(m_Fd, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));

    CSocketPipe pipe(m_Fd);
    CIPPipeInputStream in(&pipe);
    CRecordingImplementor record;
    ASSERT_EQ(CIPPipeParser::Parse(in, record, nullptr), 0);
    EXPECT_EQ(record.Text(), "CON(STAT=30)");
    // The answer was sent after the frame was logged.
    EXPECT_NE(ReadLog().find("\"render\": \"CON(DID=646576,EID=,DEF(CRED1(PART1=555352)))\""), std::string::npos)
        << ReadLog();
}

}  // namespace
