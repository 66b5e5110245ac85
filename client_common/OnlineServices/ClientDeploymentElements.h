#ifndef CORVANE_ONLINESERVICES_CLIENTDEPLOYMENTELEMENTS_H
#define CORVANE_ONLINESERVICES_CLIENTDEPLOYMENTELEMENTS_H

#include <stdint.h>

#include "DTDImplementor.h"
#include "Stack.h"
#include "XMLElement.h"

// Element numbers of the client-deployment replies.
enum ClientDeploymentTag : int32_t {
    CCDSTAG_ccds = 1,
    CCDSTAG_application,
    CCDSTAG_provider,
    CCDSTAG_incoming,
    CCDSTAG_outgoing,
    CCDSTAG_security,
    CCDSTAG_account,
    CCDSTAG_title,
    CCDSTAG_description,
};

// Mail protocols of a server entry.
enum : int {
    CCDS_PROTOCOL_NONE = 0,
    CCDS_PROTOCOL_IMAP = 1,
    CCDS_PROTOCOL_POP = 2,
    CCDS_PROTOCOL_SMTP = 64,
};

class CClientDeploymentDTDImplementor : public CDTDImplementor {
public:
    CClientDeploymentDTDImplementor();
};

class CClientDeploymentApp;
class CClientDeploymentEmailProtocol;
class CClientDeploymentProvider;
class CClientDeploymentProviderAccount;

// What every element of a reply answers about its attributes and children.
// Integers are decimal text; a "not given" answer leaves out untouched and
// returns false.
class CClientDeploymentElement : public CXMLElement {
public:
    explicit CClientDeploymentElement(int32_t tag) : CXMLElement(tag) {}

    // The status attribute, 0 when absent.
    int GetStatus() const;
    bool IsStatusOK() const;
    bool IsPreferred() const;
    // Attributes of the first security child.
    bool GetAuth(int& out) const { return SecurityInteger("auth", out); }
    bool GetSpa(int& out) const { return SecurityInteger("spa", out); }
    bool GetSSL(int& out) const { return SecurityInteger("ssl", out); }
    bool IsSSL() const;
    CClientDeploymentProviderAccount* GetAccount() const;
    // Empty when absent.
    CMGString<char> GetName() const { return Attribute("name"); }
    CMGString<char> GetCode() const { return Attribute("code"); }
    CMGString<char> GetType() const { return Attribute("type"); }
    bool GetProtocol(int& out) const;
    bool GetPassword(CMGString<char>& out) const { return Given("password", out); }
    bool GetUsername(CMGString<char>& out) const { return Given("username", out); }
    bool GetAddress(CMGString<char>& out) const { return Given("address", out); }
    bool GetPort(CMGString<char>& out) const { return Given("port", out); }
    bool GetServer(CMGString<char>& out) const { return Given("server", out); }
    // The element's own password and user name, only when it has a security
    // child.
    bool GetAccountPassword(CMGString<char>& out) const;
    bool GetAccountUsername(CMGString<char>& out) const;
    // The text of the first title child; empty without one.
    CMGString<char> GetTitle() const;

    uint32_t GetProviderCount() const { return CountChildren(CCDSTAG_provider); }
    CClientDeploymentProvider* GetProvider(uint32_t n) const;
    uint32_t GetApplicationCount() const { return CountChildren(CCDSTAG_application); }
    CClientDeploymentApp* GetApplication(uint32_t n) const;
    // kind 0 incoming, 1 outgoing.
    uint32_t GetServerCount(int kind) const;
    CClientDeploymentEmailProtocol* GetServer(int kind, uint32_t n) const;
    // The first preferred server of the kind, else the first one.
    CClientDeploymentEmailProtocol* GetPreferredServer(int kind) const;

private:
    CMGString<char> Attribute(const char* name) const;
    bool Given(const char* name, CMGString<char>& out) const;
    bool SecurityInteger(const char* name, int& out) const;
};

class CClientDeploymentApp : public CClientDeploymentElement {
public:
    CClientDeploymentApp() : CClientDeploymentElement(CCDSTAG_application) {}
};

class CClientDeploymentProvider : public CClientDeploymentElement {
public:
    CClientDeploymentProvider() : CClientDeploymentElement(CCDSTAG_provider) {}
};

class CClientDeploymentProviderAccount : public CClientDeploymentElement {
public:
    CClientDeploymentProviderAccount() : CClientDeploymentElement(CCDSTAG_account) {}
};

// An incoming (kind 0) or outgoing (kind 1) server.
class CClientDeploymentEmailProtocol : public CClientDeploymentElement {
public:
    explicit CClientDeploymentEmailProtocol(int kind)
        : CClientDeploymentElement(kind == 0 ? CCDSTAG_incoming : CCDSTAG_outgoing), m_Kind(kind)
    {
    }
    int GetKind() const { return m_Kind; }

private:
    int m_Kind;
};

// The element a tag makes: the typed ones for applications, providers,
// servers and accounts, a plain one for the rest.
CClientDeploymentElement* MakeClientDeploymentElement(int32_t tag);

// A parsed reply: the root element (owned) and the elements still open. An
// element joins its parent only when it is closed, so a reply that fails
// part-way leaves unfinished elements on the stack; the holder deletes the
// root with its tree and each of those once.
class CClientDeploymentTree {
public:
    CClientDeploymentTree() = default;
    CClientDeploymentTree(const CClientDeploymentTree&) = delete;
    CClientDeploymentTree& operator=(const CClientDeploymentTree&) = delete;
    ~CClientDeploymentTree() { Clear(); }

    // Null before a reply was read.
    CClientDeploymentElement* GetRoot() const { return m_Root; }
    // The root's status; -1 without a root or without a status.
    int GetRootStatus() const;
    void Clear();

    // For the reply's handler: the first element becomes the root; a second
    // top-level element is refused (false, the element deleted).
    bool Push(CClientDeploymentElement* element);
    CStack<CClientDeploymentElement*>& Open() { return m_Open; }

private:
    CClientDeploymentElement* m_Root = nullptr;
    CStack<CClientDeploymentElement*> m_Open;
};

#endif
