/*
 * Turns typed values into the mail store's text and back. VariantToStoreText picks the text form
 * by the value's type, and StoreTextToVariant undoes it for the type code it is given, since the
 * text does not record its own type. Elements of string arrays and byte arrays pass through the
 * byte escape, while a plain string is stored as it is. A kind added to one switch needs its
 * counterpart in the other.
 */
#include "StoreText.h"

#include <limits.h>
#include <stdlib.h>

#include <vector>

#include "ArrayVariant.h"
#include "ByteArrayVariant.h"
#include "DateVariant.h"
#include "StringUtils.h"

namespace {

const char kSeparator = '^';
const unsigned char kEscape = 0x01;

// Adding 1 to these four gives 0x01, 0x02, 0x28 and 0x5F, so an escaped text never holds a NUL, a
// quote or the separator. A new byte here must keep that true.
bool NeedsEscape(unsigned char c)
{
    return c == 0x00 || c == 0x01 || c == 0x27 || c == 0x5E;
}

std::vector<std::string> Pieces(const std::string& text)
{
    // Splits only; the pieces are still escaped where the kind uses the escape.
    std::vector<std::string> pieces;
    SplitString(text, pieces, kSeparator, 0);
    return pieces;
}

// Each element's text, then the separator.
template <typename Elements, typename Text>
std::string JoinElements(const Elements& elements, Text text)
{
    // The separator follows the last element too: 3 and -5 give "3^-5^", and an empty array gives
    // the empty text.
    std::string joined;
    for (const auto& element : elements) {
        joined += text(element);
        joined += kSeparator;
    }
    return joined;
}

}  // namespace

std::string EscapeStoreText(const unsigned char* bytes, size_t length)
{
    std::string escaped;
    // The worst case, where each byte needs the escape.
    escaped.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        if (NeedsEscape(bytes[i])) {
            escaped.push_back(static_cast<char>(kEscape));
            // For example, 0x5E is stored as 0x01 0x5F.
            escaped.push_back(static_cast<char>(bytes[i] + 1));
        } else {
            escaped.push_back(static_cast<char>(bytes[i]));
        }
    }
    return escaped;
}

size_t UnescapeStoreText(const std::string& text, std::string& output)
{
    // The output is emptied before the text is searched, so the two must not be the same string.
    output.clear();
    size_t end = text.find('\0');
    if (end == std::string::npos)
        end = text.size();
    for (size_t i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == kEscape) {
            // The terminator is never an escaped byte.
            if (i + 1 >= end)
                break;
            // 0x01 0x5F gives 0x5E again. The byte cannot be 0 here, as the loop ends at the first
            // NUL, so the subtraction does not wrap.
            c = static_cast<unsigned char>(text[++i]) - 1;
        }
        output.push_back(static_cast<char>(c));
    }
    return output.size();
}

std::string VariantToStoreText(const CVariant& value)
{
    switch (value.getType()) {
    case VariantType::Int:
        return value.toString();
    case VariantType::Date:
        return value.toString();
    case VariantType::String:
        // Not escaped, and StoreTextToVariant does not unescape it either.
        return static_cast<const CStringVariant&>(value).getString();
    case VariantType::Bool:
        return static_cast<const TVariant<bool>&>(value).getValue() ? "1" : "0";
    case VariantType::IntArray:
        return JoinElements(static_cast<const TArrayVariant<int>&>(value).getElements(),
                            [](int element) { return std::to_string(element); });
    case VariantType::DateArray:
        return JoinElements(static_cast<const CDateArrayVariant&>(value).getElements(),
                            [](const CDateVariant& element) { return element.toString(); });
    case VariantType::BoolArray:
        return JoinElements(static_cast<const TArrayVariant<bool>&>(value).getElements(),
                            [](unsigned char element) { return element ? "1" : "0"; });
    case VariantType::StringArray: {
        std::string text;
        for (const CStringVariant& element :
             static_cast<const CStringArrayVariant&>(value).getElements()) {
            const std::string& s = element.getString();
            // Each element is escaped before its separator is added, so a "^" left in the text can
            // only be the end of an element.
            text += EscapeStoreText(reinterpret_cast<const unsigned char*>(s.data()), s.size());
            text += kSeparator;
        }
        return text;
    }
    case VariantType::ByteArray: {
        int32_t length = 0;
        std::unique_ptr<unsigned char[]> bytes =
            static_cast<const CByteArrayVariant&>(value).allocBuf(length);
        // No buffer gives the empty text, which comes back as a byte array of length 0.
        return bytes ? EscapeStoreText(bytes.get(), static_cast<size_t>(length)) : std::string();
    }
    default:
        return std::string();
    }
}

std::unique_ptr<CVariant> StoreTextToVariant(int type, const std::string& text)
{
    switch (type) {
    case VariantType::Int:
        return std::unique_ptr<CVariant>(new TVariant<int>(ParseDecimalInt(text)));
    case VariantType::Date:
        // An empty text is time 0 and is not given to the date parser.
        if (text.empty())
            return std::unique_ptr<CVariant>(new CDateVariant(static_cast<int64_t>(0)));
        return std::unique_ptr<CVariant>(new CDateVariant(text));
    case VariantType::String:
        return std::unique_ptr<CVariant>(new CStringVariant(text, 0));
    case VariantType::Bool:
        return std::unique_ptr<CVariant>(new TVariant<bool>(ParseDecimalInt(text) != 0));
    case VariantType::IntArray: {
        // An empty array was stored as the empty text, so it comes back as none and not as an
        // empty array. Callers must expect the null.
        if (text.empty())
            return nullptr;
        std::vector<int> elements;
        for (const std::string& piece : Pieces(text))
            elements.push_back(ParseDecimalInt(piece));
        return std::unique_ptr<CVariant>(
            new TArrayVariant<int>(elements.data(), static_cast<int>(elements.size())));
    }
    case VariantType::DateArray: {
        if (text.empty())
            return nullptr;
        std::vector<CDateVariant> elements;
        for (const std::string& piece : Pieces(text))
            elements.push_back(CDateVariant(piece));
        return std::unique_ptr<CVariant>(new CDateArrayVariant(elements));
    }
    case VariantType::BoolArray: {
        // Unlike the other arrays, an empty text is an empty array.
        std::vector<std::string> pieces = Pieces(text);
        // A plain array because vector<bool> has no bool pointer to hand over. The spare element
        // keeps it from having length 0 when there are no pieces.
        std::unique_ptr<bool[]> elements(new bool[pieces.size() + 1]);
        for (size_t i = 0; i < pieces.size(); ++i)
            elements[i] = ParseDecimalInt(pieces[i]) != 0;
        return std::unique_ptr<CVariant>(
            new TArrayVariant<bool>(elements.get(), static_cast<int>(pieces.size())));
    }
    case VariantType::StringArray: {
        if (text.empty())
            return nullptr;
        std::unique_ptr<CStringArrayVariant> array(new CStringArrayVariant());
        // Split first, unescape after: the other way round, a "^" inside an element would cut it
        // in two.
        for (const std::string& piece : Pieces(text)) {
            std::string element;
            UnescapeStoreText(piece, element);
            array->add(CStringVariant(element, 2));
        }
        return array;
    }
    case VariantType::ByteArray: {
        std::string bytes;
        UnescapeStoreText(text, bytes);
        // The length is passed on as int32_t, so a longer text gives none instead of a wrapped
        // length.
        if (bytes.size() > static_cast<size_t>(INT32_MAX))
            return nullptr;
        return std::unique_ptr<CVariant>(
            new CByteArrayVariant(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int32_t>(bytes.size())));
    }
    default:
        return nullptr;
    }
}
