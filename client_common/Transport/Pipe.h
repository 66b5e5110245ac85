#ifndef CORVANE_TRANSPORT_PIPE_H
#define CORVANE_TRANSPORT_PIPE_H

#include <stdint.h>

#include <string>

#include "ByteArrayVector.h"
#include "Connection.h"
#include "ConnectionSettings.h"
#include "DataConnection.h"
#include "HostLookup.h"
#include "Observer.h"
#include "PipeStateMachine.h"
#include "RefPtr.h"
#include "Results.h"
#include "SettingsInterface.h"
#include "StateObservable.h"

// States a pipe notifies its observers of.
enum PipeState : uint32_t {
    PIPE_DATACONNECTION_MADE = 0x001,
    PIPE_DATACONNECTION_LOST = 0x002,
    PIPE_DATACONNECTION_SUSPENDED = 0x004,
    // Additional data: 1 HTTP, 2 HTTPS, 3 TCP.
    PIPE_CONNECTED = 0x008,
    // Additional data: a CDisconnectRecord.
    PIPE_DISCONNECTED = 0x010,
    PIPE_DATAAVAILABLE = 0x020,
    PIPE_STATUS = 0x040,
    // Additional data: a CDiagnosticRecord.
    PIPE_DIAGNOSTIC = 0xF080,
    // Additional data: a byte the observer sets non-zero when it will bring
    // the data connection up.
    PIPE_REQUEST_DATACONNECTION = 0x100,
    PIPE_NEEDSINFORMATION = 0x200,
    PIPE_ERROR = 0x400,
};

// The kind of connection a pipe makes, as its connected notification names it.
enum PipeConnectionKind : uint32_t {
    PIPE_KIND_HTTP = 1,
    PIPE_KIND_HTTPS = 2,
    PIPE_KIND_TCP = 3,
};

// The transport's channel to one destination: its connection settings, its
// data connection and, while connected, one connection. Requests go through
// the pipe's state; the pipe passes its connection's and data connection's
// notifications on to its own observers, and carries the stop reasons that
// end a running connect or transfer.
class CPipe : public CObserver, public CStateObservable {
public:
    // Makes the connection for a kind; null when there is none for it.
    typedef CConnection* (*ConnectionFactory)(PipeConnectionKind kind);

    CPipe();
    ~CPipe() override;

    DSRESULT Initialize(CSettingsInterface* settings, CSettingsInterface* systemSettings);
    // 0 once connected, or (connecting in the background) once the connect
    // has started: its end is then announced, connected or as an error.
    DSRESULT Connect();
    DSRESULT Disconnect();
    DSRESULT Disengage();
    // A code already set (non-zero) stays until the next connect.
    DSRESULT SetStopReason(DSRESULT code);
    DSRESULT SetStopReasons(DSRESULT code);
    DSRESULT Close(DSRESULT reason);
    void HandleConnectionError(DSRESULT code);
    void AddObserver(CObserver* observer, int32_t mask);
    void RemoveObserver(CObserver* observer);
    // Non-zero when the connection gave the length of the coming content.
    int GetContentLength(uint32_t argument, int32_t& length);
    // The status of the server's last answer head over the connection, or
    // over the one last closed (see CConnection::AnswerStatus).
    uint32_t AnswerStatus() const;
    void Log(const char* text, uint32_t value, int32_t level);

    CPipeStateMachine& State() { return *m_State; }
    const CMGString<char>& GetURL() const { return m_ConnectionSettings.GetURL(); }
    CConnectionSettings& GetConnectionSettings() { return m_ConnectionSettings; }
    CDataConnection* GetDataConnection() const { return m_DataConnection.Get(); }
    CConnection* GetConnection() const { return m_Connection.Get(); }

    void Update(CObservable* observable, unsigned long param, observer_identity type,
                unsigned long additionalData) override;
    void LogNotification(const char* text, const char* observerName, unsigned long param,
                         unsigned long additionalData) override;

