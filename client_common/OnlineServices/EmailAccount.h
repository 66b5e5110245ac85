#ifndef CORVANE_ONLINESERVICES_EMAILACCOUNT_H
#define CORVANE_ONLINESERVICES_EMAILACCOUNT_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "AccountSettings.h"
#include "Results.h"

// One mail account on the provisioning service. Without a Key it is new.
class CEmailAccount {
public:
    // Bits of the present-flags.
    enum : int {
        PRESENT_OUTOFOFFICE = 1 << 0,
        PRESENT_EMPTYDELETEDITEMS = 1 << 1,
        PRESENT_OUTOFOFFICEDATES = 1 << 5,
    };

    CEmailAccount() = default;
    // The entered account: user, address, password, server, type, port, SSL.
    explicit CEmailAccount(const CAccountSettings& settings);
    CEmailAccount(const CEmailAccount& other) = default;
    CEmailAccount& operator=(const CEmailAccount&) = delete;

    CORVANE_SETUP_TEXT_FIELD(Key)
    CORVANE_SETUP_TEXT_FIELD(EmailUser)
    CORVANE_SETUP_TEXT_FIELD(EmailPwd)
    CORVANE_SETUP_TEXT_FIELD(EmailAddress)
    CORVANE_SETUP_TEXT_FIELD(MailboxDisplayName)
    CORVANE_SETUP_TEXT_FIELD(UserDisplayName)
    CORVANE_SETUP_TEXT_FIELD(Server)
    CORVANE_SETUP_TEXT_FIELD(Port)
    CORVANE_SETUP_TEXT_FIELD(Provider)
    CORVANE_SETUP_TEXT_FIELD(OutOfOfficeMsg)
    CORVANE_SETUP_FIELD(int, OutOfOfficeStart)
    CORVANE_SETUP_FIELD(int, OutOfOfficeEnd)
    CORVANE_SETUP_FIELD(uint8_t, OutOfOffice)
    CORVANE_SETUP_FIELD(int, Type)
    CORVANE_SETUP_FIELD(int, ServerMsgs)
    CORVANE_SETUP_FIELD(int, Status)
    CORVANE_SETUP_FIELD(int, SyncGAL)
    CORVANE_SETUP_FIELD(int, ResponseCode)
    CORVANE_SETUP_TEXT_FIELD(Error)
    CORVANE_SETUP_FIELD(uint8_t, NeedsDetails)
    CORVANE_SETUP_FIELD(uint8_t, SSL)
    CORVANE_SETUP_FIELD(int, PresentFlags)
    CORVANE_SETUP_FIELD(int, EmptyDeletedItems)
    CORVANE_SETUP_FIELD(int, Terms_Accepted)

    // The servers of a comma-separated value (empty items dropped); a list
    // replaces the single Server, which is cleared.
    void SetServerList(const CMGString<char>* value);
    uint32_t GetServerCount() const { return static_cast<uint32_t>(m_ServerList.size()); }
    // Null past the end.
    const CMGString<char>* GetServerAt(uint32_t index) const;

    CTermsMap& GetTerms() { return m_Terms; }
    const CTermsMap& GetTerms() const { return m_Terms; }
    void SetTerms(const CMGString<char>* value) { m_Terms.SetFromValue(value); }

    // The type itself, or any bit of the groups 3, 28 and 60.
    bool IsOfType(int type) const;

private:
    CSetupText m_Key, m_EmailUser;
    CSetupText m_EmailPwd{true};
    CSetupText m_EmailAddress, m_MailboxDisplayName, m_UserDisplayName, m_Server;
    std::vector<CSetupText> m_ServerList;
    CSetupText m_Port, m_Provider, m_OutOfOfficeMsg;
    int m_OutOfOfficeStart = 0;
    int m_OutOfOfficeEnd = 0;
    uint8_t m_OutOfOffice = 0;
    int m_Type = 0;
    int m_ServerMsgs = 2;
    int m_Status = 0;
    int m_SyncGAL = 0;
    int m_ResponseCode = -1;
    CSetupText m_Error;
    uint8_t m_NeedsDetails = 0;
    uint8_t m_SSL = 1;
    int m_PresentFlags = 0;
    int m_EmptyDeletedItems = 0;
    CTermsMap m_Terms;
    int m_Terms_Accepted = 0;
};

// The service's mail accounts; owns them.
class CEmailAccountList {
public:
    CEmailAccountList() { m_Accounts.reserve(10); }
    CEmailAccountList(const CEmailAccountList&) = delete;
    CEmailAccountList& operator=(const CEmailAccountList&) = delete;

    uint32_t GetCount() const { return static_cast<uint32_t>(m_Accounts.size()); }
    // SYSTEM_INDEXOUTOFRANGE past the end, out untouched.
    DSRESULT GetAt(uint32_t index, CEmailAccount*& out) const;
    // Takes the account; a null one is not added.
    void Add(CEmailAccount* account);
    // The first account with that address; none for a null address.
    CEmailAccount* FindByAddress(const CMGString<char>* address) const;
    void DeleteAll() { m_Accounts.clear(); }

private:
    std::vector<std::unique_ptr<CEmailAccount>> m_Accounts;
};

#endif
