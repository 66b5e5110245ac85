/*
 * Turns the items of a received frame into the record m_Msg. HandleTag looks up the tag's number,
 * lets a packet tag open the record, passes the value to the handler for the record's kind and
 * finishes in EndItem. Container values go through ReadItems to the parser, and their items come
 * back to HandleTag on the same record, so m_kind and m_inner decide what a tag means. An
 * enciphered inner block of an authentication answer waits in the record until a DAT item ends.
 * Reset has to run between frames, because StartPacket refuses a packet while a kind is set.
 */
#include "IPPipeImplementor.h"

#include <memory>
#include <string.h>

#include "ByteArrayInputStream.h"
#include "IPPipeLog.h"
#include "IPPipeParser.h"
#include "StringPtr.h"
#include "StringTokenizer.h"

namespace {

const char kFile[] = "MobileGateway/IPPipe/IPPipeImplementor";

const SettingID kServerGatewayVersionSetting = 0x22000006;
const SettingID kGatewayVersionSetting = 0x22000007;
// CRED to CRED10 of an authentication answer, one identifier each.
const SettingID kFirstCredentialSetting = SETTING_ISSUED_CREDENTIAL_FIRST;

// Byte limits passed to AppendHexPrefix. Keys, nonces and issued credentials use the shortest, so
// the log gets a few leading bytes to compare and not the whole secret.
const long kLogKeyBytes = 8;
const long kLogLoopBytes = 32;
const long kLogUnhandledBytes = 128;

// The definition is a vector of raw pointers to lists, so DeleteAll has to run while the outer
// vector still exists. Null is accepted, and the caller's pointer is nulled.
void DeleteDefinition(CIPPipeCredentialDefinition*& definition)
{
    if (definition == nullptr)
        return;
    definition->DeleteAll();
    delete definition;
    definition = nullptr;
}

template <class T>
void Free(T*& field)
{
    delete field;
    field = nullptr;
}

// Frees what the record owns, then zeroes it, so a second call finds only null pointers. A new
// owned field has to be added here as well, or the final assignment drops its pointer and leaks
// it.
void FreeRecord(IPPipeReceivedMessage& msg)
{
    Free(msg.m_msgdata.m_ConMsg.m_redirectServer);
    DeleteDefinition(msg.m_msgdata.m_ConMsg.m_authcredentials);
    IPPipeReceivedMessage::AuthMsgData& auth = msg.m_msgdata.m_AuthMsg;
    Free(auth.m_serverRSAKey);
    Free(auth.m_clientNonce);
    Free(auth.m_serverNonce);
    Free(auth.m_innerBlock);
    Free(auth.m_resultsdescription);
    Free(msg.m_msgdata.m_Message.m_header);
    Free(msg.m_msgdata.m_Message.m_data);
    Free(msg.m_msgdata.m_Notification.m_text);
    Free(msg.m_msgdata.m_Test.m_loop);
    msg = IPPipeReceivedMessage();
}

// The comparison is exact and case-sensitive: "IMEI" gives 5, "imei" gives IPPIPECRED_UNKNOWN. An
// unknown name is a code like the others, not an error, so the list keeps its place for it.
int CredentialCode(const char* name)
{
    static const struct {
        const char* name;
        int code;
    } kCodes[] = {{"USR", IPPIPECRED_USR},   {"PWD", IPPIPECRED_PWD},   {"IP", IPPIPECRED_IP},
                  {"MDN", IPPIPECRED_MDN},   {"IMEI", IPPIPECRED_IMEI}, {"IMSI", IPPIPECRED_IMSI}};
    for (const auto& entry : kCodes)
        if (strcmp(name, entry.name) == 0)
            return entry.code;
    return IPPIPECRED_UNKNOWN;
}

}  // namespace

// m_Msg() zeroes the record, which the first FreeRecord depends on. Without a tag table, this
// class's own HandleTag treats every named item as not handled.
CIPPipeImplementor::CIPPipeImplementor()
    : m_Msg(), m_Tags(nullptr), m_Security(nullptr), m_PipeSettings(nullptr), m_SystemSettings(nullptr),
      m_NestingDepth(0)
{
}

