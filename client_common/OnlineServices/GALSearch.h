#ifndef CORVANE_ONLINESERVICES_GALSEARCH_H
#define CORVANE_ONLINESERVICES_GALSEARCH_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "SetupRecords.h"
#include "SetupText.h"

// One entry of the global address list that matched a look-up.
class CGALMatch {
public:
    CORVANE_SETUP_TEXT_FIELD(LName)
    CORVANE_SETUP_TEXT_FIELD(FName)
    CORVANE_SETUP_TEXT_FIELD(PN)
    CORVANE_SETUP_TEXT_FIELD(Email)
    CORVANE_SETUP_TEXT_FIELD(ID)
    CORVANE_SETUP_TEXT_FIELD(BN)
    CORVANE_SETUP_TEXT_FIELD(BN2)
    CORVANE_SETUP_TEXT_FIELD(Title)
    CORVANE_SETUP_TEXT_FIELD(Office)
    CORVANE_SETUP_TEXT_FIELD(Department)
    CORVANE_SETUP_TEXT_FIELD(Mobile)
    CORVANE_SETUP_TEXT_FIELD(HN)
    CORVANE_SETUP_TEXT_FIELD(HN2)
    CORVANE_SETUP_TEXT_FIELD(Company)
    CORVANE_SETUP_TEXT_FIELD(City)
    CORVANE_SETUP_TEXT_FIELD(State)
    CORVANE_SETUP_TEXT_FIELD(Country)

private:
    CSetupText m_LName, m_FName, m_PN, m_Email, m_ID, m_BN, m_BN2, m_Title, m_Office, m_Department, m_Mobile,
        m_HN, m_HN2, m_Company, m_City, m_State, m_Country;
};

// A look-up as it is sent, and the matches of its reply (owned).
class CGALSearch : public CGALLookupRequest {
public:
    CGALSearch() = default;
    CGALSearch(const CGALSearch&) = delete;
    CGALSearch& operator=(const CGALSearch&) = delete;

    CORVANE_SETUP_FIELD(int, Status)
    // The reply's status when it is not one of the known results.
    CORVANE_SETUP_TEXT_FIELD(StatusText)
    CORVANE_SETUP_FIELD(int, Overflow)

    uint32_t GetMatchCount() const { return static_cast<uint32_t>(m_Matches.size()); }
    // Null past the end.
    const CGALMatch* GetMatchAt(uint32_t index) const
    {
        return index < m_Matches.size() ? m_Matches[index].get() : nullptr;
    }
    // Takes the match.
    void AddMatch(CGALMatch* match) { m_Matches.emplace_back(match); }

private:
    int m_Status = 0;
    CSetupText m_StatusText;
    int m_Overflow = 0;
    std::vector<std::unique_ptr<CGALMatch>> m_Matches;
};

#endif
