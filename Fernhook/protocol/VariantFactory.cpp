/*
 * Creates, reads, writes and copies values by their type code. ReadVariant finds the code in the
 * table, creates an empty value, sets its string form and lets it read itself; WriteVariant sends
 * the code and lets the value write itself. clone chooses the class in a switch of its own, so a
 * new type needs both a table row and a case there.
 */
#include "VariantFactory.h"

#include <glib.h>

#include "ArrayVariant.h"
#include "ByteArrayVariant.h"
#include "DateVariant.h"

namespace {

template <typename V>
CVariant* Create()
{
    // The caller owns the bare pointer; ReadVariant puts it into a unique_ptr at once.
    return new V();
}

template <typename V>
std::unique_ptr<CVariant> CopyOf(const CVariant& value)
{
    // The cast is unchecked and relies on the type code naming the object's real class, so two
    // classes must not share a code.
    return std::unique_ptr<CVariant>(new V(static_cast<const V&>(value)));
}

}  // namespace

// The row count is fixed in the header: with fewer rows than that the rest would be zeroed, with a
// null create.
const VariantFactoryEntry VariantFactoryTable[kVariantFactoryRows] = {
    {VariantType::Empty, Create<CEmptyVariant>},
    {VariantType::Short, Create<TVariant<short>>},
    {VariantType::Int, Create<TVariant<int>>},
    {VariantType::Double, Create<TVariant<double>>},
    {VariantType::Date, Create<CDateVariant>},
    {VariantType::String, Create<CStringVariant>},
    {VariantType::Bool, Create<TVariant<bool>>},
    {VariantType::UChar, Create<TVariant<unsigned char>>},
    {VariantType::ShortArray, Create<TArrayVariant<short>>},
    {VariantType::IntArray, Create<TArrayVariant<int>>},
    {VariantType::DoubleArray, Create<TArrayVariant<double>>},
    {VariantType::DateArray, Create<CDateArrayVariant>},
    {VariantType::StringArray, Create<CStringArrayVariant>},
    {VariantType::BoolArray, Create<TArrayVariant<bool>>},
    {VariantType::ByteArray, Create<CByteArrayVariant>},
};

std::unique_ptr<CVariant> ReadVariant(CMGInputStream& in, int selector)
{
    uint16_t type = ReadUInt16(in);
    std::unique_ptr<CVariant> value;
    for (const VariantFactoryEntry& entry : VariantFactoryTable) {
        if (entry.type == type) {
            value.reset(entry.create());
            break;
        }
    }
    if (!value) {
        g_warning("Variant not found - variant type = %x", static_cast<unsigned>(type));
        ThrowMalformed();
    }
    // The form has to be set before read, which parses by it. Arrays of strings get form 2
    // whatever the selector says, and other types ignore the selector.
    if (type == VariantType::String)
        value->setEncoding(selector);
    else if (type == VariantType::StringArray)
        value->setEncoding(2);
    // If read raises, the unique_ptr frees the half-read value and the caller gets nothing.
    value->read(in);
    return value;
}

void WriteVariant(CMGOutputStream& out, const CVariant& value)
{
    // getSize does not count these two bytes: an int reports 4 and takes 6 here.
    WriteUInt16(out, static_cast<uint16_t>(value.getType()));
    value.write(out);
}

std::unique_ptr<CVariant> CVariant::clone() const
{
    switch (getType()) {
    case VariantType::Empty:
        return CopyOf<CEmptyVariant>(*this);
    case VariantType::Short:
        return CopyOf<TVariant<short>>(*this);
    case VariantType::Int:
        return CopyOf<TVariant<int>>(*this);
    case VariantType::Double:
        return CopyOf<TVariant<double>>(*this);
    case VariantType::Date:
        return CopyOf<CDateVariant>(*this);
    case VariantType::String:
        // The copy keeps the selector and shares the text's file instead of duplicating it.
        return CopyOf<CStringVariant>(*this);
    case VariantType::Bool:
        return CopyOf<TVariant<bool>>(*this);
    case VariantType::UChar:
        return CopyOf<TVariant<unsigned char>>(*this);
    case VariantType::ShortArray:
        return CopyOf<TArrayVariant<short>>(*this);
    case VariantType::IntArray:
        return CopyOf<TArrayVariant<int>>(*this);
    case VariantType::DoubleArray:
        return CopyOf<TArrayVariant<double>>(*this);
    case VariantType::DateArray:
        return CopyOf<CDateArrayVariant>(*this);
    case VariantType::StringArray:
        return CopyOf<CStringArrayVariant>(*this);
    case VariantType::BoolArray:
        return CopyOf<TArrayVariant<bool>>(*this);
    case VariantType::ByteArray:
        return CopyOf<CByteArrayVariant>(*this);
    default:
        ThrowMalformed();
    }
}
