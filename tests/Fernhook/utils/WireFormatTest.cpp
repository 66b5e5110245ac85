/*
 * Pins the byte layout of integers, character counts and the three string forms. Fixed hex
 * examples come first, then malformed, truncated and oversized input, then random texts. The
 * helpers write to and read from byte vectors in memory, and the same values go as JSON requests
 * to a second codec through RunSyncProto. Python's own codecs serve as a third opinion on the
 * random texts. Requests are gathered and sent in one batch, and answers are matched to them by
 * position, so the order of both lists must stay the same.
 */
#include "WireFormat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "SyncProtoPeer.h"

namespace {

// Each write made through this helper also checks that StringFormSize predicts the exact number of
// bytes, so tests that call it cover the size calculation too.
std::string Written(int form, const std::string& text)
{
    CByteVectorOutputStream out;
    WriteStringForm(out, text, form);
    EXPECT_EQ(out.Size(), StringFormSize(text, form)) << HexOf(text) << " form " << form;
    return out.Text();
}

// A nonzero maxPiece makes the stream hand out its bytes in small pieces, so the reader has to
// join values that are cut across reads.
std::string ReadBack(int form, const std::string& bytes, long maxPiece = 0)
{
    CByteVectorInputStream in(bytes, maxPiece);
    std::string text;
    ReadStringForm(in, text, form);
    return text;
}

// The text travels as hex, so quotes, control characters and bytes that are not UTF-8 need no JSON
// escaping.
std::string EncodeRequest(int form, const std::string& text)
{
    return "{\"op\":\"encode\",\"kind\":\"string\",\"form\":" + std::to_string(form) +
           ",\"text_hex\":\"" + HexOf(text) + "\"}";
}

// The form matters only for strings; the integer requests pass 0.
std::string DecodeRequest(const std::string& kind, int form, const std::string& bytes)
{
    return "{\"op\":\"decode\",\"kind\":\"" + kind + "\",\"form\":" + std::to_string(form) +
           ",\"hex\":\"" + HexOf(bytes) + "\"}";
}

// An encoder independent of the codec under test. U+20AC takes the three-byte branch: 0x20AC >> 12
// is 2, giving E2, the middle six bits are 2, giving 82, and the low six are 2C, giving AC.
// Surrogates are not checked here; the caller must not pass them.
std::string Utf8Of(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Texts of every sequence length, the code points around the 16-bit edge,
// and no NUL (the readers end a text at one).
std::string RandomText(std::mt19937& rng)
{
    // At most 40 characters of up to four bytes make 160 bytes, or 320 hex digits. The line buffer
    // in the check against Python's codecs relies on this bound, and its script relies on the
    // count fitting the short field.
    std::uniform_int_distribution<int> length(0, 40);
    // Kinds 4 and 5 both reach the default branch, so about a third of the characters come from
    // the edge list.
    std::uniform_int_distribution<int> kind(0, 5);
    std::string text;
    for (int i = length(rng); i > 0; --i) {
        uint32_t cp = 0;
        switch (kind(rng)) {
        case 0: cp = std::uniform_int_distribution<uint32_t>(1, 0x7F)(rng); break;
        case 1: cp = std::uniform_int_distribution<uint32_t>(0x80, 0x7FF)(rng); break;
        // Surrogates are drawn again, because they are halves of UTF-16 pairs and not characters
        // that UTF-8 may carry.
        case 2:
            do cp = std::uniform_int_distribution<uint32_t>(0x800, 0xFFFF)(rng);
            while (cp >= 0xD800 && cp <= 0xDFFF);
            break;
        case 3: cp = std::uniform_int_distribution<uint32_t>(0x10000, 0x10FFFF)(rng); break;
        default: {
            const uint32_t edges[] = {0xFFFE, 0xFFFF, 0x10000, 0xFFFD, 0x10FFFF};
            cp = edges[std::uniform_int_distribution<int>(0, 4)(rng)];
        }
        }
        text += Utf8Of(cp);
    }
    return text;
}

TEST(WireIntegersTest, LittleEndianOfEveryWidth)
{
    CByteVectorOutputStream out;
    WriteUInt8(out, 0xAB);
    WriteBool(out, true);
    WriteBool(out, false);
    WriteUInt16(out, 0x1234);
    WriteInt16(out, -2);
    WriteUInt32(out, 0x89ABCDEF);
    // The low word comes first in the arguments, so these two words read back as
    // 0x0807060504030201.
    WriteUInt64(out, 0x04030201, 0x08070605);
    EXPECT_EQ(HexOf(out.Text()), "ab01003412feffefcdab890102030405060708");

    CByteVectorInputStream in(out.Bytes(), 3);  // pieces smaller than the values
    EXPECT_EQ(ReadUInt8(in), 0xAB);
    EXPECT_TRUE(ReadBool(in));
    EXPECT_FALSE(ReadBool(in));
    EXPECT_EQ(ReadUInt16(in), 0x1234);
    EXPECT_EQ(ReadInt16(in), -2);
    EXPECT_EQ(ReadUInt32(in), 0x89ABCDEFu);
    EXPECT_EQ(ReadUInt64(in), 0x0807060504030201ull);
    // A byte of 2 shows that a bool is true for more than the value 1. The explicit length fixes
    // the text at three bytes.
    CByteVectorInputStream two(std::string("\x02\xFF\xFF", 3));
    EXPECT_TRUE(ReadBool(two));
    EXPECT_EQ(ReadUInt16(two), 0xFFFF);  // unsigned: no sign extension

    // The peer answers a decode with the bytes used and the value in decimal, and an encode with
    // the bytes in hex. 578437695752307201 is 0x0807060504030201 and 2309737967 is 0x89ABCDEF, so
    // these are the values checked above.
    const std::vector<std::string> answers = RunSyncProto({
        DecodeRequest("u64", 0, BytesOfHex("0102030405060708")),
        DecodeRequest("i16", 0, BytesOfHex("feff")),
        "{\"op\":\"encode\",\"kind\":\"u32\",\"value\":2309737967}",
    });
    EXPECT_EQ(answers, (std::vector<std::string>{"ok 8 578437695752307201", "ok 2 -2",
                                                 "ok efcdab89"}));
}

TEST(WireIntegersTest, CharCountTakesTheLongFieldFromFFFF)
{
    // FFFF in the short field announces a 32-bit count after it. The count 0xFFFF can therefore
    // not use the short field itself, and 0xFFFE is the largest that takes two bytes.
    struct { uint32_t count; std::string hex; } cases[] = {
        {0, "0000"}, {0xFFFE, "feff"}, {0xFFFF, "ffffffff0000"}, {0xFFFFFFFF, "ffffffffffff"}};
    for (const auto& c : cases) {
        CByteVectorOutputStream out;
        WriteCharCount(out, c.count);
        EXPECT_EQ(HexOf(out.Text()), c.hex);
        CByteVectorInputStream in(out.Bytes());
        EXPECT_EQ(ReadCharCount(in), c.count);
    }
    CByteVectorInputStream small(BytesOfHex("ffff05000000"));
    EXPECT_EQ(ReadCharCount(small), 5u);  // a long field may hold a small count
}

// Every example of the byte layout, for the C++ codec and the simulator's.
TEST(WireStringsTest, ByteExamplesInBothCodecs)
{
    // The shortest text whose count needs the long field in form 0.
    const std::string big(0xFFFF, 'a');
    // Forms 0 and 1 count characters, not bytes: C3 A9 is one character, so the count is 1. Form 1
    // puts FFFF before its 16-bit count. Form 2 holds a 32-bit byte length, then UTF-16 units and
    // a zero unit that the length includes. U+1F600 becomes D83D DE00, so its length is 4 + 2 = 6.
    struct { int form; std::string text; std::string hex; } cases[] = {
        {0, "", "0000"},
        {1, "", "ffff0000"},
        {2, "", "020000000000"},
        {0, "\xC3\xA9", "0100c3a9"},
        {1, "\xC3\xA9", "ffff0100c3a9"},
        {2, "\xC3\xA9", "04000000e9000000"},
        {2, "\xF0\x9F\x98\x80", "060000003dd800de0000"},
        {2, "A\xEF\xBF\xBF", "060000004100ffff0000"},
        {0, big, "ffffffff0000" + HexOf(big)},
    };
    std::vector<std::string> requests;
    for (const auto& c : cases) {
        EXPECT_EQ(HexOf(Written(c.form, c.text)), c.hex) << HexOf(c.text) << " form " << c.form;
        EXPECT_EQ(ReadBack(c.form, BytesOfHex(c.hex)), c.text);
        requests.push_back(EncodeRequest(c.form, c.text));
    }
    const std::vector<std::string> answers = RunSyncProto(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], "ok " + cases[i].hex) << i;
}

TEST(WireStringsTest, Utf16ReadEndsAtTheFirstZeroUnit)
{
    // The length covers the zero unit, but the text does not keep it. In the next case the units
    // after the first zero are dropped, and a length of 0 is accepted as an empty text although
    // the writer sends 2.
    EXPECT_EQ(ReadBack(2, BytesOfHex("0400000041000000")), "A");
    EXPECT_EQ(ReadBack(2, BytesOfHex("080000004100000042000000")), "A");
    EXPECT_EQ(ReadBack(2, BytesOfHex("00000000")), "");
    std::string text = "kept:";
    CByteVectorInputStream in(BytesOfHex("0100c3a9"));
    ReadUtf8String(in, text);
    EXPECT_EQ(text, "kept:\xC3\xA9");  // readers append
    // Forms 0 and 1 end the text at a NUL byte among the characters.
    EXPECT_EQ(ReadBack(0, BytesOfHex("0300410042")), "A");
    // Their continuation bytes travel unchecked.
    EXPECT_EQ(ReadBack(1, BytesOfHex("ffff0100c341")), "\xC3\x41");
}

// Malformed input is refused by both codecs.
TEST(WireStringsTest, MalformedInputIsRefusedByBothCodecs)
{
    // The form 0 cases and the last one have a count of 1 followed by a byte that cannot start a
    // character: 80 is a continuation byte, C0 and C1 could only start overlong sequences, and F5
    // and FF lie beyond the last valid lead, F4.
    struct { int form; std::string hex; } cases[] = {
        {1, "feff0000"},                // marker other than FFFF
        {1, "ffffffff"},                // marked count FFFF
        {2, "0100000041"},              // L = 1
        {2, "03000000410000"},          // odd L
        {2, "0400000000dc0000"},        // lone low surrogate
        {2, "0400000041003dd8"},        // high surrogate at the end
        {2, "060000003dd841000000"},    // high surrogate without its low unit
        {0, "0100c0"}, {0, "010080"}, {0, "0100c1"}, {0, "0100f5"}, {0, "0100ff"},
        {1, "ffff0100c0"},
    };
    std::vector<std::string> requests;
    for (const auto& c : cases) {
        EXPECT_THROW(ReadBack(c.form, BytesOfHex(c.hex)), std::exception) << c.hex;
        requests.push_back(DecodeRequest("string", c.form, BytesOfHex(c.hex)));
    }
    const std::vector<std::string> answers = RunSyncProto(requests);
    ASSERT_EQ(answers.size(), requests.size());
    // Only the prefix is compared, since the wording of the peer's message is not part of the
    // contract.
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i].substr(0, 6), "error ") << cases[i].hex << ": " << answers[i];
}

