// The gateway simulator's block codec, written apart from this code, reads
// what the device writes and writes what the device reads.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "MessageSystem.h"
#include "MessageTestSupport.h"
#include "MessageWriter.h"

namespace {

// Each randomized test sends this many headers in a single simulator request, and the bounds on
// the compact count are set against it.
const int kHeaders = 200;

// One decoded header per line of a JSON list, so a mismatch names its case.
std::vector<std::string> SplitList(const std::string& list)
{
    // Depth 1 means directly inside the outer list. An item starts at a bracket met there and ends
    // when the depth comes back to 1, so [{"a":[1]},{}] yields {"a":[1]} and {}. Bare numbers or
    // strings in the outer list are not collected.
    std::vector<std::string> items;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        char c = list[i];
        // Brackets inside a string must not move the depth. A backslash skips the character after
        // it, so an escaped quote does not end the string; the outer loop then steps past the
        // closing quote.
        if (c == '"') {
            for (++i; i < list.size() && list[i] != '"'; ++i)
                if (list[i] == '\\')
                    ++i;
            continue;
        }
        if (c == '{' || c == '[') {
            if (depth == 1)
                start = i;
            ++depth;
        } else if (c == '}' || c == ']') {
            // The bracket that closes the outer list takes the depth to 0, not 1, and so adds no
            // item.
            if (--depth == 1)
                items.push_back(list.substr(start, i + 1 - start));
        }
    }
    return items;
}

// Every draw comes from one engine with a fixed seed, so a failing header index comes back on the
// next run. Adding, removing or reordering a draw changes all headers that follow it.
class Generator {
public:
    explicit Generator(uint32_t seed) : m_Random(seed) {}

    // Gives 0 to n - 1. n must be at least 1: with 0 the upper bound wraps round to the full
    // 32-bit range.
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_Random); }
    bool Chance(int percent) { return Below(100) < static_cast<uint32_t>(percent); }
    uint32_t Word() { return std::uniform_int_distribution<uint32_t>()(m_Random); }

    CMGString<char>* GID()
    {
        // Setting the top bit keeps the number between 2147483648 and 4294967295, so the text has
        // ten digits in every case.
        std::string text = std::to_string(0x80000000u | (Word() & 0x7FFFFFFF));
        return new CMGString<char>(text.c_str());
    }

    // A header whose every field the block carries. Statuses name their
    // session, service and GID whenever the header has one, since the block
    // leaves out what equals the header's.
    std::unique_ptr<CMessageHeader> Header()
    {
        std::unique_ptr<CMessageHeader> h(new CMessageHeader());
        // A field whose chance fails keeps its default, so blocks with missing elements are
        // covered too.
        if (Chance(80))
            h->AdoptGID(GID());
        if (Chance(80))
            h->m_ServiceID = static_cast<MGServiceID>(Below(0xFFFF));
        // The large values run from 0xFFFFFFFB to 0xFFFFFFFE; 0xFFFFFFFF is never drawn.
        if (Chance(80))
            h->m_SessionID = Chance(20) ? 0xFFFFFFFEu - Below(4) : Below(2000);
        if (Chance(80))
            h->m_Sequence = static_cast<SequenceNum>(Chance(10) ? Word() & 0x7FFFFFFF : Below(100));
        if (Chance(80))
            h->m_SequenceFlags = Chance(10) ? Word() : Below(256);
        if (Chance(60))
            h->m_SecuritySequence = static_cast<int32_t>(Below(100000));
        if (Chance(30))
            h->m_Compression = static_cast<int32_t>(1 + Below(3));
        if (Chance(30))
            h->m_Encryption = 1;
        // Seven draws shifted down by one give the reasons -1 to 5.
        h->m_Reason = static_cast<int32_t>(Below(7)) - 1;
        if (Chance(30))
            h->m_CargoOffset = Chance(10) ? Word() : Below(100000);
        if (Chance(20))
            h->m_Type = CMessageHeader::MSGTYPE_SYSTEM;
        int statuses = static_cast<int>(Below(4));
        for (int i = 0; i < statuses; ++i) {
            CMessageStatus* s = new CMessageStatus();
            s->m_Type = static_cast<int32_t>(1 + Below(12));
            s->m_SessionID = Chance(50) ? h->m_SessionID : Below(2000);
            s->m_ServiceID = Chance(50) ? h->m_ServiceID : static_cast<MGServiceID>(Below(0xFFFF));
            // Three ways: the header's own GID, a different one, or none. The last is reached only
            // when the header has no GID either, because a header with one forces the second
            // branch.
            if (Chance(50) && h->GetGID())
                s->SetGID(h->GetGID());
            else if (h->GetGID() || Chance(70))
                s->AdoptGID(GID());
            s->m_Sequence = static_cast<SequenceNum>(Below(1000)) - 1;
            s->m_Offset = Chance(30) ? static_cast<int32_t>(Below(100000)) : 0;
            // A status without a session under a header that has one would lose that difference in
            // the block, as a left-out session reads as the header's. It gets session 1 instead;
            // the service below is treated alike.
            if (s->m_SessionID == kUnspecifiedSessionID && h->m_SessionID != kUnspecifiedSessionID)
                s->m_SessionID = 1;
            if (s->m_ServiceID == kNoServiceID && h->m_ServiceID != kNoServiceID)
                s->m_ServiceID = 1;
            // A refused status stays with the caller and has to be freed here.
            if (!h->AddStatus(s))
                delete s;
        }
        return h;
    }

