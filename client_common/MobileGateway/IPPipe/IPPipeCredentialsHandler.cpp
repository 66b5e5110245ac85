/*
 * Builds the tag lists that stand for each credential of a sign-on and keeps the settings behind
 * them in step with what the gateway accepted. ValidateCredentials walks the definition,
 * BuildCredentialParts turns one credential into tags, and GetPartValue fetches each value from
 * settings, phone or device. New flags and last sent values are only staged in two pending maps;
 * CommitCredentials writes them after success and CredentialFailed drops them. Each validation
 * empties the maps first, so a commit has to follow the validation it belongs to.
 */
#include "IPPipeCredentialsHandler.h"

#include <string.h>

#include "Device.h"
#include "FWLogger.h"
#include "IPPipeRestrictedSettings.h"
#include "Phone.h"
#include "StringTokenizer.h"

namespace {

const char kFile[] = "MobileGateway/IPPipe/IPPipeCredentialsHandler";

const SettingID kLocalAddressSetting = 0x01000009;
// The phone's answer for a part that exists but has no value.
const DSRESULT kPartWithoutValue = 12;
const char kMinimumRestrictedVersion[] = "9";

// Describes how one kind of part is tracked. A 0 in lastSent means that changes of the value are
// not watched, and a 0 in stored that there is no copy to fall back on.
struct PartType {
    int type;
    uint32_t flag;
    // The value last sent; for the user name, per credential.
    SettingID lastSent;
    // The code when missing; for user name and password, per credential.
    uint32_t missing;
    // The phone's stored copy, read when the phone cannot answer.
    SettingID stored;
};

// Each flag is a bit of its own, so a credential's flags record which parts it is made of: user
// name and password give 0x02 | 0x04 = 0x06. Both share one missing code, because one question
// asks for the two together.
const PartType kPartTypes[] = {
    {IPPIPECRED_USR, 0x02, CIPPipeCredentialsHandler::kLastUserNameSetting, CIPPipeCredentialsHandler::kUserNameMissing,
     0},
    {IPPIPECRED_PWD, 0x04, 0, CIPPipeCredentialsHandler::kUserNameMissing, 0},
    {IPPIPECRED_IP, 0x08, 0x4800001F, 3670, kLocalAddressSetting},
    {IPPIPECRED_MDN, 0x10, 0x4800001C, 3671, 0x02000010},
    {IPPIPECRED_IMEI, 0x20, 0x4800001D, 3672, 0x02000012},
    {IPPIPECRED_IMSI, 0x40, 0x4800001E, 3673, 0x02000011},
};

// Gives null for a type outside the table. BuildCredentialParts tests for that; the other callers
// pass types that are listed.
const PartType* FindPartType(int type)
{
    for (const PartType& part : kPartTypes)
        if (part.type == type)
            return &part;
    return nullptr;
}

// Keeps the order in which codes first came up, which matters because GatherCredentials reports
// the first one left. A missing user name and password thus lead to a single question.
void AddOnce(CVector<unsigned int>& codes, unsigned int code)
{
    for (uint32_t i = 0; i < codes.GetCount(); ++i) {
        unsigned int present = 0;
        codes.GetAt(i, present);
        if (present == code)
            return;
    }
    codes.Add(code);
}

}  // namespace

// Both settings objects are borrowed and must outlive the handler. Either may be null, which is
// why users of Route test its result.
CIPPipeCredentialsHandler::CIPPipeCredentialsHandler(CSettingsInterface* settings, CSettingsInterface* systemSettings)
    : m_Settings(settings), m_SystemSettings(systemSettings)
{
}

CIPPipeCredentialsHandler::~CIPPipeCredentialsHandler() {}

// The inner lists are emptied first, since their tags can no longer be reached once the outer
// vector has let go of them.
void CIPPipeCredentialsHandler::DeleteLists(CVector<CVector<CIPPipeTag*>*>& lists)
{
    for (uint32_t i = 0; i < lists.GetCount(); ++i) {
        CVector<CIPPipeTag*>* list = nullptr;
        lists.GetAt(i, list);
        if (list)
            list->DeleteAll();
    }
    lists.DeleteAll();
}

