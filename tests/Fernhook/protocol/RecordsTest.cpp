/*
 * Pins the wire bytes, sizes and text dumps of folder infos, filters, changes, records and
 * updates, and of the containers that carry them. Hex turns a written object into hex digits and
 * ReadHex fills an object from such digits, so expected bytes can stand in the tests as text.
 * Fixed examples, accessor rules, deep copies and misuse come first, then truncated input and bad
 * counts. At the end random objects go to the simulator in one batch, and their bytes are also
 * read and rewritten here. The random data starts from fixed seeds, so a failure can be repeated.
 */
#include "Change.h"
#include "FolderInfo.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ArrayVariant.h"
#include "ByteVectorStreams.h"
#include "CFhException.h"
#include "DateVariant.h"
#include "GLogCapture.h"
#include "RandomRecords.h"
#include "SyncProtoPeer.h"

namespace {

// Works for anything with a write method, containers included. Two digits stand for one byte, so
// half the length of the result is the size on the wire.
template <typename T>
std::string Hex(const T& record)
{
    CByteVectorOutputStream out;
    record.write(out);
    return HexOf(out.Text());
}

// The caller can ask through used how far the read got. Without it nothing here notices bytes left
// over behind the record.
template <typename T>
void ReadHex(T& record, const std::string& hex, size_t* used = nullptr)
{
    CByteVectorInputStream in(BytesOfHex(hex), 3);
    record.read(in);
    if (used)
        *used = in.Position();
}

TEST(FolderInfoTest, DefaultRecordBytesAndDump)
{
    FolderInfo info;
    // Numbers go out low byte first. An empty text in form 1 is ffff and a zero length, ff is
    // folder type 255, 01 is needsConfiguration, and the last two groups are the 32-bit counts of
    // settings and filters.
    EXPECT_EQ(Hex(info), "00" "ffff0000" "ffff0000" "ff000000" "ffff0000" "ffff0000" "01" "00000000" "00000000");
    EXPECT_EQ(info.toString(),
              "[ FolderInfo: folderType = 255,\nfolderId = [ ByteArray: c=0 d='']," 
              "\nclientFolderId = ,\ndescription = ,\ndirtyFlag = 0,\npendingChanges = 0,\nfolderLocked = 0,"
              "\nlastSyncAnchor = ,\nnextSyncAnchor = ,\nneedsConfiguration = 1,"
              "\nconfig = [ LiteMap: elements = null ],\nfilters = [ LiteArray: elements = null ]\n/ FolderInfo ]");
    EXPECT_TRUE(info.getNeedsConfiguration());
    FolderInfo made("3", "Inbox", 6, 1, 0);
    // Here 33 is the text 3 with length 1 and 496e626f78 is Inbox with length 5. The last
    // argument, 0, turns the byte before the two counts from 01 to 00.
    EXPECT_EQ(Hex(made), "00" "ffff0100" "33" "ffff0500" "496e626f78" "06000100" "ffff0000" "ffff0000" "00"
                         "00000000" "00000000");
}

TEST(FolderInfoTest, AccessorsKeepTheirRules)
{
    FolderInfo info;
    info.setClientFolderId("12abc");
    // The number is read from the front of the text: a leading blank and a sign are accepted, the
    // first character that is no digit ends it, and a text without a number gives 0.
    EXPECT_EQ(info.getClientFolderIdAsInt(), 12);
    info.setClientFolderId("abc");
    EXPECT_EQ(info.getClientFolderIdAsInt(), 0);
    info.setClientFolderId(" -7");
    EXPECT_EQ(info.getClientFolderIdAsInt(), -7);
    info.setClientFolderId(-5);
    EXPECT_EQ(info.getClientFolderId(), "-5");
    // Folder type and pending changes keep a single byte, so 256 comes back as 0, and as false for
    // the flag below.
    info.setFolderType(256);
    EXPECT_EQ(info.getFolderType(), 0);
    info.setFolderType(6);
    EXPECT_EQ(info.getFolderType(), 6);
    info.setPendingChanges(7);
    EXPECT_TRUE(info.getPendingChanges());
    info.setPendingChanges(256);
    EXPECT_FALSE(info.getPendingChanges());

    info.addConfig("k", Int(1));
    // Adding under a key that is already there replaces the value and leaves one entry.
    info.addConfig("k", Int(2));
    EXPECT_EQ(info.getConfig().size(), 1u);
    EXPECT_EQ(info.getConfig("k")->toString(), "2");
    EXPECT_EQ(info.getConfig("missing"), nullptr);
    GLogCapture log;
    // A null setting is logged and dropped; it does not erase the value already stored under the
    // key.
    info.addConfig("k", nullptr);
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{"addConfig: no config to add"});
    EXPECT_EQ(info.getConfig("k")->toString(), "2");
}

