#include "StackImplementor.h"

#include "InputStream.h"

namespace {

const char kFile[] = "XML/StackImplementor";

// The number of the name in the DTD, or -1.
int32_t LookUp(const CDTDImplementor* dtd, const CMGString<char>& name)
{
    int32_t number = -1;
    if (dtd)
        dtd->GetTagNumber(name, &number);
    return number;
}

}  // namespace

CStackImplementor::CStackImplementor(CDTDImplementor* dtd) : m_DTDs(1), m_Tags(new CStack<CTag*>())
{
    if (dtd)
        m_DTDs.Add(dtd);
}

CStackImplementor::~CStackImplementor()
{
    m_Tags->DeleteAll();
    delete m_Tags;
    while (m_DTDs.GetCount() > 0)
        m_DTDs.RemoveAt(m_DTDs.GetCount() - 1);
}

DSRESULT CStackImplementor::StartElementByName(CDTDImplementor* dtd, const CMGString<char>& name,
                                               CAttributes* attributes)
{
    int32_t number = LookUp(dtd, name);
    if (number < 0)
        return DSREPORT(kFile, 64, XML_DTDERROR);
    return StartElement(dtd, number, attributes);
}

DSRESULT CStackImplementor::EmptyElementByName(CDTDImplementor* dtd, const CMGString<char>& name,
                                               CAttributes* attributes)
{
    int32_t number = LookUp(dtd, name);
    if (number < 0)
        return DSREPORT(kFile, 46, XML_BADCODEPAGE);
    return EmptyElement(dtd, number, attributes);
}

DSRESULT CStackImplementor::StartElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes)
{
    m_Tags->Push(new CEmptyTag(dtd, tag, attributes));
    return 0;
}

DSRESULT CStackImplementor::EmptyElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes)
{
    // An empty element cannot end the parse: its done flag is its own.
    bool done = false;
    return Process(*m_Tags, new CEmptyTag(dtd, tag, attributes), &done);
}

DSRESULT CStackImplementor::EndElementByName(CDTDImplementor* dtd, const CMGString<char>& name, bool* done)
{
    CTag* open = nullptr;
    DSRESULT result = m_Tags->Pop(&open);
    if (result != 0)
        return result;
    int32_t number = LookUp(open->GetDTD(), name);
    if (number < 0) {
        delete open;
        return DSREPORT(kFile, 98, XML_DTDERROR);
    }
    if (dtd == nullptr || open->GetDTD()->GetDTDId() != dtd->GetDTDId() || open->GetTag() != number) {
        delete open;
        return DSREPORT(kFile, 90, XML_TAGBLOCKFORMAT);
    }
    return Process(*m_Tags, open, done);
}

DSRESULT CStackImplementor::EndElement(bool* done)
{
    CTag* open = nullptr;
    DSRESULT result = m_Tags->Pop(&open);
    if (result != 0)
        return result;
    return Process(*m_Tags, open, done);
}

DSRESULT CStackImplementor::Value(CXMLValue* value)
{
    CTag* open = nullptr;
    if (m_Tags->IsEmpty()) {
        delete value;
        return DSREPORT(kFile, 167, XML_TAGBLOCKFORMAT);
    }
    m_Tags->Pop(&open);
    m_Tags->Push(new CValueTag(open->GetDTD(), open->GetTag(), open->GetAttributes(), value));
    delete open;
    return 0;
}

DSRESULT CStackImplementor::ByteValue(CByteArray* bytes)
{
    if (m_Tags->IsEmpty()) {
        delete bytes;
        return DSREPORT(kFile, 147, XML_TAGBLOCKFORMAT);
    }
    CXMLValue* value = CXMLValue::FromBytes(bytes ? bytes->GetData() : nullptr, bytes ? bytes->GetLength() : 0);
    delete bytes;
    return Value(value);
}

CDTDImplementor* CStackImplementor::SelectDTD(int32_t codePage, const char* publicId)
{
    for (uint32_t i = 0; i < m_DTDs.GetCount(); ++i) {
        CDTDImplementor* dtd = nullptr;
        m_DTDs.GetAt(i, dtd);
        if (dtd->MatchesCodePage(codePage) && (publicId == nullptr || dtd->MatchesPublicId(publicId)))
            return dtd;
    }
    return nullptr;
}

CDTDImplementor* CStackImplementor::SelectDTDByNamespace(const CMGString<char>& nameSpace)
{
    for (uint32_t i = 0; i < m_DTDs.GetCount(); ++i) {
        CDTDImplementor* dtd = nullptr;
        m_DTDs.GetAt(i, dtd);
        if (dtd->MatchesNamespace(nameSpace))
            return dtd;
    }
    return nullptr;
}

CDTDImplementor* CStackImplementor::FindDTD(const char* publicId)
{
    for (uint32_t i = 0; i < m_DTDs.GetCount(); ++i) {
        CDTDImplementor* dtd = nullptr;
        m_DTDs.GetAt(i, dtd);
        if (publicId == nullptr || dtd->MatchesPublicId(publicId))
            return dtd;
    }
    return nullptr;
}

CDTDImplementor* CStackImplementor::CurrentDTD()
{
    CDTDImplementor* dtd = nullptr;
    if (m_DTDs.GetCount() > 0)
        m_DTDs.GetAt(0, dtd);
    return dtd;
}

DSRESULT CStackImplementor::ReadOpaque(CInputStream*, long)
{
    return DSREPORT(kFile, 191, SYSTEM_NOT_IMPLEMENTED);
}