// Picks the store by the scope bits of the ID. The user-and-server scope counts as server scope
// for types other than integers; for an integer that bit is not looked at. The result is null if
// the chosen store was not given.
CSettingsInterface* CIPPipeCredentialsHandler::Route(SettingID id)
{
    bool server = (id & SETTINGID_SCOPE_SERVER) != 0;
    if (!(id & SETTINGID_TYPE_INTEGER))
        server = server || (id & SETTINGID_SCOPE_USERSERVER) != 0;
    return server ? m_Settings : m_SystemSettings;
}

// Returns bytes that the caller must delete, or null if there is no store, the lookup fails or
// nothing is held.
CByteArray* CIPPipeCredentialsHandler::GetSettingBytes(SettingID id)
{
    CSettingsInterface* settings = Route(id);
    bool has = false;
    if (settings == nullptr || settings->PrvHasSetting(id, has) != 0)
        return nullptr;
    CByteArray* value = nullptr;
    if (has) {
        settings->GetSettingAsByteArray(id, value);
        return value;
    }
    // The restricted account's texts are there to be read though their
    // settings say they hold nothing: a text that does read is the value.
    if ((id & SETTINGID_TYPE_STRING) == 0 || !CIPPipeRestrictedSettings::Serves(id))
        return nullptr;
    CMGString<char>* text = nullptr;
    if (settings->GetSetting(id, text) == 0 && text != nullptr)
        value = text->ToByteArray();
    delete text;
    return value;
}

// May hand back a value together with a failing result, so the caller has to look at both and
// delete the value. Without a phone the result is SYSTEM_NOTFOUND, which sends GetPartValue to the
// stored copy.
DSRESULT CIPPipeCredentialsHandler::GetPhoneNumber(CByteArray*& value)
{
    value = nullptr;
    CPhone* phone = CPhone::GetInstance();
    if (phone == nullptr)
        return SYSTEM_NOTFOUND;
    CMGString<char>* number = nullptr;
    DSRESULT result = phone->GetPhoneNumber(number, m_SystemSettings);
    if (number) {
        value = number->ToByteArray();
        delete number;
    }
    return result;
}

DSRESULT CIPPipeCredentialsHandler::GetIMEI(CByteArray*& value)
{
    value = nullptr;
    CPhone* phone = CPhone::GetInstance();
    return phone ? phone->GetIMEI(value, m_SystemSettings) : SYSTEM_NOTFOUND;
}

DSRESULT CIPPipeCredentialsHandler::GetIMSI(CByteArray*& value)
{
    value = nullptr;
    CPhone* phone = CPhone::GetInstance();
    return phone ? phone->GetIMSI(value, m_SystemSettings) : SYSTEM_NOTFOUND;
}

bool CIPPipeCredentialsHandler::GetLocalIPAddress(uint32_t& address)
{
    return CDevice::GetLocalIPAddress(address, m_SystemSettings);
}

// There are three outcomes to tell apart: 0 with a value the caller owns, 0 with null for a
// missing part, and a code other than 0. Of those codes kPartWithoutValue still yields an empty
// part, while the others stop the validation.
DSRESULT CIPPipeCredentialsHandler::GetPartValue(ConnectMode mode, int type, int n, CByteArray*& value)
{
    value = nullptr;
    DSRESULT result = 0;
    switch (type) {
    case IPPIPECRED_USR:
        // A restricted sign-on needs gateway version 9 or higher. The test sits with the user
        // name, which is the first part of the account built for that mode, so it fails before the
        // password is read.
        if (mode == CONNECTMODE_RSTR) {
            CMGString<char> minimum(kMinimumRestrictedVersion);
            if (!IsMinimumMGVersion(minimum))
                return DSREPORT(kFile, __LINE__, AUTHENTICATION_PREVENTED);
        }
        value = GetSettingBytes(kUserNameSetting + static_cast<SettingID>(n));
        break;
    case IPPIPECRED_PWD:
        value = GetSettingBytes(kPasswordSetting + static_cast<SettingID>(n));
        break;
    case IPPIPECRED_IP: {
        uint32_t address = 0;
        bool found = GetLocalIPAddress(address);
        bool has = false;
        // The stored address is used only if the device cannot tell its own.
        if (!found && m_SystemSettings && m_SystemSettings->PrvHasSetting(kLocalAddressSetting, has) == 0 && has)
            found = m_SystemSettings->GetSetting(kLocalAddressSetting, address) == 0;
        if (found) {
            char* dotted = CSettingsInterface::IPAddressToString(address);
            // The length leaves out the closing zero. The array needs bytes of its own, because
            // dotted is freed on the next line.
            value = new CByteArray(reinterpret_cast<unsigned char*>(dotted), static_cast<long>(strlen(dotted)), true);
            delete[] dotted;
        }
        break;
    }
    case IPPIPECRED_MDN:
    case IPPIPECRED_IMEI:
    case IPPIPECRED_IMSI:
        result = type == IPPIPECRED_MDN ? GetPhoneNumber(value) : type == IPPIPECRED_IMEI ? GetIMEI(value) : GetIMSI(value);
        // With the radio off the phone number is not replaced by the stored copy; the sign-on
        // stops with this code. The IMEI and IMSI do fall back in that case.
        if (result == PHONE_FAILEDBECAUSERADIOISOFF && type == IPPIPECRED_MDN) {
            delete value;
            value = nullptr;
            return DSREPORT(kFile, __LINE__, PHONE_FAILEDBECAUSERADIOISOFF);
        }
        if (result == kPartWithoutValue) {
            delete value;
            value = nullptr;
            return kPartWithoutValue;
        }
        // Other failures, and an empty reading, are answered from the stored copy. FindPartType
        // cannot return null here, as the three types of this branch are in the table.
        if (result != 0 || value == nullptr || value->IsEmpty()) {
            delete value;
            value = GetSettingBytes(FindPartType(type)->stored);
        }
        break;
    default:
        break;
    }
    // An empty value counts as missing, so callers need to test for null alone.
    if (value && value->IsEmpty()) {
        delete value;
        value = nullptr;
    }
    return 0;
}

