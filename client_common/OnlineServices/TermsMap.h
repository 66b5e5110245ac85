#ifndef CORVANE_ONLINESERVICES_TERMSMAP_H
#define CORVANE_ONLINESERVICES_TERMSMAP_H

#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "SetupText.h"

// Terms ids and their texts. Entries are told apart by the identity of their
// id strings, not by text, so an id that the service names twice is two
// entries; they are listed in the order the service gave them.
class CTermsMap {
public:
    CTermsMap() = default;
    CTermsMap(const CTermsMap& other);
    CTermsMap& operator=(const CTermsMap& other);

    // Empties the map, then adds every non-empty id of the comma-separated
    // value with no text yet.
    void SetFromValue(const CMGString<char>* value);
    void RemoveAll() { m_Entries.clear(); }
    uint32_t GetCount() const { return static_cast<uint32_t>(m_Entries.size()); }
    // Both outs null past the end.
    void GetAt(uint32_t position, const CMGString<char>*& id, const CMGString<char>*& text) const;
    // Sets the text of the entry whose id is this very string (one read back
    // with GetAt); false when no entry has it.
    bool SetText(const CMGString<char>* id, const CMGString<char>* text);

private:
    std::vector<std::pair<std::unique_ptr<CSetupText>, std::unique_ptr<CSetupText>>> m_Entries;
};

#endif