CIPPipeImplementor::CIPPipeImplementor(CIPPipeTags* tags, CPipeSecurity* security, CSettingsInterface* pipeSettings,
                                       CSettingsInterface* systemSettings)
    : m_Msg(), m_Tags(tags), m_Security(security), m_PipeSettings(pipeSettings), m_SystemSettings(systemSettings),
      m_NestingDepth(0)
{
}

// Calls FreeRecord and not the virtual Reset, since an override in a derived class can no longer
// be reached from here.
CIPPipeImplementor::~CIPPipeImplementor()
{
    FreeRecord(m_Msg);
}

void CIPPipeImplementor::Reset()
{
    FreeRecord(m_Msg);
}

void CIPPipeImplementor::LogNotHandled(CByteArray* value, CStringBuffer<char>* log)
{
    if (log == nullptr)
        return;
    log->Append("not handled:");
    AppendHexPrefix(log, value, kLogUnhandledBytes);
}

DSRESULT CIPPipeImplementor::StartPacket(int kind)
{
    // Tested before Reset, so a refused packet leaves the record being filled as it was.
    if (m_Msg.m_kind != 0)
        return DSREPORT(kFile, __LINE__, IPPIPE_PROTOCOL);
    Reset();
    // Set after Reset, which puts the kind back to 0.
    m_Msg.m_kind = kind;
    return 0;
}

// Gives the parser this object as the receiver, so nested items land in the record that is already
// open. The stream reads from value, which must outlive the call.
DSRESULT CIPPipeImplementor::ReadItems(CByteArray* value, CStringBuffer<char>* log)
{
    CByteArrayInputStream in(value);
    return CIPPipeParser::ReadTags(in, *this, log);
}

DSRESULT CIPPipeImplementor::ReadNumber(CByteArray* value, uint32_t& field, CStringBuffer<char>* log)
{
    // Only digits that fit; anything else would pass for a huge interval or count.
    long number = value->ToInteger();
    // A refused number leaves field at its former value.
    if (number < 0) {
        if (log)
            log->Append("bad number");
        return DSREPORT(kFile, __LINE__, IPPIPE_PROTOCOL);
    }
    field = static_cast<uint32_t>(number);
    if (log)
        log->AppendHex0x(field, true);
    return 0;
}

// The old string is freed first, so when a tag is repeated the last value stands.
void CIPPipeImplementor::ReadString(CByteArray* value, CMGString<char>*& field, CStringBuffer<char>* log)
{
    Free(field);
    field = value->ToString();
    AppendPrintable(log, value);
}

// The record needs its own copy because value belongs to the caller. value must not be the array
// in field, as that one is freed before the copy is made.
void CIPPipeImplementor::KeepCopy(CByteArray* value, CByteArray*& field)
{
    Free(field);
    field = new CByteArray(*value);
}

