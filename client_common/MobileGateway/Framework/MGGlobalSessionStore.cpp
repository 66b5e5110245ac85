/*
 * Keeps the framework's global sessions in the base cache's list and beside it an index by GID and
 * a count per member, so look-ups need no walk. Add and RemoveAt change the list first and the
 * index after it; Remove and ReleaseElement end in RemoveAt. The index holds plain pointers, good
 * only while the list holds the session. The key is worked out anew on removal, so a session's GID
 * must not change while it is stored.
 */
#include "MGGlobalSessionStore.h"

#include "Assert.h"
#include "StringPtr.h"

// The leading letter keeps the three cases apart: a GID whose text is "N" becomes "TN" and cannot
// meet the null string's "N".
std::string CMGGlobalSessionStore::KeyOf(const CMGString<char>* gid)
{
    if (gid == nullptr)
        return std::string("A");
    CMGStringPtr<char> text(*gid);
    if (text.GetPointer() == nullptr)
        return std::string("N");
    return std::string("T") + text.GetPointer();
}

int CMGGlobalSessionStore::IndexOf(const CMGGlobalSession* globalSession) const
{
    return Holds(globalSession) ? Find(globalSession) : -1;
}

int CMGGlobalSessionStore::FirstIndexOf(const std::string& key) const
{
    for (uint32_t i = 0; i < GetCount(); ++i) {
        CRefPtr<CMGGlobalSession> item;
        GetAt(i, item);
        if (item && KeyOf(item->GetGID()) == key)
            return static_cast<int>(i);
    }
    return -1;
}

int CMGGlobalSessionStore::Add(const CRefPtr<CMGGlobalSession>& globalSession)
{
    int added = Base::Add(globalSession);
    if (!added || !globalSession)
        return added;
    // emplace leaves an existing entry alone, so m_First stays with the earlier holder and only
    // the count grows.
    ++m_Members[globalSession.Get()];
    Entry& entry = m_ByGID.emplace(KeyOf(globalSession->GetGID()), Entry{globalSession.Get(), 0}).first->second;
    ++entry.m_Count;
    return added;
}

void CMGGlobalSessionStore::Unindex(CMGGlobalSession* globalSession)
{
    auto member = m_Members.find(globalSession);
    if (member != m_Members.end() && --member->second == 0)
        m_Members.erase(member);
    const std::string key = KeyOf(globalSession->GetGID());
    auto found = m_ByGID.find(key);
    if (found == m_ByGID.end())
        return;
    if (--found->second.m_Count == 0) {
        m_ByGID.erase(found);
        return;
    }
    // Only a GID held twice comes here: the next holder becomes the first.
    if (found->second.m_First == globalSession) {
        // The walk must run after the list has dropped the session, or it would find the removed
        // place again. With one GID at indexes 0 and 2, removing index 0 takes the count from 2 to
        // 1 and the walk finds the other holder.
        const int next = FirstIndexOf(key);
        CRefPtr<CMGGlobalSession> item;
        if (next >= 0)
            GetAt(static_cast<uint32_t>(next), item);
        found->second.m_First = item.Get();
    }
}

void CMGGlobalSessionStore::RemoveAt(uint32_t index)
{
    // This reference keeps the session alive until Unindex has read its GID, even if the list held
    // the last one.
    CRefPtr<CMGGlobalSession> item;
    if (GetAt(index, item) != 0)
        return;
    Base::RemoveAt(index);
    if (item)
        Unindex(item.Get());
}

void CMGGlobalSessionStore::Remove(const CMGGlobalSession* globalSession)
{
    const int index = IndexOf(globalSession);
    if (index >= 0)
        RemoveAt(static_cast<uint32_t>(index));
}

void CMGGlobalSessionStore::RemoveAll()
{
    Base::RemoveAll();
    m_ByGID.clear();
    m_Members.clear();
}

// A key of 0 is the absent GID and finds the first session that has none.
DSRESULT CMGGlobalSessionStore::FindElement(unsigned long key, CRefPtr<CMGGlobalSession>& element)
{
    CORVANE_ASSERT(element.operator->() == NULL, "client_common/h/Cache", 44);
    auto found = m_ByGID.find(KeyOf(reinterpret_cast<const CMGString<char>*>(key)));
    if (found != m_ByGID.end())
        element = found->second.m_First;
    return 0;
}

DSRESULT CMGGlobalSessionStore::ReleaseElement(unsigned long key, CRefPtr<CMGGlobalSession>& element)
{
    CORVANE_ASSERT(element.operator->() == NULL, "client_common/h/Cache", 14);
    // The caller's element holds its own reference, so the session outlives its removal from the
    // store.
    FindElement(key, element);
    if (element)
        Remove(element.Get());
    return 0;
}
