// When a profile is due, the request bytes (read back by the simulator with
// struct), and how a reply is collected before it is parsed.
#include "GLogCapture.h"
#include "ProfileFixture.h"
#include "ProfileSettingIDs.h"

#include <string>
#include <vector>

namespace {

const uint32_t kNow = 1700000000;

// One stored request time and what NeedsProfile makes of it. An empty logged text stands for no
// expected line.
struct DueCase {
    int64_t storedOffset;  // from now; a stored 0 when unset
    bool unset;
    bool due;
    const char* logged;
};

class NeedsProfileTest : public ProfileFixture, public testing::WithParamInterface<DueCase> {};

TEST_P(NeedsProfileTest, ADayAfterTheLastRequest)
{
    const DueCase& c = GetParam();
    CPlatformClock::SetTestTime({kNow, 0});
    // Left out for the unset case, so the manager finds no stored time at all.
    if (!c.unset)
        settings2_.SetSetting(SETTING_PROFILE_LAST_REQUEST, static_cast<uint32_t>(kNow + c.storedOffset));
    GLogCapture log;
    EXPECT_EQ(manager_->NeedsProfile(), c.due);
    const auto lines = log.At(G_LOG_LEVEL_MESSAGE);
    const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        // Searching for an empty text would match any line, so the empty case is ruled out before
        // the search.
        return *c.logged && l.find(c.logged) != std::string::npos;
    });
    EXPECT_EQ(found, *c.logged != 0);
}

// The limit is exclusive: exactly 86400 s after the last request no profile is due, one second
// later it is. A stored time ahead of now counts as due, so a clock that was set back does not
// hold requests off.
INSTANTIATE_TEST_SUITE_P(Times, NeedsProfileTest,
                         testing::Values(DueCase{0, true, true, "Needs profile: first time"},
                                         DueCase{0, false, false, ""}, DueCase{-86400, false, false, ""},
                                         DueCase{-86401, false, true, "Needs profile: frequency"},
                                         DueCase{1, false, true, "Needs profile: frequency"}));

// A stream whose n-th write fails.
class FailingOutputStream : public CByteVectorOutputStream {
public:
    explicit FailingOutputStream(int failing) : m_Failing(failing) {}
    DSRESULT Write(const void* data, long len) override
    {
        // The count starts at 1 and includes the failed call. Because of the equality test only
        // that one call fails, so a caller that wrongly carried on would show in m_Writes or in
        // the stored bytes.
        if (++m_Writes == m_Failing)
            return STREAM_ERROR;
        return CByteVectorOutputStream::Write(data, len);
    }
    int m_Writes = 0;

private:
    int m_Failing;
};

TEST_F(ProfileFixture, RequestListsTheHeldPartsAndResetsFoldersWithoutCRC)
{
    CPlatformClock::SetTestTime({kNow, 0});
    // Folder 5 holds its flag as 'TRUE'. Only the lower-case text counts, so its CRC of 9 is not
    // sent and the folder is reset like those that have no rows at all.
    Sql("insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (1, 'HAS_CRC', 'true'), (1, 'CRC', '305419896'),"
        " (5, 'HAS_CRC', 'TRUE'), (5, 'CRC', '9')");
    // A sync CRC of 0 means none is held, so category 1 goes out without one.
    settings2_.SetSetting(SETTING_PROFILE_SYNC_CRC, 0u);

    CByteVectorOutputStream out;
    EXPECT_EQ(manager_->WriteProfileRequest(out), 0);
    // Folder 1 is asked for as category 3, and its stored 305419896 is 0x12345678, sent with the
    // highest byte first. The other categories are listed by number alone.
    const std::vector<unsigned char> expected = {0x01, 0x01, 0x08, 0x00, 0x00, 0x05, 0x02, 0x00, 0x01, 0x06,
                                                 0x00, 0x03, 0x12, 0x34, 0x56, 0x78, 0x02, 0x00, 0x05, 0x02,
                                                 0x00, 0x04, 0x02, 0x00, 0x07};
    EXPECT_EQ(out.Bytes(), expected);
    EXPECT_EQ(SimulatorRequest(out.Bytes()),
              "[{\"category\": 1}, {\"category\": 3, \"crc\": 305419896}, {\"category\": 5}, {\"category\": 4}, "
              "{\"category\": 7}]");
    // These are the folders of categories 5, 4 and 7. Each was requested without a CRC, so the
    // store must now say the same, and folders 6 and 254 gain rows they did not have.
    for (int folder : {5, 6, 254}) {
        EXPECT_EQ(FolderValue(folder, "HAS_CRC"), "false") << folder;
        EXPECT_EQ(FolderValue(folder, "CRC"), "0") << folder;
    }
    EXPECT_EQ(FolderValue(1, "CRC"), "305419896");
    EXPECT_EQ(Setting(SETTING_PROFILE_LAST_REQUEST), std::to_string(kNow));
}

TEST_F(ProfileFixture, RequestCarriesTheSyncCRCAndHoldsStoredCRCsToThirtyTwoBits)
{
    // Stored CRCs are signed decimal text but travel as 32 unsigned bits. So -2 goes out as
    // 4294967294, a number too large is held at 2147483647, one too small at -2147483648, which is
    // sent as 2147483648, and text that is no number counts as 0.
    Sql("insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (1, 'HAS_CRC', 'true'), (1, 'CRC', '-2'),"
        " (5, 'HAS_CRC', 'true'), (5, 'CRC', '99999999999'), (6, 'HAS_CRC', 'true'), (6, 'CRC', 'x'),"
        " (254, 'HAS_CRC', 'true'), (254, 'CRC', '-99999999999')");
    settings2_.SetSetting(SETTING_PROFILE_SYNC_CRC, 0xCAFEF00Du);
    CByteVectorOutputStream out;
    EXPECT_EQ(manager_->WriteProfileRequest(out), 0);
    EXPECT_EQ(SimulatorRequest(out.Bytes()),
              "[{\"category\": 1, \"crc\": 3405705229}, {\"category\": 3, \"crc\": 4294967294}, "
              "{\"category\": 5, \"crc\": 2147483647}, {\"category\": 4, \"crc\": 0}, "
              "{\"category\": 7, \"crc\": 2147483648}]");
}