TEST(WireStringsTest, RefusedWritesLeaveTheStreamUntouched)
{
    // Form 1 has no long count field, so 0xFFFF characters are refused there while form 0 can
    // carry them. Form 2 has to decode each character to make UTF-16, so it also refuses a bad
    // continuation byte.
    struct { int form; std::string text; } cases[] = {
        {1, std::string(0xFFFF, 'a')},  // too long for the marked form
        {0, "ab\xC0"},                  // C0 cannot lead
        {0, "a\xE2\x82"},               // sequence announced past the end
        {1, "\xF5\x80\x80\x80"},
        {2, "\xC3\x41"},                // bad continuation byte
        {2, "\xE2\x82"},
    };
    for (const auto& c : cases) {
        CByteVectorOutputStream out;
        // These two bytes stand for a message already begun. The size must still be 2 after the
        // throw, so a text has to be checked in full before its first byte is written.
        WriteUInt16(out, 7);
        EXPECT_THROW(WriteStringForm(out, c.text, c.form), std::exception) << HexOf(c.text);
        EXPECT_EQ(out.Size(), 2u);
        EXPECT_THROW(StringFormSize(c.text, c.form), std::exception) << HexOf(c.text);
    }
    EXPECT_THROW(Utf8CharCount("\xF0\x9F\x98"), std::exception);
    // Ten bytes, with one character of each sequence length from one to four.
    EXPECT_EQ(Utf8CharCount("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
}

// A text that comes in pieces is counted as a whole one is, wherever the
// pieces are cut: inside a character, inside a run of plain bytes, at a
// byte that cannot lead, or short of the last character's end.
TEST(WireStringsTest, CountingInPiecesAgreesWithTheWholeText)
{
    struct CountCase {
        std::string text;
        long count;  // -1: refused
    };
    // Some literals are split after an escape because a hex escape would otherwise swallow
    // following letters such as a or b. In the second case 7 + 1 + 8 + 1 + 16 + 1 + 2 gives 36
    // characters, with plain runs shorter than, equal to and longer than eight bytes.
    const CountCase cases[] = {
        {"plain ASCII text, long enough for runs of eight", 47},
        {"abcdefg\xC3\xA9" "abcdefgh\xE2\x82\xAC" "abcdefghijklmnop\xF0\x9F\x98\x80xy", 36},
        {"\xC3\x41" "bcdefghijk", 11},       // a lead takes the next byte, whatever it is
        {"abcdefghij\xC0" "abcdefghij", -1},  // C0 cannot lead
        {"abcdefghijklmnop\xE2\x82", -1},    // cut short
        {"", 0},
    };
    for (const CountCase& c : cases) {
        if (c.count >= 0) {
            EXPECT_EQ(Utf8CharCount(c.text), static_cast<size_t>(c.count)) << HexOf(c.text);
        } else {
            EXPECT_THROW(Utf8CharCount(c.text), std::exception) << HexOf(c.text);
        }
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            // Two cuts make three pieces, some of them empty. The counter has to remember an
            // unfinished character from one piece to the next.
            for (size_t second = cut; second <= c.text.size(); second += 3) {
                CUtf8Counter counter;
                counter.Add(c.text.data(), cut);
                counter.Add(c.text.data() + cut, second - cut);
                counter.Add(c.text.data() + second, c.text.size() - second);
                uint64_t count = 0;
                // The results of Add are not looked at, so a bad lead byte in an early piece must
                // still make Finish return false, as must a text that ends inside a character.
                const bool whole = counter.Finish(count);
                EXPECT_EQ(whole, c.count >= 0) << HexOf(c.text) << " cut " << cut << ", " << second;
                // The count is compared only when both sides accept the text; a disagreement has
                // already been reported above.
                if (whole && c.count >= 0) {
                    EXPECT_EQ(count, static_cast<uint64_t>(c.count)) << HexOf(c.text) << " cut " << cut << ", "
                                                                     << second;
                }
            }
        }
    }
}

TEST(WireStringsTest, DecodeCharAdvancesByTheSequence)
{
    const std::string text = "\xE2\x82\xAC" "b";
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.data());
    size_t remaining = text.size();
    // The call moves the cursor and lowers the remaining length through its arguments: three bytes
    // here, then one. With nothing remaining it throws, so callers test the length before they
    // decode.
    EXPECT_EQ(Utf8DecodeChar(cursor, remaining), 0x20ACu);
    EXPECT_EQ(remaining, 1u);
    EXPECT_EQ(Utf8DecodeChar(cursor, remaining), static_cast<uint32_t>('b'));
    EXPECT_EQ(remaining, 0u);
    EXPECT_THROW(Utf8DecodeChar(cursor, remaining), std::exception);
}