    // Null restores the platform's TCP, HTTP and HTTPS connections; tests
    // put stand-ins in.
    static void SetConnectionFactory(ConnectionFactory factory);
    static ConnectionFactory GetConnectionFactory() { return m_ConnectionFactory; }

private:
    friend class CPipeStateMachine;
    friend class CDataConnectionClosedState;
    friend class CDataConnectionEstablishedState;
    friend class CConnectionConnectingState;
    friend class CConnectionEstablishedState;

    struct StopReason {
        uint8_t m_Set;
        DSRESULT m_Code;
    };

    DSRESULT PrvOpenDataConnection();
    DSRESULT PrvCloseDataConnection(bool notify);
    DSRESULT PrvOpenConnection();
    // The server's name is looked up off the loop: while connecting in the
    // background the lookup is a state of the pipe's connect; waiting work
    // hands the loop back until it ends; a caller outside both waits.
    DSRESULT LookUpHost(const std::string& name);
    void HostLookedUp(const std::string& name, DSRESULT result, uint32_t address, const std::string& reason);
    // The server's address for the private-address test, looked up off the
    // loop before a connect in the background chooses its protocol.
    DSRESULT LookUpServerForProxy();
    void ServerLookedUpForProxy(bool found, uint32_t address);
    // Tries the next protocols after a failed connect while there are any;
    // 0 once one connected or started.
    DSRESULT RetryConnection(DSRESULT result);
    // Opens the connection of the next try, marking where its words begin.
    DSRESULT OpenTry();
    // The words of the failed try: those it noted, else its protocol, where
    // it went and its code's name.
    std::string TryWords(DSRESULT failure);
    // The connect's end with its most telling failure, whose words become
    // the last failure's.
    DSRESULT EndRound();
    void BackgroundConnectFailed(DSRESULT reason);
    DSRESULT PrvCloseConnection(bool notify);
    DSRESULT PrvBeginWrite(uint32_t totalLength);
    DSRESULT PrvWrite(const unsigned char* buffer, uint32_t length);
    DSRESULT PrvWrite(CByteArrayVector& arrays);
    DSRESULT PrvEndWrite();
    DSRESULT PrvBeginRead();
    DSRESULT PrvRead(unsigned char* buffer, uint32_t length);
    DSRESULT PrvReadAvailable(unsigned char* buffer, uint32_t length, uint32_t& count);
    DSRESULT PrvEndRead();
    DSRESULT PrvListen();
    DSRESULT CheckDataConnection();

    void SetState(CPipeStateMachine* state) { m_State = state; }
    bool RequestDataConnection();
    // The stop code when a stop was asked for (reported), else 0.
    DSRESULT ConnectionStopped();
    PipeConnectionKind EffectiveKind();
    void ObserveDataConnection();
    void ObserveConnection();

    CRefPtr<CDataConnection> m_DataConnection;
    CRefPtr<CConnection> m_Connection;
    StopReason m_ConnectionStopReason;
    bool m_DataConnectionStopFlag;
    DSRESULT m_DataConnectionStopCode;
    CConnectionSettings m_ConnectionSettings;
    CRefPtr<CPipeStateMachine> m_State;
    CSettingsInterface* m_Settings;
    CSettingsInterface* m_SystemSettings;
    bool m_DataConnectionOpen;
    bool m_ConnectionWanted;
    // The most telling failure of the current connect's tries so far, how
    // much it tells and its words.
    DSRESULT m_TellingFailure = 0;
    int m_TellingRank = 0;
    std::string m_TellingWords;
    // The noted failures' count when the try under way began.
    uint64_t m_TryNoteMark = 0;
    // Whether the server answered over the connection last closed.
    bool m_LastConnectionAnswered = false;
    uint32_t m_LastAnswerStatus = 0;
    CHostLookup m_HostLookup;

    static ConnectionFactory m_ConnectionFactory;
};

#endif
