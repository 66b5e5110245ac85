/*
 * Checks five client command classes against exact wire bytes, printed dumps and a simulator.
 * WriteFHCommand puts a class identifier before a command's body, and ReadFHCommand chooses the
 * class from that identifier and reads the body back. Small fixed examples run as a parameterized
 * suite, while the fixture tests share a spill directory that is emptied before and counted after
 * each test. The random builders draw from a generator the caller passes in, so a fixed seed
 * repeats the same commands from run to run. Other tests feed cut, overcounted or unwritable data,
 * expect exceptions, and check what the half-read command or the output stream holds afterwards.
 */
#include "ReceiveChangesResponse.h"
#include "SendAddedKeysRequest.h"
#include "SendRecordsRequest2.h"
#include "SendRecordsResponse.h"
#include "StartSessionRequest2.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "DevicePath.h"
#include "CommandSamples.h"
#include "GLogCapture.h"
#include "StartSessionResponse2.h"
#include "SyncProtoPeer.h"

namespace {

// Gives the framed form, identifier first and then the body; BodyHex gives the same bytes without
// the identifier.
std::string CommandHex(const FHCommand& command)
{
    CByteVectorOutputStream out;
    WriteFHCommand(out, command);
    return HexOf(out.Text());
}

std::string BodyHex(const FHCommand& command)
{
    CByteVectorOutputStream out;
    command.write(out);
    return HexOf(out.Text());
}

// Reads one framed command and may report through used how many bytes it took. If the read throws,
// used keeps its old value, since the position is taken after the read.
std::unique_ptr<FHCommand> ReadHex(const std::string& hex, size_t* used = nullptr)
{
    CByteVectorInputStream in(BytesOfHex(hex), 5);
    std::unique_ptr<FHCommand> command = ReadFHCommand(in);
    if (used)
        *used = in.Position();
    return command;
}

// The form chooses how the text itself is stored, but a command may write it in another form; the
// caller owns the result.
std::unique_ptr<CVariant> Text(const std::string& text, int form)
{
    return std::unique_ptr<CVariant>(new CStringVariant(text, form));
}

// Builds the list in form 0. A command that keeps its messages in another form must convert on
// setting, which SettersKeepTheirMembersWireForm checks with form 2.
LiteArray<CStringVariant> Messages(const std::vector<std::string>& texts)
{
    LiteArray<CStringVariant> messages(0);
    for (const std::string& text : texts)
        messages.add(CStringVariant(text, 0));
    return messages;
}

// One row of the example table. make builds a fresh command at each call; identifier and body are
// hex and kept apart, so that the body can be checked alone and the framed bytes are their
// concatenation.
struct ExampleCase {
    const char* name;
    std::function<std::unique_ptr<FHCommand>()> make;
    std::string identifier;
    std::string body;
};

// GoogleTest prints a parameter through this operator in its messages, so a failing example shows
// its name.
std::ostream& operator<<(std::ostream& os, const ExampleCase& c)
{
    return os << c.name;
}

// Returns a maker rather than a command, so nothing of class C is constructed until the maker
// runs. Without a fill function the command keeps the defaults of its constructor.
template <typename C>
std::function<std::unique_ptr<FHCommand>()> Made(std::function<void(C&)> fill = nullptr)
{
    // fill is captured by value because the returned function outlives this call; the example
    // table holds such makers for the whole run.
    return [fill]() {
        std::unique_ptr<C> command(new C());
        if (fill)
            fill(*command);
        return std::unique_ptr<FHCommand>(std::move(command));
    };
}

// The 16 bytes of a full identifier, where the other examples have the two-byte form such as ff01.
// It has to be defined above kExamples, because objects in one source file are initialized in
// order of definition and the table copies this string.
const std::string kSendRecordsResponseId = "ec0e164272ddd311911b0050dabb03ba";

// Body of a SendRecordsRequest2 with defaults around the given fields. In order: lastRequest, two
// empty ids, the record count, firstRequest, fullResync, the config count and optimizations, then
// fields and reserved. The part before fields is 1+1+1+4+1+1+4+4 = 17 bytes, so fields start at
// hex digit 34 and config at hex digit 18; other tests cut the body at these places.
std::string FieldsBody(const std::string& fields)
{
    return "00" "00" "00" "00000000" "00" "00" "00000000" "00000000" + fields + "00000000";
}

const ExampleCase kExamples[] = {
    {"SessionStartDefault", Made<StartSessionRequest2>(), "ff01",
     "00" "00" "00000000" "ffff0000" "ffff0000" "00000000" "00000000"},
    {"SessionStartProductVersion",
     Made<StartSessionRequest2>([](StartSessionRequest2& c) { c.setProductVersion("09.00.00.00"); }), "ff01",
     "00" "00" "00000000" "ffff0b00" "30392e30302e30302e3030" "ffff0000" "00000000" "00000000"},
    {"RecordsDefault", Made<SendRecordsRequest2>(), "ff03", FieldsBody("00")},
    {"RecordsLastRequestFirst", Made<SendRecordsRequest2>([](SendRecordsRequest2& c) { c.setLastRequest(0x101); }),
     "ff03", "01" + FieldsBody("00").substr(2)},
    {"RecordsThreeFields", Made<SendRecordsRequest2>([](SendRecordsRequest2& c) { c.setFields({1, 2, 3}); }),
     "ff03", FieldsBody("0302010002000300")},
    {"RecordsResponseDefault", Made<SendRecordsResponse>(), kSendRecordsResponseId, std::string(16, '0')},
    {"RecordsResponseOk",
     Made<SendRecordsResponse>([](SendRecordsResponse& c) { c.setMessages(Messages({"ok"})); }),
     kSendRecordsResponseId, "01000000" "06000000" "6f006b000000" "00000000"},
    {"ChangesDefault", Made<ReceiveChangesResponse>(), "ff05", std::string(98, '0')},
    {"AddedKeysDefault", Made<SendAddedKeysRequest>(), "ff06", "00" "00" "00000000" "00000000" "01" "00000000"},
    {"AddedKeysOneKey", Made<SendAddedKeysRequest>([](SendAddedKeysRequest& c) { c.setAddedKeys({"k1"}); }),
     "ff06", "00" "00" "01000000" "ffff0200" "6b31" "00000000" "01" "00000000"},
    {"UpdatedKeysInKeyOrder",
     Made<SendAddedKeysRequest>([](SendAddedKeysRequest& c) {
         // Four calls leave three entries, written in key order a, ab, b whatever the order of
         // adding. The values are given in forms 0, 1 and 2 but go out alike, as type 0800 and a
         // marked text.
         c.addUpdateKeys("b", Text("x", 0));
         c.addUpdateKeys("ab", Text("3", 2));
         c.addUpdateKeys("a", Text("1", 1));
         c.addUpdateKeys("b", Text("2", 0));  // replaces, and frees, the first
     }),
     "ff06",
     "00" "00" "00000000" "03000000" "ffff0100" "61" "0800" "ffff0100" "31" "ffff0200" "6162" "0800" "ffff0100" "33"
     "ffff0100" "62" "0800" "ffff0100" "32" "01" "00000000"},
};

// Byte arrays of the large commands spill to the device's /var/tmp under
// the test root on reading; every test must leave it empty, also when a
// read failed halfway.
class ClientCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Other helpers also see this directory, so it is emptied and recreated before the test
        // body; if the shell command fails, the assertion keeps the body from running.
        dir_ = DevicePath("/var/tmp");
        ASSERT_EQ(system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()), 0);
    }
    void TearDown() override
    {
        int files = 0;
        if (DIR* d = opendir(dir_.c_str())) {
            // Names beginning with a dot are not counted, which leaves out the "." and ".."
            // entries that readdir returns.
            while (dirent* e = readdir(d))
                files += e->d_name[0] != '.';
            closedir(d);
        }
        EXPECT_EQ(files, 0);
    }

    std::string dir_;
};

