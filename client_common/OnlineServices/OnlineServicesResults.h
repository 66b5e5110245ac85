#ifndef CORVANE_ONLINESERVICES_ONLINESERVICESRESULTS_H
#define CORVANE_ONLINESERVICES_ONLINESERVICESRESULTS_H

#include "Results.h"

// Result codes of the provisioning exchanges (on-device setup family).
// No connection, stream or application for the road in use.
constexpr DSRESULT ONDEVICESETUP_NOCONNECTION = 0x1B00 + 6;
// No reply came.
constexpr DSRESULT ONDEVICESETUP_NOREPLY = 0x1B00 + 8;
// The restricted service refused the user.
constexpr DSRESULT ONDEVICESETUP_AUTHREFUSED = 0x1B00 + 9;
// A reply document without any Response element.
constexpr DSRESULT ONDEVICESETUP_NORESPONSE = 0x1B00 + 10;
// No context for the application.
constexpr DSRESULT ONDEVICESETUP_NOCONTEXT = 0x1B00 + 21;

#endif
