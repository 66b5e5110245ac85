#ifndef CORVANE_TRANSPORT_TRANSPORT_H
#define CORVANE_TRANSPORT_TRANSPORT_H

#include <stdint.h>

#include "ByteArrayVector.h"
#include "Observer.h"
#include "Results.h"
#include "SettingsInterface.h"
#include "String.h"
#include "Vector.h"

class CPipe;

// The one way the daemon moves bytes to and from a server: a registry of
// pipes, one per destination (the server URL text), each call handed to the
// named pipe's current state.
class CTransport {
public:
    static DSRESULT Initialize();
    static void Terminate();

    // With connectInBackground the pipe's connects only start in the call
    // and end on the main loop (see CConnectionSettings).
    static DSRESULT OpenPipe(CSettingsInterface* settings, CSettingsInterface* systemSettings,
                             bool connectInBackground = false);
    static DSRESULT ClosePipe(const CMGString<char>& destination, DSRESULT reason);
    static DSRESULT CloseAllPipes(DSRESULT reason);
    static DSRESULT Connect(const CMGString<char>& destination);
    static DSRESULT Disconnect(const CMGString<char>& destination);
    static DSRESULT Disengage(const CMGString<char>& destination, DSRESULT reason);
    static DSRESULT DisengageAll(DSRESULT reason);
    static DSRESULT CancelConnection(const CMGString<char>& destination);
    static void HandleConnectionError(const CMGString<char>& destination, DSRESULT code);
    static DSRESULT AddPipeObserver(const CMGString<char>& destination, CObserver* observer, int32_t mask);
    static DSRESULT RemovePipeObserver(const CMGString<char>& destination, CObserver* observer);

    static DSRESULT BeginWrite(const CMGString<char>& destination, uint32_t totalLength);
    static DSRESULT Write(const CMGString<char>& destination, const unsigned char* buffer, uint32_t length);
    static DSRESULT Write(const CMGString<char>& destination, CByteArrayVector& arrays);
    static DSRESULT EndWrite(const CMGString<char>& destination);
    static DSRESULT BeginRead(const CMGString<char>& destination);
    // Fills exactly length bytes or fails.
    static DSRESULT Read(const CMGString<char>& destination, unsigned char* buffer, uint32_t length);
    static DSRESULT EndRead(const CMGString<char>& destination);
    // At most length of the bytes that have arrived, without waiting (count
    // 0 when none has); outside any read bracket.
    static DSRESULT ReadAvailable(const CMGString<char>& destination, unsigned char* buffer, uint32_t length,
                                  uint32_t& count);
    // Non-zero when the pipe's connection gave the length of the content
    // about to be read.
    static int GetContentLength(const CMGString<char>& destination, uint32_t argument, int32_t& length);
    // The status code the server last answered over the destination's pipe
    // (CPipe::AnswerStatus); 0 when none, or there is no such pipe.
    static uint32_t AnswerStatus(const CMGString<char>& destination);

    static DSRESULT QueryCallState();
    // First octet in the low byte.
    static bool IsPrivateAddress(uint32_t address);

    // The registered pipe of the destination, with a reference the caller
    // releases; null when there is none.
    static CPipe* FindPipe(const CMGString<char>& destination);
    static uint32_t GetPipeCount();

private:
    static CRefVector<CPipe>* m_Pipes;
};

#endif