// Derives from TestWithParam and not from ClientCommandsTest, so the spill directory is neither
// cleared nor counted around the examples.
class ClientCommandExampleTest : public ::testing::TestWithParam<ExampleCase> {};

// The bytes of each example; the framing reads the same class back from
// them, consuming them all, and it writes them again.
TEST_P(ClientCommandExampleTest, WritesAndReadsTheExampleBytes)
{
    const ExampleCase& c = GetParam();
    std::unique_ptr<FHCommand> command = c.make();
    EXPECT_EQ(BodyHex(*command), c.body);
    const std::string framed = c.identifier + c.body;
    EXPECT_EQ(CommandHex(*command), framed);

    // The extra byte ee stands for whatever follows the command in a stream, and the read must
    // stop before it. For SessionStartDefault the identifier has 2 bytes and the body 22, so used
    // must be 24, not 25.
    size_t used = 0;
    std::unique_ptr<FHCommand> back = ReadHex(framed + "ee", &used);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(used, framed.size() / 2);
    EXPECT_TRUE(CompareClassID(back->getClassID(), command->getClassID()));
    // m_classID is static and thus one value shared by all commands. After the write and the read
    // above it must name the class of this command.
    EXPECT_TRUE(CompareClassID(FHCommand::m_classID, command->getClassID()));
    EXPECT_EQ(CommandHex(*back), framed);
    EXPECT_EQ(back->toString(), command->toString());
}

INSTANTIATE_TEST_SUITE_P(Examples, ClientCommandExampleTest, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<ExampleCase>& info) { return std::string(info.param.name); });

