#include "DTDImplementor.h"

#include <string.h>

#include "StringPtr.h"

CDTDImplementor::CDTDImplementor(const char* nameSpace, const char* publicId, int32_t codePage, int32_t dtdId)
    : m_Namespace(nameSpace), m_PublicId(nullptr), m_CodePage(codePage), m_DTDId(dtdId), m_Tags(10)
{
    CMGString<char>::String_Copy(&m_PublicId, publicId);
}

CDTDImplementor::~CDTDImplementor()
{
    delete[] m_PublicId;
}

DSRESULT CDTDImplementor::AddTag(const char* name, int32_t number)
{
    if (name == nullptr)
        return DSREPORT("XML/DTDImplementor", __LINE__, SYSTEM_NULLPOINTER);
    m_Tags.SetAt(new CMGString<char>(name), number);
    return 0;
}

DSRESULT CDTDImplementor::GetTagNumber(const CMGString<char>& name, int32_t* number) const
{
    if (number == nullptr)
        return DSREPORT("XML/DTDImplementor", __LINE__, SYSTEM_NULLPOINTER);
    *number = -1;
    CMGString<char>* key = const_cast<CMGString<char>*>(&name);
    int32_t found = -1;
    if (!name.IsNull() && m_Tags.Lookup(key, found) == 0)
        *number = found;
    return 0;
}

DSRESULT CDTDImplementor::GetTagNumber(const char* name, int32_t* number) const
{
    return GetTagNumber(CMGString<char>(name), number);
}

const CMGString<char>* CDTDImplementor::GetTagName(int32_t number) const
{
    for (uint32_t i = 0; i < m_Tags.GetCount(); ++i) {
        int32_t value = -1;
        m_Tags.GetValueAt(i, value);
        if (value == number) {
            CMGString<char>* name = nullptr;
            m_Tags.GetKeyAt(i, name);
            return name;
        }
    }
    return nullptr;
}

char* CDTDImplementor::GetPublicId() const
{
    char* copy = nullptr;
    CMGString<char>::String_Copy(&copy, m_PublicId);
    return copy;
}

const char* CDTDImplementor::PublicIdText() const
{
    return m_PublicId;
}

bool CDTDImplementor::MatchesNamespace(const CMGString<char>& nameSpace) const
{
    return m_Namespace.Equals(nameSpace);
}

bool CDTDImplementor::MatchesPublicId(const char* publicId) const
{
    if (m_PublicId == nullptr || publicId == nullptr)
        return m_PublicId == publicId;
    return strcmp(m_PublicId, publicId) == 0;
}
