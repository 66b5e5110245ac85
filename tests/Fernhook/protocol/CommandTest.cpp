/*
 * Checks how a command is framed on the wire, an identifier followed by a body, and how
 * StartSessionResponse2 and the structures nested in it are written, read and dumped as text.
 * Small helpers turn commands into hex and back, so most cases compare literal byte strings. Two
 * outside references support the literals: Python's uuid module for the identifier layout, and the
 * simulator behind RunSyncProto for whole random responses. The generators have fixed seeds, and
 * the last test expects an exception for truncated input and impossible counts.
 */
#include "FHCommand.h"
#include "StartSessionResponse2.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ArrayVariant.h"
#include "ByteVectorStreams.h"
#include "CommandSamples.h"
#include "GLogCapture.h"
#include "SyncProtoPeer.h"

namespace {

std::string GuidHex(const Guid& id)
{
    return HexOf(std::string(reinterpret_cast<const char*>(id.bytes), 16));
}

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

// The position is reported even when no command came back, which lets the unknown identifier cases
// check how many bytes were taken. Exceptions pass through to the caller and leave used untouched.
std::unique_ptr<FHCommand> ReadHex(const std::string& hex, size_t* used = nullptr)
{
    CByteVectorInputStream in(BytesOfHex(hex), 7);
    std::unique_ptr<FHCommand> command = ReadFHCommand(in);
    if (used)
        *used = in.Position();
    return command;
}

// A command of a class with a full identifier and a one-byte body.
class FullIdCommand : public FHCommand {
public:
    void write(CMGOutputStream& out) const override { WriteUInt8(out, 0x5A); }
    void read(CMGInputStream& in) override { ReadUInt8(in); }
    const Guid& getClassID() const override { return kId; }
    std::string toString() const override { return "full"; }

