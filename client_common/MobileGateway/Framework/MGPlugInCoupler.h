#ifndef CORVANE_MGFRAMEWORK_MGPLUGINCOUPLER_H
#define CORVANE_MGFRAMEWORK_MGPLUGINCOUPLER_H

#include "MGTypes.h"

// The gateway's handle on a registered plug-in, as the plug-in sees it.
class CMGPlugInCoupler {
public:
    virtual ~CMGPlugInCoupler() {}

    virtual MGServiceID GetServiceID() = 0;
};

#endif
