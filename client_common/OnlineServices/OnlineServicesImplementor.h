#ifndef CORVANE_ONLINESERVICES_ONLINESERVICESIMPLEMENTOR_H
#define CORVANE_ONLINESERVICES_ONLINESERVICESIMPLEMENTOR_H

#include <stdint.h>

#include "AccountSettings.h"
#include "OnlineServicesDTDImplementor.h"
#include "OnlineServicesDocument.h"
#include "StackImplementor.h"

// Takes a reply document into the caller's records. Each Response names
// its operation; the elements inside it go to that operation's target in
// the request map. A target is used only as the kind of record its
// operation stands for, so a reply that puts an element under the wrong
// operation changes nothing.
class COnlineServicesImplementor : public CStackImplementor {
public:
    // The validation record may be null; the map and the records stay the
    // caller's.
    COnlineServicesImplementor(CUserValidation* validation, const COnlineServicesRequestMap& requests);
    ~COnlineServicesImplementor() override;

    DSRESULT StartElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) override;
    DSRESULT EmptyElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) override;
    DSRESULT Process(CStack<CTag*>& stack, CTag* tag, bool* done) override;

    bool SawResponse() const { return !m_NoResponse; }
    COnlineServicesDTDImplementor& GetDTD() { return *m_DTD; }

private:
    enum TargetKind { TARGET_NONE, TARGET_SETTINGS, TARGET_ACCOUNT, TARGET_ACCOUNTLIST, TARGET_TERMS, TARGET_SEARCH };
    static TargetKind KindOf(int32_t operation);

    void BeginResponse(CAttributes* attributes);
    DSRESULT Handle(const CTag& tag);
    DSRESULT TakeAccountSettings(const CTag& tag, CAccountSettings& settings);
    DSRESULT TakeEmailAccount(const CTag& tag);
    DSRESULT TakeListedAccount(const CTag& tag);
    DSRESULT TakeTerms(const CTag& tag);
    DSRESULT TakeSearchStatus(const CTag& tag);
    void TakeMatch(const CTag& tag);

    // The target when it is of that kind, else null.
    void* Target(TargetKind kind) const { return m_Target && KindOf(m_Operation) == kind ? m_Target : nullptr; }

    // Value readers of one element's attributes.
    int Result(const CTag& tag, const char* name) const;
    int Boolean(const CTag& tag, const char* name) const;
    int Table(const CTag& tag, const char* name, COnlineServicesDTDImplementor::ValueTable table) const;
    static int Integer(const CTag& tag, const char* name);
    static const CMGString<char>* Text(const CTag& tag, const char* name);

    COnlineServicesDTDImplementor* m_DTD;
    CUserValidation* m_Validation;
    const COnlineServicesRequestMap& m_Requests;
    int32_t m_Operation;
    void* m_Target;
    bool m_NoResponse;
};

#endif
