// The sync engine in-process against the gateway simulator's sync server,
// over the mail database the daemon's administration makes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "CFhSyncEngine.h"
#include "CLtStmt.h"
#include "FolderAdapterFixture.h"
#include "LocationInfo.h"
#include "NeedMoreInfoResponse.h"
#include "PushServerChangesRequest.h"
#include "PushServerChangesResponse.h"
#include "ReceiveChangesRequest.h"
#include "SendAddedKeysRequest.h"
#include "SendChangesRequest2.h"
#include "SendRecordsRequest2.h"
#include "StartSessionRequest2.h"
#include "StartSessionResponse2.h"
#include "SyncServerPipe.h"

namespace {

// Command class names as the simulator's log writes them.
std::string NameOf(const FHCommand& command)
{
    const Guid& id = command.getClassID();
    if (CompareClassID(id, StartSessionRequest2::CLASS_ID))
        return "StartSessionRequest2";
    if (CompareClassID(id, SendChangesRequest2::CLASS_ID))
        return "SendChangesRequest2";
    if (CompareClassID(id, SendRecordsRequest2::CLASS_ID))
        return "SendRecordsRequest2";
    if (CompareClassID(id, ReceiveChangesRequest::CLASS_ID))
        return "ReceiveChangesRequest";
    if (CompareClassID(id, SendAddedKeysRequest::CLASS_ID))
        return "SendAddedKeysRequest";
    if (CompareClassID(id, PushServerChangesResponse::CLASS_ID))
        return "PushServerChangesResponse";
    return "other";
}

}  // namespace

class SyncEngineTest : public FolderAdapterFixture {
protected:
    void SetUp() override
    {
        FolderAdapterFixture::SetUp();
        unsetenv("KTROVERRIDE_FHCHANGES");
        Sql("insert into FOLDERS(ID, NAME, FTYPE) values (1, 'Inbox', 6), (2, 'Outbox', 6), "
            "(5, 'Sent Items', 6), (6, 'Deleted Items', 6)");
        // Folders other than the inbox and outbox sync only when switched on.
        Sql("insert into FOLDERSETTINGS(FOLDER, SKEY, VALUE) values (5, 'Active', '1'), (6, 'Active', '1')");
        mailbox_ = Home() + "/mailbox.json";
        log_ = Home() + "/sim-log.json";
        script_ = Home() + "/script.json";
    }
    void TearDown() override
    {
        engine_.reset();
        FolderAdapterFixture::TearDown();
    }

    static std::string Python(const std::string& arguments)
    {
        std::string command = std::string(CORVANE_PYTHON) + " " + arguments;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return "<no python>";
        std::string out;
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        if (pclose(pipe) != 0)
            return "<python failed: " + out + ">";
        return out;
    }

    void Generate(int messages)
    {
        ASSERT_EQ(Python(std::string(CORVANE_MAILBOXFILE) + " generate --out '" + mailbox_ +
                         "' --seed 7 --large 30000 --messages " + std::to_string(messages)),
                  "");
    }

    CFhSyncEngine& Engine()
    {
        if (!engine_)
            engine_.reset(new CFhSyncEngine(handle_.get()));
        return *engine_;
    }

    // Runs a client sync with the simulator to its end; the names of the
    // commands the engine sent, one per line.
    std::string RunClientSync(const char* syncText, const std::string& script = "",
                              const std::function<void()>& afterEach = nullptr)
    {
        if (!script.empty())
            WriteFileText(script_, script);
        SyncServerPipe server;
        if (!server.Start(mailbox_, script.empty() ? "" : script_, log_))
            return "<no simulator>";
        std::string sent;
        std::unique_ptr<FHCommand> command = Engine().StartClientInitSync(syncText);
        while (command) {
            sent += NameOf(*command) + "\n";
            if (!server.Send(*command))
                break;
            std::unique_ptr<FHCommand> in = server.Receive();
            if (!in)
                break;
            std::unique_ptr<FHCommand> response;
            Engine().Receive(*in, response);
            if (afterEach)
                afterEach();
            command = std::move(response);
        }
        server.Finish();
        return sent;
    }