private:
    std::mt19937 m_Random;
};

// What a reader of the whole block learns of a header that this code wrote:
// the reason unless it is the direct-push one (never written), Encryption as
// elements 32 and 52 leave it, nothing of the server status.
std::string ExpectedFromDevice(const CMessageHeader& h, bool* compact)
{
    CMessageHeader e;
    // The text itself is thrown away. Only the result counts: it tells whether the header fits the
    // compact form, and that picks the form named in the expected JSON.
    CMGString<char> text;
    *compact = CMessageWriter::CompactText(h, text);
    e.SetGID(h.GetGID());
    e.m_ServiceID = h.m_ServiceID;
    e.m_SessionID = h.m_SessionID;
    e.m_Sequence = h.m_Sequence;
    e.m_SequenceFlags = h.m_SequenceFlags;
    e.m_SecuritySequence = h.m_SecuritySequence;
    e.m_Compression = h.m_Compression;
    // A header with m_Encryption set is expected back as 0. One without it is expected as 1 if it
    // has a security sequence: 0 with sequence 7 gives 1, 0 with sequence -1 gives 0.
    e.m_Encryption = h.m_Encryption != 0 ? 0 : (h.m_SecuritySequence != -1 ? 1 : 0);
    e.m_Reason = h.m_Reason == REASON_DIRECTPUSH ? REASON_NONE : h.m_Reason;
    e.m_CargoOffset = h.m_CargoOffset;
    e.m_Type = h.m_Type;
    // The statuses are copied, so that the two headers do not hold the same objects.
    for (uint32_t i = 0; i < h.m_Statuses.GetCount(); ++i) {
        CMessageStatus* s = nullptr;
        h.m_Statuses.GetAt(i, s);
        e.m_Statuses.Add(new CMessageStatus(*s));
    }
    return HeaderJson(e, *compact ? "compact" : "separate");
}

}  // namespace

TEST(SimulatorCrossCheckTest, SimulatorReadsTheDocumentedBlocks)
{
    int status = 0;
    std::string decoded = RunMsgBlock(
        "decode",
        "[\"5061c301320178c3022d310101\","
        " \"5061c30132014fc3033132380173c30a323134373438333634380178c301340154c301310101\","
        " \"5076c31b312c322c323134373438333634382c342c322c352c332c35332c370101\"]",
        &status);
    ASSERT_EQ(status, 0) << decoded;
    std::vector<std::string> items = SplitList(decoded);
    // The count is asserted before the items are indexed below.
    ASSERT_EQ(items.size(), 3u) << decoded;

    CMessageHeader defaults;
    EXPECT_EQ(items[0], HeaderJson(defaults, "separate"));

    CMessageHeader end;
    CMGString<char> gid("2147483648");
    end.SetGID(&gid);
    end.m_SequenceFlags = 0x80;
    end.m_Reason = REASON_TIMED;
    end.m_Type = CMessageHeader::MSGTYPE_SYSTEM;
    EXPECT_EQ(items[1], HeaderJson(end, "separate"));

    CMessageHeader compact;
    compact.SetGID(&gid);
    compact.m_ServiceID = 1026;
    compact.m_SessionID = 5;
    compact.m_Sequence = 3;
    compact.m_SequenceFlags = 0x35;
    compact.m_SecuritySequence = 7;
    compact.m_Encryption = 1;
    EXPECT_EQ(items[2], HeaderJson(compact, "compact"));
}