DSRESULT CIPPipeImplementor::HandleTag(const char* name, CByteArray* value, long valueLength, long readLength,
                                       CStringBuffer<char>* log)
{
    if (name == nullptr)
        return DSREPORT(kFile, __LINE__, IPPIPE_INVALIDTAG);
    // Stands in for a null value so that the handlers can use value without testing it. It passes
    // the length test below only if both lengths are 0.
    CByteArray none;
    if (value == nullptr)
        value = &none;
    unsigned long number = 0;
    // An unknown name is skipped before the length test, so even a truncated unknown item does not
    // fail the frame.
    if (m_Tags == nullptr || m_Tags->GetTagNumber(name, number) != 0) {
        LogNotHandled(value, log);
        return 0;
    }
    const int tag = static_cast<int>(number);
    // A reference, so the second switch sees the kind that StartPacket has just set. It stays
    // valid across Reset, which assigns to the record in place.
    int& kind = m_Msg.m_kind;
    DSRESULT result = 0;
    // Decides whether the tag opens a packet or is an item of the open one. AUTH inside CON is the
    // credential definition, AUTH inside AUTH is the inner block, and PNG inside CON or TST is a
    // plain number. MSG inside CON, for example, reaches StartPacket with a kind set and is
    // refused.
    switch (tag) {
    case IPPIPETAG_AUTH:
        if (kind == IPPIPETAG_CON)
            break;
        if (kind == IPPIPETAG_AUTH) {
            m_Msg.m_inner = true;
            break;
        }
        // The type is set only after this succeeds, because the Reset inside would clear it.
        result = StartPacket(IPPIPETAG_AUTH);
        if (result == 0)
            m_Msg.m_msgdata.m_AuthMsg.m_type = 1;
        break;
    case IPPIPETAG_PNG:
        if (kind != IPPIPETAG_CON && kind != IPPIPETAG_TST)
            result = StartPacket(IPPIPETAG_PNG);
        break;
    case IPPIPETAG_CON:
    case IPPIPETAG_MSG:
    case IPPIPETAG_NFY:
    case IPPIPETAG_RCN:
    case IPPIPETAG_TST:
        result = StartPacket(tag);
        break;
    default:
        break;
    }
    if (result != 0)
        return result;
    // A value cut short never fills the record, message data included: a
    // truncated message must not pass for a whole one.
    if (readLength != valueLength || value->GetLength() != valueLength)
        return DSREPORT(kFile, __LINE__, IPPIPE_INCOMPLETEDATA);

    // Chosen by the open packet, not by the tag, since one tag means different things in different
    // packets. RCN has no case here: its kind alone is the message.
    switch (kind) {
    case IPPIPETAG_CON:
        result = HandleConnect(tag, value, log);
        break;
    case IPPIPETAG_AUTH:
        result = HandleAuthenticate(tag, value, log);
        break;
    case IPPIPETAG_MSG:
        result = HandleMessage(tag, value, valueLength, log);
        break;
    case IPPIPETAG_PNG:
        if (tag == IPPIPETAG_PNG) {
            long interval = value->ToInteger();
            if (interval < 0)
                return DSREPORT(kFile, __LINE__, IPPIPE_PROTOCOL);
            m_Msg.m_msgdata.m_Ping.m_interval = static_cast<uint32_t>(interval);
            if (log)
                log->AppendNumber(m_Msg.m_msgdata.m_Ping.m_interval);
        }
        break;
    case IPPIPETAG_NFY:
        if (tag == IPPIPETAG_NFY) {
            KeepCopy(value, m_Msg.m_msgdata.m_Notification.m_text);
            AppendPrintable(log, value);
        }
        break;
    case IPPIPETAG_TST:
        result = HandleTest(tag, value, log);
        break;
    default:
        break;
    }
    // This one result is logged and dropped, so an item nobody knows does not stop the rest of the
    // frame. Other failures go back to the caller.
    if (result == IPPIPE_UNKNOWNTAG) {
        LogNotHandled(value, log);
        result = 0;
    }
    if (result != 0)
        return result;
    return EndItem(tag, log);
}

DSRESULT CIPPipeImplementor::HandleConnect(int tag, CByteArray* value, CStringBuffer<char>* log)
{
    IPPipeReceivedMessage::ConMsgData& con = m_Msg.m_msgdata.m_ConMsg;
    switch (tag) {
    // The packet's own tag is the container. Its items return here one by one with the kind still
    // CON.
    case IPPIPETAG_CON:
        return ReadItems(value, log);
    case IPPIPETAG_AUTH: {
        std::unique_ptr<CMGString<char>> text(value->ToString());
        AppendPrintable(log, value);
        return ParseAuthenticationCredentialDefinition(text.get());
    }
    case IPPIPETAG_STAT:
        return ReadNumber(value, con.m_status, log);
    case IPPIPETAG_PNG:
        return ReadNumber(value, con.m_pingInterval, log);
    case IPPIPETAG_PNGINC:
        return ReadNumber(value, con.m_pingIncrement, log);
    case IPPIPETAG_PNGDEC:
        return ReadNumber(value, con.m_pingDecrement, log);
    case IPPIPETAG_PNGMAX:
        return ReadNumber(value, con.m_pingMaximum, log);
    case IPPIPETAG_PNGMIN:
        return ReadNumber(value, con.m_pingMinimum, log);
    // In a connect answer the key goes in as the session key, while HandleAuthenticate passes the
    // same tags to SetServerKey. Without a security object the key is ignored.
    case IPPIPETAG_SPK:
    case IPPIPETAG_SPK256:
        AppendHexPrefix(log, value, kLogKeyBytes);
        return m_Security ? m_Security->SetServerSessionKey(value) : 0;
    case IPPIPETAG_SVR:
        ReadString(value, con.m_redirectServer, log);
        return 0;
    // The versions are written as soon as they are read, so they stay stored even if a later item
    // fails the frame.
    case IPPIPETAG_SGV:
    case IPPIPETAG_MGV: {
        std::unique_ptr<CMGString<char>> text(value->ToString());
        AppendPrintable(log, value);
        if (m_PipeSettings == nullptr)
            return 0;
        return m_PipeSettings->SetSetting(tag == IPPIPETAG_SGV ? kServerGatewayVersionSetting : kGatewayVersionSetting,
                                          text.get());
    }
    default:
        return 0;
    }
}