// Keys added b then a go out a first, with a 32-bit count, key form 1 and
// value form 0 whatever form the value had.
TEST(FolderInfoTest, ConfigInKeyOrder)
{
    FolderInfo info;
    info.addConfig("b", Int(1));
    // The config count starts at hex digit 44, byte 22, as long as the texts and the folder id
    // before it are empty.
    EXPECT_EQ(Hex(info).substr(44, 8), "01000000");
    info.addConfig("a", Text("x", 2));
    const std::string hex = Hex(info);
    // An entry is the key, a two-byte value type and the value. For a that is ffff0100 61, then
    // 0800 for a text, then 0100 78. The eight zeros at the end are the filter count.
    EXPECT_EQ(hex.substr(44), "02000000" "ffff0100" "61" "0800" "0100" "78" "ffff0100" "62" "0300" "01000000"
                              "00000000");
    EXPECT_NE(info.toString().find("\nconfig = [ LiteMap: elements = 2,\nkey['a'] = x\nkey['b'] = 1\n/ LiteMap ],"),
              std::string::npos);
    FolderInfo back;
    ReadHex(back, hex);
    EXPECT_EQ(Hex(back), hex);
    EXPECT_EQ(back.toString(), info.toString());
}

TEST(FolderInfoTest, FiltersTravelAndCopyDeeply)
{
    Filter plain;
    // One byte each for removeFromServer, removeFromClient and filterType, in that order, then a
    // 32-bit property count.
    EXPECT_EQ(Hex(plain), "0000ff00000000");
    EXPECT_EQ(plain.toString(),
              "[ Filter:\nremoveFromServer = 0,\nremoveFromClient = 0,\nfilterType = 255,"
              "\nproperties = [ LiteArray: elements = null ]\n/ Filter ]");

    // A date window: minus the days, then the open date bound.
    std::unique_ptr<Filter> window(new Filter());
    window->setFilterType(4);
    window->setRemoveFromClient(1);
    std::vector<std::unique_ptr<CVariant>> properties;
    properties.push_back(Int(-30));
    std::unique_ptr<CDateVariant> bound(new CDateVariant(CDateVariant::FILTER_NULL_DATE));
    bound->setUseServerOffset(false);
    properties.push_back(std::move(bound));
    window->setProperties(std::move(properties));
    // A property that is no date, here the number -30, gives 0, and so does an index past the end.
    // A caller cannot tell these from a real date of 0.
    EXPECT_EQ(window->getPropertyAsDate(0), 0);
    EXPECT_EQ(window->getPropertyAsDate(1), CDateVariant::FILTER_NULL_DATE);
    EXPECT_EQ(window->getPropertyAsDate(2), 0);
    // After the three single bytes come two properties: type 0300 with -30 as e2ffffff, and type
    // 0700 with the date in eight bytes.
    EXPECT_EQ(Hex(*window), "000104" "02000000" "0300" "e2ffffff" "0700" "00000000f069f8c0");

    FolderInfo info;
    std::vector<std::unique_ptr<Filter>> filters;
    // From here on the filter belongs to the list and then to info, and window is null.
    filters.push_back(std::move(window));
    info.setFilters(std::move(filters));
    info.addConfig("SupportsMessagePush", std::unique_ptr<CVariant>(new TVariant<bool>(true)));
    std::unique_ptr<FolderInfo> source(new FolderInfo(info));
    const std::string hex = Hex(*source);
    FolderInfo copy(*source);
    FolderInfo assigned;
    assigned = *source;
    // The source goes away before the copies are looked at, so a copy that still pointed into its
    // settings or filters would not survive the checks below.
    source.reset();
    EXPECT_EQ(Hex(copy), hex);
    EXPECT_EQ(Hex(assigned), hex);
    EXPECT_NE(copy.getFilters()[0].get(), info.getFilters()[0].get());
    FolderInfo back;
    ReadHex(back, hex);
    EXPECT_EQ(back.toString(), info.toString());
    EXPECT_EQ(back.getFilters()[0]->getPropertyAsDate(1), CDateVariant::FILTER_NULL_DATE);
}

