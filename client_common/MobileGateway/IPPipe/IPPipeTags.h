#ifndef CORVANE_IPPIPE_IPPIPETAGS_H
#define CORVANE_IPPIPE_IPPIPETAGS_H

#include <stdint.h>

#include "ByteArray.h"
#include "Map.h"
#include "Results.h"
#include "String.h"
#include "Vector.h"

// The tag numbers of the pipe; only the names travel.
enum {
    IPPIPETAG_CON = 1,
    IPPIPETAG_AUTH = 2,
    IPPIPETAG_MSG = 3,
    IPPIPETAG_STAT = 5,
    IPPIPETAG_EID = 6,
    IPPIPETAG_DID = 7,
    IPPIPETAG_IP = 8,
    IPPIPETAG_PNG = 9,
    IPPIPETAG_DTYP = 10,
    IPPIPETAG_CPK = 11,
    IPPIPETAG_SPK = 12,
    IPPIPETAG_RSA = 13,
    IPPIPETAG_HDR = 14,
    IPPIPETAG_DAT = 15,
    IPPIPETAG_CNCE = 16,
    IPPIPETAG_SNCE = 17,
    IPPIPETAG_USR = 18,
    IPPIPETAG_PWD = 19,
    IPPIPETAG_NAME = 20,
    IPPIPETAG_SID = 21,
    IPPIPETAG_ERR = 22,
    IPPIPETAG_DESC = 23,
    IPPIPETAG_STRM = 24,
    IPPIPETAG_CHNK = 25,
    IPPIPETAG_RTRY = 26,
    IPPIPETAG_NEW = 27,
    IPPIPETAG_SVR = 28,
    IPPIPETAG_NFY = 29,
    IPPIPETAG_RCN = 30,
    IPPIPETAG_SGV = 31,
    IPPIPETAG_MGV = 32,
    IPPIPETAG_USR2 = 33,
    IPPIPETAG_PWD2 = 34,
    IPPIPETAG_CMP = 35,
    IPPIPETAG_CRED = 36,
    IPPIPETAG_CRED2 = 37,
    IPPIPETAG_CRED10 = 45,
    IPPIPETAG_PART = 46,
    IPPIPETAG_DEF = 47,
    IPPIPETAG_TST = 48,
    IPPIPETAG_LOOP = 49,
    IPPIPETAG_LOG = 50,
    IPPIPETAG_CMD = 51,
    IPPIPETAG_PNGDEC = 52,
    IPPIPETAG_PNGINC = 53,
    IPPIPETAG_PNGMIN = 54,
    IPPIPETAG_PNGMAX = 55,
    IPPIPETAG_CPK256 = 56,
    IPPIPETAG_SPK256 = 57,
};

// One item of a tag list. The item owns its value.
class CIPPipeTag {
public:
    CIPPipeTag(int tag, CByteArray* value, int index = 0) : m_Tag(tag), m_Value(value), m_Index(index) {}
    CIPPipeTag(const CIPPipeTag&) = delete;
    CIPPipeTag& operator=(const CIPPipeTag&) = delete;
    ~CIPPipeTag() { delete m_Value; }

    int m_Tag;
    CByteArray* m_Value;  // may be null
    int m_Index;          // 0: none
};

// A tag list that owns its items: clearing or destroying it deletes them.
class CIPPipeTagList : public CVector<CIPPipeTag*> {
public:
    CIPPipeTagList() {}
    ~CIPPipeTagList() override { DeleteAll(); }
};

// The pipe's table of tag names and numbers. Names compare byte-wise, case
// included; only CRED and PART carry an index in their names.
class CIPPipeTags {
public:
    CIPPipeTags();
    CIPPipeTags(const CIPPipeTags&) = delete;
    CIPPipeTags& operator=(const CIPPipeTags&) = delete;

    // IPPIPE_INVALIDTAG for a null name, IPPIPE_UNKNOWNTAG for a name not in
    // the table.
    DSRESULT GetTagNumber(const char* name, unsigned long& number) const;
    // A new string with the name of the number, its index appended for CRED
    // and PART when not 0; IPPIPE_UNKNOWNTAG and null for an unknown number.
    DSRESULT GetTagName(int number, int index, CMGString<char>*& name) const;

private:
    void AddTag(const char* name, int32_t number);

    CMap<CMGString<char>*, int32_t> m_Tags;
};

#endif
