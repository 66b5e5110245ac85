#include "SettingsInterface.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "SettingsCipher.h"
#include "StringPtr.h"

namespace {

const SettingID kNumber = 0x01000013;
const SettingID kName = 0x22000001;
const SettingID kSecret = 0x42600070;           // string, memory only, encrypted
const SettingID kSecretBytes = 0x08400002;      // byte array, encrypted
const SettingID kSecretNumber = 0x01400003;     // integer, encrypted
const SettingID kBytes = 0x08000004;
const SettingID kLocalAddress = 0x01000009;
const SettingID kTwoCopy = 0x4100000D;

std::string Text(const CMGString<char>* string)
{
    CMGStringPtr<char> pointer(*string);
    return pointer.GetPointer() ? pointer.GetPointer() : "";
}

std::string Text(const CByteArray* array)
{
    return std::string(reinterpret_cast<const char*>(array->GetData()), array->GetLength());
}

// A store in plain maps that announces every write that changes a value.
class CMapSettings : public CSettingsInterface {
public:
    DSRESULT PrvHasSetting(SettingID id, bool& has) override
    {
        has = m_Numbers.count(id) || m_Arrays.count(id) || m_Strings.count(id);
        return 0;
    }
    DSRESULT PrvGetSetting(SettingID id, uint32_t& value) override
    {
        auto it = m_Numbers.find(id);
        if (it == m_Numbers.end())
            return SYSTEM_NOTFOUND;
        value = it->second;
        return 0;
    }
    DSRESULT PrvGetSetting(SettingID id, CByteArray*& value) override
    {
        auto it = m_Arrays.find(id);
        if (it == m_Arrays.end())
            return SYSTEM_NOTFOUND;
        value = new CByteArray();
        value->ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>(it->second.data()),
                                   static_cast<long>(it->second.size()));
        return 0;
    }
    DSRESULT PrvGetSetting(SettingID id, CMGString<char>*& value) override
    {
        auto it = m_Strings.find(id);
        if (it == m_Strings.end())
            return SYSTEM_NOTFOUND;
        value = new CMGString<char>(it->second.c_str());
        return 0;
    }
    DSRESULT PrvSetSetting(SettingID id, uint32_t value) override
    {
        bool changed = !m_Numbers.count(id) || m_Numbers[id] != value;
        m_Numbers[id] = value;
        if (changed)
            NotifySettingChanged(id);
        return 0;
    }
    DSRESULT PrvSetSetting(SettingID id, CByteArray* value) override
    {
        return Store(m_Arrays, id, value ? new std::string(Text(value)) : nullptr);
    }
    DSRESULT PrvSetSetting(SettingID id, CMGString<char>* value) override
    {
        return Store(m_Strings, id, value ? new std::string(Text(value)) : nullptr);
    }

    std::map<SettingID, uint32_t> m_Numbers;
    std::map<SettingID, std::string> m_Arrays;
    std::map<SettingID, std::string> m_Strings;

private:
    DSRESULT Store(std::map<SettingID, std::string>& map, SettingID id, std::string* value)
    {
        bool had = map.count(id) != 0;
        bool changed = value ? !had || map[id] != *value : had;
        if (value)
            map[id] = *value;
        else
            map.erase(id);
        delete value;
        if (changed)
            NotifySettingChanged(id);
        return 0;
    }
};

class Listener : public CObserver {
public:
    Listener() : CObserver("listener") {}
    void Update(CObservable*, unsigned long param, observer_identity type, unsigned long data) override
    {
        EXPECT_EQ(type, OBSERVER_SETTINGS);
        EXPECT_EQ(data, 0u);
        const SettingNotification* notification = SettingNotificationOf(param);
        EXPECT_EQ(notification->m_Reserved, 0u);
        m_Heard.push_back(notification->m_SettingID);
        if (m_OnUpdate)
            m_OnUpdate(notification->m_SettingID);
    }
    std::vector<SettingID> m_Heard;
    std::function<void(SettingID)> m_OnUpdate;
};

class SettingsInterfaceTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        m_Listener = new Listener();
        m_Settings.AddObserver(m_Listener.Get());
    }
    DSRESULT SetString(SettingID id, const char* text)
    {
        CMGString<char> value(text);
        return m_Settings.SetSetting(id, &value);
    }

    CMapSettings m_Settings;
    CRefPtr<Listener> m_Listener;
};

