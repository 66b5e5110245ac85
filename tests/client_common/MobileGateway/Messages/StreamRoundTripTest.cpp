// What a plug-in writes, through real compression and standard-mode message
// security, leaves as chunk messages in their message-block form; echoed by
// the gateway simulator (header blocks rewritten in its own form) into a
// session's inbound queue they read as the same bytes, and the simulator
// decrypts and inflates the same messages to the same bytes.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <stdint.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Compression.h"
#include "MessageInputStream.h"
#include "MessageOutputStream.h"
#include "MessageSystem.h"
#include "QueueTestSupport.h"
#include "SecuritySetup.h"

namespace {

// The plaintext size of a full chunk. The expected message counts and the position of the forged
// chunk are worked out from it.
const long kChunk = 4096;

// The session's part: each chunk becomes a chunk message, encoded as the
// pipe sends it.
class EncodingSession : public CSendable {
public:
    DSRESULT Send(int32_t, CByteArray*& chunk, int32_t compression, int32_t securityNumber,
                  bool first, bool last) override
    {
        CMGString<char> gid("2147483650");
        CMessage* msg = nullptr;
        DSRESULT result = CMessageSystem::CreateChunkMessage(
            securityNumber, m_Next, chunk, first, last, &gid, 1, 0x0402, REASON_NONE, m_Markers,
            &msg);
        // On failure nothing is recorded and the sequence number stays free for the next chunk.
        if (result != 0)
            return result;
        std::unique_ptr<CMessage> held(msg);
        ++m_Next;
        // The compression is not among the arguments of CreateChunkMessage, so it is set on the
        // finished header. This has to happen before SendMSG, which encodes that header.
        msg->GetHeader()->m_Compression = compression;
        CByteArray* header = nullptr;
        CByteArray* cargo = nullptr;
        result = CMessageSystem::SendMSG(*msg, &header, &cargo);
        // The bytes are copied into the list, so both arrays can be freed right after, whether
        // SendMSG succeeded or not.
        if (result == 0)
            m_Blocks.emplace_back(Vec(header), Vec(cargo));
        delete header;
        delete cargo;
        return result;
    }
    bool CanSend() override { return true; }

