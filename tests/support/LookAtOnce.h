#ifndef CORVANE_TESTS_SUPPORT_LOOKATONCE_H
#define CORVANE_TESTS_SUPPORT_LOOKATONCE_H

#include <glib.h>

#include <string>

#include "CLtConn.h"

// The second look's verdict for a test that asks for it and has nothing
// else to do meanwhile: the look's own bound ends the wait.
inline CLtConn::Verdict LookAgainAtOnce(CLtConn& connection, std::string& why)
{
    CLtConn::Verdict verdict;
    while ((verdict = connection.LookAgain(why)) == CLtConn::Verdict::Pending)
        g_usleep(1000);
    return verdict;
}

#endif