TEST(SettingIdTest, CopiesAndOverrideFlags)
{
    EXPECT_EQ(CSettingsInterface::GetOverrideID(kTwoCopy, true), 0x4180000Du);
    EXPECT_EQ(CSettingsInterface::GetOverrideID(kTwoCopy, false), 0x4181000Du);
    EXPECT_EQ(CSettingsInterface::GetID(kTwoCopy, false), 0x4101000Du);
    EXPECT_EQ(CSettingsInterface::GetID(kTwoCopy, true), kTwoCopy);
    // Scope, memory-only, encrypted bits and the number stay; the type becomes integer.
    EXPECT_EQ(CSettingsInterface::GetOverrideID(kSecret, true), 0x41E00070u);

    EXPECT_NE(ExitStatusOf([] { CSettingsInterface::GetID(0x4101000D, true); }), 0);
    EXPECT_NE(ExitStatusOf([] { CSettingsInterface::GetOverrideID(0x4180000D, true); }), 0);
}

TEST_F(SettingsInterfaceTest, TypedAccessChecksTheTypeBit)
{
    EXPECT_EQ(m_Settings.SetSetting(kNumber, 7u), 0);
    uint32_t number = 0;
    EXPECT_EQ(m_Settings.GetSetting(kNumber, number), 0);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(m_Settings.GetSetting(0x01000099, number), SYSTEM_NOTFOUND);

    EXPECT_EQ(SetString(kName, "server"), 0);
    CMGString<char>* name = nullptr;
    EXPECT_EQ(m_Settings.GetSetting(kName, name), 0);
    EXPECT_EQ(Text(name), "server");
    delete name;

    EXPECT_NE(ExitStatusOf([this] { uint32_t v; m_Settings.GetSetting(kName, v); }), 0);
    EXPECT_NE(ExitStatusOf([this] { m_Settings.SetSetting(kNumber, static_cast<CByteArray*>(nullptr)); }), 0);
    EXPECT_NE(ExitStatusOf([this] { CMGString<char>* s = nullptr; m_Settings.GetSetting(kBytes, s); }), 0);
}

TEST_F(SettingsInterfaceTest, EncryptedStringsAreKeptAsCipherText)
{
    struct Case {
        const char* text;
        size_t digits;
    } cases[] = {{"", 16}, {"abc", 16}, {"abcd", 32}, {"password123", 32}, {"password1234", 48},
                 {"nineteen characters", 48}};
    for (const Case& c : cases) {
        ASSERT_EQ(SetString(kSecret, c.text), 0);
        ASSERT_EQ(m_Settings.m_Strings.count(kSecret), 0u);
        const std::string& stored = m_Settings.m_Arrays[kSecret];
        EXPECT_EQ(stored.size(), c.digits) << c.text;
        for (char digit : stored)
            EXPECT_TRUE(isdigit(digit) || (digit >= 'A' && digit <= 'F')) << stored;

        int length = 0;
        char* plain = CSettingsCipher().Decrypt(stored.c_str(), static_cast<int>(stored.size()), &length);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(static_cast<size_t>(length), c.digits / 2);
        EXPECT_STREQ(plain, c.text);
        delete[] plain;

        CMGString<char>* read = nullptr;
        ASSERT_EQ(m_Settings.GetSetting(kSecret, read), 0);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(Text(read), c.text);
        delete read;
    }
}

// Cipher text reads back padded to whole blocks: an array would not come
// back as written, so arrays refuse the flag both ways.
TEST_F(SettingsInterfaceTest, EncryptedArraysAreRefusedAndIntegersStayPlain)
{
    const unsigned char bytes[] = {0x01, 0x00, 0xFF};
    CByteArray value;
    value.ReplaceAndCopyBytes(bytes, 3);
    EXPECT_EQ(m_Settings.SetSetting(kSecretBytes, &value), SYSTEM_NOT_IMPLEMENTED);
    EXPECT_EQ(m_Settings.SetSetting(kSecretBytes, static_cast<CByteArray*>(nullptr)), SYSTEM_NOT_IMPLEMENTED);
    EXPECT_EQ(m_Settings.m_Arrays.count(kSecretBytes), 0u);

    m_Settings.m_Arrays[kSecretBytes] = "0123456789ABCDEF";
    CByteArray* read = reinterpret_cast<CByteArray*>(1);
    EXPECT_EQ(m_Settings.GetSetting(kSecretBytes, read), SYSTEM_NOT_IMPLEMENTED);
    EXPECT_EQ(read, nullptr);

    // Integers are never enciphered.
    ASSERT_EQ(m_Settings.SetSetting(kSecretNumber, 1234u), 0);
    EXPECT_EQ(m_Settings.m_Numbers[kSecretNumber], 1234u);
    uint32_t number = 0;
    EXPECT_EQ(m_Settings.GetSetting(kSecretNumber, number), 0);
    EXPECT_EQ(number, 1234u);
}