    // Header block and cargo of each message in sending order. The index of a message here is the
    // one GatewayEchoes takes as `corrupt`.
    std::vector<std::pair<Bytes, Bytes>> m_Blocks;

private:
    // Advances once for each message created, starting from 0.
    SequenceNum m_Next = 0;
    CChunkMarkers m_Markers{true, true, false, false};
};

std::string TempPath(const char* name)
{
    // The process id keeps test processes that run side by side from writing to the same file.
    return testing::TempDir() + name + std::to_string(getpid());
}

// The quoted texts of a JSON reply.
std::vector<std::string> QuotedTexts(const std::string& reply)
{
    // The search resumes behind each closing quote, so ["50", "51"] gives 50 and 51. Escapes are
    // not handled, which hexadecimal does not need; an unclosed quote ends the search and keeps
    // the texts found so far.
    std::vector<std::string> texts;
    for (size_t at = reply.find('"'); at != std::string::npos; at = reply.find('"', at)) {
        const size_t end = reply.find('"', at + 1);
        if (end == std::string::npos)
            break;
        texts.push_back(reply.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return texts;
}

// The gateway echoes the messages: the simulator reads each header block and
// writes it again in its own (separate) form, and the device parses that
// into the session's inbound queue. The cargo of message `corrupt` gets one
// bit flipped.
void GatewayEchoes(const std::vector<std::pair<Bytes, Bytes>>& blocks, CMessageStore& store,
                   size_t corrupt = SIZE_MAX)
{
    const std::string path = TempPath("mg_headers_");
    {
        // The inner block closes the file, and so flushes it, before the command below reads it.
        std::ofstream f(path);
        f << "[";
        for (size_t i = 0; i < blocks.size(); ++i)
            f << (i ? ", " : "") << "\"" << Hex(blocks[i].first) << "\"";
        f << "]";
    }
    const std::string reply = RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_MSGBLOCK_PY +
                                         " decode < " + path + " | " + CORVANE_PYTHON + " " +
                                         CORVANE_MSGBLOCK_PY + " encode");
    unlink(path.c_str());
    const std::vector<std::string> headers = QuotedTexts(reply);
    // An ASSERT leaves only this function, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. A failed command shows up here as a wrong number of headers.
    ASSERT_EQ(headers.size(), blocks.size()) << reply.substr(0, 300);
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Only the header blocks pass through the simulator; the cargo is the device's own. It is
        // copied, so the flipped bit below does not reach the caller's blocks.
        Bytes headerBytes = FromHex(headers[i]), cargoBytes = blocks[i].second;
        // The default SIZE_MAX matches no index and leaves all cargo intact. An empty cargo has no
        // byte to flip.
        if (i == corrupt && !cargoBytes.empty())
            cargoBytes[0] ^= 1;
        const CByteArray header = Array(headerBytes), cargo = Array(cargoBytes);
        CMessage* parsed = nullptr;
        ASSERT_EQ(CMessageSystem::ParseMSG(&header, &cargo, static_cast<uint32_t>(cargoBytes.size()),
                                           &parsed),
                  0);
        ASSERT_EQ(store.AddInbound(parsed), 0) << i;
    }
}

Bytes TextLike(size_t length)
{
    // The modulus in the loop must equal the number of entries here, ten.
    static const char* const kWords[] = {"mail ",   "folder ", "sync ",  "gateway ", "the ",
                                         "message ", "INBOX ",  "Re: ",   "\r\n",      "from "};
    // A fixed seed gives the same bytes for the same length on each run. The few repeated words
    // make data that compresses well, in contrast to RandomBytes.
    std::mt19937 random(7);
    Bytes b;
    while (b.size() < length) {
        const char* w = kWords[random() % 10];
        b.insert(b.end(), w, w + strlen(w));
    }
    // The last word usually runs past the length and is cut. For length 0 the loop adds nothing.
    b.resize(length);
    return b;
}

Bytes RandomBytes(size_t length)
{
    // Bytes without repetition give compression next to nothing to save, so the chunks carry cargo
    // of nearly full size.
    std::mt19937 random(11);
    Bytes b(length);
    for (auto& c : b)
        c = static_cast<uint8_t>(random());
    return b;
}

// The simulator's reading of the chunk messages; the request goes through a
// file (a megabyte of cargo does not fit on a command line).
Bytes GatewayReadsStream(const GatewaySide& gateway, const Bytes& clientNonce,
                         const std::vector<std::pair<Bytes, Bytes>>& blocks)
{
    const std::string path = TempPath("mg_read_stream_");
    {
        std::ofstream f(path);
        f << "{" << Strong(gateway.strong) << ", " << HexField("key", gateway.messageKey) << ", "
          << HexField("client_nonce", clientNonce) << ", \"blocks\": [";
        for (size_t i = 0; i < blocks.size(); ++i)
            f << (i ? ", " : "") << "[\"" << Hex(blocks[i].first) << "\", \""
              << Hex(blocks[i].second) << "\"]";
        f << "]}";
    }
    const std::string reply = RunCommand(std::string(CORVANE_PYTHON) + " " + CORVANE_GWSECURITY +
                                         " mg-read-stream < " + path);
    unlink(path.c_str());
    const std::string key = "\"data\": \"";
    const size_t at = reply.find(key);
    // ASSERT cannot be used in a function that returns a value, hence EXPECT followed by an
    // explicit return.
    EXPECT_NE(at, std::string::npos) << reply.substr(0, 300);
    if (at == std::string::npos)
        return Bytes();
    // The length runs from the end of the key to the closing quote. With the nine-character key at
    // 1 and the closing quote at 14, 14 - 1 - 9 = 4 digits are taken, two bytes.
    return FromHex(reply.substr(at + key.size(), reply.find('"', at + key.size()) - at - key.size()));
}

struct RoundTripCase {
    const char* name;
    size_t length;
    bool text;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class StreamRoundTripTest : public testing::TestWithParam<RoundTripCase> {
protected:
    // One key set-up for the whole suite. The device's client and server
    // nonces are the same, so what it sends it can read back.
    static void SetUpTestSuite()
    {
        s_Security = new CSecurity();
        s_Gateway = new GatewaySide();
        SetupOptions options;
        options.pipe = false;
        options.clientNonceValue = kServerNonce;
        KeysReady(*s_Security, CSecurity::kModeStandard, *s_Gateway, options);
    }
    static void TearDownTestSuite()
    {
        delete s_Security;
        delete s_Gateway;
        s_Security = nullptr;
        s_Gateway = nullptr;
    }

    void SetUp() override
    {
        // Catches a key set-up that failed for the suite, and also an earlier case that cost the
        // shared CSecurity its keys.
        ASSERT_FALSE(s_Security->NeedsFullKeyExchange());
        ASSERT_TRUE(MakeDaemonHome());
        ASSERT_EQ(m_Store.Init(), 0);
    }

    static CSecurity* s_Security;
    static GatewaySide* s_Gateway;
    // Members are built in this order and destroyed in reverse, so the limit is in place for the
    // whole life of the store.
    TestMemoryLimit m_Limit{1 << 20};
    CMessageStore m_Store;
    CCompression m_Compression{4096};
};

CSecurity* StreamRoundTripTest::s_Security = nullptr;
GatewaySide* StreamRoundTripTest::s_Gateway = nullptr;

TEST_P(StreamRoundTripTest, ReadsBackWhatWasWrittenAndTheGatewayAgrees)
{
    const RoundTripCase& c = GetParam();
    const Bytes data = c.text ? TextLike(c.length) : RandomBytes(c.length);

    EncodingSession session;
    CMessageOutputStream out(&session, 5, s_Security, &m_Compression, kChunk);
    ASSERT_EQ(out.AllocateBuffer(), 0);
    // Written in uneven pieces, as protocol writers do.
    size_t at = 0;
    // The sizes go 1, 4, 13, 40, 121, 364, 1093, 3280, 4841 and on, never above 5000. Some pieces
    // stay within a chunk and others cross its border.
    for (size_t piece = 1; at < data.size(); piece = piece * 3 % 5000 + 1) {
        const size_t n = std::min(piece, data.size() - at);
        ASSERT_EQ(out.Write(data.data() + at, static_cast<long>(n)), 0);
        at += n;
    }
    ASSERT_EQ(out.Close(), 0);
    // Close sends a last chunk even when the data ends on a border: 0 and 4095 bytes make 1
    // message, 4096 and 4097 make 2, a mebibyte makes 257.
    const size_t chunks = c.length / kChunk + 1;
    ASSERT_EQ(session.m_Blocks.size(), chunks);
    ASSERT_NO_FATAL_FAILURE(GatewayEchoes(session.m_Blocks, m_Store));

    CMessageInputStream in(&m_Store, s_Security, &m_Compression, CMessageInputStream::kWholeStream);
    ASSERT_EQ(in.Open(), 0);
    Bytes read;
    // 3001 does not divide the chunk size, so reads straddle chunk borders. A short read marks the
    // end: 4096 bytes arrive as 3001 and 1095.
    unsigned char buffer[3001];
    long got = 0;
    do {
        ASSERT_EQ(in.Read(buffer, sizeof buffer, &got), 0);
        read.insert(read.end(), buffer, buffer + got);
    } while (got == static_cast<long>(sizeof buffer));
    EXPECT_EQ(read.size(), data.size());
    EXPECT_TRUE(read == data);
    EXPECT_TRUE(in.IsComplete());
    // Reading to the end has taken every message off the queue.
    EXPECT_EQ(m_Store.GetInbound()->GetCount(), 0u);

    // The simulator gets the blocks as the device sent them, not the echoed ones. The server nonce
    // stands in the client's place because the set-up gave the device that value for both.
    const Bytes gateway = GatewayReadsStream(*s_Gateway, kServerNonce, session.m_Blocks);
    EXPECT_EQ(gateway.size(), data.size());
    EXPECT_TRUE(gateway == data);
}

// The lengths lie on and next to the chunk border, where the number of messages changes, and at
// the extremes of none and many.
INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamRoundTripTest,
    testing::Values(RoundTripCase{"empty", 0, true}, RoundTripCase{"one_byte", 1, false},
                    RoundTripCase{"chunk_less_one", kChunk - 1, true},
                    RoundTripCase{"chunk", kChunk, false},
                    RoundTripCase{"chunk_and_one", kChunk + 1, true},
                    RoundTripCase{"mebibyte_of_text", 1 << 20, true},
                    RoundTripCase{"mebibyte_of_random_bytes", 1 << 20, false}));

// This test builds its own CSecurity, since the failure it provokes uses up the keys and would
// spoil the suite's shared ones.
TEST(StreamForgedChunkTest, ADecryptionFailureEndsTheReadAndTheKeys)
{
    ASSERT_TRUE(MakeDaemonHome());
    TestMemoryLimit limit(1 << 20);
    CMessageStore store;
    ASSERT_EQ(store.Init(), 0);
    CSecurity security;
    GatewaySide gateway;
    SetupOptions options;
    options.pipe = false;
    options.clientNonceValue = kServerNonce;
    ASSERT_NO_FATAL_FAILURE(KeysReady(security, CSecurity::kModeStandard, gateway, options));
    CCompression compression(4096);

    EncodingSession session;
    CMessageOutputStream out(&session, 5, &security, &compression, kChunk);
    ASSERT_EQ(out.AllocateBuffer(), 0);
    // Three full chunks and the closing one make four messages. Message 1, the one altered below,
    // carries bytes 4096 to 8191.
    const Bytes data = RandomBytes(3 * kChunk);
    ASSERT_EQ(out.Write(data.data(), static_cast<long>(data.size())), 0);
    ASSERT_EQ(out.Close(), 0);
    ASSERT_NO_FATAL_FAILURE(GatewayEchoes(session.m_Blocks, store, 1));

    CMessageInputStream in(&store, &security, &compression, CMessageInputStream::kWholeStream);
    ASSERT_EQ(in.Open(), 0);
    // Room for the whole stream, so that one Read runs from the intact first chunk into the
    // altered second.
    std::vector<unsigned char> buffer(data.size());
    long got = 0;
    const DSRESULT result = in.Read(buffer.data(), static_cast<long>(buffer.size()), &got);
    EXPECT_TRUE(result == SECURITY_FAILEDDECRYPT || result == SECURITY_NONCEERROR) << result;
    // The chunk decrypted before the failure is still delivered and counted, although Read returns
    // an error.
    EXPECT_EQ(got, kChunk);
    EXPECT_TRUE(Bytes(buffer.begin(), buffer.begin() + kChunk) ==
                Bytes(data.begin(), data.begin() + kChunk));
    EXPECT_TRUE(security.NeedsFullKeyExchange());
    // The failed read leaves later messages of the stream in the queue; Drain removes them.
    ASSERT_EQ(in.Drain(), 0);
    EXPECT_EQ(store.GetInbound()->GetCount(), 0u);
}

}  // namespace
