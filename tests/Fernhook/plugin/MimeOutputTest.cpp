// Stored mail items written out as MIME: the layout byte for byte against a
// golden message, and a table of stored items read back by Python's email
// package, which compares every part with the rows and files it came from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "ByteArrayVariant.h"
#include "CFhException.h"
#include "DateVariant.h"
#include "FolderAdapterFixture.h"
#include "ReadFault.h"
#include "StreamUtils.h"

namespace {

class MimeOutputTest : public FolderAdapterFixture {
protected:
    // The message of a stored item as GetRecord and WriteMessage make it.
    std::string Message(int itemId)
    {
        auto adapter = Adapter(10);
        std::unique_ptr<Record> record = adapter->GetRecord(std::to_string(itemId));
        if (!record)
            return "<no record>";
        CByteVectorOutputStream out;
        adapter->WriteMessage(out, *record);
        return out.Text();
    }

    // What the Python reader finds wrong with the message, "" when nothing.
    std::string Check(int itemId, const std::string& message)
    {
        const std::string path = Home() + "/message.eml";
        WriteFileText(path, message);
        return RunPython(CORVANE_MIME_READER,
                         "check '" + db_ + "' '" + Home() + "' " + std::to_string(itemId) + " '" + path + "'");
    }
};

TEST_F(MimeOutputTest, WorkedLayoutMatchesTheGoldenMessage)
{
    Seed(R"({"folders": [[10, "Inbox", 6]],
        "items": [{"id": 12, "folder": 10, "mail": {"emlSubject": "Hi"}, "body": "Hello from the device.\n",
                   "attachments": [{"id": 40, "num": 1,
                                    "hdrs": {"1": "application/pdf", "2": "0", "3": "a.pdf", "4": "5000"}}]}]})");
    const std::string message = Message(12);
    EXPECT_EQ(message, ReadFileText(CORVANE_MIME_GOLDEN));
    EXPECT_EQ(Check(12, message), "");
}

struct StoredItem {
    const char* name;
    const char* item;    // the seed's item object; its id is 12
    const char* logged;  // a text that must be logged, or none
};

void PrintTo(const StoredItem& c, std::ostream* os)
{
    *os << c.name;
}

class StoredItemTest : public MimeOutputTest, public testing::WithParamInterface<StoredItem> {};

