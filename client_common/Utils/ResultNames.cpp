#include "ResultNames.h"

#include <stddef.h>

namespace {

struct NamedResult {
    DSRESULT code;
    const char* name;
};

#define NAMED(name, family, number) {name, #name},

// DSERROR is not in the list: it only repeats SYSTEM_ERROR's number.
const NamedResult kNames[] = {CORVANE_RESULT_CODES(NAMED)};

#undef NAMED

}  // namespace

const char* ResultName(DSRESULT code)
{
    if (code == 0)
        return nullptr;
    for (const NamedResult& named : kNames)
        if (named.code == code)
            return named.name;
    return nullptr;
}
