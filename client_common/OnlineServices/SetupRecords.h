#ifndef CORVANE_ONLINESERVICES_SETUPRECORDS_H
#define CORVANE_ONLINESERVICES_SETUPRECORDS_H

#include <stdint.h>

#include "AccountSettings.h"
#include "SetupText.h"
#include "TermsMap.h"

// One terms-and-conditions text asked of the service.
class CTermsRequest {
public:
    CORVANE_SETUP_TEXT_FIELD(Lang)
    CORVANE_SETUP_TEXT_FIELD(TermID)
    CORVANE_SETUP_FIELD(int, Status)
    CORVANE_SETUP_TEXT_FIELD(Terms)

private:
    CSetupText m_Lang, m_TermID;
    int m_Status = 0;
    CSetupText m_Terms;
};

// A global address list look-up: by ID, else by search pattern, else by the
// name and address fields.
class CGALLookupRequest {
public:
    CORVANE_SETUP_TEXT_FIELD(ID)
    CORVANE_SETUP_TEXT_FIELD(SearchPattern)
    CORVANE_SETUP_TEXT_FIELD(FName)
    CORVANE_SETUP_TEXT_FIELD(LName)
    CORVANE_SETUP_TEXT_FIELD(PN)
    CORVANE_SETUP_TEXT_FIELD(City)
    CORVANE_SETUP_TEXT_FIELD(State)
    CORVANE_SETUP_TEXT_FIELD(Country)
    CORVANE_SETUP_TEXT_FIELD(Company)
    CORVANE_SETUP_FIELD(int, MatchMax)

private:
    CSetupText m_ID, m_SearchPattern, m_FName, m_LName, m_PN, m_City, m_State, m_Country, m_Company;
    int m_MatchMax = 0;
};

// The answers the setup keeps per state; an action code starts at 2.
constexpr uint16_t SETUP_ACTION_INITIAL = 2;

struct CSetupAccountAnswer {
    uint16_t action = SETUP_ACTION_INITIAL;
    CAccountSettings settings;
    CUserValidation validation;
};

struct CSetupCreateServiceAnswer {
    uint8_t termsFlag = 0;
    uint16_t action = SETUP_ACTION_INITIAL;
};

struct CSetupTermsAnswer {
    uint16_t action = SETUP_ACTION_INITIAL;
    // Borrowed.
    CTermsMap* terms = nullptr;
};

struct CSetupPlainAnswer {
    uint16_t action = SETUP_ACTION_INITIAL;
};

struct CSetupErrorRecord {
    int code = 0;
    CSetupText text;
};

#endif