TEST_F(ClientCommandsTest, FactoryRowsFollowTheIdentifierTable)
{
    const uint8_t tail[8] = {0x91, 0x1B, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA};
    const uint8_t error[8] = {0x91, 0x28, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA};
    const uint8_t moreInfo[8] = {0x91, 0x4B, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA};
    // The permitted order of the factory rows. The table may leave out some of these identifiers,
    // but the rows it has must follow this sequence. The length 14 is repeated in the loop and in
    // the assertion below, so a new identifier changes all three.
    const Guid order[14] = {
        GuidFromFields(0x3D8F5892, 0x0199, 0x11D4, error), GuidFromCommandNumber(0xFF10),
        GuidFromCommandNumber(0xFF05), GuidFromCommandNumber(0xFF06), GuidFromCommandNumber(0xFF07),
        GuidFromCommandNumber(0xFF04), GuidFromFields(0x42160EFC, 0xDD72, 0x11D3, tail),
        GuidFromCommandNumber(0xFF03), GuidFromFields(0x42160EEC, 0xDD72, 0x11D3, tail),
        GuidFromCommandNumber(0xFF01), GuidFromCommandNumber(0xFF02), GuidFromCommandNumber(0xFF09),
        GuidFromCommandNumber(0xFF08), GuidFromFields(0xC55353B2, 0x7CFD, 0x11D4, moreInfo),
    };
    // Every row stands at or after the place of the row before it.
    size_t place = 0;
    // place only moves forward. Rows FF10 and then FF06 move it to 1 and 3; an FF05 after them,
    // which stands at 2, is no longer found, so place runs to 14 and the assertion fails. A match
    // does not advance place, so a repeated identifier passes.
    for (size_t i = 0; i < kCommandFactoryRows; ++i) {
        while (place < 14 && !CompareClassID(order[place], *CommandFactoryTable[i].classId))
            ++place;
        ASSERT_LT(place, 14u) << "row " << i << " out of order";
    }
    const Guid* mine[] = {&ReceiveChangesResponse::CLASS_ID, &SendAddedKeysRequest::CLASS_ID,
                          &SendRecordsRequest2::CLASS_ID, &SendRecordsResponse::CLASS_ID,
                          &StartSessionRequest2::CLASS_ID};
    // The order check accepts absent rows, so these five classes are looked up one by one, and
    // each row must create an object that reports the identifier it was found by.
    for (const Guid* id : mine) {
        const CommandFactoryEntry* row = FactoryRow(*id);
        ASSERT_NE(row, nullptr) << GuidToString(*id);
        std::unique_ptr<FHCommand> made(row->create());
        EXPECT_TRUE(CompareClassID(made->getClassID(), *id));
    }
    // Ties the raw bytes of the identifier to the hex used in the examples: the first field
    // 0x42160EEC is stored low byte first, as ec0e1642.
    EXPECT_EQ(HexOf(std::string(reinterpret_cast<const char*>(SendRecordsResponse::CLASS_ID.bytes), 16)),
              kSendRecordsResponseId);
}

TEST_F(ClientCommandsTest, DumpsListMembersInOrder)
{
    // A default list or map prints "elements = null" and not a count of 0, and an empty byte array
    // prints its size and empty quotes.
    const std::string noBytes = "[ ByteArray: c=0 d='']";
    const std::string noItems = "[ LiteArray: elements = null ]";
    // Empty texts print as nothing at all, so productVersion is followed directly by the comma.
    EXPECT_EQ(StartSessionRequest2().toString(),
              "[ StartSessionRequest2:\nnegotiationSessionId = " + noBytes + ",\nresponse = " + noBytes +
                  ",\nlanguage = 0,\nproductVersion = ,\nuserName = ,\nlocationInfos = " + noItems +
                  ",\nreserved = 0\n/ StartSessionRequest2 ]");
    SendRecordsRequest2 records;
    records.setFields({7});
    // A negative number shows that the dump prints optimizations as signed.
    records.setOptimizations(-2);
    EXPECT_EQ(records.toString(),
              "[ SendRecordsRequest2:\nlastRequest = 0,\nsessionId = " + noBytes + ",\nfolderId = " + noBytes +
                  ",\nrecords = " + noItems + ",\nfirstRequest = 0,\nfullResync = 0,\nconfig = [ LiteMap: elements = null ]"
                  ",\noptimizations = -2,\nfields = [ ShortArray: elements = 1,\nitem[0] = 7\n/ ShortArray ],\nreserved = 0"
                  "\n/ SendRecordsRequest2 ]");
    SendRecordsResponse response;
    response.setMessages(Messages({"ok"}));
    EXPECT_EQ(response.toString(), "[ SendRecordsResponse:\nmessages = [ LiteArray: elements = 1,\nitem[0] = ok"
                                   "\n/ LiteArray ],\nreserved = 0\n/ SendRecordsResponse ]");
    ReceiveChangesResponse changes;
    changes.setTotalServerDeletes(9);
    EXPECT_EQ(changes.toString(),
              "[ ReceiveChangesResponse:\nlastResponse = 0,\nchanges = " + noItems + ",\nmessages = " + noItems +
                  ",\nclientInserts = 0,\nclientUpdates = 0,\nclientDeletes = 0,\nserverInserts = 0,\nserverUpdates = 0"
                  ",\nserverDeletes = 0,\ntotalServerInserts = 0,\ntotalServerUpdates = 0,\ntotalServerDeletes = 9"
                  ",\nreserved = 0\n/ ReceiveChangesResponse ]");
    SendAddedKeysRequest keys;
    keys.setAddedKeys({"12"});
    keys.addUpdateKeys("3", Text("4", 1));
    // firstRequest prints 1 although it was not set, since this class starts with it on;
    // SendRecordsRequest2 above starts with 0.
    EXPECT_EQ(keys.toString(),
              "[ SendAddedKeysRequest:\nsessionId = " + noBytes + ",\nfolderId = " + noBytes +
                  ",\naddedKeys = [ LiteArray: elements = 1,\nitem[0] = 12\n/ LiteArray ],\nupdatedKeys = [ LiteMap: "
                  "elements = 1,\nkey['3'] = 4\n/ LiteMap ],\nfirstRequest = 1,\nreserved = 0\n/ SendAddedKeysRequest ]");
}

