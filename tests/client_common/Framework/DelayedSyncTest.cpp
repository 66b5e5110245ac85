// Delayed syncs over a real record store under the test's root: records
// read back with Python's struct, a restart over the same directory,
// merging, retry delays and the manager's notices.
#include <gtest/gtest.h>

#include <dirent.h>
#include <glib.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DelayedSync.h"
#include "DevicePath.h"
#include "FileText.h"
#include "ObjectPersistentStorage.h"
#include "PersistentStorageFactory.h"
#include "PushTestDoubles.h"
#include "StringPtr.h"
#include "TestSettings.h"

namespace {

const SettingID kUserName = 0x42000050;
const SettingID kPushEnabled = 0x41000006;

class StateListener : public CObserver {
public:
    void Update(CObservable*, unsigned long state, observer_identity, unsigned long data) override
    {
        m_States.push_back(static_cast<uint32_t>(state));
        if (state == 0 && data && m_Handles)
            ++*reinterpret_cast<uint32_t*>(data);
    }
    std::vector<uint32_t> m_States;
    bool m_Handles = true;
};

std::string StoreDirectory()
{
    return DevicePath("/home/user/.corvaned/qxm/SLDelayed_tester");
}

std::vector<std::string> RecordFiles()
{
    std::vector<std::string> files;
    DIR* dir = opendir(StoreDirectory().c_str());
    if (!dir)
        return files;
    while (struct dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            files.push_back(StoreDirectory() + "/" + entry->d_name);
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// Each record decoded by Python's struct: "flags|command line|error".
std::string DecodeRecords()
{
    std::string script =
        "import struct,sys\n"
        "for p in sys.argv[1:]:\n"
        "    b=open(p,'rb').read()\n"
        "    assert b[0]==6\n"
        "    flags,=struct.unpack('>I',b[1:5]); n,=struct.unpack('>H',b[5:7])\n"
        "    text=b[7:7+n].decode(); err,=struct.unpack('>i',b[7+n:11+n])\n"
        "    assert len(b)==11+n\n"
        "    print('%x|%s|%d'%(flags,text,err))\n";
    std::string command = std::string(CORVANE_PYTHON) + " -c \"" + script + "\"";
    for (const std::string& file : RecordFiles())
        command += " '" + file + "'";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    if (pipe)
        pclose(pipe);
    return output;
}

class DelayedSyncTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string cleanup = "rm -rf '" + DevicePath("/home/user/.corvaned/qxm") + "'";
        ASSERT_EQ(system(cleanup.c_str()), 0);
        g_mkdir_with_parents(DevicePath("/home/user/.corvaned/qxm").c_str(), 0700);
        CMGString<char> user("tester");
        m_Settings.SetSetting(kUserName, &user);
        Restart();
    }
    void TearDown() override
    {
        if (m_Manager)
            m_Manager->RemoveObserver(m_Listener.Get());
    }
    void Restart()
    {
        if (m_Manager)
            m_Manager->RemoveObserver(m_Listener.Get());
        m_Manager.reset();
        m_Manager = std::make_unique<CDelayedSyncManager>(&m_Decoder, &m_Sequences, &m_Settings, 16);
        ASSERT_EQ(m_Manager->Start(), 0);
        m_Manager->AddObserver(m_Listener.Get());
    }
    std::vector<std::string> Entries()
    {
        std::vector<std::string> entries;
        for (size_t i = 0; i < m_Manager->GetEntryCount(); ++i) {
            const CDelayedSyncEntry* entry = m_Manager->GetEntry(i);
            entries.push_back(std::to_string(entry->m_Flags) + ":" +
                              (entry->GetCommandLine() ? entry->GetCommandLine() : "null"));
        }
        return entries;
    }

    CTestSettings m_Settings;
    ScriptedPushDecoder m_Decoder;
    MemorySequenceStore m_Sequences;
    CRefPtr<StateListener> m_Listener{new StateListener()};
    std::unique_ptr<CDelayedSyncManager> m_Manager;
};

TEST_F(DelayedSyncTest, EntriesAreStoredAndSurviveARestart)
{
    EXPECT_TRUE(m_Manager->AddSync(0x40, "V0/VCx/C", 0));
    EXPECT_TRUE(m_Manager->AddSync(0x100, nullptr, 15));
    CDelayedSyncEntry* failed = new CDelayedSyncEntry(0x2, "Pa/P", 8192);
    ASSERT_EQ(m_Manager->AddEntry(failed), 0);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"256:null", "64:Cx/C", "2:Pa/P"}));
    EXPECT_EQ(m_Listener->m_States, (std::vector<uint32_t>{1, 1, 1}));

    std::string records = DecodeRecords();
    EXPECT_NE(records.find("40|Cx/C|0\n"), std::string::npos) << records;
    EXPECT_NE(records.find("100||0\n"), std::string::npos) << records;
    EXPECT_NE(records.find("2|Pa/P|8192\n"), std::string::npos) << records;

    Restart();
    EXPECT_EQ(m_Manager->GetEntryCount(), 3u);
    std::vector<std::string> entries = Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"256:null", "2:Pa/P", "64:Cx/C"}));
    // The entry of a refused sync still waits at the back.
    EXPECT_EQ(Entries().back(), "2:Pa/P");
}