TEST(SimulatorCrossCheckTest, SimulatorDecodesWhatTheDeviceWrites)
{
    // This seed differs from the one in the opposite direction, so the two tests work on different
    // headers.
    Generator generate(41);
    std::string request = "[";
    std::vector<std::string> expected;
    int compactCount = 0;
    for (int i = 0; i < kHeaders; ++i) {
        std::unique_ptr<CMessageHeader> h = generate.Header();
        CByteArray* bytes = nullptr;
        ASSERT_EQ(CMessageWriter::Write(*h, &bytes), 0);
        // Write hands over a new array, which this pointer frees at the end of each round.
        std::unique_ptr<CByteArray> owned(bytes);
        request += std::string(i ? ", " : "") + "\"" + ToHex(bytes) + "\"";
        bool compact = false;
        expected.push_back(ExpectedFromDevice(*h, &compact));
        compactCount += compact;
    }
    request += "]";
    // With 200 headers the compact form must occur 11 to 189 times; outside that range the
    // generator's chances no longer exercise one of the two forms.
    EXPECT_GT(compactCount, 10) << "both forms are exercised";
    EXPECT_LT(compactCount, kHeaders - 10);

    int status = 0;
    std::vector<std::string> decoded = SplitList(RunMsgBlock("decode", request, &status));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(decoded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(decoded[i], expected[i]) << "header " << i;
}

TEST(SimulatorCrossCheckTest, DeviceReadsWhatTheSimulatorWrites)
{
    Generator generate(42);
    std::string request = "[";
    std::vector<std::string> expected;
    for (int i = 0; i < kHeaders; ++i) {
        std::unique_ptr<CMessageHeader> h = generate.Header();
        // The server status is added here and not in Header(), because the device never writes it
        // and the other test would have to ignore it. The values run from -500 to 499.
        if (generate.Chance(20))
            h->m_ServerStatus = static_cast<int32_t>(generate.Below(1000)) - 500;
        if (generate.Chance(20))
            h->AdoptServerStatusString(new CMGString<char>("server busy, try later"));
        // The request takes the header with its reason, the expected text is made after the reason
        // is cleared; swapping the two would keep the simulator from ever encoding a reason.
        request += std::string(i ? ", " : "") + HeaderJson(*h);
        // The device does not read the reason.
        h->m_Reason = REASON_NONE;
        expected.push_back(HeaderJson(*h));
    }
    request += "]";

    int status = 0;
    std::string answer = RunMsgBlock("encode", request, &status);
    ASSERT_EQ(status, 0) << answer;
    ASSERT_EQ(answer.front(), '[');
    std::vector<std::string> blocks;
    // Each round goes from an opening quote to its closing one, then searches on behind it. That
    // is enough for hexadecimal texts, which contain no escapes.
    for (size_t at = answer.find('"'); at != std::string::npos; at = answer.find('"', at + 1)) {
        size_t end = answer.find('"', at + 1);
        ASSERT_NE(end, std::string::npos);
        blocks.push_back(answer.substr(at + 1, end - at - 1));
        at = end;
    }
    ASSERT_EQ(blocks.size(), expected.size()) << answer.substr(0, 400);
    for (size_t i = 0; i < blocks.size(); ++i) {
        CByteArray bytes = FromHex(blocks[i]);
        CMessageHeader* header = nullptr;
        ASSERT_EQ(CMessageSystem::ParseHeader(&bytes, &header), 0) << blocks[i];
        // Ownership is taken before the checks that follow, so a failing one does not leak the
        // header.
        std::unique_ptr<CMessageHeader> owned(header);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(HeaderJson(*header), expected[i]) << "header " << i << ": " << blocks[i];
    }
}
