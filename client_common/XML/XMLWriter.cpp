#include "XMLWriter.h"

#include <stdio.h>
#include <string.h>

#include "StringBuffer.h"
#include "StringPtr.h"

namespace {

const char kFile[] = "XML/XMLWriter";

// Ampersands first, so the entities made later are not escaped again.
const struct {
    char character;
    const char* entity;
} kEntities[] = {
    {'&', "&amp;"}, {'\'', "&apos;"}, {'"', "&quot;"}, {'>', "&gt;"}, {'<', "&lt;"},
};

}  // namespace

CXMLWriter::CXMLWriter(CDTDImplementor* dtd, long initialCapacity, uint32_t options, CByteArrayOutputStream* out)
    : CGenericWriter(dtd, initialCapacity, options, out), m_Open('<'), m_Close('>'), m_Slash('/')
{
}

CXMLWriter::CXMLWriter(CDTDImplementor* dtd, uint32_t options, CByteArrayOutputStream* out)
    : CGenericWriter(dtd, options, out), m_Open('<'), m_Close('>'), m_Slash('/')
{
}

bool CXMLWriter::EscapeStringIfNeeded(const CMGString<char>* in, CMGString<char>*& out)
{
    CORVANE_ASSERT(out == nullptr, kFile, 33);
    if (in == nullptr)
        return false;
    char* text = nullptr;
    in->GetCopy(&text);
    CStringBuffer<char> escaped;
    bool replaced = false;
    for (const char* c = text ? text : ""; *c; ++c) {
        const char* entity = nullptr;
        for (const auto& e : kEntities)
            if (*c == e.character)
                entity = e.entity;
        if (entity) {
            escaped.Append(entity);
            replaced = true;
        } else {
            escaped.AppendChar(*c);
        }
    }
    delete[] text;
    out = in->IsNull() ? new CMGString<char>() : new CMGString<char>(escaped.GetPointer());
    return replaced;
}

DSRESULT CXMLWriter::WriteElement(CDTDImplementor* dtd, int32_t tag, bool isEnd, bool isEmpty, long rawSize,
                                  const CAttributeValues* attributes)
{
    if (dtd == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // A number without a name would make a nameless element that no reader
    // can match, so it is refused before anything is written or changed.
    const CMGString<char>* name = dtd->GetTagName(tag);
    if (name == nullptr)
        return DSREPORT(kFile, __LINE__, XML_DTDERROR);
    for (uint32_t i = 0; attributes && i < attributes->GetCount(); ++i) {
        int32_t number = -1;
        attributes->GetKeyAt(i, number);
        if (dtd->GetTagName(number) == nullptr)
            return DSREPORT(kFile, __LINE__, XML_DTDERROR);
    }
    bool changed = false;
    CDTDImplementor* parent = m_DTD;
    if (m_DTD == nullptr || m_DTD->GetDTDId() != dtd->GetDTDId()) {
        SetDTD(dtd);
        changed = true;
    }

    DSRESULT result = EmitByte(static_cast<unsigned char>(m_Open));
    if (result == 0 && isEnd)
        result = EmitByte(static_cast<unsigned char>(m_Slash));
    if (result == 0)
        result = Emit(CMGStringPtr<char>(*name).GetPointer());
    if (result == 0 && !isEnd && changed && !dtd->GetNamespace().IsEmpty()) {
        result = Emit(" xmlns='");
        if (result == 0)
            result = Emit(CMGStringPtr<char>(dtd->GetNamespace()).GetPointer());
        if (result == 0)
            result = Emit("'");
    }
    if (result == 0 && rawSize > 0) {
        char size[32];
        snprintf(size, sizeof size, " xmlsize='%ld'", rawSize);
        result = Emit(size);
    }
    for (uint32_t i = 0; result == 0 && attributes && i < attributes->GetCount(); ++i) {
        int32_t number = -1;
        CMGString<char>* value = nullptr;
        attributes->GetAt(i, number, value);
        result = EmitByte(' ');
        if (result == 0)
            result = Emit(CMGStringPtr<char>(*dtd->GetTagName(number)).GetPointer());
        if (result == 0)
            result = Emit("=\"");
        if (result == 0 && value) {
            CMGString<char>* escaped = nullptr;
            EscapeStringIfNeeded(value, escaped);
            result = Emit(CMGStringPtr<char>(*escaped).GetPointer());
            delete escaped;
        }
        if (result == 0)
            result = EmitByte('"');
    }
    if (result == 0 && isEmpty)
        result = EmitByte(static_cast<unsigned char>(m_Slash));
    if (result == 0)
        result = EmitByte(static_cast<unsigned char>(m_Close));
    if (result == 0 && !isEnd && !isEmpty)
        m_ParentDTDs.Push(parent);
    if (result == 0 && isEnd && !m_ParentDTDs.IsEmpty())
        m_ParentDTDs.Pop(&m_DTD);
    return result;
}

DSRESULT CXMLWriter::WriteStartElement(CDTDImplementor* dtd, int32_t tag)
{
    return WriteElement(dtd, tag, false, false, -1, nullptr);
}

DSRESULT CXMLWriter::WriteStartElementWithSize(CDTDImplementor* dtd, int32_t tag, long size)
{
    return WriteElement(dtd, tag, false, false, size, nullptr);
}

DSRESULT CXMLWriter::WriteEndElement(CDTDImplementor* dtd, int32_t tag)
{
    return WriteElement(dtd, tag, true, false, -1, nullptr);
}

DSRESULT CXMLWriter::WriteEmptyElement(CDTDImplementor* dtd, int32_t tag)
{
    return WriteElement(dtd, tag, false, true, -1, nullptr);
}

DSRESULT CXMLWriter::WriteText(const char* chars, long length)
{
    return Emit(chars, length);
}

DSRESULT CXMLWriter::WriteBytes(const unsigned char* bytes, long length)
{
    return Emit(bytes, length);
}

DSRESULT CXMLWriter::WriteStream(CInputStream* in)
{
    return CopyStream(in);
}

DSRESULT CXMLWriter::WriteCDATA(const char* chars, long length)
{
    DSRESULT result = Emit("<![CDATA[");
    if (result == 0)
        result = Emit(chars, length);
    if (result == 0)
        result = Emit("]]>");
    return result;
}

DSRESULT CXMLWriter::WriteCDATABytes(const unsigned char* bytes, long length)
{
    return WriteCDATA(reinterpret_cast<const char*>(bytes), length);
}

DSRESULT CXMLWriter::WriteInteger(long value)
{
    char digits[24];
    snprintf(digits, sizeof digits, "%ld", value);
    return Emit(digits);
}

DSRESULT CXMLWriter::WriteUnsigned(unsigned long value)
{
    char digits[24];
    snprintf(digits, sizeof digits, "%lu", value);
    return Emit(digits);
}
