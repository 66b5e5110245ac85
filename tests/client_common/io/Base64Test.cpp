#include "Base64.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <random>
#include <string>

#include "ByteArrayOutputStream.h"
#include "FileText.h"

namespace {

std::string Text(const CByteArray* array)
{
    if (array == nullptr || array->GetLength() == 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(array->GetData()),
                       static_cast<size_t>(array->GetLength()));
}

// An array whose buffer is exactly the bytes, so a read past them is caught.
CByteArray* Array(const std::string& bytes)
{
    return new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                          static_cast<long>(bytes.size()), true);
}

std::string Encode(const std::string& bytes)
{
    CBase64Encoder encoder;
    CByteArray* in = Array(bytes);
    CByteArray* out = nullptr;
    EXPECT_EQ(encoder.Encode(in, &out), 0);
    std::string text = Text(out);
    delete out;
    delete in;
    return text;
}

std::string Decode(const std::string& text, long* length = nullptr)
{
    CByteArray* in = Array(text);
    CByteArray* out = nullptr;
    long n = CBase64::Decode(in, &out);
    if (length)
        *length = n;
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(out ? out->GetLength() : -1, n);
    std::string bytes = Text(out);
    delete out;
    delete in;
    return bytes;
}

std::string RunCommand(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe == nullptr)
        return output;
    char buffer[1024];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

std::string RandomBytes(size_t n, std::mt19937& generator)
{
    std::string bytes(n, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(generator() & 0xFF);
    return bytes;
}

TEST(Base64Test, KnownEncodingsAndDecodings)
{
    struct { std::string bytes; const char* text; } cases[] = {
        {"\xFB\xFF", "+-8="},
        {"\xFF\xFF\xFF", "----"},
        {"\xFB\xEF\xBE", "++++"},
        {"ab", "YWI="},
        {std::string(1, '\0'), "AA=="},
        {"", ""},
        {"abc", "YWJj"},
        {"a", "YQ=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.bytes), c.text) << c.text;
        EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
    }
    EXPECT_EQ(Encode(std::string(57, 'x')).size(), 76u);
    EXPECT_EQ(Encode(std::string(58, 'x')).size(), 80u);
    EXPECT_EQ(Encode(std::string(58, 'x')).find('\n'), std::string::npos);
}

// Characters outside the alphabet are not skipped: each counts as 0 and
// keeps its place in the group.
TEST(Base64Test, DecoderTakesForeignCharactersAsZero)
{
    struct { const char* text; std::string bytes; } cases[] = {
        {"////", std::string(3, '\0')},
        {"YW*=", Decode("YWA=")},
        {"YW I", Decode("YWAI")},
        {"YWI=\nYWI=", "ab" + Decode("AYWI")},
        // Pads alone give nothing rather than taking decoded bytes back.
        {"YWJj====", "abc"},
        {"====YWJj", "abc"},
        {"=AAA", std::string(2, '\0')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
}

// A short last group decodes from the characters that are there; a single
// trailing character is ignored.
TEST(Base64Test, ShortLastGroupIsReadWithinTheText)
{
    struct { const char* text; std::string bytes; } cases[] = {
        {"YQ", "a"}, {"YWI", "ab"}, {"YWJjYQ", "abca"}, {"YWJjYWI", "abcab"},
        {"Y", ""}, {"YWJjY", "abc"}, {"YWJjY", "abc"}, {"Y=", ""}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
}

TEST(Base64Test, DecodesInPlaceWithoutTouchingSharers)
{
    CByteArray* in = Array("YWJjZGVm");
    CByteArray sharer(*in);
    CByteArray* out = nullptr;
    EXPECT_EQ(CBase64::Decode(in, &out), 6);
    EXPECT_EQ(Text(out), "abcdef");
    EXPECT_EQ(Text(in).substr(0, 6), "abcdef");
    EXPECT_EQ(Text(&sharer), "YWJjZGVm");
    delete out;
    delete in;
    EXPECT_EQ(CBase64::Decode(nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(Base64Test, EncoderCountsConsumedInputBytes)
{
    CBase64Encoder encoder;
    CByteArrayOutputStream out;
    const unsigned char data[] = "0123456789";
    ASSERT_EQ(encoder.EncodeTo(data, 10, &out), 0);
    EXPECT_EQ(out.GetCount(), 10);
    CMGString<char>* text = out.ToString();
    EXPECT_TRUE(text->Equals("MDEyMzQ1Njc4OQ=="));
    delete text;
    CByteArray* empty = nullptr;
    ASSERT_EQ(encoder.Encode(nullptr, &empty), 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetLength(), 0);
    delete empty;
}

// Only the character for 63 differs between the two alphabets.
TEST(Base64Test, StandardAlphabetSpellsSixtyThreeAsSlash)
{
    CBase64Encoder encoder;
    const unsigned char data[] = {0xFB, 0xFF, 0xBF, 0xFF};
    CByteArrayOutputStream standard;
    ASSERT_EQ(encoder.EncodeTo(data, 4, &standard, CBase64::Alphabet::Standard), 0);
    CMGString<char>* text = standard.ToString();
    EXPECT_TRUE(text->Equals("+/+//w=="));
    delete text;
    CByteArrayOutputStream program;
    ASSERT_EQ(encoder.EncodeTo(data, 4, &program), 0);
    text = program.ToString();
    EXPECT_TRUE(text->Equals("+-+--w=="));
    delete text;
}

TEST(Base64Test, SingletonIsMadeAndDestroyed)
{
    EXPECT_EQ(CBase64Encoder::Initialize(), 0);
    ASSERT_EQ(CBase64Encoder::CreateInstance(), 0);
    ASSERT_NE(CBase64Encoder::GetInstance(), nullptr);
    CBase64Encoder::DestroyInstance();
    EXPECT_EQ(CBase64Encoder::GetInstance(), nullptr);
    EXPECT_EQ(CBase64Encoder::Terminate(), 0);
}

// coreutils and Python's base64 as peers, with '/' spelled '-'.
TEST(Base64Test, AgreesWithCoreutilsAndPythonForEveryLengthTo200)
{
    std::string dir = std::string(getenv("CORVANED_ROOT")) + "/base64";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    std::mt19937 generator(20261212);
    std::string texts;
    for (size_t n = 0; n <= 200; ++n) {
        std::string bytes = RandomBytes(n, generator);
        std::string file = dir + "/in" + std::to_string(n);
        WriteFileText(file, bytes);
        std::string expected = RunCommand("base64 -w0 < " + file + " | tr '/' '-'");
        std::string encoded = Encode(bytes);
        EXPECT_EQ(encoded, expected) << "length " << n;
        EXPECT_EQ(Decode(encoded), bytes) << "length " << n;
        texts += encoded + "\n";
    }
    // Python decodes every text of the encoder to the bytes it came from.
    WriteFileText(dir + "/texts", texts);
    WriteFileText(dir + "/peer.py", R"(
import base64, sys
d = sys.argv[1]
texts = open(d + "/texts").read().split("\n")[:201]
bad = [n for n, t in enumerate(texts)
       if base64.b64decode(t, altchars=b"+-", validate=True) != open(d + "/in%d" % n, "rb").read()]
print("bad", bad)
)");
    EXPECT_EQ(RunCommand(std::string(CORVANE_PYTHON) + " " + dir + "/peer.py " + dir), "bad []\n");
}

}  // namespace
