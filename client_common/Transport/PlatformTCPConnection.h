#ifndef CORVANE_TRANSPORT_PLATFORMTCPCONNECTION_H
#define CORVANE_TRANSPORT_PLATFORMTCPCONNECTION_H

#include <stdint.h>

#include "Connection.h"

// Plain TCP on a non-blocking socket watched on the main loop. A connect
// that has to wait polls the socket in 1 ms steps and runs the process worker
// between them, so the loop's other work and a stop request of the pipe go on.
class CPlatformTCPConnection : public CConnection {
public:
    CPlatformTCPConnection();
    // Closes a socket its owner left open, so neither the descriptor nor its
    // watch outlives the object.
    ~CPlatformTCPConnection() override;

    DSRESULT Connect(CConnectionSettings& settings) override;
    DSRESULT Disconnect() override;
    using CConnection::Write;
    DSRESULT Write(CConnectionSettings& settings, const unsigned char* buffer,
                   uint32_t length) override;
    DSRESULT Read(CConnectionSettings& settings, unsigned char* buffer, uint32_t length) override;
    DSRESULT ReadAvailable(CConnectionSettings& settings, unsigned char* buffer, uint32_t length,
                           uint32_t& count) override;

    int GetSocket() const { return m_Socket; }

protected:
    // One wait step of a connect or handshake: the process worker, then 1 ms.
    static void WaitStep();
    // Whole seconds, as the time-outs are counted.
    static int64_t Now();
    static bool PastDeadline(int64_t start, uint32_t timeout);

    bool m_SuppressConnected;
    int m_Socket;

private:
    // The result of a failed recv.
    static DSRESULT ReceiveError(int error, int line);
    DSRESULT ConnectOne(CConnectionSettings& settings, uint32_t address, uint32_t port, int& socket);
    void CloseSocket();
};

#endif