TEST_F(SettingsInterfaceTest, UndecipherableValuesGiveAnErrorAndNoValue)
{
    for (const char* stored : {"", "A", "ABC", "0123456789ABCDE"}) {
        m_Settings.m_Arrays[kSecret] = stored;
        CMGString<char>* string = nullptr;
        EXPECT_EQ(m_Settings.GetSetting(kSecret, string), SECURITY_FAILEDDECRYPT) << stored;
        EXPECT_EQ(string, nullptr);
    }
    // A whole block and a tail that is no block: what decodes comes back, and
    // nothing beyond the stored text is read.
    m_Settings.m_Arrays[kSecret] = "00000000000000000000";
    CMGString<char>* string = nullptr;
    ASSERT_EQ(m_Settings.GetSetting(kSecret, string), 0);
    EXPECT_NE(string, nullptr);
    delete string;
}

TEST_F(SettingsInterfaceTest, PlainTextFromBeforeEncryptionIsStillRead)
{
    m_Settings.m_Strings[kSecret] = "old password";
    CMGString<char>* read = nullptr;
    ASSERT_EQ(m_Settings.GetSetting(kSecret, read), 0);
    EXPECT_EQ(Text(read), "old password");
    delete read;

    m_Settings.m_Strings.erase(kSecret);
    read = nullptr;
    EXPECT_EQ(m_Settings.GetSetting(kSecret, read), SYSTEM_NOTFOUND);
    EXPECT_EQ(read, nullptr);
}

TEST_F(SettingsInterfaceTest, ObserversHearEveryChange)
{
    m_Settings.SetSetting(kNumber, 1u);
    m_Settings.SetSetting(kNumber, 1u);
    SetString(kName, "a");
    SetString(kName, nullptr);
    EXPECT_EQ(m_Listener->m_Heard, (std::vector<SettingID>{kNumber, kName, kName}));

    m_Listener->m_Heard.clear();
    m_Settings.QueueChanges();
    m_Settings.QueueChanges();
    for (uint32_t value : {2u, 3u, 4u})
        m_Settings.SetSetting(kNumber, value);
    m_Settings.NotifySettingChanged(0);
    m_Settings.NotifySettingChanged(0x40000013);
    EXPECT_TRUE(m_Listener->m_Heard.empty());
    m_Settings.FlushChanges();
    EXPECT_EQ(m_Listener->m_Heard, (std::vector<SettingID>{kNumber, kNumber, kNumber, 0x40000013}));
    m_Listener->m_Heard.clear();
    m_Settings.FlushChanges();
    EXPECT_TRUE(m_Listener->m_Heard.empty());

    // Switched off, changes reach nobody, queued ones included.
    m_Settings.QueueChanges();
    m_Settings.SetSetting(kNumber, 5u);
    m_Settings.SetSendNotifications(false);
    m_Settings.SetSetting(kNumber, 6u);
    m_Settings.FlushChanges();
    EXPECT_TRUE(m_Listener->m_Heard.empty());
    m_Settings.SetSendNotifications(true);
    m_Settings.SetSetting(kNumber, 7u);
    EXPECT_EQ(m_Listener->m_Heard, (std::vector<SettingID>{kNumber}));
}

TEST_F(SettingsInterfaceTest, AChangeMadeDuringAFlushIsHeard)
{
    m_Listener->m_OnUpdate = [this](SettingID id) {
        if (id == kNumber)
            m_Settings.SetSetting(0x01000014, 1u);
    };
    m_Settings.QueueChanges();
    m_Settings.SetSetting(kNumber, 9u);
    SetString(kName, "b");
    m_Settings.FlushChanges();
    EXPECT_EQ(m_Listener->m_Heard, (std::vector<SettingID>{kNumber, 0x01000014, kName}));
}