TEST_F(DelayedSyncTest, UnreadableRecordsAreDroppedAndTheOthersLoad)
{
    m_Manager->AddSync(0x40, "V0/VCa/C", 0);
    m_Manager->AddSync(0x40, "V0/VCb/C", 0);
    m_Manager->AddSync(0x40, "V0/VCc/C", 0);
    std::vector<std::string> files = RecordFiles();
    ASSERT_EQ(files.size(), 3u);
    // One cut short, one whose text length runs past its end.
    std::string first = ReadFileText(files[0]);
    WriteFileText(files[0], first.substr(0, 6));
    std::string second = ReadFileText(files[1]);
    second[5] = '\x7f';
    WriteFileText(files[1], second);

    Restart();
    EXPECT_EQ(m_Manager->GetEntryCount(), 1u);
    EXPECT_EQ(RecordFiles().size(), 1u);
}

TEST_F(DelayedSyncTest, DuplicatesAndDeniedEntriesAreNotStored)
{
    EXPECT_TRUE(m_Manager->AddSync(0x40, "V0/VCx/C", 0));
    EXPECT_TRUE(m_Manager->AddSync(0x40, "V0/VCx/C", 0));
    EXPECT_EQ(m_Manager->GetEntryCount(), 1u);
    // Server-initiated and online-services syncs never wait.
    EXPECT_TRUE(m_Manager->AddSync(0x2000, nullptr, 0));
    EXPECT_TRUE(m_Manager->AddSync(0x2000000, nullptr, 0));
    EXPECT_EQ(m_Manager->GetEntryCount(), 1u);
    // Pushes while push is off.
    m_Settings.SetSetting(kPushEnabled, 0u);
    EXPECT_TRUE(m_Manager->AddSync(0x800, nullptr, 0));
    EXPECT_EQ(m_Manager->GetEntryCount(), 1u);
    m_Settings.SetSetting(kPushEnabled, 1u);
    EXPECT_EQ(RecordFiles().size(), 1u);
    // A refused push adds nothing.
    EXPECT_FALSE(m_Manager->AddSync(0x800, "V2/V", 0));
}

// An outage: the user asks again and again (a read mark here, another
// there, a sync), each request's try fails at once, then a mail is sent.
// Nothing is dropped: a request after a failed try joins its sync whatever
// the try met, and past the list's bound a request joins a waiting sync of
// its kind, widened to cover it. The first sign-on runs every folder asked
// for, and the mail's, at once; a restart meanwhile loses none of them.
struct OutageCase {
    const char* m_Name;
    // The folder letters of the requests, in turn.
    const char* m_Folders;
};

class DelayedSyncOutageTest : public DelayedSyncTest, public testing::WithParamInterface<OutageCase> {
protected:
    // The folder letters of every entry's command line ("every" for an
    // entry that syncs every folder).
    std::string Covered()
    {
        std::string letters;
        for (size_t i = 0; i < m_Manager->GetEntryCount(); ++i) {
            const CDelayedSyncEntry* entry = m_Manager->GetEntry(i);
            if (!entry->GetCommandLine())
                return "every";
            const std::string& line = entry->m_CommandLine;
            size_t at = line.find('S');
            if (at != std::string::npos)
                letters += line.substr(at + 1, line.find('/', at) - at - 1);
        }
        std::sort(letters.begin(), letters.end());
        letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
        return letters;
    }
    static bool Covers(const std::string& covered, const std::string& wanted)
    {
        if (covered == "every")
            return true;
        for (char letter : wanted)
            if (covered.find(letter) == std::string::npos)
                return false;
        return true;
    }
};