// Keeps a copy for CommitCredentials and replaces what was staged earlier under the same ID. No
// setting is written yet.
void CIPPipeCredentialsHandler::Stage(SettingID id, const CByteArray& value)
{
    m_PendingArrays[id].reset(new CByteArray(value));
}

// Fills list with one tag per available part and reports the rest in missing. Flags describe the
// definition, not the values found, so they are comparable between sign-ons; changed tells that a
// watched value differs from the one last sent.
DSRESULT CIPPipeCredentialsHandler::BuildCredentialParts(ConnectMode mode, CVector<CIPPipeTag*>& list,
                                                         const CVector<int>& parts, SettingID flagsId, uint32_t& flags,
                                                         bool& changed, CVector<unsigned int>& missing)
{
    flags = 0;
    changed = false;
    // The credential's index is recovered from its flags setting: kFlagsSetting + 2 gives 2. A
    // caller must therefore pass an ID from that range.
    const int n = static_cast<int>(flagsId - kFlagsSetting);
    for (uint32_t i = 0; i < parts.GetCount(); ++i) {
        // Positions count from 1 and follow the definition. An unknown type is left out but keeps
        // its place, so user name, unknown, password give positions 1 and 3.
        const int position = static_cast<int>(i + 1);
        int type = 0;
        parts.GetAt(i, type);
        const PartType* part = FindPartType(type);
        if (part == nullptr) {
            CFWLogger::LogErrorNumber("Credential part type not known: ", type);
            continue;
        }
        flags |= part->flag;
        CByteArray* found = nullptr;
        DSRESULT result = GetPartValue(mode, type, n, found);
        std::unique_ptr<CByteArray> value(found);
        // The part exists but is empty: a tag without bytes is sent, and nothing is compared,
        // staged or reported missing.
        if (result == kPartWithoutValue) {
            list.Add(new CIPPipeTag(IPPIPETAG_PART, nullptr, position));
            continue;
        }
        if (result != 0)
            return result;
        const bool perCredential = type == IPPIPECRED_USR || type == IPPIPECRED_PWD;
        if (value == nullptr) {
            AddOnce(missing, part->missing + (perCredential ? static_cast<unsigned int>(n) : 0));
            continue;
        }
        if (part->lastSent != 0) {
            SettingID lastId = part->lastSent + (perCredential ? static_cast<SettingID>(n) : 0);
            std::unique_ptr<CByteArray> last(GetSettingBytes(lastId));
            // A first value has nothing to differ from. It is staged but not marked as changed, so
            // issued bytes already held stay usable.
            if (last == nullptr || last->IsEmpty()) {
                Stage(lastId, *value);
            } else if (!last->IsEqual(*value)) {
                changed = true;
                Stage(lastId, *value);
            }
        }
        list.Add(new CIPPipeTag(IPPIPETAG_PART, new CByteArray(*value), position));
    }
    return 0;
}