TEST_F(SettingsInterfaceTest, NotificationsAreLoggedAtLevelThree)
{
    CFWLogger::SetLoggingLevel(3);
    m_Settings.SetSetting(kNumber, 11u);
    m_Settings.SetSendNotifications(false);
    m_Settings.SetSetting(kNumber, 12u);
    EXPECT_TRUE(m_Log->Contains("NotifyObserver: Settings is updating listener because setting_id[0x01000013] changed"));
    EXPECT_TRUE(m_Log->Contains("Settings: !Send notifications"));
    EXPECT_TRUE(m_Log->Contains("Settings will not send update notification for 0x01000013"));
}

TEST_F(SettingsInterfaceTest, EffectiveSettingOfTwoCopies)
{
    struct Case {
        uint32_t serverAllows, userChose;
        bool userCopyExists;
        uint32_t value;
        bool overridable;
    } cases[] = {
        {1, 1, true, 20, true}, {1, 0, true, 10, true}, {0, 1, true, 10, false},
        {1, 1, false, 10, true}, {0, 0, true, 10, false},
    };
    for (const Case& c : cases) {
        CMapSettings settings;
        ASSERT_EQ(settings.SetSetting(true, kTwoCopy, 10, c.serverAllows), 0);
        if (c.userCopyExists)
            ASSERT_EQ(settings.SetSetting(false, kTwoCopy, 20, c.userChose), 0);
        else
            settings.SetSetting(0x4181000D, c.userChose);
        uint32_t value = 99;
        bool overridable = false;
        EXPECT_EQ(settings.GetEffectiveSetting(kTwoCopy, value, overridable), 0);
        EXPECT_EQ(value, c.value) << c.serverAllows << c.userChose << c.userCopyExists;
        EXPECT_EQ(overridable, c.overridable);
    }
    CMapSettings empty;
    uint32_t value = 99;
    bool overridable = false;
    EXPECT_EQ(empty.GetEffectiveSetting(kTwoCopy, value, overridable), SYSTEM_NOTFOUND);
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(overridable);
}

TEST_F(SettingsInterfaceTest, SettingsAsBytesAndConvenienceReaders)
{
    m_Settings.SetSetting(kNumber, 0xFFFFFFFFu);
    m_Settings.SetSetting(kLocalAddress, 0x0100007Fu);
    SetString(kName, "host");
    CByteArray raw;
    raw.ReplaceAndCopyBytes(reinterpret_cast<const unsigned char*>("\x00\x01"), 2);
    m_Settings.SetSetting(kBytes, &raw);

    struct Case {
        SettingID id;
        const char* text;  // null: no array
    } cases[] = {{kNumber, "4294967295"}, {kLocalAddress, "127.0.0.1"}, {kName, "host"},
                 {0x01000099, nullptr},   {0x22000099, nullptr},         {0x00000001, nullptr}};
    for (const Case& c : cases) {
        CByteArray* out = reinterpret_cast<CByteArray*>(1);
        EXPECT_EQ(m_Settings.GetSettingAsByteArray(c.id, out), 0);
        if (c.text == nullptr) {
            EXPECT_EQ(out, nullptr) << std::hex << c.id;
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Text(out), c.text);
        delete out;
    }
    CByteArray* bytes = nullptr;
    m_Settings.GetSettingAsByteArray(kBytes, bytes);
    EXPECT_TRUE(bytes->IsEqual(raw));
    delete bytes;

    CMGString<char> out("stale");
    EXPECT_EQ(m_Settings.GetSettingString(kName, out), 0);
    EXPECT_TRUE(out.Equals("host"));
    EXPECT_EQ(m_Settings.GetSettingString(0x22000099, out), SYSTEM_NOTFOUND);
    EXPECT_TRUE(out.IsNull());

    CMGString<char> host("host"), other("HOST");
    EXPECT_FALSE(m_Settings.IsSettingDifferent(kName, &host));
    EXPECT_TRUE(m_Settings.IsSettingDifferent(kName, &other));
    EXPECT_TRUE(m_Settings.IsSettingDifferent(kName, nullptr));
    EXPECT_TRUE(m_Settings.IsSettingDifferent(0x22000099, &host));
    EXPECT_FALSE(m_Settings.IsSettingDifferent(0x22000099, nullptr));

    char* dotted = CSettingsInterface::IPAddressToString(0xFFFEFDFC);
    EXPECT_STREQ(dotted, "252.253.254.255");
    delete[] dotted;
}

}  // namespace
