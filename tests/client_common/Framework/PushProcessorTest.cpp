// Push processing over scripted decoder and sequence store: the command
// lines pushes become, the rejections, nested pushes and the sequence list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FWLogger.h"
#include "PlatformClock.h"
#include "PushProcessor.h"
#include "PushTestDoubles.h"

namespace {

// Collects what the processor logs through the framework logger.
class LogCollector : public CObserver {
public:
    void Update(CObservable*, unsigned long, observer_identity, unsigned long data) override
    {
        // The notice carries the log line as a pointer in an integer. Building a std::string from
        // it copies the text, so the collector does not depend on the logger's buffer after the
        // call.
        m_Lines.push_back(reinterpret_cast<const char*>(data));
    }
    std::vector<std::string> m_Lines;
};

class PushProcessorTest : public testing::Test {
protected:
    // The clock is fixed at 1700000000 because that second is written into the sequence store and
    // compared as text. The logger is created only if there is none yet and stays in place
    // afterwards, so its level is saved here and put back in TearDown.
    void SetUp() override
    {
        CPlatformClock::SetTestTime(PLATFORMTIME{1700000000, 0});
        if (!CFWLogger::GetLogger())
            CFWLogger::CreateLogger();
        m_Level = CFWLogger::GetLoggingLevel();
        CFWLogger::SetLoggingLevel(3);
        m_Log = new LogCollector();
        CFWLogger::GetLogger()->AddObserver(m_Log.Get());
    }
    void TearDown() override
    {
        // The logger outlives the fixture, so the collector has to be taken off it before m_Log
        // goes away with the test.
        CFWLogger::GetLogger()->RemoveObserver(m_Log.Get());
        CFWLogger::SetLoggingLevel(m_Level);
        CPlatformClock::ClearTestTime();
    }

    // The command line, "<no sync>" or "<none>" (no text).
    std::string Process(const std::string& text)
    {
        std::string commandLine;
        bool has = false;
        DSRESULT result = m_Processor.PreprocessPush(0x4800, text.c_str(), commandLine, has);
        // A non-zero result wins over whatever was written to commandLine. A zero result with has
        // still false means the push was accepted but held no text, as for the empty string.
        if (result != 0)
            return "<no sync>";
        return has ? commandLine : "<none>";
    }
    // Looks at the newest line only, and lines pile up over the Process calls of one test. After
    // an accepted push it can therefore still show an earlier rejection.
    std::string LastLog() const { return m_Log->m_Lines.empty() ? "" : m_Log->m_Lines.back(); }