TEST_F(ClientCommandsTest, SettersKeepTheirMembersWireForm)
{
    SendAddedKeysRequest keys;
    GLogCapture log;
    // A null value adds no entry and is reported as a warning, not as an exception.
    keys.addUpdateKeys("k", nullptr);
    EXPECT_TRUE(keys.getUpdatedKeys().empty());
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{"addUpdateKeys: newKey is 0"});
    // 0x100 is not zero, but its low byte is, and the flag must then read as false.
    keys.setFirstRequest(0x100);
    EXPECT_FALSE(keys.getFirstRequest());

    // Given lists keep the command's form: messages in form 2 whatever
    // form the copied list had.
    ReceiveChangesResponse changes;
    changes.setMessages(Messages({"a"}));
    EXPECT_EQ(changes.getMessages().getElementForm(), 2);
    // These 15 bytes are lastResponse, no changes, one message, its size and its first character.
    // The size is 4 because "a" is written as 6100 and a terminator 0000, which lies beyond the
    // part compared.
    EXPECT_EQ(BodyHex(changes).substr(0, 30), "00" "00000000" "01000000" "04000000" "6100");

    SendRecordsRequest2 records;
    // 255 is the first length that does not fit the single count byte, as ff there announces a
    // longer count.
    std::vector<short> many(255);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<short>(i);
    records.setFields(many);
    // Read as ff, then the count ff000000, which is 255 in four bytes, then the element size 02.
    EXPECT_EQ(BodyHex(records).substr(34, 12), "ffff00000002");
    records.addConfig("b", Int(1));
    // The text is made in form 2 and added after "b", yet it goes out in form 0 and first.
    records.addConfig("a", Text("x", 2));
    EXPECT_EQ(records.getConfig("a")->toString(), "x");
    // Looking up a key that is not there gives null, so callers must test the result before using
    // it.
    EXPECT_EQ(records.getConfig("c"), nullptr);
    // Config values go out in form 0, their keys in form 1.
    EXPECT_EQ(BodyHex(records).substr(18, 50), "02000000" "ffff0100" "61" "0800" "0100" "78" "ffff0100" "62" "0300" "01000000");
    SendRecordsRequest2 other;
    other.setConfig(records.getConfig());
    EXPECT_EQ(other.getConfig().toString(), records.getConfig().toString());
}

// A record with one value of every kind, and a byte array that spills.
Record RandomRecord(std::mt19937& rng, int index)
{
    Record record;
    record.setKey(std::to_string(index) + "-\xC3\xA9");
    // Each of the 15 kinds is left out one time in four. The field numbers run from -40 for kind 0
    // to 114 for kind 14, so they differ from each other, include negative ones and stay clear of
    // 174 below.
    for (int kind = 0; kind < 15; ++kind) {
        if (rng() % 4 != 0)
            record.setField(static_cast<short>(kind * 11 - 40), PropertyOfKind(rng, kind));
    }
    if (rng() % 3 == 0) {
        // The size lies between 20001 and 20050 bytes. The one byte that differs sits at a random
        // place, so a shifted or misjoined array no longer compares equal.
        std::string big(20001 + rng() % 50, 'b');
        big[rng() % big.size()] = '\x07';
        record.setField(174, std::unique_ptr<CVariant>(new CByteArrayVariant(
                                  reinterpret_cast<const unsigned char*>(big.data()), static_cast<int32_t>(big.size()))));
    }
    return record;
}