DSRESULT CIPPipeImplementor::HandleAuthenticate(int tag, CByteArray* value, CStringBuffer<char>* log)
{
    IPPipeReceivedMessage::AuthMsgData& auth = m_Msg.m_msgdata.m_AuthMsg;
    // The tag's distance from CRED is also the distance from the first setting: a tag two above
    // CRED is stored at kFirstCredentialSetting + 2. Both number ranges therefore have to run in
    // step. The value is written at once, before the rest of the answer has been read.
    if (tag >= IPPIPETAG_CRED && tag <= IPPIPETAG_CRED10) {
        AppendHexPrefix(log, value, kLogKeyBytes);
        if (m_PipeSettings == nullptr)
            return 0;
        return m_PipeSettings->SetSetting(kFirstCredentialSetting + static_cast<SettingID>(tag - IPPIPETAG_CRED), value);
    }
    switch (tag) {
    case IPPIPETAG_AUTH:
        // HandleTag sets m_inner for an AUTH within AUTH. The outer AUTH, or an inner one with
        // security off, is read straight away.
        if (m_Msg.m_inner && SecurityOn()) {
            // Enciphered with the message-layer key, which the data block brings.
            KeepCopy(value, auth.m_innerBlock);
            return 0;
        }
        return ReadItems(value, log);
    case IPPIPETAG_STAT:
        // The same tag fills two fields: the outer STAT is the status, the one in the inner block
        // is the type.
        return ReadNumber(value, m_Msg.m_inner ? auth.m_type : auth.m_status, log);
    case IPPIPETAG_SPK:
    case IPPIPETAG_SPK256:
        AppendHexPrefix(log, value, kLogKeyBytes);
        return m_Security ? m_Security->SetServerKey(value) : 0;
    case IPPIPETAG_RSA:
        AppendHexPrefix(log, value, kLogKeyBytes);
        // Kept as it arrived, like the two nonces below. If an inner block was kept,
        // InstallInnerBlock deciphers all three later, when the key for them is there.
        KeepCopy(value, auth.m_serverRSAKey);
        return 0;
    case IPPIPETAG_CNCE:
        AppendHexPrefix(log, value, kLogKeyBytes);
        KeepCopy(value, auth.m_clientNonce);
        return 0;
    case IPPIPETAG_SNCE:
        AppendHexPrefix(log, value, kLogKeyBytes);
        KeepCopy(value, auth.m_serverNonce);
        return 0;
    case IPPIPETAG_DAT: {
        if (m_Security == nullptr)
            return ReadItems(value, log);
        CByteArray* clear = nullptr;
        DSRESULT result = m_Security->DecryptPipeData(value, clear);
        // Takes the output before the result is tested, so it is freed on failure too.
        std::unique_ptr<CByteArray> holder(clear);
        if (result != 0)
            return result;
        // No output counts as an empty block, not as an error.
        return clear ? ReadItems(clear, log) : 0;
    }
    case IPPIPETAG_ERR:
        return ReadNumber(value, auth.m_error, log);
    case IPPIPETAG_DESC:
        ReadString(value, auth.m_resultsdescription, log);
        return 0;
    default:
        return 0;
    }
}

