#ifndef CORVANE_H_VECTOR_H
#define CORVANE_H_VECTOR_H

#include <stdint.h>

#include "Assert.h"
#include "RefPtr.h"
#include "Results.h"

// A growable array of plain values or pointers. Items are stored as passed;
// the vector frees them only in DeleteAll (an owner calls it from its own
// destructor). Capacity grows from 0 to exactly what is asked, afterwards in
// steps of 10, or straight to what is asked when that is more than 10 beyond.
template <class T>
class CVector {
public:
    explicit CVector(uint32_t capacity = 0, bool canGrow = true)
        : m_Items(nullptr), m_Capacity(0), m_Count(0), m_CanGrow(canGrow)
    {
        if (capacity != 0) {
            m_Items = new T[capacity];
            m_Capacity = capacity;
        }
    }
    CVector(const CVector&) = delete;
    CVector& operator=(const CVector&) = delete;
    virtual ~CVector()
    {
        RemoveAll();
        delete[] m_Items;
    }

    int Reserve(uint32_t n)
    {
        if (m_Capacity >= n)
            return 1;
        if (!m_CanGrow)
            return 0;
        uint32_t capacity = (m_Capacity == 0 || n > m_Capacity + 10) ? n : m_Capacity + 10;
        T* items = new T[capacity];
        for (uint32_t i = 0; i < m_Count; ++i)
            items[i] = m_Items[i];
        delete[] m_Items;
        m_Items = items;
        m_Capacity = capacity;
        return 1;
    }

    // The item is copied before the array may move: it may be one of ours.
    int Add(const T& item)
    {
        T copy = item;
        int reserved = Reserve(m_Count + 1);
        if (reserved)
            m_Items[m_Count++] = copy;
        return reserved;
    }

    // As Add, answering a result code: 0, or 4 when the vector cannot grow.
    DSRESULT AddChecked(const T& item) { return Add(item) ? 0 : SYSTEM_INDEXOUTOFRANGE; }

    int InsertAt(const T& item, uint32_t index)
    {
        CORVANE_CHECK(index <= m_Count);
        T copy = item;
        int reserved = Reserve(m_Count + 1);
        if (!reserved)
            return 0;
        for (uint32_t i = m_Count; i > index; --i)
            m_Items[i] = m_Items[i - 1];
        m_Items[index] = copy;
        ++m_Count;
        return 1;
    }

    DSRESULT GetAt(uint32_t index, T& out) const
    {
        if (index >= m_Count)
            return DSREPORT("client_common/h/Vector", 161, SYSTEM_INDEXOUTOFRANGE);
        out = m_Items[index];
        return 0;
    }

    // Replaces the item and hands back the old one. Callers pass indexes below
    // the count; a slot outside the array is a programming error.
    T SetAt(const T& item, uint32_t index)
    {
        CORVANE_CHECK(index < m_Capacity);
        T old = m_Items[index];
        m_Items[index] = item;
        return old;
    }

    void RemoveAt(uint32_t index)
    {
        if (index >= m_Count)
            return;
        for (uint32_t i = index + 1; i < m_Count; ++i)
            m_Items[i - 1] = m_Items[i];
        --m_Count;
    }

    void RemoveItem(const T& item)
    {
        for (uint32_t i = 0; i < m_Count; ++i) {
            if (m_Items[i] == item) {
                RemoveAt(i);
                return;
            }
        }
    }

    void RemoveAll() { m_Count = 0; }

    // Frees every item with delete (T is a pointer to an object).
    void DeleteAll()
    {
        for (uint32_t i = 0; i < m_Count; ++i) {
            delete m_Items[i];
            m_Items[i] = nullptr;
        }
        m_Count = 0;
    }

    // Frees every item with delete[] (T is a pointer to an array).
    void DeleteAllArrays()
    {
        for (uint32_t i = 0; i < m_Count; ++i) {
            delete[] m_Items[i];
            m_Items[i] = nullptr;
        }
        m_Count = 0;
    }

    uint32_t GetCount() const { return m_Count; }
    uint32_t GetCapacity() const { return m_Capacity; }

private:
    T* m_Items;
    uint32_t m_Capacity;
    uint32_t m_Count;
    uint8_t m_CanGrow;
};

// A vector of counted references. Slots between the count and the capacity
// always hold null pointers.
template <class T>
class CRefVector {
public:
    explicit CRefVector(uint32_t capacity = 0) : m_Items(capacity) {}
    CRefVector(const CRefVector&) = delete;
    CRefVector& operator=(const CRefVector&) = delete;
    virtual ~CRefVector()
    {
        RemoveAll();
        // Slots past the count are null by the invariant; clearing them again
        // costs nothing and keeps a stray reference from outliving the vector.
        for (uint32_t i = 0; i < m_Items.GetCapacity(); ++i)
            m_Items.SetAt(CRefPtr<T>(), i);
    }

    uint32_t GetCount() const { return m_Items.GetCount(); }

    // Compares by address without taking a reference, so asking about an
    // object that nothing holds yet never deletes it.
    int Find(const T* object) const
    {
        for (uint32_t i = 0; i < m_Items.GetCount(); ++i) {
            CRefPtr<T> item;
            m_Items.GetAt(i, item);
            if (item.Get() == object)
                return static_cast<int>(i);
        }
        return -1;
    }
    int Find(const CRefPtr<T>& object) const { return Find(object.Get()); }

    int Add(const CRefPtr<T>& object) { return m_Items.Add(object); }

    void Remove(const T* object)
    {
        int index = Find(object);
        if (index >= 0)
            RemoveAt(static_cast<uint32_t>(index));
    }
    void Remove(const CRefPtr<T>& object) { Remove(object.Get()); }

    void RemoveAt(uint32_t index)
    {
        uint32_t count = m_Items.GetCount();
        if (index >= count)
            return;
        m_Items.SetAt(CRefPtr<T>(), index);
        m_Items.RemoveAt(index);
        // The shift left a second reference to the last item in the slot just
        // past the new count.
        m_Items.SetAt(CRefPtr<T>(), count - 1);
    }

    DSRESULT GetAt(uint32_t index, CRefPtr<T>& out) const { return m_Items.GetAt(index, out); }

    void RemoveAll()
    {
        for (uint32_t i = 0; i < m_Items.GetCount(); ++i)
            m_Items.SetAt(CRefPtr<T>(), i);
        m_Items.RemoveAll();
    }

private:
    CVector<CRefPtr<T>> m_Items;
};

#endif