// Rebuilds lists and missing from nothing and returns 0 even when parts are missing, so callers
// have to look at missing too. A credential that lacks a part gets no list, which can leave fewer
// lists than the definition has entries. On an error the lists are emptied.
DSRESULT CIPPipeCredentialsHandler::ValidateCredentials(ConnectMode mode, CVector<CVector<CIPPipeTag*>*>& lists,
                                                        CIPPipeCredentialDefinition* definitions,
                                                        CVector<unsigned int>& missing)
{
    DeleteLists(lists);
    missing.RemoveAll();
    // Values staged by an earlier attempt must not be written when this one succeeds.
    m_PendingNumbers.clear();
    m_PendingArrays.clear();

    // Without a definition, or for a restricted connection: user name and password.
    CIPPipeCredentialDefinition account;
    CVector<int> accountParts;
    accountParts.Add(IPPIPECRED_USR);
    accountParts.Add(IPPIPECRED_PWD);
    account.Add(&accountParts);
    CIPPipeCredentialDefinition* used = (definitions == nullptr || mode == CONNECTMODE_RSTR) ? &account : definitions;
    uint32_t count = used->GetCount();
    if (count > static_cast<uint32_t>(kMaxCredentials)) {
        CFWLogger::LogErrorNumber("Credentials beyond the sixteenth ignored: ", static_cast<long>(count));
        count = kMaxCredentials;
    }

    DSRESULT result = 0;
    for (uint32_t i = 0; i < count && result == 0; ++i) {
        CVector<int>* parts = nullptr;
        used->GetAt(i, parts);
        const int n = static_cast<int>(i);
        const SettingID flagsId = kFlagsSetting + i;
        // A previous value of 0 stands for no flags stored so far, which the tests below treat as
        // a first sign-on and not as a change.
        uint32_t previous = 0;
        bool has = false;
        CSettingsInterface* flagsStore = Route(flagsId);
        if (flagsStore && flagsStore->PrvHasSetting(flagsId, has) == 0 && has)
            flagsStore->GetSetting(flagsId, previous);

        std::unique_ptr<CIPPipeTagList> list(new CIPPipeTagList());
        CVector<unsigned int> lacking;
        uint32_t flags = 0;
        bool changed = false;
        CVector<int> none;
        result = BuildCredentialParts(mode, *list, parts ? *parts : none, flagsId, flags, changed, lacking);
        if (result != 0)
            break;
        // The definition itself has changed, for instance from 0x06 to 0x0E when an IP part was
        // added. What was stored for the old combination is forgotten.
        if (flags != previous && previous != 0) {
            ForgetCredential(n, true);
        } else if (!changed) {
            // Staged here as well, because the continue for an issued credential skips the same
            // step at the end of the loop.
            if (flags != previous)
                m_PendingNumbers[flagsId] = flags;
            // Bytes issued by the gateway replace the parts with a single tag at position 0. This
            // comes before the test for missing parts, so a held credential spares the user the
            // question.
            if (CByteArray* issued = GetSettingBytes(kIssuedSetting + i)) {
                list->DeleteAll();
                list->Add(new CIPPipeTag(IPPIPETAG_CRED, issued, 0));
                lists.Add(list.release());
                continue;
            }
        } else if (previous != 0) {
            ForgetCredential(n, true);
        }
        if (lacking.GetCount() > 0) {
            for (uint32_t j = 0; j < lacking.GetCount(); ++j) {
                unsigned int code = 0;
                lacking.GetAt(j, code);
                AddOnce(missing, code);
            }
            continue;
        }
        if (flags != previous)
            m_PendingNumbers[flagsId] = flags;
        lists.Add(list.release());
    }
    // accountParts is declared after account and so is destroyed before it; emptying account here
    // removes the pointer while it is still valid.
    account.RemoveAll();
    if (result != 0)
        DeleteLists(lists);
    return result;
}

