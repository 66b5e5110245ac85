#ifndef CORVANE_MGFRAMEWORK_MGGLOBALSESSIONSTORE_H
#define CORVANE_MGFRAMEWORK_MGGLOBALSESSIONSTORE_H

#include <stdint.h>

#include <string>
#include <unordered_map>

#include "Cache.h"
#include "MGGlobalSession.h"

// The framework's global sessions in the order taken in, found by GID (the
// key is the GID's address, as the global session's own key test takes it)
// through an index instead of a walk, so that a gateway naming many GIDs
// cannot make every look-up dearer. Every change of the store goes through
// the operations below, which keep the index; the first match by index
// order is the one found, as with a walk.
class CMGGlobalSessionStore : public CCache<CMGGlobalSession> {
public:
    CMGGlobalSessionStore() {}

    int Add(const CRefPtr<CMGGlobalSession>& globalSession);
    void Remove(const CMGGlobalSession* globalSession);
    void Remove(const CRefPtr<CMGGlobalSession>& globalSession) { Remove(globalSession.Get()); }
    void RemoveAt(uint32_t index);
    void RemoveAll();

    // As the cache's: element must be empty on entry; 0 whether found or not.
    DSRESULT FindElement(unsigned long key, CRefPtr<CMGGlobalSession>& element);
    DSRESULT ReleaseElement(unsigned long key, CRefPtr<CMGGlobalSession>& element);

    // Whether the global session is in the store.
    bool Holds(const CMGGlobalSession* globalSession) const { return m_Members.count(globalSession) != 0; }

private:
    typedef CCache<CMGGlobalSession> Base;

    struct Entry {
        CMGGlobalSession* m_First;  // the lowest index with this GID
        uint32_t m_Count;
    };

    // Absent, the null string and a text are three different keys.
    static std::string KeyOf(const CMGString<char>* gid);
    // The lowest index whose global session matches the key, or -1.
    int FirstIndexOf(const std::string& key) const;
    int IndexOf(const CMGGlobalSession* globalSession) const;
    void Unindex(CMGGlobalSession* globalSession);

    std::unordered_map<std::string, Entry> m_ByGID;
    // How many times each global session is held (a store may hold one twice).
    std::unordered_map<const CMGGlobalSession*, uint32_t> m_Members;
};

#endif
