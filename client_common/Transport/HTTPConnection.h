#ifndef CORVANE_TRANSPORT_HTTPCONNECTION_H
#define CORVANE_TRANSPORT_HTTPCONNECTION_H

#include <stdint.h>
#include <time.h>

#include <memory>
#include <vector>

#include "Connection.h"
#include "ConnectionSettings.h"
#include "HTTPHelper.h"
#include "HTTPState.h"
#include "IncrementalReader.h"
#include "RefPtr.h"
#include "UnitDeadlineAlarm.h"

class CHttpAuthentication;

// The pipe's byte stream carried in HTTP/1.0 requests and responses over an
// underlying TCP or TLS connection: a request header before each write, a
// checked response header before each read. Each operation goes to the
// state of its channel.
class CHTTPConnection : public CConnection {
public:
    // Challenges one probe answers: each step of the credential walk once,
    // each with one repeat for a stale nonce.
    static constexpr int kMaxChallenges = 8;
    // What one transmit request's body and one receive response may hold in
    // two-channel mode.
    static constexpr int32_t kChannelBodyLimit = 2147483647;
    // A close of the transmit request's connection this soon after the
    // answer before it came right after that answer: the front decided on it
    // before the request came. What of the request's body is kept to send
    // it again then.
    static constexpr time_t kTransmitResendSeconds = 2;
    static constexpr int64_t kTransmitResendMicroseconds = kTransmitResendSeconds * 1000000;
    static constexpr uint32_t kTransmitResendBytes = 65536;
    // Tests shorten the transmit body to see it fill up; 0 restores it.
    static void SetTransmitBodyLimit(int32_t limit)
    {
        s_TransmitBodyLimit = limit > 0 ? limit : kChannelBodyLimit;
    }

    // The method text of a request; without a configured one the body goes
    // up as a POST.
    static const char* MethodOf(const CMGString<char>& method);

    CHTTPConnection();
    ~CHTTPConnection() override;

    DSRESULT Connect(CConnectionSettings& settings) override;
    DSRESULT Disconnect() override;
    DSRESULT Write(CConnectionSettings& settings, CByteArrayVector& arrays) override;
    DSRESULT Write(CConnectionSettings& settings, const unsigned char* buffer,
                   uint32_t length) override;
    DSRESULT Read(CConnectionSettings& settings, unsigned char* buffer, uint32_t length) override;
    DSRESULT ReadAvailable(CConnectionSettings& settings, unsigned char* buffer, uint32_t length,
                           uint32_t& count) override;
    DSRESULT BeginRead(CConnectionSettings& settings) override;
    DSRESULT EndRead(CConnectionSettings& settings) override;
    DSRESULT BeginWrite(CConnectionSettings& settings, uint32_t totalLength) override;
    DSRESULT EndWrite(CConnectionSettings& settings) override;
    void Update(CObservable* observable, unsigned long state, observer_identity identity,
                unsigned long data) override;
    DSRESULT GetContentLength(uint32_t argument, uint32_t& length) override;
    void Close() override;
    // The front has answered a request: its probe's answer, a challenge
    // among them.
    bool PeerAnswered() const override { return m_Authentication != nullptr; }
    uint32_t AnswerStatus() const override { return m_AnswerStatus; }

