#ifndef CORVANE_UTILS_REFERENCECOUNT_H
#define CORVANE_UTILS_REFERENCECOUNT_H

#include <stdint.h>

// Base of every object that more than one holder can reach. The count starts
// at 0: the first holder that stores the object takes the first reference.
// There is one thread, so the count is a plain integer.
class CReferenceCount {
public:
    CReferenceCount() : m_ReferenceCount(0) {}
    // A copy is a new object with holders of its own.
    CReferenceCount(const CReferenceCount&) : m_ReferenceCount(0) {}
    CReferenceCount& operator=(const CReferenceCount&) { return *this; }
    // When the count is a later base, GCC's speculative devirtualisation
    // makes a path that deletes through the base's own address and warns of
    // it; the destructor is virtual, so the real delete always takes the
    // whole object.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
    virtual ~CReferenceCount() {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    void IncrementReferenceCount() { ++m_ReferenceCount; }
    // Never deletes the object; holders release through ReleaseReference.
    long DecrementReferenceCount();
    long GetReferenceCount() const { return m_ReferenceCount; }

private:
    int32_t m_ReferenceCount;
};

// The one release idiom. The count is put back to 1 before the delete, so a
// destructor that takes and drops a reference to its own object does not
// start a second deletion.
inline void ReleaseReference(CReferenceCount* object)
{
    if (object->DecrementReferenceCount() == 0) {
        object->IncrementReferenceCount();
        delete object;
    }
}

#endif