TEST_P(StoredItemTest, PythonReadsTheItemBack)
{
    Seed(std::string(R"({"folders": [[10, "Inbox", 6]], "items": [)") + GetParam().item + "]}");
    GLogCapture log;
    const std::string message = Message(12);
    EXPECT_EQ(Check(12, message), "");
    if (GetParam().logged) {
        EXPECT_TRUE(Logged(log, GetParam().logged)) << GetParam().logged;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Items, StoredItemTest,
    testing::Values(
        StoredItem{"EveryKindOfPart",
                   R"({"id": 12, "folder": 10, "body": "Plain text\nsecond line\n",
            "mail": {"emlFrom": "a@example.org", "emlTo": "b@example.org", "emlSubject": "All parts",
                     "emlCC": "c@example.org", "emlDate": "2026-12-12 10:30:00"},
            "fields": {"159": "r@example.org", "162": "<m1@example.org>", "166": "1.0",
                       "170": "<p>Hello</p>", "176": "Length=12\nType=text/html\nCharset=iso-8859-1"},
            "attachments": [
              {"id": 41, "num": 1, "hdrs": {"1": "application/pdf", "2": "6", "3": "doc.pdf", "4": "7"},
               "data": "\u00ff\u0000bin"},
              {"id": 42, "num": 2, "hdrs": {"1": "application/octet-stream", "2": "51", "3": "note.eml"},
               "data": "From: x@example.org\r\nSubject: inner\r\n\r\nInner body\r\n"},
              {"id": 43, "num": 3, "hdrs": {"1": "message/rfc822", "2": "24", "3": ".eml"},
               "data": "Subject: short\r\n\r\nText\r\n"},
              {"id": 44, "num": 4, "hdrs": {"1": "image/png", "2": "0", "3": "empty.png", "4": "0"}},
              {"id": 45, "num": 5, "hdrs": {"1": "image/png", "2": "0", "3": "big.png", "4": "7000"}}]})",
                   nullptr},
        StoredItem{"HtmlWithoutBodyFile",
                   R"({"id": 12, "folder": 10, "mail": {"emlSubject": "Html"}, "fields": {"170": "<b>x</b>"}})",
                   "Record: no body"},
        StoredItem{"EmptyHtmlWithDescription",
                   R"({"id": 12, "folder": 10, "body": "b", "mail": {"emlSubject": "E"},
            "fields": {"170": "", "176": "Charset=iso-8859-1"}})",
                   nullptr},
        StoredItem{"NoPartAtAll", R"({"id": 12, "folder": 10, "mail": {"emlSubject": "Nothing"}})",
                   "Record: no body"},
        StoredItem{"LineBreaksAndQuotesStayInTheirValues",
                   R"({"id": 12, "folder": 10, "body": "b",
            "mail": {"emlSubject": "Hi\r\nBcc: evil@example.org", "emlFrom": "a@example.org"},
            "fields": {"161": "by relay\nX-Evil: 1", "170": "<i>h</i>", "176": "Charset=iso-8859-1\r\nType=text/html\r"},
            "attachments": [
              {"id": 46, "num": 1, "hdrs": {"1": "text/plain", "2": "3", "3": "a\"b\\c\r\nd.txt"}, "data": "abc"},
              {"id": 47, "num": 2, "hdrs": {"2": "3", "3": "no type.bin"}, "data": "xyz"},
              {"id": 48, "num": 3, "hdrs": {"1": "text/plain", "2": "0", "3": "q\"\r\n.txt", "4": "9"}},
              {"id": 49, "num": 4, "hdrs": {"1": "text/plain\r\nX-Evil: 1", "2": "2", "3": "t.txt"},
               "data": "ok"}]})",
                   nullptr},
        // The body goes out in Base64, where no delimiter can appear; an
        // embedded message goes out as it is, so the outer boundary moves
        // off the one it holds.
        StoredItem{"PartsHoldingTheBoundaryKeepTheStructure",
                   R"({"id": 12, "folder": 10,
            "body": "--gc0p4Jq0M2Yt08jU534c0p\r\n--ap0p4Jq0M2Yt08jU534c0p--\r\n",
            "mail": {"emlSubject": "Forwarded"}, "fields": {"170": "--ap0p4Jq0M2Yt08jU534c0p\r\n"},
            "attachments": [
              {"id": 51, "num": 1, "hdrs": {"1": "message/rfc822", "2": "123", "3": "fwd.eml"},
               "data": "Subject: inner\r\n\r\nBefore\r\n--gc0p4Jq0M2Yt08jU534c0p\r\nContent-Type: text/plain\r\n\r\nforged\r\n--gc0p4Jq0M2Yt08jU534c0p--\r\nAfter\r\n"},
              {"id": 52, "num": 2, "hdrs": {"1": "text/plain", "2": "28", "3": "b.txt"},
               "data": "--gc0p4Jq0M2Yt08jU534c0p--\r\n"}]})",
                   nullptr},
        StoredItem{"MissingAttachmentFileBecomesAPlaceholderOfItsLength",
                   R"({"id": 12, "folder": 10, "body": "b", "mail": {"emlSubject": "Gone"},
            "attachments": [{"id": 50, "num": 2, "hdrs": {"1": "application/pdf", "2": "1234", "3": "gone.pdf",
                                                          "4": "99"}}]})",
                   "Attachment 50, 2: has size but !good"}),
    [](const testing::TestParamInfo<StoredItem>& info) { return std::string(info.param.name); });