    // Chooses or keeps the authentication object for a challenge.
    virtual DSRESULT HandleChallenge(CHTTPHeaderMap& challenge, bool proxy);
    virtual CConnection* CreateConnection() = 0;
    DSRESULT WriteRequestHeader(CHTTPState::Channel& channel, CHTTPCookieList& cookies,
                                CConnectionSettings& settings, uint32_t contentLength,
                                CHTTPHeaderMap& headers, bool proxy);
    // closesByDefault, when given: whether the answer's version is older
    // than HTTP/1.1.
    DSRESULT ReadResponseHeader(CHTTPState::Channel& channel, CHTTPCookieList& cookies,
                                CConnectionSettings& settings, CHTTPHeaderMap& headers,
                                uint32_t& status, bool* closesByDefault = nullptr);
    // Learns once, with a body-less GET of the health-check page, whether and
    // how the server or a proxy wants requests authorized. A connection whose
    // connect runs in the background has probed before it was announced as
    // up; this is then done already.
    DSRESULT ProbeAuthentication(CHTTPState::Channel& channel, CHTTPCookieList& cookies,
                                 CConnectionSettings& settings);
    // Sends one round of the probe: the GET of the health-check page.
    DSRESULT WriteProbe(CHTTPState::Channel& channel, CHTTPCookieList& cookies, CConnectionSettings& settings);
    // What the answer to a round means: 0 with again clear once the probe is
    // over, 0 with again set when another round must go, or the failure that
    // ends the probe. When the answer ends the connection (it said close, or
    // it is HTTP/1.0 without keep-alive, or the server's close is there
    // already) the channel gets a new connection for what follows; a
    // background one comes up later. closesByDefault: the answer's version
    // is older than HTTP/1.1.
    DSRESULT ProbeAnswered(CHTTPState::Channel& channel, CConnectionSettings& settings, uint32_t status,
                           const CHTTPHeaderMap& response, bool closesByDefault, CHTTPProbeRounds& rounds,
                           bool background, bool& again);
    // Whether the connection probes while it comes up: its connect runs in
    // the background and nothing has been probed yet.
    bool ProbesWhileConnecting() const;
    // The settings of the current connect.
    CConnectionSettings* GetConnectSettings() const { return m_ConnectionSettings.get(); }
    CHTTPCookieList& MainCookies() { return m_Cookies; }
    // The channels that probe the authentication as they come up in the
    // background: the main channel, and the transmit channel of the
    // two-channel mode (its receive channel opens once that probe is over).
    bool ProbesOn(const CHTTPState::Channel& channel) const
    {
        return IsMainChannel(channel) || &channel == &m_TransmitConnection;
    }
    CHTTPCookieList& CookiesOf(const CHTTPState::Channel& channel);
    // A channel's probe is over: the owner of a main channel hears that the
    // connection is up; a transmit channel goes on as one that has just come
    // up.
    DSRESULT ProbeDone(CHTTPState::Channel& channel);
    // A probe's answer did not come in time: the connect ends as a read
    // time-out.
    void ProbeDeadlineDue();
    void Abort(DSRESULT code);


    // Puts the next state into a slot; the one it replaces is deleted once
    // no call of it can still be running.
    void ReplaceState(CHTTPState*& slot, CHTTPState* next);
    bool IsMainChannel(const CHTTPState::Channel& channel) const { return &channel == &m_Connection; }
    // A response taken as it arrived is over: the channel's state goes back
    // to taking a request. endsConnection: the response did not leave its
    // connection open for one.
    void EndResponse(CHTTPState*& slot, bool endsConnection);
    void NotifyOwnObservers(uint32_t state, unsigned long data) { NotifyStateObservers(state, data); }
    CHttpAuthentication* GetAuthentication() const { return m_Authentication; }

protected:
    // Runs one operation of a state: a failure reported by an underlying
    // connection while it ran is its result when the state saw none.
    template <class Call>
    DSRESULT Bracket(Call call);

private:
    friend struct CMG2Framing;
    friend class CMG2HTTPDisconnectedState;
    friend class CMG2HTTPConnectedState;

    DSRESULT StopCheck(CConnectionSettings& settings);
    // Whether an answer has ended the channel's connection: it said so (by
    // its version or its words), or the server's close has come all the same.
    // Looks without waiting.
    bool AnswerEndedConnection(CHTTPState::Channel& channel, const CHTTPHeaderMap& response,
                               bool closesByDefault);
    // After the last byte of a response on the main channel: a response
    // that did not leave its connection open ends it for the owner.
    void CloseIfServerSaidSo();
    // The unit of a response that has begun and is not whole (the head of
    // a response on the receive or the main channel, or a chunk header), or
    // none.
    const CIncrementalReader* PartialReceiveUnit() const;
    // Arms the deadline alarm for that unit, or disarms it.
    void WatchReceiveDeadline();
    // The alarm: a unit past its deadline ends the connection as a read
    // time-out.
    void ReceiveDeadlineDue();
    // A fresh underlying connection in place of one the server is closing,
    // made quietly: to the observers the connection stays up.
    // In the background the new connection announces when it is up.
    DSRESULT Reopen(CHTTPState::Channel& channel, CConnectionSettings& settings, bool background);
    void RetireStates();

