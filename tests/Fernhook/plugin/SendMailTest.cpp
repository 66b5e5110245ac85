/*
 * Sends mails through CFhRequests::SendMail and checks that a mail is stored as a whole or not at
 * all. Send opens the attachment files, passes the descriptors on and closes them again, whether
 * the call returns or throws. A stored mail shows up as rows in the outbox, header rows and copied
 * files; a failed one must leave none of these, which ExpectNothingStored checks. The source files
 * have to survive in both cases. The last two tests cover a body cut off while it is written, and
 * a stored mail written out again by the real engine.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "CFhSyncEngine.h"
#include "CLtConn.h"
#include "PeerProcess.h"
#include "RequestsFixture.h"

namespace {

// Folders only: the checks for a failed mail compare the table counts with zero, so no message may
// be seeded.
const char kFolders[] = R"({"folders": [[1, "Inbox", 6], [2, "Outbox", 6], [5, "Sent", 6]]})";

class SendMailTest : public RequestsFixture {
protected:
    void SetUp() override
    {
        RequestsFixture::SetUp();
        if (HasFatalFailure())
            return;
        Seed(kFolders);
        SeedAccounts();
        // The sources get a directory of their own, apart from the copies under the home
        // directory's attachments.
        sources_ = MakeTestDir("sources");
    }
    void TearDown() override
    {
        // These are static and outlive the test, so a shortened wait would carry over into later
        // tests of the same process.
        CLtConn::s_BusyWaitMillis = CLtConn::kDefaultBusyWaitMillis;
        CLtConn::s_BusyMaxRounds = CLtConn::kDefaultBusyMaxRounds;
        RequestsFixture::TearDown();
    }

    std::string Source(const std::string& name, const std::string& content)
    {
        const std::string path = sources_ + "/" + name;
        WriteFileText(path, content);
        return path;
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    // Sends the mail with the attachments (path, name, type each), each
    // file opened as the bus method opens it; the id handed back, or -1.
    int Send(const std::vector<std::string>& attachments, bool withAttachments = true)
    {
        std::vector<CFhOutgoingAttachment> opened;
        // Takes the list three texts at a time. A file that cannot be opened stays in the list
        // with descriptor -1, so that SendMail has to deal with it.
        for (size_t i = 0; i + 3 <= attachments.size(); i += 3)
            opened.push_back({open(attachments[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), attachments[i],
                              attachments[i + 1], attachments[i + 2]});
        // Both outputs start with values that a successful send replaces, so a failure can be seen
        // in either of them.
        target_ = "unset";
        int32_t id = -1;
        // The descriptors stay with the caller; entries that failed to open have nothing to close.
        auto closeAll = [&opened]() {
            for (const CFhOutgoingAttachment& attachment : opened)
                if (attachment.m_Fd >= 0)
                    close(attachment.m_Fd);
        };
        try {
            requests_->SendMail(fields_, nullptr, opened, withAttachments, target_, id);
        } catch (...) {
            // The exception goes on to the test, which may expect it, but not before the
            // descriptors are closed.
            closeAll();
            throw;
        }
        closeAll();
        return id;
    }
    std::string Headers()
    {
        return Sql("select ATTACHMENT, HDRTYPE, VALUE from ATTACHMENTHDRS order by ATTACHMENT, HDRTYPE");
    }
    // Nothing of the message reached the database or the attachments.
    void ExpectNothingStored(bool noCopyFile = true)
    {
        EXPECT_EQ(target_, "unset");
        // The four counts are joined as text, so "0000" means that each of the tables is empty.
        EXPECT_EQ(Sql("select count(*) from SITEMS") + Sql("select count(*) from ATTACHMENTS") +
                      Sql("select count(*) from ATTACHMENTHDRS") + Sql("select count(*) from EDITLOG"),
                  "0000");
        // Skipped when the test itself has put something at the first copy's name.
        if (noCopyFile) {
            EXPECT_FALSE(Exists(AttachmentPath(1)));
        }
    }

    // The sender's address belongs to account 2, which becomes the mail's emlSource. The quotes in
    // the subject have to reach the database unchanged, while the old date is replaced by the time
    // of sending.
    std::map<std::string, std::string> fields_{{"emlFrom", "Beta Person <b@example.org>"},
                                               {"emlTo", "x@example.net"},
                                               {"emlSubject", "Hi 'there'"},
                                               {"emlDate", "1999-01-01 00:00:00"}};
    std::string sources_;
    std::string target_;
};

TEST_F(SendMailTest, StoresMessageAndAttachmentsInTheOutbox)
{
    const std::string mail = Source("m.eml", "a\nb\r\n");
    const std::string note = Source("note", "hello");
    const std::string keep = Source("keep", "x");
    // Names are cut down to what follows the last slash or backslash, so "dir/sub\m.eml" is stored
    // as "m.eml". The third entry, of type text/ktrdirective, gets neither a row nor a copy.
    int id = Send({mail, "dir/sub\\m.eml", "message/rfc822", note, "C:\\docs\\note.txt", "text/plain", keep,
                   "placeholder", "text/ktrdirective"});
    ASSERT_GT(id, 0);
    // The command asks for folder 2, where the mail waits, and for folder 5, the sent mail.
    EXPECT_EQ(target_, "V0/VSOS/S");
    const std::string where = " where ID = " + std::to_string(id);
    EXPECT_EQ(Sql("select FOLDER from SITEMS" + where), "2");
    EXPECT_EQ(Sql("select emlSource, emlFrom, emlTo, emlSubject from MAILFIELDS" + where),
              "2|Beta Person <b@example.org>|x@example.net|Hi 'there'");
    // Allows five seconds between the send and this query.
    EXPECT_EQ(Sql("select abs(strftime('%s', emlDate) - strftime('%s', 'now')) < 5 from MAILFIELDS" + where), "1");
    EXPECT_EQ(Sql("select ETYPE, FOLDER, SITEM, SYNCHRONIZING from EDITLOG"), "5|2|" + std::to_string(id) + "|0");
    // Numbered in list order, so the two never read back as one.
    EXPECT_EQ(Sql("select ID, NUM, OWNER from ATTACHMENTS order by ID"),
              "1|1|" + std::to_string(id) + "\n2|2|" + std::to_string(id));
    // Header 2 is the size of the copy, not of the source: the mail grows from 5 bytes to 6 when
    // its lone line feed gets a carriage return. The note keeps its 5 bytes.
    EXPECT_EQ(Headers(), "1|1|message/rfc822\n1|2|6\n1|3|m.eml\n2|1|text/plain\n2|2|5\n2|3|note.txt");
    // Only the bare line feed is changed; the line that already ended in a carriage return and
    // line feed is not doubled.
    EXPECT_EQ(ReadFileText(AttachmentPath(1)), "a\r\nb\r\n");
    EXPECT_EQ(ReadFileText(AttachmentPath(2)), "hello");
    // The copies are the daemon's user's alone, whatever the umask.
    for (int attachment : {1, 2}) {
        struct stat copy;
        ASSERT_EQ(stat(AttachmentPath(attachment).c_str(), &copy), 0);
        // The mask keeps the permission bits together with the set-id and sticky bits, so none of
        // those may be set either.
        EXPECT_EQ(copy.st_mode & 07777, 0600u) << attachment;
    }
    // Removing the sources is for the caller, with its own rights.
    EXPECT_TRUE(Exists(mail));
    EXPECT_TRUE(Exists(note));
    EXPECT_TRUE(Exists(keep));
}

// A sender that matches no account does not stop the mail: it is stored with a NULL emlSource.
TEST_F(SendMailTest, WithoutTheFlagAttachmentsStayAndAnUnknownSenderHasNoSource)
{
    fields_["emlFrom"] = "someone@else.org";
    const std::string note = Source("note", "hello");
    int id = Send({note, "note", "text/plain"}, false);
    ASSERT_GT(id, 0);
    EXPECT_EQ(Sql("select emlSource is null from MAILFIELDS"), "1");
    EXPECT_EQ(Sql("select count(*) from ATTACHMENTS"), "0");
    EXPECT_TRUE(Exists(note));
}

// An attachment whose file could not be opened is not skipped: the mail is
// not stored without it.
TEST_F(SendMailTest, AnAttachmentWithoutItsFileStoresNothing)
{
    const std::string note = Source("note", "hello");
    GLogCapture log;
    // The first attachment is good and the second has descriptor -1. SendMail logs the error and
    // returns normally, so Send gives the -1 it started with, and no copy of the first file may
    // remain.
    EXPECT_EQ(Send({note, "note", "text/plain", sources_ + "/missing", "gone", "text/plain"}), -1);
    EXPECT_TRUE(Logged(log, "SendMail: caught exc"));
    ExpectNothingStored();
    EXPECT_TRUE(Exists(note));
}

// A copy that cannot be made: a link planted at the copy's name (never
// written through), or no attachments directory.
struct BrokenCopy {
    const char* m_Name;
    bool m_DirectoryIsAFile;
};

void PrintTo(const BrokenCopy& c, std::ostream* out)
{
    *out << c.m_Name;
}

class SendMailCopyTest : public SendMailTest, public ::testing::WithParamInterface<BrokenCopy> {};

TEST_P(SendMailCopyTest, StoresNothingAndKeepsTheSource)
{
    const std::string attachments = Home() + "/attachments";
    if (GetParam().m_DirectoryIsAFile) {
        // Removes the directory, which works only while it is empty. The plain file put in its
        // place makes it impossible to create anything below that path.
        ASSERT_EQ(rmdir(attachments.c_str()), 0);
        WriteFileText(attachments, "");
    } else {
        // The first attachment of an empty database gets number 1, so its copy would land on this
        // link.
        ASSERT_EQ(symlink(Source("victim", "kept").c_str(), AttachmentPath(1).c_str()), 0);
    }
    const std::string note = Source("note", std::string(30000, 'n'));
    GLogCapture log;
    EXPECT_EQ(Send({note, "note", "text/plain"}), -1);
    EXPECT_TRUE(Logged(log, "SendMail: caught exc"));
    // With the link planted the check for the copy is left out, as access follows the link and
    // would find the victim file.
    ExpectNothingStored(GetParam().m_DirectoryIsAFile);
    EXPECT_TRUE(Exists(note));
    if (!GetParam().m_DirectoryIsAFile) {
        EXPECT_EQ(ReadFileText(sources_ + "/victim"), "kept");
        struct stat link;
        // Looks at the link itself and not at its target: cleaning up after the failure must not
        // remove what SendMail did not create.
        ASSERT_EQ(lstat(AttachmentPath(1).c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode));
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, SendMailCopyTest,
                         ::testing::Values(BrokenCopy{"LinkPlanted", false}, BrokenCopy{"NoDirectory", true}),
                         [](const ::testing::TestParamInfo<BrokenCopy>& info) { return info.param.m_Name; });

TEST_F(SendMailTest, CommitBlockedByAnotherReaderRemovesTheCopies)
{
    // Keeps the wait for the lock short, since the reader does not let go by itself while the test
    // waits.
    CLtConn::s_BusyWaitMillis = 5;
    CLtConn::s_BusyMaxRounds = 2;
    // Another process reads the database in an open transaction: the
    // message is written, but the commit cannot take the lock, which the
    // caller is told, to try again.
    PeerProcess reader;
    // With isolation_level=None Python opens no transactions of its own, so the explicit begin
    // decides. The select then takes SQLite's shared lock, which is held until the process ends;
    // the sleep keeps it there.
    ASSERT_TRUE(reader.Start({CORVANE_PYTHON, "-c",
                              "import sqlite3, time\n"
                              "c = sqlite3.connect('" + db_ + "', isolation_level=None)\n"
                              "c.execute('begin')\n"
                              "c.execute('select count(*) from FOLDERS').fetchall()\n"
                              "print('reading', flush=True)\n"
                              "time.sleep(" + std::to_string(kPeerLifetimeSeconds) + ")\n"}));
    const std::string note = Source("note", "hello");
    // A lock reaches the caller as an exception, unlike the failures above, which are only logged
    // and leave the id at -1.
    EXPECT_THROW(Send({note, "note", "text/plain"}), CFhDatabaseLocked);
    reader.Stop();
    ExpectNothingStored();
    EXPECT_TRUE(Exists(note));

    // Once the lock is gone the same mail goes through.
    EXPECT_GT(Send({note, "note", "text/plain"}), 0);
    // The copy is number 1 again, as the failed attempt left no attachment row behind.
    EXPECT_EQ(ReadFileText(AttachmentPath(1)), "hello");
}

// A daemon killed while a body goes to its file a slice at a time leaves
// no mail, and nothing the start's sweep does not remove.
TEST_F(SendMailTest, ABodyCutOffBetweenItsSlicesLeavesNoMail)
{
    const std::string bodies = Home() + "/body";
    // Lists the names in the body directory; a directory that cannot be opened counts as empty.
    auto files = [&bodies]() {
        std::vector<std::string> names;
        GDir* dir = g_dir_open(bodies.c_str(), 0, nullptr);
        while (const char* name = dir ? g_dir_read_name(dir) : nullptr)
            names.push_back(name);
        if (dir)
            g_dir_close(dir);
        return names;
    };
    // The body is written in a child process, so that it can end in the middle without taking the
    // test along.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<CFhOutgoingBody> body = requests_->NewOutgoingBody();
        const std::string slice(64 * 1024, 's');
        const bool written = body && body->Append(slice.data(), slice.size()) && body->Append(slice.data(), 1);
        // _exit runs no destructors, so the body object cannot tidy up its file, just as if the
        // process had been killed. The status tells the parent whether both slices were written.
        _exit(written ? 0 : 1);
    }
    int status = 0;
    // The file may be counted only after the child has ended.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(files().size(), 1u) << "the cut-off body's file";
    EXPECT_EQ(Sql("select count(*) from SITEMS") + Sql("select count(*) from EDITLOG"), "00");
    // The sweep removes the file because no stored mail refers to it.
    fhms_remove_orphan_files(handle_.get());
    EXPECT_TRUE(files().empty());
}

TEST_F(SendMailTest, WrittenBackAsMimeTheAttachmentsAreTheSame)
{
    // The inner mail has a bare line feed, so the copy that is written out differs from this
    // source in its line ends.
    const std::string mail = Source("m.eml", "Subject: inner\r\n\r\na\nb\r\n");
    const std::string note = Source("note", "hello");
    int id = Send({mail, "m.eml", "message/rfc822", note, "dir/note.txt", "text/plain"});
    ASSERT_GT(id, 0);
    // The request handlers on the engine itself, as the daemon runs them.
    CFhSyncEngine engine(handle_.get());
    CFhRequests requests(&engine, &engine);
    const std::string out = Home() + "/out.eml";
    requests.DumpMsg(id, out);
    ASSERT_EQ(access(out.c_str(), F_OK), 0) << "the message file is written";
    // The Python script parses the file and prints one line for each attachment: name, type and
    // content, the note's bytes in hex.
    FILE* pipe = popen((std::string(CORVANE_PYTHON) + " " CORVANE_MIME_PEER " '" + out + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string lines;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        lines.append(buffer, n);
    // Reading goes on to the end of the output first; a status of 0 then means that the script
    // ended without an error.
    EXPECT_EQ(pclose(pipe), 0);
    // A message part is named without its ".eml".
    EXPECT_EQ(lines, "m message/rfc822 inner\nnote.txt text/plain 68656c6c6f\n");
}

}  // namespace