// Every value cut at every offset fails without reading past its bytes.
TEST(WireStringsTest, TruncationAtEveryOffsetFails)
{
    std::vector<std::pair<int, std::string>> samples;  // form -1: integers
    for (int form = 0; form <= 2; ++form)
        samples.push_back({form, Written(form, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z")});
    // This sample has the long count field and 65541 bytes in all.
    samples.push_back({0, Written(0, std::string(0xFFFF, 'q'))});
    CByteVectorOutputStream integers;
    WriteUInt64(integers, 1, 2);
    samples.push_back({-1, integers.Text()});
    for (const auto& sample : samples) {
        // The cut stays below the full size, so at least one byte is missing. The long sample is
        // cut every 997 bytes, which makes 66 cuts instead of 65541.
        for (size_t cut = 0; cut < sample.second.size();
             cut += sample.second.size() > 100 ? 997 : 1) {
            for (long piece : {0L, 1L}) {
                CByteVectorInputStream in(sample.second.substr(0, cut), piece);
                std::string text;
                if (sample.first < 0)
                    EXPECT_THROW(ReadUInt64(in), std::exception) << cut;
                else
                    EXPECT_THROW(ReadStringForm(in, text, sample.first), std::exception)
                        << "form " << sample.first << " cut " << cut;
            }
        }
    }
}

// A length or count from the peer reserves nothing: a 4 GiB form-2 length or
// a 2^32-1 character count on a few bytes fails at the stream's end.
TEST(WireStringsTest, HugeLengthsOnShortMessagesFailCheaply)
{
    // Pairs of x make the valid unit 0x7878, neither zero nor a surrogate, so nothing but the
    // missing bytes can end this read.
    EXPECT_THROW(ReadBack(2, BytesOfHex("ffffffff") + std::string(16, 'x')), std::exception);
    EXPECT_THROW(ReadBack(0, BytesOfHex("ffffffffffff") + std::string(10, 'x')), std::exception);
}

// A mail body travels in form 0: its characters are read in pieces, not one
// read of the message stream each, and pieces that cut a character still
// give the text whole.
TEST(WireStringsTest, Utf8FormsReadInPiecesNotCharacterByCharacter)
{
    std::mt19937 rng(9);
    std::string text;
    // The loop stops at no more than 60159 bytes, which keeps the count below 0xFFFF. A target
    // beyond that limit could make form 1 refuse the text.
    while (text.size() < 60000)
        text += RandomText(rng);
    for (int form : {0, 1}) {
        const std::string bytes = Written(form, text);
        // Pieces of 4093 bytes need about 15 reads for the whole text and can end in the middle of
        // a character.
        for (long piece : {0L, 4093L}) {
            CByteVectorInputStream in(bytes, piece);
            std::string read;
            ReadStringForm(in, read, form);
            EXPECT_EQ(read, text) << "form " << form << " piece " << piece;
            // Reading in blocks must not take bytes beyond the text, nor leave any behind.
            EXPECT_TRUE(in.AtEnd());
            // The text holds at least 15000 characters, so one read for each would far exceed this
            // limit.
            EXPECT_LT(in.ReadSizes().size(), 100u) << "form " << form << " piece " << piece;
        }
    }
}

// Random texts: the C++ bytes decode in the simulator and in Python's own
// UTF-16/UTF-8 codecs, and the simulator's bytes read back in C++.
TEST(WireStringsTest, RandomTextsCrossCheckWithThePeers)
{
    // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
    std::mt19937 rng(51);
    std::vector<std::string> texts;
    for (int i = 0; i < 150; ++i)
        texts.push_back(RandomText(rng));
    std::vector<std::string> requests;
    std::vector<std::string> written;
    for (const std::string& text : texts) {
        for (int form = 0; form <= 2; ++form) {
            // Each written value adds two requests. Value i belongs to text i / 3 and form i % 3;
            // its decode answer is at 2 * i and its encode answer at 2 * i + 1. With i = 7 that is
            // text 2, form 1, answers 14 and 15.
            written.push_back(Written(form, text));
            requests.push_back(DecodeRequest("string", form, written.back()));
            requests.push_back(EncodeRequest(form, text));
        }
    }
    const std::vector<std::string> answers = RunSyncProto(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (size_t i = 0; i < written.size(); ++i) {
        const std::string& text = texts[i / 3];
        int form = static_cast<int>(i % 3);
        // The size in the answer shows that the peer used up all the bytes, not just that it found
        // the right text.
        EXPECT_EQ(answers[2 * i],
                  "ok " + std::to_string(written[i].size()) + " " + HexOf(text))
            << "form " << form;
        // Stops the test here, so that the text of an error answer is not decoded as hex below.
        ASSERT_EQ(answers[2 * i + 1].substr(0, 3), "ok ");
        std::string peerBytes = BytesOfHex(answers[2 * i + 1].substr(3));
        EXPECT_EQ(ReadBack(form, peerBytes, 5), text) << "form " << form;
    }

    // Python's standard codecs on the same bytes.
    std::string script =
        "import struct, sys\n"
        "for line in sys.stdin:\n"
        "    form, data = line.split()\n"
        "    data = bytes.fromhex(data)\n"
        "    if form == '2':\n"
        "        (n,) = struct.unpack('<I', data[:4])\n"
        "        assert n == len(data) - 4 and data[-2:] == b'\\0\\0'\n"
        "        text = data[4:-2].decode('utf-16-le')\n"
        "    else:\n"
        "        skip = 2 if form == '0' else 4\n"
        "        (count,) = struct.unpack('<H', data[skip - 2:skip])\n"
        "        text = data[skip:].decode('utf-8')\n"
        "        assert len(text) == count\n"
        "    print(text.encode('utf-8').hex())\n";
    std::string path = std::string(getenv("CORVANED_ROOT")) + "/stdlib-check";
    {
        // The file is closed at the end of the block, before Python opens it. Even an empty text
        // has header bytes, so each line has the two fields the script splits.
        std::ofstream file(path);
        for (size_t i = 0; i < written.size(); ++i)
            file << (i % 3) << ' ' << HexOf(written[i]) << "\n";
    }
    std::string scriptPath = path + ".py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // when Python starts. Running it from a file keeps its quotes away from the shell.
    std::ofstream(scriptPath) << script;
    FILE* pipe = popen((std::string(CORVANE_PYTHON) + " " + scriptPath + " < " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    for (size_t i = 0; i < written.size(); ++i) {
        char line[1024] = {0};
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr) << i;
        std::string hex(line);
        // For an empty text the line is only a newline: the search finds nothing, npos + 1 wraps
        // to 0 and the whole line is erased.
        hex.erase(hex.find_last_not_of('\n') + 1);
        EXPECT_EQ(hex, HexOf(texts[i / 3])) << "form " << i % 3;
    }
    // A failed assert in the script ends Python with a nonzero status, which shows up here.
    EXPECT_EQ(pclose(pipe), 0);
}

}  // namespace