TEST_P(DelayedSyncOutageTest, NoRequestIsDroppedAndTheSignOnRunsThemAll)
{
    const std::string folders = GetParam().m_Folders;
    std::string wanted = "OS";
    for (char letter : folders) {
        wanted += letter;
        const std::string line = std::string("V0/VS") + letter + "/S";
        ASSERT_TRUE(m_Manager->AddSync(0x4004000, line.c_str(), 0, true));
        ASSERT_EQ(m_Manager->GetPendingTimer(), 0) << letter;
        SyncFlags flags = 0;
        std::string commandLine;
        bool has = false;
        ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false)) << letter;
        m_Manager->SyncFailed(&flags, has ? commandLine.c_str() : nullptr, SOCKET_CANNOTCONNECT, true);
        m_Manager->DoWork(nullptr);
        EXPECT_LE(m_Manager->GetEntryCount(), 16u) << letter;
        ASSERT_TRUE(Covers(Covered(), wanted.substr(2))) << Covered() << " after " << letter;
    }
    // The mail, which nothing but its own sync carries.
    ASSERT_TRUE(m_Manager->AddSync(0x4004000, "V0/VSOS/S", 0, true));
    EXPECT_LE(m_Manager->GetEntryCount(), 16u);
    EXPECT_TRUE(Covers(Covered(), wanted)) << Covered();
    EXPECT_EQ(RecordFiles().size(), m_Manager->GetEntryCount());

    // The gateway is back: the first sign-on runs them at once, all in one.
    m_Manager->DoWork(nullptr);
    m_Manager->SetHold(true);
    EXPECT_EQ(m_Manager->GetPendingTimer(), 0);
    SyncFlags flags = 0;
    std::string commandLine;
    bool has = false;
    ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false));
    EXPECT_FALSE(m_Manager->RetrieveSync(nullptr, nullptr, nullptr, true)) << "left for a second sync";
    EXPECT_TRUE(!has || Covers(commandLine.substr(1, commandLine.find('/') - 1), wanted)) << commandLine;

    // Killed before that sync ended: what is stored brings every request
    // back.
    Restart();
    EXPECT_TRUE(Covers(Covered(), wanted)) << Covered();
    flags = 0;
    ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false));
    m_Manager->SyncSucceeded(flags, true);
    EXPECT_EQ(m_Manager->GetEntryCount(), 0u);
    EXPECT_EQ(RecordFiles().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, DelayedSyncOutageTest,
                         testing::Values(OutageCase{"TwentyMarksInTheInbox", "MMMMMMMMMMMMMMMMMMMM"},
                                         OutageCase{"TwentyFoldersEachItsOwn", "ABCDEFGHIJKLMNOPQRTU"}),
                         [](const testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.m_Name); });

// Records of the same sync that differ in their last failure, as the
// daemon before wrote them, load as one entry, and the record of the one
// that joined goes.
TEST_F(DelayedSyncTest, StoredEntriesOfOneSyncLoadAsOne)
{
    CDelayedSyncEntry* failed = new CDelayedSyncEntry(0x4004000, "SM/S", SOCKET_CANNOTCONNECT);
    ASSERT_EQ(m_Manager->AddEntry(failed), 0);
    ASSERT_EQ(failed, nullptr);
    // Written past the manager, as a second record of the same sync.
    CDelayedSyncEntry asked(0x4004000, "SM/S", 0);
    CObjectPersistentStorage* storage = nullptr;
    ASSERT_EQ(CPersistentStorageFactory::Create("SLDelayed_tester", &storage, 0), 0);
    ASSERT_EQ(storage->Write(asked, nullptr), 0);
    storage->Commit();
    CPersistentStorageFactory::Destroy(&storage);
    ASSERT_EQ(RecordFiles().size(), 2u);

    Restart();
    EXPECT_EQ(Entries(), (std::vector<std::string>{std::to_string(0x4004000) + ":SM/S"}));
    EXPECT_EQ(RecordFiles().size(), 1u);
}