    ScriptedPushDecoder m_Decoder;
    MemorySequenceStore m_Store;
    // Takes the addresses of the decoder and the store, so it is declared after them: it is then
    // built last and destroyed first.
    CPushProcessor m_Processor{&m_Decoder, &m_Store};
    CRefPtr<LogCollector> m_Log;
    int32_t m_Level = 0;
};

// Holds plain pointers, so the texts must outlive the test run. Literals do, and so does
// kHugeValue, being a string at namespace scope.
struct PushCase {
    const char* m_Text;
    const char* m_CommandLine;   // "<no sync>" when refused
    const char* m_Log;           // the rejection's log text, or ""
};

class PushCaseTest : public PushProcessorTest, public testing::WithParamInterface<PushCase> {};

TEST_P(PushCaseTest, BecomesItsCommandLine)
{
    m_Decoder.m_Answers["enc"] = "J1/JCz/CQ1/Q";
    // "deep" decodes to a push that itself holds "enc", which gives two levels of nesting. "nojob"
    // decodes to text without a J token, which is refused as badly formed.
    m_Decoder.m_Answers["deep"] = "J1/JZenc/Z";
    m_Decoder.m_Answers["nojob"] = "Cz/C";
    EXPECT_EQ(Process(GetParam().m_Text), GetParam().m_CommandLine);
    // Each case has a fresh collector, so an empty text means nothing was logged. Some refusals
    // are silent too, such as a version 1 push with a D token.
    EXPECT_EQ(LastLog(), GetParam().m_Log);
}

const std::string kMegabyte(1 << 20, 'a');
// Comes to 5 + 1048576 + 2 = 1048583 characters, well formed but refused for its size.
const std::string kHugeValue = "V0/VC" + kMegabyte + "/C";

// An unclosed value runs to the end of the text and gets its closing tag added: "Cunclosed"
// becomes "Cunclosed/C". By the same rule the stray "/Extra" is a token whose tag is the slash, so
// it is closed with "//". An E token comes out as S. In the nested case "enc" yields "Cz/C", its J
// and Q tokens leave nothing behind, and the outer "Ca/C" follows. Sequence numbers that are not
// digits, are negative or overflow count as no sequence.
INSTANTIATE_TEST_SUITE_P(
    Texts, PushCaseTest,
    testing::Values(
        // The examples.
        PushCase{"SYNCLOGC:)V1/VQ7/QCabc/C(:CGOLCNYS", "Cabc/C", ""}, PushCase{"V0/VCx/CEy/E", "Cx/CSy/S", ""},
        PushCase{"V2/V", "<no sync>", "nopushsync_notvalidversion"},
        PushCase{"SYNCLOGC:)V1/V", "<no sync>", "nopushsync_badformat"},
        PushCase{"V1/VCx/C", "<no sync>", "nopushsync_nosequence"}, PushCase{"V1/VQ5/QDHP/D", "<no sync>", ""},
        // Tokens: escapes stay, unknown tags are copied, version 0 drops D, M and Q.
        PushCase{"V1/VQ8/QCa//b/CXq/X", "Ca//b/CXq/X", ""}, PushCase{"V0/VQ1/QDH/DMJ1/J/MCa/C", "Ca/C", ""},
        PushCase{"V1/VQ9/QMJ1/JD2/D/M", "<no sync>", ""}, PushCase{"V1/VQ10/QM/MCa/C", "Ca/C", ""},
        PushCase{"V1/VQ11/QCa/C/Extra", "Ca/C/Extra//", ""},
        // Nested pushes: decoded, no sequence check, the rest processed in place.
        PushCase{"V1/VZenc/ZCa/C", "Cz/CCa/C", ""}, PushCase{"V1/VZdeep/Z", "Cz/C", ""},
        PushCase{"V1/VZunknown/Z", "<no sync>", ""}, PushCase{"V1/VZnojob/Z", "<no sync>", "nopushsync_badformat"},
        // Malformed texts from the gateway.
        PushCase{"", "<none>", ""}, PushCase{"SYNCLOGC:)(:CGOLCNYS", "<no sync>", "nopushsync_badformat"},
        PushCase{"V9/V", "<no sync>", "nopushsync_notvalidversion"},
        PushCase{"Cx/CV1/V", "<no sync>", "nopushsync_notvalidversion"},
        PushCase{"V1/VQabc/QCa/C", "<no sync>", "nopushsync_nosequence"},
        PushCase{"V1/VQ-1/QCa/C", "<no sync>", "nopushsync_nosequence"},
        PushCase{"V1/VQ123456789012345678901234567890/QCa/C", "<no sync>", "nopushsync_nosequence"},
        PushCase{"V1/VQ12/QCunclosed", "Cunclosed/C", ""}, PushCase{kHugeValue.c_str(), "<no sync>", "nopushsync_badformat"}));

TEST_F(PushProcessorTest, SeenSequenceIsRefusedAndStored)
{
    EXPECT_EQ(Process("SYNCLOGC:)V1/VQ7/QCabc/C(:CGOLCNYS"), "Cabc/C");
    EXPECT_EQ(m_Store.m_Text, "1700000000,7");
    EXPECT_EQ(Process("SYNCLOGC:)V1/VQ7/QCabc/C(:CGOLCNYS"), "<no sync>");
    EXPECT_EQ(LastLog(), "nopushsync_badsequence");
    // An hour later the number is new again.
    CPlatformClock::AdvanceTestTime(3600 * 1000);
    EXPECT_EQ(Process("V1/VQ8/QCa/C"), "Ca/C");
    // The entry for 7 is now exactly 3600 seconds old and already counts as expired, so saving 8
    // drops it.
    EXPECT_EQ(m_Store.m_Text, "1700003600,8");
}

TEST_F(PushProcessorTest, StoringDropsEveryExpiredEntry)
{
    m_Store.m_Text = "1699990000,1;1699991000,2;1699992000,3;1699999999,4";
    EXPECT_EQ(Process("V1/VQ5/QCa/C"), "Ca/C");
    // The first three entries are 10000, 9000 and 8000 seconds old and go. The fourth is one
    // second old and stays, with the new pair added at the end.
    EXPECT_EQ(m_Store.m_Text, "1699999999,4;1700000000,5");
}

TEST_F(PushProcessorTest, UnreadableStoreRefusesVersionOnePushes)
{
    m_Store.m_Available = false;
    EXPECT_EQ(Process("V1/VQ5/QCa/C"), "<no sync>");
    EXPECT_EQ(LastLog(), "nopushsync_badsequence");
    // Version 0 has no sequence check, so a store that cannot be read does not hold it up.
    EXPECT_EQ(Process("V0/VCa/C"), "Ca/C");
}

TEST_F(PushProcessorTest, NestingIsBoundedAndDecoderAnswersAreBounded)
{
    // Each level decodes to the next: far deeper than allowed.
    for (int level = 0; level < 1000; ++level)
        m_Decoder.m_Answers["z" + std::to_string(level)] = "J1/JZz" + std::to_string(level + 1) + "/Z";
    EXPECT_EQ(Process("V1/VZz0/Z"), "<no sync>");
    EXPECT_EQ(LastLog(), "nopushsync_badformat");
    // The decoder runs exactly as often as the limit allows. The level beyond it is refused
    // without another decode.
    EXPECT_EQ(m_Decoder.m_Calls, CPushProcessor::kMaxNesting);

    m_Decoder.m_Answers["empty"] = "";
    // The decoder reports success here, yet an empty decoding is refused like a failed one.
    EXPECT_EQ(Process("V1/VZempty/Z"), "<no sync>");
    // The value alone fills the limit, so the tags around it push the text past it.
    m_Decoder.m_Answers["huge"] = "J1/JC" + std::string(CPushProcessor::kMaxCommandLine, 'x') + "/C";
    EXPECT_EQ(Process("V1/VZhuge/Z"), "<no sync>");
    EXPECT_EQ(LastLog(), "nopushsync_badformat");
}

TEST_F(PushProcessorTest, ManyTokensAreProcessedWithinBounds)
{
    std::string text = "V0/V";
    for (int i = 0; i < 5000; ++i)
        text += "Xa/X";
    // 5000 tokens of 4 characters give 20000. The leading version token is not copied.
    EXPECT_EQ(Process(text).size(), 20000u);
    // Ten thousand tokens make a text beyond what a command line may hold.
    for (int i = 0; i < 5000; ++i)
        text += "Xa/X";
    EXPECT_EQ(Process(text), "<no sync>");
    EXPECT_EQ(LastLog(), "nopushsync_badformat");
}

TEST(PushSequenceList, BrokenPairsAreSkipped)
{
    CPushSequenceList list;
    // Pairs are split at semicolons and need a number on both sides of the comma. "x,", ",", "5",
    // "7" and "8,y" fall out without ending the parse, so "9,10" is still read.
    list.Parse("1,2;;x,;,5;3,4;7;8,y;9,10");
    EXPECT_EQ(list.Format(), "1,2;3,4;9,10");
    // Contains looks for the second number of a pair, the sequence, not the time before it.
    EXPECT_TRUE(list.Contains(10));
    EXPECT_FALSE(list.Contains(5));
}

TEST(PushCoreCommand, CTokenValuesJoined)
{
    std::string core;
    EXPECT_TRUE(CPushProcessor::ParseCoreCommandLine("Ca/CPx/PCb/C", core));
    EXPECT_EQ(core, "ab");
    // An empty C token still counts as a command, and core is overwritten: the "ab" of the call
    // before is gone. Without a C token the call fails.
    EXPECT_TRUE(CPushProcessor::ParseCoreCommandLine("C/C", core));
    EXPECT_EQ(core, "");
    EXPECT_FALSE(CPushProcessor::ParseCoreCommandLine("Pa/P", core));
    EXPECT_FALSE(CPushProcessor::ParseCoreCommandLine(nullptr, core));
}

}  // namespace