    static constexpr uint8_t kData4[8] = {0x91, 0x1B, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA};
    // On the wire this begins with ec, not ff, so it takes sixteen bytes instead of two.
    static constexpr Guid kId = GuidFromFields(0x42160EEC, 0xDD72, 0x11D3, kData4);
};

// The body of an untouched response: an empty session id, time 0 as the OLE date 25569.0, then
// four zero bytes each for the property count, the location count and the reserved value. That
// makes 42 hex digits; the tests skip 18 to reach the properties and drop the last 8 to replace
// the reserved value.
const std::string kDefaultBody = "00" "0000000040f8d840" "00000000" "00000000" "00000000";

// The four full identifiers against Python's own GUID layout.
TEST(CommandFramingTest, IdentifiersAgreeWithPythonUuid)
{
    struct { uint32_t d1; uint16_t d2, d3; uint8_t d4[8]; const char* text; } full[] = {
        {0x3D8F5892, 0x0199, 0x11D4, {0x91, 0x28, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA}, "3D8F5892-0199-11D4-9128-0050DABB03BA"},
        {0x42160EFC, 0xDD72, 0x11D3, {0x91, 0x1B, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA}, "42160EFC-DD72-11D3-911B-0050DABB03BA"},
        {0x42160EEC, 0xDD72, 0x11D3, {0x91, 0x1B, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA}, "42160EEC-DD72-11D3-911B-0050DABB03BA"},
        {0xC55353B2, 0x7CFD, 0x11D4, {0x91, 0x4B, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA}, "C55353B2-7CFD-11D4-914B-0050DABB03BA"},
    };
    // The line break after the import is needed, because Python takes no for statement after a
    // semicolon on the same line. The shell passes it on inside the double quotes, so the
    // identifiers stand in single quotes.
    std::string script = std::string(CORVANE_PYTHON) + " -c \"import uuid\nfor t in (";
    for (const auto& f : full)
        script += std::string("'") + f.text + "',";
    script += "): print(uuid.UUID(t).bytes_le.hex())\"";
    FILE* pipe = popen(script.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    for (const auto& f : full) {
        char line[64] = {0};
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        EXPECT_EQ(GuidHex(GuidFromFields(f.d1, f.d2, f.d3, f.d4)) + "\n", line) << f.text;
    }
    pclose(pipe);

    // Command numbers are stored high byte first, unlike the integer fields of a full identifier:
    // 0xFF10 begins ff10, but 0x3D8F5892 begins 92588f3d.
    EXPECT_EQ(GuidHex(GuidFromCommandNumber(0xFF10)), "ff10" + std::string(28, '0'));
    EXPECT_EQ(GuidHex(StartSessionResponse2::CLASS_ID), "ff02" + std::string(28, '0'));
    EXPECT_TRUE(IsShortGuid(StartSessionResponse2::CLASS_ID));
    EXPECT_FALSE(IsShortGuid(FullIdCommand::kId));
    // The fourteen rows in the identifier table's order, each making a
    // command of its own identifier.
    const char* const kRowIds[] = {
        "92588f3d9901d41191280050dabb03ba", "ff10", "ff05", "ff06", "ff07", "ff04",
        "fc0e164272ddd311911b0050dabb03ba", "ff03", "ec0e164272ddd311911b0050dabb03ba", "ff01",
        "ff02", "ff09", "ff08", "b25353c5fd7cd411914b0050dabb03ba"};
    // Must hold before the loop, which indexes kRowIds by table row and would run past its end if
    // the table had more rows.
    ASSERT_EQ(kCommandFactoryRows, sizeof kRowIds / sizeof kRowIds[0]);
    for (size_t row = 0; row < kCommandFactoryRows; ++row) {
        std::string expected = kRowIds[row];
        expected.resize(32, '0');
        EXPECT_EQ(GuidHex(*CommandFactoryTable[row].classId), expected) << row;
        std::unique_ptr<FHCommand> made(CommandFactoryTable[row].create());
        EXPECT_TRUE(CompareClassID(made->getClassID(), *CommandFactoryTable[row].classId)) << row;
    }
    Guid id = FullIdCommand::kId;
    ClearGuid(id);
    EXPECT_EQ(GuidHex(id), std::string(32, '0'));
    EXPECT_TRUE(CompareClassID(id, GuidFromCommandNumber(0)));
}

TEST(CommandFramingTest, ReadAndWriteFrameOnlyTheIdentifier)
{
    StartSessionResponse2 response;
    EXPECT_EQ(CommandHex(response), "ff02" + kDefaultBody);
    FullIdCommand full;
    EXPECT_EQ(CommandHex(full), "ec0e164272ddd311911b0050dabb03ba" "5a");

    size_t used = 0;
    // The extra 77 stands behind a complete command and must stay unread, so the position ends at
    // 2 + 21 = 23.
    std::unique_ptr<FHCommand> read = ReadHex("ff02" + kDefaultBody + "77", &used);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(dynamic_cast<StartSessionResponse2*>(read.get()), nullptr);
    EXPECT_EQ(used, 2 + kDefaultBody.size() / 2);
    EXPECT_TRUE(CompareClassID(FHCommand::m_classID, StartSessionResponse2::CLASS_ID));

    // A first byte of ff means a two-byte identifier, so ff0a leaves the following ff02 alone,
    // while fe02 takes all sixteen bytes. The warning prints each byte without its leading zero
    // and stops at the first zero byte: 01 02 03 00 gives 123, and 99 01 d4 in the second case
    // gives 991d4.
    struct { std::string hex; size_t used; const char* log; } unknown[] = {
        {"ff0a" "ff02", 2, "Unhandled command: Guid: ffa"},
        {"92588f3d9901d41191280050dabb03bb" "00", 16, "Unhandled command: Guid: 92588f3d991d4119128"},
        {"010203000405060708090a0b0c0d0e0f", 16, "Unhandled command: Guid: 123"},
        {"fe02" "000000000000000000000000" "0000", 16, "Unhandled command: Guid: fe2"},
    };
    for (const auto& u : unknown) {
        GLogCapture log;
        EXPECT_EQ(ReadHex(u.hex, &used), nullptr) << u.hex;
        EXPECT_EQ(used, u.used) << u.hex;
        EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{u.log});
    }
    // An identifier cut short throws, whereas a complete but unknown one gives null. The last text
    // ends after nine of sixteen bytes.
    for (const char* cut : {"", "ff", "92", "92588f3d9901d41191"}) {
        CByteVectorInputStream in(BytesOfHex(cut));
        EXPECT_THROW(ReadFHCommand(in), std::exception) << cut;
    }
}

TEST(StartSessionResponse2Test, MessagesFollowBitZeroOfReserved)
{
    StartSessionResponse2 response;
    response.setReserved(6);
    EXPECT_EQ(BodyHex(response), kDefaultBody.substr(0, kDefaultBody.size() - 8) + "06000000");
    EXPECT_EQ(response.getReserved(), 6);

    StartSessionResponse2 two;
    LiteArray<CStringVariant> messages(0);
    messages.add(CStringVariant("a", 0));
    messages.add(CStringVariant("b", 1));
    two.setMessages(messages);
    const std::string head = kDefaultBody.substr(0, kDefaultBody.size() - 8);
    // setMessages has turned on bit zero, so the reserved value 1 is followed by the count 2 and
    // the messages, each a byte length of 4 and one four-byte character. The differing second
    // constructor arguments, 0 and 1, don't show in these bytes.
    EXPECT_EQ(BodyHex(two), head + "01000000" "02000000" "04000000" "61000000" "04000000" "62000000");
    EXPECT_EQ(two.getReserved(), 1);

    StartSessionResponse2 empty;
    // Bit zero with a count of 0 is valid input: the block is there but holds no message, and the
    // read must still use up its four count bytes.
    CByteVectorInputStream in(BytesOfHex(head + "01000000" "00000000"));
    empty.read(in);
    EXPECT_TRUE(in.AtEnd());
    EXPECT_TRUE(empty.getMessages().empty());
    EXPECT_EQ(empty.getReserved(), 1);
    // The bit alone still brings the block, so what was read writes back.
    EXPECT_EQ(BodyHex(empty), head + "01000000" "00000000");
    StartSessionResponse2 flagged;
    flagged.setReserved(1);
    EXPECT_EQ(BodyHex(flagged), head + "01000000" "00000000");

    StartSessionResponse2 back;
    CByteVectorInputStream in2(BytesOfHex(BodyHex(two)));
    back.read(in2);
    ASSERT_EQ(back.getMessages().size(), 2u);
    EXPECT_EQ(back.getMessages()[1].getString(), "b");
    EXPECT_EQ(back.toString(), two.toString());
}

TEST(StartSessionResponse2Test, PropertiesDumpsAndFilters)
{
    StartSessionResponse2 response;
    EXPECT_EQ(BodyHex(response).substr(18, 8), "00000000");
    EXPECT_EQ(response.toString(),
              "[ StartSessionResponse2:\nsessionId = [ ByteArray: c=0 d=''],\ncurrentTime = 1970-01-01 00:00:00,"
              "\nproperties = [ LiteMap: elements = null ],\nlocationInfos = [ LiteArray: elements = null ],"
              "\nreserved = 0,\nmessages = [ LiteArray: elements = null ]\n/ StartSessionResponse2 ]");
    // The keys are set as b, a, ab and b again, yet are written as a, ab, b, each once and with
    // its last value.
    response.setProperty("b", Int(1));
    response.setProperty("a", std::unique_ptr<CVariant>(new CStringVariant("x", 2)));
    response.setProperty("ab", Int(3));
    response.setProperty("b", Int(4));  // the first value is freed
    // A key is the marker ffff, a two-byte length and the text. A two-byte type code and the value
    // follow: 0800 is a string with its own two-byte length, 0300 a four-byte int. The last eight
    // zero bytes are the location count and the reserved value.
    EXPECT_EQ(BodyHex(response).substr(18),
              "03000000" "ffff0100" "61" "0800" "0100" "78" "ffff0200" "6162" "0300" "03000000"
              "ffff0100" "62" "0300" "04000000" "00000000" "00000000");
    EXPECT_EQ(response.getProperty("b")->toString(), "4");
    EXPECT_EQ(response.getProperty("c"), nullptr);

    LocationInfo location(1, "device", "Phone", 1);
    ApplicationInfo application("mail", "Mail", 0);
    LiteArray<FolderInfo> folders;
    folders.add(FolderInfo("1", "Inbox", 6, 0, 1));
    application.setFolderInfos(folders);
    LiteArray<ApplicationInfo> applications;
    applications.add(application);
    location.setApplicationInfos(applications);
    const std::string dump = location.toString();
    const std::string lead = "[ LocationInfo: locationType = 1,\nclientLocationId = device,\nclientDescription = Phone,"
                             "\nneedsConfiguration = 1,\napplicationInfos = [ LiteArray: elements = 1,\nitem[0] = [ Appl";
    const std::string end = "/ ApplicationInfo ]\n/ LiteArray ],\n/ LocationInfo ]";
    EXPECT_EQ(dump.substr(0, lead.size()), lead);
    EXPECT_EQ(dump.substr(dump.size() - end.size()), end);
    EXPECT_NE(application.toString().find("[ ApplicationInfo:\nclientApplicationId = mail,\ndescription = Mail,"
                                          "\nneedsConfiguration = 0,\nfolderInfos = [ LiteArray: elements = 1,"
                                          "\nitem[0] = [ FolderInfo: folderType = 6,"),
              std::string::npos);

    // Filter properties: string ones read in form 0; an integer is no date.
    Filter filter;
    // Three single bytes come first, then the count 2, the string A under type code 8, and an int
    // under type code 3 whose bytes e2ffffff are -30.
    CByteVectorInputStream in(BytesOfHex("000104" "02000000" "0800" "0100" "41" "0300" "e2ffffff"));
    filter.read(in);
    ASSERT_EQ(filter.getProperties().size(), 2u);
    EXPECT_EQ(filter.getProperties()[0]->toString(), "A");
    EXPECT_EQ(filter.getPropertyAsDate(1), 0);
    std::vector<std::unique_ptr<CVariant>> replaced;
    replaced.push_back(Int(1));
    filter.setProperties(std::move(replaced));
    EXPECT_EQ(filter.getProperties().size(), 1u);
}

StartSessionResponse2 RandomResponse(std::mt19937& rng)
{
    StartSessionResponse2 response;
    const unsigned char session[] = {0x53, 0x01, static_cast<unsigned char>(rng())};
    response.setSessionId(CByteArrayVariant(session, 3));
    response.setCurrentTime(static_cast<int64_t>(rng()) * 1000);
    for (int kind = 0; kind < 15; ++kind) {
        // Each kind is taken about two times in three. Keys run from p0 to p39 and may repeat; a
        // later value then replaces the earlier one, so fewer properties may be written than were
        // drawn.
        if (rng() % 3 != 0)
            response.setProperty("p" + std::to_string(rng() % 40), PropertyOfKind(rng, kind));
    }
    LiteArray<LocationInfo> locations;
    for (int l = 0; l < 2; ++l) {
        LocationInfo location(static_cast<int>(rng() % 3), "loc" + std::to_string(l), "Device", static_cast<int>(rng() % 2));
        LiteArray<ApplicationInfo> applications;
        ApplicationInfo application("mail", "E-mail", 0);
        LiteArray<FolderInfo> folders;
        for (unsigned f = rng() % 4; f > 0; --f) {
            FolderInfo folder(std::to_string(rng() % 10), "Folder", 6, static_cast<int>(rng() % 2), 1);
            folder.setLastSyncAnchor(rng() % 2 ? "<NULL>" : "20240517");
            folder.addConfig("SupportsMessagePush", std::unique_ptr<CVariant>(new TVariant<bool>(rng() % 2)));
            std::vector<std::unique_ptr<Filter>> filters;
            filters.push_back(DateFilter(static_cast<int>(rng() % 90)));
            folder.setFilters(std::move(filters));
            folders.add(folder);
        }
        application.setFolderInfos(folders);
        applications.add(application);
        location.setApplicationInfos(applications);
        locations.add(location);
    }
    response.setLocationInfos(locations);
    if (rng() % 2) {
        LiteArray<CStringVariant> messages(2);
        for (unsigned m = 1 + rng() % 2; m > 0; --m)
            messages.add(CStringVariant("Welcome \xF0\x9F\x98\x80", 2));
        response.setMessages(messages);
    }
    // Doubling 0 to 3 gives 0, 2, 4 or 6, so bit zero, which announces the message block, is never
    // set by hand here.
    response.setReserved(static_cast<int>(rng() % 4) * 2);
    return response;
}

// Random responses: the simulator reads what this codec writes, writes the
// same bytes and prints the same dump; those bytes read here again.
TEST(StartSessionResponse2Test, RandomResponsesAgreeWithTheSimulator)
{
    std::mt19937 rng(110);
    std::vector<std::string> hexes, dumps, requests;
    for (int i = 0; i < 25; ++i) {
        StartSessionResponse2 response = RandomResponse(rng);
        hexes.push_back(CommandHex(response));
        dumps.push_back(response.toString());
        requests.push_back("{\"op\":\"reencode\",\"kind\":\"command\",\"hex\":\"" + hexes.back() + "\"}");
    }
    const std::vector<std::string> answers = RunSyncProto(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i], "ok " + std::to_string(hexes[i].size() / 2) + " " + hexes[i] + " " + HexOf(dumps[i]))
            << dumps[i];
        // The search starts behind the leading ok and its space, so it finds the space after the
        // byte count: in "ok 23 ff02" that is index 5, and the hex starts at 6.
        const size_t hexAt = answers[i].find(' ', 3) + 1;
        const std::string theirs = answers[i].substr(hexAt, answers[i].find(' ', hexAt) - hexAt);
        std::unique_ptr<FHCommand> back = ReadHex(theirs);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(CommandHex(*back), hexes[i]);
        EXPECT_EQ(back->toString(), dumps[i]);
    }
}

