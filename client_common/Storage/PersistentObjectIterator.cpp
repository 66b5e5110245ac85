#include "PersistentObjectIterator.h"

namespace {

const char kFile[] = "Storage/PersistentObjectIterator";

void DeleteKeyList(CVector<CMGString<char>*>* keys)
{
    if (keys) {
        keys->DeleteAll();
        delete keys;
    }
}

}  // namespace

CPersistentObjectIterator::CPersistentObjectIterator(CObjectPersistentStorage* storage)
    : m_Keys(nullptr), m_Storage(storage), m_Index(0), m_Count(0)
{
}

CPersistentObjectIterator::~CPersistentObjectIterator()
{
    DeleteKeyList(m_Keys);
}

CVector<CMGString<char>*>* CPersistentObjectIterator::MakeKeyList(long count)
{
    return new CVector<CMGString<char>*>(count > 0 ? static_cast<uint32_t>(count) : 0);
}

CVector<CMGString<char>*>* CSortedPersistentObjectIterator::MakeKeyList(long count)
{
    return new CVector<CMGString<char>*>(count > 0 ? static_cast<uint32_t>(count) : 0);
}

DSRESULT CPersistentObjectIterator::Reset()
{
    m_Index = 0;
    m_Count = 0;
    if (m_Storage == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    long count = 0;
    DSRESULT result = m_Storage->Count(&count);
    if (result != 0)
        return result;
    DeleteKeyList(m_Keys);
    m_Keys = MakeKeyList(count);
    result = m_Storage->EnumerateKeys(m_Keys);
    if (result == 0)
        m_Count = static_cast<long>(m_Keys->GetCount());
    return result;
}

DSRESULT CPersistentObjectIterator::Next(CPersistentObject& object)
{
    if (m_Keys == nullptr || m_Index >= m_Count)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    return Next(object, true);
}

DSRESULT CPersistentObjectIterator::Next(CPersistentObject& object, bool read)
{
    if (m_Keys == nullptr || m_Index >= m_Count)
        return DSREPORT(kFile, __LINE__, STORAGE_RECORDNOTREAD);
    CMGString<char>* key = nullptr;
    m_Keys->GetAt(static_cast<uint32_t>(m_Index), key);
    object.SetPersistentID(key);
    ++m_Index;
    return read ? m_Storage->Read(object) : 0;
}

DSRESULT CPersistentObjectIterator::Remove(CPersistentObject& object)
{
    if (m_Storage == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    // The object holds a copy of its key, so the key is found by its text.
    long position = -1;
    const CMGString<char>* id = object.GetPersistentID();
    for (uint32_t i = 0; m_Keys && id && i < m_Keys->GetCount(); ++i) {
        CMGString<char>* key = nullptr;
        m_Keys->GetAt(i, key);
        if (CMGString<char>::Equals(key, id)) {
            position = static_cast<long>(i);
            m_Keys->RemoveAt(i);
            delete key;
            break;
        }
    }
    DSRESULT result = m_Storage->Delete(object);
    if (position >= 0) {
        if (position < m_Index && m_Index > 0)
            --m_Index;
        if (m_Count > 0)
            --m_Count;
    }
    return result;
}