TEST_F(DelayedSyncTest, RetrievalMergesOldestFirstByKind)
{
    m_Manager->AddSync(0x40, "V0/VPa/P", 0);
    m_Manager->AddSync(0x40, "V0/VPb/P", 0);
    m_Manager->AddSync(0x40, "V0/VCx/C", 0);
    m_Manager->AddSync(0x800, "V0/VCpush/C", 0);
    SyncFlags flags = 0;
    std::string commandLine;
    bool has = false;
    ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false));
    EXPECT_EQ(commandLine, "Cx/CPa,b/P");
    EXPECT_EQ(flags, 0x60u);
    // The push waits for a sync of its own.
    flags = 0;
    ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false));
    EXPECT_EQ(commandLine, "Cpush/C");
    EXPECT_EQ(flags, 0x820u);
    EXPECT_FALSE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false));

    m_Manager->SyncSucceeded(0x60, true);
    EXPECT_EQ(m_Manager->GetEntryCount(), 0u);
    EXPECT_EQ(RecordFiles().size(), 0u);
}

TEST_F(DelayedSyncTest, MergeKeepsOneValuePerTag)
{
    EXPECT_EQ(CDelayedSyncManager::MergeCommandLines("Cab/CCbc/CMx/MMy/MPp/PPq/P"), "Cabc/CMx/MPp,q/P");
}

TEST_F(DelayedSyncTest, FailuresBackOffWithGrowingDelaysAndNeverDropEntries)
{
    m_Manager->AddSync(0x40, "V0/VCx/C", 0);
    std::vector<uint32_t> delays;
    for (int attempt = 0; attempt < 40; ++attempt) {
        SyncFlags flags = 0;
        std::string commandLine;
        bool has = false;
        ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false)) << attempt;
        m_Manager->SyncFailed(&flags, has ? commandLine.c_str() : nullptr, 0x133);
        delays.push_back(m_Manager->GetRetryDelay());
    }
    EXPECT_EQ(std::vector<uint32_t>(delays.begin(), delays.begin() + 5),
              (std::vector<uint32_t>{60, 120, 240, 480, 3600}));
    EXPECT_EQ(delays.back(), 3600u);
    EXPECT_EQ(m_Manager->GetEntryCount(), 1u);
    EXPECT_EQ(m_Manager->GetEntry(0)->m_Error, 0x133);
}

TEST_F(DelayedSyncTest, LongRetryMinutesAreCappedAtADay)
{
    m_Settings.SetSetting(0x41000004, 100000u);
    m_Manager->AddSync(0x40, "V0/VCx/C", 0);
    for (int attempt = 0; attempt < 30; ++attempt) {
        SyncFlags flags = 0;
        std::string commandLine;
        bool has = false;
        m_Manager->RetrieveSync(&flags, &commandLine, &has, false);
        m_Manager->SyncFailed(&flags, commandLine.c_str(), 0x133);
    }
    EXPECT_EQ(m_Manager->GetRetryDelay(), CDelayedSyncManager::kMaxRetryDelaySeconds);
}

TEST_F(DelayedSyncTest, AZeroRetryScheduleGivesUpTheFailedSyncsInsteadOfLooping)
{
    m_Settings.SetSetting(0x41000004, 0u);
    m_Settings.SetSetting(0x41000005, 0u);
    m_Manager->AddSync(0x40, "V0/VCx/C", 0);
    m_Manager->DoWork(nullptr);
    SyncFlags flags = 0;
    std::string commandLine;
    bool has = false;
    ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false));
    m_Manager->SyncFailed(&flags, commandLine.c_str(), 0x133);
    // A sync asked for meanwhile was never tried: it stays.
    m_Manager->AddSync(0x40, "V0/VCy/C", 0);
    ASSERT_EQ(m_Manager->GetRetryLevel(), 1u);
    ASSERT_EQ(m_Manager->GetRetryDelay(), 0u);

    m_Manager->DoWork(nullptr);
    EXPECT_EQ(m_Manager->GetRetryLevel(), 0u);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"64:Cy/C"}));
    EXPECT_EQ(RecordFiles().size(), 1u);
}

