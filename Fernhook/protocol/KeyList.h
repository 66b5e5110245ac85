#ifndef CORVANE_FERNHOOK_KEYLIST_H
#define CORVANE_FERNHOOK_KEYLIST_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

class CMGInputStream;
class CMGOutputStream;

// Item keys in the order they were added, repeats kept. A key that is the
// plain decimal text of a non-negative 32-bit number (as every item key of
// the mail database is) is held as that number, so that a sync's lists
// cost four bytes a key whatever the folder's size; any other text is held
// as it is and read back unchanged.
class CKeyList {
public:
    typedef std::string value_type;

    class const_iterator {
    public:
        typedef std::input_iterator_tag iterator_category;
        typedef std::string value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const std::string* pointer;
        typedef std::string reference;

        const_iterator(const CKeyList* list, size_t at) : m_List(list), m_At(at) {}
        std::string operator*() const { return (*m_List)[m_At]; }
        const_iterator& operator++()
        {
            ++m_At;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++m_At;
            return was;
        }
        bool operator==(const const_iterator& other) const { return m_At == other.m_At; }
        bool operator!=(const const_iterator& other) const { return m_At != other.m_At; }

    private:
        const CKeyList* m_List;
        size_t m_At;
    };
    typedef const_iterator iterator;

    CKeyList() = default;
    CKeyList(std::initializer_list<std::string> keys);

    void push_back(const std::string& key);
    size_t size() const { return m_Codes.size(); }
    bool empty() const { return m_Codes.empty(); }
    void clear();
    void swap(CKeyList& other)
    {
        m_Codes.swap(other.m_Codes);
        m_Texts.swap(other.m_Texts);
    }
    // Appends the other list's keys.
    void Append(const CKeyList& other);
    // Keeps the first count keys (all when there are fewer).
    void Truncate(size_t count);
    // The key at the place, as it was added.
    std::string operator[](size_t at) const;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, m_Codes.size()); }
    // The keys as texts, in order.
    std::vector<std::string> Texts() const;
    bool operator==(const CKeyList& other) const;
    bool operator!=(const CKeyList& other) const { return !(*this == other); }

private:
    // A number, or for another text -1 - its place in m_Texts.
    std::vector<int32_t> m_Codes;
    std::vector<std::string> m_Texts;
};

inline bool operator==(const CKeyList& keys, const std::vector<std::string>& texts)
{
    return keys.Texts() == texts;
}
inline bool operator==(const std::vector<std::string>& texts, const CKeyList& keys)
{
    return keys.Texts() == texts;
}
inline bool operator!=(const CKeyList& keys, const std::vector<std::string>& texts)
{
    return !(keys == texts);
}
inline bool operator!=(const std::vector<std::string>& texts, const CKeyList& keys)
{
    return !(keys == texts);
}

// A list of item keys on the wire: a 32-bit count, then each key as a text
// in the list's string form, byte for byte what a LiteArray of texts in that
// form sends, while the keys are held as a CKeyList.
class KeyArray {
public:
    explicit KeyArray(int elementForm) : m_form(elementForm) {}

    const CKeyList& keys() const { return m_keys; }
    // Takes the keys, leaving the given list empty.
    void take(CKeyList& keys)
    {
        m_keys.clear();
        m_keys.swap(keys);
    }
    void assign(const std::vector<std::string>& keys);
    size_t size() const { return m_keys.size(); }

    // Bytes that write produces; raises the exception write would, without
    // writing anything.
    int getSize() const;
    void write(CMGOutputStream& out) const;
    // Replaces the keys. A key cut short is dropped with the exception; the
    // keys read before it stay, and room grows only as keys arrive.
    void read(CMGInputStream& in);
    std::string toString() const;

private:
    CKeyList m_keys;
    int m_form;
};

#endif
