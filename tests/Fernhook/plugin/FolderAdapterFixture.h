#ifndef CORVANE_TESTS_FOLDERADAPTERFIXTURE_H
#define CORVANE_TESTS_FOLDERADAPTERFIXTURE_H

// A mail database made from email2.sql by the daemon's own administration in
// the test's daemon home, seeded and read by the Python peer, with a folder
// adapter over it.
#include <gtest/gtest.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "CDbAdmin.h"
#include "CFhDbFolderAdapter.h"
#include "CFhLogger.h"
#include "CLtConn.h"
#include "DevicePath.h"
#include "FHCommand.h"
#include "FhDataStore.h"
#include "FhMailStore.h"
#include "FileText.h"
#include "GLogCapture.h"
#include "SqliteCli.h"
#include "SyncProtoPeer.h"

class TestDataStore : public CFhDataStore {
public:
    explicit TestDataStore(fhms_ifobj* handle) : m_Handle(handle) {}
    fhms_ifobj* GetMailStore() override { return m_Handle; }
    sqlite3* GetDbConnection() override { return m_Handle ? fhms_db(m_Handle) : nullptr; }

private:
    fhms_ifobj* m_Handle;
};

class FolderAdapterFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // The home itself is where the removal walks from, so it stays: its
        // file folders go, or a test would find the files of the one before.
        CDbAdmin::RemoveTree(Home().c_str());
        CDbAdmin::RemoveTree((Home() + "/attachments").c_str());
        CDbAdmin::RemoveTree((Home() + "/body").c_str());
        CDbAdmin::CreateDirectories();
        mkdir(DevicePath("/home/user/.corvaned/qxm").c_str(), 0700);
        // Where large byte arrays read from the wire are spilled.
        g_mkdir_with_parents(DevicePath("/var/tmp").c_str(), 0700);
        CDbAdmin::CreateDatabase(db_.c_str(), CORVANE_EMAIL2_SQL);
        conn_.reset(new CLtConn(db_));
        handle_.reset(fhms_open_db(db_.c_str()));
        ASSERT_NE(handle_, nullptr);
        dataStore_.reset(new TestDataStore(handle_.get()));
        savedLevel_ = CFhLogger::m_LogLevel;
        CFhLogger::SetLogLevel(5);
    }
    void TearDown() override
    {
        CFhLogger::SetLogLevel(savedLevel_);
        handle_.reset();
        conn_.reset();
    }

    static std::string Home() { return DevicePath("/home/user/.corvaned"); }
    static std::string AttachmentPath(int id) { return Home() + "/attachments/" + std::to_string(id); }
    static std::string BodyPath(int id) { return Home() + "/body/" + std::to_string(id); }

    // Runs the peer with the arguments; its standard output, or a text
    // starting with "<peer failed" when it exits with another status than 0.
    static std::string Peer(const std::string& arguments) { return RunPython(CORVANE_MAILBOX_PEER, arguments); }

    // The same for any Python script of the tests.
    static std::string RunPython(const std::string& script, const std::string& arguments)
    {
        std::string command = std::string(CORVANE_PYTHON) + " " + script + " " + arguments;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return "<no peer>";
        std::string out;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        if (pclose(pipe) != 0)
            return "<peer failed: " + out + ">";
        return out;
    }

    // Fills the database and the daemon home from the peer's JSON text.
    void Seed(const std::string& json)
    {
        const std::string path = Home() + "/seed.json";
        WriteFileText(path, json);
        ASSERT_EQ(Peer("seed '" + db_ + "' '" + Home() + "' '" + path + "'"), "");
    }

    // The peer's listing of a command, one line per change or field.
    std::string List(const FHCommand& command)
    {
        CByteVectorOutputStream out;
        WriteFHCommand(out, command);
        const std::string path = Home() + "/command.hex";
        WriteFileText(path, HexOf(out.Text()));
        return Peer("list '" + path + "'");
    }

    std::string Sql(const std::string& sql) { return SqliteQuery(db_, sql); }

    std::unique_ptr<CFhDbFolderAdapter> Adapter(int folderId, int type = 6, const std::string& name = "Inbox")
    {
        return std::unique_ptr<CFhDbFolderAdapter>(
            new CFhDbFolderAdapter(dataStore_.get(), folderId, type, name));
    }

    static bool Logged(const GLogCapture& log, const std::string& text)
    {
        for (const auto& line : log.Lines())
            if (line.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::string db_ = DevicePath("/home/user/.corvaned/kplex_mailstore.db");
    std::unique_ptr<CLtConn> conn_;
    std::unique_ptr<fhms_ifobj> handle_;
    std::unique_ptr<TestDataStore> dataStore_;
    int savedLevel_ = 1;
};

#endif