TEST_F(DelayedSyncTest, CoverageBackBringsARetryOfALostConnectionAtOnce)
{
    SyncFlags flags = 0x40;
    m_Manager->SyncFailed(&flags, nullptr, 318);
    ASSERT_EQ(m_Manager->GetRetryLevel(), 1u);
    m_Manager->DoWork(nullptr);
    EXPECT_EQ(m_Manager->GetPendingTimer(), -1);
    m_Manager->Update(nullptr, 0x10, OBSERVER_PHONE, 0);
    EXPECT_EQ(m_Manager->GetPendingTimer(), 1);
}

// A sync that failed for want of a connection runs as soon as the pipe
// signs on again, not at its back-off step; one that failed otherwise keeps
// its step. Told of the failure after the sign-on, it runs at once too, but
// once per sign-on, so a link that drops every sync backs off.
struct SignOnCase {
    const char* m_Name;
    DSRESULT m_Error;
    bool m_FailsWhileSignedOn;
    long m_PendingAfterSignOn;
};

class DelayedSyncSignOnTest : public DelayedSyncTest, public testing::WithParamInterface<SignOnCase> {};

TEST_P(DelayedSyncSignOnTest, AFailureForWantOfAConnectionRunsAtTheNextSignOn)
{
    const SignOnCase& c = GetParam();
    m_Manager->SetHold(c.m_FailsWhileSignedOn);
    m_Manager->AddSync(0x40, "V0/VCx/C", 0);
    m_Manager->DoWork(nullptr);
    SyncFlags flags = 0;
    std::string commandLine;
    bool has = false;
    ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false));
    m_Manager->SyncFailed(&flags, has ? commandLine.c_str() : nullptr, c.m_Error);
    ASSERT_EQ(m_Manager->GetRetryLevel(), 1u);
    if (!c.m_FailsWhileSignedOn) {
        m_Manager->DoWork(nullptr);
        ASSERT_EQ(m_Manager->GetPendingTimer(), -1);
        m_Manager->SetHold(true);
    }
    EXPECT_EQ(m_Manager->GetPendingTimer(), c.m_PendingAfterSignOn);

    // Retried and lost again within the same sign-on: the back-off holds.
    m_Manager->DoWork(nullptr);
    ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false));
    m_Manager->SyncFailed(&flags, has ? commandLine.c_str() : nullptr, c.m_Error);
    EXPECT_EQ(m_Manager->GetPendingTimer(), -1);
    // The next sign-on brings it forward again.
    m_Manager->DoWork(nullptr);
    m_Manager->SetHold(false);
    m_Manager->SetHold(true);
    EXPECT_EQ(m_Manager->GetPendingTimer(), c.m_PendingAfterSignOn);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, DelayedSyncSignOnTest,
    testing::Values(SignOnCase{"ServerClosed", SOCKET_SERVERCLOSED, false, 0},
                    SignOnCase{"SocketTimeout", SOCKET_TIMEOUT, false, 0},
                    SignOnCase{"HttpError", SERVER_HTTPERROR, false, 0},
                    SignOnCase{"PipeTimeout", IPPIPE_TIMEOUT, false, 0},
                    SignOnCase{"SessionGone", SESSION_DOESNOTEXIST, false, 0},
                    SignOnCase{"NothingDelivered", TRANSPORT_UNABLETODELIVER, false, 0},
                    SignOnCase{"LostAfterTheSignOn", SOCKET_SERVERCLOSED, true, 0},
                    SignOnCase{"DatabaseRefused", FH_DATABASEBUSY, false,
                               static_cast<long>(CDelayedSyncManager::kWaitAgainSeconds)},
                    SignOnCase{"Refused", 8192, false, static_cast<long>(CDelayedSyncManager::kWaitAgainSeconds)}),
    [](const testing::TestParamInfo<SignOnCase>& info) { return std::string(info.param.m_Name); });

// The back-off of an earlier failure runs and no connection is up: a
// request of the user's is told ready at once and its failure lengthens no
// wait, while the daemon's own request waits, the level rising at the alarm
// until a connection comes.
struct AskedCase {
    const char* m_Name;
    bool m_Asked;
    long m_Pending;
    bool m_ToldReady;
    uint32_t m_LevelAfterTheAlarm;
};

class DelayedSyncAskedTest : public DelayedSyncTest, public testing::WithParamInterface<AskedCase> {};