TEST_F(ProfileFixture, WithoutAMailStoreNothingIsWrittenOrRead)
{
    // The shared store and the fixture's own connection go before the file is unlinked, since an
    // open connection could keep using a deleted file.
    CDbAdmin::ReleaseMailStore();
    conn_.reset();
    ASSERT_EQ(unlink(db_.c_str()), 0);
    CPlatformClock::SetTestTime({kNow, 0});

    CByteVectorOutputStream out;
    // A missing store is no error: the call succeeds with an empty stream, and the time of the
    // request is recorded all the same.
    EXPECT_EQ(manager_->WriteProfileRequest(out), 0);
    EXPECT_EQ(out.Size(), 0u);
    EXPECT_TRUE(manager_->Categories().empty());
    EXPECT_EQ(Setting(SETTING_PROFILE_LAST_REQUEST), std::to_string(kNow));

    GLogCapture log;
    EXPECT_EQ(Read("<Profile><WebServer>w</WebServer></Profile>"), 1);
    EXPECT_EQ(Text(SETTING_PROFILE_WEBSERVER), "-");
}

TEST_F(ProfileFixture, AFailedWriteEndsTheRequestWithItsCode)
{
    // The very first write fails, and the count of 1 shows that nothing was tried after it.
    FailingOutputStream header(1);
    EXPECT_EQ(manager_->WriteProfileRequest(header), STREAM_ERROR);
    EXPECT_EQ(header.m_Writes, 1);
    EXPECT_EQ(header.Size(), 0u);

    // Here the 6 bytes of the header get through and the next write fails, so the stream holds
    // just those.
    FailingOutputStream records(2);
    EXPECT_EQ(manager_->WriteProfileRequest(records), STREAM_ERROR);
    EXPECT_EQ(records.Size(), 6u);
}

TEST_F(ProfileFixture, OnlyTheFirstXMLDeclarationSurvives)
{
    // The results fit a cut into pieces that each end at '>'. In the second case "x<?xml a?>" is
    // one such piece and goes as a whole, the x with it, while a declaration that opens the reply
    // is kept.
    EXPECT_EQ(CProfileManager::RebuildReply("<?xml version=\"1.0\"?><P><W>a</W></P><?xml version=\"1.0\"?>"),
              "<?xml version=\"1.0\"?><P><W>a</W></P>");
    EXPECT_EQ(CProfileManager::RebuildReply("<P>x<?xml a?>y</P>"), "<P>y</P>");
    // The explicit length of 10 carries the null byte into the string; the reply ends there.
    EXPECT_EQ(CProfileManager::RebuildReply(std::string("<P/>\0<junk", 10)), "<P/>");
    // Text after the last '>' stays as it is, so a line end after the
    // document does not fail it.
    EXPECT_EQ(CProfileManager::RebuildReply("<P/>\n"), "<P/>\n");
    EXPECT_EQ(Read("<Profile><WebServer>w</WebServer></Profile>\r\n"), 0);

    // A reply that sends a second declaration after its document still reads.
    EXPECT_EQ(Read(Fixture("second-declaration.xml")), 0);
    EXPECT_EQ(Setting(SETTING_PROFILE_INTERVAL), "45");
}

TEST_F(ProfileFixture, TheReplyIsCollectedUpToItsLimit)
{
    const std::string head = "<Profile><WebServer>w</WebServer>";
    const std::string tail = "</Profile>";
    // Spaces between two elements fill the reply to exactly the limit, which is still accepted.
    std::string reply = head + std::string(CProfileManager::kMaxReplyBytes - head.size() - tail.size(), ' ') + tail;
    CByteVectorInputStream in(reply);
    EXPECT_EQ(manager_->ReadProfileResponse(in), 0);
    for (long size : in.ReadSizes())
        EXPECT_EQ(size, CProfileManager::kReadSize);
    EXPECT_EQ(in.Position(), reply.size());

    EXPECT_EQ(Text(SETTING_PROFILE_WEBSERVER), "w");

    // One byte more, in reads shorter than asked: refused whole.
    reply.replace(head.find('w'), 1, "v");
    reply.insert(head.size(), " ");
    GLogCapture log;
    EXPECT_EQ(Read(reply, 700), 1);
    EXPECT_EQ(Text(SETTING_PROFILE_WEBSERVER), "w") << "a refused reply sets nothing";
}

TEST_F(ProfileFixture, AMalformedReplyKeepsWhatWasSetBeforeItsError)
{
    GLogCapture log;
    const std::string good = SimulatorReply(
        R"({"declaration": false, "categories": [{"id": 3, "crc": "77", "settings": [["F", {"A": "x"}, null]]}]})");
    // Cut inside the closing tag of the root.
    EXPECT_EQ(Read(good.substr(0, good.size() - 4)), 1);
    EXPECT_EQ(FolderRows(1), "FolderNeedsConfigure=1\nA=x\nHAS_CRC=true\nCRC=77");
    std::string lines;
    for (const auto& l : log.At(G_LOG_LEVEL_MESSAGE))
        lines += l + "\n";
    EXPECT_NE(lines.find("XML error!"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Profile parsing failed"), std::string::npos) << lines;
}

}  // namespace
