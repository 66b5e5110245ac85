/*
 * Emits platform signals on a private bus and checks what the daemon's D-Bus service makes of
 * them: phone events, data connections, a call to the framework, or a log line. Send emits a
 * signal and normally turns the loop until the work timer has been woken, so the assertions after
 * it see the finished effect. The phone, the time object and the connection list are process-wide,
 * and the fixture creates or clears them around each test. Malformed signals cannot be awaited
 * that way, so their test sends a good signal behind them and waits for its event.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DbusTestSupport.h"
#include "GLogCapture.h"
#include "Phone.h"
#include "PlatformBus.h"
#include "PlatformDataConnection.h"
#include "PlatformTime.h"
#include "QXMDbus.h"
#include "QXMWorkTimer.h"
#include "RecordingRemoteMethods.h"
#include "Time.h"

namespace {

// Stands in for the daemon's work timer and merely counts the wakes, which Send uses as its sign
// that a signal has been taken.
class NoWorkTimer : public CQXMWorkTimer {
public:
    void AddPendingWorkTimer(unsigned int) override { ++m_Wakes; }
    CSettingsInterface* GetServerSettings() override { return nullptr; }
    CSettingsInterface* GetSystemSettings() override { return nullptr; }
    int m_Wakes = 0;
};

// The coverage, call and registration events heard on the phone.
class PhoneEvents : public CObserver {
public:
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long) override
    {
        // Lets through the values from 0x10 to 0x200, the range that holds the events these tests
        // compare; other notifications of the phone would upset the exact lists.
        if (param >= 0x10 && param <= 0x200)
            m_Heard.push_back(param);
    }
    std::vector<unsigned long> m_Heard;
};

// Where a signal comes from and the D-Bus signature its arguments are packed with.
struct Signal {
    const char* m_Path;
    const char* m_Interface;
    const char* m_Member;
    const char* m_Signature;
    const char* m_Values;
};

// The signature reads: one byte, one 16-bit and three 32-bit unsigned numbers, then two bytes. The
// cell signal has the same shape, so the member name is what tells the two apart.
const Signal kRegistration = {"/com/velmar/phone/net", "Phone.Net", "registration_status_change", "yquuuyy", nullptr};
const Signal kCell = {"/com/velmar/phone/net", "Phone.Net", "cell_info_change", "yquuuyy", nullptr};
const Signal kCall = {"/com/velmar/csd/call", "com.velmar.csd.Call", "ServerStatus", "bb", nullptr};
const Signal kIcd = {"/com/velmar/icd", "com.velmar.icd", "status_changed", "sss", nullptr};
const Signal kModem = {"/com/velmar/phone/SSC", "com.velmar.phone.SSC", "modem_state_changed_ind", "s", nullptr};
const Signal kTime = {"/com/velmar/time", "com.velmar.time", "changed", "", nullptr};

// The daemon's service on the private bus with the phone singleton, which
// the tests follow.
class PlatformSignalTest : public PlatformBusTest {
protected:
    void SetUp() override
    {
        PlatformBusTest::SetUp();
        // The clock is fixed before the singletons are created, and the observer is attached
        // before the service starts, so that no event is missed.
        CPlatformClock::SetTestTime(PLATFORMTIME{1299335981, 0});
        CTime::CreateInstance();
        CPhone::CreateInstance();
        m_Events = new PhoneEvents();
        CPhone::GetInstance()->AddStateObserver(m_Events.Get(), -1);
        m_Dbus.reset(new CQXMDbus(&m_WorkTimer, &m_Framework, nullptr, nullptr));
        ASSERT_EQ(m_Dbus->InitDbus(), 0);
    }
    void TearDown() override
    {
        // The service goes first, while the phone and the time object it reports to still exist.
        m_Dbus.reset();
        // One test destroys the phone itself, so there may be none left to detach from.
        if (CPhone::GetInstance())
            CPhone::GetInstance()->RemoveStateObserver(m_Events.Get());
        CPlatformDataConnection::ClearConnections();
        CPhone::DestroyInstance();
        CTime::DestroyInstance();
        CPlatformClock::ClearTestTime();
        PlatformBusTest::TearDown();
    }

    // Emits and waits until the daemon has taken it (each taken signal wakes
    // the work timer once).
    void Send(const Signal& signal, const std::string& values, const char* signature = nullptr, bool wait = true)
    {
        // Read before emitting: a wake that came between the two would otherwise be counted as old
        // and the wait would run out.
        int before = m_WorkTimer.m_Wakes;
        // A signature given by the caller replaces the signal's usual one; that is how wrongly
        // shaped messages are sent.
        ASSERT_TRUE(m_Bus.Emit(signal.m_Path, signal.m_Interface, signal.m_Member,
                               signature ? signature : signal.m_Signature, values));
        if (wait) {
            ASSERT_TRUE(RunLoopUntil([&] { return m_WorkTimer.m_Wakes > before; })) << signal.m_Member << values;
        }
    }

    NoWorkTimer m_WorkTimer;
    RecordingRemoteMethods m_Framework;
    CRefPtr<PhoneEvents> m_Events;
    std::unique_ptr<CQXMDbus> m_Dbus;
};

// The status is the first argument; the log line shows it with the last two, as in "255|2|7".
std::string Registration(int status)
{
    return "[" + std::to_string(status) + ", 4660, 22136, 10, 234, 2, 7]";
}

// Here the status under test is the sixth argument and the first stays 1, so Cell(2) is logged as
// "1|2|3".
std::string Cell(int serviceStatus)
{
    return "[1, 4660, 22136, 10, 234, " + std::to_string(serviceStatus) + ", 3]";
}

}  // namespace

TEST_F(PlatformSignalTest, NetworkAndCallStateBecomePhoneEvents)
{
    GLogCapture log;
    for (int status : {1, 2, 0, 3, 255})
        Send(kRegistration, Registration(status));
    for (int status : {2, 0, 1, 3})
        Send(kCell, Cell(status));
    Send(kCall, "[true, false]");
    Send(kCall, "[false, true]");
    Send(kCall, "[false, false]");
    Send(kCall, "[true, false, false]", "bbb");  // further arguments are not read
    // Registration 1 and 2 give 0x100, and 0, 3 and 255 give 0x200. Service status 2 gives 0x20
    // and 0, 1 and 3 give 0x10. For calls the first flag decides: true gives 0x40, false gives
    // 0x80 whatever the second says.
    EXPECT_EQ(m_Events->m_Heard, (std::vector<unsigned long>{0x100, 0x100, 0x200, 0x200, 0x200, 0x20, 0x10, 0x10,
                                                              0x10, 0x40, 0x80, 0x80, 0x40}));
    std::vector<std::string> info = log.At(G_LOG_LEVEL_INFO);
    EXPECT_NE(std::find(info.begin(), info.end(), "Network registration status change: 255|2|7"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "Network service status change: 1|2|3"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "Call ServerStatus: 0 1"), info.end());
}

TEST_F(PlatformSignalTest, ConnectivityStateOpensAndClosesConnections)
{
    GLogCapture log;
    Send(kIcd, "[\"iap-1\", \"WLAN_INFRA\", \"CONNECTED\"]");
    EXPECT_EQ(CPlatformDataConnection::GetConnectionCount(), 1u);
    Send(kIcd, "[\"iap-2\", \"GPRS\", \"CONNECTED\"]");
    EXPECT_EQ(CPlatformDataConnection::GetConnectionCount(), 2u);
    // DISCONNECTING is logged but must leave the connection counted; it goes with DISCONNECTED.
    Send(kIcd, "[\"iap-1\", \"WLAN_INFRA\", \"DISCONNECTING\"]");
    EXPECT_EQ(CPlatformDataConnection::GetConnectionCount(), 2u);
    Send(kIcd, "[\"iap-1\", \"WLAN_INFRA\", \"DISCONNECTED\"]");
    EXPECT_EQ(CPlatformDataConnection::GetConnectionCount(), 1u);
    // With the WLAN connection closed, the GPRS one is what remains to supply the bearer.
    EXPECT_EQ(CPlatformDataConnection::GetCurrentBearer(), 1024);
    // IDLE closes a connection just as DISCONNECTED does.
    Send(kIcd, "[\"iap-2\", \"GPRS\", \"IDLE\"]");
    EXPECT_EQ(CPlatformDataConnection::GetConnectionCount(), 0u);
    std::vector<std::string> info = log.At(G_LOG_LEVEL_INFO);
    EXPECT_NE(std::find(info.begin(), info.end(), "ICD state change: DISCONNECTING | WLAN_INFRA | iap-1"),
              info.end());
}

TEST_F(PlatformSignalTest, ModemStateAndTimeChange)
{
    GLogCapture log;
    Send(kModem, "[\"online\"]");
    Send(kTime, "[]");
    std::vector<std::string> info = log.At(G_LOG_LEVEL_INFO);
    EXPECT_NE(std::find(info.begin(), info.end(), "Modem state change: online"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "Time changed"), info.end());
    // The time change reaches the framework exactly once, and the modem state adds no call of its
    // own.
    EXPECT_EQ(m_Framework.m_Calls, std::vector<std::string>{"TimeChanged"});
    EXPECT_TRUE(m_Events->m_Heard.empty());
}

TEST_F(PlatformSignalTest, WithoutThePhoneTheEventsAreOnlyLogged)
{
    // Detached while the phone still exists; TearDown then finds no phone and skips this step.
    CPhone::GetInstance()->RemoveStateObserver(m_Events.Get());
    CPhone::DestroyInstance();
    GLogCapture log;
    Send(kRegistration, Registration(1));
    Send(kCell, Cell(2));
    Send(kCall, "[true, false]");
    // The capture starts after SetUp, so the whole list can be compared: one line a signal and
    // nothing else.
    EXPECT_EQ(log.At(G_LOG_LEVEL_INFO),
              (std::vector<std::string>{"Network registration status change: 1|2|7",
                                        "Network service status change: 1|2|3", "Call ServerStatus: 1 0"}));
}

// A known signal sent with a signature and values that do not fit it.
struct BadSignal {
    const char* m_Name;
    const Signal* m_Signal;
    const char* m_Signature;
    const char* m_Values;
};

void PrintTo(const BadSignal& c, std::ostream* out)
{
    *out << c.m_Name;
}

class BadPlatformSignalTest : public PlatformSignalTest, public ::testing::WithParamInterface<BadSignal> {};

// A malformed signal is dropped: no event, no connection, no state line, and
// the daemon goes on hearing (a read failure ends without waking the work
// timer, so the next signal's event shows the first was served).
TEST_P(BadPlatformSignalTest, IsDroppedWithoutEffect)
{
    GLogCapture log;
    // Sent without waiting, since a dropped signal may never wake the timer.
    Send(*GetParam().m_Signal, GetParam().m_Values, GetParam().m_Signature, false);
    // D-Bus keeps the order of messages from one sender, so any event of the bad signal would be
    // heard before this one's 0x40.
    Send(kCall, "[true, true]", nullptr, false);
    ASSERT_TRUE(RunLoopUntil([&] { return !m_Events->m_Heard.empty(); }));
    EXPECT_EQ(m_Events->m_Heard, std::vector<unsigned long>{0x40});
    EXPECT_EQ(CPlatformDataConnection::GetConnectionCount(), 0u);
    EXPECT_EQ(log.At(G_LOG_LEVEL_INFO), std::vector<std::string>{"Call ServerStatus: 1 1"});
}

// Each signal is tried with arguments missing and with a wrong type, for instance the cell status
// as a string, or the first registration argument as a 32-bit number instead of a byte.
INSTANTIATE_TEST_SUITE_P(
    Signals, BadPlatformSignalTest,
    ::testing::Values(
        BadSignal{"IcdNullState", &kIcd, "ss", "[\"iap\", \"WLAN\"]"},
        BadSignal{"IcdNoArgs", &kIcd, "", "[]"},
        BadSignal{"IcdWrongType", &kIcd, "ssi", "[\"iap\", \"WLAN\", 1]"},
        BadSignal{"ModemNoArgs", &kModem, "", "[]"},
        BadSignal{"ModemWrongType", &kModem, "i", "[1]"},
        BadSignal{"RegistrationMissing", &kRegistration, "yquuuy", "[1, 1, 1, 1, 1, 1]"},
        BadSignal{"RegistrationWrongType", &kRegistration, "iquuuyy", "[1, 1, 1, 1, 1, 1, 1]"},
        BadSignal{"CellMissing", &kCell, "y", "[1]"},
        BadSignal{"CellWrongType", &kCell, "yquuusy", "[1, 1, 1, 1, 1, \"2\", 1]"},
        BadSignal{"CallMissing", &kCall, "b", "[true]"},
        BadSignal{"CallWrongType", &kCall, "ss", "[\"true\", \"false\"]"}),
    [](const ::testing::TestParamInfo<BadSignal>& info) { return std::string(info.param.m_Name); });
