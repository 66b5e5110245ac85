/*
 * Tests the stream copies, the Base64 encoder and the splitter by running them on string streams
 * and comparing the output with fixed texts. The Base64 results are also compared with Python's,
 * which reads the same inputs as hex lines from a file under CORVANED_ROOT, so that variable must
 * be set before the run.
 */
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "StringUtils.h"
#include "SyncProtoPeer.h"

namespace {

struct Converted {
    std::string text;
    std::streamsize count;
};

// The default n of 1 MiB is far above the test texts, so only a case that passes n is cut by it.
// The count is what the copy returns: the LFs that gained a CR.
Converted LfToCrLf(const std::string& input, std::streamsize chunk, std::streamsize n = 1 << 20)
{
    std::istringstream in(input);
    std::ostringstream out;
    std::streamsize count = CopyStreamLfToCrLf(in, out, n, chunk);
    return {out.str(), count};
}

TEST(CopyStreamTest, LoneLineFeedsBecomeCrLfAcrossReads)
{
    Converted plain = LfToCrLf("a\nb\r\nc", 4096);
    EXPECT_EQ(plain.text, "a\r\nb\r\nc");
    EXPECT_EQ(plain.count, 1);

    // The CR ends the first read of two bytes, its LF starts the second.
    Converted split = LfToCrLf("a\r\nb", 2);
    EXPECT_EQ(split.text, "a\r\nb");
    EXPECT_EQ(split.count, 0);

    const std::string mixed = "\n\nx\r\n\r\r\n\n\ry\n";
    const std::string expected = "\r\n\r\nx\r\n\r\r\n\r\n\ry\r\n";
    // Each chunk size cuts the text elsewhere, yet the result must not change. Four LFs have no CR
    // before them; a CR without an LF is copied as it is.
    for (std::streamsize chunk : {1, 2, 3, 4096}) {
        Converted c = LfToCrLf(mixed, chunk);
        EXPECT_EQ(c.text, expected) << chunk;
        EXPECT_EQ(c.count, 4) << chunk;
    }
    EXPECT_EQ(LfToCrLf("a\nb\nc", 2, 3).text, "a\r\nb");  // at most n bytes
}

TEST(CopyStreamTest, CopiesAtMostNAndReturnsWhatWasLeft)
{
    std::istringstream in("0123456789");
    std::ostringstream out;
    EXPECT_EQ(CopyStream(in, out, 4, 3), 0);
    EXPECT_EQ(out.str(), "0123");
    // Six bytes are left in the stream, so 94 of the 100 asked for stay uncopied.
    EXPECT_EQ(CopyStream(in, out, 100, 4), 94);
    EXPECT_EQ(out.str(), "0123456789");
    std::istringstream empty("");
    EXPECT_EQ(CopyStream(empty, out, 5, 2), 5);
}

// Python's base64 module as the peer.
TEST(Base64EncodeStreamTest, EqualsPythonOnRandomInputs)
{
    std::mt19937 rng(64);
    std::string inputs = std::string(getenv("CORVANED_ROOT")) + "/b64-inputs";
    std::vector<std::string> ours;
    {
        // The block closes the file, so all lines are flushed before the shell command reads it.
        std::ofstream file(inputs);
        // Lengths 0 to 20 in steps of one cover each remainder modulo 3, hence each padding; then
        // steps of 37 lead up to 982.
        for (int length = 0; length <= 1000; length += length < 20 ? 1 : 37) {
            std::string data;
            for (int i = 0; i < length; ++i)
                data.push_back(static_cast<char>(rng() & 0xFF));
            std::istringstream in(data);
            std::ostringstream out;
            EXPECT_TRUE(Base64EncodeStream(in, out));
            ours.push_back(out.str());
            // An empty input is sent as a dash, which the script strips before decoding and prints
            // again for an empty result.
            file << (data.empty() ? "-" : HexOf(data)) << "\n";
        }
    }
    std::string command = std::string(CORVANE_PYTHON) +
                          " -c \"import base64, sys\n"
                          "for l in sys.stdin: print(base64.b64encode(bytes.fromhex(l.strip().strip('-'))).decode() or '-')\" < " +
                          inputs;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    for (const std::string& text : ours) {
        // The longest input, 982 bytes, gives 1312 characters, so a line fits.
        char line[2048] = {0};
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        std::string expected(line);
        expected.erase(expected.find_last_not_of('\n') + 1);
        EXPECT_EQ(text.empty() ? "-" : text, expected);
    }
    EXPECT_EQ(pclose(pipe), 0);

    std::istringstream abc("abc"), ab("ab"), a("a");
    std::ostringstream o1, o2, o3;
    Base64EncodeStream(abc, o1);
    Base64EncodeStream(ab, o2);
    Base64EncodeStream(a, o3);
    EXPECT_EQ(o1.str() + " " + o2.str() + " " + o3.str(), "YWJj YWI= YQ==");
}

TEST(Base64EncodeStreamTest, ReportsABadOutput)
{
    std::istringstream in("abc");
    std::ostringstream out;
    out.setstate(std::ios::failbit);
    EXPECT_FALSE(Base64EncodeStream(in, out));
}

TEST(SplitAtDelimitersTest, NeverYieldsAnEmptyPiece)
{
    using Parts = std::vector<std::string>;
    // Each character of the delimiter text splits by itself: in "a, b,c" the comma and the space
    // are two delimiters with nothing between them.
    struct { std::string text; std::string delimiters; Parts expected; } cases[] = {
        {";a;;b;", ";", {"a", "b"}},
        {"", ";", {}},
        {";;;", ";", {}},
        {"a, b,c", ", ", {"a", "b", "c"}},
        {"whole", ";", {"whole"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitAtDelimiters(c.text, c.delimiters), c.expected) << c.text;
}

}  // namespace
