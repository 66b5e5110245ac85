#ifndef CORVANE_FERNHOOK_LITEMAP_H
#define CORVANE_FERNHOOK_LITEMAP_H

// The counted map of the sync commands: a count (16 bits when the count
// width is 2, else 32), then per entry in ascending key order the key and
// the value with its type code. Keys are texts, ordered as unsigned bytes
// with a prefix first, or signed 16-bit field numbers. The map owns its
// values.
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "LiteArray.h"
#include "VariantFactory.h"

template <typename K>
struct LiteMapKey;

template <>
struct LiteMapKey<std::string> {
    static void Write(CMGOutputStream& out, const std::string& key, int form)
    {
        WriteStringForm(out, key, form);
    }
    static std::string Read(CMGInputStream& in, int form)
    {
        std::string key;
        ReadStringForm(in, key, form);
        return key;
    }
    static size_t Size(const std::string& key, int form) { return StringFormSize(key, form); }
    static std::string Text(const std::string& key) { return key; }
};

template <>
struct LiteMapKey<short> {
    static void Write(CMGOutputStream& out, short key, int) { WriteInt16(out, key); }
    static short Read(CMGInputStream& in, int) { return ReadInt16(in); }
    static size_t Size(short, int) { return 2; }
    static std::string Text(short key) { return std::to_string(key); }
};

template <typename K>
class LiteMap {
public:
    using Key = LiteMapKey<K>;
    using Entries = std::map<K, std::unique_ptr<CVariant>>;

    LiteMap(int countWidth, int keyForm, int valueForm)
        : m_countWidth(countWidth), m_keyForm(keyForm), m_valueForm(valueForm)
    {
    }
    LiteMap(const LiteMap& other)
        : m_countWidth(other.m_countWidth), m_keyForm(other.m_keyForm), m_valueForm(other.m_valueForm)
    {
        for (const auto& entry : other.m_entries)
            m_entries.emplace(entry.first, entry.second->clone());
    }
    LiteMap& operator=(const LiteMap& other)
    {
        if (this != &other) {
            LiteMap copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    LiteMap(LiteMap&&) = default;
    LiteMap& operator=(LiteMap&&) = default;

    const Entries& entries() const { return m_entries; }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // The value under the key, or none.
    CVariant* get(const K& key) const
    {
        auto found = m_entries.find(key);
        return found == m_entries.end() ? nullptr : found->second.get();
    }
    // Takes the value; one held under the key before is deleted, unless it
    // is the very value given again.
    void set(const K& key, std::unique_ptr<CVariant> value)
    {
        if (!value)
            return;
        std::unique_ptr<CVariant>& held = m_entries[key];
        if (held.get() == value.get())
            value.release();
        else
            held = std::move(value);
    }
    void clear() { m_entries.clear(); }
    int getCountWidth() const { return m_countWidth; }
    int getKeyForm() const { return m_keyForm; }
    int getValueForm() const { return m_valueForm; }

    // String values are given the map's value form first.
    int getSize() const
    {
        size_t size = m_countWidth == 2 ? 2 : 4;
        for (const auto& entry : m_entries) {
            entry.second->setEncoding(m_valueForm);
            size += Key::Size(entry.first, m_keyForm) + 2 + static_cast<size_t>(entry.second->getSize());
        }
        return CheckedSize(size);
    }

    void write(CMGOutputStream& out) const
    {
        if (m_countWidth == 2) {
            if (m_entries.size() > 0xFFFF)
                ThrowMalformed();
            WriteUInt16(out, static_cast<uint16_t>(m_entries.size()));
        } else {
            WriteUInt32(out, static_cast<uint32_t>(m_entries.size()));
        }
        for (const auto& entry : m_entries) {
            Key::Write(out, entry.first, m_keyForm);
            entry.second->setEncoding(m_valueForm);
            WriteVariant(out, *entry.second);
        }
    }

    // Replaces the entries; a key read again keeps the later value.
    void read(CMGInputStream& in)
    {
        m_entries.clear();
        int32_t count = m_countWidth == 2 ? ReadUInt16(in) : ReadLiteCount(in);
        for (int32_t i = 0; i < count; ++i) {
            K key = Key::Read(in, m_keyForm);
            std::unique_ptr<CVariant> value = ReadVariant(in, m_valueForm);
            m_entries[key] = std::move(value);
        }
    }

    std::string toString() const
    {
        std::string text = "[ LiteMap: elements = ";
        if (m_entries.empty())
            return text + "null ]";
        text += std::to_string(m_entries.size()) + ",";
        for (const auto& entry : m_entries)
            text += "\nkey['" + Key::Text(entry.first) + "'] = " + entry.second->toString();
        return text + "\n/ LiteMap ]";
    }

private:
    Entries m_entries;
    int m_countWidth;
    int m_keyForm;
    int m_valueForm;
};

#endif
