#ifndef CORVANE_MGFRAMEWORK_MGSESSIONCOUPLER_H
#define CORVANE_MGFRAMEWORK_MGSESSIONCOUPLER_H

#include <stdint.h>

#include "MGStreams.h"
#include "MGTypes.h"
#include "Results.h"

// Compression kind a plug-in asks for on an output stream: -1 and 1 deflate,
// any other value sends the bytes as they are.
typedef int32_t CommSvrCompression;

// What a session may do: bit 0 send, bit 1 receive.
typedef int32_t SessionCapabilities;
const SessionCapabilities kSessionCanSend = 0x01;
const SessionCapabilities kSessionCanReceive = 0x02;

// A session as its plug-in sees it.
class CMGSessionCoupler {
public:
    virtual ~CMGSessionCoupler() {}

    // The slot must be empty; it receives the new stream, or stays empty.
    virtual DSRETURN StartOutputStream(CMGOutputStream*& stream, CommSvrCompression compression,
                                       bool numbered) = 0;
    // Closes the stream of the slot and empties it.
    virtual DSRETURN EndOutputStream(CMGOutputStream*& stream) = 0;
    virtual SessionID GetSessionID() = 0;
    virtual void SetTimeout(uint32_t seconds) = 0;
    // Counts as activity without traffic.
    virtual void Touch() = 0;
    // -1: deliver message by message; anything else: whole streams.
    virtual void SetReceiveMode(int32_t mode) = 0;
    virtual void GetCapabilities(SessionCapabilities& capabilities) = 0;
    virtual DSRETURN GetReasonForEnd() = 0;
};

#endif
