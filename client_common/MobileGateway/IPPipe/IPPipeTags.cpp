/*
 * Translates between the tag names that travel and the tag numbers the code works with. The
 * constructor loads a fixed table into a map keyed by name, and the const lookups leave it
 * unchanged afterwards. A name is looked up directly, whereas a number is found by walking the
 * map.
 */
#include "IPPipeTags.h"

#include "StringBuffer.h"

namespace {

const char kFile[] = "MobileGateway/IPPipe/IPPipeTags";

// One row of the table. CRED2 to CRED10 have rows of their own, so the name "CRED3" is found as
// number 38, not as CRED with index 3.
struct TagName {
    int32_t number;
    const char* name;
};

// Number 4 has no name.
const TagName kTagNames[] = {
    {IPPIPETAG_CON, "CON"},       {IPPIPETAG_AUTH, "AUTH"},     {IPPIPETAG_MSG, "MSG"},
    {IPPIPETAG_STAT, "STAT"},     {IPPIPETAG_EID, "EID"},       {IPPIPETAG_DID, "DID"},
    {IPPIPETAG_IP, "IP"},         {IPPIPETAG_PNG, "PNG"},       {IPPIPETAG_DTYP, "DTYP"},
    {IPPIPETAG_CPK, "CPK"},       {IPPIPETAG_SPK, "SPK"},       {IPPIPETAG_RSA, "RSA"},
    {IPPIPETAG_HDR, "HDR"},       {IPPIPETAG_DAT, "DAT"},       {IPPIPETAG_CNCE, "CNCE"},
    {IPPIPETAG_SNCE, "SNCE"},     {IPPIPETAG_USR, "USR"},       {IPPIPETAG_PWD, "PWD"},
    {IPPIPETAG_NAME, "NAME"},     {IPPIPETAG_SID, "SID"},       {IPPIPETAG_ERR, "ERR"},
    {IPPIPETAG_DESC, "DESC"},     {IPPIPETAG_STRM, "STRM"},     {IPPIPETAG_CHNK, "CHNK"},
    {IPPIPETAG_RTRY, "RTRY"},     {IPPIPETAG_NEW, "NEW"},       {IPPIPETAG_SVR, "SVR"},
    {IPPIPETAG_NFY, "NFY"},       {IPPIPETAG_RCN, "RCN"},       {IPPIPETAG_SGV, "SGV"},
    {IPPIPETAG_MGV, "MGV"},       {IPPIPETAG_USR2, "USR2"},     {IPPIPETAG_PWD2, "PWD2"},
    {IPPIPETAG_CMP, "CMP"},       {IPPIPETAG_CRED, "CRED"},     {37, "CRED2"},
    {38, "CRED3"},                {39, "CRED4"},                {40, "CRED5"},
    {41, "CRED6"},                {42, "CRED7"},                {43, "CRED8"},
    {44, "CRED9"},                {IPPIPETAG_CRED10, "CRED10"}, {IPPIPETAG_PART, "PART"},
    {IPPIPETAG_DEF, "DEF"},       {IPPIPETAG_TST, "TST"},       {IPPIPETAG_LOOP, "LOOP"},
    {IPPIPETAG_LOG, "LOG"},       {IPPIPETAG_CMD, "CMD"},       {IPPIPETAG_PNGDEC, "PNGDEC"},
    {IPPIPETAG_PNGINC, "PNGINC"}, {IPPIPETAG_PNGMIN, "PNGMIN"}, {IPPIPETAG_PNGMAX, "PNGMAX"},
    {IPPIPETAG_CPK256, "CPK256"}, {IPPIPETAG_SPK256, "SPK256"},
};

}  // namespace

CIPPipeTags::CIPPipeTags() : m_Tags(54)
{
    for (const TagName& tag : kTagNames)
        AddTag(tag.name, tag.number);
}

void CIPPipeTags::AddTag(const char* name, int32_t number)
{
    m_Tags.SetAt(new CMGString<char>(name), number);
}

DSRESULT CIPPipeTags::GetTagNumber(const char* name, unsigned long& number) const
{
    if (name == nullptr)
        return DSREPORT(kFile, __LINE__, IPPIPE_INVALIDTAG);
    // The map is keyed by string pointers, so the lookup needs a string object; a local one will
    // do, since keys compare by content.
    CMGString<char> key(name);
    int32_t found = 0;
    if (m_Tags.Lookup(&key, found) != 0)
        return DSREPORT(kFile, __LINE__, IPPIPE_UNKNOWNTAG);
    // Written only on success; after an error the caller's number keeps its old value.
    number = static_cast<unsigned long>(found);
    return 0;
}

DSRESULT CIPPipeTags::GetTagName(int number, int index, CMGString<char>*& name) const
{
    name = nullptr;
    // The map has no index by number, so this scan can visit every entry before it gives up.
    for (uint32_t i = 0; i < m_Tags.GetCount(); ++i) {
        int32_t candidate = 0;
        m_Tags.GetValueAt(i, candidate);
        if (candidate != number)
            continue;
        CMGString<char>* base = nullptr;
        m_Tags.GetKeyAt(i, base);
        CStringBuffer<char> text;
        text.AppendString(base);
        // Number 36 with index 2 gives "CRED2", the same name as tag 37. PART with index 3 gives
        // "PART3", which GetTagNumber does not find, as the table holds just "PART". For other
        // tags the index is ignored.
        if (index != 0 && (number == IPPIPETAG_CRED || number == IPPIPETAG_PART))
            text.AppendInt(index);
        name = text.GetString();
        return 0;
    }
    return DSREPORT(kFile, __LINE__, IPPIPE_UNKNOWNTAG);
}
