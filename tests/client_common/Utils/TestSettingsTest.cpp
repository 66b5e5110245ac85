#include "TestSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "StringPtr.h"

namespace {

const SettingID kNumber = 0x01000013;
const SettingID kName = 0x22000001;
const SettingID kBytes = 0x08000004;
const SettingID kSecret = 0x42600070;   // string, memory only, encrypted

class Listener : public CObserver {
public:
    void Update(CObservable*, unsigned long param, observer_identity, unsigned long) override
    {
        m_Heard.push_back(SettingNotificationOf(param)->m_SettingID);
    }
    std::vector<SettingID> m_Heard;
};

class TestSettingsTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        m_Listener = new Listener();
        m_Settings.AddObserver(m_Listener.Get());
    }
    std::vector<SettingID>& Heard() { return m_Listener->m_Heard; }
    void SetString(SettingID id, const char* text)
    {
        CMGString<char> value(text);
        EXPECT_EQ(m_Settings.SetSetting(id, text ? &value : nullptr), 0);
    }
    std::string GetString(SettingID id)
    {
        CMGString<char>* value = nullptr;
        DSRESULT result = m_Settings.GetSetting(id, value);
        std::string text = result != 0 ? "<" + std::to_string(result) + ">"
                                        : CMGStringPtr<char>(*value).GetPointer();
        delete value;
        return text;
    }
    bool Has(SettingID id)
    {
        bool has = true;
        EXPECT_EQ(m_Settings.PrvHasSetting(id, has), 0);
        return has;
    }

    CTestSettings m_Settings;
    CRefPtr<Listener> m_Listener;
};

TEST_F(TestSettingsTest, OnlyRealChangesAreAnnounced)
{
    EXPECT_EQ(m_Settings.SetSetting(kNumber, 5u), 0);
    EXPECT_EQ(m_Settings.SetSetting(kNumber, 5u), 0);
    EXPECT_EQ(m_Settings.SetSetting(kNumber, 6u), 0);
    EXPECT_EQ(Heard(), (std::vector<SettingID>{kNumber, kNumber}));
    uint32_t number = 0;
    EXPECT_EQ(m_Settings.GetSetting(kNumber, number), 0);
    EXPECT_EQ(number, 6u);

    Heard().clear();
    SetString(kName, "a");
    SetString(kName, "a");
    SetString(kName, "b");
    SetString(kName, nullptr);   // deletes
    SetString(kName, nullptr);   // nothing to delete
    EXPECT_EQ(Heard(), (std::vector<SettingID>{kName, kName, kName}));
    EXPECT_FALSE(Has(kName));
    EXPECT_EQ(GetString(kName), "<3>");
}

TEST_F(TestSettingsTest, MissingOrOtherTypeReadsReportNullPointer)
{
    SetString(kName, "text");
    uint32_t number = 77;
    EXPECT_EQ(m_Settings.PrvGetSetting(kName, number), SYSTEM_NULLPOINTER);
    EXPECT_EQ(number, 77u);
    CByteArray* bytes = reinterpret_cast<CByteArray*>(1);
    EXPECT_EQ(m_Settings.PrvGetSetting(kName, bytes), SYSTEM_NULLPOINTER);
    EXPECT_EQ(bytes, nullptr);
    ASSERT_FALSE(Texts().empty());
    EXPECT_NE(Texts().back().find("SYSTEM_NULLPOINTER"), std::string::npos) << Texts().back();
    EXPECT_NE(Texts().back().find("file(TestSettings)"), std::string::npos) << Texts().back();

    // One entry per identifier: a write of another type replaces the text.
    EXPECT_EQ(m_Settings.PrvSetSetting(kName, 9u), 0);
    EXPECT_EQ(m_Settings.PrvGetSetting(kName, number), 0);
    EXPECT_EQ(number, 9u);
    CMGString<char>* text = reinterpret_cast<CMGString<char>*>(1);
    EXPECT_EQ(m_Settings.PrvGetSetting(kName, text), SYSTEM_NULLPOINTER);
    EXPECT_EQ(text, nullptr);
}

TEST_F(TestSettingsTest, StoredArraysStayAsWritten)
{
    unsigned char data[] = {1, 2, 3};
    CByteArray mine(data, 3, true);
    EXPECT_EQ(m_Settings.SetSetting(kBytes, &mine), 0);
    mine.SetAt(0, 9);   // the caller's later writes are its own

    CByteArray* read = nullptr;
    EXPECT_EQ(m_Settings.GetSetting(kBytes, read), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->Equals(data, 0, 3));
    read->SetAt(1, 9);   // and so are the reader's
    delete read;

    EXPECT_EQ(m_Settings.SetSetting(kBytes, &mine), 0);
    CByteArray same(mine);
    EXPECT_EQ(m_Settings.SetSetting(kBytes, &same), 0);
    EXPECT_EQ(Heard(), (std::vector<SettingID>{kBytes, kBytes}));
    EXPECT_EQ(m_Settings.SetSetting(kBytes, static_cast<CByteArray*>(nullptr)), 0);
    EXPECT_FALSE(Has(kBytes));
}

TEST_F(TestSettingsTest, EncryptedStringsAreHeldAsCipherText)
{
    SetString(kSecret, "pass'word");
    CByteArray* stored = nullptr;
    EXPECT_EQ(m_Settings.PrvGetSetting(kSecret, stored), 0);
    ASSERT_NE(stored, nullptr);
    std::string cipher(reinterpret_cast<const char*>(stored->GetData()), stored->GetLength());
    delete stored;
    EXPECT_EQ(cipher.size(), 32u);
    EXPECT_EQ(cipher.find("pass"), std::string::npos);
    EXPECT_EQ(GetString(kSecret), "pass'word");
}

}  // namespace
