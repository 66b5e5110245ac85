// Document types, parsed tags and values, the stack handler and the element
// tree.
#include <gtest/gtest.h>

#include <memory>

#include "RecordingHandler.h"
#include "StringBuffer.h"
#include "Tag.h"
#include "XMLElement.h"
#include "XMLValue.h"

namespace {

std::string Text(const CMGString<char>* s)
{
    return CRecordingHandler::Text(s);
}

TEST(DTDImplementorTest, MapsNamesAndNumbersBothWays)
{
    CDTDImplementor dtd("urn:x", "-//X//EN", 3, 9);
    dtd.AddTag("zeta", 5);
    dtd.AddTag("alpha", 6);
    dtd.AddTag("mid", 6);
    dtd.AddTag("zeta", 7);  // a name again takes the new number

    int32_t number = 0;
    EXPECT_EQ(dtd.GetTagNumber("zeta", &number), 0);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(dtd.GetTagNumber("absent", &number), 0);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(dtd.GetTagNumber(CMGString<char>(), &number), 0);
    EXPECT_EQ(number, -1);
    // The first entry in name order with the number.
    EXPECT_EQ(Text(dtd.GetTagName(6)), "alpha");
    EXPECT_EQ(dtd.GetTagName(5), nullptr);
    EXPECT_EQ(dtd.GetTagName(42), nullptr);

    std::unique_ptr<char[]> publicId(dtd.GetPublicId());
    EXPECT_STREQ(publicId.get(), "-//X//EN");
    EXPECT_TRUE(dtd.MatchesPublicId("-//X//EN"));
    EXPECT_FALSE(dtd.MatchesPublicId(nullptr));
    EXPECT_TRUE(dtd.MatchesNamespace(CMGString<char>("urn:x")));
    EXPECT_FALSE(dtd.MatchesNamespace(CMGString<char>()));
    EXPECT_TRUE(dtd.MatchesCodePage(3));

    CDTDImplementor bare(nullptr, nullptr, 0, 1);
    EXPECT_EQ(std::unique_ptr<char[]>(bare.GetPublicId()).get(), nullptr);
    EXPECT_TRUE(bare.MatchesPublicId(nullptr));
    EXPECT_FALSE(bare.MatchesPublicId(""));
    EXPECT_TRUE(bare.MatchesNamespace(CMGString<char>()));
}

TEST(TagTest, KindsAnswerAsTheirKind)
{
    TestDTDs dtds;
    CAttributes given;
    given.SetAt(new CMGString<char>("x"), new CMGString<char>("1"));
    given.SetAt(new CMGString<char>("a"), new CMGString<char>("2"));
    CEmptyTag empty(&dtds.main, 5, &given);
    // The pairs moved; the given list stays, empty.
    EXPECT_EQ(given.GetCount(), 0u);
    ASSERT_NE(empty.GetAttributes(), nullptr);
    EXPECT_EQ(Text(empty.GetAttributes()->Find("x")), "1");
    EXPECT_EQ(Text(empty.GetAttributes()->Find("a")), "2");
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(Text(std::unique_ptr<CMGString<char>>(empty.GetString()).get()), "");
    EXPECT_EQ(empty.GetInteger(), -1);
    EXPECT_EQ(empty.GetByteArray(), nullptr);

    CListTag list(&dtds.main, 9, nullptr);
    EXPECT_EQ(list.GetAttributes(), nullptr);
    list.AddChild(new CEmptyTag(&dtds.main, 6, nullptr));
    EXPECT_TRUE(list.IsList());
    EXPECT_EQ(list.GetString(), nullptr);
    EXPECT_EQ(list.GetChildAt(0)->GetTag(), 6);
    EXPECT_EQ(list.GetChildAt(1), nullptr);

    CTag plain(&dtds.main, 5, nullptr);
    EXPECT_EQ(plain.GetString(), nullptr);
    EXPECT_EQ(plain.GetNumber(), -1);
}

struct IntegerCase {
    const char* name;
    std::string bytes;
    bool text;
    long expected;
};

class ValueIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(ValueIntegerTest, ReadsTheNumber)
{
    const IntegerCase& c = GetParam();
    std::unique_ptr<CXMLValue> value(c.text
                                         ? CXMLValue::FromText(c.bytes.data(), static_cast<long>(c.bytes.size()))
                                         : CXMLValue::FromBytes(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                                static_cast<long>(c.bytes.size())));
    CValueTag tag(nullptr, 5, nullptr, value.release());
    EXPECT_EQ(tag.GetInteger(), c.expected);
    EXPECT_EQ(tag.GetNumber(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValueIntegerTest,
    testing::Values(
        IntegerCase{"TextDigits", "42", true, 42}, IntegerCase{"TextSpacesSign", " \t-17xyz", true, -17},
        IntegerCase{"TextNone", "abc", true, 0}, IntegerCase{"TextEmpty", "", true, 0},
        IntegerCase{"TextHuge", "99999999999", true, INT32_MAX}, IntegerCase{"BinaryDigits", "123", false, 123},
        IntegerCase{"BinaryDigitLetter", "1a", false, -1}, IntegerCase{"BinaryEmpty", "", false, 0},
        IntegerCase{"BinaryUpToNul", std::string("7\0x", 3), false, 7}, IntegerCase{"BinaryNegative", "-5", false, -5},
        IntegerCase{"BinaryDashAlone", "-", false, -1}, IntegerCase{"BinarySmallest", "-2147483648", false, INT32_MIN},
        IntegerCase{"BinaryBelowSmallest", "-2147483649", false, -1},
        IntegerCase{"BinaryNegativeLetter", "-4x", false, -1}, IntegerCase{"BinaryTooBig", "2147483648", false, -1}),
    [](const testing::TestParamInfo<IntegerCase>& info) { return info.param.name; });

TEST(XMLValueTest, TextValuesLeaveTheirNulOut)
{
    std::unique_ptr<CXMLValue> text(CXMLValue::FromText("abc", 3));
    EXPECT_TRUE(text->IsText());
    EXPECT_EQ(text->GetBytes().GetLength(), 4);
    std::unique_ptr<CByteArray> bytes(text->ToByteArray());
    EXPECT_EQ(StringOf(*bytes), "abc");
    EXPECT_EQ(Text(std::unique_ptr<CMGString<char>>(text->GetString()).get()), "abc");

    std::unique_ptr<CXMLValue> binary(CXMLValue::FromBytes(reinterpret_cast<const unsigned char*>("a\0b"), 3));
    std::unique_ptr<CByteArray> raw(binary->ToByteArray());
    EXPECT_EQ(StringOf(*raw), std::string("a\0b", 3));
    // A string ends at the NUL.
    EXPECT_EQ(Text(std::unique_ptr<CMGString<char>>(binary->GetString()).get()), "a");
    std::unique_ptr<CXMLValue> empty(CXMLValue::FromText(nullptr, 0));
    EXPECT_EQ(Text(std::unique_ptr<CMGString<char>>(empty->GetString()).get()), "");
}

class StackImplementorTest : public testing::Test {
protected:
    TestDTDs m_DTDs;
    CRecordingHandler m_Handler{&m_DTDs.main};
    bool m_Done = false;
};

TEST_F(StackImplementorTest, ContentReplacesTheOpenTag)
{
    CAttributes attributes;
    attributes.SetAt(new CMGString<char>("x"), new CMGString<char>("1"));
    ASSERT_EQ(m_Handler.StartElementByName(&m_DTDs.main, CMGString<char>("item"), &attributes), 0);
    ASSERT_EQ(m_Handler.Value(CXMLValue::FromText("first", 5)), 0);
    ASSERT_EQ(m_Handler.Value(CXMLValue::FromText("text", 4)), 0);
    EXPECT_EQ(m_Handler.OpenTags(), 1u);
    ASSERT_EQ(m_Handler.EndElementByName(&m_DTDs.main, CMGString<char>("item"), &m_Done), 0);
    ASSERT_EQ(m_Handler.EmptyElementByName(&m_DTDs.main, CMGString<char>("name"), nullptr), 0);
    EXPECT_EQ(m_Handler.m_Lines, (std::vector<std::string>{"7:6 (x=1) =\"text\"", "7:7!"}));
    EXPECT_EQ(m_Handler.OpenTags(), 0u);
}

TEST_F(StackImplementorTest, ByteValueAndNumberedElements)
{
    ASSERT_EQ(m_Handler.StartElement(&m_DTDs.main, 8, nullptr), 0);
    CByteArray* bytes = new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>("9z")), 2, true);
    ASSERT_EQ(m_Handler.ByteValue(bytes), 0);
    ASSERT_EQ(m_Handler.EndElement(&m_Done), 0);
    EXPECT_EQ(m_Handler.m_Lines, (std::vector<std::string>{"7:8 =\"9z\""}));
}

TEST_F(StackImplementorTest, DoneFlagOnlyFromEndElements)
{
    m_Handler.m_DoneAt = 7;
    ASSERT_EQ(m_Handler.EmptyElement(&m_DTDs.main, 7, nullptr), 0);
    ASSERT_EQ(m_Handler.StartElement(&m_DTDs.main, 7, nullptr), 0);
    EXPECT_FALSE(m_Done);
    ASSERT_EQ(m_Handler.EndElement(&m_Done), 0);
    EXPECT_TRUE(m_Done);
}

struct Misuse {
    const char* name;
    DSRESULT expected;
    uint32_t openAfter;
};

class StackImplementorMisuseTest : public StackImplementorTest, public testing::WithParamInterface<Misuse> {
protected:
    DSRESULT Run(const std::string& which)
    {
        CMGString<char> item("item"), name("name"), unknown("nope");
        if (which == "WrongEnd") {
            m_Handler.StartElementByName(&m_DTDs.main, item, nullptr);
            return m_Handler.EndElementByName(&m_DTDs.main, name, &m_Done);
        }
        if (which == "EndOfOtherDTD") {
            m_Handler.StartElementByName(&m_DTDs.main, item, nullptr);
            return m_Handler.EndElementByName(&m_DTDs.other, item, &m_Done);
        }
        if (which == "UnknownEnd") {
            m_Handler.StartElementByName(&m_DTDs.main, item, nullptr);
            return m_Handler.EndElementByName(&m_DTDs.main, unknown, &m_Done);
        }
        if (which == "EndOnEmpty")
            return m_Handler.EndElementByName(&m_DTDs.main, item, &m_Done);
        if (which == "NumberedEndOnEmpty")
            return m_Handler.EndElement(&m_Done);
        if (which == "ValueOnEmpty")
            return m_Handler.Value(CXMLValue::FromText("x", 1));
        if (which == "ByteValueOnEmpty")
            return m_Handler.ByteValue(new CByteArray(3L));
        if (which == "UnknownStart")
            return m_Handler.StartElementByName(&m_DTDs.main, unknown, nullptr);
        if (which == "UnknownEmpty")
            return m_Handler.EmptyElementByName(&m_DTDs.main, unknown, nullptr);
        if (which == "StartWithoutDTD")
            return m_Handler.StartElementByName(nullptr, item, nullptr);
        return m_Handler.ReadOpaque(nullptr, 3);
    }
};

TEST_P(StackImplementorMisuseTest, FailsAndFreesWhatItPopped)
{
    // Leaks of a popped tag or a refused value show under the sanitizer.
    EXPECT_EQ(Run(GetParam().name), GetParam().expected);
    EXPECT_EQ(m_Handler.OpenTags(), GetParam().openAfter);
    EXPECT_TRUE(m_Handler.m_Lines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, StackImplementorMisuseTest,
    testing::Values(Misuse{"WrongEnd", XML_TAGBLOCKFORMAT, 0}, Misuse{"EndOfOtherDTD", XML_TAGBLOCKFORMAT, 0},
                    Misuse{"UnknownEnd", XML_DTDERROR, 0}, Misuse{"EndOnEmpty", SYSTEM_STACKEMPTY, 0},
                    Misuse{"NumberedEndOnEmpty", SYSTEM_STACKEMPTY, 0}, Misuse{"ValueOnEmpty", XML_TAGBLOCKFORMAT, 0},
                    Misuse{"ByteValueOnEmpty", XML_TAGBLOCKFORMAT, 0}, Misuse{"UnknownStart", XML_DTDERROR, 0},
                    Misuse{"UnknownEmpty", XML_BADCODEPAGE, 0}, Misuse{"StartWithoutDTD", XML_DTDERROR, 0},
                    Misuse{"ReadOpaque", SYSTEM_NOT_IMPLEMENTED, 0}),
    [](const testing::TestParamInfo<Misuse>& info) { return info.param.name; });

TEST_F(StackImplementorTest, SelectsItsOwnDTD)
{
    EXPECT_EQ(m_Handler.CurrentDTD(), &m_DTDs.main);
    EXPECT_EQ(m_Handler.SelectDTD(1, nullptr), &m_DTDs.main);
    EXPECT_EQ(m_Handler.SelectDTD(1, "-//TEST//DTD T 1.0//EN"), &m_DTDs.main);
    EXPECT_EQ(m_Handler.SelectDTD(1, "-//OTHER//EN"), nullptr);
    EXPECT_EQ(m_Handler.SelectDTD(2, nullptr), nullptr);
    EXPECT_EQ(m_Handler.SelectDTDByNamespace(CMGString<char>("urn:test")), &m_DTDs.main);
    EXPECT_EQ(m_Handler.SelectDTDByNamespace(CMGString<char>("urn:other")), nullptr);
    EXPECT_EQ(m_Handler.FindDTD(nullptr), &m_DTDs.main);
    EXPECT_EQ(m_Handler.FindDTD("-//OTHER//EN"), nullptr);
    EXPECT_FALSE(m_Handler.WantsOpaqueStream());

    CRecordingHandler none(nullptr);
    EXPECT_EQ(none.CurrentDTD(), nullptr);
    EXPECT_EQ(none.FindDTD(nullptr), nullptr);
}

TEST_F(StackImplementorTest, TagsLeftOpenGoWithTheHandler)
{
    auto* handler = new CRecordingHandler(&m_DTDs.main);
    CAttributes attributes;
    attributes.SetAt(new CMGString<char>("k"), new CMGString<char>("v"));
    handler->StartElement(&m_DTDs.main, 5, &attributes);
    handler->StartElement(&m_DTDs.main, 6, nullptr);
    handler->Value(CXMLValue::FromText("x", 1));
    delete handler;  // the sanitizer reports any tag or value left behind
}

TEST(XMLElementTest, SerializesTheTree)
{
    CXMLElement root(3);
    CAttributes attributes;
    attributes.SetAt(new CMGString<char>("a"), new CMGString<char>("b"));
    attributes.SetAt(new CMGString<char>("n"), nullptr);
    attributes.SetAt(nullptr, new CMGString<char>("skipped"));
    root.SetAttributes(&attributes);
    auto* child = new CXMLElement(4);
    child->SetValue(CMGString<char>("x"));
    root.AddChild(child);
    CStringBuffer<char> out;
    root.Serialize(out);
    EXPECT_STREQ(out.GetPointer(), "<3 a=\"b\"><4>x</4></3>");
}

TEST(XMLElementTest, FindsChildrenAndAttributes)
{
    CXMLElement root(1);
    for (int tag : {2, 3, 2, 2})
        root.AddChild(new CXMLElement(tag));
    root.GetChildAt(2)->SetValue(CMGString<char>("second two"));
    EXPECT_EQ(root.GetChildCount(), 4u);
    EXPECT_EQ(root.CountChildren(2), 3u);
    EXPECT_EQ(root.FindFirstChild(2), root.GetChildAt(0));
    EXPECT_EQ(Text(&static_cast<const CMGString<char>&>(root.FindChild(2, 1)->GetValue())), "second two");
    EXPECT_EQ(root.FindChild(2, 3), nullptr);
    EXPECT_EQ(root.FindFirstChild(9), nullptr);
    EXPECT_EQ(root.GetChildAt(4), nullptr);
    EXPECT_TRUE(root.GetValue().IsEmpty());

    CAttributes first, second;
    first.SetAt(new CMGString<char>("k"), new CMGString<char>("old"));
    second.SetAt(new CMGString<char>("k"), new CMGString<char>("new"));
    root.SetAttributes(&first);
    root.SetAttributes(&second);
    EXPECT_EQ(Text(root.GetAttribute("k")), "new");
    EXPECT_EQ(root.GetAttribute("absent"), nullptr);
    EXPECT_EQ(root.GetAttribute(nullptr), nullptr);
    CMGString<char> out("kept");
    root.GetAttributeValue(out, "absent");
    EXPECT_EQ(Text(&out), "kept");
    root.GetAttributeValue(out, "k");
    EXPECT_EQ(Text(&out), "new");
}

}  // namespace
