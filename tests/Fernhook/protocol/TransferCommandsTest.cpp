/*
 * Pins down the wire bytes and text dumps of the sync commands that carry changes, keys, pushes
 * and errors. Small helpers turn a command into hex and hex into a command, with or without the
 * leading identifier, and the tests compare both directions against literal bytes. RandomCommands
 * builds one filled command of each writable kind and feeds two tests: one sends the bytes to a
 * simulator and compares its answer, the other cuts them short and expects an exception. The
 * remaining tests cover the order of the factory table, wrong element sizes, huge counts and
 * unknown change operations. The random engines have fixed seeds, so a failing case comes back on
 * the next run.
 */
#include "ErrorResponse.h"
#include "FHCommand.h"
#include "NeedMoreInfoResponse.h"
#include "PushServerChangesRequest.h"
#include "PushServerChangesResponse.h"
#include "ReceiveChangesRequest.h"
#include "SendAddedKeysResponse.h"
#include "SendChangesRequest2.h"
#include "SendChangesResponse.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "ByteVectorStreams.h"
#include "CFhException.h"
#include "GLogCapture.h"
#include "RandomRecords.h"
#include "StartSessionResponse2.h"
#include "SyncProtoPeer.h"

namespace {

// Goes through WriteFHCommand, so the hex starts with the identifier: two bytes such as ff04 for a
// short one, sixteen for a full one.
std::string CommandHex(const FHCommand& command)
{
    CByteVectorOutputStream out;
    WriteFHCommand(out, command);
    return HexOf(out.Text());
}

// Calls write directly, so the identifier is left out and the result can be handed to ReadBody as
// it is.
std::string BodyHex(const FHCommand& command)
{
    CByteVectorOutputStream out;
    command.write(out);
    return HexOf(out.Text());
}

// Reads a body into the command; true when every byte was used.
bool ReadBody(FHCommand& command, const std::string& hex)
{
    CByteVectorInputStream in(BytesOfHex(hex), 5);
    command.read(in);
    // Bad data shows up as an exception from read. A false result means something else: the
    // command was read but left bytes behind.
    return in.AtEnd();
}

// Lets the identifier choose the class. The optional count covers identifier and body together,
// which shows whether a reader stopped exactly at the end of its own command.
std::unique_ptr<FHCommand> ReadHex(const std::string& hex, size_t* used = nullptr)
{
    CByteVectorInputStream in(BytesOfHex(hex), 7);
    std::unique_ptr<FHCommand> command = ReadFHCommand(in);
    if (used)
        *used = in.Position();
    return command;
}

CByteArrayVariant Bytes(const std::string& hex)
{
    const std::string raw = BytesOfHex(hex);
    return CByteArrayVariant(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int32_t>(raw.size()));
}

// Steps of 257 change both bytes of a short from one element to the next, so swapped or shifted
// bytes show. The first value is -300, and from index 129 on the cast wraps: 129 * 257 - 300 =
// 32853 becomes -32683.
TArrayVariant<short> Fields(int count)
{
    std::vector<short> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = static_cast<short>(i * 257 - 300);
    return TArrayVariant<short>(values.data(), count);
}

// The form goes to the list and to the strings in it, so both agree at the start whatever the
// command later writes.
LiteArray<CStringVariant> Texts(std::initializer_list<const char*> texts, int form)
{
    LiteArray<CStringVariant> list(form);
    for (const char* t : texts)
        list.add(CStringVariant(t, form));
    return list;
}

// Both ids are byte arrays: a count, the element size 01, then the data. That makes 02 01 53 01
// and 01 01 07, seven bytes together.
const std::string kIds = "02" "01" "5301" "01" "01" "07";  // sessionId 53 01, folderId 07

TEST(SendChangesRequest2Test, DefaultBytesFieldsAndConfig)
{
    SendChangesRequest2 request;
    request.setSessionId(Bytes("5301"));
    request.setFolderId(Bytes("07"));
    // After the ids come the change count (4 bytes), the two flag bytes, the config count (4),
    // optimizations (4), the one-byte field count and reserved (4). A new request has both flags
    // set.
    EXPECT_EQ(CommandHex(request), "ff04" + kIds + "00000000" "01" "01" "00000000" "00000000" "00" "00000000");
    EXPECT_TRUE(request.getLastRequest());
    EXPECT_TRUE(request.getFirstRequest());
    // In a byte array's dump a letter stands for itself and other bytes appear as unpadded hex, so
    // 53 01 prints as 'S 1 '.
    EXPECT_EQ(request.toString(),
              "[ SendChangesRequest2:\nsessionId = [ ByteArray: c=2 d='S 1 '],\nfolderId = [ ByteArray: c=1 d='7 '],"
              "\nchanges = [ LiteArray: elements = null ],\nlastRequest = 1,\nfirstRequest = 1,"
              "\nconfig = [ LiteMap: elements = null ],\noptimizations = 0,\nfields = [ ShortArray: elements = null ],"
              "\nreserved = 0\n/ SendChangesRequest2 ]");

    // The compact count: one byte below 255, else 255 and a 32-bit count.
    struct { int count; std::string header; } cases[] = {
        {1, "0102"}, {254, "fe02"}, {255, "ffff00000002"}, {300, "ff2c01000002"},
    };
    // Everything that comes before the fields, so that the loop can find the field header by its
    // offset.
    const std::string head = kIds + "00000000" "01" "01" "00000000" "00000000";
    // The cases sit on both sides of the switch to the long count. 254 gives fe 02, while 300 is
    // 0x012c and gives ff 2c010000 02. The closing 02 is the size of one element.
    for (const auto& c : cases) {
        request.setFields(Fields(c.count));
        const std::string body = BodyHex(request);
        // Lengths are in hex digits: four for a short and eight for reserved. With one field the
        // body is the head plus 4 + 4 + 8 digits.
        ASSERT_EQ(body.size(), head.size() + c.header.size() + 4u * static_cast<size_t>(c.count) + 8u) << c.count;
        EXPECT_EQ(body.substr(head.size(), c.header.size()), c.header) << c.count;
        // The first field is -300, which is 0xfed4 and travels low byte first.
        EXPECT_EQ(body.substr(head.size() + c.header.size(), 4), "d4fe") << c.count;
        // A new object for each count, so that nothing from the previous round can hide a field
        // the reader skipped.
        SendChangesRequest2 back;
        EXPECT_TRUE(ReadBody(back, body)) << c.count;
        EXPECT_EQ(back.getFields().getElements(), request.getFields().getElements());
        EXPECT_EQ(BodyHex(back), body);
    }

    // A key set again, or read twice, keeps the later value; the earlier is
    // freed (the leak checker watches), and the very same value given again
    // stays.
    request.setConfig("b", Int(1));
    // Made in form 2, yet the bytes expected below are 0800 0100 78, the form 0 layout. The config
    // decides how its strings are written, not the value put into it.
    request.setConfig("a", Text("x", 2));
    request.setConfig("b", Int(2));
    // The map still owns this value. The next call wraps the same address in a second owner, so
    // setConfig has to notice that old and new are one object; freeing the old one would leave the
    // map with a dead pointer.
    CVariant* held = request.getConfig("b");
    request.setConfig("b", std::unique_ptr<CVariant>(held));
    EXPECT_EQ(request.getConfig("b"), held);
    EXPECT_EQ(request.getConfig("c"), nullptr);
    request.setFields(Fields(0));
    // Keys go out in sorted order: "a" comes first although "b" was set before it. A key is the
    // marker ffff, a 16-bit length and the text; its value follows with a type code.
    const std::string config = "02000000" "ffff0100" "61" "0800" "0100" "78" "ffff0100" "62" "0300" "02000000";
    // An empty field list is the single byte 00, with no element size behind it.
    EXPECT_EQ(BodyHex(request), kIds + "00000000" "0101" + config + "00000000" "00" "00000000");
    SendChangesRequest2 twice;
    // Announces three entries, of which "b" comes twice, as 1 and then as 2. Written again the
    // count is 2, since it is taken from the map and not from what was read.
    const std::string dup = "03000000" "ffff0100" "62" "0300" "01000000" "ffff0100" "61" "0800" "0100" "78"
                            "ffff0100" "62" "0300" "02000000";
    // Both flags are 00 here, so reading has to replace the defaults of 1 that the constructor
    // set.
    EXPECT_TRUE(ReadBody(twice, kIds + "00000000" "0000" + dup + "05000000" "00" "09000000"));
    EXPECT_EQ(twice.getConfig("b")->toString(), "2");
    EXPECT_FALSE(twice.getLastRequest());
    EXPECT_EQ(twice.getOptimizations(), 5);
    EXPECT_EQ(twice.getReserved(), 9);
    EXPECT_EQ(BodyHex(twice), kIds + "00000000" "0000" + config + "05000000" "00" "09000000");
}

TEST(ChangeTransferTest, RequestAndResponseBodies)
{
    ReceiveChangesRequest receive;
    receive.setSessionId(Bytes("5301"));
    receive.setFolderId(Bytes("07"));
    EXPECT_EQ(CommandHex(receive), "ff10" + kIds + "00000000");
    EXPECT_EQ(receive.toString(), "[ ReceiveChangesRequest:\nsessionId = [ ByteArray: c=2 d='S 1 '],"
                                  "\nfolderId = [ ByteArray: c=1 d='7 '],\nreserved = 0\n/ ReceiveChangesRequest ]");
    size_t used = 0;
    std::unique_ptr<FHCommand> read = ReadHex("ff10" + kIds + "2a000000", &used);
    ASSERT_NE(dynamic_cast<ReceiveChangesRequest*>(read.get()), nullptr);
    // Two identifier bytes, seven for the ids and four for reserved make 13.
    EXPECT_EQ(used, 2u + kIds.size() / 2 + 4u);
    EXPECT_EQ(static_cast<ReceiveChangesRequest&>(*read).getReserved(), 42);

    // The inherited ids never travel in the two responses.
    SendAddedKeysResponse added;
    // A non-zero byte counts as true, but its value is kept. The order of this list matters: 80 is
    // read last, and the checks after the loop expect the byte 80 and the dump 128.
    for (const char* syncAgain : {"00", "01", "80"}) {
        EXPECT_TRUE(ReadBody(added, std::string("00000000") + syncAgain + "ffff0200" "3132" "07000000"));
        EXPECT_EQ(added.getSyncAgain(), std::string(syncAgain) != "00") << syncAgain;
    }
    EXPECT_EQ(added.getNextSyncAnchor(), "12");
    EXPECT_EQ(added.getReserved(), 7);
    added.setSessionId(Bytes("5301"));
    added.setFolderId(Bytes("07"));
    // The list is made in form 0, but the body holds a 32-bit byte length and two-byte units with
    // a terminator: "hi" takes (2 + 1) * 2 = 6 bytes.
    added.setMessages(Texts({"hi"}, 0));
    EXPECT_EQ(BodyHex(added), "01000000" "06000000" "680069000000" "80" "ffff0200" "3132" "07000000");
    EXPECT_EQ(added.toString(), "[ SendAddedKeysResponse:\nmessages = [ LiteArray: elements = 1,\nitem[0] = hi"
                                "\n/ LiteArray ],\nsyncAgain = 128,\nnextSyncAnchor = 12,\nreserved = 7"
                                "\n/ SendAddedKeysResponse ]");

    SendChangesResponse response;
    response.setSessionId(Bytes("5301"));
    // This command has a full sixteen-byte identifier. The session id set just before is absent:
    // what follows is the message count and reserved.
    EXPECT_EQ(CommandHex(response), "fc0e164272ddd311911b0050dabb03ba" "00000000" "00000000");
    EXPECT_EQ(response.toString(), "[ SendChangesResponse:\nmessages = [ LiteArray: elements = null ],"
                                   "\nreserved = 0\n/ SendChangesResponse ]");
    // The first message has 4 bytes, "a" and its terminator. The second has length 0, without even
    // a terminator, and has to read as an empty string.
    EXPECT_TRUE(ReadBody(response, "02000000" "0400000061000000" "00000000" "03000000"));
    ASSERT_EQ(response.getMessages().size(), 2u);
    EXPECT_EQ(response.getMessages()[0].getString(), "a");
    EXPECT_EQ(response.getMessages()[1].getString(), "");
    EXPECT_EQ(response.getReserved(), 3);
}

TEST(PushServerChangesTest, BodiesFlagsAndDumps)
{
    // An empty session id, the day number 25569.0 for 1970-01-01, and three empty strings, each of
    // them the marker ffff and a zero length.
    const std::string empty = "00" "0000000040f8d840" "ffff0000" "ffff0000" "ffff0000";
    PushServerChangesRequest push;
    EXPECT_EQ(CommandHex(push), "ff09" + empty + "0000" "00000000");
    // The two bytes after the strings are the flags, flagB first. With 01 00 flagB is set and
    // flagA is not, which the next two lines tell apart.
    EXPECT_TRUE(ReadBody(push, empty + "0100" "00000000"));
    EXPECT_TRUE(push.getFlagB());
    EXPECT_FALSE(push.getFlagA());
    EXPECT_EQ(push.toString(), "[ PushServerChangesRequest:\nsessionId = [ ByteArray: c=0 d=''],"
                               "\ncurrentTime = 1970-01-01 00:00:00,\nchanges = [ LiteArray: elements = null ],"
                               "\nfolderId = ,\nreserved = 0\nlastSyncAnchor = ,\nnextSyncAnchor = ,"
                               "\n/ PushServerChangesRequest ]");
    // Anchors and folder in wire order last, next, folder; reserved stays off the wire.
    push.setLastSyncAnchor("L");
    push.setNextSyncAnchor("N");
    push.setFolderId("3");
    push.setReserved(9);
    // A value wider than a byte still takes one byte on the wire: 0x101 goes out as 01. The other
    // 01 is flagB, kept from the read above.
    push.setFlagA(0x101);
    EXPECT_EQ(BodyHex(push), "00" "0000000040f8d840" "ffff01004c" "ffff01004e" "ffff010033" "0101" "00000000");
    EXPECT_NE(push.toString().find("\nreserved = 9\nlastSyncAnchor = L,\nnextSyncAnchor = N,"), std::string::npos);

    PushServerChangesResponse response;
    response.setSessionId(Bytes("5301"));
    // The integer overload stores the id as decimal text, so the getter returns a string and the
    // wire carries a marked string, with a minus sign where needed.
    response.setFolderId(7);
    EXPECT_EQ(response.getFolderId(), "7");
    EXPECT_EQ(BodyHex(response), "02015301" "ffff010037" "00000000" "00000000" "00000000");
    response.setFolderId(-12);
    EXPECT_EQ(response.getFolderId(), "-12");
    response.setAddedKeys({"k1", "k2"});
    // The second call for the same key replaces the first, so one entry is written. These strings
    // are made in form 0 but leave in the marked form, 0800 ffff 0100 76, unlike the strings of
    // the config map above.
    response.setUpdatedKey("9", Text("old", 0));
    response.setUpdatedKey("9", Text("v", 0));
    EXPECT_EQ(BodyHex(response), "02015301" "ffff03002d3132" "00000000"
                                 "02000000" "ffff02006b31" "ffff02006b32"
                                 "01000000" "ffff010039" "0800" "ffff010076");
    // The round trip is checked through the dump as well, because it prints the kept values
    // without relying on the writer.
    PushServerChangesResponse back;
    EXPECT_TRUE(ReadBody(back, BodyHex(response)));
    ASSERT_EQ(back.getUpdatedKeys().size(), 1u);
    EXPECT_EQ(back.getUpdatedKeys().get("9")->toString(), "v");
    EXPECT_EQ(back.getAddedKeys()[1], "k2");
    EXPECT_EQ(back.toString(), response.toString());
    EXPECT_EQ(back.toString(), "[ PushServerChangesResponse:\nsessionId = [ ByteArray: c=2 d='S 1 '],"
                               "\nchanges = [ LiteArray: elements = null ],\nfolderId = -12,"
                               "\naddedKeys = [ LiteArray: elements = 2,\nitem[0] = k1\nitem[1] = k2\n/ LiteArray ],"
                               "\nupdatedKeys = [ LiteMap: elements = 1,\nkey['9'] = v\n/ LiteMap ],"
                               "\n/ PushServerChangesResponse ]");
}

TEST(ErrorResponsesTest, ErrorAndResync)
{
    ErrorResponse error;
    EXPECT_EQ(error.toString(), "[ ErrorResponse:\nerrorCode = -1,\ndisplayMessage = ,\ndebugMessage = ,"
                                "\nreserved = 0\n/ ErrorResponse ]");
    // Gives two fields other values first, so that the read below has to overwrite them. The code
    // ffff is a signed 16-bit number and comes back as -1.
    error.setErrorCode(0x12345);
    error.setDisplayMessage("x");
    EXPECT_TRUE(ReadBody(error, "ffff" "00000000" "00000000" "00000000"));
    EXPECT_EQ(error.getErrorCode(), -1);
    EXPECT_EQ(error.getDisplayMessage(), "");
    EXPECT_EQ(error.getDebugMessage(), "");
    // The low 16 bits are kept: 0x18000 becomes 0x8000, which is -32768 as a short.
    error.setErrorCode(0x18000);
    EXPECT_EQ(error.getErrorCode(), -32768);
    error.setDebugMessage("\xF0\x9F\x98\x80");
    // Empty text is written as length 2 and a terminator, although the read above also took length
    // 0. The debug message is one character outside the 16-bit range: two surrogates and a
    // terminator make 6 bytes.
    EXPECT_EQ(CommandHex(error), "92588f3d9901d41191280050dabb03ba" "0080" "020000000000"
                                 "060000003dd800de0000" "00000000");

    // The identifier's dump stops at its first zero byte.
    EXPECT_EQ(GuidToString(ErrorResponse::CLASS_ID), "Guid: 92588f3d991d4119128");
    // The identifier is the whole command. The ff10 behind it belongs to whatever comes next and
    // must stay unread, hence a count of 16.
    size_t used = 0;
    const std::string id = "b25353c5fd7cd411914b0050dabb03ba";
    std::unique_ptr<FHCommand> resync = ReadHex(id + "ff10", &used);
    ASSERT_NE(dynamic_cast<NeedMoreInfoResponse*>(resync.get()), nullptr);
    EXPECT_EQ(used, 16u);
    EXPECT_EQ(resync->toString(), "[ NeedMoreInfoResponse /]");
    // Never written by the client: an error of the caller, not of the process.
    CByteVectorOutputStream out;
    EXPECT_THROW(resync->write(out), std::logic_error);
    // The general writer has to pass the same exception on.
    EXPECT_THROW(WriteFHCommand(out, *resync), std::logic_error);
}

// The rows of these commands keep the order of the identifier table.
TEST(TransferCommandsFactoryTest, RowsInTableOrder)
{
    // Runs parallel to the array of wire identifiers below, so a new command needs an entry at the
    // same place in both.
    const Guid* ordered[] = {
        &ErrorResponse::CLASS_ID, &ReceiveChangesRequest::CLASS_ID, &SendAddedKeysResponse::CLASS_ID,
        &SendChangesRequest2::CLASS_ID, &SendChangesResponse::CLASS_ID, &StartSessionResponse2::CLASS_ID,
        &PushServerChangesRequest::CLASS_ID, &PushServerChangesResponse::CLASS_ID, &NeedMoreInfoResponse::CLASS_ID,
    };
    const char* wire[] = {"92588f3d9901d41191280050dabb03ba", "ff10", "ff07", "ff04",
                          "fc0e164272ddd311911b0050dabb03ba", "ff02", "ff09", "ff08",
                          "b25353c5fd7cd411914b0050dabb03ba"};
    size_t last = 0;
    for (size_t i = 0; i < sizeof ordered / sizeof ordered[0]; ++i) {
        CByteVectorOutputStream out;
        WriteGuid(*ordered[i], out);
        EXPECT_EQ(HexOf(out.Text()), wire[i]);
        // A short identifier takes two bytes, four hex digits; the predicate must agree with what
        // the writer really produced.
        EXPECT_EQ(IsShortGuid(*ordered[i]), HexOf(out.Text()).size() == 4u);
        // One past the last row stands for "not found". The search has no early exit, so with two
        // equal rows the later one would count.
        size_t row = kCommandFactoryRows;
        for (size_t r = 0; r < kCommandFactoryRows; ++r) {
            if (CompareClassID(*CommandFactoryTable[r].classId, *ordered[i]))
                row = r;
        }
        ASSERT_LT(row, kCommandFactoryRows) << wire[i];
        // The first command has no predecessor. It may well sit in row 0, which would fail a
        // strict comparison with the starting value 0.
        if (i > 0) {
            EXPECT_GT(row, last) << wire[i];
        }
        last = row;
        // The table hands out an owned raw pointer. Asking the new object for its identifier shows
        // that row and class belong together.
        std::unique_ptr<FHCommand> made(CommandFactoryTable[row].create());
        EXPECT_TRUE(CompareClassID(made->getClassID(), *ordered[i])) << wire[i];
    }
}

// Full commands of every kind, as random data makes them.
struct Samples {
    // Owned through the base class, so the tests can write, dump and read the different kinds in
    // one loop.
    std::vector<std::unique_ptr<FHCommand>> commands;
};

LiteArray<Change> RandomChanges(std::mt19937& rng)
{
    LiteArray<Change> changes;
    // The count, 0 to 3, is drawn once before the loop. Putting the draw into the condition would
    // change both the number of changes and all later random data.
    for (unsigned n = rng() % 4; n > 0; --n)
        changes.add(RandomChange(rng));
    return changes;
}

// About a third of the results are empty. About half of the others end in a character of four
// UTF-8 bytes, which needs two units in the 16-bit string form.
std::string RandomText(std::mt19937& rng)
{
    return rng() % 3 == 0 ? std::string() : RandomKey(rng) + (rng() % 2 ? "\xF0\x9F\x98\x80" : "");
}

// The round picks the length of the field list and nothing else; the rest comes from the engine in
// a fixed order. Adding or moving a draw therefore changes the commands that follow.
// NeedMoreInfoResponse is absent because writing it throws.
Samples RandomCommands(std::mt19937& rng, int round)
{
    Samples s;
    const unsigned char session[] = {0x53, 0x01, static_cast<unsigned char>(rng())};
    const CByteArrayVariant sessionId(session, static_cast<int32_t>(rng() % 4));
    // Starts at the second byte, so with at most two bytes it ends inside the three-byte buffer.
    const CByteArrayVariant folderId(session + 1, static_cast<int32_t>(rng() % 3));

    std::unique_ptr<SendChangesRequest2> send(new SendChangesRequest2());
    send->setSessionId(sessionId);
    send->setFolderId(folderId);
    send->setChanges(RandomChanges(rng));
    // The value 2 is wanted as well: a flag need not be 0 or 1, and both codecs must treat it
    // alike.
    send->setLastRequest(static_cast<int>(rng() % 3));
    send->setFirstRequest(static_cast<int>(rng() % 2));
    for (unsigned n = rng() % 4; n > 0; --n)
        send->setConfig(RandomKey(rng), RandomValue(rng));
    send->setOptimizations(static_cast<int>(rng()));
    // 0 and 1 use the short count, 255 and 300 the long one. Four rounds in a row cover the whole
    // list, which is why callers run at least four.
    const int counts[] = {0, 1, 255, 300};
    send->setFields(Fields(counts[round % 4]));
    send->setReserved(static_cast<int>(rng()));
    s.commands.push_back(std::move(send));

    std::unique_ptr<SendChangesResponse> ack(new SendChangesResponse());
    // The same list is given to the response with added keys further down, so both commands carry
    // equal messages.
    LiteArray<CStringVariant> messages(2);
    for (unsigned n = rng() % 3; n > 0; --n)
        messages.add(CStringVariant(RandomText(rng), 2));
    ack->setMessages(messages);
    ack->setReserved(static_cast<int>(rng()));
    s.commands.push_back(std::move(ack));

    std::unique_ptr<ReceiveChangesRequest> receive(new ReceiveChangesRequest());
    receive->setSessionId(sessionId);
    receive->setFolderId(folderId);
    receive->setReserved(static_cast<int>(rng()));
    s.commands.push_back(std::move(receive));

    std::unique_ptr<SendAddedKeysResponse> added(new SendAddedKeysResponse());
    added->setMessages(messages);
    added->setSyncAgain(static_cast<int>(rng() % 3));
    added->setNextSyncAnchor(RandomText(rng));
    added->setReserved(static_cast<int>(rng()));
    s.commands.push_back(std::move(added));

    // Reserved stays unset on purpose. It appears in this command's dump but not in its bytes, so
    // the simulator could not print the same value.
    std::unique_ptr<PushServerChangesRequest> push(new PushServerChangesRequest());
    push->setSessionId(sessionId);
    // Widened before the multiplication, since a 32-bit product would overflow. The result is a
    // whole number of seconds, as fine as the dump shows.
    push->setCurrentTime(static_cast<int64_t>(rng()) * 1000);
    push->setLastSyncAnchor(RandomText(rng));
    push->setNextSyncAnchor(RandomText(rng));
    push->setFolderId(std::to_string(rng() % 50));
    push->setFlagA(static_cast<int>(rng() % 3));
    push->setFlagB(static_cast<int>(rng() % 3));
    push->setChanges(RandomChanges(rng));
    s.commands.push_back(std::move(push));

    std::unique_ptr<PushServerChangesResponse> pushed(new PushServerChangesResponse());
    pushed->setSessionId(sessionId);
    pushed->setFolderId(static_cast<int>(rng() % 50));
    pushed->setChanges(RandomChanges(rng));
    std::vector<std::string> keys;
    for (unsigned n = rng() % 3; n > 0; --n)
        keys.push_back(RandomText(rng));
    pushed->setAddedKeys(keys);
    for (unsigned n = rng() % 3; n > 0; --n)
        pushed->setUpdatedKey(RandomKey(rng), RandomValue(rng));
    s.commands.push_back(std::move(pushed));

    std::unique_ptr<ErrorResponse> error(new ErrorResponse());
    // A full random int. The setter cuts it to 16 bits at once, so dump and bytes still agree.
    error->setErrorCode(static_cast<int>(rng()));
    error->setDisplayMessage(RandomText(rng));
    error->setDebugMessage(RandomText(rng));
    error->setReserved(static_cast<int>(rng()));
    s.commands.push_back(std::move(error));
    return s;
}

// The simulator reads what this codec writes, writes the same bytes and
// prints the same dump; its bytes read here again to the same command.
TEST(TransferCommandsCrossCheckTest, RandomCommandsAgreeWithTheSimulator)
{
    std::mt19937 rng(111);
    // One index i names the same command in all three lists, so they must grow together.
    std::vector<std::string> hexes, dumps, requests;
    for (int round = 0; round < 12; ++round) {
        Samples s = RandomCommands(rng, round);
        for (const auto& command : s.commands) {
            hexes.push_back(CommandHex(*command));
            dumps.push_back(command->toString());
        }
    }
    // Added by hand, as this command can be read but not written.
    hexes.push_back("b25353c5fd7cd411914b0050dabb03ba");
    dumps.push_back(NeedMoreInfoResponse().toString());
    for (const std::string& hex : hexes)
        requests.push_back("{\"op\":\"reencode\",\"kind\":\"command\",\"hex\":\"" + hex + "\"}");
    GLogCapture quiet;
    const std::vector<std::string> answers = RunSyncProto(requests);
    // Has to stop the test on a mismatch, because the loop uses one index for answers, bytes and
    // dumps.
    ASSERT_EQ(answers.size(), requests.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        // An answer has four parts: ok, the number of bytes used, the bytes written again and the
        // dump in hex.
        EXPECT_EQ(answers[i], "ok " + std::to_string(hexes[i].size() / 2) + " " + hexes[i] + " " + HexOf(dumps[i]))
            << dumps[i];
        // Skips "ok " and looks for the blank after the count. In "ok 13 ff10..." the search
        // starts at 3, finds the blank at 5, and the hex begins at 6.
        const size_t hexAt = answers[i].find(' ', 3) + 1;
        const std::string theirs = answers[i].substr(hexAt, answers[i].find(' ', hexAt) - hexAt);
        size_t used = 0;
        std::unique_ptr<FHCommand> back = ReadHex(theirs, &used);
        ASSERT_NE(back, nullptr) << theirs;
        EXPECT_EQ(used, theirs.size() / 2);
        EXPECT_EQ(back->toString(), dumps[i]);
        // Writing this one throws, so its dump has to be enough.
        if (!dynamic_cast<NeedMoreInfoResponse*>(back.get())) {
            EXPECT_EQ(CommandHex(*back), hexes[i]);
        }
    }
}

TEST(TransferCommandsBadInputTest, TruncationBadFieldsCountsAndChanges)
{
    std::mt19937 rng(113);
    GLogCapture quiet;
    for (int round = 0; round < 4; ++round) {
        Samples s = RandomCommands(rng, round);
        for (const auto& command : s.commands) {
            const std::string bytes = BytesOfHex(CommandHex(*command));
            // Tries each proper prefix, the empty one included. No command may end early and still
            // be accepted, so a trailing field cannot be optional.
            for (size_t cut = 0; cut < bytes.size(); ++cut) {
                CByteVectorInputStream in(bytes.substr(0, cut));
                EXPECT_THROW(ReadFHCommand(in), std::exception) << command->toString() << " cut " << cut;
            }
        }
    }
    const std::string head = kIds + "00000000" "0101" "00000000" "00000000";
    {
        // A capture of its own, so that the count below covers this read alone, whatever the loops
        // above have logged.
        GLogCapture log;
        SendChangesRequest2 request;
        // Announces three elements of four bytes where shorts need 02. Enough data follows, so it
        // is the element size that has to be refused.
        EXPECT_THROW(ReadBody(request, head + "03" "04" "010000000200000003000000" "00000000"), std::exception);
        ASSERT_EQ(log.At(G_LOG_LEVEL_WARNING).size(), 1u);
        EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING)[0].rfind("Error.. Invalid Variant", 0), 0u);
    }
    // Huge counts with a few bytes behind them fail at the end of the data.
    const std::string big = "ffffff7f";
    const std::string tail = "0101010101010101";
    // Each row places the count at a different list or map of a command, after valid bytes for
    // what comes before it. A reader must run into the end of the data instead of trusting the
    // count.
    const std::vector<std::pair<std::function<FHCommand*()>, std::string>> counts = {
        {[] { return new SendChangesRequest2(); }, kIds + big + tail},
        {[] { return new SendChangesRequest2(); }, kIds + "00000000" "0101" + big + tail},
        {[] { return new SendChangesRequest2(); }, head + "ff" + big + "02" + tail},
        {[] { return new SendChangesResponse(); }, big + tail},
        {[] { return new SendAddedKeysResponse(); }, big + tail},
        {[] { return new PushServerChangesRequest(); }, "00" "0000000040f8d840" "ffff0000ffff0000ffff0000" "0000" + big + tail},
        {[] { return new PushServerChangesResponse(); }, "00" "ffff0000" + big + tail},
        {[] { return new PushServerChangesResponse(); }, "00" "ffff0000" "00000000" + big + tail},
        {[] { return new PushServerChangesResponse(); }, "00" "ffff0000" "00000000" "00000000" + big + tail},
    };
    for (const auto& c : counts) {
        std::unique_ptr<FHCommand> command(c.first());
        EXPECT_THROW(ReadBody(*command, c.second), std::exception) << c.second;
    }
    // An unknown change operation passes out as the records' own exception.
    for (const char* op : {"00", "05"}) {
        // Rebuilt for each operation, since the bytes contain it and a command that failed halfway
        // should not be used again.
        std::vector<std::pair<std::unique_ptr<FHCommand>, std::string>> cases;
        cases.emplace_back(new SendChangesRequest2(), kIds + "01000000" + op + "ffff010039");
        cases.emplace_back(new PushServerChangesRequest(),
                           "00" "0000000040f8d840" "ffff0000ffff0000ffff0000" "0000" "01000000" + std::string(op));
        cases.emplace_back(new PushServerChangesResponse(), "00" "ffff0000" "01000000" + std::string(op));
        for (auto& c : cases) {
            try {
                ReadBody(*c.first, c.second);
                // Reached when the read does not throw. An exception of another type is not caught
                // here and fails the test by itself.
                ADD_FAILURE() << c.second;
            } catch (const CFhException& e) {
                EXPECT_STREQ(e.what(), "FhException: unknown change (0,7)");
            }
        }
    }
}

}  // namespace