DSRESULT CIPPipeImplementor::HandleMessage(int tag, CByteArray* value, long valueLength, CStringBuffer<char>* log)
{
    IPPipeReceivedMessage::MessageData& message = m_Msg.m_msgdata.m_Message;
    switch (tag) {
    case IPPIPETAG_MSG:
        return ReadItems(value, log);
    case IPPIPETAG_HDR:
        // Freed and nulled first, because the decipher call writes its result straight into the
        // field.
        Free(message.m_header);
        if (SecurityOn())
            return m_Security->DecryptPipeData(value, message.m_header);
        message.m_header = new CByteArray(*value);
        return 0;
    case IPPIPETAG_DAT:
        // Stored as received. Only the header is deciphered here, so with security on the reader
        // of the record gets the data still enciphered. HandleTag has already checked that
        // valueLength is the array's length.
        KeepCopy(value, message.m_data);
        message.m_dataLength = static_cast<uint32_t>(valueLength);
        return 0;
    default:
        return 0;
    }
}

DSRESULT CIPPipeImplementor::HandleTest(int tag, CByteArray* value, CStringBuffer<char>* log)
{
    IPPipeReceivedMessage::TestData& test = m_Msg.m_msgdata.m_Test;
    switch (tag) {
    case IPPIPETAG_PNG:
        return ReadNumber(value, test.m_ping, log);
    case IPPIPETAG_CMD:
        return ReadNumber(value, test.m_command, log);
    case IPPIPETAG_TST: {
        // With security on the whole test value is one enciphered block, unlike a message, where
        // the container is readable and its header is enciphered.
        if (!SecurityOn())
            return ReadItems(value, log);
        CByteArray* clear = nullptr;
        DSRESULT result = m_Security->DecryptPipeData(value, clear);
        std::unique_ptr<CByteArray> holder(clear);
        if (result != 0)
            return result;
        return clear ? ReadItems(clear, log) : 0;
    }
    case IPPIPETAG_LOOP:
        AppendHexPrefix(log, value, kLogLoopBytes);
        KeepCopy(value, test.m_loop);
        return 0;
    default:
        return 0;
    }
}

DSRESULT CIPPipeImplementor::EndItem(int tag, CStringBuffer<char>* log)
{
    // A known tag that arrives before any packet tag ends up here, for example a STAT at the start
    // of a frame.
    if (m_Msg.m_kind == 0)
        return DSREPORT(kFile, __LINE__, IPPIPE_MISSINGTAG);
    if (tag == m_Msg.m_kind) {
        // Ends the inner block, whether it was read or only kept, so that a following STAT counts
        // as the outer status again.
        if (tag == IPPIPETAG_AUTH && m_Msg.m_inner)
            m_Msg.m_inner = false;
        return 0;
    }
    // The end of a DAT item is the only trigger, so the inner AUTH has to come before the DAT in
    // the frame. By now the items inside the DAT have been handled, the message-layer key among
    // them.
    if (tag == IPPIPETAG_DAT && m_Msg.m_kind == IPPIPETAG_AUTH && m_Msg.m_msgdata.m_AuthMsg.m_innerBlock)
        return InstallInnerBlock(log);
    return 0;
}

// Needs m_Security, which is certain here: an inner block is kept only while SecurityOn holds. The
// key and nonces are installed first, the inner block's items are read last.
DSRESULT CIPPipeImplementor::InstallInnerBlock(CStringBuffer<char>* log)
{
    IPPipeReceivedMessage::AuthMsgData& auth = m_Msg.m_msgdata.m_AuthMsg;
    // Each kept value is deciphered, freed and its field nulled before the
    // next step, so a failure leaves nothing to free twice.
    auto decipher = [this](CByteArray*& kept, std::unique_ptr<CByteArray>& clear) -> DSRESULT {
        std::unique_ptr<CByteArray> cipher(kept);
        kept = nullptr;
        CByteArray* out = nullptr;
        DSRESULT result = m_Security->DecryptMG(cipher.get(), out);
        clear.reset(out);
        // Success without output is made a failure, so the steps below can rely on clear being
        // set.
        if (result == 0 && out == nullptr)
            result = DSREPORT(kFile, __LINE__, SECURITY_FAILEDDECRYPT);
        return result;
    };
    std::unique_ptr<CByteArray> clear;
    DSRESULT result = 0;
    if (auth.m_serverRSAKey) {
        result = decipher(auth.m_serverRSAKey, clear);
        // The key is only lent and stays owned by clear, whereas the nonces below are released to
        // the security object.
        if (result == 0)
            result = m_Security->SetServerRSAKey(clear.get());
        if (result != 0)
            return result;
    }
    if (auth.m_clientNonce) {
        result = decipher(auth.m_clientNonce, clear);
        if (result == 0)
            result = m_Security->SetClientNonce(clear.release());
        if (result != 0)
            return result;
    }
    if (auth.m_serverNonce) {
        result = decipher(auth.m_serverNonce, clear);
        if (result == 0)
            result = m_Security->SetServerNonce(clear.release());
        if (result != 0)
            return result;
    }
    result = decipher(auth.m_innerBlock, clear);
    if (result != 0)
        return result;
    // Makes a STAT in the block go to m_type. m_innerBlock is already null, so a DAT item inside
    // the block does not start this method again by itself. If reading fails, the flag stays set
    // until the next Reset.
    m_Msg.m_inner = true;
    result = ReadItems(clear.get(), log);
    if (result == 0)
        m_Msg.m_inner = false;
    return result;
}