Change RandomChange(std::mt19937& rng, int index)
{
    Change change;
    // Gives 1 to 4. Type 2 carries a key alone, type 3 an update of one field, and both 1 and 4 a
    // whole record.
    const int op = 1 + static_cast<int>(rng() % 4);
    change.setOperationType(op);
    if (op == 2) {
        change.setDeleteKey(std::to_string(index));
    } else if (op == 3) {
        std::unique_ptr<Update> update(new Update());
        update->setKey(std::to_string(index));
        update->setFieldType(155);
        update->setValue(PropertyOfKind(rng, static_cast<int>(rng() % 15)));
        change.setUpdate(std::move(update));
    } else {
        change.setRecord(std::unique_ptr<Record>(new Record(RandomRecord(rng, index))));
    }
    return change;
}

LiteArray<LocationInfo> TwoFolderLocation(std::mt19937& rng)
{
    // Built from the inside out, each level being filled before it is handed to the next: two
    // folders in one application in one location. The euro sign in the location name takes three
    // bytes in UTF-8, so byte and character counts differ.
    LiteArray<FolderInfo> folders;
    for (int f = 0; f < 2; ++f) {
        FolderInfo folder(std::to_string(1 + f), f ? "Outbox" : "Inbox", 6, static_cast<int>(rng() % 2), 1);
        folder.setLastSyncAnchor("<NULL>");
        folder.addConfig("SupportsMessagePush", std::unique_ptr<CVariant>(new TVariant<bool>(rng() % 2)));
        folder.addConfig("Order", Text("M", 0));
        std::vector<std::unique_ptr<Filter>> filters;
        filters.push_back(DateFilter(static_cast<int>(rng() % 90)));
        folder.setFilters(std::move(filters));
        folders.add(folder);
    }
    ApplicationInfo application("mail", "E-mail", 0);
    application.setFolderInfos(folders);
    LiteArray<ApplicationInfo> applications;
    applications.add(application);
    LocationInfo location(1, "device", "Phone \xE2\x82\xAC", 1);
    location.setApplicationInfos(applications);
    LiteArray<LocationInfo> locations;
    locations.add(location);
    return locations;
}

CByteArrayVariant Id(std::mt19937& rng)
{
    // The length drawn below is 0 to 4, so ids range from empty to the whole array; the array has
    // to keep at least four bytes for that. A length of 3 or 4 includes the zero byte, which must
    // not end the id.
    const unsigned char bytes[] = {0x53, static_cast<unsigned char>(rng()), 0x00, 0x41};
    return CByteArrayVariant(bytes, static_cast<int32_t>(rng() % 5));
}

// One command of each of the five classes in turn, filled at random.
std::unique_ptr<FHCommand> RandomCommand(std::mt19937& rng, int i)
{
    // The class depends on i alone, so five consecutive numbers cover all five classes. The order
    // of the rng calls decides the contents: an added or removed call changes the commands built
    // after it from the same generator.
    switch (i % 5) {
    case 0: {
        std::unique_ptr<StartSessionRequest2> c(new StartSessionRequest2());
        // The conversion to int uses the full 32 bits, so negative values occur too.
        c->setLanguage(static_cast<int>(rng()));
        c->setProductVersion("09.00.00.00");
        c->setUserName(rng() % 2 ? "" : "user@example.org");
        c->setLocationInfos(TwoFolderLocation(rng));
        c->setReserved(static_cast<int>(rng() % 2));
        return c;
    }
    case 1: {
        std::unique_ptr<SendRecordsRequest2> c(new SendRecordsRequest2());
        c->setSessionId(Id(rng));
        c->setFolderId(Id(rng));
        c->setLastRequest(static_cast<int>(rng()));
        c->setFirstRequest(static_cast<int>(rng()));
        c->setFullResync(static_cast<int>(rng() % 2));
        LiteArray<Record> records;
        // Adds zero to two records; their keys count down, since r is also the index passed on.
        for (int r = static_cast<int>(rng() % 3); r > 0; --r)
            records.add(RandomRecord(rng, r));
        c->setRecords(records);
        // The three cases of the count in the fields: a bare zero byte, a one-byte count with
        // elements, and 255, which needs the four-byte count after ff.
        const size_t counts[] = {0, 1, 255};
        std::vector<short> fields(counts[rng() % 3]);
        for (short& field : fields)
            field = static_cast<short>(rng());
        c->setFields(fields);
        if (rng() % 2)
            c->addConfig("k", PropertyOfKind(rng, static_cast<int>(rng() % 15)));
        c->setOptimizations(static_cast<int>(rng()));
        c->setReserved(static_cast<int>(rng()));
        return c;
    }
    case 2: {
        std::unique_ptr<SendRecordsResponse> c(new SendRecordsResponse());
        // The second text lies outside the basic plane, so UTF-16 needs two units for its single
        // character. Half of the responses have no messages at all.
        c->setMessages(Messages(rng() % 2 ? std::vector<std::string>{"ok", "\xF0\x9F\x98\x80"} : std::vector<std::string>{}));
        c->setReserved(static_cast<int>(rng()));
        return c;
    }
    case 3: {
        std::unique_ptr<ReceiveChangesResponse> c(new ReceiveChangesResponse());
        c->setLastResponse(static_cast<int>(rng() % 2));
        LiteArray<Change> changes;
        for (int n = static_cast<int>(rng() % 4); n > 0; --n)
            changes.add(RandomChange(rng, n));
        c->setChanges(changes);
        c->setMessages(Messages({"batch"}));
        c->setServerInserts(static_cast<int>(rng()));
        c->setTotalServerUpdates(-1);
        c->setReserved(static_cast<int>(rng()));
        return c;
    }
    default: {
        std::unique_ptr<SendAddedKeysRequest> c(new SendAddedKeysRequest());
        c->setSessionId(Id(rng));
        c->setFolderId(Id(rng));
        std::vector<std::string> keys;
        for (int n = static_cast<int>(rng() % 4); n > 0; --n)
            keys.push_back(std::to_string(rng() % 1000));
        c->setAddedKeys(keys);
        // The keys are drawn from 0 to 99 and may repeat; a repeated key replaces the earlier
        // value, so the map can end up smaller than the number of calls.
        for (int n = static_cast<int>(rng() % 3); n > 0; --n)
            c->addUpdateKeys(std::to_string(rng() % 100), Text(std::to_string(rng()), 0));
        c->setFirstRequest(static_cast<int>(rng() % 2));
        return c;
    }
    }
}

