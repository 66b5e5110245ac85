#ifndef CORVANE_TESTS_MAILSTOREFIXTURE_H
#define CORVANE_TESTS_MAILSTOREFIXTURE_H

// A mail database made from email2.sql by the sqlite3 tool in a fresh daemon
// home in the test's root, with its body and attachment directories, the
// process's connection and an open mail-store handle.
#include "CFhException.h"
#include "CLtConn.h"
#include "DevicePath.h"
#include "FhMailStore.h"
#include "SqliteCli.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

class MailStoreFixture : public testing::Test {
protected:
    void SetUp() override
    {
        RemoveTestTree(DevicePath("/home/user/.corvaned"));
        g_mkdir_with_parents(DevicePath("/home/user/.corvaned/body").c_str(), 0700);
        g_mkdir_with_parents(DevicePath("/home/user/.corvaned/attachments").c_str(), 0700);
        SqliteCliResult created = RunSqliteCli(db_, {".read " CORVANE_EMAIL2_SQL});
        ASSERT_TRUE(created.ok) << created.errors;
        conn_ = std::make_unique<CLtConn>(db_);
        store_.reset(fhms_open_db(db_.c_str()));
        ASSERT_NE(store_, nullptr);
    }

    // Runs SQL with the independent tool and answers its rows.
    std::string Sql(const std::string& sql) { return SqliteQuery(db_, sql); }

    // A folder made with the tool; answers its id.
    int Folder(const std::string& name, int type, int parent = 0)
    {
        return std::stoi(Sql("insert into FOLDERS (NAME, PARENT, FTYPE) values ('" + name + "', " +
                             std::to_string(parent) + ", " + std::to_string(type) +
                             "); select last_insert_rowid()"));
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return "<missing>";
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void WriteFile(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    // Runs the call and answers the CFhException it throws as "id,code,message".
    template <typename Call>
    static std::string FhFailure(Call call)
    {
        try {
            call();
        } catch (const CFhException& e) {
            return std::to_string(e.Id()) + "," + std::to_string(e.Code()) + "," + e.Message();
        }
        return "nothing thrown";
    }

    std::string db_ = DevicePath("/home/user/.corvaned/kplex_mailstore.db");
    std::unique_ptr<CLtConn> conn_;
    std::unique_ptr<fhms_ifobj> store_;
};

#endif
