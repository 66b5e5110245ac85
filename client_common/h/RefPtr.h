#ifndef CORVANE_H_REFPTR_H
#define CORVANE_H_REFPTR_H

#include "ReferenceCount.h"

// Holds one reference on a CReferenceCount object.
template <class T>
class CRefPtr {
public:
    CRefPtr() : m_Pointer(nullptr) {}
    CRefPtr(T* object) : m_Pointer(object)
    {
        if (m_Pointer)
            m_Pointer->IncrementReferenceCount();
    }
    CRefPtr(const CRefPtr& other) : CRefPtr(other.m_Pointer) {}
    ~CRefPtr() { Release(); }

    CRefPtr& operator=(const CRefPtr& other) { return operator=(other.m_Pointer); }

    // The field takes the new object before the old one is released, so the
    // holder never points at an object that is being destroyed. The new
    // object is counted first: it may be kept alive only by the old one
    // (p = p->next), and must survive the old one's destruction.
    CRefPtr& operator=(T* object)
    {
        if (object == m_Pointer)
            return *this;
        if (object)
            object->IncrementReferenceCount();
        T* old = m_Pointer;
        m_Pointer = object;
        if (old)
            ReleaseReference(old);
        return *this;
    }

    void Release()
    {
        T* old = m_Pointer;
        m_Pointer = nullptr;
        if (old)
            ReleaseReference(old);
    }

    T* Get() const { return m_Pointer; }
    T* operator->() const { return m_Pointer; }
    T& operator*() const { return *m_Pointer; }
    explicit operator bool() const { return m_Pointer != nullptr; }

private:
    T* m_Pointer;
};

#endif