// The simulator reads what this codec writes, writes the same bytes and
// prints the same dump; what it wrote reads here again into the same bytes
// (and the same dump, unless a byte array spilled to a file on reading).
TEST_F(ClientCommandsTest, RandomCommandsAgreeWithTheSimulator)
{
    // 40 commands give eight of each class.
    std::mt19937 rng(57);
    std::vector<std::string> hexes, dumps, requests;
    for (int i = 0; i < 40; ++i) {
        std::unique_ptr<FHCommand> command = RandomCommand(rng, i);
        hexes.push_back(CommandHex(*command));
        dumps.push_back(command->toString());
        requests.push_back("{\"op\":\"reencode\",\"kind\":\"command\",\"hex\":\"" + hexes.back() + "\"}");
    }
    // The requests go over in one batch and the answers are matched to them by position, so an
    // unequal number ends the test before any answer is indexed.
    const std::vector<std::string> answers = RunSyncProto(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        // An answer is "ok", the byte count, the bytes in hex and the dump in hex, separated by
        // single spaces.
        EXPECT_EQ(answers[i], "ok " + std::to_string(hexes[i].size() / 2) + " " + hexes[i] + " " + HexOf(dumps[i]))
            << dumps[i].substr(0, 2000);
        // The search starts at 3, behind "ok ", and so finds the space after the byte count. In
        // "ok 24 ff01..." that space is at 5 and the hex begins at 6; the next space ends it.
        const size_t hexAt = answers[i].find(' ', 3) + 1;
        const std::string theirs = answers[i].substr(hexAt, answers[i].find(' ', hexAt) - hexAt);
        std::unique_ptr<FHCommand> back = ReadHex(theirs);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(CommandHex(*back), hexes[i]);
        const std::string dump = back->toString();
        // A spilled array prints the name of its file in the dump, which the command built in
        // memory did not have, so such dumps cannot be equal. The bytes are compared in either
        // case.
        if (dump.find(" file= ") == std::string::npos) {
            EXPECT_EQ(dump, dumps[i]);
        }
    }
}

// Full commands cut at every offset: each cut raises std::exception, and
// nothing read so far leaks (the address sanitizer watches).
TEST_F(ClientCommandsTest, EveryTruncationIsRefused)
{
    std::mt19937 rng(58);
    // One command of each class is enough, as the many cuts make the work here.
    for (int i = 0; i < 5; ++i) {
        std::unique_ptr<FHCommand> command = RandomCommand(rng, i);
        const std::string bytes = BytesOfHex(CommandHex(*command));
        // Past the first and before the last few thousand bytes only a
        // sample: the middle of a long command is the same byte array.
        for (size_t cut = 0; cut < bytes.size(); cut += (cut > 3000 && cut + 3000 < bytes.size() ? 211 : 1)) {
            CByteVectorInputStream in(bytes.substr(0, cut), 3);
            EXPECT_THROW(ReadFHCommand(in), std::exception) << command->toString().substr(0, 40) << " cut " << cut;
        }
    }
}