    CRefPtr<CConnection> m_Connection;
    // The connection the last reopen of each channel (main, transmit,
    // receive) replaced.
    CRefPtr<CConnection> m_Superseded[3];
    CHTTPState* m_State;
    CHTTPCookieList m_Cookies;
    int32_t m_ReadContentLength;
    CHTTPHeaderMap m_ResponseHeaders;
    CRefPtr<CConnection> m_ReceiveConnection;
    int32_t m_ReceiveContentLength;
    CHTTPState* m_ReceiveState;
    CHTTPCookieList m_ReceiveCookies;
    CRefPtr<CConnection> m_TransmitConnection;
    int32_t m_WriteContentLength;
    CHTTPState* m_TransmitState;
    CHTTPCookieList m_TransmitCookies;
    std::unique_ptr<CConnectionSettings> m_ConnectionSettings;
    uint32_t m_ConnectionID;
    int32_t m_AmountAvailable;
    int32_t m_FillerNeeded;
    CHttpAuthentication* m_Authentication;
    DSRESULT m_PendingError;
    bool m_InOperation;
    DSRESULT m_CloseReason;
    int m_Depth;
    std::vector<CHTTPState*> m_Retired;
    bool m_ResponseEnded = false;
    // The status of the last answer head read since the request began.
    uint32_t m_AnswerStatus = 0;
    // The last response of the main channel ended its connection.
    bool m_ResponseEndsConnection = false;
    // A receive chunk header as it arrives.
    CIncrementalReader m_ChunkHeader;
    // What the front says on the transmit channel while the device's body
    // goes on: its answer's head as it arrives; once taken, whether it ended
    // its connection, and what is still to come of its body.
    CIncrementalReader m_TransmitAnswer;
    bool m_TransmitAnswered = false;
    bool m_TransmitAnswerEnds = false;
    int32_t m_TransmitAnswerBody = 0;
    // The transmit channel's next request follows an answer its connection
    // carried (the probe's, or the last transmit request's).
    bool m_TransmitFollowsAnswer = false;
    // When that answer was taken, in monotonic microseconds: a wall clock
    // set meanwhile says nothing of how long ago it was.
    int64_t m_TransmitAnswerTaken = 0;
    // When the device last wrote on such a request: a device slow to write
    // its request (a loaded one, its sign-on's keys made meanwhile) meets
    // the front's close as late after the answer, though the close came
    // as its request did.
    int64_t m_TransmitWritten = 0;
    // Such a request may meet a close the front decided on before it came:
    // until an answer to it begins, it is kept (its body as written, up to
    // kTransmitResendBytes) so it can go once more on a new connection.
    bool m_TransmitResendable = false;
    std::vector<unsigned char> m_TransmitSent;
    // The new connection for it is coming up; the body written meanwhile
    // waits in m_TransmitSent.
    bool m_TransmitResending = false;
    // The gateway has sent bytes in this session (X-ConnectionID): what the
    // device sent since may have been answered, so the session cannot
    // begin again elsewhere.
    bool m_SessionHeard = false;
    CUnitDeadlineAlarm m_ReceiveAlarm;

    static int32_t s_TransmitBodyLimit;
};

class CPlatformHTTPConnection : public CHTTPConnection {
public:
    CConnection* CreateConnection() override;
};

class CPlatformHTTPSConnection : public CHTTPConnection {
public:
    CConnection* CreateConnection() override;
};

#endif
