#ifndef CORVANE_TESTS_FRESHCRYPTOMODULE_H
#define CORVANE_TESTS_FRESHCRYPTOMODULE_H

// The process's crypto context and the library's module state last as long
// as the process: a case that disables the module, fails its self-tests or
// ends it would hand every later case of the process a library that no
// daemon meets at its start.
#include <wrx57/wrx57.h>

#include "HalvernGlobalContext.h"

// Ends the module and the context, so that the next use makes the context
// again and runs the self-tests, as a process's first use does.
inline void ForgetCryptoContext()
{
    if (CHalvernGlobalContext::m_Singleton == nullptr)
        return;
    wrx57_FIPS140Deinitialize(CHalvernGlobalContext::GetContext());
    delete CHalvernGlobalContext::m_Singleton;
}

#endif
