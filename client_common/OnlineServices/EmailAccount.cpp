/*
 * Holds mail accounts and the list that owns them. An account starts as a copy of given settings
 * and can carry several servers, split from one comma-separated text. The list gives out plain
 * pointers that stay its own, by index or by address.
 */
#include "EmailAccount.h"

#include "StringTokenizer.h"

CEmailAccount::CEmailAccount(const CAccountSettings& settings)
{
    SetEmailUser(settings.GetEmailUser());
    SetEmailAddress(settings.GetEmailAddress());
    SetEmailPwd(settings.GetEmailPwd());
    SetServer(settings.GetServer());
    m_Type = settings.GetType();
    SetPort(settings.GetPort());
    m_SSL = settings.GetSSL();
}

// Replaces the earlier list and also clears the single server; null leaves both empty. Empty
// entries take no index, so "a,,b" gives "a" at 0 and "b" at 1.
void CEmailAccount::SetServerList(const CMGString<char>* value)
{
    m_ServerList.clear();
    m_Server.Set(static_cast<const char*>(nullptr));
    if (value == nullptr)
        return;
    CStringTokenizer tokens(*value, ",");
    CMGString<char>* token = nullptr;
    while (tokens.NextToken(token) != 0) {
        if (token == nullptr || token->IsEmpty())
            continue;
        m_ServerList.emplace_back();
        m_ServerList.back().Set(token);
    }
    delete token;
}

const CMGString<char>* CEmailAccount::GetServerAt(uint32_t index) const
{
    return index < m_ServerList.size() ? m_ServerList[index].Get() : nullptr;
}

bool CEmailAccount::IsOfType(int type) const
{
    if (type == m_Type)
        return true;
    // For these types one shared bit is enough: asked for 60, an account of type 4 matches (4 & 60
    // is 4) and one of type 3 does not (3 & 60 is 0). Other types need an exact match.
    if (type == ACCOUNTTYPE_INTERNET || type == ACCOUNTTYPE_CORPORATE || type == 60)
        return (m_Type & type) != 0;
    return false;
}

DSRESULT CEmailAccountList::GetAt(uint32_t index, CEmailAccount*& out) const
{
    if (index >= m_Accounts.size())
        return DSREPORT("client_common/OnlineServices/EmailAccount", 61, SYSTEM_INDEXOUTOFRANGE);
    out = m_Accounts[index].get();
    return 0;
}

// Takes ownership, so an account may be added only once. Null is dropped, which lets FindByAddress
// use each entry unchecked.
void CEmailAccountList::Add(CEmailAccount* account)
{
    if (account != nullptr)
        m_Accounts.emplace_back(account);
}

// Returns the first match in the order of adding; accounts without an address are passed over.
CEmailAccount* CEmailAccountList::FindByAddress(const CMGString<char>* address) const
{
    if (address == nullptr || address->IsNull())
        return nullptr;
    for (const auto& account : m_Accounts) {
        const CMGString<char>* own = account->GetEmailAddress();
        if (own != nullptr && CMGString<char>::IsEqual(*own, *address))
            return account.get();
    }
    return nullptr;
}
