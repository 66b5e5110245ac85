#ifndef CORVANE_H_CACHE_H
#define CORVANE_H_CACHE_H

#include "Vector.h"

// An item that a cache can find by key. The key's meaning belongs to the
// item type; Compare answers 0 when the item matches it.
class CCacheable {
public:
    virtual ~CCacheable() {}
    virtual int Compare(unsigned long key) = 0;
};

// A vector of counted references searched by key. Type derives from both
// CReferenceCount and CCacheable.
template <class Type>
class CCache : public CRefVector<Type> {
public:
    explicit CCache(uint32_t capacity = 0) : CRefVector<Type>(capacity) {}

    // The first item matching the key goes to element, which must be empty on
    // entry. Answers 0 whether or not an item was found.
    DSRESULT FindElement(unsigned long key, CRefPtr<Type>& element)
    {
        CORVANE_ASSERT(element.operator->() == NULL, "client_common/h/Cache", 44);
        Match(key, element);
        return 0;
    }

    // As FindElement, and the item found leaves the cache.
    DSRESULT ReleaseElement(unsigned long key, CRefPtr<Type>& element)
    {
        CORVANE_ASSERT(element.operator->() == NULL, "client_common/h/Cache", 14);
        int index = Match(key, element);
        if (index >= 0)
            this->RemoveAt(static_cast<uint32_t>(index));
        return 0;
    }

private:
    int Match(unsigned long key, CRefPtr<Type>& element)
    {
        for (uint32_t i = 0; i < this->GetCount(); ++i) {
            CRefPtr<Type> item;
            this->GetAt(i, item);
            if (item && item->Compare(key) == 0) {
                element = item;
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

#endif