TEST(LiteContainerTest, CountWidthsFormsAndKeyOrder)
{
    // The arguments are the width of the count in bytes, the form of the keys and the form of the
    // values.
    LiteMap<std::string> wide(4, 0, 1);
    wide.set("\xC3\xA9", Int(1));
    wide.set("z", Text("v", 2));
    wide.set("za", Int(3));
    CByteVectorOutputStream out;
    wide.write(out);
    // Byte order: z, za, then the two-byte letter.
    EXPECT_EQ(HexOf(out.Text()), "03000000" "0100" "7a" "0800" "ffff0100" "76" "0200" "7a61" "0300" "03000000"
                                 "0100" "c3a9" "0300" "01000000");
    EXPECT_EQ(wide.getSize(), static_cast<int>(out.Size()));
    // The map changes the value it holds and not just the bytes it writes: v came in as form 2 and
    // is in form 1 afterwards.
    EXPECT_EQ(static_cast<CStringVariant*>(wide.get("z"))->getEncoding(), 1);

    // Short keys go out as two bare bytes with no length, and they sort as signed numbers: -2,
    // written feff, comes before 3 and 7. The count takes two bytes here, 0300.
    LiteMap<short> narrow(2, 1, 0);
    narrow.set(7, Int(7));
    narrow.set(-2, Int(-2));
    narrow.set(3, Int(3));
    CByteVectorOutputStream out2;
    narrow.write(out2);
    EXPECT_EQ(HexOf(out2.Text()).substr(0, 8), "0300" "feff");
    EXPECT_EQ(narrow.toString(), "[ LiteMap: elements = 3,\nkey['-2'] = -2\nkey['3'] = 3\nkey['7'] = 7\n/ LiteMap ]");

    LiteArray<CStringVariant> texts(2);
    texts.add(CStringVariant("A", 0));
    // Form 2 counts bytes, closing zero included: A takes 4, the units 4100 and 0000.
    EXPECT_EQ(Hex(texts), "01000000" "0400000041000000");
    EXPECT_EQ(texts.toString(), "[ LiteArray: elements = 1,\nitem[0] = A\n/ LiteArray ]");
    LiteArray<CStringVariant> back(2);
    // The second text has a byte count of 2, which is the closing zero alone, so it reads as an
    // empty text.
    ReadHex(back, "02000000" "0400000041000000" "020000000000");
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].getString(), "");
    EXPECT_EQ(back[0].getEncoding(), 2);

    // A key read twice keeps the later value; the earlier one is freed.
    LiteMap<std::string> repeated(4, 1, 0);
    ReadHex(repeated, "02000000" "ffff0100" "6b" "0300" "01000000" "ffff0100" "6b" "0300" "02000000");
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated.get("k")->toString(), "2");
}

TEST(ChangeTest, ByteExamples)
{
    Change deletion;
    deletion.setOperationType(Change::DELETE);
    deletion.setDeleteKey("17");
    // The operation, then value type 0800 for a text, then the key in form 1: 1 + 2 + 4 + 2 = 9
    // bytes.
    EXPECT_EQ(Hex(deletion), "02" "0800" "ffff0200" "3137");
    EXPECT_EQ(deletion.getSize(), 9);
    EXPECT_EQ(deletion.getKey(), "17");
    EXPECT_EQ(deletion.toString(), "[ Change: operationType = 2,\ndata = 17\n/ Change ]");

    Change update;
    update.setOperationType(Change::UPDATE);
    std::unique_ptr<Update> payload(new Update());
    payload->setKey("3");
    payload->setFieldType(5);
    payload->setValue(Int(1));
    update.setUpdate(std::move(payload));
    // Unlike the key of a deletion, the key of an update has no value type before it. The sum is 1
    // + 5 + 2 + 2 + 4 = 14 bytes.
    EXPECT_EQ(Hex(update), "03" "ffff010033" "0500" "0300" "01000000");
    EXPECT_EQ(update.getSize(), 14);
    EXPECT_EQ(update.getUpdate()->getKeyAsInt(), 3);
    EXPECT_EQ(update.toString(),
              "[ Change: operationType = 3,\ndata = [ Update:\nkey = 3,\nfieldType = 5,\nvalue = 1\n/ Update ]"
              "\n/ Change ]");

    Record record;
    record.setKey("9");
    // Five bytes of key, a two-byte field count and a two-byte hosted count make 9.
    EXPECT_EQ(Hex(record), "ffff010039" "0000" "0000");
    EXPECT_EQ(record.getSize(), 9);
    record.setField(7, Int(7));
    record.setField(-2, Text("a", 1));
    record.setField(3, Text("b", 2));
    // Ascending signed field numbers, string values in form 0.
    EXPECT_EQ(Hex(record), "ffff010039" "0300" "feff" "0800" "0100" "61" "0300" "0800" "0100" "62"
                           "0700" "0300" "07000000" "0000");
    EXPECT_EQ(record.getSize(), static_cast<int>(Hex(record).size() / 2));
    EXPECT_EQ(record.toString(),
              "[ Record:\nkey = 9,\nfields = [ LiteMap: elements = 3,\nkey['-2'] = a\nkey['3'] = b\nkey['7'] = 7"
              "\n/ LiteMap ],\nhostedCount = 0\n/ Record ]");
    // The copied map holds the record's own pointers and not new values, so it must not be used
    // once the record or that field is gone.
    EXPECT_EQ(record.copyFieldMap().at(3), record.getField(3));
    EXPECT_EQ(record.getField(4), nullptr);

    Change whole;
    whole.setOperationType(Change::RECORD_REPLACE);
    whole.setRecord(std::unique_ptr<Record>(new Record(record)));
    // A change puts one operation byte before the record and adds nothing else, which is why the
    // size is one more.
    EXPECT_EQ(Hex(whole), "04" + Hex(record));
    EXPECT_EQ(whole.getSize(), 1 + record.getSize());
    EXPECT_EQ(whole.getKey(), "9");
}

