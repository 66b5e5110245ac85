#ifndef CORVANE_XML_DTDIMPLEMENTOR_H
#define CORVANE_XML_DTDIMPLEMENTOR_H

#include <stdint.h>

#include "Map.h"
#include "Results.h"
#include "String.h"

// One document type: the names of its elements and attributes mapped to
// small numbers, plus what identifies it in each document form (the text
// form's namespace, the binary form's public identifier and code page).
//
// Two objects stand for the same document type when their DTD ids are equal;
// writers and handlers compare ids, never addresses.
class CDTDImplementor {
public:
    // Namespace and public identifier may be null.
    CDTDImplementor(const char* nameSpace, const char* publicId, int32_t codePage, int32_t dtdId);
    CDTDImplementor(const CDTDImplementor&) = delete;
    CDTDImplementor& operator=(const CDTDImplementor&) = delete;
    virtual ~CDTDImplementor();

    // A name already present takes the new number.
    DSRESULT AddTag(const char* name, int32_t number);
    // *number is -1 for a name that is not in the table; the result is 0
    // either way.
    DSRESULT GetTagNumber(const CMGString<char>& name, int32_t* number) const;
    DSRESULT GetTagNumber(const char* name, int32_t* number) const;
    // The name of the first entry with that number, or null; the table keeps
    // the string.
    const CMGString<char>* GetTagName(int32_t number) const;

    int32_t GetCodePage() const { return m_CodePage; }
    int32_t GetDTDId() const { return m_DTDId; }
    const CMGString<char>& GetNamespace() const { return m_Namespace; }
    // A new[] copy that the caller frees with delete[]; null without one.
    char* GetPublicId() const;
    // The identifier in place (null without one).
    const char* PublicIdText() const;

    bool MatchesCodePage(int32_t page) const { return page == m_CodePage; }
    // Two null strings are equal.
    bool MatchesNamespace(const CMGString<char>& nameSpace) const;
    // A null identifier equals only a null one.
    bool MatchesPublicId(const char* publicId) const;

private:
    CMGString<char> m_Namespace;
    char* m_PublicId;
    int32_t m_CodePage;
    int32_t m_DTDId;
    CMap<CMGString<char>*, int32_t> m_Tags;
};

#endif
