/*
 * Gives derived test classes a CFhRequests in requests_, built over the base fixture's data store
 * and a services object that records the files it is asked for. SetUp goes from the base to the
 * services to the handlers, as each takes pointers to what came before, and TearDown drops the
 * handlers before the base goes down. SeedAccounts is a separate call for the tests that need
 * accounts.
 */
#ifndef CORVANE_TESTS_REQUESTSFIXTURE_H
#define CORVANE_TESTS_REQUESTSFIXTURE_H

// The request handlers over a mail database made from email2.sql, with a
// stand-in for the engine's services: the folder of a message straight from
// the database, message files only recorded.
#include <memory>
#include <string>
#include <vector>

#include "CFhException.h"
#include "CLtException.h"
#include "CLtStmt.h"
#include "CFhRequests.h"
#include "FhRequestServices.h"
#include "FolderAdapterFixture.h"

class TestRequestServices : public CFhRequestServices {
public:
    explicit TestRequestServices(CFhDataStore* store) : m_Store(store) {}

    int FolderOfMessage(int messageId) override
    {
        // Parameters count from 1 and columns from 0; an id without a row gives folder 0.
        CLtStmt stmt(m_Store->GetDbConnection(), "SELECT folder FROM sitems WHERE id = ?");
        stmt.BindInt(1, messageId);
        return stmt.Step() ? stmt.ColumnInt(0) : 0;
    }
    bool WriteMessageFile(int messageId, const std::string& path) override
    {
        m_Dumps.push_back(std::to_string(messageId) + " " + path);
        return m_DumpResult;
    }

    std::vector<std::string> m_Dumps;
    // A test sets this to false to have a write report failure; the call is recorded either way.
    bool m_DumpResult = true;

private:
    CFhDataStore* m_Store;
};

class RequestsFixture : public FolderAdapterFixture {
protected:
    void SetUp() override
    {
        FolderAdapterFixture::SetUp();
        // A fatal failure in the base only returns from its own SetUp, so dataStore_ may not be
        // ready here.
        if (HasFatalFailure())
            return;
        services_.reset(new TestRequestServices(dataStore_.get()));
        requests_.reset(new CFhRequests(dataStore_.get(), services_.get()));
    }
    void TearDown() override
    {
        requests_.reset();
        FolderAdapterFixture::TearDown();
    }

    // Two accounts, 2 (b@example.org) stored before 1 (a@example.org).
    void SeedAccounts()
    {
        Sql("insert into ACCOUNTINFOS (ACCOUNT, PKEY, VALUE) values "
            "('', 'EmailAccountNumber', '2'), ('2', 'ID', '2'), ('2', 'Address', 'b@example.org'), "
            "('2', 'Name', 'Beta'), ('1', 'ID', '1'), ('1', 'Address', 'a@example.org'), ('1', 'Name', 'Alpha')");
    }

    std::unique_ptr<TestRequestServices> services_;
    std::unique_ptr<CFhRequests> requests_;
};

#endif
