#ifndef CORVANE_TESTS_PROFILEFIXTURE_H
#define CORVANE_TESTS_PROFILEFIXTURE_H

// A mail database made by the sqlite3 tool, two in-memory settings objects,
// the profile manager over them, and the gateway simulator's profile module
// as the builder of replies and the reader of requests.
#include "ByteVectorStreams.h"
#include "CDbAdmin.h"
#include "CProfileManager.h"
#include "MailStoreFixture.h"
#include "PlatformClock.h"
#include "TestSettings.h"

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

class ProfileFixture : public MailStoreFixture {
    // Public, so that the case tables can observe through it.
public:
    void SetUp() override
    {
        // Every test starts from a new database, also when the cases of a
        // binary run in one process.
        CDbAdmin::ReleaseMailStore();
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            unlink((db_ + suffix).c_str());
        MailStoreFixture::SetUp();
        manager_ = std::make_unique<CProfileManager>(settings1_, settings2_);
    }
    void TearDown() override
    {
        manager_.reset();
        CDbAdmin::ReleaseMailStore();
        CPlatformClock::ClearTestTime();
    }

    // The folder's FOLDERSETTINGS rows as "KEY=VALUE" lines in insertion order.
    std::string FolderRows(int folder)
    {
        return Sql("select SKEY || '=' || VALUE from FOLDERSETTINGS where FOLDER = " + std::to_string(folder) +
                   " order by ID");
    }
    std::string FolderValue(int folder, const std::string& key)
    {
        return Sql("select VALUE from FOLDERSETTINGS where FOLDER = " + std::to_string(folder) + " and SKEY = '" +
                   key + "'");
    }

    // An integer setting of the second settings object; "-" when unset.
    std::string Setting(SettingID id)
    {
        bool has = false;
        if (settings2_.PrvHasSetting(id, has) != 0 || !has)
            return "-";
        uint32_t value = 0;
        settings2_.GetSetting(id, value);
        return std::to_string(static_cast<int32_t>(value));
    }
    // Value and override flag of a first copy, as "value/override".
    std::string Overridable(SettingID id)
    {
        return Setting(id) + "/" + Setting(CSettingsInterface::GetOverrideID(id, true));
    }

    // A string setting; "-" when unset.
    std::string Text(SettingID id)
    {
        CMGString<char>* text = nullptr;
        bool has = false;
        if (settings2_.PrvHasSetting(id, has) != 0 || !has || settings2_.GetSetting(id, text) != 0 || !text)
            return "-";
        char* copy = nullptr;
        text->GetCopy(&copy);
        std::string value = copy ? copy : "";
        delete[] copy;
        delete text;
        return value;
    }
    // A byte-array setting's bytes; "-" when unset.
    std::string Bytes(SettingID id)
    {
        CByteArray* bytes = nullptr;
        bool has = false;
        if (settings2_.PrvHasSetting(id, has) != 0 || !has || settings2_.GetSetting(id, bytes) != 0 || !bytes)
            return "-";
        std::string value(reinterpret_cast<const char*>(bytes->GetData()), static_cast<size_t>(bytes->GetLength()));
        delete bytes;
        return value;
    }

    int Read(const std::string& reply, long maxPiece = 0)
    {
        CByteVectorInputStream in(reply, maxPiece);
        return manager_->ReadProfileResponse(in);
    }

    // The simulator's reply for a profile description (one JSON line).
    static std::string SimulatorReply(const std::string& json) { return FromHex(Simulator("reply", json)); }
    // The simulator's reading of request bytes: a JSON list of records.
    static std::string SimulatorRequest(const std::vector<unsigned char>& bytes)
    {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char b : bytes) {
            hex += kDigits[b >> 4];
            hex += kDigits[b & 15];
        }
        return Simulator("request", hex);
    }

    std::string Sql(const std::string& sql) { return MailStoreFixture::Sql(sql); }

    static std::string Fixture(const std::string& name) { return ReadFile(CORVANE_PROFILE_FIXTURES "/" + name); }

    CTestSettings settings1_;
    CTestSettings settings2_;
    std::unique_ptr<CProfileManager> manager_;

private:
    static std::string Simulator(const std::string& action, const std::string& line)
    {
        const std::string input = MakeTestDir("sim") + "/in";
        WriteFile(input, line + "\n");
        const std::string command =
            std::string(CORVANE_PYTHON) + " " CORVANE_GATEWAYSIM " profiles " + action + " < " + input;
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        if (pipe) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
                output.append(buffer, n);
            pclose(pipe);
        }
        while (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }
    static std::string FromHex(const std::string& hex)
    {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return bytes;
    }
};

#endif