TEST(ChangeTest, ReadingLogsTheWordAndRefusesUnknownTypes)
{
    // Operations 1 and 4 both log RECORD, so the log does not tell a replacement from a plain
    // record.
    struct { std::string hex; const char* word; std::string key; } cases[] = {
        {"02" "0800" "ffff0200" "3137", "DELETE", "17"},
        {"03" "ffff010033" "0500" "0300" "01000000", "UPDATE", "3"},
        {"01" "ffff010039" "0000" "0000", "RECORD", "9"},
        {"04" "ffff010039" "0000" "0000", "RECORD", "9"},
        // A deleted key that is no text is read, but names no item.
        {"02" "0300" "11000000", "DELETE", ""},
    };
    for (const auto& c : cases) {
        GLogCapture log;
        Change change;
        size_t used = 0;
        ReadHex(change, c.hex, &used);
        // In a list the next change follows without a gap, so a read has to stop exactly at the
        // end of its own bytes.
        EXPECT_EQ(used, c.hex.size() / 2);
        EXPECT_EQ(log.At(G_LOG_LEVEL_MESSAGE), std::vector<std::string>{c.word}) << c.hex;
        EXPECT_EQ(change.getKey(), c.key) << c.hex;
        // Writing gives the same bytes again even for the deletion whose key is a number, so the
        // value is kept although getKey returns an empty text.
        EXPECT_EQ(Hex(change), c.hex);
    }
    for (const char* op : {"00", "05", "ff"}) {
        Change change;
        CByteVectorInputStream in(BytesOfHex(std::string(op) + "ffff010039"));
        try {
            change.read(in);
            ADD_FAILURE() << op;
        } catch (const CFhException& e) {
            EXPECT_STREQ(e.what(), "FhException: unknown change (0,7)");
        }
        // The refusal comes right after the operation byte, and the key behind it stays unread.
        EXPECT_EQ(in.Position(), 1u);
    }
}