// A list element cut short is dropped; the ones before it stay.
TEST_F(ClientCommandsTest, AHalfReadElementIsNotAppended)
{
    SendRecordsRequest2 records;
    LiteArray<Record> two;
    Record first;
    first.setKey("1");
    first.setField(3, Int(3));
    two.add(first);
    Record second;
    second.setKey("2");
    second.setField(4, Text("four", 0));
    two.add(second);
    records.setRecords(two);
    // The bodies are taken without identifiers, because the cases below call read on the commands
    // themselves and not the framing.
    const std::string body = BytesOfHex(BodyHex(records));

    ReceiveChangesResponse changes;
    LiteArray<Change> list;
    for (const Record& record : two) {
        Change change;
        change.setOperationType(Change::RECORD);
        change.setRecord(std::unique_ptr<Record>(new Record(record)));
        list.add(change);
    }
    changes.setChanges(list);
    const std::string changesBody = BytesOfHex(BodyHex(changes));

    StartSessionRequest2 start;
    std::mt19937 rng(59);
    LiteArray<LocationInfo> locations = TwoFolderLocation(rng);
    locations.add(LocationInfo(2, "second", "Other", 0));
    start.setLocationInfos(locations);
    const std::string startBody = BytesOfHex(BodyHex(start));

    // The cases point at the commands and bodies above, and kept looks at the list when called,
    // after the failed read.
    struct {
        FHCommand* command;
        const std::string* body;
        size_t cut;
        std::function<size_t()> kept;
    } cases[] = {
        // Inside the second record's value.
        {&records, &body, body.size() - 16, [&] { return records.getRecords().size(); }},
        {&changes, &changesBody, changesBody.size() - 62, [&] { return changes.getChanges().size(); }},
        {&start, &startBody, startBody.size() - 10, [&] { return start.getLocationInfos().size(); }},
    };
    // Each command still holds its two elements when the read begins. A result of 1 therefore also
    // shows that read replaces the old list instead of adding to it.
    for (auto& c : cases) {
        CByteVectorInputStream in(c.body->substr(0, c.cut));
        EXPECT_THROW(c.command->read(in), std::exception);
        EXPECT_EQ(c.kept(), 1u) << c.command->toString();
    }
    EXPECT_EQ(records.getRecords()[0].getKey(), "1");
}

TEST_F(ClientCommandsTest, BadCountsAndFieldSizesAreRefused)
{
    // Fields with elements of 4 bytes.
    {
        // The inner block ends this capture before the later one in this test begins, so each sees
        // its own warning.
        GLogCapture log;
        EXPECT_THROW(ReadHex("ff03" + FieldsBody("0104" "01000000")), std::exception);
        EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{"Error.. Invalid Variant"});
    }
    // Counts the sender cannot back fail on the missing bytes, without room
    // made for the count first.
    const std::string tail = "0101";
    // ffffff7f is the count 2147483647 and 00000080 is -2147483648, both low byte first. Each
    // entry is well formed up to that count, and at most a few bytes follow it. In the fields
    // entry the leading ff announces the four-byte count, and 02 is the element size.
    const std::vector<std::string> bad = {
        "ff05" "00" "ffffff7f" + tail,                                   // changes
        "ff05" "00" "00000000" "ffffff7f" + tail,                        // messages
        "ff05" "00" "00000080" + tail,                                   // a negative count
        "ff03" "00" "00" "00" "ffffff7f" + tail,                         // records
        "ff03" + FieldsBody("ffffffff7f02" + tail),                      // fields
        "ff01" "00" "00" "00000000" "ffff0000" "ffff0000" "ffffff7f" + tail,  // locations
        "ff06" "00" "00" "ffffff7f" + tail,                              // added keys
        "ff06" "00" "00" "00000000" "ffffff7f" + tail,                   // updated keys
        kSendRecordsResponseId + "ffffff7f" + tail,                      // messages
    };
    for (const std::string& hex : bad)
        EXPECT_THROW(ReadHex(hex), std::exception) << hex;
    GLogCapture log;
    // One updated key "a" whose value has type 4, which the reader does not know: it logs the type
    // and throws.
    EXPECT_THROW(ReadHex("ff06" "00" "00" "00000000" "01000000" "ffff0100" "61" "0400" "00000000"), std::exception);
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{"Variant not found - variant type = 4"});
}

