#ifndef CORVANE_MGFRAMEWORK_MGSESSIONFRAMEWORK_H
#define CORVANE_MGFRAMEWORK_MGSESSIONFRAMEWORK_H

#include "Compressable.h"
#include "CryptableMG.h"
#include "MGTypes.h"
#include "Message.h"
#include "RefPtr.h"
#include "String.h"

class CMGOwningGlobalSession;
class CMGPlugIn;
class CMGSession;

// The gateway framework as its sessions use it: the message security and
// compressors of its connection, the chunk size, the registered plug-ins,
// and the status and system messages it queues on a session's behalf.
class CMGSessionFramework {
public:
    virtual ~CMGSessionFramework() {}

    // Bytes of plug-in data per chunk message.
    virtual long GetChunkSize() = 0;
    virtual CCryptableMG* GetSecurity() = 0;
    // The deflating compressor and the one that passes bytes through.
    virtual CCompressable* GetCompression() = 0;
    virtual CCompressable* GetNullCompression() = 0;
    // SERVICE_APPNOTFOUND when no plug-in of the service is registered; the
    // slot must be empty.
    virtual DSRESULT GetRegisteredPlugIn(MGServiceID serviceId, CRefPtr<CMGPlugIn>& plugIn) = 0;
    // The statuses that travelled with an acknowledged message are no
    // longer pending.
    virtual void StatusesDelivered(const CMessage* msg) = 0;
    // Keeps the global session (and the session, when given) alive at the
    // gateway; serviceId 0xFFFF names no service.
    virtual DSRESULT SendKeepAlive(CMGOwningGlobalSession* globalSession, CMGSession* session,
                                   MGServiceID serviceId) = 0;
    // Queues the end-of-session system message.
    virtual DSRESULT SendEndSession(CMGOwningGlobalSession* globalSession, CMGSession* session,
                                    MGServiceID serviceId) = 0;
    // Queues a clear-session status.
    virtual DSRESULT SendClearSession(const CMGString<char>* gid, MGServiceID serviceId,
                                      SessionID sessionId) = 0;
};

#endif
