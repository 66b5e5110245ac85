// ReadFault for a whole program started with LD_PRELOAD: the fault comes
// from the environment, CORVANE_TEST_READ_FAULT="PATH:BYTE".
#include <stdlib.h>

#include <string>

#include "ReadFault.h"

namespace {

__attribute__((constructor)) void ArmFromEnvironment()
{
    const char* text = getenv("CORVANE_TEST_READ_FAULT");
    if (text == nullptr)
        return;
    const std::string fault(text);
    const size_t colon = fault.rfind(':');
    if (colon == std::string::npos)
        return;
    FailReadsOf(fault.substr(0, colon), static_cast<off_t>(strtoll(fault.c_str() + colon + 1, nullptr, 10)));
}

}  // namespace
