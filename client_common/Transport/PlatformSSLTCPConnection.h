#ifndef CORVANE_TRANSPORT_PLATFORMSSLTCPCONNECTION_H
#define CORVANE_TRANSPORT_PLATFORMSSLTCPCONNECTION_H

#include <stdint.h>

#include "PlatformTCPConnection.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// TLS over the TCP connection. The handshake verifies the server's chain and
// name against the system's trust store plus the configured certificate
// file; "connected" is announced only once it has succeeded. A background
// connect goes on to the handshake on the main loop, a step each time the
// socket has what the handshake waits for, under one deadline for the whole
// handshake. Otherwise every TLS step that has to wait runs a wait step and
// tries again, until it completes, its time-out passes or the pipe asks to
// stop. Writes never wait: they go the TCP connection's way, a TLS write at
// a time, and what TLS cannot take yet waits in the same buffer.
class CPlatformSSLTCPConnection : public CPlatformTCPConnection {
public:
    CPlatformSSLTCPConnection();
    ~CPlatformSSLTCPConnection() override;

    DSRESULT Connect(CConnectionSettings& settings) override;
    DSRESULT Read(CConnectionSettings& settings, unsigned char* buffer, uint32_t length) override;
    DSRESULT ReadAvailable(CConnectionSettings& settings, unsigned char* buffer, uint32_t length,
                           uint32_t& count) override;
    bool HasBufferedInput() const override;
    bool PeerHasClosed() override;

protected:
    void BackgroundTCPConnected() override;
    void ContinueBackgroundHandshake() override;
    void ReleaseAfterFailure() override { FreeSSL(); }
    DSRESULT SendStep(const unsigned char* data, uint32_t size, uint32_t& moved, short& wait) override;

private:
    bool SSLConnect(CConnectionSettings& settings, DSRESULT& reason);
    // The context and the session, the server's name set to be verified.
    DSRESULT PrepareSession(CConnectionSettings& settings);
    DSRESULT StartTLSInBackground(CConnectionSettings& settings);
    // systemError: errno as the handshake step left it.
    void LogHandshakeFailure(int error, int systemError);
    DSRESULT MakeContext(CConnectionSettings& settings);
    DSRESULT SetExpectedHost(CConnectionSettings& settings);
    void FreeSSL();

    SSL_CTX* m_SSLContext;
    SSL* m_SSL;
    // What a read or a write logs and reports when TLS fails under it.
    struct TransferKind {
        const char* logText;
        const char* failureName;
        DSRESULT errorCode;
        DSRESULT closedCode;   // the peer closed the TLS session
    };
    // Moves length bytes by repeated steps within the time-out; step(done,
    // size) is one SSL_read.
    template <typename Step>
    DSRESULT Transfer(CConnectionSettings& settings, uint32_t timeout, uint32_t length, const TransferKind& kind,
                      DSRESULT& failure, Step step);

    DSRESULT m_WriteErr;
    DSRESULT m_ReadErr;
};

#endif