    std::string Compare()
    {
        return Python(std::string(CORVANE_ENGINE_CHECK) + " compare '" + db_ + "' '" + Home() + "' '" + mailbox_ +
                      "'");
    }
    std::string SessionStart(int n = 0)
    {
        return Python(std::string(CORVANE_ENGINE_CHECK) + " start '" + log_ + "' " + std::to_string(n));
    }
    std::string Commands() { return Python(std::string(CORVANE_ENGINE_CHECK) + " commands '" + log_ + "'"); }

    std::string Column(const std::string& sql)
    {
        CLtStmt statement(fhms_db(handle_.get()), sql.c_str());
        if (!statement.Step())
            return "<none>";
        const unsigned char* text = statement.ColumnText(0);
        return text ? reinterpret_cast<const char*>(text) : "<NULL>";
    }
    int FirstItem(int folder)
    {
        return std::stoi(Column("select min(ID) from SITEMS where FOLDER = " + std::to_string(folder)));
    }

    std::string mailbox_, log_, script_;
    std::unique_ptr<CFhSyncEngine> engine_;
};

TEST_F(SyncEngineTest, FirstSyncFillsAnEmptyDeviceAndTheSecondSendsOnlyChanges)
{
    Generate(40);
    int exchanging = 0;
    std::string tempMismatch;
    auto checkTemp = [&]() {
        const int state = Engine().GetState();
        if (state != CFhSyncEngine::ST_FOLDER_SENDCHANGES && state != CFhSyncEngine::ST_FOLDER_RECVCHANGES)
            return;
        ++exchanging;
        const int folder = Engine().GetSyncingFolderId();
        for (const FolderInfo& info : Engine().GetFolders())
            if (info.getClientFolderIdAsInt() == folder &&
                Column("select TEMPANCHOR from FOLDERS where ID = " + std::to_string(folder)) !=
                    info.getNextSyncAnchor())
                tempMismatch += std::to_string(folder) + " ";
    };
    const std::string first = RunClientSync("", "", checkTemp);
    EXPECT_NE(first.find("SendRecordsRequest2"), std::string::npos) << first;
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_GT(exchanging, 0);
    EXPECT_EQ(tempMismatch, "");
    EXPECT_TRUE(Engine().IsIdle());
    EXPECT_EQ(Column("select count(*) from EDITLOG"), "0");

    // Local changes and a new server message, then the second sync.
    const int read = FirstItem(1);
    fhms_update_msg_field(handle_.get(), read, "emlRead", "1");
    fhms_field_edited(handle_.get(), read, "emlRead");
    const int gone = std::stoi(Column("select max(ID) from SITEMS where FOLDER = 1"));
    fhms_delete_msg_edit(handle_.get(), gone);
    const int outgoing = fhms_prepare_insert(handle_.get(), 2);
    fhms_insert_field(handle_.get(), "emlSubject", "Ausgehend über Outbox");
    fhms_insert_field(handle_.get(), "emlFrom", "user@example.test");
    fhms_insert_field(handle_.get(), "emlTo", "friend@example.test");
    fhms_commit_insert_msg(handle_.get());
    fhms_msg_created(handle_.get(), outgoing, false);

    const std::string second = RunClientSync(
        "", R"({"steps": [{"when": "start", "edit": {"add": [{"folder": 1, "subject": "Neu vom Server",
                 "from": "server@example.test", "read": 0, "body": "Hallo\n"}]}}]})");
    EXPECT_EQ(second.find("SendRecordsRequest2"), std::string::npos) << second;
    EXPECT_NE(second.find("SendChangesRequest2"), std::string::npos) << second;
    EXPECT_EQ(Compare(), "ok\n");
    EXPECT_EQ(Column("select emlRead from MAILFIELDS where ID = " + std::to_string(read)), "1");
    EXPECT_EQ(Column("select count(*) from SITEMS where ID = " + std::to_string(gone)), "0");
    // The server's new message is known to the server by the device's id.
    const std::string fresh = Column("select ID from MAILFIELDS where emlSubject = 'Neu vom Server'");
    EXPECT_NE(fresh, "<none>");
    EXPECT_NE(Python("-c \"import json,sys; b=json.load(open('" + mailbox_ +
                     "')); print([m['client_key'] for m in b['messages'] if m.get('subject')=='Neu vom Server'])\""),
              "[None]\n");
    EXPECT_EQ(Column("select count(*) from EDITLOG"), "0");
}
