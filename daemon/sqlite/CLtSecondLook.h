#ifndef CORVANE_SQLITE_CLTSECONDLOOK_H
#define CORVANE_SQLITE_CLTSECONDLOOK_H

#include "CLtConn.h"

#include <stdint.h>

#include <memory>
#include <string>

class CLtReader;

// The second look at the connection's file after damage was met (see
// CLtConn::LookAgain), and what holds the next looks of that file back
// after one ran past its bound.
class CLtSecondLook {
public:
    explicit CLtSecondLook(const std::string& path);
    ~CLtSecondLook();
    CLtSecondLook(const CLtSecondLook&) = delete;
    CLtSecondLook& operator=(const CLtSecondLook&) = delete;

    CLtConn::Verdict Look(std::string& why);
    bool HeldBack() const { return static_cast<bool>(m_Hold); }
    bool HeldBackDue(bool quiet);
    bool Running() const;

private:
    struct Hold;
    // Lets go of a look whose verdict was taken or that was given up and
    // has ended; true when none is left.
    bool EndLook();
    // Whether what held the looks back has passed; why when it has not.
    bool HoldPassed(std::string& why);

    std::string m_Path;
    std::unique_ptr<CLtReader> m_Reader;
    int64_t m_Deadline = 0;
    unsigned int m_BoundMillis = 0;
    bool m_GivenUp = false;
    std::unique_ptr<Hold> m_Hold;
};

#endif
