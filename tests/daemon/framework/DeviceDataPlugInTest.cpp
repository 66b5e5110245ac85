// The device data message as an independent reader (Python's struct) sees
// it, when it is sent and when not, and each failing gateway step.
#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceDataPlugIn.h"
#include "DevicePath.h"
#include "FWGlobalSessionInfo.h"
#include "FWLogger.h"
#include "FileText.h"
#include "Observer.h"
#include "Phone.h"
#include "PlatformBus.h"
#include "ScriptedGateway.h"
#include "TestSettings.h"

namespace {

// The setting that holds the identifier in the message header. SetUp stores "DEV-1234" here, and a
// test clears or lengthens it to make the service step fail.
const SettingID kUniqueID = 0x42000001;
// 192.168.1.20 as the kernel hands it out: network byte order in memory.
const uint32_t kAddress = 0x1401A8C0;
const uint32_t kOtherAddress = 0x1501A8C0;

// The plug-in with the device's address scripted.
class ScriptedAddressPlugIn : public CDeviceDataPlugIn {
public:
    using CDeviceDataPlugIn::CDeviceDataPlugIn;
    bool m_HasAddress = true;
    uint32_t m_Address = kAddress;

protected:
    // The address is filled in even when the answer is false, so the plug-in has to go by the
    // result and not by the value.
    bool ReadLocalAddress(uint32_t& address) override
    {
        address = m_Address;
        return m_HasAddress;
    }
};

class FrameworkLog : public CObserver {
public:
    // The log text arrives as a pointer carried in an integer. It is copied into a string here, so
    // the lines stay readable after the call.
    void Update(CObservable*, unsigned long, observer_identity, unsigned long text) override
    {
        m_Lines.push_back(reinterpret_cast<const char*>(text));
    }
    std::vector<std::string> m_Lines;
};

// The message decoded by Python's struct: "1 1 <id> <N>", then "tag=value"
// per item, then what is left over.
std::string Decode(const std::string& bytes)
{
    g_mkdir_with_parents(DevicePath("/tmp").c_str(), 0700);
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's file.
    const std::string path = DevicePath("/tmp") + "/devicedata-" + std::to_string(getpid());
    WriteFileText(path, bytes);
    static const char kReader[] =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "a,b,l=struct.unpack_from('>BBH',d,0);o=4\n"
        "uid=d[o:o+l].decode();o+=l\n"
        "(n,)=struct.unpack_from('>H',d,o);o+=2\n"
        "out=['%d %d %s %d'%(a,b,uid,n)]\n"
        "for i in range(n):\n"
        "  t,ln=struct.unpack_from('>BH',d,o);o+=3\n"
        "  v=d[o:o+ln].decode();o+=ln\n"
        "  out.append('%d=%s'%(t,v if len(v)<40 else '%d bytes'%len(v)))\n"
        "if o!=len(d): out.append('left %d'%(len(d)-o))\n"
        "print('\\n'.join(out))\n";
    // With -c, Python puts "-c" in sys.argv[0], so the path is sys.argv[1] in the script.
    const char* argv[] = {"/usr/bin/python3", "-c", kReader, path.c_str(), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    // Waits for the reader to end and collects both of its outputs. If it cannot be started, out
    // and err stay null and the decoded text is empty, which fails the comparison.
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                 &status, nullptr);
    std::string text = out ? out : "";
    // A Python traceback, for example from a message cut short, becomes part of the text and so
    // shows up in the failed comparison.
    if (err && *err)
        text += std::string("stderr: ") + err;
    g_free(out);
    g_free(err);
    unlink(path.c_str());
    return text;
}

// Keeps one plug-in, one settings store and one scripted gateway session for a whole test. Sync
// drives the plug-in through a complete sync, and because the plug-in lives on between calls, what
// it still owes carries over from one Sync to the next.
class DeviceDataTest : public testing::Test {
protected:
    void SetUp() override
    {
        CFWLogger::CreateLogger();
        CFWLogger::SetLoggingLevel(1);
        CFWLogger::GetLogger()->AddObserver(&m_Log);
        // The log is a member of the fixture and must not be deleted through its count, so it gets
        // a reference that the fixture does not give back.
        m_Log.IncrementReferenceCount();
        // Of this short name the message carries "Velmar" as item 5; the product name goes out as
        // item 6 and the version as item 10.
        setenv("VUMO_PRODUCT_SHORT_NAME", "Velmar NX-7", 1);
        setenv("VUMO_PRODUCT_NAME", "NX-7", 1);
        setenv("VUMO_VERSION", "3.2.1", 1);
        CMGString<char> id("DEV-1234");
        m_Settings.SetSetting(kUniqueID, &id);
        m_Session.m_GivesSession = true;
    }
    void TearDown() override
    {
        CPhone::DestroyInstance();
        // The observer leaves before the logger is deleted and before m_Log itself goes with the
        // fixture.
        CFWLogger::GetLogger()->RemoveObserver(&m_Log);
        CFWLogger::DeleteLogger();
        CFWLogger::SetLoggingLevel(0);
        unsetenv("VUMO_PRODUCT_SHORT_NAME");
        unsetenv("VUMO_PRODUCT_NAME");
        unsetenv("VUMO_VERSION");
    }

