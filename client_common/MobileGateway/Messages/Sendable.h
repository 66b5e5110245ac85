#ifndef CORVANE_MOBILEGATEWAY_SENDABLE_H
#define CORVANE_MOBILEGATEWAY_SENDABLE_H

#include <stdint.h>

#include "ByteArray.h"
#include "Results.h"

// Where an output stream's finished chunks go (the session, which makes each
// one a chunk message).
class CSendable {
public:
    virtual ~CSendable() {}

    // The chunk (null: none) is taken over and the caller's pointer cleared
    // on success; on failure it stays with the caller. securityNumber is the
    // message number of its encryption, -1 when it is not encrypted.
    virtual DSRESULT Send(int32_t ownerTag, CByteArray*& chunk, int32_t compression,
                          int32_t securityNumber, bool first, bool last) = 0;
    virtual bool CanSend() = 0;
};

#endif