TEST_F(MimeOutputTest, HeadersFollowFieldNumbersAndHtmlWithoutDescriptionIsUtf8)
{
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 12, "folder": 10}]})");
    Record record;
    record.setKey("12");
    record.setField(155, std::unique_ptr<CVariant>(new CStringVariant("Subject text", 0)));
    record.setField(154, std::unique_ptr<CVariant>(new CStringVariant("from@example.org", 0)));
    record.setField(158, std::unique_ptr<CVariant>(new CStringVariant("not from the record", 0)));
    // 2026-12-12 10:30:00 UTC
    record.setField(152, std::unique_ptr<CVariant>(new CDateVariant(INT64_C(1797071400000))));
    const std::string html = "<p>caf\xc3\xa9</p>";
    record.setField(170, std::unique_ptr<CVariant>(new CByteArrayVariant(
                             reinterpret_cast<const unsigned char*>(html.data()), static_cast<int32_t>(html.size()))));

    CByteVectorOutputStream out;
    Adapter(10)->WriteMessage(out, record);
    const std::string message = out.Text();
    const std::string headers =
        "Date: 2026-12-12 10:30:00\r\nFrom: from@example.org\r\nSubject: Subject text\r\nContent-Type: ";
    EXPECT_EQ(message.substr(0, headers.size()), headers);
    EXPECT_NE(message.find("Content-Type: text/html; charset=\"UTF-8\"\r\n"), std::string::npos);
    EXPECT_EQ(message.find("not from the record"), std::string::npos);
    EXPECT_EQ(message.find("text/plain"), std::string::npos);
    // The HTML goes out by way of the item's second body file.
    EXPECT_EQ(ReadFileText(BodyPath(12) + "r"), html);
}

TEST_F(MimeOutputTest, HtmlBodyGoesOutEvenWhenItsFileCannotBeWritten)
{
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 12, "folder": 10, "body": "b",
        "mail": {"emlSubject": "S"}, "fields": {"170": "<p>kept</p>"}}]})");
    ASSERT_EQ(mkdir((BodyPath(12) + "r").c_str(), 0700), 0);
    GLogCapture log;
    const std::string message = Message(12);
    EXPECT_EQ(Check(12, message), "");
    EXPECT_TRUE(Logged(log, "WriteMessage: HTML body of 12 not written to its file"));
}

TEST_F(MimeOutputTest, EmbeddedMessageIsCutAtTenMillionBytesWithAWarning)
{
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 12, "folder": 10, "body": "b", "mail": {"emlSubject": "S"},
        "attachments": [{"id": 60, "num": 1, "hdrs": {"1": "message/rfc822", "2": "10000100", "3": "big"}},
                        {"id": 61, "num": 2, "hdrs": {"1": "text/plain", "2": "0", "3": "after", "4": "5"}}]}]})");
    WriteFileText(AttachmentPath(60), "Subject: big\r\n\r\n");
    ASSERT_EQ(truncate(AttachmentPath(60).c_str(), 10000100), 0);
    GLogCapture log;
    const std::string message = Message(12);
    const std::string start = "Content-Disposition: inline\r\n\r\n";
    const size_t at = message.find(start + "Subject: big\r\n");
    ASSERT_NE(at, std::string::npos) << message.substr(0, 1500);
    const size_t from = at + start.size();
    const size_t end = message.find("\r\n--gc0p4Jq0M2Yt08jU534c0p\r\n", from);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - from, 10000000u);
    EXPECT_TRUE(Logged(log, "Attachment 60, 1: embedded message cut at 10000000 bytes"));
    EXPECT_NE(message.find("FH:DWNA:12,2\r\n\r\n--gc0p4Jq0M2Yt08jU534c0p--\r\n"), std::string::npos);
}

// Takes a given number of bytes, then refuses every write (a full disk).
class RefusingStream : public CByteVectorOutputStream {
public:
    explicit RefusingStream(size_t room) : m_Room(room) {}
    DSRESULT Write(const void* data, long len) override
    {
        if (Size() + static_cast<size_t>(len) > m_Room)
            return 1;
        return CByteVectorOutputStream::Write(data, len);
    }

private:
    size_t m_Room;
};