TEST_P(DelayedSyncAskedTest, TheUsersRequestWaitsForNoBackOff)
{
    const AskedCase& c = GetParam();
    uint32_t window[2] = {1, 2 | 4};
    m_Manager->Update(nullptr, 1, static_cast<observer_identity>(128), reinterpret_cast<unsigned long>(window));
    m_Manager->AddSync(0x40, "V0/VCx/C", 0);
    m_Manager->DoWork(nullptr);
    SyncFlags flags = 0;
    std::string commandLine;
    bool has = false;
    ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false));
    m_Manager->SyncFailed(&flags, commandLine.c_str(), SOCKET_CANNOTCONNECT);
    ASSERT_EQ(m_Manager->GetRetryLevel(), 1u);
    m_Manager->DoWork(nullptr);

    // A read mark, say: a sync of another kind than the one that failed.
    m_Manager->AddSync(0x4004000, "V0/VSI/S", 0, c.m_Asked);
    EXPECT_EQ(m_Manager->GetPendingTimer(), c.m_Pending);
    m_Manager->DoWork(nullptr);
    m_Listener->m_States.clear();
    m_Manager->Update(nullptr, 0, OBSERVER_TIME, 0);
    EXPECT_EQ(m_Listener->m_States == std::vector<uint32_t>{0}, c.m_ToldReady);
    EXPECT_EQ(m_Manager->GetRetryLevel(), c.m_LevelAfterTheAlarm);
    if (!c.m_Asked)
        return;

    // The user's request goes first, whatever waited before it.
    flags = 0;
    ASSERT_TRUE(m_Manager->RetrieveSync(&flags, &commandLine, &has, false));
    EXPECT_EQ(commandLine, "SI/S");
    // Its try fails too: the back-off stands where it stood, and the
    // request waits for it as the daemon's own from now on.
    m_Manager->SyncFailed(&flags, commandLine.c_str(), SOCKET_CANNOTCONNECT);
    EXPECT_EQ(m_Manager->GetRetryLevel(), 1u);
    m_Manager->DoWork(nullptr);
    m_Listener->m_States.clear();
    m_Manager->Update(nullptr, 0, OBSERVER_TIME, 0);
    EXPECT_TRUE(m_Listener->m_States.empty());
    EXPECT_EQ(m_Manager->GetRetryLevel(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Requests, DelayedSyncAskedTest,
                         testing::Values(AskedCase{"TheUsers", true, 0, true, 1},
                                         AskedCase{"TheDaemonsOwn", false, -1, false, 2}),
                         [](const testing::TestParamInfo<AskedCase>& info) { return std::string(info.param.m_Name); });

TEST_F(DelayedSyncTest, AlarmTellsObserversASyncIsReady)
{
    m_Manager->AddSync(0x40, "V0/VCx/C", 0);
    m_Manager->DoWork(nullptr);
    m_Listener->m_States.clear();
    m_Manager->Update(nullptr, 0, OBSERVER_TIME, 0);
    EXPECT_EQ(m_Listener->m_States, (std::vector<uint32_t>{0}));
    EXPECT_EQ(m_Manager->GetPendingTimer(), -1);
    // Nobody took it: the manager asks again later.
    m_Listener->m_Handles = false;
    m_Manager->Update(nullptr, 0, OBSERVER_TIME, 0);
    EXPECT_EQ(m_Manager->GetPendingTimer(), static_cast<long>(CDelayedSyncManager::kWaitAgainSeconds));
    // Outside the push window nothing is told.
    uint32_t closed[2] = {4, 0};
    m_Manager->Update(nullptr, 4, static_cast<observer_identity>(128), reinterpret_cast<unsigned long>(closed));
    m_Listener->m_States.clear();
    m_Manager->Update(nullptr, 0, OBSERVER_TIME, 0);
    EXPECT_TRUE(m_Listener->m_States.empty());
}

TEST(SyncFlagNames, NamesInTheirOrder)
{
    EXPECT_EQ(SyncFlagNames(0x4800), "Network Push,No  Profile,");
    EXPECT_EQ(SyncFlagNames(0x40), "Normal Sync,Attachment download,");
    EXPECT_EQ(SyncFlagNames(0x22), "ForcedManual,Delayed,");
    EXPECT_EQ(SyncFlagNames(0x100), "ReadySync");
    EXPECT_EQ(SyncFlagNames(0x3), "Quickmarch,");
}

}  // namespace