TEST(StartSessionResponse2Test, BadInputIsRefused)
{
    std::mt19937 rng(111);
    StartSessionResponse2 full = RandomResponse(rng);
    LiteArray<CStringVariant> messages(2);
    messages.add(CStringVariant("m", 2));
    // Set after the random draw, so the message block is there whatever the draw gave and some
    // cuts fall inside it.
    full.setMessages(messages);
    const std::string bytes = BytesOfHex(CommandHex(full));
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        CByteVectorInputStream in(bytes.substr(0, cut));
        EXPECT_THROW(ReadFHCommand(in), std::exception) << cut;
    }

    const std::string head = "ff02" "00" "0000000040f8d840";
    const std::string tail = "0101010101010101";
    std::vector<std::string> bad = {
        head + "01000000" "ffff0100" "6b" "0400" "00000000",  // a property of unknown kind
    };
    // Little-endian counts at the edges of a signed int: 2147483647, -1 and -2147483648. Only the
    // eight tail bytes follow, so none can be met. For the messages, a reserved value of 1 has to
    // come first to announce the block.
    for (const char* count : {"ffffff7f", "ffffffff", "00000080"}) {
        bad.push_back(head + count + tail);                                   // properties
        bad.push_back(head + "00000000" + count + tail);                      // locations
        bad.push_back(head + "00000000" "00000000" "01000000" + count + tail);  // messages
    }
    GLogCapture log;
    for (const std::string& hex : bad) {
        CByteVectorInputStream in(BytesOfHex(hex));
        EXPECT_THROW(ReadFHCommand(in), std::exception) << hex;
    }
    // One warning for ten inputs: the unknown type code is logged, while the nine bad counts throw
    // without a variant warning.
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{"Variant not found - variant type = 4"});
}

}  // namespace