// Writes the staged numbers, then the arrays. A failed write is logged and the rest still go
// ahead; the first failure is returned. The maps are emptied in either case, so a failed write is
// not tried again by a later call.
DSRESULT CIPPipeCredentialsHandler::CommitCredentials()
{
    DSRESULT first = 0;
    auto note = [&first](SettingID id, DSRESULT result) {
        if (result == 0)
            return;
        CFWLogger::LogErrorNumber("Credential setting not written: ", static_cast<long>(id));
        if (first == 0)
            first = result;
    };
    for (const auto& pending : m_PendingNumbers) {
        CSettingsInterface* settings = Route(pending.first);
        note(pending.first, settings ? settings->SetSetting(pending.first, pending.second) : SYSTEM_NULLPOINTER);
    }
    m_PendingNumbers.clear();
    for (const auto& pending : m_PendingArrays) {
        CSettingsInterface* settings = Route(pending.first);
        note(pending.first, settings ? settings->SetSetting(pending.first, pending.second.get()) : SYSTEM_NULLPOINTER);
    }
    m_PendingArrays.clear();
    return first;
}

// Drops the staged values after a refusal. The flags are looked up before that, since they tell
// whether a phone number was part of the credential.
void CIPPipeCredentialsHandler::CredentialFailed(int n)
{
    if (n >= 0 && n < kMaxCredentials) {
        auto flags = m_PendingNumbers.find(kFlagsSetting + static_cast<SettingID>(n));
        // 0x10 is the flag of IPPIPECRED_MDN. Flags are staged only when they differ from the
        // stored ones, so a phone number already accepted under the same flags keeps its stored
        // copy.
        if (flags != m_PendingNumbers.end() && (flags->second & 0x10)) {
            SettingID id = FindPartType(IPPIPECRED_MDN)->stored;
            if (CSettingsInterface* settings = Route(id))
                settings->SetSetting(id, static_cast<CMGString<char>*>(nullptr));
        }
    }
    m_PendingNumbers.clear();
    m_PendingArrays.clear();
}

// Clears the issued bytes and, if withText is set, the password; the user name stays. An index
// outside the range is ignored, which keeps the computed IDs within the credential's own settings.
void CIPPipeCredentialsHandler::ForgetCredential(int n, bool withText)
{
    if (n < 0 || n >= kMaxCredentials)
        return;
    SettingID password = kPasswordSetting + static_cast<SettingID>(n);
    SettingID issued = kIssuedSetting + static_cast<SettingID>(n);
    if (withText && Route(password))
        Route(password)->SetSetting(password, static_cast<CMGString<char>*>(nullptr));
    if (Route(issued))
        Route(issued)->SetSetting(issued, static_cast<CByteArray*>(nullptr));
}

// Unlike ForgetCredential this leaves the issued bytes in place.
void CIPPipeCredentialsHandler::ClearCredentialTexts()
{
    // Every credential's text, the sixteenth included.
    for (int n = 0; n < kMaxCredentials; ++n) {
        SettingID password = kPasswordSetting + static_cast<SettingID>(n);
        if (CSettingsInterface* settings = Route(password))
            settings->SetSetting(password, static_cast<CMGString<char>*>(nullptr));
    }
}

// Returns -1, 0 or 1 and compares components as numbers, so "9" comes before "10.2", which a
// comparison of texts would reverse. Dots and commas both separate.
int CIPPipeCredentialsHandler::CompareVersions(const CMGString<char>& first, const CMGString<char>& second)
{
    CStringTokenizer a(first, ",.");
    CStringTokenizer b(second, ",.");
    CMGString<char>* tokenA = nullptr;
    CMGString<char>* tokenB = nullptr;
    int order = 0;
    // A text that runs out of components first compares equal from there.
    while (order == 0 && a.NextToken(tokenA) && b.NextToken(tokenB)) {
        long x = tokenA->ToLong();
        long y = tokenB->ToLong();
        order = x < y ? -1 : (x > y ? 1 : 0);
    }
    delete tokenA;
    delete tokenB;
    return order;
}

// Without a stored version the answer is false, so a restricted sign-on is refused rather than
// guessed at. For the minimum "9", version "9.1" passes because the comparison ends after the
// first component, and "8.5" fails.
bool CIPPipeCredentialsHandler::IsMinimumMGVersion(const CMGString<char>& minimum)
{
    // Read where the connect answer stored it.
    std::unique_ptr<CByteArray> version(GetSettingBytes(kGatewayVersionSetting));
    if (version == nullptr)
        return false;
    std::unique_ptr<CMGString<char>> text(version->ToString());
    return text && CompareVersions(minimum, *text) <= 0;
}