    // One sync as the framework runs it; the message written, or "" when the
    // plug-in declined.
    std::string Sync(DSRESULT syncError = 0)
    {
        // Emptied first, so that the bytes returned are those of this sync alone.
        m_Session.m_Session.m_Stream.m_Bytes.clear();
        CFWGlobalSessionInfo record(&m_Session, 0x2, nullptr);
        m_PlugIn.InitializeSync(record);
        std::string written;
        // When the plug-in declines, Service is not called and m_ServiceResult keeps the value of
        // the sync before.
        if (m_PlugIn.NeedsService(record)) {
            m_PlugIn.StartService(record);
            m_ServiceResult = m_PlugIn.Service(record);
            EXPECT_TRUE(m_PlugIn.IsServiceDone(record));
            m_PlugIn.EndService(record);
            written = m_Session.m_Session.m_Stream.m_Bytes;
        }
        // The sync's error is set after the plug-in's own part is over and before FinalizeSync, so
        // a message can be written in full and still count as undelivered.
        record.SetError(syncError);
        m_PlugIn.FinalizeSync(record);
        return written;
    }

    CTestSettings m_Settings;
    ScriptedAddressPlugIn m_PlugIn{m_Settings};
    ScriptedGlobalSession m_Session{"GS1"};
    FrameworkLog m_Log;
    DSRESULT m_ServiceResult = 0;
};

TEST_F(DeviceDataTest, FirstSyncSendsTheDeviceOnceAsAnIndependentReaderSeesIt)
{
    PlatformBus bus;
    ASSERT_TRUE(bus.Start());
    CPhone::CreateInstance();
    std::string message = Sync();
    EXPECT_EQ(m_ServiceResult, 0);
    // Nine items with tags 1 to 10; there is no tag 7. Items 1 to 4 need the phone and item 8
    // needs the address.
    EXPECT_EQ(Decode(message), "1 1 DEV-1234 9\n"
                               "1=490154203237518\n"
                               "2=234100123456789\n"
                               "3=234\n"
                               "4=10\n"
                               "5=Velmar\n"
                               "6=NX-7\n"
                               "8=192.168.1.20\n"
                               "9=5.0.0.390\n"
                               "10=3.2.1\n");
    EXPECT_EQ(m_Session.m_Session.m_Compression, 1);
    EXPECT_FALSE(m_Session.m_Session.m_Numbered);
    EXPECT_EQ(m_Session.m_EndedWithStream, std::vector<bool>{true});
    EXPECT_EQ(m_Log.m_Lines, std::vector<std::string>{"DeviceData: Need to send"});
    EXPECT_FALSE(m_PlugIn.NeedsToSend());
    // Reading the identities stored nothing.
    bool has = true;
    // The flag starts as true, so the check passes only if the call really clears it.
    m_Settings.PrvHasSetting(CPhone::kIMEISetting, has);
    EXPECT_FALSE(has);

    // Nothing changed: the next sync is declined without a word.
    m_Log.m_Lines.clear();
    EXPECT_EQ(Sync(), "");
    EXPECT_TRUE(m_Log.m_Lines.empty());
    EXPECT_EQ(m_PlugIn.GetState(), CDeviceDataPlugIn::kNothingToDo);
}

struct MissingCase {
    const char* name;
    bool phone;
    bool address;
    // The full text Decode should give, including the item count in its first line.
    const char* decoded;
};

class DeviceDataMissingTest : public DeviceDataTest, public testing::WithParamInterface<MissingCase> {};

TEST_P(DeviceDataMissingTest, CountsOnlyTheItemsWritten)
{
    const MissingCase& c = GetParam();
    PlatformBus bus;
    // Without a phone the bus object exists but is not started, and no CPhone is created.
    if (c.phone) {
        ASSERT_TRUE(bus.Start());
        CPhone::CreateInstance();
    }
    m_PlugIn.m_HasAddress = c.address;
    EXPECT_EQ(Decode(Sync()), c.decoded);
}

// From the nine items, no phone takes away tags 1 to 4 and leaves 5, no address takes away tag 8
// and leaves 8, and both together leave 4. The count in the header has to follow, or the reader
// would run past the end or report bytes left over.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceDataMissingTest,
    testing::Values(MissingCase{"NoPhone", false, true,
                                "1 1 DEV-1234 5\n5=Velmar\n6=NX-7\n8=192.168.1.20\n9=5.0.0.390\n10=3.2.1\n"},
                    MissingCase{"NoAddress", true, false,
                                "1 1 DEV-1234 8\n1=490154203237518\n2=234100123456789\n3=234\n4=10\n"
                                "5=Velmar\n6=NX-7\n9=5.0.0.390\n10=3.2.1\n"},
                    MissingCase{"Neither", false, false, "1 1 DEV-1234 4\n5=Velmar\n6=NX-7\n9=5.0.0.390\n10=3.2.1\n"}),
    [](const testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

TEST_F(DeviceDataTest, AFailedSyncSendsAgainAndANewAddressStaysOwedUntilDelivered)
{
    // The message was written, but the sync around it ended with an error, so the plug-in has to
    // offer it again.
    EXPECT_NE(Sync(0x1E07), "");
    EXPECT_TRUE(m_PlugIn.NeedsToSend());
    EXPECT_NE(Sync(), "");
    EXPECT_FALSE(m_PlugIn.NeedsToSend());

    // The address changes; the sync that reports it fails.
    m_PlugIn.m_Address = kOtherAddress;
    m_Log.m_Lines.clear();
    std::string failed = Sync(0x1E07);
    EXPECT_NE(failed.find("192.168.1.21"), std::string::npos);
    EXPECT_EQ(m_Log.m_Lines, std::vector<std::string>{"DeviceData: New IP Address"});
    // So the next one carries it again, and only the one after that is quiet.
    std::string delivered = Sync();
    EXPECT_NE(delivered.find("192.168.1.21"), std::string::npos);
    // Silence here shows that the new address was settled by the successful sync before it and is
    // not compared with the first address any more.
    EXPECT_EQ(Sync(), "");
    // Without an address nothing is owed.
    m_PlugIn.m_HasAddress = false;
    EXPECT_EQ(Sync(), "");
}

// Lengths in the message are 16 bits wide, so 65535 bytes is the most a value can have. The
// 1500-byte identifier fits and is sent, while 70000 bytes do not: as an item such a value is
// dropped and the count falls to 4, as the identifier it fails the service step.
TEST_F(DeviceDataTest, LongValuesGoInBlocksAndAnItemTooLongForItsLengthIsLeftOut)
{
    const std::string id(1500, 'i');
    CMGString<char> text(id.c_str());
    m_Settings.SetSetting(kUniqueID, &text);
    setenv("VUMO_VERSION", std::string(70000, 'v').c_str(), 1);
    std::string message = Sync();
    EXPECT_EQ(Decode(message), "1 1 " + id + " 4\n5=Velmar\n6=NX-7\n8=192.168.1.20\n9=5.0.0.390\n");
    for (long piece : m_Session.m_Session.m_Stream.m_Pieces)
        EXPECT_LE(piece, CDeviceDataPlugIn::kBlockSize);
    EXPECT_EQ(m_Log.m_Lines.back(), "DeviceData: Item 10 too long (70000 bytes), left out");

    // An identifier its length cannot describe fails the step instead.
    CMGString<char> huge(std::string(70000, 'h').c_str());
    m_Settings.SetSetting(kUniqueID, &huge);
    // The first message was delivered, so a new address gives the plug-in a reason to send. If it
    // declined, Service would not run and m_ServiceResult would still hold the earlier 0.
    m_PlugIn.m_Address = kOtherAddress;
    EXPECT_EQ(Sync(), "");
    EXPECT_EQ(m_ServiceResult, SYSTEM_INDEXOUTOFRANGE);
}

struct FailureCase {
    const char* name;
    DSRESULT startSession;
    bool givesSession;
    DSRESULT startStream;
    bool givesStream;
    // Which write to the stream fails, counted from 0; the cases that want no failure use -1.
    int failAtWrite;
    DSRESULT endSession;
    bool hasId;
    DSRESULT expected;
    // Whether the session was ended without its stream afterwards.
    bool endedWithoutStream;
};

class DeviceDataFailureTest : public DeviceDataTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(DeviceDataFailureTest, EndsThePlugInsPartWithTheCode)
{
    const FailureCase& c = GetParam();
    m_Session.m_StartSessionResult = c.startSession;
    m_Session.m_GivesSession = c.givesSession;
    m_Session.m_Session.m_StreamResult = c.startStream;
    m_Session.m_Session.m_NoStream = !c.givesStream;
    m_Session.m_Session.m_Stream.m_FailAtWrite = c.failAtWrite;
    m_Session.m_EndSessionResult = c.endSession;
    // The cast gives the null pointer the string type that this setting is stored with.
    if (!c.hasId)
        m_Settings.SetSetting(kUniqueID, static_cast<CMGString<char>*>(nullptr));
    Sync();
    EXPECT_EQ(m_ServiceResult, c.expected);
    // The failed step ends the plug-in's work for this sync, yet the message stays owed.
    EXPECT_EQ(m_PlugIn.GetState(), CDeviceDataPlugIn::kNothingToDo);
    EXPECT_TRUE(m_PlugIn.NeedsToSend());
    // The list gets an entry when the session is ended, true if the stream was handed back with
    // it. An empty list, where no session was ever given, counts as false here.
    EXPECT_EQ(!m_Session.m_EndedWithStream.empty() && !m_Session.m_EndedWithStream.back(), c.endedWithoutStream);

    // The next sync tries again and, with the gateway well, delivers.
    m_Session = ScriptedGlobalSession("GS2");
    // The assignment above wipes the scripted failures together with this flag, so the flag has to
    // be set again before the gateway hands out a session.
    m_Session.m_GivesSession = true;
    CMGString<char> id("DEV-1234");
    m_Settings.SetSetting(kUniqueID, &id);
    EXPECT_NE(Sync(), "");
    EXPECT_FALSE(m_PlugIn.NeedsToSend());
}

// Each case breaks one step. A code from the gateway comes out unchanged, as 0x1104 does for the
// refused stream. A result of 0 without the object gets a code of its own: SESSION_DOESNOTEXIST
// for the session, SYSTEM_NULLPOINTER for the stream. Once a session exists it is ended even after
// a failure, without its stream; in EndFails the stream was complete, so the last column is false.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeviceDataFailureTest,
    testing::Values(FailureCase{"NoSession", 0x1E00, false, 0, true, -1, 0, true, 0x1E00, false},
                    FailureCase{"NullSessionWithResultZero", 0, false, 0, true, -1, 0, true, SESSION_DOESNOTEXIST,
                                false},
                    FailureCase{"StreamRefused", 0, true, 0x1104, false, -1, 0, true, 0x1104, true},
                    FailureCase{"NullStream", 0, true, 0, false, -1, 0, true, SYSTEM_NULLPOINTER, true},
                    FailureCase{"HeaderWriteFails", 0, true, 0, true, 0, 0, true, 0x1107, true},
                    FailureCase{"ItemWriteFails", 0, true, 0, true, 1, 0, true, 0x1107, true},
                    FailureCase{"EndFails", 0, true, 0, true, -1, 0x1E05, true, 0x1E05, false},
                    FailureCase{"NoUniqueIdentifier", 0, true, 0, true, -1, 0, false, SYSTEM_NULLPOINTER, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
