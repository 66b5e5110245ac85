#ifndef CORVANE_ONLINESERVICES_ODSREMOTESENDER_H
#define CORVANE_ONLINESERVICES_ODSREMOTESENDER_H

#include "ODSValueSet.h"

// Where on-device setup sends its commands to the setup wizard.
class CODSRemoteSender {
public:
    virtual ~CODSRemoteSender() = default;

    // Takes the wizard's bus name, path and interface (keys 7, 8, 9) as the
    // target of later sends; false when the set lacks one of them.
    virtual bool Configure(const CODSValueSet& target) = 0;
    // False when nothing was delivered.
    virtual bool Send(int command, const CODSValueSet& values) = 0;
    // As Send, to the target the first set names, leaving the stored one.
    virtual bool SendTo(const CODSValueSet&, int, const CODSValueSet&) { return false; }
    virtual bool HasTarget(const CODSValueSet&) { return false; }
};

#endif