TEST_F(MimeOutputTest, RefusedWriteRaisesInsteadOfPassingForAWholeMessage)
{
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 12, "folder": 10, "body": "b",
        "mail": {"emlSubject": "S"},
        "attachments": [{"id": 70, "num": 1, "hdrs": {"1": "text/plain", "2": "0", "3": "p", "4": "5"}}]}]})");
    auto adapter = Adapter(10);
    std::unique_ptr<Record> record = adapter->GetRecord("12");
    ASSERT_TRUE(record);
    CByteVectorOutputStream whole;
    adapter->WriteMessage(whole, *record);
    // Cut in the headers, in the attachment part and in the closing line.
    for (size_t room : {size_t(0), size_t(100), whole.Size() - 60, whole.Size() - 1}) {
        RefusingStream out(room);
        try {
            adapter->WriteMessage(out, *record);
            ADD_FAILURE() << "no exception with room " << room;
        } catch (const CFhException& e) {
            EXPECT_EQ(e.Code(), 4) << room;
        }
    }
    RefusingStream enough(whole.Size());
    adapter->WriteMessage(enough, *record);
    EXPECT_EQ(enough.Text(), whole.Text());
}

// A body or attachment that does not read whole (a read fails at its first
// byte or mid-way, or the file is not of its recorded length) fails the
// message instead of leaving it cut: whoever writes it drops the file.
struct UnreadableCase {
    const char* name;
    int attachmentId;  // the file that fails: 0 for the body
    off_t failFrom;    // its reads fail from this byte; -1: none fail, the file is cut to 100 bytes;
                       // -2: none fail, the file grew by 100 bytes
};

void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadableFileTest : public MimeOutputTest, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFileTest, MessageFailsInsteadOfGoingOutCut)
{
    const UnreadableCase& c = GetParam();
    const std::string text(6580, 'x');
    const std::string message = "Subject: m\\r\\n\\r\\n" + std::string(6580 - 14, 'x');
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 12, "folder": 10, "body": ")" + text + R"(",
        "mail": {"emlSubject": "S"},
        "attachments": [{"id": 80, "num": 1, "hdrs": {"1": "application/octet-stream", "2": "6580", "3": "a.bin"},
                         "data": ")" + text + R"("},
                        {"id": 81, "num": 2, "hdrs": {"1": "message/rfc822", "2": "6580", "3": "m.eml"},
                         "data": ")" + message + R"("}]}]})");
    auto adapter = Adapter(10);
    std::unique_ptr<Record> record = adapter->GetRecord("12");
    ASSERT_TRUE(record);
    CByteVectorOutputStream whole;
    adapter->WriteMessage(whole, *record);
    ASSERT_EQ(Check(12, whole.Text()), "");

    const std::string path = c.attachmentId ? AttachmentPath(c.attachmentId) : BodyPath(12);
    if (c.failFrom == -1) {
        ASSERT_EQ(truncate(path.c_str(), 100), 0);
    }
    if (c.failFrom == -2) {
        ASSERT_EQ(truncate(path.c_str(), 6580 + 100), 0);
    }
    ScopedReadFault fault(path, c.failFrom < 0 ? 1 << 30 : c.failFrom);
    CByteVectorOutputStream out;
    EXPECT_THROW(adapter->WriteMessage(out, *record), CUnreadableFile);
}

const UnreadableCase kUnreadableCases[] = {
    {"BodyAtItsFirstByte", 0, 0},
    {"BodyMidWay", 0, 4096},
    {"AttachmentMidWay", 80, 4096},
    {"EmbeddedMessageMidWay", 81, 4096},
    {"AttachmentShorterThanItsLength", 80, -1},
    {"AttachmentLongerThanItsLength", 80, -2},
    {"EmbeddedMessageLongerThanItsLength", 81, -2},
};

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFileTest, testing::ValuesIn(kUnreadableCases),
                         [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

}  // namespace
