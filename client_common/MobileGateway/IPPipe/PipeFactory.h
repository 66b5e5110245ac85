#ifndef CORVANE_IPPIPE_PIPEFACTORY_H
#define CORVANE_IPPIPE_PIPEFACTORY_H

#include <stdint.h>

#include "ByteArray.h"
#include "MGTypes.h"
#include "PipeAdapter.h"
#include "PipeSecurity.h"
#include "Results.h"
#include "SettingsInterface.h"

// The kinds of pipe adapter the factory makes.
enum PipeAdapterType : int32_t {
    PIPEADAPTER_IPPIPE = 0,
    // Joins two frameworks in one process; for tests.
    PIPEADAPTER_DUAL = 1,
};

// What a pipe adapter needs of the gateway framework that owns it: the
// framework's settings and security object, and the two notices and the
// message entry a directly joined adapter drives.
class CPipeAdapterHost {
public:
    virtual ~CPipeAdapterHost() {}

    virtual CSettingsInterface* GetPipeSettings() = 0;
    virtual CSettingsInterface* GetPipeSystemSettings() = 0;
    virtual CPipeSecurity* GetPipeSecurity() = 0;
    virtual void NotifyFrameworkConnected(ConnectMode mode) = 0;
    virtual void NotifyFrameworkDisconnected(unsigned long data) = 0;
    // A message arriving from the pipe for the session; the arrays stay the
    // caller's.
    virtual DSRESULT ReceiveMessage(int32_t session, CByteArray* header, CByteArray* data) = 0;
};

class CPipeAdapterFactory {
public:
    // A new adapter the caller owns; null for an unknown type.
    static CPipeAdapter* CreatePipeAdapter(PipeAdapterType type, CPipeAdapterHost& framework);
};

#endif