TEST(ChangeTest, DefaultsCopiesAndMisuse)
{
    Change empty;
    EXPECT_EQ(empty.getOperationType(), 255);
    EXPECT_EQ(empty.getKey(), "");
    EXPECT_EQ(empty.getRecord(), nullptr);
    EXPECT_EQ(empty.getUpdate(), nullptr);
    EXPECT_EQ(empty.toString(), "[ Change: operationType = 255,\ndata = \n/ Change ]");
    CByteVectorOutputStream out;
    // A new change has type 255, which cannot be written. The check runs before the first byte, so
    // a failed write leaves the stream empty.
    EXPECT_THROW(empty.write(out), std::logic_error);
    EXPECT_THROW(empty.getSize(), std::logic_error);
    EXPECT_EQ(out.Size(), 0u);
    Change noPayload;
    noPayload.setOperationType(Change::RECORD);
    // A valid type is not enough: a record change without its record has no size, nor has an
    // update without a value.
    EXPECT_THROW(noPayload.getSize(), std::logic_error);
    EXPECT_THROW(Update().getSize(), std::logic_error);

    // A payload of the wrong kind stays the caller's.
    std::unique_ptr<Record> record(new Record());
    record->setKey("5");
    record->setField(1, Text("subject", 0));
    // The setter empties the caller's pointer only when the type calls for a record, and here the
    // type is still 255. The same record is accepted further down, once the type is set.
    empty.setRecord(std::move(record));
    ASSERT_NE(record, nullptr);
    empty.setDeleteKey("x");
    EXPECT_EQ(empty.getKey(), "");

    Change original;
    original.setOperationType(Change::RECORD);
    original.setRecord(std::move(record));
    Change copy(original);
    // The value is altered in place, which would show in the original if both held the same
    // variant.
    static_cast<CStringVariant*>(copy.getRecord()->getField(1))->setString("changed");
    EXPECT_EQ(static_cast<CStringVariant*>(original.getRecord()->getField(1))->getString(), "subject");
    Change assigned;
    assigned = copy;
    copy.getRecord()->setField(1, Int(3));
    EXPECT_EQ(static_cast<CStringVariant*>(assigned.getRecord()->getField(1))->getString(), "changed");
    // Self-assignment has to keep the payload; freeing it before copying would lose key 5.
    assigned = assigned;
    EXPECT_EQ(assigned.getKey(), "5");

    Update update;
    update.setKey("4");
    update.setValue(Text("v", 0));
    Update updateCopy(update);
    // Setting a new value gives up the old one, so the copy can only still print v if it has a
    // value of its own.
    update.setValue(Int(1));
    EXPECT_EQ(updateCopy.getValue()->toString(), "v");
    EXPECT_EQ(updateCopy.getFieldType(), -1);
}

// Every full record cut at every offset fails; nothing half read is kept.
TEST(RecordsBadInputTest, TruncationAndBadCounts)
{
    std::mt19937 rng(220);
    FolderInfo info = RandomFolderInfo(rng);
    // Drawn again until there is at least one filter and one setting, so that the cuts below also
    // fall inside those parts.
    while (info.getFilters().empty() || info.getConfig().empty())
        info = RandomFolderInfo(rng);
    Change change;
    change.setOperationType(Change::RECORD);
    Record record;
    record.setKey("5");
    record.setField(1, Text("subject", 0));
    record.setField(2, std::unique_ptr<CVariant>(new CDateArrayVariant(std::vector<CDateVariant>(2))));
    change.setRecord(std::unique_ptr<Record>(new Record(record)));
    LiteArray<Change> changes;
    changes.add(change);
    changes.add(change);
    // Each reader is paired with a full set of bytes and makes a new object on every call, so one
    // failed read cannot influence the next.
    std::vector<std::pair<std::function<void(CMGInputStream&)>, std::string>> samples = {
        {[](CMGInputStream& in) { FolderInfo f; f.read(in); }, BytesOfHex(Hex(info))},
        {[](CMGInputStream& in) { Record r; r.read(in); }, BytesOfHex(Hex(record))},
        {[](CMGInputStream& in) { Change c; c.read(in); }, BytesOfHex(Hex(change))},
        {[](CMGInputStream& in) { LiteArray<Change> l; l.read(in); }, BytesOfHex(Hex(changes))},
    };
    GLogCapture quiet;
    for (const auto& sample : samples) {
        // The cut stays below the full size, because the complete input is valid and would not
        // throw.
        for (size_t cut = 0; cut < sample.second.size(); ++cut) {
            CByteVectorInputStream in(sample.second.substr(0, cut));
            EXPECT_THROW(sample.first(in), std::exception) << cut;
        }
    }

    // Counts with the top bit set, and huge counts with little behind them.
    const std::string tail = "0000000000000000";
    // Low byte first, these are 0x80000000, 0xffffffff and 2147483647. The first two are negative
    // as signed numbers, and the third is the largest positive one. Only eight zero bytes follow,
    // less than the 30 of a single default folder info.
    for (const char* count : {"00000080", "ffffffff", "ffffff7f"}) {
        LiteArray<FolderInfo> folders;
        CByteVectorInputStream in(BytesOfHex(count + tail));
        EXPECT_THROW(folders.read(in), std::exception) << count;
        LiteMap<std::string> map(4, 1, 0);
        CByteVectorInputStream in2(BytesOfHex(count + tail));
        EXPECT_THROW(map.read(in2), std::exception) << count;
        Filter filter;
        // The three single bytes of a filter come first, so that the bad count lands where the
        // property count is read.
        CByteVectorInputStream in3(BytesOfHex(std::string("0000ff") + count + tail));
        EXPECT_THROW(filter.read(in3), std::exception) << count;
    }
    // A setting of unknown kind.
    GLogCapture log;
    FolderInfo unknown;
    // The first 22 bytes are those of a default folder info. Then come a count of 1, the key k and
    // value type 4, which the reader does not know.
    CByteVectorInputStream in(BytesOfHex(Hex(FolderInfo()).substr(0, 44) + "01000000" "ffff0100" "6b" "0400" "00000000"));
    EXPECT_THROW(unknown.read(in), std::exception);
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{"Variant not found - variant type = 4"});
}