// A text too long for the marked form anywhere in a command refuses the
// whole command before its identifier: the stream stays empty.
TEST_F(ClientCommandsTest, AnUnwritableCommandLeavesTheStreamUntouched)
{
    // The length of a marked text has two bytes. 65534 is the longest accepted; 65535 would still
    // fit into them but is refused, so the limit is tested on both sides.
    const std::string tooLong(65535, 'x');
    const std::string longest(65534, 'x');
    // Each maker puts the given text in a different place. Building the command must succeed even
    // with the long text, since only writing is expected to throw.
    std::vector<std::function<std::unique_ptr<FHCommand>(const std::string&)>> makers = {
        [](const std::string& t) { return Made<StartSessionRequest2>([t](StartSessionRequest2& c) { c.setProductVersion(t); })(); },
        [](const std::string& t) { return Made<StartSessionRequest2>([t](StartSessionRequest2& c) { c.setUserName(t); })(); },
        [](const std::string& t) {
            return Made<StartSessionRequest2>([t](StartSessionRequest2& c) {
                std::mt19937 rng(1);
                // The text goes into the second folder, three lists deep. The edited local lists
                // are handed back from the inside out, ending with the command, so that the text
                // reaches it.
                LiteArray<LocationInfo> locations = TwoFolderLocation(rng);
                LiteArray<ApplicationInfo> applications = locations[0].getApplicationInfos();
                LiteArray<FolderInfo> folders = applications[0].getFolderInfos();
                folders[1].setNextSyncAnchor(t);
                applications[0].setFolderInfos(folders);
                locations[0].setApplicationInfos(applications);
                c.setLocationInfos(locations);
            })();
        },
        [](const std::string& t) { return Made<SendAddedKeysRequest>([t](SendAddedKeysRequest& c) { c.setAddedKeys({"1", t}); })(); },
        [](const std::string& t) {
            return Made<SendAddedKeysRequest>([t](SendAddedKeysRequest& c) { c.addUpdateKeys("1", Text(t, 0)); })();
        },
        [](const std::string& t) {
            return Made<SendRecordsRequest2>([t](SendRecordsRequest2& c) {
                LiteArray<Record> records;
                Record record;
                record.setKey("1");
                records.add(record);
                // The first record has a short key, so the text that cannot be written comes after
                // one that can.
                record.setKey(t);
                records.add(record);
                c.setRecords(records);
            })();
        },
        [](const std::string& t) { return Made<SendRecordsRequest2>([t](SendRecordsRequest2& c) { c.addConfig(t, Int(1)); })(); },
        [](const std::string& t) {
            return Made<ReceiveChangesResponse>([t](ReceiveChangesResponse& c) {
                LiteArray<Change> changes;
                Change change;
                change.setOperationType(Change::DELETE);
                change.setDeleteKey(t);
                changes.add(change);
                c.setChanges(changes);
            })();
        },
    };
    for (size_t i = 0; i < makers.size(); ++i) {
        std::unique_ptr<FHCommand> command = makers[i](tooLong);
        CByteVectorOutputStream out;
        // Both calls use the same stream, so the size check covers the framing and the bare body.
        // The lengths have to be checked before the first byte goes out: with added keys "1" and
        // the long text, writing as it goes would already have left the ids, the count and the
        // first key behind.
        EXPECT_THROW(WriteFHCommand(out, *command), std::exception) << i;
        EXPECT_THROW(command->write(out), std::exception) << i;
        EXPECT_EQ(out.Size(), 0u) << i;
        // One character less goes out whole and reads back.
        std::unique_ptr<FHCommand> fits = makers[i](longest);
        const std::string hex = CommandHex(*fits);
        std::unique_ptr<FHCommand> back = ReadHex(hex);
        ASSERT_NE(back, nullptr) << i;
        EXPECT_EQ(CommandHex(*back), hex) << i;
    }
}

// The size the records report is what they write.
TEST_F(ClientCommandsTest, RecordSizesMatchTheirBytes)
{
    std::mt19937 rng(60);
    LiteArray<LocationInfo> locations = TwoFolderLocation(rng);
    CByteVectorOutputStream out;
    locations.write(out);
    // Covers the nested sizes too, since the list contains an application with its folders,
    // filters and config.
    EXPECT_EQ(static_cast<size_t>(locations.getSize()), out.Size());
    const FolderInfo& folder = locations[0].getApplicationInfos()[0].getFolderInfos()[0];
    CByteVectorOutputStream one;
    folder.write(one);
    EXPECT_EQ(static_cast<size_t>(folder.getSize()), one.Size());
    LiteArray<CStringVariant> keys(1);
    // The text is in form 2 but the list in form 1, and the list decides. The length counts
    // characters, so it is 1 although two bytes follow; getSize has to count the bytes, 4+4+2 =
    // 10.
    keys.add(CStringVariant("\xC3\xA9", 2));
    CByteVectorOutputStream keyBytes;
    keys.write(keyBytes);
    EXPECT_EQ(HexOf(keyBytes.Text()), "01000000" "ffff0100" "c3a9");
    EXPECT_EQ(static_cast<size_t>(keys.getSize()), keyBytes.Size());
}

}  // namespace
