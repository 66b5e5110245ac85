#ifndef CORVANE_UTILS_RESULTNAMES_H
#define CORVANE_UTILS_RESULTNAMES_H

#include "Results.h"

// The name of a result code as the code calls it, for a user who meets only
// the number (in a status answer, say); nullptr for 0 and for numbers that
// have no name (codes received from the gateway travel as plain numbers).
// Where two names share a number, the one of its family is given.
const char* ResultName(DSRESULT code);

#endif
