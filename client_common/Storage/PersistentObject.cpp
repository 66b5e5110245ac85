#include "PersistentObject.h"

#include "StringPair.h"

CPersistentObject::CPersistentObject() : m_PersistentID(nullptr), m_Modified(1) {}

CPersistentObject::~CPersistentObject()
{
    delete m_PersistentID;
}

void CPersistentObject::GetIndexKey(CMGString<char>** key)
{
    if (key)
        *key = nullptr;
}

void CPersistentObject::SetPersistentID(const CMGString<char>* id)
{
    ReplaceOwnedString(m_PersistentID, id);
}

void CPersistentObject::AdoptPersistentID(CMGString<char>* id)
{
    if (id == m_PersistentID)
        return;
    delete m_PersistentID;
    m_PersistentID = id;
}

void CPersistentObject::SetField(int32_t& field, int32_t value)
{
    if (field != value) {
        field = value;
        m_Modified = 1;
    }
}

void CPersistentObject::SetField(uint8_t& field, uint8_t value)
{
    if (field != value) {
        field = value;
        m_Modified = 1;
    }
}

void CPersistentObject::SetField(CMGString<char>*& field, CMGString<char>* value)
{
    if (value == field)
        return;
    if (CMGString<char>::EqualsOptional(field, value)) {
        delete value;
        return;
    }
    delete field;
    field = value;
    m_Modified = 1;
}