// Random records of every value kind: the simulator reads what this codec
// writes, writes the same bytes back and prints the same dump.
TEST(RecordsCrossCheckTest, RandomRecordsAgreeWithTheSimulator)
{
    std::mt19937 rng(902);
    std::vector<std::string> hexes, dumps, kinds, requests;
    // Keeps the four lists in step, so that one index finds the kind, bytes, dump and request of a
    // sample. Kind names and hex digits need no escaping in the request.
    auto add = [&](const std::string& kind, const std::string& hex, const std::string& dump) {
        kinds.push_back(kind);
        hexes.push_back(hex);
        dumps.push_back(dump);
        requests.push_back("{\"op\":\"reencode\",\"kind\":\"" + kind + "\",\"hex\":\"" + hex + "\"}");
    };
    // The empty objects go in by hand so that they are tested whatever the generator draws.
    add("folder_info", Hex(FolderInfo()), FolderInfo().toString());
    add("change_list", Hex(LiteArray<Change>()), LiteArray<Change>().toString());
    for (int i = 0; i < 30; ++i) {
        FolderInfo info = RandomFolderInfo(rng);
        add("folder_info", Hex(info), info.toString());
        Record record = RandomRecord(rng);
        add("record", Hex(record), record.toString());
        Change change = RandomChange(rng);
        add("change", Hex(change), change.toString());
        LiteArray<Change> changes;
        for (unsigned n = rng() % 4; n > 0; --n)
            changes.add(RandomChange(rng));
        add("change_list", Hex(changes), changes.toString());
        LiteArray<FolderInfo> folders;
        for (unsigned n = rng() % 3; n > 0; --n)
            folders.add(RandomFolderInfo(rng));
        add("folder_info_list", Hex(folders), folders.toString());
    }
    GLogCapture quiet;
    // All requests go in one call, and the answers are matched to them by position, so the counts
    // must agree before the loop.
    const std::vector<std::string> answers = RunSyncProto(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        // An answer holds the number of bytes read, the bytes written again and the dump in hex.
        // For an empty record with key 9 it starts with ok 9 ffff01003900000000.
        const std::string expected = "ok " + std::to_string(hexes[i].size() / 2) + " " + hexes[i] + " " + HexOf(dumps[i]);
        EXPECT_EQ(answers[i], expected) << kinds[i] << "\n" << dumps[i];
        // And back: those bytes (the simulator's too, when they agree) read
        // here to the same record.
        const std::string again = BytesOfHex(hexes[i]);
        std::string rewritten;
        if (kinds[i] == "folder_info") {
            FolderInfo f;
            ReadHex(f, HexOf(again));
            rewritten = Hex(f);
        } else if (kinds[i] == "record") {
            Record r;
            ReadHex(r, HexOf(again));
            rewritten = Hex(r);
        } else if (kinds[i] == "change") {
            Change c;
            ReadHex(c, HexOf(again));
            rewritten = Hex(c);
        } else if (kinds[i] == "change_list") {
            LiteArray<Change> l;
            ReadHex(l, HexOf(again));
            rewritten = Hex(l);
        } else {
            // This last branch takes any kind not named above, so a new kind needs a branch of its
            // own before it.
            LiteArray<FolderInfo> l;
            ReadHex(l, HexOf(again));
            rewritten = Hex(l);
        }
        // A field lost or altered by the read shows up as different bytes, without comparing the
        // fields one by one.
        EXPECT_EQ(rewritten, hexes[i]) << kinds[i];
    }
}

}  // namespace
