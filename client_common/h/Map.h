#ifndef CORVANE_H_MAP_H
#define CORVANE_H_MAP_H

#include <stdint.h>
#include <strings.h>
#include <string.h>

#include <type_traits>

#include "String.h"
#include "Vector.h"

// Key order and ownership of a map instance. Compare is three-way; Free
// releases a key the map owns.

// Keys compared by address (unsigned) and owned by the map. Also the form for
// string keys that are told apart by identity, not by text.
template <class T>
struct CMapAddressKeys {
    static int Compare(const T* a, const T* b)
    {
        uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    static void Free(T* key) { delete key; }
};

// String keys: a null key sorts before any text, two null keys are equal.
struct CMapStringKeys {
    static int Compare(const CMGString<char>* a, const CMGString<char>* b)
    {
        return CMGString<char>::Compare(a, b);
    }
    static void Free(CMGString<char>* key) { delete key; }
};

struct CMapNoCaseStringKeys {
    static int Compare(const CMGString<char>* a, const CMGString<char>* b)
    {
        return CMGString<char>::CompareNoCase(a, b);
    }
    static void Free(CMGString<char>* key) { delete key; }
};

template <class K>
struct CMapKeyTraits;

template <>
struct CMapKeyTraits<int32_t> {
    static int Compare(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
    static void Free(int32_t) {}
};

template <class T>
struct CMapKeyTraits<T*> : CMapAddressKeys<T> {};

// Borrowed addresses: compared, never freed.
template <>
struct CMapKeyTraits<void*> {
    static int Compare(const void* a, const void* b)
    {
        uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    static void Free(void*) {}
};

template <>
struct CMapKeyTraits<CMGString<char>*> : CMapStringKeys {};

// Values: objects behind pointers belong to the map; borrowed void* values
// and values held by value need nothing.
template <class V>
struct CMapValueTraits {
    static void Free(V&) {}
};

template <class T>
struct CMapValueTraits<T*> {
    static void Free(T* value) { delete value; }
};

template <>
struct CMapValueTraits<void*> {
    static void Free(void*) {}
};

// A sorted map kept as two parallel vectors and searched by bisection. The
// map owns the keys and values it stores (as its traits say).
template <class K, class V, class KeyTraits = CMapKeyTraits<K>,
          class ValueTraits = CMapValueTraits<V>>
class CMap {
public:
    explicit CMap(uint32_t capacity = 10) : m_Keys(capacity), m_Values(capacity) {}
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;
    ~CMap() { RemoveAll(); }

    // Position of the key, or -1.
    int Find(const K& key) const
    {
        int low, high;
        return Search(key, low, high);
    }

    bool Contains(const K& key) const { return Find(key) >= 0; }

    // Stores the value under the key. For a key already present the stored
    // key stays, the passed key is freed (unless it is the stored one), and
    // the displaced value is handed back: the caller owns it from then on.
    // When nothing is displaced (a new key, or the same value set again) an
    // empty value comes back, so a caller may always free what it gets.
    V SetAt(const K& key, const V& value)
    {
        int low, high;
        int position = Search(key, low, high);
        if (position >= 0) {
            K stored = K();
            m_Keys.GetAt(static_cast<uint32_t>(position), stored);
            if (!SameObject(stored, key)) {
                K passed = key;
                KeyTraits::Free(passed);
            }
            V old = m_Values.SetAt(value, static_cast<uint32_t>(position));
            if (SameObject(old, value))
                return V();
            return old;
        }
        m_Keys.InsertAt(key, static_cast<uint32_t>(high));
        m_Values.InsertAt(value, static_cast<uint32_t>(high));
        return V();
    }

    // 0 and the value, or 8 (not reported) when the key is absent.
    DSRESULT Lookup(const K& key, V& out) const
    {
        if constexpr (std::is_same_v<K, CMGString<char>*> && std::is_same_v<V, CMGString<char>*>)
            out = nullptr;
        int position = Find(key);
        if (position < 0)
            return 8;
        m_Values.GetAt(static_cast<uint32_t>(position), out);
        return 0;
    }

    DSRESULT GetKeyAt(uint32_t position, K& out) const
    {
        if (position >= m_Keys.GetCount())
            return DSREPORT("client_common/h/Map", 119, SYSTEM_INDEXOUTOFRANGE);
        return m_Keys.GetAt(position, out);
    }

    DSRESULT GetValueAt(uint32_t position, V& out) const
    {
        if (position >= m_Values.GetCount())
            return DSREPORT("client_common/h/Map", 110, SYSTEM_INDEXOUTOFRANGE);
        return m_Values.GetAt(position, out);
    }

    // Clears both outs; a position past the end answers 0 with both empty.
    DSRESULT GetAt(uint32_t position, K& key, V& value) const
    {
        key = K();
        value = V();
        if (position >= m_Keys.GetCount())
            return 0;
        DSRESULT result = GetKeyAt(position, key);
        if (result == 0)
            result = GetValueAt(position, value);
        return result;
    }

    // Hands the entry out and closes the gap; nothing is freed.
    DSRESULT RemoveAt(uint32_t position, K& key, V& value)
    {
        DSRESULT result = GetKeyAt(position, key);
        if (result != 0)
            return result;
        m_Values.GetAt(position, value);
        m_Keys.RemoveAt(position);
        m_Values.RemoveAt(position);
        return 0;
    }

    uint32_t GetCount() const { return m_Keys.GetCount(); }

    void RemoveAll()
    {
        for (uint32_t i = 0; i < m_Values.GetCount(); ++i) {
            V value = V();
            m_Values.GetAt(i, value);
            ValueTraits::Free(value);
            m_Values.SetAt(V(), i);
        }
        m_Values.RemoveAll();
        for (uint32_t i = 0; i < m_Keys.GetCount(); ++i) {
            K key = K();
            m_Keys.GetAt(i, key);
            KeyTraits::Free(key);
        }
        m_Keys.RemoveAll();
    }

private:
    template <class X>
    static bool SameObject(const X& a, const X& b)
    {
        if constexpr (std::is_pointer_v<X>)
            return a == b;
        else
            return false;
    }

    // Bisection; unique keys, so the first equal comparison ends it. When the
    // key is absent, high is its sorted place.
    int Search(const K& key, int& low, int& high) const
    {
        low = -1;
        high = static_cast<int>(m_Keys.GetCount());
        while (high - low > 1) {
            int middle = (high + low) / 2;
            K probe = K();
            m_Keys.GetAt(static_cast<uint32_t>(middle), probe);
            int order = KeyTraits::Compare(key, probe);
            if (order < 0)
                high = middle;
            else if (order > 0)
                low = middle;
            else
                return middle;
        }
        return -1;
    }

    CVector<K> m_Keys;
    CVector<V> m_Values;
};

#endif
