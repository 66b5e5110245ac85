/*
 * Checks the answers a device gives about itself: its id, name, type, memory, locale, network
 * address and battery level. Tests that need the phone or the battery use a fixture that creates
 * the phone and the device over a test bus; a test sets the bus's replies first and then asks the
 * device. One settings object per test holds what the id, name, type and address calls store, so a
 * second call shows whether a value was kept. The battery tests also move the clock, as thresholds
 * are noticed by polling. Where the right answer depends on the machine, it is fetched separately
 * through Python.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string.h>

#include <string>

#include "Device.h"
#include "GLogCapture.h"
#include "Phone.h"
#include "PlatformTestSupport.h"
#include "StringPtr.h"

namespace {

// True when text is made of the allowed characters only, count of them
// (any count for 0).
bool Consists(const std::string& text, const char* allowed, size_t count = 0)
{
    // Empty text fails even when any count is allowed, because find_first_not_of alone would
    // accept it.
    return (count == 0 || text.size() == count) && !text.empty() &&
           text.find_first_not_of(allowed) == std::string::npos;
}

// Gives a missing object and an object without characters different texts, so a failed comparison
// shows which of the two came back.
std::string Text(const CMGString<char>* text)
{
    if (text == nullptr)
        return "<null>";
    const char* chars = CMGStringPtr<char>(*text).GetPointer();
    return chars ? chars : "<null string>";
}

// Takes ownership of a new string and answers its text.
std::string Take(CMGString<char>* text)
{
    // The text is copied out before the object is deleted. A null pointer is fine too: it reads as
    // "<null>", and deleting it does nothing.
    std::string result = Text(text);
    delete text;
    return result;
}

// The code is put between single quotes for the shell, so it must not contain one itself. If
// Python cannot be run the answer is empty, which then fails the comparison in the test.
std::string RunPython(const std::string& code)
{
    std::string command = std::string(CORVANE_PYTHON) + " -c '" + code + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    if (pipe)
        pclose(pipe);
    // Drops the newline that print adds, so the result can be compared directly.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Sets or, for a null value, removes a variable for the length of a scope. The destructor puts
// back the old text, or the absence of the variable.
class Environment {
public:
    Environment(const char* name, const char* value) : m_Name(name)
    {
        const char* old = getenv(name);
        m_Had = old != nullptr;
        // Copied before the variable is changed, because the pointer from getenv need not stay
        // good after setenv or unsetenv.
        m_Old = old ? old : "";
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        // The C library keeps its own idea of the time zone, so it has to read TZ again after a
        // change, and once more after the restoring.
        tzset();
    }
    ~Environment()
    {
        if (m_Had)
            setenv(m_Name.c_str(), m_Old.c_str(), 1);
        else
            unsetenv(m_Name.c_str());
        tzset();
    }

private:
    std::string m_Name;
    bool m_Had;
    std::string m_Old;
};

class DeviceTest : public PlatformServicesTest {
protected:
    void SetUp() override
    {
        PlatformServicesTest::SetUp();
        // The base fixture comes first, then the phone, then the device. TearDown goes the other
        // way round, so nothing is destroyed while something made after it still exists.
        CPhone::CreateInstance();
        CDevice::CreateInstance();
        m_Device = CDevice::GetInstance();
    }
    void TearDown() override
    {
        CDevice::DestroyInstance();
        CPhone::DestroyInstance();
        PlatformServicesTest::TearDown();
    }

    void StoreID(const char* id)
    {
        CMGString<char> text(id);
        m_Settings.SetSetting(CDevice::kUniqueIDSetting, &text);
        // The flag starts at 7, so a test can tell a flag that was cleared to 0 from one that was
        // never touched.
        m_Settings.SetSetting(CDevice::kUniqueIDResetSetting, static_cast<uint32_t>(7));
    }
    uint32_t ResetFlag()
    {
        // Starts from 99, so a read that stores nothing cannot pass for a cleared flag.
        uint32_t value = 99;
        m_Settings.GetSetting(CDevice::kUniqueIDResetSetting, value);
        return value;
    }

    CTestSettings m_Settings;
    CDevice* m_Device = nullptr;
};

TEST_F(DeviceTest, UniqueIDIsTheIMEIAndIsKept)
{
    GLogCapture log;
    EXPECT_EQ(Take(CDevice::GetUniqueID(&m_Settings)), "490154203237518");
    EXPECT_EQ(ResetFlag(), 0u);
    EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE), std::vector<std::string>{"Device ID >> 490154203237518"});

    // With the phone now failing, the same id can come only from what the first call stored.
    ASSERT_TRUE(m_Bus.SetError("Phone.Sim.Security.get_imei", "com.velmar.phone.Error.Failed"));
    EXPECT_EQ(Take(CDevice::GetUniqueID(&m_Settings)), "490154203237518");
    EXPECT_FALSE(CDevice::IsUniqueIDGenerated(&m_Settings));
}

TEST_F(DeviceTest, UniqueIDFallsBackToTheProcessForm)
{
    ASSERT_TRUE(m_Bus.SetError("Phone.Sim.Security.get_imei", "com.velmar.phone.Error.Failed"));
    std::string id = Take(CDevice::GetUniqueID(&m_Settings));
    // The fallback has the form of process id, colon, digits, colon, digits. Only the first part
    // can be known beforehand, so the others are checked for their characters alone.
    std::string pid = std::to_string(getpid()) + ":";
    ASSERT_EQ(id.rfind(pid, 0), 0u) << id;
    std::string rest = id.substr(pid.size());
    size_t colon = rest.find(':');
    ASSERT_NE(colon, std::string::npos) << id;
    EXPECT_TRUE(Consists(rest.substr(0, colon), "0123456789")) << id;
    EXPECT_TRUE(Consists(rest.substr(colon + 1), "0123456789")) << id;
    // The second call returns the identical text, so the made-up id is stored just as a real one
    // is.
    EXPECT_EQ(Take(CDevice::GetUniqueID(&m_Settings)), id);
}

// A seed after which the C library's next value is the wanted one modulo
// 0xFFFF, so the generated id can be checked against a fixed text.
unsigned int SeedGiving(int wanted)
{
    // The seeds are tried in turn because the sequence of rand differs between C libraries.
    // Counting from 1 leaves 0 free to mean that no seed was found.
    for (unsigned int seed = 1; seed < 10000000; ++seed) {
        srand(seed);
        if (rand() % 0xFFFF == wanted)
            return seed;
    }
    return 0;
}

TEST_F(DeviceTest, RegeneratedIDMatchesTheKnownExample)
{
    // The id holds the local date and time, so the zone has to be fixed before the text can be
    // compared.
    Environment zone("TZ", "UTC");
    StoreID("DE1234");
    unsigned int seed = SeedGiving(6699);
    ASSERT_NE(seed, 0u);
    // The search used up the wanted number, so the generator is seeded again. The next rand then
    // gives 6699 modulo 0xFFFF.
    srand(seed);
    EXPECT_TRUE(CDevice::RegenerateUniqueID(&m_Settings));
    // "DE" from the old id gives the prefix "MGDE^". 07DB, 02, 05 is 2011, March counted from
    // zero, day 5; 0E, 27, 29 is 14:39:41; 0000 is the fraction; 4D724B2D is the same moment in
    // seconds; and 1A2B is 6699.
    EXPECT_EQ(Take(CDevice::GetUniqueID(&m_Settings)), "MGDE^07DB02050E272900004D724B2D1A2B");
    EXPECT_EQ(ResetFlag(), 0u);
    EXPECT_TRUE(CDevice::IsUniqueIDGenerated(&m_Settings));
}

struct RegenerateCase {
    const char* old;
    bool regenerated;
    const char* prefix;  // of the new id; the old id when unchanged
};

class DeviceRegenerateTest : public DeviceTest, public testing::WithParamInterface<RegenerateCase> {};

TEST_P(DeviceRegenerateTest, TakesThePrefix)
{
    const RegenerateCase& c = GetParam();
    StoreID(c.old);
    // The answer tells whether a new id was made. When it is false, both the id and the reset flag
    // must be as StoreID left them.
    EXPECT_EQ(CDevice::RegenerateUniqueID(&m_Settings), c.regenerated);
    std::string id = Take(CDevice::GetUniqueID(&m_Settings));
    if (c.regenerated) {
        EXPECT_EQ(id.rfind(c.prefix, 0), 0u) << id;
        // Date, time, fraction, seconds and the random number: 30 digits.
        EXPECT_TRUE(Consists(id.substr(strlen(c.prefix)), "0123456789ABCDEF", 30)) << id;
        EXPECT_EQ(ResetFlag(), 0u);
    } else {
        EXPECT_EQ(id, c.prefix);
        EXPECT_EQ(ResetFlag(), 7u);
    }
}

// An id with "MGFR^" keeps that prefix, while "MGFR0123", without the caret, is left alone.
// Otherwise leading capitals are used, two as in "DE1234" or one as in "Q", and ids starting with
// a small letter or a digit get "MGUK^".
INSTANTIATE_TEST_SUITE_P(Ids, DeviceRegenerateTest, testing::Values(
    RegenerateCase{"MGFR^0123", true, "MGFR^"},
    RegenerateCase{"MGFR0123", false, "MGFR0123"},
    RegenerateCase{"abc", true, "MGUK^"},
    RegenerateCase{"7x", true, "MGUK^"},
    RegenerateCase{"DE1234", true, "MGDE^"},
    RegenerateCase{"Q", true, "MGQ^"}));

TEST(PlatformDeviceTest, MemoryBudgetIsATwentiethHeldToItsBounds)
{
    // A twentieth of 20000 is 1000, raised to the lower bound 2048; 1000000 gives 50000, which
    // stays; 67108864 gives 3355443, cut to the upper bound 282656. The limit is the plain
    // twentieth without bounds, so it is 0 for 0.
    struct { uint64_t ram; unsigned long budget; unsigned long limit; } cases[] = {
        {20000, 2048, 1000},
        {1000000, 50000, 50000},
        {67108864, 282656, 67108864 / 20},
        {0, 2048, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPlatformDevice::MemoryBudgetOf(c.ram), c.budget) << c.ram;
        EXPECT_EQ(CPlatformDevice::MemoryLimitOf(c.ram), c.limit) << c.ram;
    }
    std::string pages = RunPython("import os; print(os.sysconf(\"SC_PHYS_PAGES\") * os.sysconf(\"SC_PAGE_SIZE\") // 20)");
    // The system's own figures, fetched through Python, may differ from the limit by up to 4096
    // bytes.
    EXPECT_NEAR(static_cast<double>(CPlatformDevice::GetMemoryLimit()), atof(pages.c_str()), 4096.0);
    EXPECT_EQ(CPlatformDevice::AdjustChunkSize(12345), 12345u);
}

TEST(PlatformDeviceTest, LocaleAndProductComeFromTheEnvironment)
{
    // The code is the part before the underscore in capitals, so "en_GB" gives "EN" and "1x_y"
    // gives "1X". It need not consist of letters, and without the variable there is none.
    struct { const char* messages; const char* code; } languages[] = {
        {"en_GB", "EN"}, {"C", "C"}, {"de", "DE"}, {"1x_y", "1X"}, {nullptr, "<null>"},
    };
    for (const auto& c : languages) {
        Environment messages("LC_MESSAGES", c.messages);
        EXPECT_EQ(Take(CPlatformDevice::GetLanguageCode()), c.code);
        EXPECT_EQ(Take(CPlatformDevice::GetLocale()), c.messages ? c.messages : "<null>");
    }
    // The maker is what stands before the product's name in the short name, without the blanks
    // between them. "Acme T7 T7" gives "Acme", so the first match counts. If the name is not
    // found, or nothing but blanks comes before it, there is no maker.
    struct { const char* shortName; const char* product; const char* maker; } makers[] = {
        {"Acme  T7", "T7", "Acme"},
        {"Acme  T7", "X", "<null>"},
        {"T7", "T7", "<null>"},
        {"  T7", "T7", "<null>"},
        {"Acme T7 T7", "T7", "Acme"},
        {nullptr, "T7", "<null>"},
        {"Acme T7", nullptr, "<null>"},
    };
    for (const auto& c : makers) {
        Environment shortName("VUMO_PRODUCT_SHORT_NAME", c.shortName);
        Environment product("VUMO_PRODUCT_NAME", c.product);
        EXPECT_EQ(Take(CPlatformDevice::GetManufacturer()), c.maker) << (c.shortName ? c.shortName : "-");
        EXPECT_EQ(Take(CPlatformDevice::GetProductName()), c.product ? c.product : "<null>");
    }
    Environment release("VUMO_PRODUCT_RELEASE_NAME", "R1");
    Environment version("VUMO_VERSION", nullptr);
    EXPECT_EQ(Take(CPlatformDevice::GetProductReleaseName()), "R1");
    EXPECT_EQ(Take(CPlatformDevice::GetPlatformVersion()), "<null>");
    EXPECT_EQ(CPlatformDevice::GetExtraDeviceInfo(), nullptr);
}

TEST_F(DeviceTest, NameAndTypeFromSettingsOrTheSystem)
{
    // With nothing in the settings, the name is put together from the system's node name, system,
    // release and machine, and the type is 14. Values stored further down take the place of both.
    EXPECT_EQ(Take(CDevice::GetDeviceName(&m_Settings)),
              RunPython("import os; u = os.uname(); print(u.nodename, u.sysname, u.release, u.machine)"));
    uint32_t type = 0;
    EXPECT_EQ(CDevice::GetDeviceType(&m_Settings, type), 0);
    EXPECT_EQ(type, 14u);
    CMGString<char> name("Handset");
    m_Settings.SetSetting(CDevice::kDeviceNameSetting, &name);
    m_Settings.SetSetting(CDevice::kDeviceTypeSetting, static_cast<uint32_t>(3));
    EXPECT_EQ(Take(CDevice::GetDeviceName(&m_Settings)), "Handset");
    EXPECT_EQ(CDevice::GetDeviceType(&m_Settings, type), 0);
    EXPECT_EQ(type, 3u);
}

TEST_F(DeviceTest, LocalAddressIsTheFirstNonLoopbackOne)
{
    // The kernel asked independently: the first interface, by number, that
    // is not the loopback and has an IPv4 address.
    std::string expected = RunPython(
        "import socket, fcntl, struct\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "found = \"none\"\n"
        "for index, name in socket.if_nameindex():\n"
        "    req = struct.pack(\"256s\", name.encode()[:15])\n"
        "    try:\n"
        "        flags = struct.unpack(\"H\", fcntl.ioctl(s, 0x8913, req)[16:18])[0]\n"
        "        if flags & 8: continue\n"
        "        found = socket.inet_ntoa(fcntl.ioctl(s, 0x8915, req)[20:24]); break\n"
        "    except OSError: continue\n"
        "print(found)");
    // A value to recognize: if no address is found, the call must leave it untouched and store no
    // setting.
    uint32_t address = 0xDEADBEEF;
    bool found = CDevice::GetLocalIPAddress(address, &m_Settings);
    bool has = false;
    m_Settings.PrvHasSetting(CDevice::kLocalAddressSetting, has);
    if (expected == "none") {
        EXPECT_FALSE(found);
        EXPECT_EQ(address, 0xDEADBEEFu);
        EXPECT_FALSE(has);
    } else {
        ASSERT_TRUE(found);
        char* text = CSettingsInterface::IPAddressToString(address);
        EXPECT_EQ(std::string(text), expected);
        // The text comes as an array that belongs to the caller, hence delete[].
        delete[] text;
        uint32_t stored = 0;
        m_Settings.GetSetting(CDevice::kLocalAddressSetting, stored);
        EXPECT_EQ(stored, address);
    }
}

// The battery device's answers and what the level becomes.
struct BatteryCase {
    const char* name;
    const char* charging;    // JSON answer of GetPropertyBoolean, null: default
    const char* percentage;  // JSON answer of GetPropertyInteger, null: default
    int level;
};

class DeviceBatteryTest : public DeviceTest, public testing::WithParamInterface<BatteryCase> {};

TEST_P(DeviceBatteryTest, ReadsTheLevel)
{
    const BatteryCase& c = GetParam();
    // A reply that never comes is waited for until the call times out, so the limit is shortened
    // for that case.
    if (c.percentage && std::string(c.percentage).find("silent") != std::string::npos)
        CPlatformDBus::m_CallTimeoutMs = 200;
    if (c.charging) {
        ASSERT_TRUE(m_Bus.SetReply("org.freedesktop.Hal.Device.GetPropertyBoolean", c.charging));
    }
    if (c.percentage) {
        ASSERT_TRUE(m_Bus.SetReply("org.freedesktop.Hal.Device.GetPropertyInteger", c.percentage));
    }
    // No case expects -7, so the check below also proves that the level was written. The call
    // answers 0 even when the bus gives an error or nothing.
    int level = -7;
    EXPECT_EQ(m_Device->GetBatteryLevel(level), 0);
    EXPECT_EQ(level, c.level);
}

// A level of -1 becomes 0, but other negative ones, those above 100, wrong types and missing
// replies become 100. While charging, or when the charging state cannot be read, the level is 100
// even though the battery says 5.
INSTANTIATE_TEST_SUITE_P(Levels, DeviceBatteryTest, testing::Values(
    BatteryCase{"Default", nullptr, nullptr, 80},
    BatteryCase{"MinusOne", nullptr, "{\"signature\": \"i\", \"values\": [-1]}", 0},
    BatteryCase{"Negative", nullptr, "{\"signature\": \"i\", \"values\": [-5]}", 100},
    BatteryCase{"Over", nullptr, "{\"signature\": \"i\", \"values\": [250]}", 100},
    BatteryCase{"Empty", nullptr, "{\"signature\": \"i\", \"values\": [0]}", 0},
    BatteryCase{"Charging", "{\"signature\": \"b\", \"values\": [true]}", "{\"signature\": \"i\", \"values\": [5]}", 100},
    BatteryCase{"ChargingUnknown", "{\"error\": \"org.freedesktop.Hal.NoSuchProperty\"}", "{\"signature\": \"i\", \"values\": [5]}", 100},
    BatteryCase{"LevelWrongType", nullptr, "{\"signature\": \"s\", \"values\": [\"5\"]}", 100},
    BatteryCase{"LevelSilent", nullptr, "{\"silent\": true}", 100}),
    [](const testing::TestParamInfo<BatteryCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, BatteryThresholdsArePolledWhileObserved)
{
    CRefPtr<Recorder> low(new Recorder("low"));
    CRefPtr<Recorder> charged(new Recorder("charged"));
    m_Device->ObserveBatteryBelow(low.Get(), 20);
    m_Device->ObserveBatteryAtLeast(charged.Get(), 50);
    // The device observes the time on its own behalf for as long as someone observes the battery,
    // and the last lines show that this ends with the last observer.
    EXPECT_TRUE(CTime::GetInstance()->HasTimeObserver(m_Device, -1));

    ASSERT_TRUE(m_Bus.SetReply("org.freedesktop.Hal.Device.GetPropertyInteger", "{\"signature\": \"i\", \"values\": [10]}"));
    // One second short of the period nothing has been heard, so the next second is what brings the
    // first poll.
    Advance(CDevice::kBatteryPollSeconds - 1);
    EXPECT_TRUE(low->m_Heard.empty());
    Advance(1);
    EXPECT_EQ(low->Params(), std::vector<unsigned long>{10});
    EXPECT_TRUE(charged->m_Heard.empty());

    // A level of 50 meets "at least 50" exactly, so that bound is included. It is not below 20, so
    // the other observer keeps its single entry.
    ASSERT_TRUE(m_Bus.SetReply("org.freedesktop.Hal.Device.GetPropertyInteger", "{\"signature\": \"i\", \"values\": [50]}"));
    Advance(CDevice::kBatteryPollSeconds);
    EXPECT_EQ(low->Params(), std::vector<unsigned long>{10});
    EXPECT_EQ(charged->Params(), std::vector<unsigned long>{50});

    // Registering again replaces the threshold.
    m_Device->ObserveBatteryBelow(low.Get(), 60);
    Advance(CDevice::kBatteryPollSeconds);
    EXPECT_EQ(low->Params(), (std::vector<unsigned long>{10, 50}));

    m_Device->RemoveObserver(low.Get());
    m_Device->RemoveObserver(charged.Get());
    EXPECT_FALSE(CTime::GetInstance()->HasTimeObserver(m_Device, -1));
}

TEST_F(DeviceTest, OtherNotificationsPassWithTheirLevel)
{
    CRefPtr<Recorder> low(new Recorder("low"));
    m_Device->ObserveBatteryBelow(low.Get(), 20);
    // The level comes with the notification itself. 15 is below 20 and is passed on, 30 is not,
    // and the clock does not have to move.
    m_Device->Update(nullptr, 15, OBSERVER_PHONE, 0);
    m_Device->Update(nullptr, 30, OBSERVER_PHONE, 0);
    EXPECT_EQ(low->Params(), std::vector<unsigned long>{15});
    m_Device->RemoveObserver(low.Get());
}

// The system bus restarted at the same address: what was made on the ended
// connection goes with it. While the bus is away the queries fail; once it is
// back they reach its services, with no restart of the daemon.
TEST_F(DeviceTest, QueriesFollowTheSystemBusThroughARestart)
{
    CPhone* phone = CPhone::GetInstance();
    int level = -1;
    ASSERT_EQ(phone->GetCurrentCellInfo(), 1);
    m_Device->GetBatteryLevel(level);
    ASSERT_EQ(level, 80);

    // With the bus gone, the phone's queries answer 2 and the battery counts as full, so a query
    // made meanwhile comes back with an answer.
    m_Bus.Stop();
    EXPECT_EQ(phone->GetCurrentCellInfo(), 2);
    EXPECT_EQ(phone->GetConnectivityState(), 2);
    m_Device->GetBatteryLevel(level);
    EXPECT_EQ(level, 100);

    ASSERT_TRUE(m_Bus.Start());
    // The replies set after the restart differ from the first answers, 0 instead of 1 and 42
    // instead of 80, so they cannot be left over from the ended connection.
    ASSERT_TRUE(m_Bus.SetReply("Phone.Net.get_current_cell_info",
                               "{\"signature\": \"yuuuuyyi\", \"values\": [0, 0, 0, 0, 0, 2, 0, 0]}"));
    ASSERT_TRUE(m_Bus.SetReply("org.freedesktop.Hal.Device.GetPropertyInteger",
                               "{\"signature\": \"i\", \"values\": [42]}"));
    EXPECT_EQ(phone->GetCurrentCellInfo(), 0);
    m_Device->GetBatteryLevel(level);
    EXPECT_EQ(level, 42);
    CByteArray* imei = nullptr;
    EXPECT_EQ(phone->GetIMEI(imei, nullptr), 0);
    // The bytes returned through the pointer belong to the caller.
    delete imei;
}

TEST_F(DeviceTest, WithoutABusTheBatteryIsFull)
{
    // The fixture has already made a device with the bus present, so that one has to go before the
    // bus is stopped and a new one is made. From here m_Device points at a destroyed object, which
    // is why the level is asked through GetInstance.
    CDevice::DestroyInstance();
    m_Bus.Stop();
    // Begins before the device is created, because the failure is logged during its creation.
    GLogCapture log;
    CDevice::CreateInstance();
    std::vector<std::string> lines = log.At(G_LOG_LEVEL_DEBUG);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("HALBatteryProxy failed: ", 0), 0u) << lines[0];
    int level = 0;
    CDevice::GetInstance()->GetBatteryLevel(level);
    EXPECT_EQ(level, 100);
}

}  // namespace
