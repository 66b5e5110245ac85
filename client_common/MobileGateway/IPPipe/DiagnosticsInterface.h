#ifndef CORVANE_IPPIPE_DIAGNOSTICSINTERFACE_H
#define CORVANE_IPPIPE_DIAGNOSTICSINTERFACE_H

#include "ByteArray.h"
#include "Observer.h"
#include "Results.h"
#include "String.h"

// What the server's tests reach of the pipe: its state in words, the client
// log, test packets back to the server, and the pipe's notices.
class CDiagnosticsInterface {
public:
    virtual ~CDiagnosticsInterface() {}

    // New strings the caller frees.
    virtual DSRESULT GetClientLog(CMGString<char>*& log) = 0;
    virtual DSRESULT GetStateDump(CMGString<char>*& dump) = 0;
    // A test packet with the text, or with the loop bytes.
    virtual DSRESULT SendClientLog(CMGString<char>* text) = 0;
    virtual DSRESULT SendLoopback(CByteArray* loop) = 0;
    // Disconnected, received, authenticated and valve notices.
    virtual void AddDiagnosticsObserver(CObserver* observer) = 0;
    virtual void RemoveDiagnosticsObserver(CObserver* observer) = 0;
    virtual void LogDiagnostics(const char* text) = 0;
};

#endif