DSRESULT CIPPipeImplementor::ParseAuthenticationCredentialDefinition(CMGString<char>* text)
{
    IPPipeReceivedMessage::ConMsgData& con = m_Msg.m_msgdata.m_ConMsg;
    // Dropped before parsing, so after a failure the record holds no definition rather than the
    // previous one.
    DeleteDefinition(con.m_authcredentials);
    if (text == nullptr)
        return DSREPORT(kFile, __LINE__, IPPIPE_PROTOCOL);
    // With "2,USR.PWD,IMEI" the count is 2 and the lists are {1, 2} and {5}, which agree, so the
    // definition is kept. "3,USR.PWD,IMEI" is refused at the end.
    CStringTokenizer fields(*text, ",");
    CMGString<char>* field = nullptr;
    long count = -1;
    if (fields.NextToken(field)) {
        field->Trim();
        std::unique_ptr<CByteArray> digits(field->ToByteArray());
        // An empty count becomes -1 and is refused below, so it cannot pass for 0.
        count = digits->IsEmpty() ? -1 : digits->ToInteger();
    }
    if (count < 0 || count > kMaxCredentials) {
        delete field;
        return DSREPORT(kFile, __LINE__, IPPIPE_PROTOCOL);
    }
    // The deleter frees the inner lists too, which a plain delete of the vector would not be
    // relied on to do on the early returns.
    std::unique_ptr<CIPPipeCredentialDefinition, void (*)(CIPPipeCredentialDefinition*)> definition(
        new CIPPipeCredentialDefinition(), [](CIPPipeCredentialDefinition* d) { DeleteDefinition(d); });
    DSRESULT result = 0;
    while (result == 0 && fields.NextToken(field)) {
        // The fields are capped as well as the count: a text that claims 1 but carries hundreds of
        // fields stops at the 17th instead of being built up first.
        if (definition->GetCount() >= static_cast<uint32_t>(kMaxCredentials)) {
            result = DSREPORT(kFile, __LINE__, IPPIPE_PROTOCOL);
            break;
        }
        field->Trim();
        // Blank fields are not counted as credentials, so "1, ,USR" still agrees with its count.
        if (field->IsEmpty())
            continue;
        std::unique_ptr<CVector<int>> codes(new CVector<int>());
        CStringTokenizer names(*field, ".");
        CMGString<char>* name = nullptr;
        while (result == 0 && names.NextToken(name)) {
            name->Trim();
            CMGStringPtr<char> chars(*name);
            if (chars.GetPointer() && *chars.GetPointer())
                result = codes->AddChecked(CredentialCode(chars.GetPointer()));
        }
        delete name;
        if (result == 0)
            result = definition->AddChecked(codes.get());
        // The definition holds the list only once AddChecked has succeeded. Until then codes owns
        // it and frees it on failure.
        if (result == 0)
            codes.release();
    }
    delete field;
    if (result != 0)
        return result;
    if (static_cast<long>(definition->GetCount()) != count)
        return DSREPORT(kFile, __LINE__, IPPIPE_PROTOCOL);
    // A count of 0 is valid and leaves the field null, so readers see no definition instead of an
    // empty one.
    if (count > 0)
        con.m_authcredentials = definition.release();
    return 0;
}
