/*
 * Builds the tree for a client deployment reply and reads typed values out of its elements. The
 * DTD class turns tag names into numbers, MakeClientDeploymentElement picks the class for a
 * number, and the tree's Push records the first element as root and keeps the open ones on a
 * stack. The getters then look up attributes and children, and report missing ones as a default,
 * null or false.
 */
#include "ClientDeploymentElements.h"

#include <errno.h>
#include <stdlib.h>

#include "StringPtr.h"

namespace {

// The position in this table is the tag number, so the order must follow the CCDSTAG_ constants;
// slot 0 is no tag.
const char* const kTagNames[] = {nullptr,    "ccds",    "application", "provider", "incoming",
                                 "outgoing", "security", "account",    "title",    "description"};

// Decimal text as an int; false for text that is no number.
bool Decimal(const CMGString<char>* text, int& out)
{
    if (text == nullptr || text->IsEmpty())
        return false;
    const char* chars = CMGStringPtr<char>(*text).GetPointer();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old error would otherwise reject
    // a good number.
    errno = 0;
    long value = strtol(chars, &end, 10);
    // The int limits matter where long is wider: 2147483648 fits a 64-bit long but is refused
    // here. On false, out is left untouched.
    if (errno != 0 || end == chars || value > INT32_MAX || value < INT32_MIN)
        return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

CClientDeploymentDTDImplementor::CClientDeploymentDTDImplementor() : CDTDImplementor("", "", 0, 0)
{
    // The loop needs the tag constants to be consecutive from ccds to description.
    for (int32_t number = CCDSTAG_ccds; number <= CCDSTAG_description; ++number)
        AddTag(kTagNames[number], number);
}

// An absent attribute and an empty one both give ""; Given tells them apart.
CMGString<char> CClientDeploymentElement::Attribute(const char* name) const
{
    const CMGString<char>* value = GetAttribute(name);
    return value ? *value : CMGString<char>("");
}

bool CClientDeploymentElement::Given(const char* name, CMGString<char>& out) const
{
    const CMGString<char>* value = GetAttribute(name);
    if (value == nullptr)
        return false;
    out = *value;
    return true;
}

// A missing or unreadable status counts as 0, which IsStatusOK does not accept.
int CClientDeploymentElement::GetStatus() const
{
    int status = 0;
    return Decimal(GetAttribute("status"), status) ? status : 0;
}

bool CClientDeploymentElement::IsStatusOK() const
{
    int status = GetStatus();
    return status == 1 || status == 310 || status == 311;
}

bool CClientDeploymentElement::IsPreferred() const
{
    int preferred = 0;
    return Decimal(GetAttribute("preferred"), preferred) && preferred == 1;
}

// The attribute is read from the security child, not from this element; without that child the
// result is false and out keeps its value.
bool CClientDeploymentElement::SecurityInteger(const char* name, int& out) const
{
    const CXMLElement* security = FindFirstChild(CCDSTAG_security);
    return security && Decimal(security->GetAttribute(name), out);
}

bool CClientDeploymentElement::IsSSL() const
{
    int ssl = 0;
    return GetSSL(ssl) && ssl == 1;
}

// The cast works because MakeClientDeploymentElement creates this class for the account tag; with
// no such child the result is null.
CClientDeploymentProviderAccount* CClientDeploymentElement::GetAccount() const
{
    return dynamic_cast<CClientDeploymentProviderAccount*>(FindFirstChild(CCDSTAG_account));
}

// False means there is no protocol attribute. A protocol that is not recognised still returns
// true, with CCDS_PROTOCOL_NONE.
bool CClientDeploymentElement::GetProtocol(int& out) const
{
    const CMGString<char>* value = GetAttribute("protocol");
    if (value == nullptr)
        return false;
    if (value->Equals("pop"))
        out = CCDS_PROTOCOL_POP;
    else if (value->Equals("imap"))
        out = CCDS_PROTOCOL_IMAP;
    else if (value->Equals("smtp"))
        out = CCDS_PROTOCOL_SMTP;
    else
        out = CCDS_PROTOCOL_NONE;
    return true;
}

bool CClientDeploymentElement::GetAccountPassword(CMGString<char>& out) const
{
    return FindFirstChild(CCDSTAG_security) && Given("password", out);
}

bool CClientDeploymentElement::GetAccountUsername(CMGString<char>& out) const
{
    return FindFirstChild(CCDSTAG_security) && Given("username", out);
}

CMGString<char> CClientDeploymentElement::GetTitle() const
{
    const CXMLElement* title = FindFirstChild(CCDSTAG_title);
    return title ? title->GetValue() : CMGString<char>("");
}

CClientDeploymentProvider* CClientDeploymentElement::GetProvider(uint32_t n) const
{
    return dynamic_cast<CClientDeploymentProvider*>(FindChild(CCDSTAG_provider, n));
}

CClientDeploymentApp* CClientDeploymentElement::GetApplication(uint32_t n) const
{
    return dynamic_cast<CClientDeploymentApp*>(FindChild(CCDSTAG_application, n));
}

// Kind 0 is incoming and any other value outgoing, matching the 0 and 1 the factory gives the
// server elements.
uint32_t CClientDeploymentElement::GetServerCount(int kind) const
{
    return CountChildren(kind == 0 ? CCDSTAG_incoming : CCDSTAG_outgoing);
}

CClientDeploymentEmailProtocol* CClientDeploymentElement::GetServer(int kind, uint32_t n) const
{
    return dynamic_cast<CClientDeploymentEmailProtocol*>(FindChild(kind == 0 ? CCDSTAG_incoming : CCDSTAG_outgoing, n));
}

// The first server marked preferred wins, else the first server, else null. With preferred values
// 0, 1, 1 it is server 1; with none marked, server 0.
CClientDeploymentEmailProtocol* CClientDeploymentElement::GetPreferredServer(int kind) const
{
    uint32_t count = GetServerCount(kind);
    for (uint32_t i = 0; i < count; ++i) {
        CClientDeploymentEmailProtocol* server = GetServer(kind, i);
        if (server && server->IsPreferred())
            return server;
    }
    return count > 0 ? GetServer(kind, 0) : nullptr;
}

// Here -1 stands for no root or no readable status, so a status of 0 sent by the service stays
// distinct, unlike in GetStatus.
int CClientDeploymentTree::GetRootStatus() const
{
    int status = -1;
    if (m_Root == nullptr || !Decimal(m_Root->GetAttribute("status"), status))
        return -1;
    return status;
}

void CClientDeploymentTree::Clear()
{
    // The root may still be open at the bottom of the stack; every other
    // open element is in no tree yet.
    while (!m_Open.IsEmpty()) {
        CClientDeploymentElement* element = nullptr;
        m_Open.Pop(&element);
        if (element != m_Root)
            delete element;
    }
    // The root is deleted once, here, after the loop has skipped it. Nulling it lets Push accept a
    // new root.
    delete m_Root;
    m_Root = nullptr;
}

CClientDeploymentElement* MakeClientDeploymentElement(int32_t tag)
{
    switch (tag) {
    case CCDSTAG_application:
        return new CClientDeploymentApp();
    case CCDSTAG_provider:
        return new CClientDeploymentProvider();
    case CCDSTAG_incoming:
        return new CClientDeploymentEmailProtocol(0);
    case CCDSTAG_outgoing:
        return new CClientDeploymentEmailProtocol(1);
    case CCDSTAG_account:
        return new CClientDeploymentProviderAccount();
    // Tags without a class of their own, such as security and title, become plain elements that
    // keep their number.
    default:
        return new CClientDeploymentElement(tag);
    }
}

// Takes ownership whatever the result. With a root present and nothing open, the element would be
// a second top-level one, so it is deleted and the caller must not touch it after false.
bool CClientDeploymentTree::Push(CClientDeploymentElement* element)
{
    if (m_Root == nullptr) {
        m_Root = element;
    } else if (m_Open.IsEmpty()) {
        delete element;
        return false;
    }
    // The element is only marked open here, not attached to a parent; until that happens Clear
    // frees it from the stack.
    m_Open.Push(element);
    return true;
}
