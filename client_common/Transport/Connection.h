#ifndef CORVANE_TRANSPORT_CONNECTION_H
#define CORVANE_TRANSPORT_CONNECTION_H

#include <stdint.h>

#include "ByteArrayVector.h"
#include "Observer.h"
#include "Results.h"
#include "StateObservable.h"

class CConnectionSettings;

class CPlatformConnection {
public:
    virtual ~CPlatformConnection() {}
};

// States a connection notifies (its observers register masks of them).
enum ConnectionState : uint32_t {
    CONNECTION_CONNECTED = 0x01,
    CONNECTION_DISCONNECTED = 0x02,
    CONNECTION_DATAAVAILABLE = 0x04,
    CONNECTION_STATUS = 0x10,
    CONNECTION_NEEDSINFORMATION = 0x20,
    CONNECTION_ERROR = 0x40,
    CONNECTION_DIAGNOSTIC = 0xF008,
};

// What every connection of the transport offers its pipe: connect and
// disconnect, reads and writes framed by begin and end calls, and
// notifications to its observers.
class CConnection : public CPlatformConnection, public CStateObservable, public CObserver {
public:
    explicit CConnection(const char* name = nullptr);
    ~CConnection() override;

    virtual DSRESULT Connect(CConnectionSettings& settings) = 0;
    virtual DSRESULT Disconnect() = 0;
    // Writes the arrays in order, skipping empty ones.
    virtual DSRESULT Write(CConnectionSettings& settings, CByteArrayVector& arrays);
    virtual DSRESULT Write(CConnectionSettings& settings, const unsigned char* buffer,
                           uint32_t length) = 0;
    // Fills exactly length bytes or fails.
    virtual DSRESULT Read(CConnectionSettings& settings, unsigned char* buffer, uint32_t length) = 0;
    // Takes at most length of the bytes that have arrived, without waiting:
    // count 0 when none has. The main loop reads the gateway this way, as the
    // socket watch announces bytes; needs no read bracket.
    virtual DSRESULT ReadAvailable(CConnectionSettings& settings, unsigned char* buffer, uint32_t length,
                                   uint32_t& count);
    virtual DSRESULT BeginRead(CConnectionSettings& settings);
    virtual DSRESULT EndRead(CConnectionSettings& settings);
    // The length is for HTTP connections, which announce it in their header.
    virtual DSRESULT BeginWrite(CConnectionSettings& settings, uint32_t totalLength);
    virtual DSRESULT EndWrite(CConnectionSettings& settings);
    virtual int32_t Query(uint32_t) { return 0; }
    void Update(CObservable*, unsigned long, observer_identity, unsigned long) override {}
    // 0 and no length: a plain connection knows no content length.
    virtual DSRESULT GetContentLength(uint32_t, uint32_t& length)
    {
        length = 0;
        return 0;
    }
    virtual void Close() {}

    // From the socket poll: announces data unless a read is under way (the
    // reader takes it itself); non-zero then.
    int NotifyDataAvailable();
    // Whether bytes already taken off the socket wait to be read (a TLS
    // record read in part): the socket poll cannot see them.
    virtual bool HasBufferedInput() const { return false; }
    // Whether the peer has ended the connection (its close, or a failure,
    // has arrived) with no byte before it left to read; looks without
    // waiting and takes nothing.
    virtual bool PeerHasClosed() { return false; }
    // Whether the server has answered over this connection: bytes of its
    // own have come (an HTTP connection: its front answered a request).
    virtual bool PeerAnswered() const { return m_PeerAnswered; }
    // The status code of the answer head a server sent to the request under
    // way (or the last one), so a failure can be told in the server's own
    // words; 0 when none has come, or the connection carries no HTTP.
    virtual uint32_t AnswerStatus() const { return 0; }
    // While a connect runs on the main loop: the poll events its socket
    // waits for (0 once there is none), and the step the socket poll takes
    // when they have come.
    virtual short PendingConnectEvents() const { return 0; }
    virtual void ContinueConnect() {}
    // While written bytes wait for room on the socket: the poll events the
    // sending waits for (0 once nothing waits), and the step the socket poll
    // takes when they have come.
    virtual short PendingWriteEvents() const { return 0; }
    virtual void ContinueWrite() {}

    bool InRead() const { return (m_ConnectionFlags & kInRead) != 0; }
    bool InWrite() const { return (m_ConnectionFlags & kInWrite) != 0; }

    // A diagnostic text with a value, when the log level is at least level.
    void Log(const char* text, uint32_t value, int32_t level);
    // The text, " (0x", the code in hexadecimal and ")".
    void LogCode(const char* text, DSRESULT code, int32_t level);

protected:
    static constexpr uint8_t kInRead = 0x01;
    static constexpr uint8_t kInWrite = 0x02;

    // SOCKET_INVALIDSTATE, the flags unchanged, when the flag already is
    // on (off).
    DSRESULT TurnOnFlag(uint8_t flag);
    DSRESULT TurnOffFlag(uint8_t flag);

    void NotifyConnected();
    void NotifyDisconnected(DSRESULT reason);
    void NotifyError(unsigned long data);
    void NotifyBytesWritten(uint32_t count);
    // Counts the bytes and reports them once more than 255 are counted, or
    // at once when flush is set.
    void ReportProgress(uint32_t bytes, bool flush);

private:
    uint32_t m_BytesSinceReport;
    uint8_t m_ConnectionFlags;
    bool m_PeerAnswered = false;
};

#endif
